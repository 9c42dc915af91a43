/*
 * Checks how the bridge carries audio, MIDI, settings and device events between an instrument and
 * an audio device. Apart from the test on a Jack server, the tests use NullInterface: a test
 * configures the device, opens the bridge with a TestInstrument, selects a device and then sets
 * routing or rate. Tests that need audio pump blocks by hand, so what the instrument saw and what
 * the device captured can be compared exactly. Settings pass through the registry, which the
 * fixture's helpers read directly, so a test can check what was stored apart from what the running
 * bridge reports.
 */
#include "libs/ab/Interface/InterfaceQSA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"
#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"
#include "libs/gp/Init_GP.h"
#include "libs/qsa/JackDriver.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace BridgeTest;
using Hcy::GP::Registry::readNumber;
using Hcy::QSA::AudioDevice;
using Hcy::QSA::NullDeviceConfig;
namespace fs = std::filesystem;

std::string utf8(const String& s) { return Hcy::GP::toUtf8(s); }

// Starts from the pumped configuration, in which a block runs when the test calls pumpBlock(), and
// replaces just the channel counts. Tests add a generator, capture length, start time or input
// file to the copy before they build the bridge.
NullDeviceConfig deviceWith(uint32_t inputs, uint32_t outputs)
{
    NullDeviceConfig c = NullInterface::pumpedConfig();
    c.inputChannels = inputs;
    c.outputChannels = outputs;
    return c;
}

// Common ground of the tests: opening a bridge, taking its routing as plain vectors, and reading
// the registry past the bridge. The reading helpers return a marker for a missing value, so
// absence can be compared like a value.
class InterfaceQSATest : public RegistryStoreTest {
protected:
    // Opens a bridge with a test instrument (every rate unless given).
    static TestInstrument* openBridge(InterfaceQSA& bridge, std::set<uint32_t> rates = {})
    {
        // The instrument goes in before open(). The raw pointer is taken before the move and is
        // good only as long as the bridge keeps this instrument.
        auto instrument = std::make_unique<TestInstrument>(&bridge, std::move(rates));
        TestInstrument* raw = instrument.get();
        bridge.setInstrument(std::move(instrument));
        // EXPECT, because gtest's ASSERT macros need a function returning void. A failed open is
        // reported, but the calling test goes on.
        EXPECT_TRUE(bridge.open());
        return raw;
    }

    // The index is the engine output and the value its device channel, with -1 for unrouted. {-1,
    // 0, 2, 3} means that output 0 goes nowhere and output 1 plays on device channel 0.
    static std::vector<int32_t> outputs(const InterfaceQSA& bridge)
    {
        std::vector<int32_t> r;
        for (uint32_t o = 0; o < bridge.outputCount(); ++o) r.push_back(bridge.outputRoute(o));
        return r;
    }
    static std::vector<int32_t> inputs(const InterfaceQSA& bridge)
    {
        std::vector<int32_t> r;
        for (uint32_t i = 0; i < bridge.inputCount(); ++i) r.push_back(bridge.inputRoute(i));
        return r;
    }
    // A driver "Test" of fake devices beside the null driver; `fake` points
    // at it once the bridge has opened.
    static void withFakeDriver(NullInterface& bridge, QsaTest::FakeDriver*& fake)
    {
        // Must be set before the bridge opens, since the callback runs while the drivers are made.
        // It holds a reference to the caller's pointer, so that variable has to be alive when the
        // bridge opens.
        bridge.extraDrivers = [&fake](InterfaceQSA& engine, auto& drivers) {
            auto d = std::make_unique<QsaTest::FakeDriver>(&engine, "Test");
            fake = d.get();
            drivers.push_back(std::move(d));
        };
    }
    // Reads the routing stored for one driver and device pair, under the name routingValueName()
    // builds from both. A key that cannot be opened and a value that is missing give different
    // texts, so a failed comparison shows which it was.
    static std::string routingValue(const std::string& driver, const std::string& device)
    {
        Hcy::GP::RegistryKey key;
        String text;
        if (!key.open(Hcy::GP::Registry::productKeyPath(),
                      Hcy::GP::RegistryKey::FlagRead | Hcy::GP::RegistryKey::FlagAllScopes))
            return "<no key>";
        if (!key.readString(Hcy::GP::toWideString(InterfaceQSA::routingValueName(Hcy::GP::W(driver), Hcy::GP::W(device))),
                            text))
            return "<absent>";
        return utf8(text);
    }
    // The default is a text that no test stores, so an absent value shows up as such in a
    // comparison.
    static std::string storedText(const char* name)
    {
        String text;
        Hcy::GP::Registry::readString(name, String(u"<absent>"), text, 0);
        return utf8(text);
    }
    // -12345 stands for a missing number. It is both the starting value and the default, so the
    // answer is the same whether or not the read writes to v.
    static int32_t storedNumber(const char* name)
    {
        int32_t v = -12345;
        readNumber(name, -12345, v, 0);
        return v;
    }
};

// Follows one routing through a chain of changes; each expectation builds on the state left by the
// step before.
TEST_F(InterfaceQSATest, SelectingADeviceRoutesItIdenticallyAndRoutingFollowsTheRules)
{
    NullInterface bridge(2, 4, deviceWith(2, 4));
    openBridge(bridge);
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({-1, -1, -1, -1}));
    // With false the device is selected but not started, which is enough for routing. Tests that
    // pump straight after selecting pass true.
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({0, 1, 2, 3}));
    EXPECT_EQ(inputs(bridge), std::vector<int32_t>({0, 1}));
    LockedAudioDevice& device = bridge.currentDevice();
    bool on = false;
    ASSERT_TRUE(device.device()->isOutputChannelEnabled(1, on));
    EXPECT_TRUE(on);

    // A second output on the same device channel takes it from the first.
    EXPECT_TRUE(bridge.setChannel(1, 0, true));
    // Output 1 moves from device channel 1 to 0. Output 0 held channel 0 and drops to -1, because
    // two engine outputs may not share a device channel.
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({-1, 0, 2, 3}));
    ASSERT_TRUE(device.device()->isOutputChannelEnabled(1, on));
    EXPECT_FALSE(on); // nothing uses device channel 1 any more
    ASSERT_TRUE(device.device()->isOutputChannelEnabled(0, on));
    EXPECT_TRUE(on);

    // Device channels that do not exist are stored as unrouted.
    EXPECT_TRUE(bridge.setChannel(2, -5, true));
    // The device has channels 0 to 3, so 4 is the first one past the end. The call still returns
    // true: the engine channel is valid, and its route becomes -1.
    EXPECT_TRUE(bridge.setChannel(3, 4, true));
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({-1, 0, -1, -1}));
    ASSERT_TRUE(device.device()->isOutputChannelEnabled(3, on));
    EXPECT_FALSE(on);
    // An engine channel beyond the engine's count changes nothing.
    EXPECT_FALSE(bridge.setChannel(4, 1, true));
    // The last argument picks the direction, true for outputs and false for inputs. The engine has
    // two inputs, 0 and 1, so input 2 is refused just as output 4 was.
    EXPECT_FALSE(bridge.setChannel(2, 1, false));
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({-1, 0, -1, -1}));
    // A suspension left over from a routing change would keep the device silent, so the count has
    // to be back at zero.
    EXPECT_EQ(bridge.suspendCount(), 0);
    // Outputs 0, 2 and 3 are unrouted and are left out; output 1 on device channel 0 gives "O1
    // 0,".
    EXPECT_EQ(utf8(bridge.routingText()), "I0 0,I1 1,O1 0,");
}

// One routing text with the return value and the complete routing expected after it. The routes
// are stated even where the result is false, because a text that fails partway still changes the
// routing.
struct RoutingCase {
    const char* name;
    const char* text;
    bool result;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
};

class RoutingTextTest : public InterfaceQSATest, public ::testing::WithParamInterface<RoutingCase> {};

// The bridge starts from the identical routing that selection sets up. Channels the text does not
// name must end at -1, which shows that applying a text clears the old routing first.
TEST_P(RoutingTextTest, AppliesAsFarAsItCanBeRead)
{
    // The device has four inputs but the engine two, so a text can send engine input 0 to device
    // channel 2.
    NullInterface bridge(2, 4, deviceWith(4, 4));
    openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    EXPECT_EQ(bridge.applyRoutingText(Hcy::GP::W(GetParam().text)), GetParam().result);
    EXPECT_EQ(inputs(bridge), GetParam().inputs);
    EXPECT_EQ(outputs(bridge), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoutingTextTest,
    ::testing::Values(RoutingCase{"None", "none", true, {-1, -1}, {-1, -1, -1, -1}},
                      RoutingCase{"Empty", "", false, {-1, -1}, {-1, -1, -1, -1}},
                      RoutingCase{"TwoPieces", "I0 2,O1 3,", true, {2, -1}, {-1, 3, -1, -1}},
                      RoutingCase{"LastPieceWithoutComma", "O0 1,O3 0", true, {-1, -1}, {1, -1, -1, 0}},
                      RoutingCase{"OtherLettersIgnored", "X0 1,,o1 2,O2 2,", true, {-1, -1}, {-1, -1, 2, -1}},
                      RoutingCase{"LetterInsteadOfBlank", "I0x2,", false, {-1, -1}, {-1, -1, -1, -1}},
                      RoutingCase{"StopsAtTheBadPiece", "O0 1,I1x2,O2 2,", false, {-1, -1}, {1, -1, -1, -1}},
                      RoutingCase{"BeyondTheDevice", "O0 9,I1 1,", true, {-1, 1}, {-1, -1, -1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterfaceQSATest, RoutingTextListsRoutedChannelsInputsFirstAndReadsBack)
{
    NullInterface bridge(2, 4, deviceWith(4, 4));
    openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    // The text names the output first; reading it back gives the input first, so the order comes
    // from the bridge and not from the text applied.
    ASSERT_TRUE(bridge.applyRoutingText(Hcy::GP::W("O1 3,I0 2,")));
    EXPECT_EQ(utf8(bridge.routingText()), "I0 2,O1 3,");
    // With no channel routed the text is the word none, and the same word is accepted when
    // applied.
    ASSERT_TRUE(bridge.applyRoutingText(u"none"));
    EXPECT_EQ(utf8(bridge.routingText()), "none");
}

// Records every block's captured output of the null device.
std::vector<float> capturedChannel(Hcy::QSA::NullAudioDevice& device, uint32_t channel)
{
    const auto& captured = device.captured();
    // Cuts the buffer at capturedFrames(), so that samples beyond what the device has delivered do
    // not enter the comparison.
    return std::vector<float>(captured[channel].begin(), captured[channel].begin() + std::ptrdiff_t(device.capturedFrames()));
}

TEST_F(InterfaceQSATest, BlocksCarryRoutedChannelsAndSilenceTheDeviceChannelsNobodyUses)
{
    NullDeviceConfig config = deviceWith(2, 4);
    // A different constant for each input makes a sample tell where it came from: 0.5 is device
    // input 0, -0.25 is device input 1.
    config.generator = [](uint32_t channel, uint64_t, float* samples, uint32_t frames) {
        std::fill(samples, samples + frames, channel == 0 ? 0.5f : -0.25f);
    };
    // Room for the four blocks of 256 frames pumped below.
    config.captureFrames = 256 * 4;
    NullInterface bridge(2, 4, config);
    TestInstrument* instrument = openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    // Engine outputs 0 and 1 swapped onto device channels 1 and 0; engine
    // outputs 2 and 3 go nowhere.
    ASSERT_TRUE(bridge.applyRoutingText(Hcy::GP::W("I0 0,I1 1,O0 1,O1 0,")));
    // Started after the routing is in place, so the first captured block already has the swapped
    // channels.
    ASSERT_TRUE(bridge.currentDevice().start());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(bridge.nullDevice()->pumpBlock());
    bridge.currentDevice().stop();

    EXPECT_EQ(instrument->blocks.load(), 4u);
    EXPECT_EQ(instrument->lastFrames.load(), 256u);
    EXPECT_TRUE(instrument->audioThread.load());
    // On x86, 0x9F80 is the power-on value 0x1F80 with bit 15, flush-to-zero, added. The
    // instrument reads the register inside its block, so this checks the mode on the processing
    // thread.
    EXPECT_EQ(instrument->mxcsr.load(), 0x9F80u);
    Hcy::QSA::NullAudioDevice& device = *bridge.nullDevice();
    // Four blocks of 256 frames. This has to be an ASSERT before the loops: with nothing captured
    // they would have no samples to compare and would pass.
    ASSERT_EQ(device.capturedFrames(), 1024u);
    // Device input 0 feeds engine input 0, the instrument copies that to engine output 0, and "O0
    // 1" puts it on device channel 1. The -0.25 crosses over to device channel 0 in the same way.
    for (float s : capturedChannel(device, 1)) ASSERT_EQ(s, 0.5f);
    for (float s : capturedChannel(device, 0)) ASSERT_EQ(s, -0.25f);
    // Device channels without an engine output must be filled with zeros, or they would carry
    // whatever the buffer held.
    for (float s : capturedChannel(device, 2)) ASSERT_EQ(s, 0.0f);
    for (float s : capturedChannel(device, 3)) ASSERT_EQ(s, 0.0f);
}

// Goes through the reasons for silence one after another on the same bridge. Returning to the
// constant 0.25 in between shows that a silent block comes from the condition under test and not
// from the one before.
TEST_F(InterfaceQSATest, TheDeviceHearsSilenceWhenSuspendedNotReadyOrTheLockIsBusy)
{
    NullDeviceConfig config = deviceWith(0, 2);
    config.captureFrames = 256 * 8;
    NullInterface bridge(0, 2, config);
    // The instrument runs at the rate it started with until a device rate
    // is set that it cannot follow.
    openBridge(bridge, {22222});
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    Hcy::QSA::NullAudioDevice& device = *bridge.nullDevice();
    // Reads the newest sample of the left channel. At least one block must have been captured,
    // because the index is capturedFrames() - 1.
    auto lastBlockLeft = [&] { return device.captured()[0][device.capturedFrames() - 1]; };

    // The bridge runs: the instrument's constant arrives.
    ASSERT_TRUE(device.pumpBlock());
    EXPECT_EQ(lastBlockLeft(), 0.25f);

    // Calls come in pairs: true takes a suspension and false gives it back, after which the next
    // block sounds again.
    bridge.suspendProcessing(true);
    ASSERT_TRUE(device.pumpBlock());
    EXPECT_EQ(lastBlockLeft(), 0.0f);
    bridge.suspendProcessing(false);
    ASSERT_TRUE(device.pumpBlock());
    EXPECT_EQ(lastBlockLeft(), 0.25f);

    // Another thread holds the interface lock: this block is not waited for.
    std::atomic<bool> held{false}, release{false};
    // The lock is taken on a second thread, as by someone else while the audio callback runs.
    std::thread holder([&] {
        bridge.m_lock.enter();
        // Set after the lock is entered, so the pump below cannot run before the lock is really
        // held.
        held = true;
        while (!release) std::this_thread::yield();
        bridge.m_lock.leave();
    });
    while (!held) std::this_thread::yield();
    // The holder lets go only after this call has returned. If the block waited for the lock, the
    // test would hang here.
    ASSERT_TRUE(device.pumpBlock());
    EXPECT_EQ(lastBlockLeft(), 0.0f);
    // Released and joined before the flags captured by the thread go out of scope.
    release = true;
    holder.join();

    // A rate the instrument cannot run at leaves the bridge not ready.
    device.stop();
    // The instrument accepts 22222 and nothing else, so a device rate of 48000 leaves it unable to
    // run.
    bridge.setDeviceSampleRate(48000);
    EXPECT_FALSE(bridge.isReady());
    ASSERT_TRUE(device.start());
    // The device itself still runs and delivers its block; it is the bridge that fills it with
    // silence.
    ASSERT_TRUE(device.pumpBlock());
    // Index 255 is the last sample of a first block. It held 0.25 after the first pump, so the
    // zero comes from the block after the restart.
    EXPECT_EQ(device.captured()[0][255], 0.0f);
}

// Names come from the instrument's stereo pairs: outputs 0 and 1 are "Out 1", 2 and 3 are "Out 2",
// with L or R for the side.
TEST_F(InterfaceQSATest, EngineChannelNamesComeFromTheInstrumentsBlocks)
{
    NullInterface bridge(0, 4, deviceWith(0, 4));
    openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    String text;
    EXPECT_TRUE(bridge.getOutputChannelName(0, text));
    EXPECT_EQ(utf8(text), "Out 1 L");
    EXPECT_TRUE(bridge.getOutputChannelName(3, text));
    EXPECT_EQ(utf8(text), "Out 2 R");
    // Engine output 0 is taken off the device, so channel 0 has no engine channel to be named
    // after.
    ASSERT_TRUE(bridge.setChannel(0, -1, true));
    EXPECT_FALSE(bridge.getOutputChannelName(0, text)); // nothing routed there
    EXPECT_FALSE(bridge.getInputChannelName(0, text));

    // A single output has no side to tell apart, so its name carries no L or R.
    NullInterface mono(0, 1, deviceWith(0, 2));
    openBridge(mono);
    ASSERT_TRUE(mono.selectAudioDevice(mono.nullDevice(), false));
    EXPECT_TRUE(mono.getOutputChannelName(0, text));
    EXPECT_EQ(utf8(text), "Out 1");
}

TEST_F(InterfaceQSATest, ARefusedRateLeavesDeviceAndBridgeAtTheRateBefore)
{
    NullInterface bridge(0, 2, deviceWith(0, 2));
    openBridge(bridge, {48000});
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    ASSERT_TRUE(bridge.setSampleRate(48000));
    // The device does not offer 32000. The bridge has to return to 48000 and start the device
    // again, since it was running before the attempt.
    EXPECT_FALSE(bridge.setSampleRate(32000));
    uint32_t rate = 0;
    EXPECT_TRUE(bridge.currentDevice().getSampleRate(rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(bridge.deviceSampleRate(), 48000u);
    EXPECT_TRUE(bridge.currentDevice().isRunning()); // restarted
    // The device offers 44100, 48000, 88200 and 96000; the instrument only
    // runs at 48000, which 96000 reaches by halving and 44100 by the fallback.
    std::vector<uint32_t> rates;
    bridge.listSampleRates(rates);
    // 88200 is missing because half of it is 44100, a rate the instrument does not run at.
    EXPECT_EQ(rates, std::vector<uint32_t>({44100, 48000, 96000}));
    ASSERT_TRUE(bridge.setSampleRate(96000));
    // The device runs at 96000 and the engine at half of that, with the bridge converting between
    // them.
    EXPECT_EQ(bridge.engineSampleRate(), 48000u);
    EXPECT_TRUE(bridge.isResampling());
}

TEST_F(InterfaceQSATest, ADeviceThatCannotOpenLeavesNothingSelectedAndNothingRouted)
{
    NullDeviceConfig config = deviceWith(2, 2);
    // An input file that does not exist makes the device's open fail.
    config.inputWavPath = (dir / "missing.wav").string();
    NullInterface bridge(2, 2, config);
    openBridge(bridge);
    EXPECT_FALSE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    // The failed device must not stay selected, and the identical routing that comes with a
    // selection must not be left behind.
    EXPECT_EQ(bridge.currentDevice().device(), nullptr);
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({-1, -1}));
    EXPECT_EQ(inputs(bridge), std::vector<int32_t>({-1, -1}));
    // An address that belongs to no device. The bridge must look the pointer up among the listed
    // devices before using it, as there is no device object behind it.
    int notListed = 0;
    EXPECT_FALSE(bridge.selectAudioDevice(reinterpret_cast<AudioDevice*>(&notListed), true));
}

TEST_F(InterfaceQSATest, DevicesAndDriversAreListed)
{
    NullInterface bridge(0, 2);
    QsaTest::FakeDriver* fake = nullptr;
    withFakeDriver(bridge, fake);
    openBridge(bridge);
    fake->addDevice(new QsaTest::FakeDevice(fake, "Card", 2, 2));
    fake->addDevice(new QsaTest::FakeDevice(fake, "Desk", 2, 2, 1));
    std::map<AudioDevice*, String> devices;
    bridge.listAudioDevices(devices);
    // The null device and the two fakes.
    EXPECT_EQ(devices.size(), 3u);
    const String test = u"Test";
    // The map still holds three entries from the call before. Two afterwards means that the list
    // is emptied before it is filled.
    bridge.listAudioDevices(devices, &test);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(utf8(devices[fake->deviceAt(1)]), "Desk");
    std::vector<String> names;
    bridge.listDriverNames(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(utf8(names[0]), "Null");
    EXPECT_EQ(utf8(names[1]), "Test");
}

TEST_F(InterfaceQSATest, DeviceQueriesDoNotWaitForADeviceSwitch)
{
    NullInterface bridge(0, 2);
    openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    LockedAudioDevice& device = bridge.currentDevice();
    uint32_t rate = 0, count = 0;
    ASSERT_TRUE(device.getSampleRate(rate));
    // Holds the write lock on the same thread that then asks the questions. A query that waited
    // for the lock would hang the test.
    ASSERT_TRUE(device.lock().lockWrite()); // a switch in progress
    EXPECT_FALSE(device.getSampleRate(rate));
    // The variable held the rate read before the lock was taken, so zero shows that a failed query
    // resets its result instead of leaving an old value.
    EXPECT_EQ(rate, 0u);
    EXPECT_FALSE(device.getOutputChannelCount(count));
    // Filled beforehand so that the empty name afterwards proves the query cleared it.
    String name = u"x";
    EXPECT_FALSE(device.getOutputChannelName(0, name));
    EXPECT_TRUE(name.empty());
    device.lock().unlockWrite();
    EXPECT_TRUE(device.getOutputChannelCount(count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(utf8(device.deviceName()), "Null audio device");
    EXPECT_EQ(utf8(device.driverName()), "Null");
}

// The device in use selected again (reopened with other settings): it keeps
// the routing it has, its channels on again, and the stored routing is
// neither written nor read back.
TEST_F(InterfaceQSATest, TheDeviceInUseSelectedAgainKeepsItsRoutingAndLeavesTheStoredOne)
{
    NullInterface bridge(2, 4, deviceWith(2, 4));
    openBridge(bridge);
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    ASSERT_TRUE(bridge.applyRoutingText(Hcy::GP::W("I0 1,O0 1,O1 0,")));
    // Applying a text changes the live routing alone. In the other tests the stored value appears
    // after saveConfiguration() or once the device has gone.
    EXPECT_EQ(routingValue("Null", "Null audio device"), "<absent>");
    // Adds a route the stored side knows nothing of; it survives the second selection only if the
    // live routing is kept.
    ASSERT_TRUE(bridge.setChannel(2, 3, true));
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    EXPECT_EQ(utf8(bridge.routingText()), "I0 1,O0 1,O1 0,O2 3,");
    EXPECT_EQ(routingValue("Null", "Null audio device"), "<absent>") << "nothing stored halfway";
    bool on = false;
    ASSERT_TRUE(bridge.currentDevice().device()->isOutputChannelEnabled(3, on));
    EXPECT_TRUE(on) << "the reopened device has its routed channels on";
}

// ---- configuration --------------------------------------------------------------

TEST_F(InterfaceQSATest, TheConfigurationIsSavedAndLoadedThroughTheRegistry)
{
    {
        // The first bridge lives in its own block and is gone before the second is built, so
        // whatever the second one finds has come through the registry.
        NullInterface bridge(2, 4, deviceWith(2, 4));
        openBridge(bridge);
        ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
        ASSERT_TRUE(bridge.applyRoutingText(Hcy::GP::W("I0 1,O0 1,O1 0,")));
        ASSERT_TRUE(bridge.setSampleRate(96000));
        uint32_t frames = 128;
        ASSERT_TRUE(bridge.currentDevice().setBlockSize(frames));
        bridge.setMasterDelayCompensation(120);
        bridge.saveConfiguration();
    }
    // The driver's name, a blank and the device's name: "Null" and "Null audio device".
    EXPECT_EQ(storedText("AB2 AudioDevice"), "Null Null audio device");
    EXPECT_EQ(storedNumber("AB2 AudioSampleRate"), 96000);
    EXPECT_EQ(storedNumber("AB2 AudioBlockSize"), 128);
    EXPECT_EQ(storedNumber("AB2 MasterDelayComp"), 120);
    EXPECT_EQ(routingValue("Null", "Null audio device"), "I0 1,O0 1,O1 0,");
    EXPECT_EQ(storedNumber("AB2 OutputChannel 0"), -12345); // the routing value holds it

    NullInterface bridge(2, 4, deviceWith(2, 4));
    openBridge(bridge);
    ASSERT_TRUE(bridge.loadConfiguration());
    ASSERT_NE(bridge.currentDevice().device(), nullptr);
    EXPECT_TRUE(bridge.currentDevice().isRunning());
    // The stored text names input 0 only, so input 1 ends unrouted and does not get the identical
    // route.
    EXPECT_EQ(inputs(bridge), std::vector<int32_t>({1, -1}));
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0, -1, -1}));
    uint32_t rate = 0, frames = 0;
    EXPECT_TRUE(bridge.currentDevice().getSampleRate(rate));
    EXPECT_EQ(rate, 96000u);
    EXPECT_EQ(bridge.deviceSampleRate(), 96000u);
    EXPECT_TRUE(bridge.currentDevice().getBlockSize(frames));
    EXPECT_EQ(frames, 128u);
    EXPECT_EQ(bridge.masterDelayCompensation(), 120);
    EXPECT_EQ(storedText("AB2 AudioDevice"), "Null Null audio device");
    // Loading selects a device, sets its rate and restores the routing; whatever it suspended on
    // the way must be released at the end.
    EXPECT_EQ(bridge.suspendCount(), 0);
}

TEST_F(InterfaceQSATest, TheOlderSampleRateValueIsUsedOnceAndOddValuesFallBack)
{
    using namespace Hcy::GP;
    Registry::writeString("AB2 AudioDevice", "Null Null audio device", 0);
    // Both values are present with different rates, so the result shows which one wins: the older
    // name gives 88200, the newer one 48000.
    Registry::writeNumber("AB2 SampleRate", 88200, 0);
    Registry::writeNumber("AB2 AudioSampleRate", 48000, 0);
    // One above the upper limit of 300. A value out of range falls back to 0 and is not clamped to
    // the limit.
    Registry::writeNumber("AB2 MasterDelayComp", 301, 0);
    NullInterface bridge(0, 2, deviceWith(0, 2));
    openBridge(bridge);
    ASSERT_TRUE(bridge.loadConfiguration());
    uint32_t rate = 0;
    EXPECT_TRUE(bridge.currentDevice().getSampleRate(rate));
    EXPECT_EQ(rate, 88200u);
    EXPECT_EQ(storedNumber("AB2 SampleRate"), -12345); // deleted
    EXPECT_EQ(bridge.masterDelayCompensation(), 0);    // outside 0..300
    bridge.saveConfiguration();
    // The rate taken from the older value now stands under the newer name and replaces the 48000
    // there.
    EXPECT_EQ(storedNumber("AB2 AudioSampleRate"), 88200);

    // A stored rate of 0 means 44100.
    Registry::writeNumber("AB2 AudioSampleRate", 0, 0);
    ASSERT_TRUE(bridge.loadConfiguration());
    EXPECT_TRUE(bridge.currentDevice().getSampleRate(rate));
    EXPECT_EQ(rate, 44100u);
}

TEST_F(InterfaceQSATest, WithoutARoutingValueTheChannelValuesOfTheSameDeviceApply)
{
    using namespace Hcy::GP;
    // The channel values carry no device name of their own; they belong to the device stored here.
    Registry::writeString("AB2 AudioDevice", "Null Null audio device", 0);
    Registry::writeNumber("AB2 OutputChannel 0", 1, 0);
    Registry::writeNumber("AB2 OutputChannel 1", 0, 0);
    Registry::writeNumber("AB2 InputChannel 1", 0, 0);
    NullInterface bridge(2, 3, deviceWith(2, 2));
    openBridge(bridge);
    ASSERT_TRUE(bridge.loadConfiguration());
    // Outputs 0 and 1 are crossed as stored. Output 2 has no value and stays at -1, as does input
    // 0 in the next line.
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0, -1}));
    EXPECT_EQ(inputs(bridge), std::vector<int32_t>({-1, 0}));
    // Saving moves them into the routing value and removes the old values.
    bridge.saveConfiguration();
    EXPECT_EQ(routingValue("Null", "Null audio device"), "I1 0,O0 1,O1 0,");
    EXPECT_EQ(storedNumber("AB2 OutputChannel 0"), -12345);
    EXPECT_EQ(storedNumber("AB2 InputChannel 1"), -12345);
}

// The bridge offers no Jack device here. Loading must not overwrite the stored choice, or the
// user's device would be forgotten after one start without it.
TEST_F(InterfaceQSATest, AStoredDeviceThatIsGoneLoadsNothingAndKeepsItsName)
{
    Hcy::GP::Registry::writeString("AB2 AudioDevice", "Jack Jack audio device", 0);
    NullInterface bridge(0, 2);
    openBridge(bridge);
    EXPECT_FALSE(bridge.loadConfiguration());
    EXPECT_EQ(bridge.currentDevice().device(), nullptr);
    EXPECT_EQ(storedText("AB2 AudioDevice"), "Jack Jack audio device");
}

// Writes the three strings in the order the bridge reads them: driver name, device name, routing
// text. The first two decide whether the third is applied.
void writeRoutingFile(const fs::path& path, const char* driver, const char* device, const char* text)
{
    Hcy::GP::FileStream file;
    // A failure here ends this helper but not the calling test.
    ASSERT_TRUE(file.open(Hcy::GP::FileName(Hcy::GP::pathFromNative(path.string())), 2));
    file.writeString(Hcy::GP::W(driver));
    file.writeString(Hcy::GP::W(device));
    file.writeString(Hcy::GP::W(text));
}

TEST_F(InterfaceQSATest, AUserRoutingFileAppliesOnlyToItsOwnDevice)
{
    NullInterface bridge(0, 2, deviceWith(0, 2));
    openBridge(bridge);
    const fs::path good = dir / "good.routing";
    const String goodPath = Hcy::GP::pathFromNative(good.string());
    writeRoutingFile(good, "Null", "Null audio device", "O0 1,O1 0,");
    EXPECT_FALSE(bridge.loadUserRoutingFile(goodPath)); // no device yet

    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), false));
    ASSERT_TRUE(bridge.loadUserRoutingFile(goodPath));
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0}));
    // A file that was accepted is remembered by its path, which later loads use.
    EXPECT_EQ(storedText("AB2 AudioIO UserConfigFile"), good.string());

    const struct {
        const char* name;
        const char* driver;
        const char* device;
    } refused[] = {{"empty-driver", "", "Null audio device"}, {"other-driver", "Jack", "Null audio device"},
                   {"other-device", "Null", "Jack audio device"}};
    for (const auto& r : refused) {
        const fs::path path = dir / r.name;
        // This text would put output 0 on channel 0. The routing staying at {1, 0} therefore shows
        // that the refused file was not applied.
        writeRoutingFile(path, r.driver, r.device, "O0 0,");
        EXPECT_FALSE(bridge.loadUserRoutingFile(Hcy::GP::pathFromNative(path.string()))) << r.name;
        EXPECT_EQ(storedText("AB2 AudioIO UserConfigFile"), "") << r.name;
        EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0})) << r.name;
    }
    EXPECT_FALSE(bridge.loadUserRoutingFile(Hcy::GP::pathFromNative((dir / "missing").string())));

    // The stored file is the first source of routing when loading.
    Hcy::GP::Registry::writeString("AB2 AudioIO UserConfigFile", goodPath, 0);
    bridge.saveConfiguration();
    // Clears the live routing after saving, so that the {1, 0} below has to come from loading.
    ASSERT_TRUE(bridge.applyRoutingText(u"none"));
    ASSERT_TRUE(bridge.loadConfiguration());
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0}));
}

// The device goes and comes back under the same name, but as a new object; the bridge has to
// recognise it by its names, because the old pointer is gone.
TEST_F(InterfaceQSATest, AnUnpluggedDeviceIsReopenedWithItsRateAndRoutingWhenItComesBack)
{
    NullInterface bridge(0, 2);
    QsaTest::FakeDriver* fake = nullptr;
    withFakeDriver(bridge, fake);
    openBridge(bridge);
    fake->addDevice(new QsaTest::FakeDevice(fake, "Card", 2, 0));
    ASSERT_TRUE(bridge.selectAudioDevice(fake->deviceAt(0), true));
    ASSERT_TRUE(bridge.setSampleRate(96000));
    ASSERT_TRUE(bridge.applyRoutingText(Hcy::GP::W("O0 1,O1 0,")));

    // Losing the device clears the pointer, but the bridge keeps the name and stores the routing,
    // which is what it needs for the return.
    fake->removeDeviceByKey(0);
    EXPECT_EQ(bridge.currentDevice().device(), nullptr);
    EXPECT_EQ(utf8(bridge.currentDevice().deviceName()), "Card"); // remembered
    EXPECT_EQ(routingValue("Test", "Card"), "O0 1,O1 0,");

    auto* back = new QsaTest::FakeDevice(fake, "Card", 2, 0);
    // The returning device stands at another rate, so 96000 afterwards means the bridge set it
    // again.
    back->rate = 44100;
    // The reopening happens within this call, so the checks follow without waiting.
    fake->addDevice(back);
    EXPECT_EQ(bridge.currentDevice().device(), back);
    EXPECT_TRUE(back->isOpen());
    EXPECT_TRUE(back->isRunning());
    EXPECT_EQ(back->rate, 96000u);
    EXPECT_EQ(outputs(bridge), std::vector<int32_t>({1, 0}));

    // Another device of another name is only listed.
    fake->removeDeviceByKey(0);
    fake->addDevice(new QsaTest::FakeDevice(fake, "Other", 2, 0));
    EXPECT_EQ(bridge.currentDevice().device(), nullptr);
}

TEST_F(InterfaceQSATest, ADeviceBackThatWillNotStartStaysLostAndIsRetried)
{
    NullInterface bridge(0, 2);
    QsaTest::FakeDriver* fake = nullptr;
    withFakeDriver(bridge, fake);
    openBridge(bridge);
    // No retry while the arrival is looked at.
    bridge.setDeviceRetryInterval(3600 * 1000);
    // The retry interval just set is far longer than the test, so what happens on the device's
    // return is the work of the arrival alone.
    fake->addDevice(new QsaTest::FakeDevice(fake, "Card", 2, 0));
    ASSERT_TRUE(bridge.selectAudioDevice(fake->deviceAt(0), true));
    fake->removeDeviceByKey(0);
    ASSERT_TRUE(bridge.isDeviceLost());

    // Back, but its start fails: it is not taken as found, and not held.
    auto* back = new QsaTest::FakeDevice(fake, "Card", 2, 0);
    // Must be set before addDevice(), which already tries to start the device.
    back->startFails = true;
    fake->addDevice(back);
    EXPECT_EQ(bridge.currentDevice().device(), nullptr);
    // The bridge got as far as opening the device; after the failed start it must close it again
    // and go on counting it as lost.
    EXPECT_FALSE(back->isOpen());
    EXPECT_TRUE(bridge.isDeviceLost());

    // Once it runs again the retry finds it.
    back->startFails = false;
    bridge.setDeviceRetryInterval(5);
    // The retry comes in its own time and not from a call made here, so the result is polled for.
    EXPECT_TRUE(TestSupport::eventually([&] { return !bridge.isDeviceLost(); }));
    EXPECT_EQ(bridge.currentDevice().device(), back);
    EXPECT_TRUE(back->isRunning());
}

// ---- listeners ----------------------------------------------------------------

class RecordingListener : public Hcy::UIA::EventTarget {
public:
    // Notes the event codes in the order they arrive. onGuiThread can only go from true to false:
    // one call on another thread is enough, and later calls cannot hide it.
    bool handleEvent(int32_t type, void*) override
    {
        onGuiThread = onGuiThread && Hcy::UIA::isGuiThread();
        types.push_back(type);
        return true;
    }
    std::vector<int32_t> types;
    bool onGuiThread = true;
};

TEST_F(InterfaceQSATest, ListenersHearDeviceEventsOnTheGuiThreadWhileTheInterfaceIsOpen)
{
    // The window that events are posted through must exist before the bridge opens. It is
    // destroyed after the inner block, when the bridge and its listeners are gone.
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        NullInterface bridge(0, 2);
        QsaTest::FakeDriver* fake = nullptr;
        withFakeDriver(bridge, fake);
        RecordingListener listener, removed;
        // Listeners can be added before the bridge opens; the second is taken out again and must
        // hear nothing.
        bridge.addEventListener(&listener);
        bridge.addEventListener(&removed);
        bridge.removeEventListener(&removed);
        openBridge(bridge);
        Hcy::UIA::processPendingEvents(); // the null device's arrival at open
        listener.types.clear();

        fake->addDevice(new QsaTest::FakeDevice(fake, "Card", 2, 0));
        ASSERT_TRUE(bridge.selectAudioDevice(fake->deviceAt(0), false));
        // From a driver's thread: still delivered on the GUI thread.
        std::thread([&] { fake->removeDeviceByKey(0); }).join();
        // The removal has finished with the join, so its event has been posted; delivery waits
        // until this thread handles its events.
        EXPECT_TRUE(listener.types.empty()); // nothing before the loop runs
        Hcy::UIA::processPendingEvents();
        // Events arrive in the order they were posted, although the last one was posted from
        // another thread.
        EXPECT_EQ(listener.types, std::vector<int32_t>({15708, 15710, 15709}));
        EXPECT_TRUE(listener.onGuiThread);
        EXPECT_TRUE(removed.types.empty());

        bridge.close();
        listener.types.clear();
        bridge.blockSizeChanged(nullptr, 64); // closed: posted, never delivered
        Hcy::UIA::processPendingEvents();
        EXPECT_TRUE(listener.types.empty());
    }
    Hcy::UIA::destroyAsyncEventWindow();
}

// ---- incoming MIDI ----------------------------------------------------------------

TEST_F(InterfaceQSATest, IncomingMidiLandsOnTheFrameOfItsTimeStamp)
{
    NullDeviceConfig config = deviceWith(0, 2);
    // Times are in microseconds: the first block is stamped at 10 s.
    config.startTime = 10000000;
    NullInterface bridge(0, 2, config);
    struct Seen {
        uint64_t block;
        int32_t frame;
        uint32_t message;
    };
    std::vector<Seen> seen;
    // The callback runs in each block and copies the events out, because the list is emptied once
    // the block is done. Block numbers begin at 1.
    auto instrument = std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{},
                                                       [&](TestInstrument& self, uint32_t) {
                                                           EventList& list = self.host()->eventChannel(0).list;
                                                           for (EventNode* n = list.first(); n; n = n->next)
                                                               seen.push_back({self.blocks.load(), n->event.frame,
                                                                               n->event.messageWord()});
                                                       });
    bridge.setInstrument(std::move(instrument));
    ASSERT_TRUE(bridge.open());
    ASSERT_TRUE(bridge.selectAudioDevice(bridge.nullDevice(), true));
    ASSERT_TRUE(bridge.setSampleRate(48000));

    auto queue = [&](uint64_t time, uint32_t message) {
        MidiEvent event;
        event.time = time;
        event.setMessageWord(message);
        bridge.queueMidiEvent(nullptr, event);
    };
    queue(10000000, 0x7F3C90);           // at the first block's start
    // One block of 256 frames at 48000 Hz lasts 5333 us, so 2000 us early is still within a
    // period. The event is kept and placed on frame 0.
    queue(10000000 - 2000, 0x4007B0);    // before it, within one block period
    queue(9000000, 0x0007B0);            // a second before: no block took it
    queue(10000000 + 1000000, 0x7F3E90); // one second later
    queue(10000000 + 2000, 0xF8);        // a clock tick: nobody follows clock here
    // 200 blocks are 51200 frames, enough to go past the event at frame 48000.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(bridge.nullDevice()->pumpBlock());

    // Of the five messages the old one and the clock tick are missing; only the old one counts as
    // stale.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].block, 1u);
    EXPECT_EQ(seen[0].frame, 0);
    EXPECT_EQ(seen[0].message, 0x7F3C90u);
    EXPECT_EQ(seen[1].block, 1u);
    EXPECT_EQ(seen[1].frame, 0);
    EXPECT_EQ(seen[1].message, 0x4007B0u);
    // 48000 frames later: block 188 (frames 47872..48127), frame 128.
    EXPECT_EQ(seen[2].block, 188u);
    EXPECT_EQ(seen[2].frame, 128);
    EXPECT_EQ(bridge.staleMidiEvents(), 1u);
    EXPECT_TRUE(bridge.eventChannel(0).list.empty()); // emptied after each block

    // With bit 0 of the event-kind mask clear, incoming MIDI is dropped.
    EXPECT_EQ(bridge.eventKindMask(), 7u);
    bridge.setEventKindMask(6);
    const uint64_t nextBlock = static_cast<TestInstrument*>(bridge.instrument())->blocks.load();
    // With 200 blocks done this gives 10000000 + 1066666 us. The message is on time for the next
    // block, so the mask is the one reason for it not to arrive.
    queue(10000000 + nextBlock * 256 * 1000000 / 48000, 0x7F4090); // the next block's start
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(bridge.nullDevice()->pumpBlock());
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(bridge.defaultMidiPort(), -1);
}

// ---- on a real Jack server --------------------------------------------------------

class JackInterface : public InterfaceQSA {
public:
    using InterfaceQSA::InterfaceQSA;
    // Closes while this class is still whole: once the base destructor runs, virtual calls no
    // longer reach the overrides here. It also covers a test that ends early at a failed ASSERT.
    ~JackInterface() override
    {
        if (isOpen()) close();
    }

protected:
    void createDrivers() override { addAudioDriver(std::make_unique<Hcy::QSA::JackDriver>(this)); }
};

// The same path with a real server: the server calls the engine, so the test watches from a second
// client and waits for results instead of pumping blocks.
TEST_F(InterfaceQSATest, OnJackTheEngineRunsOnTheProcessThreadWithPortsNamedByItsBlocks)
{
    REQUIRE_JACK_SERVER(server);
    JackInterface bridge(2, 2);
    TestInstrument* instrument = openBridge(bridge);
    std::map<AudioDevice*, String> devices;
    const String jack = u"Jack";
    bridge.listAudioDevices(devices, &jack);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(bridge.selectAudioDevice(devices.begin()->first, true));
    ASSERT_TRUE(bridge.setSampleRate(48000));
    EXPECT_FALSE(bridge.setSampleRate(44100)); // only the server's rate
    EXPECT_EQ(bridge.deviceSampleRate(), 48000u);

    // The ports appear under this client name, followed by a colon and the name from the
    // instrument's blocks.
    const std::string client = "Hcy" + utf8(String(Hcy::GP::getLibraryCaption()));
    TestSupport::JackLoopback loop;
    ASSERT_TRUE(loop.start());
    for (const char* port : {":Out 1 L", ":Out 1 R", ":In 1 L", ":In 1 R"})
        EXPECT_TRUE(loop.probe.hasPort(client + port)) << port;
    // The probe's 0.5 goes into engine input 0, which the instrument copies
    // to engine output 0; input 1 hears nothing.
    ASSERT_TRUE(loop.probe.connect("probe:send", client + ":In 1 L"));
    ASSERT_TRUE(loop.probe.connect(client + ":Out 1 L", "probe:left"));
    ASSERT_TRUE(loop.probe.connect(client + ":Out 1 R", "probe:right"));
    // The samples are collected on another thread, hence the mutex. Waiting for 4096 of them and a
    // last value of 0.5 lets the connections settle before anything is judged.
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard<std::mutex> hold(loop.mutex);
        return loop.heardLeft.size() >= 4096 && loop.heardLeft.back() == 0.5f;
    }, std::chrono::seconds(10)));
    {
        std::lock_guard<std::mutex> hold(loop.mutex);
        // Nothing is connected to "In 1 R", so the copy on the right output must be silent; sound
        // here would mean crossed channels.
        EXPECT_EQ(loop.heardRight.back(), 0.0f);
    }
    EXPECT_TRUE(instrument->audioThread.load());
    EXPECT_EQ(instrument->mxcsr.load(), 0x9F80u);
    EXPECT_EQ(instrument->lastFrames.load(), 256u);
    EXPECT_EQ(instrument->lastRate.load(), 48000u);
    EXPECT_GT(bridge.cpuLoad(), 0.0f);
    bridge.close();
}

} // namespace
