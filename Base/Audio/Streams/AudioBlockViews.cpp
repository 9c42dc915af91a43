#include "Base/Audio/Streams/AudioBlockViews.h"

using Hcy::AB::AudioBlock;

void clearBlock(AudioBlock& block)
{
    block.freeOwnedBuffers();
    block.setChannelCount(0);
    block.disabledChannels().clear();
    block.setAllDisabled(false);
    block.timedEntries().clear();
}

void subBlock(AudioBlock& view, const AudioBlock& parent, uint32_t offset, uint32_t frames)
{
    const uint32_t capacity = parent.capacityFrames();
    if (offset > capacity) offset = capacity;
    if (frames > capacity - offset) frames = capacity - offset;
    const uint32_t channels = parent.channelCount();
    const uint32_t base = parent.startOffset();
    float* const* table = parent.buffers();

    if (base + offset == 0 || !table) {
        // Nothing to move: the parent's own table serves.
        view.bindBuffers(channels, capacity + base, table, false);
        view.setStartOffset(base + offset);
    } else {
        // The block moves its pointers by the change of its start offset,
        // starting from 0 after binding: bind the parent's pointers as they
        // are at offset 0 of their allocation, then move to base + offset.
        // setStartOffset copies them into the view's own table, so this
        // table may go when the call returns.
        float* atZero[Hcy::AB::kMaxBlockChannels];
        for (uint32_t c = 0; c < channels; ++c) atZero[c] = table[c] ? table[c] - base : nullptr;
        view.bindBuffers(channels, capacity + base, atZero, false);
        view.setStartOffset(base + offset);
    }
    view.setFrames(frames);
    view.disabledChannels() = parent.disabledChannels();
    view.setAllDisabled(parent.allDisabled());

    // Only a view of the whole block measures what the parent measured.
    if (offset == 0 && frames == parent.frames()) {
        for (uint32_t c = 0; c < channels; ++c) {
            const Hcy::AB::ChannelState& from = parent.state(c);
            Hcy::AB::ChannelState& to = view.state(c);
            to.peak.store(from.peak.load(std::memory_order_relaxed), std::memory_order_relaxed);
            to.peakValid.store(from.peakValid.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
    }

    view.timedEntries().takeOver(parent.timedEntries(), offset, int64_t(offset) + frames - 1, 1.0);
    view.timedEntries().movePositions(-int32_t(offset));
}

void takeViewEvents(AudioBlock& block, const AudioBlock& view, uint32_t first, uint32_t offset)
{
    const Hcy::AB::TimedEntries& from = view.timedEntries();
    const uint32_t count = from.count();
    for (uint32_t i = first; i < count; ++i)
        if (!block.timedEntries().add(from.pairs[i].position + int32_t(offset), from.pairs[i].value)) break;
}
