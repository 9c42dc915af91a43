#pragma once
// Audio blocks: a group of channels the instrument treats as one bus (a mono
// channel, a stereo pair, a surround bed), each channel a buffer of 32-bit
// floats. The device library fills them, the bridge binds, masks, clamps and
// resamples them, the engine renders into them.
//
// A block either owns its buffers (allocate) or borrows a table of buffers
// from its caller (bindBuffers). Its buffers may be viewed from a start
// offset into a larger allocation (setStartOffset).
//
// Threads: a block is used by one thread at a time (the audio thread while a
// block renders). The per-channel peak and busy count are atomics so that a
// meter on another thread may read them at any time.
//
// A block in a list (AudioBlockList) reports every change of what it binds
// (its buffer pointers, channel count, disabled set, all-disabled flag) to
// the list's binding revision, so a reader can tell "nothing changed" from
// one word instead of reading every block.

#include <atomic>
#include <cstdint>
#include <limits>

#include "libs/gp/String.h"

namespace Hcy::AB {

class AudioBlockList;

constexpr uint32_t kMaxBlockChannels = 512;

// A binding revision never handed out before in this process (any thread):
// two states of any two lists never share one.
uint64_t nextBindingRevision();

// Speaker arrangement code of a block -> its channel count: 0 none, 1 mono,
// 2 stereo, 3 and 4 three channels, 5 four, 6 five, 7 six, 8 seven, any other
// value eight.
uint32_t channelCountOfArrangement(int32_t arrangement);

// The arrangement code for a channel count without an arrangement of its own.
constexpr int32_t kNoArrangement = 255;

// The arrangement code for a channel count: the first code with that many
// channels (0, 1, 2, 3, then 5 for four up to 9 for eight), kNoArrangement
// for more than eight.
int32_t arrangementOfChannelCount(uint32_t channels);

// Suffix of channel `index` of a block of that arrangement ("L", "R", "C",
// "LFE", "Ls", "Rs", "Cs", "Lc", "Rc"), used in device channel names. An
// arrangement without channels or an index above 7 gives the base library's
// "?" text. GUI thread (the text catalogue has no lock).
Hcy::GP::String channelNameSuffix(int32_t arrangement, uint32_t index);

// Measurement and write state of one channel.
struct ChannelState {
    std::atomic<float> peak{0.0f};      // last measured absolute maximum
    std::atomic<bool> peakValid{false};
    std::atomic<int32_t> busy{0};        // raised while the channel is written

    void clear()
    {
        peak.store(0.0f, std::memory_order_relaxed);
        peakValid.store(false, std::memory_order_relaxed);
        busy.store(0, std::memory_order_relaxed);
    }
};

// Set of disabled channels, bit i for channel i.
struct ChannelMask {
    uint32_t words[kMaxBlockChannels / 32] = {};

    bool test(uint32_t channel) const
    {
        return channel < kMaxBlockChannels && (words[channel >> 5] >> (channel & 31)) & 1u;
    }
    void set(uint32_t channel, bool disabled)
    {
        if (channel >= kMaxBlockChannels) return;
        const uint32_t bit = 1u << (channel & 31);
        words[channel >> 5] = disabled ? (words[channel >> 5] | bit) : (words[channel >> 5] & ~bit);
    }
    void clear()
    {
        for (uint32_t& w : words) w = 0;
    }
    bool operator==(const ChannelMask&) const = default;
};

class ConstAudioBlock {
public:
    ConstAudioBlock() = default;
    virtual ~ConstAudioBlock();
    ConstAudioBlock(const ConstAudioBlock&) = delete;
    ConstAudioBlock& operator=(const ConstAudioBlock&) = delete;

    // Frees owned buffers, gives the block `channels` owned buffers of
    // `frames` floats (zeroed, 32-byte aligned), capacity and frames in use
    // `frames`, start offset 0, and clears the per-channel records. False
    // (and no buffers) when the heap refuses. Not on the audio thread.
    bool allocate(uint32_t channels, uint32_t frames);
    // Nothing when the block already has that many channels and frames in
    // use; otherwise owned buffers of that size (allocate). False when the
    // heap refuses. Not on the audio thread.
    virtual bool resize(uint32_t channels, uint32_t frames);
    // Borrows the caller's buffer table (channels entries, each of at least
    // `frames` floats; entries may be null). Clears the per-channel records;
    // with keepMask the disabled set and the all-disabled flag survive.
    // The owning list's revision always moves: the table may be the same
    // one, rewritten in place.
    void bindBuffers(uint32_t channels, uint32_t frames, float* const* buffers, bool keepMask);
    // Forgets every buffer (freeing owned ones); the channel count stays.
    void freeOwnedBuffers();
    // Views the buffers from `offset` frames into their allocation: every
    // buffer pointer moves by the difference to the current offset and the
    // capacity changes by it; every peak becomes invalid.
    void setStartOffset(uint32_t offset);

    // Absolute maximum of the channel's frames in use, stored as its peak
    // (valid) and returned; 0 for a channel without a buffer.
    float measurePeak(uint32_t channel);
    // Keeps samples offset .. offset + frames - 1 of every enabled channel
    // within [-limit, +limit]. A channel clamped over all its frames in use
    // keeps a valid peak (lowered to the limit); otherwise its peak becomes
    // invalid. Audio thread: no allocation, no lock.
    void clampChannels(uint32_t offset, uint32_t frames, float limit);

    uint32_t channelCount() const { return m_channelCount; }
    void setChannelCount(uint32_t channels);
    float* channel(uint32_t index) const
    {
        return (m_buffers && index < m_channelCount) ? m_buffers[index] : nullptr;
    }
    float* const* buffers() const { return m_buffers; }
    bool hasBuffers() const { return m_buffers != nullptr; }
    bool ownsBuffers() const { return m_ownsBuffers; }
    bool isBound() const { return m_bound; }

    uint32_t capacityFrames() const { return m_capacityFrames; }
    uint32_t frames() const { return m_frames; }
    // Frames in use; never above the capacity.
    void setFrames(uint32_t frames) { m_frames = frames <= m_capacityFrames ? frames : m_capacityFrames; }
    uint32_t startOffset() const { return m_startOffset; }

    ChannelState& state(uint32_t channel) { return m_states[channel]; }
    const ChannelState& state(uint32_t channel) const { return m_states[channel]; }

    // The writable set counts as changed (the list's revision moves): its
    // writes cannot be seen.
    ChannelMask& disabledChannels()
    {
        bindingChanged();
        return m_disabled;
    }
    const ChannelMask& disabledChannels() const { return m_disabled; }
    bool isChannelEnabled(uint32_t channel) const { return !m_disabled.test(channel); }
    bool allDisabled() const { return m_allDisabled; }
    void setAllDisabled(bool on)
    {
        if (on == m_allDisabled) return;
        m_allDisabled = on;
        bindingChanged();
    }
    // A block that carries audio: it has a buffer table and is not all-disabled.
    bool isValid() const { return m_buffers && !m_allDisabled; }

protected:
    friend class AudioBlockList;

    void clearChannelStates(uint32_t channels);
    // bindBuffers and freeOwnedBuffers without telling the list.
    void bindTable(uint32_t channels, uint32_t frames, float* const* buffers, bool keepMask);
    void releaseBuffers();
    // Moves the owning list's revision on; nothing for a block in no list.
    void bindingChanged()
    {
        if (m_revision) m_revision->store(nextBindingRevision(), std::memory_order_release);
    }

    // What every block of the audio thread reads (the count, the buffer
    // table, the flags, the first channels' mask and records) comes first,
    // within the first two cache lines of the block; the large tables
    // behind them are seldom read.
    uint32_t m_channelCount = 0;
    uint32_t m_ownedTableUsed = 0; // entries of m_ownedTable that may be set
    float* const* m_buffers = nullptr; // m_ownedTable or the caller's table
    bool m_ownsBuffers = false;
    bool m_bound = false;
    bool m_allDisabled = false;
    uint32_t m_capacityFrames = 0;
    uint32_t m_frames = 0;
    uint32_t m_startOffset = 0;
    // The owning list's binding revision (set when the list takes the block).
    std::atomic<uint64_t>* m_revision = nullptr;
    ChannelMask m_disabled;
    ChannelState m_states[kMaxBlockChannels];
    float* m_ownedTable[kMaxBlockChannels] = {};
};

// Positions with values that travel with a block through the converter (a
// sample position and what happens there), plus one double. Up to 16 pairs;
// an empty pair holds kEmpty in both fields and the first one ends the list.
struct TimedEntries {
    static constexpr int32_t kEmpty = std::numeric_limits<int32_t>::max();
    static constexpr uint32_t kCapacity = 16;
    struct Pair {
        int32_t position = kEmpty;
        int32_t value = kEmpty;
    };

    double value = 0.0;
    Pair pairs[kCapacity];

    uint32_t count() const;
    // Appends a pair; false when the list is full.
    bool add(int32_t position, int32_t value);
    void clear();
    // Empties the list and takes every pair of `source` whose position lies
    // in lo .. hi, its value times factor rounded to the nearest integer; the
    // double becomes source's times factor.
    void takeOver(const TimedEntries& source, int64_t lo, int64_t hi, double factor);
    // Adds offset to every used position.
    void movePositions(int32_t offset);
};

class AudioBlock : public ConstAudioBlock {
public:
    // A block of the arrangement's channel count, without buffers.
    explicit AudioBlock(int32_t arrangement = 2);
    ~AudioBlock() override;

    int32_t arrangement() const { return m_arrangement; }
    // As the base; a new channel count also gives the block the arrangement
    // of that count.
    bool resize(uint32_t channels, uint32_t frames) override;
    // The channel count of the arrangement; binding fewer buffers than that
    // lowers channelCount() but not this.
    uint32_t arrangedChannelCount() const { return channelCountOfArrangement(m_arrangement); }

    // Zeroes frames first .. first + count - 1 of every channel (allChannels)
    // or of the enabled ones. A channel zeroed over all its frames in use gets
    // peak 0, valid; one zeroed in part an invalid peak. Audio thread.
    void clearChannels(uint32_t first, uint32_t count, bool allChannels);
    // Zeroes the whole buffer of every disabled channel that has one and sets
    // its peak to 0, valid. Audio thread.
    void clearDisabledChannels();

    // Makes this block a copy of `frames` frames of source: an all-disabled
    // source or one without buffers makes this block all-disabled; otherwise
    // this block takes the source's disabled set and every enabled channel's
    // samples. Frames beyond either block's capacity are not copied.
    // Audio thread: no allocation, no lock.
    void copyBlock(const AudioBlock& source, uint32_t destinationOffset, uint32_t sourceOffset, uint32_t frames);

    TimedEntries& timedEntries() { return m_timed; }
    const TimedEntries& timedEntries() const { return m_timed; }

private:
    int32_t m_arrangement;
    TimedEntries m_timed;
};

} // namespace Hcy::AB
