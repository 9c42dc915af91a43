// The Jack device against a real Jack server (dummy backend), with a client
// of the test's own on the other end of the ports.
#include "libs/qsa/JackDriver.h"
#include "libs/qsa/JackConnections.h"

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "libs/gp/Init_GP.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"

namespace {

using namespace QsaTest;
using TestSupport::eventually;
using Probe = TestSupport::JackProbe;
using Loopback = TestSupport::JackLoopback;

std::string ourClient() { return "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption())); }

struct JackEngine {
    explicit JackEngine(JackDriver::Options options = {})
    {
        engine.makeAudioDrivers = [this, options](auto& drivers) {
            auto d = std::make_unique<JackDriver>(&engine, options);
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    AudioDevice* device() { return driver ? driver->deviceAt(0) : nullptr; }

    RecordingEngine engine;
    JackDriver* driver = nullptr;
};


TEST(JackDeviceTest, OneDeviceThatOpensAsAClientNamedAfterTheCaption)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    ASSERT_NE(jack.device(), nullptr);
    EXPECT_EQ(jack.driver->deviceCount(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(jack.device()->getName()), "Jack audio device");
    EXPECT_EQ(Hcy::GP::toUtf8(jack.driver->getName()), "Jack");
    EXPECT_EQ(jack.engine.takeLog(), std::vector<std::string>({"added Jack audio device"}));

    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    EXPECT_FALSE(device.open());
    EXPECT_EQ(jack.driver->clientUserCount(), 1);
    Probe probe;
    ASSERT_NE(probe.client, nullptr);
    // No ports before a channel is enabled.
    EXPECT_FALSE(probe.hasPort(ourClient() + ":Output 1"));
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    EXPECT_TRUE(probe.hasPort(ourClient() + ":Output 1"));
    ASSERT_TRUE(device.setOutputChannelEnabled(0, false));
    EXPECT_FALSE(probe.hasPort(ourClient() + ":Output 1"));

    uint32_t rate = 0;
    EXPECT_TRUE(device.getSampleRate(rate));
    EXPECT_EQ(rate, 48000u);
    std::vector<uint32_t> rates;
    EXPECT_TRUE(device.getSupportedSampleRates(rates));
    EXPECT_EQ(rates, std::vector<uint32_t>({48000}));
    // Only the server's rate is accepted, and nothing changes.
    EXPECT_TRUE(device.setSampleRate(48000));
    EXPECT_FALSE(device.setSampleRate(44100));
    uint32_t frames = 0, a = 0, b = 0;
    EXPECT_TRUE(device.getBlockSize(frames));
    EXPECT_EQ(frames, 256u);
    uint32_t asked = 512;
    EXPECT_FALSE(device.setBlockSize(asked));
    EXPECT_EQ(asked, 512u);
    asked = 256;
    EXPECT_TRUE(device.setBlockSize(asked));
    EXPECT_FALSE(device.isBlockSizeAdjustable());
    EXPECT_TRUE(device.getBlockSizeRange(a, b));
    EXPECT_EQ(a, 256u);
    EXPECT_EQ(b, 256u);
    std::vector<std::string> sources;
    EXPECT_FALSE(device.getClockSourceNames(sources));
    EXPECT_FALSE(device.hasControlPanel());

    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(jack.driver->clientUserCount(), 0);
    EXPECT_FALSE(device.getSampleRate(rate));
}

TEST(JackDeviceTest, PortsTakeTheEngineNamesOrOutputNumbers)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    jack.engine.outputCount = 6;
    jack.engine.inputCount = 2;
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    uint32_t count = 0;
    EXPECT_TRUE(device.getOutputChannelCount(count));
    EXPECT_EQ(count, 6u);
    Probe probe;
    for (uint32_t c = 0; c < 6; ++c) ASSERT_TRUE(device.setOutputChannelEnabled(c, true));
    for (int n = 1; n <= 6; ++n) EXPECT_TRUE(probe.hasPort(ourClient() + ":Output " + std::to_string(n))) << n;
    ASSERT_TRUE(device.setInputChannelEnabled(1, true));
    EXPECT_TRUE(probe.hasPort(ourClient() + ":Input 2"));

    // An engine that names its channels names the ports.
    jack.engine.nameChannels = true;
    ASSERT_TRUE(device.setOutputChannelEnabled(2, true));
    EXPECT_TRUE(probe.hasPort(ourClient() + ":Eng Out 2"));
    EXPECT_FALSE(probe.hasPort(ourClient() + ":Output 3"));
    // Beyond the engine's channels: refused.
    EXPECT_FALSE(device.setOutputChannelEnabled(6, true));

    String text;
    EXPECT_TRUE(device.getInputChannelName(0, text));
    EXPECT_EQ(Hcy::GP::toUtf8(text), "Port 1");
    uint32_t in = 99, out = 99;
    EXPECT_TRUE(device.getLatencies(in, out));
    device.close();
}

TEST(JackDeviceTest, AConnectedOutputIsNamedWithWhatItIsConnectedTo)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    AudioDevice& device = *jack.device();
    jack.engine.outputCount = 4;
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(2, true));
    String text;
    EXPECT_TRUE(device.getOutputChannelName(2, text));
    EXPECT_EQ(Hcy::GP::toUtf8(text), "Output 3");
    EXPECT_TRUE(device.getOutputChannelName(1, text)); // no port: the number alone
    EXPECT_EQ(Hcy::GP::toUtf8(text), "Output 2");

    Probe probe;
    ASSERT_NE(probe.input("a"), nullptr);
    ASSERT_NE(probe.input("b"), nullptr);
    ASSERT_EQ(jack_activate(probe.client), 0);
    ASSERT_TRUE(probe.connect(ourClient() + ":Output 3", "probe:a"));
    ASSERT_TRUE(probe.connect(ourClient() + ":Output 3", "probe:b"));
    EXPECT_TRUE(device.getOutputChannelName(2, text));
    EXPECT_EQ(Hcy::GP::toUtf8(text), "Output 3 (probe:a, probe:b)");
    device.close();
}

TEST(JackDeviceTest, TheEnginesSamplesReachAnotherClientAndItsSamplesReachTheEngine)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> inputSeen{false};
    std::atomic<uint32_t> blockFrames{0};
    jack.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        blockFrames = out.frames();
        // A ramp on the left, its negative on the right: every sample known.
        uint64_t c = counter.load();
        for (uint32_t i = 0; i < out.frames(); ++i, ++c) {
            out.channel(0)[i] = float(c % 1000) / 1000.0f;
            out.channel(1)[i] = -float(c % 1000) / 1000.0f;
        }
        counter = c;
        if (in.channel(0) && in.channel(0)[in.frames() - 1] == 0.5f) inputSeen = true;
    };
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.setOutputChannelEnabled(1, true));
    ASSERT_TRUE(device.setInputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());

    Loopback loop;
    // Room for the second after both connections carry the ramp, however
    // late the second one takes hold.
    loop.keep = 10 * 48000;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.probe.connect(ourClient() + ":Output 1", "probe:left"));
    ASSERT_TRUE(loop.probe.connect(ourClient() + ":Output 2", "probe:right"));
    ASSERT_TRUE(loop.probe.connect("probe:send", ourClient() + ":Input 1"));
    // A second of samples once both connections carry the ramp: on a busy
    // machine the second connection can take hold well after the first.
    const auto bothCarry = [&] {
        size_t first = 0;
        while (first < loop.heardLeft.size() && (loop.heardLeft[first] == 0.0f || loop.heardRight[first] == 0.0f))
            ++first;
        return first;
    };
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(loop.mutex);
        return loop.heardLeft.size() >= bothCarry() + 48000;
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return inputSeen.load(); }));
    EXPECT_TRUE(jack.engine.audioThreadSeen.load()); // the process thread is the audio thread
    EXPECT_EQ(blockFrames.load(), 256u);
    device.stop();
    device.close();

    // Once both connections carry the ramp (they are made one after the
    // other), each sample of the second that follows (heard while the
    // device ran) follows the last.
    std::lock_guard<std::mutex> hold(loop.mutex);
    const size_t first = bothCarry();
    const size_t end = first + 48000;
    ASSERT_LE(end, loop.heardLeft.size());
    size_t checked = 0;
    for (size_t i = first + 1; i < end; ++i, ++checked) {
        const long previous = std::lround(loop.heardLeft[i - 1] * 1000.0f);
        const float expected = float((previous + 1) % 1000) / 1000.0f;
        ASSERT_NEAR(loop.heardLeft[i], expected, 1e-6f) << "at " << i;
        ASSERT_EQ(loop.heardRight[i], -loop.heardLeft[i]) << "at " << i;
    }
    EXPECT_GT(checked, 40000u);
}

TEST(JackDeviceTest, AStoppedDeviceKeepsItsActivePortsSilent)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    jack.engine.onProcess = [](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        for (uint32_t i = 0; i < out.frames(); ++i) out.channel(0)[i] = 0.75f;
    };
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());
    Loopback loop;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.probe.connect(ourClient() + ":Output 1", "probe:left"));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(loop.mutex);
        return !loop.heardLeft.empty() && loop.heardLeft.back() == 0.75f;
    }, std::chrono::seconds(10)));
    device.stop();
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        loop.heardLeft.clear();
    }
    // The last block must not repeat while the client stays active.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(loop.mutex);
        return loop.heardLeft.size() >= 4096;
    }, std::chrono::seconds(10)));
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        EXPECT_EQ(loop.heardLeft.back(), 0.0f);
    }
    // Not while the loopback's lock is held: the close waits for a server
    // cycle, which waits for the loopback's callback, which waits for the
    // lock (the cycle then ran out its client timeout, twice).
    device.close();
}

namespace {

// A client of the test that compares every period on its input with the one
// before: a period heard twice is a block the other client did not write,
// which Jack played again.
struct ReplayCounter {
    TestSupport::JackProbe probe;
    jack_port_t* in = nullptr;
    std::array<float, 8192> previous{};
    jack_nframes_t previousFrames = 0;
    std::atomic<uint64_t> periods{0};
    std::atomic<uint64_t> replays{0};
    std::atomic<uint64_t> signalPeriods{0};

    ~ReplayCounter()
    {
        if (probe.client) jack_deactivate(probe.client);
    }
    bool start()
    {
        in = probe.input("in");
        jack_set_process_callback(probe.client, &ReplayCounter::process, this);
        return in && jack_activate(probe.client) == 0;
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<ReplayCounter*>(arg);
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(self->in, n));
        if (n > self->previous.size()) return 0;
        bool silent = true;
        for (jack_nframes_t i = 0; i < n && silent; ++i) silent = samples[i] == 0.0f;
        if (!silent) {
            self->signalPeriods.fetch_add(1, std::memory_order_relaxed);
            if (n == self->previousFrames && std::equal(samples, samples + n, self->previous.begin()))
                self->replays.fetch_add(1, std::memory_order_relaxed);
        }
        std::copy(samples, samples + n, self->previous.begin());
        self->previousFrames = n;
        self->periods.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

} // namespace

// Switching a channel on or off holds the device's lock while Jack asks for
// a cycle: the cycle returned without writing its ports, and Jack played the
// last block again.
TEST(JackDeviceTest, NoBlockIsPlayedTwiceWhileChannelsAreSwitchedDuringPlay)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    jack.engine.outputCount = 2;
    std::atomic<uint64_t> counter{0};
    jack.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        // A ramp that never repeats within the test: no two blocks are equal.
        uint64_t c = counter.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < out.frames(); ++i, ++c)
            if (float* left = out.channel(0)) left[i] = float(c % 100000 + 1) / 100000.0f;
        counter.store(c, std::memory_order_relaxed);
    };
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());
    ReplayCounter listener;
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(listener.probe.connect(ourClient() + ":Output 1", "probe:in"));
    ASSERT_TRUE(eventually([&] { return listener.signalPeriods.load() > 10; }, std::chrono::seconds(10)));

    const uint64_t periodsBefore = listener.periods.load();
    int toggles = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < end && toggles < 6000) {
        ASSERT_TRUE(device.setOutputChannelEnabled(1, toggles % 2 == 0));
        ++toggles;
        // libjack walks a client's port list on its notification thread
        // (latency updates) without a lock while jack_port_register and
        // jack_port_unregister change that list on the caller's thread; at
        // thousands of switches a second the walk now and then met a freed
        // node and the process died inside libjack. A pause per switch
        // keeps hundreds of switches during play while leaving the
        // notifications room to finish (3 ms was too little once, at the
        // end of a full run: the process died there).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint64_t periods = listener.periods.load() - periodsBefore;
    device.stop();
    device.close();
    EXPECT_GT(periods, 100u);
    EXPECT_GT(toggles, 100);
    EXPECT_EQ(listener.replays.load(), 0u) << "in " << periods << " periods and " << toggles << " switches";
}

TEST(JackDeviceTest, ABufferSizeChangeNeverOverflowsTheBuffersSizedAtStart)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    std::atomic<uint32_t> maxFrames{0};
    jack.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
        maxFrames = std::max(maxFrames.load(), out.frames());
        for (uint32_t i = 0; i < out.frames(); ++i) out.channel(0)[i] = 0.75f;
    };
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());
    Loopback loop;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.probe.connect(ourClient() + ":Output 1", "probe:left"));

    ASSERT_EQ(jack_set_buffer_size(loop.probe.client, 1024), 0);
    ASSERT_TRUE(eventually([&] { return loop.lastCycle.load() == 1024; }, std::chrono::seconds(10)));
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        loop.heardLeft.clear();
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(loop.mutex);
        return loop.heardLeft.size() >= 4096;
    }, std::chrono::seconds(10)));
    // The engine still gets the 256 frames its buffers hold; the rest of
    // each 1024-frame period is silence, never stale or foreign memory.
    EXPECT_EQ(maxFrames.load(), 256u);
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        size_t start = 0;
        while (start < loop.heardLeft.size() && loop.heardLeft[start] != 0.75f) ++start;
        start -= start % 1024; // period boundaries of the probe's record
        for (size_t i = start + 1024; i + 1024 <= loop.heardLeft.size(); i += 1024) {
            EXPECT_EQ(loop.heardLeft[i + 255], 0.75f);
            EXPECT_EQ(loop.heardLeft[i + 256], 0.0f);
            EXPECT_EQ(loop.heardLeft[i + 1023], 0.0f);
        }
    }
    const std::vector<std::string> log = jack.engine.logCopy();
    EXPECT_NE(std::find(log.begin(), log.end(), "block 1024"), log.end());
    uint32_t frames = 0;
    EXPECT_TRUE(device.getBlockSize(frames));
    EXPECT_EQ(frames, 1024u);

    // A restart sizes the buffers for the new period.
    device.stop();
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(eventually([&] { return maxFrames.load() == 1024; }));
    device.stop();
    device.close();
}

TEST(JackDeviceTest, AServerShutdownStopsTheDeviceDropsTheClientAndReportsItRemoved)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    AudioDevice& device = *jack.device();
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(eventually([&] { return jack.engine.blocks.load() > 10; }));
    jack.engine.takeLog();
    // The program's log hears why its audio stopped.
    static std::mutex said;
    static std::vector<std::string> errors;
    Hcy::QSA::setJackMessageSink([](bool error, const char* text) {
        std::lock_guard<std::mutex> hold(said);
        if (error) errors.emplace_back(text);
    });
    struct SinkBack {
        ~SinkBack() { Hcy::QSA::setJackMessageSink(nullptr); }
    } sinkBack;

    server.stop();
    ASSERT_TRUE(eventually([&] { return jack.engine.logCopy().size() >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(jack.engine.takeLog(), std::vector<std::string>({"removed Jack audio device", "added Jack audio device"}));
    {
        std::lock_guard<std::mutex> hold(said);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
            return e.find("The Jack server shut the audio client down") != std::string::npos;
        })) << errors.size();
    }
    EXPECT_FALSE(jack.engine.runningWhenRemoved.load());
    EXPECT_EQ(jack.driver->clientUserCount(), 0);
    EXPECT_EQ(jack.driver->clientHandle(), nullptr);

    // The device listed again opens once a server runs again.
    ASSERT_EQ(jack.driver->deviceCount(), 1u);
    AudioDevice& fresh = *jack.device();
    EXPECT_FALSE(fresh.isOpen());
    EXPECT_FALSE(fresh.open());
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(fresh.open());
    ASSERT_TRUE(fresh.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(fresh.start());
    const uint64_t before = jack.engine.blocks.load();
    EXPECT_TRUE(eventually([&] { return jack.engine.blocks.load() > before + 10; }));
    fresh.stop();
    fresh.close();
}

TEST(JackDeviceTest, OpenFailsCleanlyWithoutAServer)
{
    // No server under this name: the device exists (the library is there)
    // but cannot join anything, and no server is started for it.
    ::setenv("JACK_DEFAULT_SERVER", ("sorvane-none-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    JackEngine jack;
    ASSERT_NE(jack.device(), nullptr);
    EXPECT_FALSE(jack.device()->open());
    EXPECT_FALSE(jack.device()->isOpen());
    EXPECT_EQ(jack.driver->clientUserCount(), 0);
    EXPECT_FALSE(jack.device()->start());
    EXPECT_FALSE(jack.device()->setOutputChannelEnabled(0, true));
}

TEST(JackDeviceTest, AFailedActivationGivesTheSharedClientBack)
{
    REQUIRE_JACK_SERVER(server);
    JackEngine jack;
    JackDriver::failNextActivationForTest();
    EXPECT_FALSE(jack.device()->open());
    EXPECT_EQ(jack.driver->clientUserCount(), 0);
    EXPECT_EQ(jack.driver->clientHandle(), nullptr);
    EXPECT_TRUE(jack.device()->open());
    EXPECT_EQ(jack.driver->clientUserCount(), 1);
    jack.device()->close();
}

TEST(JackDeviceTest, WithoutTheLibraryOrOneOfItsFunctionsThereIsNoDevice)
{
    JackDriver::Options missingLibrary;
    missingLibrary.libraryName = "libjack-that-is-not-there.so";
    JackEngine noLibrary(missingLibrary);
    EXPECT_FALSE(noLibrary.driver->isLibraryLoaded());
    EXPECT_EQ(noLibrary.driver->deviceCount(), 0u);

    JackDriver::Options missingFunction;
    missingFunction.hiddenFunction = "jack_port_get_total_latency";
    JackEngine noFunction(missingFunction);
    EXPECT_FALSE(noFunction.driver->isLibraryLoaded());
    EXPECT_EQ(noFunction.driver->deviceCount(), 0u);
    EXPECT_TRUE(noFunction.engine.takeLog().empty());
}

// The JACK client library does not survive being unloaded: opened again in
// the same process, its constructor called through a stale pointer (a
// program module started, stopped and started again crashed there). So a
// library the driver has opened stays loaded after the driver lets it go.
// libjack is linked into this test, so another library stands in for it:
// one that loads but holds none of the client's functions.
TEST(JackDeviceTest, ALibraryTheDriverOpenedStaysLoadedAfterTheDriverIsGone)
{
    JackDriver::Options other;
    other.libraryName = "libanl.so.1";
    ASSERT_EQ(dlopen(other.libraryName.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "loaded before the test";
    {
        JackEngine engine(other);
        EXPECT_FALSE(engine.driver->isLibraryLoaded());
    }
    void* stillThere = dlopen(other.libraryName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(stillThere, nullptr);
    if (stillThere) dlclose(stillThere);
}

} // namespace
