#include "libs/qsa/AlsaDriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/qsa/AggregatedDevice.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace QsaTest;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

Endpoint<std::string> endpoint(const std::string& id, const std::string& name, const std::string& key, bool capture)
{
    Endpoint<std::string> e;
    e.id = id;
    e.name = Hcy::GP::W(name);
    e.groupKey = key;
    e.capture = capture;
    return e;
}

// The driver with a scan result of the test's own.
struct AlsaRig {
    explicit AlsaRig(AlsaDriver::Options options = {})
    {
        engine.makeAudioDrivers = [this, options](auto& drivers) {
            auto d = std::make_unique<AlsaDriver>(&engine, options);
            driver = d.get();
            d->setScannerForTest([this](std::map<std::string, std::string>& names) {
                names = cardNames;
                return scan;
            });
            drivers.push_back(std::move(d));
        };
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        for (size_t i = 0; i < driver->deviceCount(); ++i) n.push_back(utf8(driver->deviceAt(i)->getName()));
        return n;
    }

    RecordingEngine engine;
    AlsaDriver* driver = nullptr;
    std::map<std::string, std::string> cardNames{{"card:A", "Card A"}, {"card:B", "Card B"}};
    std::vector<Endpoint<std::string>> scan;
};

TEST(AlsaDriver, CardsBecomeAggregatesAndLoneEndpointsPlainDevices)
{
    AlsaRig rig;
    rig.scan = {endpoint("hw:0,0/playback", "Analog", "card:A", false),
                endpoint("hw:1,0/playback", "USB Audio", "card:B", false),
                endpoint("hw:0,0/capture", "Analog", "card:A", true),
                endpoint("hw:0,1/playback", "Digital", "card:A", false)};
    ASSERT_TRUE(rig.engine.initializeDrivers());
    EXPECT_EQ(utf8(rig.driver->getName()), "ALSA");
    EXPECT_EQ(rig.names(), std::vector<std::string>({"Card A", "USB Audio (Card B)"}));
    auto* card = dynamic_cast<AggregatedDevice*>(rig.driver->deviceAt(0));
    ASSERT_NE(card, nullptr);
    // Members in the order of the scan.
    ASSERT_EQ(card->members().size(), 3u);
    EXPECT_EQ(static_cast<AlsaAudioDevice*>(card->members()[0])->pcmName(), "hw:0,0");
    EXPECT_FALSE(static_cast<AlsaAudioDevice*>(card->members()[0])->isCapture());
    EXPECT_TRUE(static_cast<AlsaAudioDevice*>(card->members()[1])->isCapture());
    EXPECT_EQ(utf8(card->members()[2]->getName()), "Digital");

    // Card A loses its capture side: the aggregate goes and the rest of
    // the card is listed again in the same rescan, in its old order.
    rig.engine.takeLog();
    rig.scan.erase(rig.scan.begin() + 2);
    ASSERT_TRUE(rig.driver->rescan());
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"removed Card A", "added Card A"}));
    auto* rest = dynamic_cast<AggregatedDevice*>(rig.driver->deviceAt(1));
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(rest->members().size(), 2u);
    EXPECT_EQ(utf8(rest->members()[0]->getName()), "Analog");
    EXPECT_EQ(utf8(rest->members()[1]->getName()), "Digital");

    // Down to one endpoint: a plain device named after endpoint and card.
    rig.scan.erase(rig.scan.begin() + 2);
    ASSERT_TRUE(rig.driver->rescan());
    EXPECT_EQ(rig.names(), std::vector<std::string>({"USB Audio (Card B)", "Analog (Card A)"}));
    // Nothing changed: nothing happens.
    rig.engine.takeLog();
    ASSERT_TRUE(rig.driver->rescan());
    EXPECT_TRUE(rig.engine.takeLog().empty());
    rig.engine.shutdownDrivers();
    EXPECT_EQ(rig.engine.takeLog(), std::vector<std::string>({"removed USB Audio (Card B)", "removed Analog (Card A)"}));
}

// ---- on ALSA's null PCM ---------------------------------------------------------------------

struct NullPcmRig {
    explicit NullPcmRig(bool capture)
    {
        AlsaDriver::Options options;
        options.scanCards = false;
        options.namedPcms = {{"null", "Null PCM", capture}};
        engine.makeAudioDrivers = [this, options](auto& drivers) {
            auto d = std::make_unique<AlsaDriver>(&engine, options);
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
        device = driver->deviceCount() ? static_cast<AlsaAudioDevice*>(driver->deviceAt(0)) : nullptr;
    }
    RecordingEngine engine;
    AlsaDriver* driver = nullptr;
    AlsaAudioDevice* device = nullptr;
};

TEST(AlsaDriver, ANullPcmOpensWithTheLibrarysRatesAndPeriods)
{
    NullPcmRig rig(false);
    ASSERT_NE(rig.device, nullptr);
    EXPECT_EQ(utf8(rig.device->getName()), "Null PCM");
    uint32_t count = 9;
    EXPECT_FALSE(rig.device->getOutputChannelCount(count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(rig.device->open());
    EXPECT_FALSE(rig.device->open());
    ASSERT_TRUE(rig.device->getOutputChannelCount(count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(rig.device->getInputChannelCount(count));
    EXPECT_EQ(count, 0u);
    std::vector<uint32_t> rates;
    ASSERT_TRUE(rig.device->getSupportedSampleRates(rates));
    EXPECT_EQ(rates, std::vector<uint32_t>(std::begin(rateProbeTable), std::end(rateProbeTable)));
    uint32_t rate = 0;
    ASSERT_TRUE(rig.device->getSampleRate(rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_TRUE(rig.device->setSampleRate(44100));
    EXPECT_FALSE(rig.device->setSampleRate(8000));
    uint32_t frames = 64;
    ASSERT_TRUE(rig.device->setBlockSize(frames));
    EXPECT_EQ(frames, 64u);
    EXPECT_TRUE(rig.device->isBlockSizeAdjustable());
    String name;
    ASSERT_TRUE(rig.device->getOutputChannelName(1, name));
    EXPECT_EQ(utf8(name), "Null PCM R");
}

TEST(AlsaDriver, PlaybackRunsInEveryFormatAndRecoversFromAnXrun)
{
    const AlsaAudioDevice::Format formats[] = {AlsaAudioDevice::Format::Float32, AlsaAudioDevice::Format::Int32,
                                               AlsaAudioDevice::Format::Int24Packed, AlsaAudioDevice::Format::Int16};
    for (AlsaAudioDevice::Format format : formats) {
        NullPcmRig rig(false);
        ASSERT_NE(rig.device, nullptr);
        ASSERT_TRUE(rig.device->open());
        uint32_t frames = 128;
        rig.device->setBlockSize(frames);
        ASSERT_TRUE(rig.device->setOutputChannelEnabled(0, true));
        rig.device->restrictFormats({format});
        rig.engine.onProcess = [](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock& out, uint64_t) {
            for (uint32_t i = 0; i < out.frames(); ++i) out.channel(0)[i] = std::sin(float(i) * 0.1f);
        };
        ASSERT_TRUE(rig.device->start()) << int(format);
        EXPECT_EQ(rig.device->format(), format);
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.engine.blocks.load() > 20; }));
        EXPECT_TRUE(rig.engine.audioThreadSeen.load());
        EXPECT_GT(rig.engine.lastOutputTime.load(), rig.engine.lastInputTime.load());

        rig.device->forceXrunForTest();
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->xrunCount() == 1; }));
        const uint64_t after = rig.engine.blocks.load();
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.engine.blocks.load() > after + 20; }));
        EXPECT_TRUE(rig.device->isRunning());
        rig.device->close(); // refused while running
        EXPECT_TRUE(rig.device->isOpen());
        rig.device->stop();
        rig.device->close();
        EXPECT_FALSE(rig.device->isOpen());
    }
}

TEST(AlsaDriver, CaptureConvertsWithTheRealChannelCountOrRefusesToStart)
{
    NullPcmRig rig(true);
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.device->open());
    uint32_t inputs = 0;
    ASSERT_TRUE(rig.device->getInputChannelCount(inputs));
    EXPECT_EQ(inputs, 2u);
    ASSERT_TRUE(rig.device->setInputChannelEnabled(1, true));
    // The engine leaves noise in the buffers after each block: the null PCM
    // captures silence, and every channel of the next block must hold it.
    rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock&, uint64_t) {
        if (in.channelCount() != 2) rig.engine.note("channels");
        for (uint32_t c = 0; c < in.channelCount(); ++c)
            for (uint32_t i = 0; i < in.frames(); ++i) {
                if (in.channel(c)[i] != 0.0f) rig.engine.note("noise");
                in.channel(c)[i] = 0.75f;
            }
    };
    rig.device->restrictFormats({AlsaAudioDevice::Format::Int24Packed});
    ASSERT_TRUE(rig.device->start());
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.engine.blocks.load() > 10; }));
    EXPECT_EQ(rig.engine.lastOutputTime.load(), 0u);
    rig.device->stop();
    for (const std::string& line : rig.engine.takeLog()) EXPECT_TRUE(line != "noise" && line != "channels") << line;

    // A format the converters do not have: the device does not start.
    rig.device->restrictFormats({AlsaAudioDevice::Format::None});
    EXPECT_FALSE(rig.device->start());
    EXPECT_FALSE(rig.device->isRunning());
}

// The CPU time, user and system, that a thread of this process has run
// (from its stat line); negative once the thread is gone.
double taskCpuSeconds(uint32_t task)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) state ...": the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    // From the state on: utime and stime are the 12th and 13th.
    if (field.size() < 13) return -1;
    return double(std::stoull(field[11]) + std::stoull(field[12])) / double(::sysconf(_SC_CLK_TCK));
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The null PCM is always ready: poll never waits on it. Its thread serves
// it by the clock, one period per period (a busy machine serves fewer,
// never more), sleeps in between instead of taking a whole processor, and
// allocates nothing while it does.
TEST(AlsaDriver, ANullPcmIsServedInRealTimeWithoutSpinning)
{
    struct Case {
        bool capture;
        uint32_t rate;
        uint32_t frames;
    };
    for (const Case& c : {Case{false, 48000, 512}, Case{true, 44100, 1024}}) {
        SCOPED_TRACE(std::string(c.capture ? "capture" : "playback") + " at " + std::to_string(c.rate));
        NullPcmRig rig(c.capture);
        ASSERT_NE(rig.device, nullptr);
        ASSERT_TRUE(rig.device->open());
        ASSERT_TRUE(rig.device->setSampleRate(c.rate));
        uint32_t frames = c.frames;
        ASSERT_TRUE(rig.device->setBlockSize(frames));
        ASSERT_TRUE(c.capture ? rig.device->setInputChannelEnabled(0, true) : rig.device->setOutputChannelEnabled(0, true));
        // The audio thread counts what it allocates and waits for from its
        // first block until the test has measured.
        std::atomic<bool> measured{false}, handedBack{false};
        TestSupport::AllocationCounts audio;
        rig.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock&, uint64_t) {
            if (handedBack.load()) return;
            if (!TestSupport::AllocationCounter::isThisThreadMarked()) TestSupport::AllocationCounter::markThisThread();
            if (measured.load()) {
                audio = TestSupport::AllocationCounter::unmarkThisThread();
                handedBack.store(true);
            }
        };
        ASSERT_TRUE(rig.device->start());
        ASSERT_TRUE(rig.device->getBlockSize(frames));
        const uint32_t task = rig.device->pollThreadTask();
        ASSERT_NE(task, 0u);
        const double perSecond = double(c.rate) / frames;

        // Past the first periods, which the thread serves at once.
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->periodsServed() > 16; }));
        const uint64_t served0 = rig.device->periodsServed();
        const double cpu0 = taskCpuSeconds(task);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const uint64_t served1 = rig.device->periodsServed();
        const double cpu1 = taskCpuSeconds(task);
        const double wall = secondsSince(start);
        measured.store(true);

        const double rate = double(served1 - served0) / wall;
        EXPECT_LE(rate, perSecond * 1.25) << "periods per second, of " << perSecond;
        EXPECT_GE(rate, perSecond * 0.75) << "periods per second, of " << perSecond;
        ASSERT_GE(cpu0, 0.0);
        ASSERT_GE(cpu1, cpu0);
        EXPECT_LT((cpu1 - cpu0) / wall, 0.3) << "of a processor, over " << wall << " s";

        ASSERT_TRUE(TestSupport::eventually([&] { return handedBack.load(); }));
        EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audio));
        rig.device->stop();
        EXPECT_FALSE(rig.device->isRunning());
        EXPECT_EQ(rig.device->pollThreadTask(), 0u);
    }
}

// Between two periods of the null PCM its thread sleeps for a whole period
// (three quarters of a second here); a stop must not wait that out.
TEST(AlsaDriver, AStopEndsTheSleepBetweenTwoPeriodsOfANullPcm)
{
    NullPcmRig rig(false);
    ASSERT_NE(rig.device, nullptr);
    ASSERT_TRUE(rig.device->open());
    ASSERT_TRUE(rig.device->setSampleRate(11025));
    uint32_t frames = 8192;
    ASSERT_TRUE(rig.device->setBlockSize(frames));
    ASSERT_EQ(frames, 8192u);
    ASSERT_TRUE(rig.device->setOutputChannelEnabled(0, true));
    ASSERT_TRUE(rig.device->start());
    // The first periods go at once; then one is served, and the next is a
    // whole period away.
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->periodsServed() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t before = rig.device->periodsServed();
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->periodsServed() != before; }));
    const Clock::time_point start = Clock::now();
    rig.device->stop();
    const double took = secondsSince(start);
    EXPECT_FALSE(rig.device->isRunning());
    EXPECT_LT(took, 0.3) << "seconds to stop, with a period of " << 8192.0 / 11025 << " s";
}

} // namespace
