// The mix recorder against real files in a temporary folder, read back
// byte by byte and by libsndfile, with a real collection manager taking the
// entries.
#include "Base/Audio/Recording/AudioFileRecorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <thread>
#include <type_traits>

#include "Base/Audio/Streams/WAVAudioStream.h"
#include "tests/Base/Audio/Streams/TaggedWavFiles.h"
#include "tests/Base/Audio/Recording/RecorderTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

namespace AudioFileRecorderTest {

using namespace RecorderTest;
using Rec = AudioFileRecorder;

class RecorderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder.prepare(44100);
        recorder.addSink(static_cast<AudioRecorderSink*>(&listener));
    }
    void TearDown() override
    {
        recorder.startStop(false, false);
        recorder.removeSink(static_cast<AudioRecorderSink*>(&listener));
    }
    // Pushes and drains `frames` in steps of `step` frames.
    void record(uint64_t frames, uint64_t step = 8192)
    {
        for (uint64_t done = 0; done < frames; done += step) {
            signal.push(recorder, std::min(step, frames - done));
            recorder.process();
        }
    }
    std::string file(int recording, int index) const
    {
        return dir.str() + "/take" + std::to_string(recording) + "_" + std::to_string(index) + ".wav";
    }

    TestSupport::TempDir dir;
    Collection collection;
    Rec recorder{collection.engine()};
    Listener listener{dir.str()};
    SignalSource signal;
};

TEST(AudioFileRecorderRules, ChunksPerCallLeaveBetweenOneAnd4096Frames)
{
    const struct {
        uint64_t pending, chunks;
    } cases[] = {{0, 0}, {1, 0}, {4096, 0}, {4097, 1}, {8192, 1}, {8193, 2}, {131072, 31}, {126977, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(Rec::chunksFor(c.pending), c.chunks) << c.pending;
        if (c.pending > 4096) {
            const uint64_t left = c.pending - c.chunks * 4096;
            EXPECT_TRUE(left >= 1 && left <= 4096) << c.pending;
        }
    }
}

TEST(AudioFileRecorderRules, SplitAtTheSplitSizeAndAlwaysBeforeTheHeaderWraps)
{
    const struct {
        uint64_t bytes;
        int32_t units;
        bool due;
    } split[] = {{2097151999, 2048, false}, {2097152000, 2048, true}, {1023999, 1, false}, {1024000, 1, true},
                 {uint64_t(1) << 40, 0, false},  {4294967256u, 4195, false}, {5000000000u, -1, false}};
    for (const auto& c : split) EXPECT_EQ(Rec::splitDue(c.bytes, c.units), c.due) << c.bytes << " " << c.units;
    // With the split size 0 ("never") or above 4194 the size rule cuts: the
    // next 32 chunks would take a file past the header's 32 bits.
    const uint64_t limit = Rec::kMaxFileDataBytes;
    EXPECT_EQ(limit % 4, 0u);
    EXPECT_LE(limit + 36, 0xFFFFFFFFu);
    EXPECT_FALSE(Rec::limitDue(limit - 16384, 16384, limit));
    EXPECT_TRUE(Rec::limitDue(limit - 16380, 16384, limit));
    EXPECT_TRUE(Rec::limitDue(4294500000u, 32 * 16384, limit));
    // Frame and byte counts are 64-bit: 27 hours at 44.1 kHz pass 2^32
    // frames, 4 GiB pass 2^32 bytes.
    static_assert(std::is_same_v<decltype(std::declval<Rec>().framesPushed()), uint64_t>);
    static_assert(std::is_same_v<decltype(std::declval<Rec>().framesWritten()), uint64_t>);
    static_assert(std::is_same_v<decltype(std::declval<Rec>().bytesInCurrentFile()), uint64_t>);
}

// A folder of killed recordings and of files users copied in that another
// program tagged after their data: only the killed ones are repaired and
// logged; the tagged ones keep every byte.
TEST(AudioFileRecorderRepair, TheFolderRepairGivesKilledRecordingsTheirFramesAndLeavesTaggedFilesAlone)
{
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    const std::vector<TaggedWav::File> files = TaggedWav::files();
    int32_t killed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::ofstream(dir.str() + "/file" + std::to_string(i) + ".wav", std::ios::binary) << files[i].bytes;
        if (!files[i].foreign) ++killed;
    }
    AudioFileRecorder recorder(nullptr);
    EXPECT_EQ(recorder.repairFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/"))), killed);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const std::string path = dir.str() + "/file" + std::to_string(i) + ".wav";
        const std::string line = "WARNING: AudioFileRecorder - repaired the header of \"" + path + "\"";
        if (files[i].foreign) {
            EXPECT_EQ(TestSupport::TempDir::read(path), files[i].bytes);
            EXPECT_EQ(log.count(line), 0u);
        } else {
            EXPECT_EQ(checkedDataBytes(path, 44100), int64_t(files[i].framesAfter) * 4);
            EXPECT_EQ(log.count(line + ", which a recording left unfinished: it now holds " +
                                std::to_string(files[i].framesAfter) + " frames (0 s)"),
                      1u);
        }
    }
    // Run again, nothing is left to repair.
    EXPECT_EQ(recorder.repairFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/"))), 0);
}

TEST_F(RecorderFixture, PushOnlyWhileRecordingAndProcessLeavesTheLastChunkPending)
{
    signal.push(recorder, 512);
    EXPECT_EQ(recorder.framesPushed(), 0u);
    ASSERT_TRUE(recorder.startStop(true, false));
    signal.restart();
    signal.push(recorder, 4096);
    EXPECT_TRUE(recorder.process());
    EXPECT_EQ(recorder.framesWritten(), 0u);
    signal.push(recorder, 1);
    recorder.process();
    EXPECT_EQ(recorder.framesWritten(), 4096u);
    EXPECT_EQ(recorder.framesPushed() - recorder.framesWritten(), 1u);
    signal.push(recorder, 3 * 4096 + 4095);
    recorder.process();
    EXPECT_EQ(recorder.framesWritten(), 4u * 4096);
    EXPECT_TRUE(recorder.startStop(false, false));
    // The stop writes what the ring still holds: the recording keeps its
    // last blocks.
    EXPECT_EQ(recorder.framesWritten(), 5u * 4096);
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), 5 * 4096 * 4);
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
}

// The end of a file's audio, at a stop or at an engine restart at another
// rate: what the ring holds goes into the file, within its size limit and
// the ring's margin. At a rate change what the old file cannot take is
// dropped, never written into the new file, whose header states the new
// rate.
TEST_F(RecorderFixture, AStopOrARateChangeWritesWhatTheRingHoldsWithinTheFileAndTheRing)
{
    const struct {
        const char* name;
        uint64_t pending;      // frames pushed after the last process
        uint64_t limitFrames;  // the file's size limit (0: none)
        uint64_t kept;         // frames the end of the file takes
        const char* warning;
    } cases[] = {
        {"one frame", 1, 0, 1, nullptr},
        {"a chunk and some", 4096 + 17, 0, 4096 + 17, nullptr},
        {"more than the ring: the newest half", 140000, 0, 65536, "74464 frames dropped"},
        {"up to the file's limit", 9000, 3 * 4096 + 8192 + 100, 8292, "708 frames dropped"},
    };
    const struct {
        const char* name;
        bool rateChange;
        const char* because;
    } endings[] = {
        {"stop", false, "the recording stopped with frames it could not keep: "},
        {"rate change", true, "the engine's rate changed with frames the file at the old rate could not keep: "},
    };
    for (const auto& e : endings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.name);
            TestSupport::LogCapture log;
            ASSERT_TRUE(recorder.prepare(44100));
            recorder.setMaxFileDataBytes(c.limitFrames ? c.limitFrames * 4 : Rec::kMaxFileDataBytes);
            signal.restart();
            ASSERT_TRUE(recorder.startStop(true, false));
            record(3 * 4096 + 1, 4096);
            ASSERT_EQ(recorder.framesWritten(), 3u * 4096);
            signal.push(recorder, c.pending - 1);
            const uint64_t pushed = recorder.framesPushed();
            uint64_t after = 0; // frames pushed at the new rate
            if (e.rateChange) {
                ASSERT_TRUE(recorder.prepare(48000));
                EXPECT_EQ(recorder.fileIndex(), 1);
                // The new file counts from the change: the time since the
                // cut holds no frame of the old rate.
                EXPECT_EQ(recorder.framesAtLastCut(), pushed);
                after = signal.push(recorder, 4096 + 5);
                recorder.process();
            }
            EXPECT_TRUE(recorder.startStop(false, false));
            const std::string path = file(listener.recordings, 0);
            EXPECT_EQ(checkedDataBytes(path, 44100), int64_t(3 * 4096 + c.kept) * 4);
            if (c.pending > Rec::kOverrunFrames) {
                // The first chunks, then the newest half ring: nothing the
                // audio thread had overwritten.
                EXPECT_EQ(recorder.framesWritten(), pushed + after);
                EXPECT_TRUE(isRampInWholeChunks(path));
                EXPECT_FALSE(holdsSignal(path, 0));
            } else {
                if (!e.rateChange) {
                    EXPECT_EQ(recorder.framesWritten(), 3 * 4096 + c.kept);
                }
                EXPECT_TRUE(holdsSignal(path, 0));
            }
            if (e.rateChange) {
                // Only the frames of the new rate, from the first after the
                // change.
                const std::string next = file(listener.recordings, 1);
                EXPECT_EQ(checkedDataBytes(next, 48000), int64_t(after * 4));
                EXPECT_TRUE(holdsSignal(next, pushed));
                EXPECT_EQ(recorder.framesWritten(), pushed + after);
            }
            const size_t warnings = c.warning ? 1u : 0u;
            EXPECT_EQ(log.count(std::string("WARNING: AudioFileRecorder - ") + e.because +
                                (c.warning ? c.warning : "")),
                      warnings);
            EXPECT_EQ(log.count("WARNING"), warnings);
        }
    }
}

// The ring's megabyte exists only while a recording runs: an engine restart
// makes none, the start makes it before the audio thread may push (the
// first block after a start from rest is the file's first frames, and its
// push neither allocates nor blocks), the stop frees it once drained, and the
// next start makes it again.
TEST_F(RecorderFixture, TheRingIsMadeByTheStartAndFreedByTheStop)
{
    EXPECT_TRUE(recorder.isPrepared());
    EXPECT_FALSE(recorder.holdsRing()) << "a recorder never started holds no ring";
    {
        TestSupport::AllocationCounter restart;
        ASSERT_TRUE(recorder.prepare(48000));
        ASSERT_TRUE(recorder.prepare(44100));
        EXPECT_LT(restart.bytes(), 1024u) << restart.counts().describe();
    }
    EXPECT_FALSE(recorder.holdsRing());
    for (int recording = 1; recording <= 2; ++recording) {
        ASSERT_TRUE(recorder.startStop(true, false));
        EXPECT_TRUE(recorder.holdsRing());
        {
            TestSupport::AllocationCounter audio;
            signal.push(recorder, 128);
            EXPECT_TRUE(audio.realTimeSafe());
        }
        record(20000, 4000);
        ASSERT_TRUE(recorder.startStop(false, false));
        EXPECT_FALSE(recorder.holdsRing());
        EXPECT_TRUE(recorder.isPrepared());
        EXPECT_EQ(checkedDataBytes(file(recording, 0), 44100), int64_t(20128 * 4));
        EXPECT_TRUE(holdsSignal(file(recording, 0), 0)) << "from the first block on";
        signal.restart();
    }
}

TEST_F(RecorderFixture, SamplesAreClippedAndTruncatedAndLibsndfileReadsTheFile)
{
    ASSERT_TRUE(recorder.startStop(true, false));
    record(70001 + 5000);
    ASSERT_TRUE(recorder.startStop(false, false));
    const int64_t data = checkedDataBytes(file(1, 0), 44100);
    ASSERT_GT(data, 70001 * 4);
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));

    SF_INFO info{};
    SNDFILE* in = sf_open(file(1, 0).c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, data / 4);
    std::vector<short> frames(size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(in, frames.data(), info.frames), info.frames);
    sf_close(in);
    int clippedHigh = 0, clippedLow = 0;
    for (sf_count_t f = 0; f < info.frames; ++f) {
        ASSERT_EQ(frames[size_t(2 * f)], pcm16(leftAt(uint64_t(f)))) << f;
        clippedHigh += frames[size_t(2 * f)] == 32767;
        clippedLow += frames[size_t(2 * f)] == -32768;
    }
    // The ramp runs from -35000/32000 to +35000/32000: both ends clip.
    EXPECT_GT(clippedHigh, 2000);
    EXPECT_GT(clippedLow, 2000);
    // Scaled by 32768 as the reader divides, truncated, held at 32767.
    EXPECT_EQ(pcm16(0.5f), 16384);
    EXPECT_EQ(pcm16(0.49999f), 16383);
    EXPECT_EQ(pcm16(1.0f), 32767);

    // The project's own reader agrees.
    WAVAudioStream reader;
    ASSERT_TRUE(reader.open(Hcy::GP::pathFromNative(file(1, 0)).c_str()));
    EXPECT_EQ(reader.getTotalFrames(), uint32_t(info.frames));
    std::vector<float> l(1024), r(1024);
    ASSERT_EQ(reader.readBlock(l.data(), r.data()), 1024u);
    EXPECT_EQ(l[100], float(pcm16(leftAt(100))) / 32768.0f);
}

TEST_F(RecorderFixture, StartStopAnswersAsTheControlsNeed)
{
    // A cut while idle fails and makes no file.
    EXPECT_FALSE(recorder.startStop(true, true));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(listener.names.empty());
    EXPECT_TRUE(recorder.startStop(false, false)); // stop while idle
    ASSERT_TRUE(recorder.startStop(true, false));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.fileIndex(), 0);
    // "On" again while recording changes nothing.
    EXPECT_TRUE(recorder.startStop(true, false));
    EXPECT_EQ(listener.names.size(), 1u);
    EXPECT_TRUE(recorder.startStop(true, true));
    EXPECT_EQ(recorder.fileIndex(), 1);
    EXPECT_TRUE(recorder.startStop(false, false));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(listener.names, (std::vector<std::string>{file(1, 0), file(1, 1)}));
    EXPECT_EQ(listener.started.size(), 1u);
    EXPECT_EQ(listener.stopped.size(), 1u);
    EXPECT_EQ(listener.created.size(), 2u);

    // Before the engine has prepared the recorder nothing can start.
    Rec unprepared(nullptr);
    EXPECT_FALSE(unprepared.startStop(true, false));
    EXPECT_FALSE(unprepared.process());
}

TEST_F(RecorderFixture, CutsAtTheSplitSizeAtTheNextProcess)
{
    recorder.setSplitSize(1); // 1,024,000 bytes: 256,000 frames
    ASSERT_TRUE(recorder.startStop(true, false));
    uint64_t cutSeenAt = 0;
    while (recorder.framesPushed() < 300000) {
        signal.push(recorder, 1000);
        recorder.process();
        if (recorder.fileIndex() == 1 && !cutSeenAt) cutSeenAt = recorder.framesPushed();
    }
    EXPECT_EQ(cutSeenAt, 256000u);
    EXPECT_EQ(recorder.fileIndex(), 1);
    const uint64_t firstFileFrames = recorder.framesAtLastCut();
    recorder.startStop(false, false);
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), int64_t(firstFileFrames * 4));
    EXPECT_GT(checkedDataBytes(file(1, 1), 44100), 0);
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
    EXPECT_TRUE(holdsSignal(file(1, 1), firstFileFrames));
}

TEST_F(RecorderFixture, SplitSizeNeverStillCutsBeforeTheFileSizeLimit)
{
    // The limit lowered to three chunks stands for 4 GiB: without the size
    // rule the writer would refuse the fourth chunk and the audio be lost.
    recorder.setSplitSize(0);
    recorder.setMaxFileDataBytes(3 * 4096 * 4);
    ASSERT_TRUE(recorder.startStop(true, false));
    record(10 * 4096 + 1, 4096);
    recorder.startStop(false, false);
    const uint64_t written = recorder.framesWritten();
    EXPECT_EQ(written, 10u * 4096 + 1);
    uint64_t frames = 0;
    for (int k = 0; k <= recorder.fileIndex(); ++k) {
        const int64_t data = checkedDataBytes(file(1, k), 44100);
        EXPECT_LE(data, 3 * 4096 * 4) << k;
        EXPECT_TRUE(holdsSignal(file(1, k), frames));
        frames += uint64_t(data) / 4;
    }
    EXPECT_EQ(frames, written);
    EXPECT_GE(recorder.fileIndex(), 3);
}

TEST_F(RecorderFixture, AnEngineRestartAtAnotherRateGoesOnInANewFileAtThatRate)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(recorder.startStop(true, false));
    // Ten seconds at 44.1 kHz, the last of them still in the ring.
    record(441000, 4096);
    ASSERT_LT(recorder.framesWritten(), 441000u);
    // A restart at the same rate (another block size) changes nothing.
    ASSERT_TRUE(recorder.prepare(44100));
    EXPECT_EQ(recorder.fileIndex(), 0);
    ASSERT_TRUE(recorder.prepare(48000));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.fileIndex(), 1);
    EXPECT_EQ(recorder.sampleRate(), 48000u);
    EXPECT_EQ(recorder.framesAtLastCut(), 441000u);
    EXPECT_EQ(log.count("AudioFileRecorder - the engine's rate changed from 44100 to 48000 Hz: the recording goes on "
                        "in a new file"),
              1u);
    record(96000, 4096);
    // The time recorded counts each file at its own rate.
    EXPECT_EQ(recorder.getRecordedTime(false), 12u);
    EXPECT_EQ(recorder.getRecordedTime(true), 2u);
    ASSERT_TRUE(recorder.startStop(false, false));

    // Both files whole, each with its rate in the header.
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), 441000 * 4);
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
    EXPECT_EQ(checkedDataBytes(file(1, 1), 48000), 96000 * 4);
    EXPECT_TRUE(holdsSignal(file(1, 1), 441000));
    EXPECT_EQ(listener.created.size(), 2u);
    EXPECT_EQ(listener.stopped.size(), 1u);
    SF_INFO info{};
    SNDFILE* in = sf_open(file(1, 1).c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    sf_close(in);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, 96000);
    // Back at 44.1 kHz without a recording: nothing cut, nothing started.
    ASSERT_TRUE(recorder.prepare(44100));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(listener.names.size(), 2u);
}

TEST_F(RecorderFixture, AWriterThatFellBehindSkipsToTheNewestAudioAndSaysSo)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(recorder.startStop(true, false));
    // 195,536 frames without a drain: more than the ring holds. Skipping to
    // the newest half ring leaves frame 130,000 next, 1072 frames before the
    // ring's end: its chunk is written as 1072 frames, then 3024 from index 0.
    signal.push(recorder, 195536);
    recorder.process();
    EXPECT_EQ(recorder.framesWritten(), 130000u + 15 * 4096);
    EXPECT_EQ(log.count("WARNING: AudioFileRecorder - the recorder fell behind: 130000 frames dropped"), 1u);
    recorder.startStop(false, false);
    // The chunks written, and the last 4096 frames at the stop.
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), 16 * 4096 * 4);
    // The file holds the frames from 130,000 on, none the audio thread had
    // overwritten.
    EXPECT_TRUE(holdsSignal(file(1, 0), 130000));
}

TEST_F(RecorderFixture, ASlowWriterThreadDropsWholeStretchesNotSamples)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(recorder.startStop(true, false));
    std::atomic<bool> done{false}, finished{false};
    std::thread writer([&] {
        // Comes round every 400 ms while the audio runs at 20 times real
        // time: about 8 s of audio between two calls, far more than the ring.
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            recorder.process();
        }
        finished = true;
    });
    // This thread is the collection's owner too: it takes the writer's play
    // time commits as the GUI tick would.
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < 15000; ++block) {
        signal.push(recorder, 128);
        if (block % 64 == 0) collection.manager().processCommits();
        std::this_thread::sleep_until(start + std::chrono::microseconds(145 * block));
    }
    done = true;
    while (!finished.load()) {
        collection.manager().processCommits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    recorder.startStop(false, false);
    EXPECT_GE(log.count("the recorder fell behind"), 2u);
    // Every stretch written is continuous signal; skips fall between chunks.
    EXPECT_GT(checkedDataBytes(file(1, 0), 44100), 4 * 4096);
    EXPECT_TRUE(isRampInWholeChunks(file(1, 0)));
}

// A writer thread held where a signal finds it, as a disk that stalls a
// write holds it, until released.
std::atomic<bool> g_holdWriter{false};
std::atomic<bool> g_writerHeld{false};
void holdWriter(int)
{
    g_writerHeld.store(true);
    while (g_holdWriter.load()) {
    }
    g_writerHeld.store(false);
}

// While the writer stalls, the audio thread laps the whole ring. Frames it
// overwrote must never reach the file as if they were the recording: after
// any stall, the file goes on with whole chunks of the signal.
TEST(AudioFileRecorderStall, AWriterStalledMidChunkWritesNoFramesTheAudioThreadOverwroteMeanwhile)
{
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    Rec recorder(nullptr);
    Listener listener(dir.str());
    recorder.addSink(static_cast<AudioRecorderSink*>(&listener));
    ASSERT_TRUE(recorder.prepare(44100));
    struct sigaction hold {}, previous{};
    hold.sa_handler = &holdWriter;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGUSR2, &hold, &previous), 0);
    ASSERT_TRUE(recorder.startStop(true, false));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) recorder.process();
    });
    SignalSource signal(4096);
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> delayUs(0, 400);
    auto waitFor = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return condition();
    };
    int stalls = 0;
    for (; stalls < 60; ++stalls) {
        // Half a ring to write, so that the writer is busy converting chunks
        // when the stall comes.
        signal.push(recorder, 65536);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        g_holdWriter.store(true);
        ::pthread_kill(writer.native_handle(), SIGUSR2);
        ASSERT_TRUE(waitFor([] { return g_writerHeld.load(); }));
        signal.push(recorder, Rec::kRingFrames + 8192);
        g_holdWriter.store(false);
        ASSERT_TRUE(waitFor([] { return !g_writerHeld.load(); }));
        ASSERT_TRUE(waitFor([&] { return recorder.framesPushed() - recorder.framesWritten() <= 4096; }));
    }
    done = true;
    writer.join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    recorder.startStop(false, false);
    recorder.removeSink(static_cast<AudioRecorderSink*>(&listener));
    EXPECT_GE(log.count("the recorder fell behind"), size_t(stalls));
    EXPECT_GT(checkedDataBytes(listener.names.at(0), 44100), 60 * 65536 / 2);
    EXPECT_TRUE(isRampInWholeChunks(listener.names.at(0)));
}

TEST_F(RecorderFixture, EachFileIsATrackEntryHeldInUseWithItsPlayTime)
{
    ASSERT_TRUE(recorder.startStop(true, false));
    SmartPtr<ContentEntryTrack> first = collection.trackAt(file(1, 0));
    ASSERT_TRUE(first);
    EXPECT_EQ(recorder.currentEntry().get(), first.get());
    EXPECT_EQ(first->getTitle(), Hcy::GP::String(u"take1_0"));
    EXPECT_EQ(collection.inUse.count(first.get()), 1);
    ASSERT_EQ(listener.started.size(), 1u);
    EXPECT_EQ(listener.started[0], first.get());
    EXPECT_EQ(listener.created, std::vector<ContentEntryTrack*>{first.get()});

    record(44100 * 2 + 30000);
    EXPECT_EQ(first->getPlayTime(), 2);
    EXPECT_EQ(recorder.getRecordedTime(false), 3u); // 2.68 s, rounded
    record(20000);
    EXPECT_EQ(first->getPlayTime(), 3);

    ASSERT_TRUE(recorder.startStop(true, true));
    SmartPtr<ContentEntryTrack> second = collection.trackAt(file(1, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getTitle(), Hcy::GP::String(u"take1_1"));
    EXPECT_EQ(collection.inUse.count(first.get()), 0);
    EXPECT_EQ(collection.inUse.count(second.get()), 1);
    record(44100);
    // The new file's play time counts from the cut.
    EXPECT_EQ(second->getPlayTime(), int32_t((recorder.framesPushed() - recorder.framesAtLastCut()) / 44100));
    EXPECT_EQ(first->getPlayTime(), 3);

    recorder.startStop(false, false);
    EXPECT_EQ(collection.inUse.count(second.get()), 0);
    EXPECT_EQ(listener.stopped, std::vector<ContentEntryTrack*>{second.get()});
    EXPECT_EQ(listener.created.size(), 2u);
    EXPECT_FALSE(recorder.currentEntry());
    EXPECT_EQ(collection.manager().getCollection()->size(), 2u);
}

TEST_F(RecorderFixture, ACutWhoseFileCannotBeMadeStopsWritingUntilTheStop)
{
    ASSERT_TRUE(recorder.startStop(true, false));
    record(3 * 4096 + 1, 4096);
    const uint64_t written = recorder.framesWritten();
    listener.folder = dir.str() + "/take1_0.wav"; // a file, not a folder
    EXPECT_FALSE(recorder.startStop(true, true));
    EXPECT_TRUE(recorder.isRecording());
    record(5 * 4096, 4096);
    EXPECT_EQ(recorder.framesWritten(), written);
    EXPECT_TRUE(recorder.startStop(false, false));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), int64_t(written * 4));
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
}

TEST_F(RecorderFixture, AFolderThatCannotBeMadeOrWrittenRefusesTheStart)
{
    // Missing folders are made.
    listener.folder = dir.str() + "/new/deeper";
    ASSERT_TRUE(recorder.startStop(true, false));
    recorder.startStop(false, false);
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "/new/deeper/take1_0.wav"));

    // A folder below a file cannot be made; nothing can be created in /proc,
    // not even by root; a read-only folder is one more for other users.
    std::vector<std::string> folders = {dir.str() + "/new/deeper/take1_0.wav/below", "/proc/self"};
    if (::geteuid() != 0) {
        const std::string locked = dir.str() + "/locked";
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0500);
        folders.push_back(locked);
        folders.push_back(locked + "/below");
    }
    for (const std::string& folder : folders) {
        listener.folder = folder;
        EXPECT_FALSE(recorder.startStop(true, false)) << folder;
        EXPECT_FALSE(recorder.isRecording());
        signal.push(recorder, 128);
        EXPECT_EQ(recorder.framesPushed(), 0u);
    }
}

TEST_F(RecorderFixture, AFullDiskStopsTheRecordingWithAHeaderForWhatWasWritten)
{
    // The disk fills after 44 + 80,002 bytes, a size that cuts a frame. The
    // child records (outside the collection, whose owner is this thread)
    // until the recorder gives up, and reports in its exit code what it saw.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        {
            TestSupport::LogCapture log;
            Rec alone(nullptr);
            Listener names(dir.str());
            alone.addSink(static_cast<AudioRecorderSink*>(&names));
            alone.prepare(44100);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{44 + 80002, 44 + 80002};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (!alone.startStop(true, false)) result |= 8;
            for (int round = 0; round < 200 && alone.isRecording(); ++round) {
                signal.push(alone, 4096);
                alone.process();
            }
            if (alone.isRecording()) result |= 1;
            if (log.count("ERROR: AudioFileRecorder - could not write \"" + file(1, 0) + "\"") != 1) result |= 2;
            if (names.stopped.size() != 1) result |= 4;
            alone.removeSink(static_cast<AudioRecorderSink*>(&names));
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(std::filesystem::file_size(file(1, 0)), 44u + 80002);
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), 80000);
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
    SF_INFO info{};
    SNDFILE* in = sf_open(file(1, 0).c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(info.frames, 20000);
    sf_close(in);
}

} // namespace AudioFileRecorderTest

namespace AudioFileRecorderTest {

// The audio device goes away in the middle of a recording: the recording
// was left showing "recording" with its frames standing still and nothing
// said. It waits, says so, continues in the same file when the device is
// back, and logs the gap with its length and place.
TEST_F(RecorderFixture, ARecordingWaitsForALostDeviceAndContinuesWithTheGapLogged)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(recorder.startStop(true, false));
    record(10 * 4096 + 100);
    recorder.audioDeviceLost();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.isWaitingForDevice());
    EXPECT_EQ(log.count("the audio device was lost while recording \"" + file(1, 0) + "\""), 1u);
    recorder.audioDeviceLost(); // told twice: said once
    recorder.process();         // no block comes meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    recorder.audioDeviceFound();
    EXPECT_FALSE(recorder.isWaitingForDevice());
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("the audio device is back and the recording continues in \"" + file(1, 0) + "\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(" s were not recorded (at 00:00:00 of the file)"), std::string::npos) << lines[1];
    const double gap = std::stod(lines[1].substr(lines[1].rfind("\": ") + 3));
    EXPECT_GE(gap, 0.1);
    recorder.audioDeviceFound(); // nothing more
    EXPECT_EQ(log.lines().size(), 2u);

    // The same file goes on where it stopped: the frames before the loss
    // and after the return follow each other, none lost (the stop writes
    // the last of them).
    record(5 * 4096);
    EXPECT_EQ(recorder.fileIndex(), 0);
    recorder.startStop(false, false);
    EXPECT_EQ(recorder.framesWritten(), 15u * 4096 + 100);
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), int64_t((15 * 4096 + 100) * 4));
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));

    // Nothing recording: the device's going changes nothing.
    recorder.audioDeviceLost();
    EXPECT_FALSE(recorder.isWaitingForDevice());
    EXPECT_EQ(log.lines().size(), 2u);
}

// The device came back at another rate (a Jack server started again at
// 48000 Hz): the frames after it belong in a file whose header says so, and
// the frames recorded before the loss, still in the ring, in the old one.
TEST_F(RecorderFixture, ARecordingGoesOnInANewFileWhenTheEngineComesBackAtAnotherRate)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(recorder.startStop(true, false));
    // Ten seconds at 44.1 kHz, the last of them still in the ring.
    record(10 * 44100, 4096);
    const uint64_t firstFile = recorder.framesPushed();
    ASSERT_LT(recorder.framesWritten(), firstFile);
    recorder.audioDeviceLost();
    ASSERT_TRUE(recorder.prepare(48000)); // the engine restarts at the new rate
    EXPECT_TRUE(recorder.isWaitingForDevice());
    recorder.audioDeviceFound();
    EXPECT_FALSE(recorder.isWaitingForDevice());
    EXPECT_EQ(recorder.fileIndex(), 1);
    EXPECT_EQ(recorder.framesAtLastCut(), firstFile);
    EXPECT_EQ(log.count("the engine's rate changed from 44100 to 48000 Hz: the recording goes on in a new file"), 1u);
    // The gap lies where the new file begins.
    EXPECT_EQ(log.count("the audio device is back and the recording continues in \"" + file(1, 1) + "\": "), 1u);
    EXPECT_EQ(log.count(" s were not recorded (at 00:00:00 of the file)"), 1u);
    const uint64_t secondStart = signal.next();
    EXPECT_EQ(secondStart, firstFile);
    // 0.6 s at 48 kHz: 10.6 s in all, where every frame counted at 48 kHz
    // would make 9.8 s.
    record(28800, 4096);
    EXPECT_EQ(recorder.getRecordedTime(false), 11u);
    EXPECT_EQ(recorder.getRecordedTime(true), 1u);
    recorder.startStop(false, false);
    EXPECT_EQ(recorder.framesWritten(), recorder.framesPushed());
    EXPECT_EQ(checkedDataBytes(file(1, 0), 44100), int64_t(firstFile * 4));
    EXPECT_TRUE(holdsSignal(file(1, 0), 0));
    EXPECT_EQ(checkedDataBytes(file(1, 1), 48000), int64_t(28800 * 4));
    EXPECT_TRUE(holdsSignal(file(1, 1), secondStart));
    // The same rate again changes nothing.
    ASSERT_TRUE(recorder.startStop(true, false));
    ASSERT_TRUE(recorder.prepare(48000));
    EXPECT_EQ(recorder.fileIndex(), 0);
}

} // namespace AudioFileRecorderTest
