#pragma once
// The mix recorder: the engine's record bus written to 16-bit stereo WAV
// files. The audio thread pushes every engine block into the recorders' ring
// (RecorderRing.h: 131072 frames); the recorder thread drains it every 50 ms
// in chunks of 4096 frames.
// A file is cut when it reaches the split size (units of 1,024,000 bytes; 0
// never), before its sample data would pass the WAV header's 32 bits, when
// the engine restarts at another rate (a file has one rate), and whenever
// the user asks. The header's sizes follow the data every two
// seconds of audio, so that a recording whose process is killed leaves a
// file that reads up to then. Each file is entered into the collection while it
// is written, held in the in-use count, its play time following the
// recording. Listeners (AudioRecorderSink, added with
// addSink(static_cast<AudioRecorderSink*>(listener))) name the files and hear
// of starts, stops and entries. A file is always made new: when the name
// given is taken, the file is "<name> (2).wav" (or the next free number),
// so no recording ever writes over an existing file.
//
//     recorder.prepare(48000);                  // engine restart (no ring yet)
//     recorder.startStop(true, false);          // "Audio Recorder On": ring made
//     recorder.push(recordBus);                 // every engine block
//     recorder.process();                       // every 50 ms
//     recorder.startStop(true, true);           // "Audio Recorder Cut"
//     recorder.startStop(false, false);         // stop: ring drained and freed
//
// Memory: the ring (1 MB at 44.1 kHz) exists only while a recording runs.
// The start makes it on its own thread before it lets the audio thread
// push, so the first block after the start is in the file; the stop frees
// it once the last block is drained.
//
// Threads: push runs on the audio thread (no lock, allocation or system
// call). process runs on the recorder thread. startStop, prepare and
// unprepare run on the GUI thread (prepare and unprepare with block
// processing suspended). Start, cut and stop are serialised by the control
// lock; the ring lock orders the recorder thread's writing against them, so
// a chunk never reaches a closed file. Collection commits are made with
// neither lock held, so a thread that waits for the collection's owner never
// holds up one that the owner waits for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "Base/Audio/Recording/RecorderRing.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"

class ContentEntryTrack;
class IAppBase;

class AudioFileRecorder : public CallbackSink, public RecorderRing {
public:
    // The unit of the split size.
    static constexpr uint64_t kSplitUnitBytes = 1024000;
    static constexpr int32_t kDefaultSplitSize = 2048;
    static constexpr uint32_t kBitsPerSample = 16;
    static constexpr uint32_t kBytesPerFrame = 2 * ((kBitsPerSample + 7) / 8);
    // The most sample bytes one file takes: the WAV header's 32-bit sizes,
    // down to whole frames.
    static constexpr uint64_t kMaxFileDataBytes = WAVAudioStream::kMaxDataBytes / kBytesPerFrame * kBytesPerFrame;
    // The header's sizes are brought up to date after this much audio has
    // been written since they last were (and at every cut and stop).
    static constexpr uint32_t kHeaderRefreshSeconds = 2;

    // `context` is the application, whose collection takes the entries
    // (null: no collection).
    explicit AudioFileRecorder(IAppBase* context);
    // Stops a running recording, frees the ring, releases the entry and
    // closes the writer.
    ~AudioFileRecorder();
    AudioFileRecorder(const AudioFileRecorder&) = delete;
    AudioFileRecorder& operator=(const AudioFileRecorder&) = delete;

    // ---- engine restart and exit (GUI thread, blocks suspended) ----
    // Marks the recorder prepared at the rate; a running recording's ring
    // (131072 frames) is sized for it, else none is made. A recording running at another rate writes what the ring
    // holds into its file and goes on in a new file at the new rate (as at
    // a cut; logged); frames of the old rate that file cannot take are
    // dropped (logged), never written into the new one. False when a
    // running recording's ring cannot be allocated (the recording stops).
    bool prepare(uint32_t sampleRate);
    // Frees the ring; process and push do nothing until prepared again.
    void unprepare();

    // ---- audio thread: no allocation, lock or system call ----
    // Copies the block into the ring after the frames pushed so far (wrapping
    // at its end). False, nothing copied, unless recording.
    bool push(const AudioWavePair& block);

    // ---- recorder thread ----
    // Cuts at the split size or the file size limit, then writes every whole
    // chunk that leaves at least one frame pending, brings the header's sizes
    // up to date when two seconds were written since they last were, then
    // updates the entry's play time. A recorder that fell more than the ring behind skips to the
    // newest audio (logged); a failed write stops the recording (logged).
    // False when not prepared.
    bool process();

    // ---- start, cut, stop (GUI thread) ----
    // start, not cut: starts a new recording (stopping one that runs);
    // start and cut: a new file of the running recording (false when none
    // runs); not start: stops, true. False when the file could not be made.
    // A stop first writes what the ring still holds: the recording keeps its
    // last blocks.
    bool startStop(bool start, bool cut);

    // ---- the audio device going away and coming back (any thread but the
    // audio thread) ----
    // While the device is away no block comes: a running recording waits
    // (logged, and shown by isWaitingForDevice), and when the device is back
    // it continues in the same file; the gap is logged with its length and
    // where in the file it lies.
    void audioDeviceLost();
    void audioDeviceFound();
    bool isWaitingForDevice() const { return m_waitingForDevice.load(std::memory_order_acquire); }

    // ---- state (any thread) ----
    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    // Seconds recorded (since the last cut when asked), rounded to the
    // nearest second.
    uint64_t getRecordedTime(bool sinceCut) const;
    // Bytes of 16-bit stereo the frames pushed since the last cut make.
    uint64_t bytesInCurrentFile() const;
    uint64_t framesAtLastCut() const { return m_framesAtLastCut.load(std::memory_order_acquire); }
    uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    int32_t fileIndex() const { return m_fileIndex.load(std::memory_order_relaxed); }
    // The file being written (copy).
    Hcy::GP::FileName currentFileName() const;
    // The current file's collection entry, or null.
    SmartPtr<ContentEntryTrack> currentEntry() const;

    // ---- repair (the thread that owns the collection, or start-up) ----
    // Every WAV file directly in `folder` that a killed recording left with
    // header sizes short of its data gets the sizes of the whole frames it
    // holds (each logged); the file being recorded is left alone. The
    // number of files repaired.
    int32_t repairFolder(const Hcy::GP::FileName& folder);

    // Units of 1,024,000 bytes; 0 never cuts (but at the file size limit).
    void setSplitSize(int32_t units) { m_splitSize.store(units, std::memory_order_relaxed); }
    int32_t splitSize() const { return m_splitSize.load(std::memory_order_relaxed); }
    // The file size limit in sample bytes (kMaxFileDataBytes; a test lowers
    // it to reach the edge without writing 4 GiB). Whole frames.
    void setMaxFileDataBytes(uint64_t bytes);

    // The split rule: a file of `bytes` sample bytes is cut at `units` x
    // 1,024,000 (never for 0).
    static bool splitDue(uint64_t bytes, int32_t units);
    // The size rule: a file of `dataBytes` that is about to take `dueBytes`
    // more would pass `limit`.
    static bool limitDue(uint64_t dataBytes, uint64_t dueBytes, uint64_t limit)
    {
        return dataBytes + dueBytes > limit;
    }

private:
    // The steps below run with the control lock held.
    bool startLocked();
    bool cutLocked();
    void stopLocked();
    // Asks the listeners for the file name of `index` and opens the writer
    // on it; false when it cannot be created.
    bool openFileLocked(int32_t index);
    // Stops writing and closes the writer (ring lock taken here).
    void closeFileLocked();
    // Makes the collection entry of the file that generation `generation`
    // opened, with no lock held, and installs it unless a later start, cut
    // or stop came first.
    void enterIntoCollection(uint64_t generation, const Hcy::GP::FileName& file, bool started);
    void setCurrentEntryLocked(SmartPtr<ContentEntryTrack> entry);
    // With the ring lock held: a cut is due before the next chunks.
    bool cutDueLocked() const;
    enum class WriteResult { Written, Overwritten, Failed };
    // With the ring lock held: writes `frames` frames from frame `from`,
    // each chunk copied out of the ring before it is written. Overwritten
    // when the audio thread came round to a chunk while it was copied
    // (nothing of that chunk written); Failed on a short write.
    WriteResult writeFramesLocked(uint64_t from, uint32_t frames);
    // Writes one chunk copied out of the ring; false on a short write.
    bool writeChunkLocked(const AudioWavePair& chunk);
    // Writes every frame still in the ring into the file (the end of a
    // recording, or of the frames at the old rate), within the file's size
    // limit; ring lock taken here. The audio thread no longer adds to it.
    // What is dropped is logged with the reason.
    enum class DrainFor { Stop, RateChange };
    void drainRingLocked(DrainFor why);
    void updatePlayTime();
    void notifyStopped();

    IAppBase* m_context;
    std::atomic<bool> m_recording{false};
    bool m_writing = false; // ring lock
    uint64_t m_framesAtHeader = 0; // ring lock: frames written when the header last took its sizes
    std::atomic<uint32_t> m_sampleRate{44100};
    std::atomic<uint64_t> m_framesAtLastCut{0};
    // Frames pushed when the rate last changed, and the seconds recorded
    // before at the rates before (control lock for writes).
    std::atomic<uint64_t> m_framesAtRate{0};
    std::atomic<double> m_secondsBeforeRate{0.0};
    std::atomic<int32_t> m_fileIndex{0};
    std::atomic<int32_t> m_splitSize{kDefaultSplitSize};
    std::atomic<uint64_t> m_maxFileDataBytes{kMaxFileDataBytes};
    Hcy::GP::FileName m_fileName; // control lock
    WAVAudioStream m_writer;       // ring lock while writing
    // Every start, cut and stop takes the next; an entry made for an older
    // one is not installed.
    uint64_t m_generation = 0; // control lock
    SmartPtr<ContentEntryTrack> m_entry; // entry lock
    int32_t m_entryPlayTime = -1;        // entry lock: the play time last committed
    std::atomic<bool> m_waitingForDevice{false};
    std::chrono::steady_clock::time_point m_deviceLostAt; // control lock
    mutable std::mutex m_controlLock;
    mutable std::mutex m_ringLock;
    mutable std::mutex m_entryLock;
};
