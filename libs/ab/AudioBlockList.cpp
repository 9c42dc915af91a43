/*
 * Runs a row of audio blocks as one span of channels, passing capacity, offset, frames and buffer
 * tables on to each block in order. Blocks report their own changes through a pointer to the
 * list's revision word. bindBuffers goes round that path and moves the revision at most once for
 * the whole list.
 */
#include "libs/ab/AudioBlockList.h"

namespace Hcy::AB {

AudioBlock& AudioBlockList::addBlock(std::unique_ptr<AudioBlock> block)
{
    m_blocks.push_back(std::move(block));
    // From here on the block's own allocations, offsets and mask changes move this list's
    // revision.
    m_blocks.back()->m_revision = &m_revision;
    bindingChanged();
    return *m_blocks.back();
}

void AudioBlockList::clear()
{
    m_blocks.clear();
    bindingChanged();
    m_capacityFrames = 0;
    m_frames = 0;
    m_startOffset = 0;
}

uint32_t AudioBlockList::channelCount() const
{
    uint32_t total = 0;
    for (const auto& b : m_blocks) total += b->channelCount();
    return total;
}

bool AudioBlockList::setCapacityFrames(uint32_t frames, bool force)
{
    if (!force && m_capacityFrames == frames) return true;
    bool ok = true;
    for (auto& b : m_blocks) {
        if (b->capacityFrames() < frames || !b->hasBuffers()) {
            // Uses the arrangement's count, so a block narrowed by a short bind gets all its
            // channels back. After a failure the loop goes on with the other blocks.
            if (!b->allocate(b->arrangedChannelCount(), frames)) ok = false;
        }
        b->setFrames(frames);
    }
    m_capacityFrames = frames;
    m_frames = frames;
    return ok;
}

void AudioBlockList::setFramesAndOffset(uint32_t offset, uint32_t frames, bool force)
{
    if (!force && m_startOffset == offset && m_frames == frames) return;
    for (auto& b : m_blocks) {
        // The offset goes first because it changes the capacity that setFrames limits to. Going
        // from offset 256 back to 0 with 512 frames, the other order would stop at 256.
        b->setStartOffset(offset);
        b->setFrames(frames);
    }
    m_startOffset = offset;
    m_frames = frames;
}

std::optional<ChannelLocation> AudioBlockList::locateChannel(uint32_t k) const
{
    for (uint32_t i = 0; i < m_blocks.size(); ++i) {
        const uint32_t n = m_blocks[i]->channelCount();
        // With blocks of 2, 1 and 2 channels, k = 3 drops to 1, then to 0, and gives block 2,
        // channel 0.
        if (k < n) return ChannelLocation{i, k};
        k -= n;
    }
    return std::nullopt;
}

void AudioBlockList::bindBuffers(uint32_t count, uint32_t frames, float* const* buffers, bool keepMask)
{
    // Each block's binding is compared with what it held, without a branch
    // per block: the device's callback binds every block, and a change is rare.
    uint32_t used = 0;
    bool changed = false;
    for (auto& b : m_blocks) {
        const uint32_t wanted = b->arrangedChannelCount();
        // Cannot wrap, since used grows by at most what was left.
        const uint32_t left = count - used;
        const uint32_t channels = wanted < left ? wanted : left;
        float* const* table = nullptr;
        if (channels > 0 && used + channels <= kMaxBlockChannels) {
            table = m_table.data() + used;
            for (uint32_t c = 0; c < channels; ++c) {
                changed |= m_table[used + c] != buffers[used + c];
                m_table[used + c] = buffers[used + c];
            }
        } else if (channels > 0) {
            // Beyond the copy: the caller's table, which may change unseen.
            table = buffers + used;
            changed = true;
        }
        // These comparisons need the old binding, so they come before bindTable overwrites it.
        changed |= b->m_buffers != table;
        changed |= b->m_channelCount != channels;
        changed |= b->m_ownsBuffers;
        if (!keepMask) {
            changed |= b->m_allDisabled;
            changed |= !(b->m_disabled == ChannelMask{});
        }
        // bindTable rather than the block's bindBuffers, which would move the revision on every
        // call.
        b->bindTable(channels, frames, table, keepMask);
        used += channels;
    }
    if (changed) bindingChanged();
    m_startOffset = 0;
    m_frames = frames;
    m_capacityFrames = frames;
}

void AudioBlockList::clampAll(float limit)
{
    for (auto& b : m_blocks)
        if (b->hasBuffers() && !b->allDisabled()) b->clampChannels(0, b->frames(), limit);
}

} // namespace Hcy::AB
