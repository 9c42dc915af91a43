/*
 * Keeps the channel buffers of an audio block together with its peak, mask and timing records.
 * m_buffers is the table that gets read: it points at m_ownedTable after allocate, at the caller's
 * table after bindTable, and at m_ownedTable again once setStartOffset has moved a borrowed view.
 * allocate and bindTable both start with releaseBuffers, which undoes whichever of these states
 * the block was in. Methods that change samples also update peakValid, so a stored peak is reused
 * only while it still describes them. bindTable and releaseBuffers leave reporting a changed
 * binding to their callers.
 */
#include "libs/ab/AudioBlock.h"

#include <algorithm>

#include "libs/ab/PackedFloat.h"
#include "libs/gp/Localisation.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Hcy::AB {

int32_t arrangementOfChannelCount(uint32_t channels)
{
    if (channels <= 3) return int32_t(channels);
    // Code 4 is a second three-channel arrangement, so from four channels on the code is one above
    // the count: 6 channels give code 7, which channelCountOfArrangement turns back into 6.
    if (channels <= 8) return int32_t(channels) + 1;
    // No arrangement has more than eight channels: the code says "none of
    // them" (it still counts as eight wherever a count is asked of it).
    return kNoArrangement;
}

uint32_t channelCountOfArrangement(int32_t arrangement)
{
    switch (arrangement) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3:
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 8: return 7;
    // Code 9 ends here as the regular eight-channel arrangement, and so does kNoArrangement: 12
    // channels become code 255, which counts as 8.
    default: return 8;
    }
}

Hcy::GP::String channelNameSuffix(int32_t arrangement, uint32_t index)
{
    const char16_t* suffix = nullptr;
    if (arrangement != 0) {
        switch (index) {
        case 0: suffix = arrangement == 1 ? u"C" : u"L"; break;
        case 1: suffix = u"R"; break;
        // From here on the meaning of an index depends on the arrangement. Code 5 reads L R Ls Rs,
        // code 6 L R C Ls Rs, and code 7 L R C LFE Ls Rs. The index is not checked against the
        // arrangement's channel count.
        case 2: suffix = arrangement == 3 ? u"Cs" : arrangement == 5 ? u"Ls" : u"C"; break;
        case 3: suffix = arrangement == 5 ? u"Rs" : arrangement == 6 ? u"Ls" : u"LFE"; break;
        case 4: suffix = arrangement == 6 ? u"Rs" : u"Ls"; break;
        case 5: suffix = u"Rs"; break;
        case 6: suffix = arrangement == 8 ? u"Cs" : u"Lc"; break;
        case 7: suffix = u"Rc"; break;
        default: break;
        }
    }
    if (suffix) return Hcy::GP::String(suffix);
    static const char* const kUnknown = "?";
    return Hcy::GP::libName().translate(kUnknown);
}

// ---- ConstAudioBlock --------------------------------------------------------

namespace {
constexpr std::align_val_t kBufferAlignment{32};
}

// The owning list may be going too: it is not told.
ConstAudioBlock::~ConstAudioBlock() { releaseBuffers(); }

uint64_t nextBindingRevision()
{
    static std::atomic<uint64_t> issued{0};
    // The first value issued is 1, so 0 is free to mean "no revision seen yet". Relaxed order is
    // enough for uniqueness; the release store in bindingChanged does the publishing.
    return issued.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ConstAudioBlock::setChannelCount(uint32_t channels)
{
    const uint32_t count = channels <= kMaxBlockChannels ? channels : kMaxBlockChannels;
    // An unchanged count must not move the revision, or readers would go through the blocks again
    // for nothing.
    if (count == m_channelCount) return;
    m_channelCount = count;
    bindingChanged();
}

void ConstAudioBlock::clearChannelStates(uint32_t channels)
{
    // Records at or beyond both the old and the new channel count are not
    // read, and a bind or allocation that raises the count over them clears
    // them then: a bind per audio block touches only the channels in play,
    // not all 512.
    const uint32_t n = std::max(channels, m_channelCount);
    for (uint32_t c = 0; c < n; ++c) m_states[c].clear();
}

bool ConstAudioBlock::allocate(uint32_t channels, uint32_t frames)
{
    // New buffers whatever happens below.
    bindingChanged();
    releaseBuffers();
    // Must run before m_channelCount takes its new value, because the old count is needed too:
    // going from 8 channels to 2 clears records 0 to 7.
    clearChannelStates(std::min(channels, kMaxBlockChannels));
    m_channelCount = std::min(channels, kMaxBlockChannels);
    for (uint32_t c = 0; c < m_channelCount; ++c) {
        // With frames 0 one float is still requested, so every channel gets a real pointer. The
        // nothrow form reports a full heap as null, which the branch below handles.
        void* memory = ::operator new(size_t(frames ? frames : 1) * sizeof(float), kBufferAlignment, std::nothrow);
        if (!memory) {
            // releaseBuffers deletes only while m_ownsBuffers is set, so the flag goes up before
            // the cleanup. m_ownedTableUsed has grown with each success: a failure at channel 3
            // frees entries 0 to 2. The channel count keeps the requested value.
            m_ownsBuffers = true;
            m_buffers = m_ownedTable;
            releaseBuffers();
            return false;
        }
        std::memset(memory, 0, size_t(frames) * sizeof(float));
        m_ownedTable[c] = static_cast<float*>(memory);
        m_ownedTableUsed = c + 1;
    }
    m_buffers = m_ownedTable;
    m_ownsBuffers = true;
    m_bound = false;
    m_capacityFrames = frames;
    m_frames = frames;
    m_startOffset = 0;
    return true;
}

bool ConstAudioBlock::resize(uint32_t channels, uint32_t frames)
{
    // Compares sizes only, not ownership: a borrowed table of matching size stays borrowed, so
    // true does not mean that the block owns its buffers.
    if (channels == m_channelCount && frames == m_frames) return true;
    return allocate(channels, frames);
}

void ConstAudioBlock::bindBuffers(uint32_t channels, uint32_t frames, float* const* buffers, bool keepMask)
{
    // The caller may have rewritten the same table in place: always a change.
    bindTable(channels, frames, buffers, keepMask);
    bindingChanged();
}

void ConstAudioBlock::bindTable(uint32_t channels, uint32_t frames, float* const* buffers, bool keepMask)
{
    releaseBuffers();
    clearChannelStates(std::min(channels, kMaxBlockChannels));
    m_channelCount = std::min(channels, kMaxBlockChannels);
    if (!keepMask) {
        m_disabled.clear();
        m_allDisabled = false;
    }
    // Only the table's address is kept, not its entries, so the table has to outlive the binding.
    m_buffers = buffers;
    m_bound = true;
    m_capacityFrames = frames;
    m_frames = frames;
    m_startOffset = 0;
}

void ConstAudioBlock::freeOwnedBuffers()
{
    // Without a table there is nothing to lose, and the revision stays where it is.
    if (m_buffers) bindingChanged();
    releaseBuffers();
}

void ConstAudioBlock::releaseBuffers()
{
    for (uint32_t c = 0; c < m_ownedTableUsed; ++c) {
        float*& buffer = m_ownedTable[c];
        // setStartOffset may have moved the pointer, and operator delete needs the address that
        // operator new returned: at offset 64 the pointer stands 64 floats into its allocation.
        // Entries copied from a borrowed table are only set to null, as m_ownsBuffers is false for
        // them.
        if (buffer && m_ownsBuffers) ::operator delete(buffer - m_startOffset, kBufferAlignment);
        buffer = nullptr;
    }
    m_ownedTableUsed = 0;
    m_ownsBuffers = false;
    m_bound = false;
    m_buffers = nullptr;
    m_capacityFrames = 0;
    m_frames = 0;
    // Reset only after the loop, which needs the old offset to find the allocations.
    m_startOffset = 0;
}

void ConstAudioBlock::setStartOffset(uint32_t offset)
{
    // Signed and 64 bits wide because the view may also move back: from offset 64 to 16 the delta
    // is -48.
    const int64_t delta = int64_t(offset) - int64_t(m_startOffset);
    if (delta == 0) return;
    if (m_buffers) bindingChanged();
    if (m_buffers && m_buffers != m_ownedTable) {
        // The caller's table stays as it is: the moved view lives in ours.
        for (uint32_t c = 0; c < m_channelCount; ++c) m_ownedTable[c] = m_buffers[c];
        // Lets releaseBuffers find the copied entries and null them. m_ownsBuffers stays false, so
        // they are not deleted.
        m_ownedTableUsed = std::max(m_ownedTableUsed, m_channelCount);
        m_buffers = m_ownedTable;
    }
    for (uint32_t c = 0; c < m_channelCount; ++c)
        if (m_ownedTable[c]) m_ownedTable[c] += delta;
    // 512 frames viewed from offset 64 leave 448, and moving back to 0 restores 512. An offset
    // past the end gives 0 instead of a wrapped unsigned number.
    const int64_t capacity = int64_t(m_capacityFrames) - delta;
    m_capacityFrames = capacity > 0 ? uint32_t(capacity) : 0;
    // Frames in use shrink with the capacity but do not grow back with it; a caller that moves the
    // view back sets them again with setFrames.
    if (m_frames > m_capacityFrames) m_frames = m_capacityFrames;
    m_startOffset = offset;
    for (uint32_t c = 0; c < m_channelCount; ++c) m_states[c].peakValid.store(false, std::memory_order_relaxed);
}

float ConstAudioBlock::measurePeak(uint32_t channel)
{
    if (channel >= m_channelCount) return 0.0f;
    const float* samples = this->channel(channel);
    const float peak = samples ? Packed::absoluteMaximum(samples, m_frames) : 0.0f;
    m_states[channel].peak.store(peak, std::memory_order_relaxed);
    m_states[channel].peakValid.store(true, std::memory_order_relaxed);
    return peak;
}

void ConstAudioBlock::clampChannels(uint32_t offset, uint32_t frames, float limit)
{
    if (!m_buffers || offset >= m_capacityFrames) return;
    // Subtracting is sound because offset is below the capacity here, and it avoids an overflow of
    // offset + frames. With capacity 512 and offset 500, a request for 64 frames becomes 12.
    if (frames > m_capacityFrames - offset) frames = m_capacityFrames - offset;
    for (uint32_t c = 0; c < m_channelCount; ++c) {
        if (m_disabled.test(c)) continue;
        float* samples = m_buffers[c];
        if (!samples) continue;
        ChannelState& s = m_states[c];
        // Has to be read before busy is raised below, since this method's own increment would make
        // the channel look busy.
        const bool keepPeak = s.peakValid.load(std::memory_order_relaxed) && s.busy.load(std::memory_order_relaxed) == 0;
        s.busy.fetch_add(1, std::memory_order_relaxed);
        Packed::clamp(samples + offset, frames, limit);
        s.busy.fetch_sub(1, std::memory_order_relaxed);
        s.peakValid.store(false, std::memory_order_relaxed);
        // The new peak follows from the old one without another scan: with limit 1.0 a peak of 1.4
        // becomes 1.0 and a peak of 0.3 stays.
        if (frames == m_frames && keepPeak) {
            const float peak = s.peak.load(std::memory_order_relaxed);
            s.peak.store(peak < limit ? peak : limit, std::memory_order_relaxed);
            s.peakValid.store(true, std::memory_order_relaxed);
        }
    }
}

// ---- TimedEntries -----------------------------------------------------------

uint32_t TimedEntries::count() const
{
    // No length is stored, so it is found by scanning for the first pair with kEmpty in both
    // fields. A pair with kEmpty in just one of them still counts as used.
    uint32_t n = 0;
    while (n < kCapacity && !(pairs[n].position == kEmpty && pairs[n].value == kEmpty)) ++n;
    return n;
}

bool TimedEntries::add(int32_t position, int32_t entryValue)
{
    const uint32_t n = count();
    if (n >= kCapacity) return false;
    pairs[n] = {position, entryValue};
    return true;
}

void TimedEntries::clear()
{
    value = 0.0;
    for (Pair& p : pairs) p = Pair{};
}

void TimedEntries::takeOver(const TimedEntries& source, int64_t lo, int64_t hi, double factor)
{
    // Source and destination may be the same list: read it first.
    const TimedEntries from = source;
    clear();
    uint32_t n = 0;
    const uint32_t sourceCount = from.count();
    for (uint32_t i = 0; i < sourceCount; ++i) {
        const Pair& p = from.pairs[i];
        // Both ends are inclusive. Pairs left out leave no gap, because n advances only for those
        // kept.
        if (p.position < lo || p.position > hi) continue;
        const double scaled = std::round(double(p.value) * factor);
        // Converting a double outside the int32_t range is undefined, hence the bounds. The upper
        // one is one below kEmpty, so no scaled value can look like an empty field: 2000000000
        // times 2 becomes 2147483646.
        const double bounded = scaled > 2147483646.0 ? 2147483646.0 : scaled < -2147483648.0 ? -2147483648.0 : scaled;
        pairs[n++] = {p.position, int32_t(bounded)};
    }
    value = from.value * factor;
}

void TimedEntries::movePositions(int32_t offset)
{
    const uint32_t n = count();
    for (uint32_t i = 0; i < n; ++i) pairs[i].position += offset;
}

// ---- AudioBlock -------------------------------------------------------------

AudioBlock::AudioBlock(int32_t arrangement) : m_arrangement(arrangement)
{
    // No list has taken the block yet, so this moves no revision.
    setChannelCount(channelCountOfArrangement(arrangement));
}

AudioBlock::~AudioBlock() = default;

bool AudioBlock::resize(uint32_t channels, uint32_t frames)
{
    // Compared before the base class changes the count. With an equal count the arrangement stays,
    // which matters for code 4: deriving it again from three channels would give 3.
    const bool newCount = channels != channelCount();
    const bool done = ConstAudioBlock::resize(channels, frames);
    if (newCount) m_arrangement = arrangementOfChannelCount(channels);
    return done;
}

void AudioBlock::clearChannels(uint32_t first, uint32_t count, bool allChannels)
{
    if (!m_buffers || first >= m_capacityFrames) return;
    // first and count are frames, not channels; the range is cut at the capacity.
    if (count > m_capacityFrames - first) count = m_capacityFrames - first;
    const bool whole = first == 0 && count >= m_frames;
    for (uint32_t c = 0; c < m_channelCount; ++c) {
        if (!allChannels && m_disabled.test(c)) continue;
        float* samples = m_buffers[c];
        if (!samples) continue;
        std::memset(samples + first, 0, size_t(count) * sizeof(float));
        ChannelState& s = m_states[c];
        if (whole) {
            s.peak.store(0.0f, std::memory_order_relaxed);
            s.peakValid.store(true, std::memory_order_relaxed);
        } else {
            s.peakValid.store(false, std::memory_order_relaxed);
        }
    }
}

void AudioBlock::clearDisabledChannels()
{
    if (!m_buffers) return;
    for (uint32_t c = 0; c < m_channelCount; ++c) {
        if (!m_disabled.test(c) || !m_buffers[c]) continue;
        // Covers the capacity rather than the frames in use, so raising the frames later brings up
        // no old samples.
        std::memset(m_buffers[c], 0, size_t(m_capacityFrames) * sizeof(float));
        m_states[c].peak.store(0.0f, std::memory_order_relaxed);
        m_states[c].peakValid.store(true, std::memory_order_relaxed);
    }
}

void AudioBlock::copyBlock(const AudioBlock& source, uint32_t destinationOffset, uint32_t sourceOffset, uint32_t frames)
{
    // No samples are touched in this case; the flag alone makes the block count as carrying no
    // audio.
    if (source.m_allDisabled || !source.m_buffers) {
        setAllDisabled(true);
        return;
    }
    setAllDisabled(false);
    // Compared first so that copying between blocks with equal masks, block after block, leaves
    // the revision alone.
    if (!(m_disabled == source.m_disabled)) {
        m_disabled = source.m_disabled;
        bindingChanged();
    }
    // Never past either buffer.
    uint32_t n = frames;
    // Each side cuts n in turn. For 256 frames, a source of 512 read from 400 leaves 112, and a
    // destination of 128 written from 64 then leaves 64.
    if (sourceOffset >= source.m_capacityFrames) n = 0;
    else if (n > source.m_capacityFrames - sourceOffset) n = source.m_capacityFrames - sourceOffset;
    if (destinationOffset >= m_capacityFrames) n = 0;
    else if (n > m_capacityFrames - destinationOffset) n = m_capacityFrames - destinationOffset;
    const bool wholeBlock = destinationOffset == 0 && sourceOffset == 0 && frames == source.m_frames;
    // Channels that the source lacks keep their samples.
    const uint32_t channels = m_channelCount < source.m_channelCount ? m_channelCount : source.m_channelCount;
    for (uint32_t c = 0; c < channels; ++c) {
        if (m_disabled.test(c) || !m_buffers) continue;
        float* to = m_buffers[c];
        const float* from = source.m_buffers[c];
        if (!to) continue;
        ChannelState& s = m_states[c];
        s.busy.fetch_add(1, std::memory_order_relaxed);
        // memmove allows the two ranges to overlap. A source channel without a buffer is copied as
        // silence.
        if (from)
            std::memmove(to + destinationOffset, from + sourceOffset, size_t(n) * sizeof(float));
        else
            std::memset(to + destinationOffset, 0, size_t(n) * sizeof(float));
        s.busy.fetch_sub(1, std::memory_order_relaxed);
        s.peakValid.store(false, std::memory_order_relaxed);
        const ChannelState& t = source.m_states[c];
        if (wholeBlock && from && t.peakValid.load(std::memory_order_relaxed) &&
            t.busy.load(std::memory_order_relaxed) == 0) {
            s.peak.store(t.peak.load(std::memory_order_relaxed), std::memory_order_relaxed);
            s.peakValid.store(true, std::memory_order_relaxed);
        }
    }
    // Frames in use only grow: with 64 in use, copying 64 frames to offset 64 makes 128. The
    // second test matters for an offset beyond the capacity, where n is 0 but the sum would still
    // exceed the capacity.
    if (m_frames < destinationOffset + n && destinationOffset + n <= m_capacityFrames) m_frames = destinationOffset + n;
    m_timed.takeOver(source.m_timed, destinationOffset, int64_t(destinationOffset) + frames, 1.0);
    m_timed.movePositions(int32_t(sourceOffset));
}

} // namespace Hcy::AB
