// A Jack client whose activation fails because its process thread started
// too late, as on a loaded machine: the client library gives up waiting for
// the thread after about a second and reports the activation failed while
// the thread is still to begin. The test holds every thread the library
// creates inside an activation (the program's pthread_create is the one the
// library calls) until the activation has returned, and a little longer
// while the opener still works. The thread must then be ended before its
// client is closed: released on a freed client it crashed the program in
// the library's own thread.
#include "libs/qsa/JackClientEnd.h"
#include "libs/qsa/JackDriver.h"
#include "libs/qsa/MidiSystem.h"

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/gp/Init_GP.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"

namespace {

thread_local bool t_activating = false;
std::atomic<bool> g_holdActivationThreads{false};
std::atomic<int> g_held{0};
std::atomic<bool> g_activationReturned{false};
std::atomic<bool> g_openReturned{false};
std::atomic<bool> g_heldBegan{false};
std::atomic<bool> g_heldEnded{false};

struct Held {
    void* (*start)(void*);
    void* arg;
};

// Marks the end of the held thread, also when it is cancelled (the unwind
// runs this destructor).
struct EndMark {
    ~EndMark() { g_heldEnded.store(true); }
};

void* heldStart(void* raw)
{
    const Held held = *static_cast<Held*>(raw);
    delete static_cast<Held*>(raw);
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!g_activationReturned.load() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Begins while the opener still ends the client (at most 300 ms later),
    // or right after it returned.
    const auto late = Clock::now() + std::chrono::milliseconds(300);
    while (!g_openReturned.load() && Clock::now() < late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_heldBegan.store(true);
    EndMark mark;
    return held.start(held.arg);
}

void probe(bool before)
{
    t_activating = before;
    if (!before) g_activationReturned.store(true);
}

void resetHold()
{
    g_held = 0;
    g_activationReturned = false;
    g_openReturned = false;
    g_heldBegan = false;
    g_heldEnded = false;
    g_holdActivationThreads = true;
    Hcy::QSA::setJackActivationProbeForTest(&probe);
}

void endHold()
{
    g_holdActivationThreads = false;
    Hcy::QSA::setJackActivationProbeForTest(nullptr);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg)
{
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!t_activating || !g_holdActivationThreads.load()) return real(thread, attributes, start, arg);
    g_held.fetch_add(1);
    return real(thread, attributes, &heldStart, new Held{start, arg});
}

namespace {

using TestSupport::eventually;

struct LateThreadEngine {
    LateThreadEngine()
    {
        engine.makeAudioDrivers = [this](auto& drivers) {
            auto d = std::make_unique<Hcy::QSA::JackDriver>(&engine);
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    Hcy::QSA::AudioDevice* device() { return driver ? driver->deviceAt(0) : nullptr; }

    QsaTest::RecordingEngine engine;
    Hcy::QSA::JackDriver* driver = nullptr;
};

TEST(JackClientEnd, AnAudioDeviceWhoseProcessThreadStartedLateEndsTheThreadBeforeItsClient)
{
    REQUIRE_JACK_SERVER(server);
    LateThreadEngine jack;
    ASSERT_NE(jack.device(), nullptr);
    Hcy::QSA::AudioDevice& device = *jack.device();

    resetHold();
    const bool opened = device.open();
    g_openReturned = true;
    endHold();
    ASSERT_EQ(g_held.load(), 1) << "the library created no thread in the activation: the hold proves nothing";
    EXPECT_FALSE(opened) << "the library waited for the held thread";
    EXPECT_TRUE(eventually([] { return g_heldBegan.load() && g_heldEnded.load(); }))
        << "the process thread of the failed activation still runs";
    EXPECT_EQ(jack.driver->clientUserCount(), 0);
    EXPECT_EQ(jack.driver->clientHandle(), nullptr);

    // The next open makes a fresh client under the usual name, which runs.
    ASSERT_TRUE(device.open());
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    const std::string ours = "Hcy" + Hcy::GP::toUtf8(Hcy::GP::String(Hcy::GP::getLibraryCaption()));
    EXPECT_TRUE(probe.hasPort(ours + ":Output 1"));
    ASSERT_TRUE(device.start());
    const uint64_t blocks = jack.engine.blocks.load();
    EXPECT_TRUE(eventually([&] { return jack.engine.blocks.load() > blocks + 4; })) << "the fresh client runs no cycles";
    device.stop();
    device.close();
}

TEST(JackClientEnd, TheMidiClientWhoseProcessThreadStartedLateEndsTheThreadBeforeItsClient)
{
    REQUIRE_JACK_SERVER(server);
    resetHold();
    std::unique_ptr<Hcy::QSA::MidiSystem> failed = Hcy::QSA::createJackMidiSystem();
    g_openReturned = true;
    endHold();
    ASSERT_EQ(g_held.load(), 1) << "the library created no thread in the activation: the hold proves nothing";
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(eventually([] { return g_heldBegan.load() && g_heldEnded.load(); }))
        << "the process thread of the failed activation still runs";

    std::unique_ptr<Hcy::QSA::MidiSystem> system = Hcy::QSA::createJackMidiSystem();
    ASSERT_NE(system, nullptr);
    TestSupport::JackProbe probe;
    ASSERT_NE(probe.client, nullptr);
    std::vector<Hcy::QSA::MidiSystem::Port> ports;
    EXPECT_TRUE(system->listPorts(true, ports));
}

} // namespace
