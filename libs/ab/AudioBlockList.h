#pragma once
// An ordered list of audio blocks covering a run of consecutive channels:
// block 0 holds the first channels, block 1 the next ones, and so on. The
// list owns its blocks.
//
// Binding revision: a word that moves whenever the list's blocks change or
// any block's buffer pointers, channel count, disabled set or all-disabled
// flag change (binds, allocations, offsets, masks). A binding that leaves
// everything as it was keeps it. A reader on the audio thread compares it
// once per block (acquire) and reads the blocks only after it moved. Values
// are unique in the process, so a list built anew never repeats one.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "libs/ab/AudioBlock.h"

namespace Hcy::AB {

struct ChannelLocation {
    uint32_t block = 0;
    uint32_t channel = 0; // within the block
    bool operator==(const ChannelLocation&) const = default;
};

class AudioBlockList {
public:
    AudioBlockList() = default;
    AudioBlockList(const AudioBlockList&) = delete;
    AudioBlockList& operator=(const AudioBlockList&) = delete;

    // Appends a block (the list takes it); returns it.
    AudioBlock& addBlock(std::unique_ptr<AudioBlock> block);
    // Destroys every block.
    void clear();

    uint32_t blockCount() const { return uint32_t(m_blocks.size()); }
    AudioBlock& block(uint32_t index) { return *m_blocks[index]; }
    const AudioBlock& block(uint32_t index) const { return *m_blocks[index]; }
    uint32_t channelCount() const;

    uint32_t capacityFrames() const { return m_capacityFrames; }
    uint32_t frames() const { return m_frames; }
    uint32_t startOffset() const { return m_startOffset; }

    // Every block whose capacity is below `frames` gets owned buffers of that
    // size; then every block's frames in use become `frames`. Without force
    // nothing happens when the list already has that capacity. False when a
    // buffer could not be had. Not on the audio thread when buffers grow.
    bool setCapacityFrames(uint32_t frames, bool force);
    // Every block gets these frames in use and this start offset; without
    // force nothing happens when both already match.
    void setFramesAndOffset(uint32_t offset, uint32_t frames, bool force);
    // Engine channel k as {block, channel within it}; nothing past the end.
    std::optional<ChannelLocation> locateChannel(uint32_t k) const;
    // Hands each block its slice of the buffer table (count entries), in
    // order; a block the table does not reach to the end gets the channels
    // that remain. The list's offset becomes 0 and its frames `frames`. The
    // list keeps its own copy of the first kMaxBlockChannels entries, which
    // the blocks read: rewriting the caller's table changes nothing until
    // the next bind. Audio thread: no allocation, no lock.
    void bindBuffers(uint32_t count, uint32_t frames, float* const* buffers, bool keepMask);
    uint64_t bindingRevision() const { return m_revision.load(std::memory_order_acquire); }
    // Clamps every block that has buffers and is not all-disabled over its
    // frames in use. Audio thread: no allocation, no lock.
    void clampAll(float limit);

private:
    void bindingChanged() { m_revision.store(nextBindingRevision(), std::memory_order_release); }

    // Declared before the blocks, which point at it: it outlives them.
    std::atomic<uint64_t> m_revision{nextBindingRevision()};
    std::vector<std::unique_ptr<AudioBlock>> m_blocks;
    // The bound buffer pointers the blocks read (bindBuffers).
    std::array<float*, kMaxBlockChannels> m_table{};
    uint32_t m_capacityFrames = 0;
    uint32_t m_frames = 0;
    uint32_t m_startOffset = 0;
};

} // namespace Hcy::AB
