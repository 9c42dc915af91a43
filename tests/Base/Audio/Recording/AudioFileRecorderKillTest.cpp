// A recording process killed at random moments: the file it leaves reads,
// as it is, up to a few seconds before the kill (the header follows the
// data), and after the start-up repair it holds every frame that reached
// the disk.
#include "Base/Audio/Recording/AudioFileRecorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "Base/Audio/Streams/WAVAudioStream.h"
#include "tests/Base/Audio/Recording/RecorderTestSupport.h"

namespace AudioFileRecorderKillTest {

using namespace RecorderTest;
using Clock = std::chrono::steady_clock;

// What the child tells the parent, in memory both share.
struct Progress {
    std::atomic<bool> recording{false};
    std::atomic<uint64_t> written{0};
};

// Records the test signal at 60 times real time until killed, telling the
// parent how many frames the recorder has handed to the file.
[[noreturn]] void recordUntilKilled(const std::string& folder, const std::string& stem, Progress& progress)
{
    AudioFileRecorder recorder(nullptr);
    Listener names(folder);
    names.stem = stem;
    recorder.addSink(static_cast<AudioRecorderSink*>(&names));
    recorder.prepare(44100);
    if (!recorder.startStop(true, false)) ::_exit(2);
    progress.recording.store(true);
    SignalSource signal;
    const auto start = Clock::now();
    // 8192 frames are 186 ms of audio: 3.1 ms at 60 times real time.
    for (int round = 1; round < 100000; ++round) {
        signal.push(recorder, 8192);
        recorder.process();
        progress.written.store(recorder.framesWritten());
        std::this_thread::sleep_until(start + std::chrono::microseconds(3096 * round));
    }
    ::_exit(3);
}

TEST(AudioFileRecorderKill, ARecordingKilledAtRandomMomentsLeavesAFileThatReadsAndRepairsWhole)
{
    TestSupport::TempDir dir;
    auto* progress = static_cast<Progress*>(
        ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    std::mt19937 random(550055);
    // The moment of a kill: up to six seconds into the recording, counted in
    // the frames the child wrote (a loaded machine makes the child slow, not
    // the moments early), then up to 10 ms more.
    std::uniform_int_distribution<uint64_t> framesIn(0, 6 * 44100);
    std::uniform_int_distribution<int> delayUs(0, 10000);
    constexpr uint64_t kRate = 44100;
    // What the stdio buffer of the file (64 KiB) may still hold at a kill.
    constexpr uint64_t kBufferedFrames = 65536 / 4;
    // How far the header may trail the data: the refresh interval and one
    // process step, within three seconds.
    constexpr uint64_t kHeaderLag = 3 * kRate;
    static_assert(AudioFileRecorder::kHeaderRefreshSeconds * kRate + 8192 <= kHeaderLag);
    uint64_t longest = 0;
    for (int kill = 0; kill < 100; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        new (progress) Progress();
        const std::string stem = "kill" + std::to_string(kill) + "-";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) recordUntilKilled(dir.str(), stem, *progress);
        const uint64_t moment = framesIn(random);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while ((!progress->recording.load() || progress->written.load() < moment) && Clock::now() < deadline) {
            if (::waitpid(child, nullptr, WNOHANG) == child) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
        const uint64_t written = progress->written.load();
        longest = std::max(longest, written);

        const std::string path = dir.str() + "/" + stem + "1_0.wav";
        SF_INFO info{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        sf_close(in);
        EXPECT_GE(uint64_t(info.frames) + kHeaderLag, written)
            << "libsndfile reads " << info.frames << " of " << written << " frames";
        WAVAudioStream reader;
        ASSERT_TRUE(reader.open(Hcy::GP::pathFromNative(path).c_str()));
        EXPECT_EQ(reader.getTotalFrames(), uint64_t(info.frames));
        reader.close();
        EXPECT_TRUE(holdsSignal(path, 0));

        uint32_t frames = 0;
        const WAVAudioStream::HeaderRepair repair =
            WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(Hcy::GP::pathFromNative(path)), frames);
        EXPECT_NE(repair, WAVAudioStream::HeaderRepair::Failed);
        EXPECT_NE(repair, WAVAudioStream::HeaderRepair::NotOurLayout);
        EXPECT_GE(uint64_t(frames) + kBufferedFrames, written);
        EXPECT_GE(frames, uint64_t(info.frames));
        EXPECT_EQ(checkedDataBytes(path, 44100), int64_t(frames) * 4);
        EXPECT_TRUE(holdsSignal(path, 0));
        std::filesystem::remove(path);
    }
    ::munmap(progress, sizeof(Progress));
    // The kills reached well past the first header refresh.
    EXPECT_GT(longest, 3 * kRate);
}

} // namespace AudioFileRecorderKillTest
