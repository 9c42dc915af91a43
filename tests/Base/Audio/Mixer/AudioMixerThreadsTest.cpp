// The renderer's threads: how many workers a base count gives, their start
// and stop, a render with fewer threads than asked for, and what the
// workers take over from the audio thread.
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ThreadSchedule.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

using MixerTest::allFrames;
using MixerTest::fixedGain;
using MixerTest::Stream;

namespace {

int threadsNamedRenderThread()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "RenderThread") ++count;
    }
    closedir(tasks);
    return count;
}

void spinFor(std::chrono::microseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// Sixteen sources of about 50 us each into one bus: long enough that woken
// workers take some of them.
struct BusyGraph {
    explicit BusyGraph(AudioMixer& mixer)
    {
        bus.setFormat(128, 44100);
        for (int i = 0; i < 16; ++i) {
            sources.push_back(std::make_unique<Stream>(0.01f * float(i)));
            Stream& s = *sources.back();
            s.setFormat(128, 44100);
            s.produce = [this, &s](AudioWavePair& b) {
                spinFor(std::chrono::microseconds(50));
                for (uint32_t f = 0; f < b.frames(); ++f) b.left()[f] = b.right()[f] = s.level;
                if (onSource) onSource();
            };
            mixer.connect(&s, fixedGain(1.0f), &bus, nullptr);
        }
        EXPECT_TRUE(mixer.sort());
    }
    // The sum every block must give, whoever rendered it.
    float expected() const
    {
        float sum = 0.0f;
        for (const auto& s : sources) sum += s->level;
        return sum;
    }
    std::vector<std::unique_ptr<Stream>> sources;
    Stream bus;
    std::function<void()> onSource;
};

} // namespace

TEST(AudioMixerThreads, WorkerCountFollowsTheBaseCount)
{
    const struct {
        int32_t g;
        uint32_t workers;
    } cases[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {9, 8}, {12, 8}};
    for (const auto& c : cases) EXPECT_EQ(AudioMixer::workersFor(c.g), c.workers) << c.g;

    AudioMixer mixer;
    ASSERT_EQ(mixer.runningRenderThreads(), 8u);
    AudioMixer::setRenderWorkerBaseCount(12);
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), 12);
    EXPECT_EQ(mixer.activeWorkers(), 8u);
    AudioMixer::setRenderWorkerBaseCount(2);
    EXPECT_EQ(mixer.activeWorkers(), 1u);
    AudioMixer::setRenderWorkerBaseCount(0);
    EXPECT_EQ(mixer.activeWorkers(), 0u);
}

TEST(AudioMixerThreads, EightThreadsFromConstructionUntilStoppedThenNodesShutDown)
{
    // Render threads of mixers that other tests of this process destroyed
    // may still be on their way out.
    const int before = 0;
    ASSERT_TRUE(TestSupport::eventually([&] { return threadsNamedRenderThread() == before; }));
    auto mixer = std::make_unique<AudioMixer>();
    EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamedRenderThread() == before + 8; }));
    EXPECT_EQ(mixer->runningRenderThreads(), 8u);
    EXPECT_EQ(mixer->liveRenderThreads(), 8u);

    Stream a(0.5f), b;
    mixer->connect(&a, fixedGain(1.0f), &b, nullptr);
    ASSERT_TRUE(mixer->sort());
    std::vector<uint32_t> liveAtShutdown;
    for (Stream* s : {&a, &b}) s->onShutdown = [&] { liveAtShutdown.push_back(mixer->liveRenderThreads()); };

    mixer->stopRenderThreads();
    EXPECT_EQ(mixer->runningRenderThreads(), 0u);
    EXPECT_EQ(liveAtShutdown, (std::vector<uint32_t>{0, 0})) << "threads end first, then every node";
    EXPECT_EQ(a.shutdownCalls, 1);
    EXPECT_EQ(b.shutdownCalls, 1);
    // The OS lets a thread go a moment after its body ended.
    EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamedRenderThread() == before; }));
    mixer.reset();
    EXPECT_EQ(a.shutdownCalls, 1) << "the destructor shuts no node down";

    // A mixer destroyed without stopping its threads takes them with it.
    mixer = std::make_unique<AudioMixer>();
    EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamedRenderThread() == before + 8; }));
    mixer.reset();
    EXPECT_TRUE(TestSupport::eventually([&] { return threadsNamedRenderThread() == before; }));
}

TEST(AudioMixerThreads, ProcessAfterStopRendersOnTheAudioThreadAlone)
{
    AudioMixer mixer;
    BusyGraph graph(mixer);
    mixer.stopRenderThreads();
    AudioMixer::setRenderWorkerBaseCount(12);
    EXPECT_EQ(mixer.activeWorkers(), 0u);
    for (int block = 0; block < 3; ++block) {
        mixer.process(120.0f, 0.0f);
        EXPECT_TRUE(allFrames(graph.bus.getOutputBuffer(), graph.expected(), graph.expected()));
        for (const auto& s : graph.sources) EXPECT_EQ(s->lastThread, std::this_thread::get_id());
    }
    AudioMixer::setRenderWorkerBaseCount(0);
}

namespace {

// The child of the death test below: exits 0 when the render ended every
// block with the right sum.
[[noreturn]] void renderWithoutRoomForThreadStacks()
{
    long sizeKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) sizeKb = std::strtol(line.c_str() + 7, nullptr, 10);
    // Room for one thread stack (8 MiB by default) at most.
    const rlim_t limit = rlim_t(sizeKb + 12 * 1024) * 1024;
    const rlimit space{limit, limit};
    if (sizeKb == 0 || setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(2);
    AudioMixer mixer;
    if (mixer.runningRenderThreads() >= 8) std::_Exit(3);
    BusyGraph graph(mixer);
    AudioMixer::setRenderWorkerBaseCount(12);
    for (int block = 0; block < 20; ++block) {
        mixer.process(120.0f, 0.0f);
        if (!allFrames(graph.bus.getOutputBuffer(), graph.expected(), graph.expected())) std::_Exit(4);
    }
    std::_Exit(0);
}

} // namespace

// Threads that cannot start (here: no address space left for their stacks)
// are not counted on, so a render asking for eight workers still ends.
TEST(AudioMixerThreadsDeathTest, ThreadsThatFailToStartAreNotWaitedFor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(renderWithoutRoomForThreadStacks(), ::testing::ExitedWithCode(0), "");
}

namespace {

// The child of the death test below: a render whose worker threads are
// stopped while it runs, from another thread, with the wake-ups of the
// pass still pending. Exits 0 when every such render ends with the right
// sum; a render that hangs is ended by the alarm. A loaded machine often
// leaves every source of a round to the workers, so rounds go on until
// five of them stopped the threads (for at most 40 s).
[[noreturn]] void stopThreadsDuringRenders()
{
    ::alarm(60);
    AudioMixer::setRenderWorkerBaseCount(9);
    int stoppedRounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int round = 0; round < 20 || (stoppedRounds < 5 && std::chrono::steady_clock::now() < until); ++round) {
        AudioMixer mixer;
        BusyGraph graph(mixer);
        mixer.process(120.0f, 0.0f); // the workers are up and asleep
        std::atomic<bool> stopped{false};
        std::thread::id audio = std::this_thread::get_id();
        graph.onSource = [&] {
            // A source this thread renders: the pass has woken the workers
            // and runs on after the stop. (A loaded machine may leave every
            // source to the workers: that round stops nothing.)
            if (std::this_thread::get_id() != audio || stopped.exchange(true)) return;
            std::thread([&] { mixer.stopRenderThreads(); }).join();
        };
        mixer.process(120.0f, 0.0f);
        if (!allFrames(graph.bus.getOutputBuffer(), graph.expected(), graph.expected())) std::_Exit(4);
        if (!stopped.load()) continue;
        ++stoppedRounds;
        if (mixer.liveRenderThreads() != 0) std::_Exit(6);
        // And the renders after it run on this thread alone.
        mixer.process(120.0f, 0.0f);
        if (!allFrames(graph.bus.getOutputBuffer(), graph.expected(), graph.expected())) std::_Exit(5);
    }
    std::_Exit(stoppedRounds >= 5 ? 0 : 3);
}

} // namespace

// Woken workers that were stopped left without giving their task back, and
// the audio thread waited for them for ever.
TEST(AudioMixerThreadsDeathTest, StoppingTheThreadsNeverHangsARenderInProgress)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopThreadsDuringRenders(), ::testing::ExitedWithCode(0), "");
}

namespace {

// Renders the busy graph for `blocks` blocks on a thread of its own, which
// first runs `prepare`; returns what the sources saw on the workers.
template <class Seen>
std::vector<Seen> renderOnAudioThread(std::function<bool()> prepare, std::function<Seen()> look, Seen& audio,
                                      bool& prepared)
{
    std::vector<Seen> seen;
    std::mutex lock;
    AudioMixer mixer;
    BusyGraph graph(mixer);
    std::thread::id audioId;
    graph.onSource = [&] {
        if (std::this_thread::get_id() == audioId) return;
        const Seen value = look();
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(value);
    };
    AudioMixer::setRenderWorkerBaseCount(9);
    std::thread([&] {
        audioId = std::this_thread::get_id();
        prepared = prepare();
        if (!prepared) return;
        audio = look();
        // At least 50 blocks, and on until a worker has rendered a node: on
        // a busy machine the workers may not have started by the 50th
        // (the audio thread renders what nobody takes). Bounded.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int block = 0;; ++block) {
            mixer.process(120.0f, 0.0f);
            EXPECT_TRUE(allFrames(graph.bus.getOutputBuffer(), graph.expected(), graph.expected()));
            if (block < 50) continue;
            std::lock_guard<std::mutex> hold(lock);
            if (!seen.empty() || std::chrono::steady_clock::now() > until) break;
        }
    }).join();
    AudioMixer::setRenderWorkerBaseCount(0);
    mixer.stopRenderThreads();
    return seen;
}

} // namespace

TEST(AudioMixerThreads, WorkersRunAtTheAudioThreadsNiceValue)
{
    ThreadSchedule audio;
    bool prepared = false;
    const auto seen = renderOnAudioThread<ThreadSchedule>([] { return setpriority(PRIO_PROCESS, 0, 4) == 0; },
                                                          [] { return ThreadSchedule::ofCallingThread(); }, audio,
                                                          prepared);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(audio.nice, 4);
    EXPECT_EQ(AudioMixer::prioritySnapshot(), audio);
    ASSERT_FALSE(seen.empty()) << "no worker rendered a node";
    for (const ThreadSchedule& s : seen) EXPECT_EQ(s, audio);
}

TEST(AudioMixerThreads, WorkersRunAtTheAudioThreadsRealTimePriority)
{
    ThreadSchedule audio;
    bool prepared = false;
    const auto seen = renderOnAudioThread<ThreadSchedule>(
        [] {
            sched_param param{};
            param.sched_priority = 7;
            return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        },
        [] { return ThreadSchedule::ofCallingThread(); }, audio, prepared);
    if (!prepared) GTEST_SKIP() << "this process may not run threads at SCHED_FIFO";
    EXPECT_EQ(audio.policy, SCHED_FIFO);
    EXPECT_EQ(audio.realTimePriority, 7);
    ASSERT_FALSE(seen.empty()) << "no worker rendered a node";
    for (const ThreadSchedule& s : seen) EXPECT_EQ(s, audio);
}

TEST(AudioMixerThreads, WorkersTakeTheAudioThreadsFloatingPointMode)
{
    uint32_t audio = 0;
    bool prepared = false;
    const auto seen = renderOnAudioThread<uint32_t>(
        [] {
            // Flush-to-zero and denormals-are-zero, as the engine sets them.
            _mm_setcsr(_mm_getcsr() | 0x8040);
            return true;
        },
        [] { return _mm_getcsr(); }, audio, prepared);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(audio & 0x8040u, 0x8040u);
    ASSERT_FALSE(seen.empty()) << "no worker rendered a node";
    for (uint32_t mode : seen) EXPECT_EQ(mode, audio);
}
