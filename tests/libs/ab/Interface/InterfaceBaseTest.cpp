/*
 * Drives a bridge and its test instrument by hand, block by block, and checks what reaches the
 * device buffers and what the instrument was told. Tests that run audio hand over an instrument,
 * start the bridge, bind plain vectors as device channels and run blocks through one helper that
 * stands in for a device thread. Others query rates, commands and instrument defaults without
 * starting. The CPU counter and the library's start state outlive a single test, so tests that
 * change them put them back.
 */
#include "libs/ab/Interface/InterfaceBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "libs/ab/Interface/Init_AB.h"
#include "libs/ab/Interface/Transport.h"
#include "libs/dsp/Init_DSP.h"
#include "libs/uia/Application.h"
#include "tests/libs/ab/Interface/BridgeTestSupport.h"

namespace {

using namespace BridgeTest;

// Binds device buffers into the interface's device-side lists the way the
// device interface does before each block.
struct DeviceBuffers {
    // The table holds raw pointers into the sample vectors, so these must not be resized
    // afterwards; a copy of this struct would still point at the original's samples.
    DeviceBuffers(uint32_t channels, uint32_t frames) : data(channels, std::vector<float>(frames)), table(channels)
    {
        for (uint32_t c = 0; c < channels; ++c) table[c] = data[c].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> table;
};

// Plays the device's part for one block. Binding comes first because the block's channels are
// taken from the bound buffers; process and endBlock run only after tryBeginBlock agreed. False
// means the bridge refused the block and the instrument was not run by it. A null input leaves the
// input list as it was.
bool runBlock(InterfaceBase& bridge, DeviceBuffers* in, DeviceBuffers& out, uint32_t frames)
{
    if (in) bridge.deviceInputList().bindBuffers(uint32_t(in->table.size()), frames, in->table.data(), true);
    bridge.deviceOutputList().bindBuffers(uint32_t(out.table.size()), frames, out.table.data(), true);
    if (!bridge.tryBeginBlock(frames)) return false;
    bridge.process();
    bridge.endBlock();
    return true;
}

// Outputs are grouped in pairs, so 3 channels need 2 blocks with 4 places. The place left over,
// channel 1 of block 1, is there but marked disabled.
TEST(InterfaceBaseTest, StereoBlocksCoverThreeOutputsAndTheFourthChannelStaysOff)
{
    InterfaceBase bridge(0, 3);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    AudioBlockList& outputs = bridge.instrument()->outputBlocks();
    ASSERT_EQ(outputs.blockCount(), 2u);
    EXPECT_EQ(outputs.block(0).channelCount(), 2u);
    EXPECT_EQ(outputs.block(1).channelCount(), 2u);
    EXPECT_FALSE(outputs.block(0).disabledChannels().test(0));
    EXPECT_FALSE(outputs.block(0).disabledChannels().test(1));
    EXPECT_FALSE(outputs.block(1).disabledChannels().test(0));
    EXPECT_TRUE(outputs.block(1).disabledChannels().test(1));
    EXPECT_EQ(bridge.instrument()->inputBlocks().blockCount(), 0u);

    // Three device buffers: the fourth block channel gets none.
    DeviceBuffers out(3, 64);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 64));
    EXPECT_EQ(outputs.block(1).channelCount(), 1u);
    // Device channel 2 is channel 0 of block 1; its last frame shows that the whole block of 64
    // was written.
    EXPECT_FLOAT_EQ(out.data[2][63], 0.25f);
    auto* instrument = static_cast<TestInstrument*>(bridge.instrument());
    EXPECT_EQ(instrument->activations.load(), 1);
    // No device rate was set, so this is the rate the bridge starts with.
    EXPECT_EQ(instrument->lastRate.load(), 44100u);
}

// The ratio is engine rate over device rate in lowest terms: 66150 over 88200 gives 3/4. An empty
// set of supported rates accepts the device rate as it is, and an engine rate of 0 means that none
// was found, with the ratio left at 1/1.
struct RateCase {
    uint32_t deviceRate;
    std::set<uint32_t> supported;
    uint32_t engineRate;
    uint32_t numerator;
    uint32_t denominator;
};

class RateAdaptationTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateAdaptationTest, FindsTheEngineRate)
{
    const RateCase& c = GetParam();
    InterfaceBase bridge(2, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge, c.supported));
    ASSERT_TRUE(bridge.start());
    // The rate changes after the start, so the search runs on a bridge that is already started and
    // the instrument is told the result.
    bridge.setDeviceSampleRate(c.deviceRate);
    EXPECT_EQ(bridge.deviceSampleRate(), c.deviceRate);
    EXPECT_EQ(bridge.engineSampleRate(), c.engineRate);
    EXPECT_EQ(bridge.ratioNumerator(), c.numerator);
    EXPECT_EQ(bridge.ratioDenominator(), c.denominator);
    // An engine rate of 0 differs from the device rate too, yet must not count as resampling.
    EXPECT_EQ(bridge.isResampling(), c.engineRate != c.deviceRate && c.engineRate != 0);
    EXPECT_EQ(bridge.isReady(), c.engineRate != 0);
    if (c.engineRate) {
        EXPECT_EQ(static_cast<TestInstrument*>(bridge.instrument())->lastRate.load(), c.engineRate);
        EXPECT_EQ(bridge.eventPositionScaling().enabled, bridge.isResampling());
    }
}

// The uneven ratio comes from 48000 / 11025: both divide by 75, which leaves 640 / 147.
INSTANTIATE_TEST_SUITE_P(Cases, RateAdaptationTest,
                         ::testing::Values(RateCase{48000, {}, 48000, 1, 1},
                                           // The search prefers the lower engine rate.
                                           RateCase{96000, {48000}, 48000, 1, 2},
                                           // Only the second pass (higher rates) finds it.
                                           RateCase{22050, {44100}, 44100, 2, 1},
                                           RateCase{88200, {66150}, 66150, 3, 4},
                                           // Nothing of the search: 44100 or 48000 themselves.
                                           RateCase{11025, {48000}, 48000, 640, 147},
                                           // Nothing at all: no engine rate, never ready.
                                           RateCase{48000, {12345}, 0, 1, 1}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(InterfaceBaseTest, ResamplingRunsTheEngineAtItsRateAndScalesEventPositions)
{
    InterfaceBase bridge(2, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{48000}));
    ASSERT_TRUE(bridge.start());
    bridge.setDeviceSampleRate(96000);
    EXPECT_DOUBLE_EQ(bridge.eventPositionScaling().engineToDeviceRatio, 0.5);
    // Positions scale by 48000 / 96000, so an event at device frame 480 falls on engine frame 240.
    EXPECT_EQ(bridge.toEngineFrames(480), 240u);

    // A DC input comes out as DC: both converters run and the engine sees
    // half the frames.
    DeviceBuffers in(2, 512), out(2, 512);
    for (auto& channel : in.data) std::fill(channel.begin(), channel.end(), 0.5f);
    auto* instrument = static_cast<TestInstrument*>(bridge.instrument());
    // Each block overwrites the output, so the checks below read only the twentieth, when the
    // converters have long been filled with the constant input.
    for (int block = 0; block < 20; ++block) ASSERT_TRUE(runBlock(bridge, &in, out, 512));
    // 512 device frames at ratio 1/2 are 256 engine frames; one frame of tolerance is left for the
    // converter's rounding.
    EXPECT_NEAR(instrument->lastFrames.load(), 256u, 1u);
    EXPECT_NEAR(out.data[0][500], 0.5f, 1e-3f);
    EXPECT_NEAR(out.data[1][10], 0.5f, 1e-3f);
}

// A missing engine rate does not make the start fail. The bridge counts as started but not as
// ready, and it is the block that gets refused.
TEST(InterfaceBaseTest, NoUsableRateMeansEveryBlockIsRefused)
{
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{12345}));
    // Here the rate is set before the start, unlike in the tests above, and the failed search must
    // still hold after it.
    bridge.setDeviceSampleRate(48000);
    ASSERT_TRUE(bridge.start());
    EXPECT_EQ(bridge.engineSampleRate(), 0u);
    EXPECT_FALSE(bridge.isReady());
    DeviceBuffers out(2, 64);
    EXPECT_FALSE(runBlock(bridge, nullptr, out, 64));
    EXPECT_FALSE(bridge.canRunAt(48000));
    EXPECT_TRUE(bridge.canRunAt(12345));
}

// The question can be asked before the start and needs only an instrument. For 88200 the half rate
// is 44100, which is supported; 96000 would need 147/320 to reach 44100 and is turned down.
TEST(InterfaceBaseTest, CanRunAtFallsBackBetween44100And48000)
{
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{44100}));
    EXPECT_TRUE(bridge.canRunAt(44100));
    EXPECT_TRUE(bridge.canRunAt(48000)); // through 44100
    EXPECT_TRUE(bridge.canRunAt(88200)); // ratio 1/2
    EXPECT_FALSE(bridge.canRunAt(96000));
}

TEST(InterfaceBaseTest, StartNeedsAnInstrumentThatOpens)
{
    InterfaceBase bridge(0, 2);
    EXPECT_FALSE(bridge.start());
    auto instrument = std::make_unique<TestInstrument>(&bridge);
    // Set before the move, since the bridge owns the instrument from then on.
    instrument->opens = false;
    bridge.setInstrument(std::move(instrument));
    EXPECT_FALSE(bridge.start());
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_FALSE(bridge.isReady());
}

// The count must stop at zero. If the first resume took it to -1, two suspends would give 1, the
// next resume 0, and the block expected to be refused after it would run.
TEST(InterfaceBaseTest, SuspendingNestsAndAResumeAtZeroChangesNothing)
{
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    DeviceBuffers out(2, 32);
    bridge.suspendProcessing(false);
    EXPECT_EQ(bridge.suspendCount(), 0);
    bridge.suspendProcessing(true);
    bridge.suspendProcessing(true);
    EXPECT_FALSE(runBlock(bridge, nullptr, out, 32));
    bridge.suspendProcessing(false);
    EXPECT_FALSE(runBlock(bridge, nullptr, out, 32));
    bridge.suspendProcessing(false);
    EXPECT_TRUE(runBlock(bridge, nullptr, out, 32));
}

// A clock that moves only when a test moves it, in microseconds, so that the load does not depend
// on the machine.
int64_t g_fakeCounter = 0;
int64_t fakeCounter() { return g_fakeCounter; }

// The load is 110 times the time spent over the block's duration: 10 ms of 10 ms reads 110, 5 ms
// of 10 ms reads 55. The instrument's callback holds a reference to the advance, so a new value
// counts from the next block on.
TEST(InterfaceBaseTest, CpuLoadReads110ForABlockThatTakesItsOwnDuration)
{
    InterfaceBase bridge(0, 2);
    uint32_t advance = 0;
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge, std::set<uint32_t>{},
                                                          [&](TestInstrument&, uint32_t) { g_fakeCounter += advance; }));
    ASSERT_TRUE(bridge.start());
    bridge.setDeviceSampleRate(48000);
    // The counter belongs to the class and not to this bridge, which is why the test resets it at
    // its end.
    InterfaceBase::setCounterForTest(&fakeCounter);
    DeviceBuffers out(2, 480);
    advance = 10000; // 480 frames at 48000 Hz: 10 ms
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 480));
    EXPECT_NEAR(bridge.cpuLoad(), 110.0f, 1e-3f);
    advance = 5000;
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 480));
    EXPECT_NEAR(bridge.cpuLoad(), 55.0f, 1e-3f);
    // Less than one tick: the last value stays.
    advance = 0;
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 480));
    EXPECT_NEAR(bridge.cpuLoad(), 55.0f, 1e-3f);
    InterfaceBase::setCounterForTest(nullptr);
}

// 0x9F80 is the processor's default 0x1F80, with all floating-point exceptions masked, plus the
// flush-to-zero bit 0x8000. The instrument records the register inside the block, and the test
// reads it again afterwards on the same thread.
TEST(InterfaceBaseTest, BlocksRunWithDenormalsFlushedAndTheCallersModeComesBack)
{
#if defined(__x86_64__) || defined(__i386__)
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    const uint32_t before = currentMxcsr();
    // If the thread already ran in this mode, the comparison after the block would pass without
    // showing that anything was restored.
    ASSERT_NE(before, 0x9F80u);
    DeviceBuffers out(2, 32);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 32));
    EXPECT_EQ(static_cast<TestInstrument*>(bridge.instrument())->mxcsr.load(), 0x9F80u);
    EXPECT_EQ(currentMxcsr(), before);
#else
    GTEST_SKIP() << "MXCSR exists on x86 only";
#endif
}

// Clamping is off until asked for: 3.0 first passes unchanged, then the same signal comes out as
// 1.0.
TEST(InterfaceBaseTest, OutputsAreClampedWhenAsked)
{
    InterfaceBase bridge(0, 2);
    auto instrument = std::make_unique<TestInstrument>(&bridge);
    instrument->constant = 3.0f;
    bridge.setInstrument(std::move(instrument));
    ASSERT_TRUE(bridge.start());
    DeviceBuffers out(2, 16);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 16));
    EXPECT_FLOAT_EQ(out.data[0][0], 3.0f);
    bridge.setOutputClamping(true);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 16));
    EXPECT_FLOAT_EQ(out.data[0][0], 1.0f);
}

// A mask change is a request: the instrument hears of it at once, but the block's disabled
// channels change only when the next block begins, so a running block keeps one layout throughout.
TEST(InterfaceBaseTest, MaskChangesApplyAtTheNextBlockAndTellTheInstrument)
{
    InterfaceBase bridge(0, 4);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    auto* instrument = static_cast<TestInstrument*>(bridge.instrument());
    AudioBlockList& outputs = instrument->outputBlocks();

    bridge.setOutputChannelEnabled(1, 0, false);
    EXPECT_EQ(instrument->layoutChanges.load(), 1);
    // The block learns of it only when the next block begins.
    EXPECT_FALSE(outputs.block(1).disabledChannels().test(0));
    // Every request while a change is pending tells the instrument again,
    // even one that changes nothing.
    bridge.setOutputChannelEnabled(1, 0, false);
    EXPECT_EQ(instrument->layoutChanges.load(), 2);

    DeviceBuffers out(4, 16);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 16));
    EXPECT_TRUE(outputs.block(1).disabledChannels().test(0));
    EXPECT_FALSE(outputs.block(1).allDisabled());
    // Channel 0 of block 1 is device channel 2. It must be silent, while its neighbour, device
    // channel 3, keeps playing.
    EXPECT_FLOAT_EQ(out.data[2][0], 0.0f);
    EXPECT_FLOAT_EQ(out.data[3][0], 0.25f);

    // Nothing pending, nothing changed: no call.
    bridge.setOutputChannelEnabled(1, 0, false);
    EXPECT_EQ(instrument->layoutChanges.load(), 2);

    // A whole block off, then on again.
    bridge.setOutputChannelEnabled(0, -1, false);
    EXPECT_EQ(bridge.outputMask(0), 0xFFFFFFFFu);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 16));
    EXPECT_TRUE(outputs.block(0).allDisabled());
    bridge.setOutputChannelEnabled(0, -1, true);
    ASSERT_TRUE(runBlock(bridge, nullptr, out, 16));
    EXPECT_FALSE(outputs.block(0).allDisabled());
    EXPECT_EQ(bridge.outputMask(0), 0u);
}

// Counts the notifications, so a missing call and a doubled one both show.
class CountingClock : public Transport {
public:
    void rateChanged() override { ++changes; }
    int changes = 0;
};

// The clock is attached before the start, because the start itself notifies: one call for it and
// one each for 48000 and 96000 make 3.
TEST(InterfaceBaseTest, TheClockHearsTheStartAndEveryRateChange)
{
    InterfaceBase bridge(0, 2);
    CountingClock clock;
    bridge.setClock(&clock);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    bridge.setDeviceSampleRate(48000);
    bridge.setDeviceSampleRate(96000);
    EXPECT_EQ(clock.changes, 3);
}

// Events are posted to both channels and no block runs, so only stop can have emptied the lists. A
// second start fails because the instrument went with the stop; pointers to it are dead from then
// on.
TEST(InterfaceBaseTest, StopDestroysTheInstrumentAndEmptiesTheEventLists)
{
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    ASSERT_TRUE(bridge.start());
    MidiEvent event;
    event.setMessageWord(0x90);
    bridge.postEvent(0, event);
    bridge.postEvent(1, event);
    bridge.stop();
    EXPECT_EQ(bridge.instrument(), nullptr);
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_TRUE(bridge.eventChannel(0).list.empty());
    EXPECT_TRUE(bridge.eventChannel(0).posted.empty());
    EXPECT_TRUE(bridge.eventChannel(1).posted.empty());
    EXPECT_FALSE(bridge.start());
}

TEST(InterfaceBaseTest, CommandsGiveSizesAndParameterTexts)
{
    InterfaceBase bridge(0, 2);
    bridge.setInstrument(std::make_unique<TestInstrument>(&bridge));
    // Starting at -1 shows that the zeros below were written by the call.
    int32_t size = -1, flag = -1;
    EXPECT_TRUE(bridge.getCommandSize(0, size, flag));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(bridge.getCommandSize(5, size, flag));
    EXPECT_EQ(size, 272);
    EXPECT_FALSE(bridge.getCommandSize(3, size, flag));
    EXPECT_TRUE(bridge.executeCommand(0, nullptr));
    EXPECT_FALSE(bridge.executeCommand(7, nullptr));

    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The size counts the terminator, so 4 bytes leave room for three characters.
    ParameterTextCommand command{0, 0.25f, sizeof buffer, buffer};
    EXPECT_TRUE(bridge.executeCommand(5, &command));
    EXPECT_STREQ(buffer, "0.2"); // "0.25", cut to the buffer
}

// ---- the instrument's defaults --------------------------------------------------

struct BlockNameCase {
    // Counted in characters without a terminator: "In 1" fits a room of 4.
    uint32_t room;
    bool output;
    const char* expected;
};

class BlockNameTest : public ::testing::TestWithParam<BlockNameCase> {};

// The name shrinks to fit while the arrangement stays stereo, whatever the room.
TEST_P(BlockNameTest, FitsTheRoom)
{
    InterfaceBase bridge(2, 2);
    TestInstrument instrument(&bridge);
    BlockInfo info;
    info.maxNameLength = GetParam().room;
    if (GetParam().output) instrument.getOutputBlockInfo(0, info);
    else instrument.getInputBlockInfo(0, info);
    EXPECT_EQ(Hcy::GP::toUtf8(info.name), GetParam().expected);
    EXPECT_EQ(info.arrangement, 2);
}

// The space goes first, then the word shrinks to its initial, then only the number is left. A room
// of 3 still gives "O1", since "Out1" needs 4. The case names join direction and room, which keeps
// them unique as the test library demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockNameTest,
    ::testing::Values(BlockNameCase{0, false, ""}, BlockNameCase{1, false, "1"}, BlockNameCase{2, false, "I1"},
                      BlockNameCase{3, false, "In1"}, BlockNameCase{4, false, "In 1"}, BlockNameCase{200, false, "In 1"},
                      BlockNameCase{1, true, "1"}, BlockNameCase{2, true, "O1"}, BlockNameCase{3, true, "O1"},
                      BlockNameCase{4, true, "Out1"}, BlockNameCase{5, true, "Out 1"}),
    [](const auto& info) { return std::string(info.param.output ? "Out" : "In") + std::to_string(info.param.room); });

// A single input makes the first input block mono, while three outputs still give a stereo first
// block.
TEST(InstrumentTest, AMonoHostGetsMonoBlocks)
{
    InterfaceBase bridge(1, 3);
    TestInstrument instrument(&bridge);
    BlockInfo info;
    instrument.getInputBlockInfo(0, info);
    EXPECT_EQ(info.arrangement, 1);
    instrument.getOutputBlockInfo(0, info);
    EXPECT_EQ(info.arrangement, 2);
}

// Indices count from 0 and names from 1, so index 2 reads "Param 3". Parsing clamps 2.5 to 1.0,
// and text that is no number returns false and leaves the caller's value alone.
TEST(InstrumentTest, ParameterDefaultsNameScaleAndParse)
{
    InterfaceBase bridge(0, 2);
    TestInstrument instrument(&bridge);
    String text;
    instrument.getParameterName(2, 20, text);
    EXPECT_EQ(Hcy::GP::toUtf8(text), "Param 3");
    instrument.getProgramName(0, text);
    EXPECT_EQ(Hcy::GP::toUtf8(text), "<empty>");
    instrument.getSecondaryName(0, text);
    EXPECT_EQ(Hcy::GP::toUtf8(text), "<empty>");
    ParameterInfo info;
    info.maxNameLength = 10;
    instrument.getParameterInfo(0, info);
    EXPECT_EQ(Hcy::GP::toUtf8(info.name), "Param 1");
    EXPECT_FLOAT_EQ(info.defaultValue, 0.5f);
    EXPECT_EQ(info.flag, 1);
    EXPECT_TRUE(instrument.getParameterText(0, 0.75f, text));
    EXPECT_EQ(Hcy::GP::toUtf8(text), "0.75");
    float value = -1.0f;
    EXPECT_TRUE(instrument.parseParameterText(0, Hcy::GP::W("2.5"), value));
    EXPECT_FLOAT_EQ(value, 1.0f); // clamped
    EXPECT_FALSE(instrument.parseParameterText(0, Hcy::GP::W("loud"), value));
    EXPECT_FLOAT_EQ(value, 1.0f);
    EXPECT_FLOAT_EQ(instrument.getParameterValue(0), 0.0f);
    EXPECT_TRUE(instrument.supportsSampleRate(12345) || !instrument.rates.empty());
}

TEST(InstrumentTest, HostBusyCountsOnTheApplicationNeverBelowZero)
{
    InterfaceBase bridge(0, 2);
    TestInstrument instrument(&bridge);
    instrument.enterHostBusy(); // no application: nothing happens
    // The smallest module that can be created; it is there to make the application known, as the
    // instrument is never handed it directly.
    struct Module : Hcy::UIA::AppModule {
        bool init() override { return true; }
        void exit(bool) override {}
    } module;
    Hcy::UIA::Application application;
    module.setApplication(&application);
    instrument.enterHostBusy();
    instrument.enterHostBusy();
    EXPECT_EQ(application.hostBusyCount(), 2);
    instrument.leaveHostBusy();
    instrument.leaveHostBusy();
    // One leave more than there were enters: the count has to stay at 0.
    instrument.leaveHostBusy();
    EXPECT_EQ(application.hostBusyCount(), 0);
}

// ---- library start -------------------------------------------------------------

TEST(AudioBridgeLibraryTest, StartsTheDspLibraryAndExitStopsIt)
{
    EXPECT_TRUE(Hcy::AB::initAudioBridgeLibrary());
    EXPECT_TRUE(Hcy::AB::isAudioBridgeLibraryStarted());
    EXPECT_TRUE(Hcy::DSP::isDSPStarted());
    Hcy::AB::exitAudioBridgeLibrary();
    EXPECT_FALSE(Hcy::AB::isAudioBridgeLibraryStarted());
    EXPECT_FALSE(Hcy::DSP::isDSPStarted());
    // A second round shows that the exit leaves nothing behind that would block a new start.
    EXPECT_TRUE(Hcy::AB::initAudioBridgeLibrary());
    Hcy::AB::exitAudioBridgeLibrary();
}

TEST(AudioBridgeLibraryDeathTest, SecondStartAndVersionMismatchAreFatal)
{
    // This style runs the test program anew for each death check, so the child does not inherit
    // the state of threads from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both starts happen inside the child, so the parent's library stays stopped for the checks
    // that follow.
    EXPECT_EXIT({ Hcy::AB::initAudioBridgeLibrary(); Hcy::AB::initAudioBridgeLibrary(); },
                ::testing::ExitedWithCode(1), "Init_AB:45");
    // Each of these three calls differs from the pair 0x3010000 and 0x70001 in one place, and each
    // must end with its own message.
    EXPECT_EXIT(Hcy::AB::initAudioBridgeLibrary(0x3010001, 0x70001), ::testing::ExitedWithCode(1), "Init_AB:94");
    EXPECT_EXIT(Hcy::AB::initAudioBridgeLibrary(0x3010000, 0x70002), ::testing::ExitedWithCode(1), "Init_AB:97");
    EXPECT_EXIT(Hcy::AB::initAudioBridgeLibrary(0x3010000, 0x80001), ::testing::ExitedWithCode(1), "Init_AB:100");
}

} // namespace
