/*
 * Keeps decoded audio ready in several buffers around the play position and plays from them, so
 * that playing does not wait for a decoder. A load installs a reader and prepares the buffers for
 * it under three locks; periodic refresh turns then decode blocks into the buffers, and read
 * copies frames out of whichever buffer holds them. A jump of the main buffer is only announced
 * through m_position and m_jumpPending; read carries it out with a cross-fade once a buffer holds
 * the target. The refresh lock guards the reader's own position, while the separate decoder lock
 * lets a close abort an MP3 load that is still running.
 */
#include "Base/Audio/Streams/AudioStreamLoader.h"

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/media/MP3DecoderStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Leaves a lock entered by a successful try.
struct LeaveOnExit {
    // A reference, so the lock must outlive this object, and it may be built only after tryEnter
    // returned true.
    Hcy::GP::CriticalSection& lock;
    ~LeaveOnExit() { lock.leave(); }
};

// The loader's three locks for a load or close, in their fixed order.
class LoadLocks {
public:
    LoadLocks(Hcy::GP::CriticalSection& open, Hcy::GP::CriticalSection& buffer, Hcy::GP::CriticalSection& refresh)
        : m_open(open), m_buffer(buffer), m_refresh(refresh)
    {
    }

private:
    // Members are built in the order declared here, whatever the initialiser list says, and
    // released in reverse. Moving one of these lines changes the lock order.
    Hcy::GP::CriticalSectionGuard m_open;
    Hcy::GP::CriticalSectionGuard m_buffer;
    Hcy::GP::CriticalSectionGuard m_refresh;
};

} // namespace

AudioStreamLoader::AudioStreamLoader(uint32_t slots, bool largeMainBuffer)
{
    // At least one buffer exists from here on; read and readBuffers use the main one without a
    // test.
    m_bufferCount = std::clamp<uint32_t>(slots, 1, kTrackSlots);
    // The large main buffer is granted only together with the full set of slots.
    m_largeMain = largeMainBuffer && m_bufferCount == kTrackSlots;
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) {
        m_buffers[slot] = std::make_unique<StreamBuffer>();
        m_buffers[slot]->resetDefaults();
    }
    // Sized once here, so the cross-fade in read finds its buffers ready.
    m_fadeIn.resize(kCrossfadeFrames);
    m_fadeOut.resize(kCrossfadeFrames);
}

AudioStreamLoader::~AudioStreamLoader() = default;

uint32_t AudioStreamLoader::plannedCapacity(uint32_t slot) const
{
    if (slot >= m_bufferCount) return 0;
    if (slot != MainSlot) return kSlotFrames;
    return m_largeMain ? kLargeMainFrames : kSmallMainFrames;
}

std::shared_ptr<AudioStream> AudioStreamLoader::makeReader(StreamReaderKind kind)
{
    return createStreamReader(kind);
}

// On failure no stream stays installed, the previous one included; the reader's word on encryption
// is kept for takeEncrypted.
bool AudioStreamLoader::openFile(const Hcy::GP::FileName& fileName)
{
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    m_totalFrames = 0;
    m_bitrate = 0;
    m_lengthMs.store(0.0f, std::memory_order_relaxed);
    m_fileName = fileName;
    const StreamReaderKind kind = chooseStreamReader(m_fileName);
    dropStream();
    // Installed before it is opened: installStream publishes the MP3 decoder, which is what lets
    // close() abort an open that is still scanning.
    installStream(makeReader(kind));
    if (!m_stream) return false;
    if (m_stream->open(m_fileName.fullPath().c_str())) return prepareStream();
    // Has to be asked before dropStream, which gives up the reader.
    m_encrypted = m_stream->isEncrypted();
    dropStream();
    return false;
}

// Takes a stream that is already open, as prepareStream reads its numbers at once. A null stream
// is refused and leaves the current one in place.
bool AudioStreamLoader::setStream(std::shared_ptr<AudioStream> stream)
{
    if (!stream) return false;
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    installStream(std::move(stream));
    return prepareStream();
}

// Expects all three load locks held and m_stream set. When it returns false the stream has been
// dropped again.
bool AudioStreamLoader::prepareStream()
{
    m_pastEnd = false;
    m_decodeShortfall.store(false, std::memory_order_relaxed);
    m_totalFrames = m_stream->getTotalFrames();
    // Starts at the announced length; refreshSlot only ever lowers it, when decoding ends early.
    m_soundEnd.store(m_totalFrames, std::memory_order_relaxed);
    // No block has come short yet. The value cannot equal block - 1 for any block above 0, which
    // is how refreshSlot compares it.
    m_shortBlock = UINT32_MAX;
    m_bitrate = m_stream->getBitrate();
    m_sampleRate = m_stream->getSampleRate();
    // 441000 frames at 44100 Hz give 441000 / 44.1 = 10000 ms. The rate can still be 0 here, since
    // the minimum is tested further down.
    m_lengthMs.store(m_sampleRate ? float(double(m_totalFrames) / (double(m_sampleRate) * 0.001)) : 0.0f,
                     std::memory_order_relaxed);
    m_position.store(0, std::memory_order_relaxed);
    m_lastSlot = 0;
    m_jumpPending.store(false, std::memory_order_relaxed);
    m_crossfadeRemainder = 0;
    if (m_sampleRate < kMinimumSampleRate) {
        dropStream();
        return false;
    }
    const uint32_t blockFrames = m_stream->getBlockFrames();
    const uint32_t blockCount = m_stream->getBlockCount();
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) {
        // The first stream makes the rings (all three locks are held: no
        // read or refresh is inside them).
        if (!m_buffers[slot]->hasStorage()) m_buffers[slot]->setCapacity(plannedCapacity(slot));
        // Done for each load, while the storage above is made once and reused. One buffer that
        // cannot be set up fails the whole load.
        if (!m_buffers[slot]->init(m_sampleRate, blockFrames, blockCount, m_readAheadFraction)) {
            dropStream();
            return false;
        }
    }
    // The detector's tables take every onset of this track from the start:
    // they never grow (and move) while a player reads them.
    m_beatDetector.setSampleRate(m_sampleRate);
    // Block count times block frames can pass 32 bits, so it is multiplied in 64 and capped.
    m_beatDetector.reserveFor(uint32_t(std::min<uint64_t>(uint64_t(blockFrames) * blockCount, 0xFFFFFFFFu)));
    // A scratch buffer the heap refuses leaves the stream installed: the
    // refresh turns find it without storage and decode nothing.
    m_scratch.resize(m_stream->getBlockFrames());
    return true;
}

void AudioStreamLoader::installStream(std::shared_ptr<AudioStream> stream)
{
    using MP3Reader = WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>;
    // Null for other readers and for a null stream, in which case close() has nothing to abort.
    auto* mp3 = dynamic_cast<MP3Reader*>(stream.get());
    {
        // The pointer is forgotten before the old stream goes.
        Hcy::GP::CriticalSectionGuard guard(m_decoderLock);
        m_mp3Decoder = mp3 ? &mp3->decoder() : nullptr;
    }
    // Gives up the old reader, which is destroyed here if nobody else shares it.
    m_stream = std::move(stream);
    m_installed.store(m_stream != nullptr, std::memory_order_release);
}

// Copies all the frames asked for or none: on failure out is empty. With expected set, it copies
// only while that same stream is installed. It moves the reader's position, which refreshSlot
// tolerates because it seeks before it decodes.
bool AudioStreamLoader::copyFrames(double startSeconds, double lengthSeconds, AudioWavePair& out,
                                   const AudioStream* expected)
{
    out.resize(0);
    // Held by someone else only while a load or close replaces the stream,
    // which the copy would find gone anyway: failing at once keeps the
    // refresh thread (every deck's decode-ahead) from waiting out an open.
    if (!m_refreshLock.tryEnter()) return false;
    const LeaveOnExit leave{m_refreshLock};
    // The negated comparisons refuse a NaN as well as a negative start and a length of zero or
    // less.
    if (!m_stream || (expected && m_stream.get() != expected) || !(startSeconds >= 0.0) || !(lengthSeconds > 0.0))
        return false;
    const uint32_t rate = m_stream->getSampleRate();
    const uint32_t blockFrames = m_stream->getBlockFrames();
    // Rounded to the nearest frame: 1.5 s at 44100 Hz is frame 66150. With blocks of 1024 that is
    // block 64, offset 614.
    const double firstFrame = std::floor(startSeconds * double(rate) + 0.5);
    const double frameCount = std::floor(lengthSeconds * double(rate) + 0.5);
    if (rate == 0 || blockFrames == 0 || frameCount < 1.0 ||
        firstFrame + frameCount > double(m_stream->getTotalFrames()))
        return false;
    // Both casts fit, since the sum was just checked against the 32-bit total.
    const uint32_t first = uint32_t(firstFrame);
    const uint32_t count = uint32_t(frameCount);
    AudioWavePair block;
    if (!out.setRateAndResize(count, int32_t(rate)) || !block.resize(blockFrames)) {
        out.resize(0);
        return false;
    }
    uint32_t copied = 0;
    for (uint32_t index = first / blockFrames; copied < count; ++index) {
        m_stream->seekToBlock(index);
        // A reader that did not land on the block asked for counts as delivering nothing, rather
        // than copying another part of the track.
        const uint32_t got = m_stream->getCurrentBlock() == index ? m_stream->readBlock(block.left(), block.right()) : 0;
        // Only the first block is entered in the middle; later ones are taken from their first
        // frame.
        const uint32_t offset = index == first / blockFrames ? first % blockFrames : 0;
        if (got <= offset) {
            out.resize(0);
            return false;
        }
        // For 1000 frames from offset 614 in blocks of 1024, the first block gives 410 and the
        // second 590.
        const uint32_t take = std::min(got - offset, count - copied);
        std::copy_n(block.left() + offset, take, out.left() + copied);
        std::copy_n(block.right() + offset, take, out.right() + copied);
        copied += take;
    }
    return true;
}

void AudioStreamLoader::close()
{
    {
        // Not under the load locks: a load in progress holds them while it
        // scans, and the flag is what ends that scan.
        Hcy::GP::CriticalSectionGuard guard(m_decoderLock);
        if (m_mp3Decoder) m_mp3Decoder->abort();
    }
    // Waits for a load in progress to finish. The abort above shortens that wait for an MP3 reader
    // only.
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    if (!m_stream) return;
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) m_buffers[slot]->reset();
    dropStream();
    m_position.store(0, std::memory_order_relaxed);
    m_jumpPending.store(false, std::memory_order_relaxed);
    m_crossfadeRemainder = 0;
    m_lastSlot = 0;
}

float AudioStreamLoader::getStreamValue() const
{
    return m_stream ? m_stream->getAuxiliaryValue() : -1.0f;
}

// Hands the flag out once: a second call returns false until another open fails on an encrypted
// file.
bool AudioStreamLoader::takeEncrypted()
{
    const bool encrypted = m_encrypted;
    m_encrypted = false;
    return encrypted;
}

// Gives the lowest slot whose window covers the whole range, or -1 when none does. Ranges wholly
// at or before frame 0, or starting at or after the stream's end, go to slot 0 without a look at
// its window.
int32_t AudioStreamLoader::findBufferFor(int64_t lo, int64_t hi) const
{
    if (lo > hi) std::swap(lo, hi);
    if (hi < 0) hi = 0;
    if (lo <= 0 && hi == 0) return 0;
    if (m_bufferCount == 0) return -1;
    if (lo >= int64_t(m_buffers[MainSlot]->streamEndFrame())) return 0;
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) {
        const auto window = m_buffers[slot]->getWindow();
        // hi is one past the last frame of a forward read (5000 and 512 frames give 5000 to 5512),
        // so it may equal the window's end.
        if (int64_t(window.first) <= lo && hi <= int64_t(window.second)) return int32_t(slot);
    }
    return -1;
}

// Reads n frames at the main buffer's position from the slot that holds them and moves the main
// buffer on in each case. The return value says whether the end was reached.
bool AudioStreamLoader::readBuffers(uint32_t n, float* left, float* right, uint32_t& count)
{
    StreamBuffer& main = *m_buffers[MainSlot];
    const bool reverse = main.isReverse();
    const int64_t from = main.position();
    const int64_t to = reverse ? from - int64_t(n) : from + int64_t(n);
    const int32_t slot = findBufferFor(std::min(from, to), std::max(from, to));
    // The main buffer's position is the play position. When no slot holds
    // it (the refresh is behind), the main buffer reads silence and moves
    // on: the slot last read from may be anchored elsewhere (a loop start,
    // a hot cue), and reading it at its own position would play another
    // part of the track, unfaded.
    if (slot <= int32_t(MainSlot)) {
        m_lastSlot = MainSlot;
        return main.read(n, left, right, count);
    }
    StreamBuffer& other = *m_buffers[slot];
    // readAt counts from the slot's own position: with the main buffer at 10000 and this slot at
    // 9000, it reads 1000 frames further on.
    const bool atEnd = other.readAt(int32_t(main.position() - other.position()), n, left, right, count);
    const uint32_t moved = reverse ? main.position() - n : main.position() + n;
    // The main buffer served nothing, but its position is the play position and has to advance all
    // the same.
    main.setPosition(moved);
    m_buffers[FollowerSlot < m_bufferCount ? FollowerSlot : MainSlot]->setPosition(moved);
    m_lastSlot = uint32_t(slot);
    return atEnd;
}

// Fills n frames, cut to the room left in out, and adds to count what was delivered. It takes no
// lock itself. Frames left over from a cross-fade go out first, then a pending jump is tried, then
// the buffers are read directly.
bool AudioStreamLoader::read(uint32_t n, AudioWavePair& out, uint32_t offset, uint32_t& count)
{
    count = 0;
    if (offset > out.frames()) return false;
    n = std::min(n, out.frames() - offset);
    StreamBuffer& main = *m_buffers[MainSlot];
    const int32_t position = m_position.load(std::memory_order_relaxed);
    // While a jump is pending, m_position holds the jump's frame, so the target is where that jump
    // will be after this read.
    const int32_t target = main.isReverse() ? position - int32_t(n) : position + int32_t(n);
    if (n == 0) {
        m_position.store(target, std::memory_order_relaxed);
        return false;
    }
    float* left = out.left() + offset;
    float* right = out.right() + offset;
    uint32_t done = 0;
    bool atEnd = false;
    while (done < n) {
        // A fade is built whole, kCrossfadeFrames long, however small n is. What did not fit in
        // the previous call is copied here first.
        while (m_crossfadeRemainder > 0 && done < n) {
            const uint32_t k = std::min(n - done, m_crossfadeRemainder);
            const uint32_t from = kCrossfadeFrames - m_crossfadeRemainder;
            std::memcpy(left + done, m_fadeIn.left() + from, k * sizeof(float));
            std::memcpy(right + done, m_fadeIn.right() + from, k * sizeof(float));
            m_crossfadeRemainder -= k;
            done += k;
            count += k;
        }
        if (done == n) break;
        const uint32_t rest = n - done;
        uint32_t got = 0;
        // Pairs with the release store in setBufferPosition: once the flag is seen, the position
        // stored before it is seen too.
        if (!m_jumpPending.load(std::memory_order_acquire)) {
            atEnd = readBuffers(rest, left + done, right + done, got);
            count += got;
            break;
        }
        const int32_t jump = m_position.load(std::memory_order_relaxed);
        // m_position still advances at the end of the call, so a delayed jump keeps its timing.
        // After a jump to 100000 and two unserved reads of 512 frames, the third looks for 101024.
        if (findBufferFor(std::min(jump, target), std::max(jump, target)) < 0) {
            // Nothing holds the target yet: play on, and have the refresh
            // fill the follower there.
            atEnd = readBuffers(rest, left + done, right + done, got);
            count += got;
            // The follower carries on playing when it is the slot serving;
            // then the jump waits until the main buffer holds the play
            // position again (the main buffer never leaves it).
            if (m_lastSlot != FollowerSlot && FollowerSlot < m_bufferCount)
                m_buffers[FollowerSlot]->setPosition(uint32_t(target));
            break;
        }
        // Cross-fade from where the play position stands to the jump.
        uint32_t faded = 0;
        // The old sound must be read before setPosition moves the main buffer; afterwards its
        // place is lost.
        readBuffers(kCrossfadeFrames, m_fadeOut.left(), m_fadeOut.right(), faded);
        m_ramp.fadeOut(m_fadeOut, 0, 0);
        main.setPosition(uint32_t(jump));
        atEnd = readBuffers(kCrossfadeFrames, m_fadeIn.left(), m_fadeIn.right(), faded);
        m_ramp.fadeIn(m_fadeIn, 0, 0);
        float* inLeft = m_fadeIn.left();
        float* inRight = m_fadeIn.right();
        const float* outLeft = m_fadeOut.left();
        const float* outRight = m_fadeOut.right();
        for (uint32_t k = 0; k < kCrossfadeFrames; ++k) {
            inLeft[k] += outLeft[k];
            inRight[k] += outRight[k];
        }
        // The mixed frames wait in m_fadeIn, and the next turn of the outer loop copies them out.
        // The main buffer is already past the whole fade by then.
        m_crossfadeRemainder = kCrossfadeFrames;
        // Without this the loop would find the jump still pending after the fade and start another
        // one.
        m_jumpPending.store(false, std::memory_order_release);
    }
    m_position.store(target, std::memory_order_relaxed);
    return atEnd;
}

// For the main slot this is only a request, which read later carries out with a cross-fade. Other
// slots move at once, as a move there is not a jump in what is heard.
void AudioStreamLoader::setBufferPosition(uint32_t frame, uint32_t slot)
{
    if (slot >= m_bufferCount) return;
    if (m_buffers[slot]->position() == frame) return;
    if (slot == MainSlot) {
        // Stored before the flag is raised with release order, so read cannot see the flag with
        // the older position.
        m_position.store(int32_t(frame), std::memory_order_relaxed);
        m_jumpPending.store(true, std::memory_order_release);
        return;
    }
    m_buffers[slot]->setPosition(frame);
}

// Moves the main buffer at once, without a cross-fade, and cancels a jump still waiting.
void AudioStreamLoader::setPositionNow(uint32_t frame)
{
    m_position.store(int32_t(frame), std::memory_order_relaxed);
    m_jumpPending.store(false, std::memory_order_release);
    m_buffers[MainSlot]->setPosition(frame);
}

void AudioStreamLoader::setReverse(bool reverse)
{
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) m_buffers[slot]->setReverse(reverse);
}

void AudioStreamLoader::setReadAheadFraction(float fraction)
{
    // Kept as well as passed on, because prepareStream gives it to each buffer's init at the next
    // load.
    m_readAheadFraction = fraction;
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) m_buffers[slot]->setReadAheadFraction(fraction);
}

// Only leaves the request with each buffer; the blocks are decoded when refreshSlot drains it.
void AudioStreamLoader::requestRange(uint32_t firstFrame, uint32_t lastFrame)
{
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot) m_buffers[slot]->requestRange(firstFrame, lastFrame);
}

// Decodes the reader's next block into m_scratch and returns the frames delivered. A short block
// is padded with zeros, as writeBlock is handed whole blocks: 600 of 1024 frames leave 424 zeros.
// At 0 the scratch keeps its old content, so callers must not write it to a buffer.
uint32_t AudioStreamLoader::decodeBlock()
{
    const uint32_t frames = m_scratch.frames();
    const uint32_t got = std::min(m_stream->readBlock(m_scratch.left(), m_scratch.right()), frames);
    if (got > 0 && got < frames) {
        std::memset(m_scratch.left() + got, 0, (frames - got) * sizeof(float));
        std::memset(m_scratch.right() + got, 0, (frames - got) * sizeof(float));
    }
    return got;
}

// Serves the requested blocks first, then the buffer's own plan. Expects the refresh lock held and
// a stream installed. It returns false only when the scratch buffer has no storage, which ends the
// whole turn.
bool AudioStreamLoader::refreshSlot(uint32_t slot, uint32_t& allowance)
{
    StreamBuffer& buffer = *m_buffers[slot];
    const uint32_t blockFrames = buffer.blockFrames();

    m_requestedBlocks.clear();
    buffer.drainRequests(m_requestedBlocks);
    for (const uint32_t block : m_requestedBlocks) {
        // The window holds blocks first .. end - 1: the end block is not
        // in it yet.
        if (block < buffer.windowFirstBlock() || block >= buffer.windowEndBlock()) continue;
        if (!m_scratch.hasStorage()) return false;
        m_stream->seekToBlock(block);
        // The reader could not reach this block; the request is given up and the next one tried.
        if (m_stream->getCurrentBlock() != block) continue;
        if (decodeBlock() == 0) continue;
        buffer.writeBlock(block, m_scratch.left(), m_scratch.right());
    }

    // The slot test comes first, so no other slot uses up the kick, and exchange makes it count
    // once. With blocks of 1024 the allowance becomes 16384 / 1024 + 1 = 17, for this slot and,
    // through the reference, the slots after it.
    if (slot == SeekTargetSlot && m_refreshKicked.exchange(false, std::memory_order_acq_rel))
        allowance = 16384 / blockFrames + 1;

    uint32_t start = 0;
    uint32_t count = 0;
    buffer.planFill(start, count, 2, allowance);
    uint32_t written = 0;
    if (count > 0) {
        if (!m_scratch.hasStorage()) {
            // A plan has to be ended on each way out, by clearPlan or commitFill.
            buffer.clearPlan();
            return false;
        }
        m_stream->seekToBlock(start);
        if (m_stream->getCurrentBlock() == start) {
            // The detector gets the track from the main buffer in forward play only, so the other
            // slots' blocks do not reach it a second time.
            const bool feedDetector = slot == MainSlot && !buffer.isReverse();
            for (; written < count; ++written) {
                const uint32_t block = start + written;
                const uint32_t got = decodeBlock();
                if (got == 0) {
                    // Nothing from the last block is an ordinary end; nothing from an earlier one
                    // means the sound stops before the announced length.
                    if (block + 1 < m_stream->getBlockCount()) {
                        m_decodeShortfall.store(true, std::memory_order_relaxed);
                        // The sound ends inside the block before when that
                        // one came short, else where this one starts.
                        const uint64_t end = block > 0 && m_shortBlock == block - 1 ? m_shortBlockEnd
                                                                                   : uint64_t(block) * blockFrames;
                        // With blocks of 1024, if block 10 gave 600 frames and block 11 none, the
                        // end is 10 x 1024 + 600 = 10840; had block 10 been full, it would be
                        // 11264. An earlier end already found is kept.
                        if (end < m_soundEnd.load(std::memory_order_relaxed))
                            m_soundEnd.store(uint32_t(end), std::memory_order_relaxed);
                    }
                    break;
                }
                if (got < blockFrames) {
                    // Remembered across turns, since the empty block after it may only be met in a
                    // later fill.
                    m_shortBlock = block;
                    m_shortBlockEnd = uint64_t(block) * blockFrames + got;
                }
                buffer.writeBlock(block, m_scratch.left(), m_scratch.right());
                if (feedDetector)
                    m_beatDetector.process(block * blockFrames, m_scratch.left(), m_scratch.right(), blockFrames);
            }
        }
    }
    // Only the blocks really written are committed, even when the plan was longer.
    if (written > 0)
        buffer.commitFill(written);
    else
        buffer.clearPlan();
    return true;
}

void AudioStreamLoader::refresh(float elapsedMs)
{
    if (!m_refreshLock.tryEnter()) return;
    const LeaveOnExit leave{m_refreshLock};
    if (!m_stream) return;
    const float blockMs = m_stream->getBlockDurationMs();
    // Keeps the division below from a zero block time, which a stream without a rate reports; a
    // NaN is refused too.
    if (!(blockMs > 0.0f)) return;
    // Decoding may run up to twelve times faster than playback.
    uint32_t allowance = uint32_t(elapsedMs * 12.0f / blockMs);
    // The slots are served in index order from the same allowance variable.
    for (uint32_t slot = 0; slot < m_bufferCount; ++slot)
        if (!refreshSlot(slot, allowance)) return;
}
