/*
 * Plays synthetic timecode into input pair 0 of a mixer engine and checks what reaches the
 * transport and the decks. For each block a generated signal fills the two channel buffers, the
 * timecode input decodes them, and the engine's block update follows. Results are read at the far
 * ends: speed, position and skips from the pair's timecode control, load commands from the decks'
 * own control values. The timecode settings live outside the fixture, so the test that changes
 * them puts them back.
 */
#include "Base/Audio/Mixer/EngineTimecode.h"

#include <gtest/gtest.h>

#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "libs/gp/FloatMode.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TimecodeSignal.h"

namespace {

using namespace EngineTest;
using namespace EngineControl;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 128;
// 128 x 1000 / 44100, about 2.9 ms.
constexpr float kBlockMs = float(kBlock * 1000.0 / kRate);

// The engine with the timecode controls whose owners are elsewhere, and
// input pair 0 configured on the engine's own host.
struct TimecodeFixture : EngineFixture {
    TimecodeFixture()
    {
        ControlManager& c = *engine.getControls();
        const int E = ControlManager::kAudioList;
        c.addControl(E, u"Hum Warning", kHumWarning, 4, 0, F(0.0f), F(1.0f), F(0.0f));
        c.addControl(E, u"List Select Up/Down", kListSelectUpDown, 1, 0, I(-1000), I(1000), I(0));
        c.addControl(E, u"Scratch Monitor Timecode Ok", kScratchMonitorTimecodeOk, 4, 0, I(0), I(1), I(0));
        c.prepareUpdateLists();
        // command() turns a missing value into 0, so an id left unconnected here could pass for a
        // command that was not sent.
        for (int32_t d = 0; d < 4; ++d) {
            Controllable& owner = deck(d).controllable();
            owner.setManager(&c);
            for (int32_t id : {MappedCommand::kDeckUnload, MappedCommand::kDeckLoadFromList, MappedCommand::kDeckLoadNextTrack})
                owner.connect(id, 1);
        }
        input().configure(&engine.timecode(), uint32_t(kRate), 0);
        input().setEnabled(true);
    }
    TimecodeInput& input() { return *engine.getTimecodeInput(0); }
    // Runs whole blocks and drops the remainder: 3.0 s is 1033.6 blocks, so 1033 run. The input
    // goes before the engine, so that the engine's update finds what was decoded from this same
    // block.
    void run(Gen2Signal& s, double seconds)
    {
        for (int32_t n = int32_t(seconds * kRate / kBlock); n > 0; --n) {
            s.render(left, right, kBlock);
            input().processBlock(left, right, kBlock, kBlockMs);
            engine.updateBlock(kBlock, kBlockMs);
        }
    }
    int32_t command(int32_t d, int32_t id) { return deck(d).controllable().controlValue(id).value_or(I(0)).toInt(); }
    float left[kBlock] = {}, right[kBlock] = {};
    Hcy::GP::AudioFloatModeScope mode;
};

// The record is an index into gen2Media(), and its zero code is the origin: 100 seconds in starts
// at zeroCode + 100 x codesPerSecond.
Gen2Signal::Options vinyl(int32_t record, double secondsIn)
{
    const TimecodeMedium& m = gen2Media()[size_t(record)];
    Gen2Signal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    o.startCode = m.zeroCode + secondsIn * m.codesPerSecond;
    return o;
}

TEST(EngineTimecode, TheInputsWriteWhatThePairsTimecodeControlReads)
{
    TimecodeFixture f;
    EXPECT_EQ(f.engine.getTimecodeInput(4), nullptr);
    EXPECT_NE(f.engine.getTimecodeInput(3), nullptr);
    Gen2Signal signal(vinyl(1, 100.0));
    f.run(signal, 3.0);
    ASSERT_TRUE(f.input().locked());
    TransportControlTimecode& tc = *f.engine.getTimecodeControl(0);
    EXPECT_NEAR(tc.speed(), 1.0, 0.01);
    EXPECT_NEAR(tc.averageSpeed(), 1.0, 0.01);
    EXPECT_NEAR(tc.tempoSpeed(), 1.0, 0.02);
    // The signal knows its true code, so the decoded position is held against that distance from
    // the zero code, to within 6 ms.
    EXPECT_NEAR(tc.position(), (signal.code() - gen2Media()[1].zeroCode) / 1000.0, 0.006);
    EXPECT_FALSE(tc.skipping());
    EXPECT_EQ(f.engine.getTimecodeControl(1)->speed(), 0.0); // other pairs untouched

    // A huge skip shows for one block in the control the transport reads.
    signal.jumpTo(signal.code() + 20000.0);
    bool skipped = false;
    // Stepped one block at a time and checked after each, because a longer run could pass over the
    // single block in which the skip shows.
    for (int32_t n = 0; n < 100 && !skipped; ++n) {
        f.run(signal, kBlock / kRate);
        skipped = tc.skipping();
    }
    EXPECT_TRUE(skipped);

    // Disabled: rest.
    f.input().setEnabled(false);
    f.run(signal, 0.1);
    EXPECT_EQ(tc.speed(), 0.0);
    EXPECT_EQ(tc.position(), 0.0);
}

TEST(EngineTimecode, DeckCommandsGoToTheAssignedDecksOwnCommands)
{
    TimecodeFixture f;
    timecodeSettings().recordFlip = true;
    // Decks 0 and 2 follow pair 0, deck 2 internally.
    setc(f.engine, kAssignDeckToScratchControl, 2, I(0));
    setc(f.engine, kPlaybackMode, 0, I(0));
    setc(f.engine, kPlaybackMode, 2, I(2));
    Gen2Signal first(vinyl(1, 100.0));
    f.run(first, 3.0);
    ASSERT_TRUE(f.input().locked());
    EXPECT_EQ(f.command(0, MappedCommand::kDeckLoadNextTrack), 0);
    // The same place on a different record: the change from index 1 to 2 is what counts as the
    // flip.
    Gen2Signal flipped(vinyl(2, 100.0));
    f.input().setEnabled(true);
    {
        // The count covers the run alone; the signal is built before this scope opens, and the
        // result is read before it closes.
        TestSupport::AllocationCounter audio;
        f.run(flipped, 3.0);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    ASSERT_TRUE(f.input().locked());
    EXPECT_EQ(f.command(0, MappedCommand::kDeckLoadNextTrack), 1);
    // Deck 2 follows the same pair but plays in mode 2, so the flip leaves it alone.
    EXPECT_EQ(f.command(2, MappedCommand::kDeckLoadNextTrack), 0);
    EXPECT_EQ(f.command(1, MappedCommand::kDeckLoadNextTrack), 0);
    timecodeSettings().recordFlip = false;
}

} // namespace
