#include "Base/Audio/Recording/AudioFileRecorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "Base/Audio/Recording/AudioRecorderSink.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/LockedCountMap.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileSystem.h"

namespace {

void countInUse(ContentEntryTrack* entry, bool inUse)
{
    LockedCountMap* counts = LockedCountMap::instance();
    if (!counts || !entry) return;
    if (inUse)
        counts->increment(entry);
    else
        counts->decrement(entry);
}

} // namespace

AudioFileRecorder::AudioFileRecorder(IAppBase* context) : CallbackSink(true), m_context(context) {}

AudioFileRecorder::~AudioFileRecorder()
{
    startStop(false, false);
    unprepare();
    setCurrentEntryLocked(nullptr);
    m_writer.close();
}

bool AudioFileRecorder::prepare(uint32_t sampleRate)
{
    std::unique_lock<std::mutex> control(m_controlLock);
    const uint32_t previous = this->sampleRate();
    const bool newRate = isRecording() && sampleRate != previous;
    if (newRate) {
        // What the ring holds was recorded at the old rate: it belongs to
        // the old file. The time recorded so far is kept in seconds, since
        // the frames from now on count at another rate.
        drainRingLocked(DrainFor::RateChange);
        const uint64_t pushed = framesPushed();
        {
            // Whatever the old file could not take (at its size limit, after
            // a failed write, with no file open) is dropped: written later,
            // into the new file, it would play at the wrong speed.
            std::lock_guard<std::mutex> ring(m_ringLock);
            setFramesWritten(pushed);
        }
        m_secondsBeforeRate.store(m_secondsBeforeRate.load(std::memory_order_relaxed) +
                                      double(pushed - m_framesAtRate.load(std::memory_order_relaxed)) /
                                          double(previous ? previous : 1),
                                  std::memory_order_relaxed);
        m_framesAtRate.store(pushed, std::memory_order_relaxed);
    }
    bool sized = false;
    {
        std::lock_guard<std::mutex> ring(m_ringLock);
        m_sampleRate.store(sampleRate, std::memory_order_relaxed);
        prepareRing();
        // Only a running recording holds a ring (made at its start): it
        // goes on at the new rate.
        sized = !isRecording() || makeRing(sampleRate);
    }
    if (!isRecording()) return sized;
    if (!sized) {
        writeLog(kLogError, std::string_view("AudioFileRecorder - no ring for the engine's new rate: recording stopped"));
        stopLocked();
        return false;
    }
    if (!newRate) return true;
    // A file has one rate: the recording goes on in a new file at the new
    // one, as at a cut. Frames of the new rate written into the old file
    // would play the rest of it at the wrong speed.
    writeLog(kLogInfo, "AudioFileRecorder - the engine's rate changed from " + std::to_string(previous) + " to " +
                           std::to_string(sampleRate) + " Hz: the recording goes on in a new file");
    if (!cutLocked()) return true;
    const uint64_t generation = m_generation;
    const Hcy::GP::FileName file = m_fileName;
    control.unlock();
    enterIntoCollection(generation, file, false);
    return true;
}

void AudioFileRecorder::unprepare()
{
    std::lock_guard<std::mutex> ring(m_ringLock);
    if (!isPrepared()) return;
    freeRing();
}

// ---- audio thread ----

bool AudioFileRecorder::push(const AudioWavePair& block)
{
    if (!beginPush(m_recording)) return false;
    writeFrames(block.left(), block.right(), block.frames());
    endPush();
    return true;
}

// ---- recorder thread ----

bool AudioFileRecorder::splitDue(uint64_t bytes, int32_t units)
{
    return units > 0 && bytes / kSplitUnitBytes >= uint64_t(units);
}

void AudioFileRecorder::setMaxFileDataBytes(uint64_t bytes)
{
    bytes = std::min(bytes, kMaxFileDataBytes) / kBytesPerFrame * kBytesPerFrame;
    m_maxFileDataBytes.store(std::max<uint64_t>(bytes, uint64_t(kChunkFrames) * kBytesPerFrame),
                             std::memory_order_relaxed);
}

bool AudioFileRecorder::cutDueLocked() const
{
    if (!m_writing) return false;
    if (splitDue(bytesInCurrentFile(), splitSize())) return true;
    const uint64_t pending = framesPushed() - framesWritten();
    const uint64_t due = std::min(chunksFor(pending), uint64_t(kRingFrames / kChunkFrames)) * kChunkFrames;
    return limitDue(m_writer.dataBytes(), due * kBytesPerFrame, m_maxFileDataBytes.load(std::memory_order_relaxed));
}

bool AudioFileRecorder::process()
{
    if (!isPrepared()) return false;

    bool cut = false;
    {
        std::lock_guard<std::mutex> ring(m_ringLock);
        cut = cutDueLocked();
    }
    if (cut) {
        std::unique_lock<std::mutex> control(m_controlLock);
        bool still = false;
        {
            std::lock_guard<std::mutex> ring(m_ringLock);
            still = isRecording() && cutDueLocked();
        }
        if (still) {
            cutLocked();
            const uint64_t generation = m_generation;
            const Hcy::GP::FileName file = m_fileName;
            const bool opened = m_writer.isWriting();
            control.unlock();
            if (opened) enterIntoCollection(generation, file, false);
        }
    }

    bool failed = false;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> ring(m_ringLock);
        if (!m_writing || !holdsRing()) return true;
        const uint64_t limit = m_maxFileDataBytes.load(std::memory_order_relaxed);
        const DrainResult drained = drainChunks([&](const AudioWavePair& chunk) {
            // The cut above was decided on the frames pending then; blocks
            // that came since may be more than the file has room for. They
            // wait for the next call, which cuts first: written now, they
            // would pass the header's limit, where the writer refuses them
            // and the recording would stop as if the disk were full.
            if (limitDue(m_writer.dataBytes(), uint64_t(kChunkFrames) * kBytesPerFrame, limit))
                return ChunkResult::Hold;
            return writeChunkLocked(chunk) ? ChunkResult::Taken : ChunkResult::Failed;
        });
        dropped = drained.dropped;
        if (drained.failed) {
            failed = true;
            m_writing = false;
        }
        const uint64_t written = framesWritten();
        // After the data, so that the sizes never state frames the file
        // does not hold.
        const uint64_t refresh = uint64_t(sampleRate()) * kHeaderRefreshSeconds;
        if (!failed && written - m_framesAtHeader >= refresh) {
            if (m_writer.updateHeader()) {
                m_framesAtHeader = written;
            } else {
                failed = true;
                m_writing = false;
            }
        }
    }
    if (dropped)
        writeLog(kLogWarning, "AudioFileRecorder - the recorder fell behind: " + std::to_string(dropped) +
                                  " frames dropped");
    if (failed) {
        std::lock_guard<std::mutex> control(m_controlLock);
        const Hcy::GP::String path = m_fileName.fullPath();
        writeLog(kLogError, Hcy::GP::String(u"AudioFileRecorder - could not write \"") + path +
                                u"\" (disk full?): recording stopped");
        if (isRecording()) stopLocked();
        return true;
    }
    updatePlayTime();
    return true;
}

AudioFileRecorder::WriteResult AudioFileRecorder::writeFramesLocked(uint64_t from, uint32_t frames)
{
    while (frames > 0) {
        const uint32_t n = std::min(frames, kChunkFrames);
        const AudioWavePair* chunk = copyOut(from, n);
        if (!chunk) return WriteResult::Overwritten;
        if (!writeChunkLocked(*chunk)) return WriteResult::Failed;
        frames -= n;
        from += n;
    }
    return WriteResult::Written;
}

bool AudioFileRecorder::writeChunkLocked(const AudioWavePair& chunk)
{
    return m_writer.writeBlock(chunk) == chunk.frames() * kBytesPerFrame;
}

void AudioFileRecorder::updatePlayTime()
{
    SmartPtr<ContentEntryTrack> entry;
    int32_t seconds = 0;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        if (!m_entry) return;
        const uint32_t rate = sampleRate();
        seconds = int32_t((framesPushed() - framesAtLastCut()) / (rate ? rate : 1));
        if (seconds == m_entryPlayTime) return;
        m_entryPlayTime = seconds;
        entry = m_entry;
    }
    // The stored entry changes on its manager's owner thread only: the
    // owner's live entry there, a copy committed from anywhere else.
    SmartPtr<ContentCollectionMgr> manager = entry->getManager();
    if (!manager) {
        entry->setPlayTime(seconds);
        return;
    }
    SmartPtr<ContentEntry> edited = manager->lookupEntry(entry->getLocationId());
    SmartPtr<ContentEntryTrack> track = edited ? edited->asTrack() : nullptr;
    if (!track) return;
    track->setPlayTime(seconds);
    if (track->isAttributeChanged(kAttrPlayTime)) manager->commitChange(edited, ContentCollectionMgr::CommitNoUpkeep);
}

// ---- start, cut, stop ----

bool AudioFileRecorder::startStop(bool start, bool cut)
{
    std::unique_lock<std::mutex> control(m_controlLock);
    if (!start) {
        if (isRecording()) stopLocked();
        return true;
    }
    if (cut && !isRecording()) return false;
    if (!cut && isRecording()) return true;
    // Before the engine has sized the ring nothing could be recorded.
    if (!cut && !isPrepared()) return false;
    const bool ok = cut ? cutLocked() : startLocked();
    if (!ok) return false;
    const uint64_t generation = m_generation;
    const Hcy::GP::FileName file = m_fileName;
    control.unlock();
    enterIntoCollection(generation, file, !cut);
    return true;
}

bool AudioFileRecorder::openFileLocked(int32_t index)
{
    Hcy::GP::FileName name;
    notify([&](void* s) { static_cast<AudioRecorderSink*>(s)->nameFile(name, index); });
    m_fileName = name;
    if (name.isEmpty()) return false;
    // The recordings folder may not exist yet.
    if (!Hcy::GP::directoryExists(name)) Hcy::GP::createDirectoryPath(name, true);
    // Names from the local time repeat (two starts in one second, the hour
    // the clock is set back at the end of summer time, two cuts in one
    // second of recorded time): a taken name gets a number, so an earlier
    // recording (or any file of the user's) is never truncated.
    Hcy::GP::FileName file;
    if (!Hcy::GP::createNewNumberedFile(name, file)) {
        writeLog(kLogError, Hcy::GP::String(u"AudioFileRecorder - could not create \"") + name.fullPath() + u"\"");
        return false;
    }
    m_fileName = file;
    if (!m_writer.beginWrite(file, sampleRate(), kBitsPerSample)) {
        Hcy::GP::deleteFile(file);
        writeLog(kLogError, Hcy::GP::String(u"AudioFileRecorder - could not create \"") + file.fullPath() + u"\"");
        return false;
    }
    return true;
}

void AudioFileRecorder::drainRingLocked(DrainFor why)
{
    uint64_t dropped = 0;
    bool failed = false;
    {
        std::lock_guard<std::mutex> ring(m_ringLock);
        if (!m_writing || !holdsRing()) return;
        // The oldest of these may have been overwritten before the
        // recorder thread came round: the newest half ring is what is whole.
        dropped = skipWhenBehind();
        const uint64_t pushed = framesPushed();
        const uint64_t written = framesWritten();
        // Within the file's size limit: a stop never needs a cut.
        const uint64_t limit = m_maxFileDataBytes.load(std::memory_order_relaxed);
        const uint64_t room = limit > m_writer.dataBytes() ? (limit - m_writer.dataBytes()) / kBytesPerFrame : 0;
        const uint64_t frames = std::min(pushed - written, room);
        dropped += pushed - written - frames;
        // The audio thread adds nothing now: the frames cannot be lapped.
        if (frames > 0 && writeFramesLocked(written, uint32_t(frames)) != WriteResult::Written)
            failed = true;
        else
            setFramesWritten(written + frames);
    }
    if (dropped)
        writeLog(kLogWarning, std::string(why == DrainFor::Stop
                                              ? "AudioFileRecorder - the recording stopped with frames it could not keep: "
                                              : "AudioFileRecorder - the engine's rate changed with frames the file at "
                                                "the old rate could not keep: ") +
                                  std::to_string(dropped) + " frames dropped");
    if (failed)
        writeLog(kLogError, Hcy::GP::String(u"AudioFileRecorder - could not write the end of \"") +
                                m_fileName.fullPath() + u"\" (disk full?)");
}

void AudioFileRecorder::closeFileLocked()
{
    std::lock_guard<std::mutex> ring(m_ringLock);
    m_writing = false;
    if (m_writer.isWriting() && !m_writer.finishWrite())
        writeLog(kLogError, Hcy::GP::String(u"AudioFileRecorder - could not finish \"") + m_fileName.fullPath() +
                                u"\"");
}

bool AudioFileRecorder::startLocked()
{
    if (isRecording()) stopLocked();
    ++m_generation;
    // A block that saw the previous recording running may still be adding
    // to frames pushed; the reset must come after it. Blocks from now on see
    // recording off until the new file is open.
    waitForPush();
    {
        // The ring is made here, before the audio thread may push: the
        // first block after the start is recorded.
        std::lock_guard<std::mutex> ring(m_ringLock);
        if (!makeRing(sampleRate())) {
            writeLog(kLogError, std::string_view("AudioFileRecorder - no memory for the recording's ring: not started"));
            return false;
        }
    }
    resetCounters();
    m_framesAtLastCut.store(0, std::memory_order_release);
    m_framesAtRate.store(0, std::memory_order_relaxed);
    m_secondsBeforeRate.store(0.0, std::memory_order_relaxed);
    m_fileIndex.store(0, std::memory_order_relaxed);
    if (!openFileLocked(0)) {
        std::lock_guard<std::mutex> ring(m_ringLock);
        releaseRing();
        return false;
    }
    {
        std::lock_guard<std::mutex> ring(m_ringLock);
        m_writing = true;
        m_framesAtHeader = 0;
    }
    m_recording.store(true, std::memory_order_release);
    return true;
}

bool AudioFileRecorder::cutLocked()
{
    if (!isRecording()) return false;
    ++m_generation;
    closeFileLocked();
    m_framesAtLastCut.store(framesWritten(), std::memory_order_release);
    m_fileIndex.fetch_add(1, std::memory_order_relaxed);
    // A file that cannot be created leaves the recording running without
    // writing until it is stopped.
    if (!openFileLocked(fileIndex())) return false;
    std::lock_guard<std::mutex> ring(m_ringLock);
    m_writing = true;
    m_framesAtHeader = framesWritten();
    return true;
}

void AudioFileRecorder::stopLocked()
{
    ++m_generation;
    m_waitingForDevice.store(false, std::memory_order_release);
    m_recording.store(false, std::memory_order_seq_cst);
    // A block that saw the recording running may still be copying into the
    // ring; blocks from now on see it stopped. What the ring holds then is
    // the end of the recording.
    waitForPush();
    drainRingLocked(DrainFor::Stop);
    closeFileLocked();
    {
        // Drained, and no block pushes any more: the ring goes until the
        // next start.
        std::lock_guard<std::mutex> ring(m_ringLock);
        releaseRing();
    }
    notifyStopped();
    setCurrentEntryLocked(nullptr);
}

void AudioFileRecorder::notifyStopped()
{
    SmartPtr<ContentEntryTrack> entry = currentEntry();
    notify([&](void* s) { static_cast<AudioRecorderSink*>(s)->recordingStopped(entry.get()); });
}

// ---- the audio device going away and coming back ----

void AudioFileRecorder::audioDeviceLost()
{
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!isRecording() || isWaitingForDevice()) return;
    m_deviceLostAt = std::chrono::steady_clock::now();
    m_waitingForDevice.store(true, std::memory_order_release);
    writeLog(kLogWarning, Hcy::GP::String(u"AudioFileRecorder - the audio device was lost while recording \"") +
                              m_fileName.fullPath() +
                              u"\": the recording waits for it and continues when it is back");
}

void AudioFileRecorder::audioDeviceFound()
{
    std::lock_guard<std::mutex> control(m_controlLock);
    if (!m_waitingForDevice.exchange(false, std::memory_order_acq_rel) || !isRecording()) return;
    const double gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_deviceLostAt).count();
    const uint32_t rate = sampleRate();
    const uint64_t at = (framesPushed() - framesAtLastCut()) / (rate ? rate : 1);
    char text[160];
    std::snprintf(text, sizeof text, "\": %.1f s were not recorded (at %02u:%02u:%02u of the file)", gap,
                  unsigned(at / 3600), unsigned(at / 60 % 60), unsigned(at % 60));
    writeLog(kLogWarning, Hcy::GP::String(u"AudioFileRecorder - the audio device is back and the recording continues in \"") +
                              m_fileName.fullPath() + Hcy::GP::toWideString(text));
}

// ---- the collection ----

void AudioFileRecorder::enterIntoCollection(uint64_t generation, const Hcy::GP::FileName& file, bool started)
{
    // A commit from a thread other than the collection's owner waits for the
    // owner, which may itself be waiting for the control lock: none is held.
    SmartPtr<ContentEntryTrack> entry = createContentEntryDir(m_context, file);
    std::lock_guard<std::mutex> control(m_controlLock);
    if (generation != m_generation) return;
    setCurrentEntryLocked(entry);
    if (entry) notify([&](void* s) { static_cast<AudioRecorderSink*>(s)->entryCreated(entry.get()); });
    if (started) notify([&](void* s) { static_cast<AudioRecorderSink*>(s)->recordingStarted(entry.get()); });
}

void AudioFileRecorder::setCurrentEntryLocked(SmartPtr<ContentEntryTrack> entry)
{
    SmartPtr<ContentEntryTrack> previous;
    {
        std::lock_guard<std::mutex> lock(m_entryLock);
        previous = m_entry;
        m_entry = entry;
        m_entryPlayTime = -1;
    }
    countInUse(previous.get(), false);
    countInUse(entry.get(), true);
}

// ---- repair ----

int32_t AudioFileRecorder::repairFolder(const Hcy::GP::FileName& folder)
{
    if (folder.isEmpty()) return 0;
    const Hcy::GP::FileName recording = isRecording() ? currentFileName() : Hcy::GP::FileName();
    Hcy::GP::DirectoryIterator items(nullptr, folder, 0);
    Hcy::GP::FileName item;
    int32_t repaired = 0;
    while (items.next(item)) {
        if (item.kind() != Hcy::GP::FileName::File || item == recording) continue;
        // ".wav" in any case: the recorder's own files and those copied in.
        const Hcy::GP::String& extension = item.extension();
        if (extension.size() != 4 || extension[0] != u'.' || (extension[1] | 0x20) != u'w' ||
            (extension[2] | 0x20) != u'a' || (extension[3] | 0x20) != u'v')
            continue;
        uint32_t frames = 0, rate = 0;
        if (WAVAudioStream::repairHeaderSizes(item, frames, &rate) != WAVAudioStream::HeaderRepair::Repaired)
            continue;
        ++repaired;
        std::string length = std::to_string(frames) + " frames";
        if (rate) length += " (" + std::to_string(frames / rate) + " s)";
        writeLog(kLogWarning, Hcy::GP::String(u"AudioFileRecorder - repaired the header of \"") + item.fullPath() +
                                  u"\", which a recording left unfinished: it now holds " +
                                  Hcy::GP::String(length.begin(), length.end()));
    }
    return repaired;
}

// ---- state ----

uint64_t AudioFileRecorder::getRecordedTime(bool sinceCut) const
{
    const uint32_t rate = sampleRate();
    // Every rate change cuts: the frames since the last cut share one rate.
    if (sinceCut) return uint64_t(double(framesPushed() - framesAtLastCut()) / double(rate ? rate : 1) + 0.5);
    const double seconds = m_secondsBeforeRate.load(std::memory_order_relaxed) +
                           double(framesPushed() - m_framesAtRate.load(std::memory_order_relaxed)) /
                               double(rate ? rate : 1);
    return uint64_t(seconds + 0.5);
}

uint64_t AudioFileRecorder::bytesInCurrentFile() const
{
    return (framesPushed() - framesAtLastCut()) * kBytesPerFrame;
}

Hcy::GP::FileName AudioFileRecorder::currentFileName() const
{
    std::lock_guard<std::mutex> control(m_controlLock);
    return m_fileName;
}

SmartPtr<ContentEntryTrack> AudioFileRecorder::currentEntry() const
{
    std::lock_guard<std::mutex> lock(m_entryLock);
    return m_entry;
}
