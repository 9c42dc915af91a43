/*
 * The tests play synthetic timecode into an input block by block and compare what it writes to a
 * fake host, its flags and its status text with what the signal is known to hold. A Rig ties one
 * host to one input; signalFor places a signal on a medium from the gen2 table, and msOf turns the
 * signal's present code into the expected position. Most tests lock first, run on until the values
 * settle, then change the signal and look again after a set time. The settings are shared by the
 * whole process, so tests set them as needed and the fixture puts them back.
 */
#include "Base/Audio/Timecode/TimecodeInput.h"

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace TimecodeTest;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;
using Host = TimecodeInputHost;

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 256;
// 256 samples at 44100 Hz last about 5.8 ms, the step in which the input sees time pass here.
// Position tolerances of 5 to 6 ms are about one block.
constexpr float kBlockMs = float(kBlock * 1000.0 / kRate);
constexpr int32_t kPairs = 4;
// The host's table is indexed by the Value itself, so HumWarning has to stay the highest value
// written; a larger one would index past the end.
constexpr int32_t kValues = Host::HumWarning + 1;

// The controls and decks an input writes to, as plain arrays: no allocation
// on the audio thread. Defaults differ from 0 so that a reset is told apart
// from a write of 0.
struct FakeHost final : Host {
    static constexpr double kDefault = 7.0;
    // The cells start at 0, not at kDefault, so a 7 in one of them shows that resetValue really
    // ran.
    std::array<std::array<double, kPairs>, kValues> values{};
    // A deck with pair -1 follows no input. The counters are indexed by Command, which leaves room
    // for the values 0 to 2 only.
    struct Deck {
        int32_t pair = -1;
        int32_t mode = 0;
        bool content = false;
        std::array<int32_t, 3> commands{};
    };
    std::array<Deck, 4> decks{};
    // listSteps adds up the signed steps while listCalls counts the calls. The two are equal as
    // long as each step was +1 and drift apart once the list is stepped backwards.
    int32_t listSteps = 0, listCalls = 0;

    void setValue(Value v, int32_t pair, double x) override { values[size_t(v)][size_t(pair)] = x; }
    void resetValue(Value v, int32_t pair) override { values[size_t(v)][size_t(pair)] = kDefault; }
    double value(Value v, int32_t pair) const override { return values[size_t(v)][size_t(pair)]; }
    int32_t deckCount() const override { return 4; }
    int32_t deckPair(int32_t deck) const override { return decks[size_t(deck)].pair; }
    int32_t deckPlaybackMode(int32_t deck) const override { return decks[size_t(deck)].mode; }
    bool deckHasContent(int32_t deck) const override { return decks[size_t(deck)].content; }
    void deckCommand(int32_t deck, Command c) override { ++decks[size_t(deck)].commands[size_t(c)]; }
    void listSelect(int32_t step) override
    {
        listSteps += step;
        ++listCalls;
    }
    double get(Value v, int32_t pair = 0) const { return values[size_t(v)][size_t(pair)]; }
    int32_t commands(int32_t deck, Command c) const { return decks[size_t(deck)].commands[size_t(c)]; }
};

// Restores the process-wide settings after each test.
class TimecodeInputTest : public AudioModeTest {
protected:
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a failed ASSERT has ended the test early, so a
        // setting such as vinylLoad cannot leak into the next test.
        TimecodeSettings& s = timecodeSettings();
        s.leadInMs = 0.0;
        s.fortyFive = false;
        s.recordFlip = false;
        s.vinylLoad = false;
        s.switchAbsolute = false;
        s.dustDetect = false;
    }
};

Gen2Signal::Options signalFor(int32_t record, double secondsIn, double speed = 1.0)
{
    const TimecodeMedium& m = gen2Media()[size_t(record)];
    Gen2Signal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    // The start is counted in codes from the zero mark: on a medium with 1000 codes per second,
    // 100 s in is zeroCode + 100000. A negative secondsIn would start before the mark.
    o.startCode = m.zeroCode + secondsIn * m.codesPerSecond;
    o.speed = speed;
    return o;
}

// One input wired to its own host. The input is given a pointer to the host member, so a Rig must
// stay where it was built; the host is declared first and therefore outlives the input on
// destruction.
struct Rig {
    FakeHost host;
    TimecodeInput input;
    float left[kBlock] = {}, right[kBlock] = {};
    bool last = false;

    explicit Rig(int32_t pair = 0)
    {
        // The same pair number goes to the input and to deck 0, so values land in that column and
        // deck commands reach deck 0. The other decks keep pair -1 until a test assigns them.
        input.configure(&host, uint32_t(kRate), pair);
        input.setEnabled(true);
        host.decks[0].pair = pair;
    }
    bool block(Gen2Signal& s)
    {
        s.render(left, right, kBlock);
        return last = input.processBlock(left, right, kBlock, kBlockMs);
    }
    void run(Gen2Signal& s, double seconds)
    {
        for (int32_t n = blocks(seconds); n > 0; --n) block(s);
    }
    // Plays up to 3 s and stops at the first block that both returns true and leaves the input
    // locked. The signal has moved on by then, so later checks must use its present code and not
    // its starting point.
    bool lock(Gen2Signal& s)
    {
        for (int32_t n = blocks(3.0); n > 0; --n)
            if (block(s) && input.locked()) return true;
        return false;
    }
    // Rounds down to whole blocks: 1 s becomes 172 blocks and 0.15 s becomes 25, about 145 ms.
    static int32_t blocks(double seconds) { return int32_t(seconds * kRate / kBlock); }
};

// ms of music at the signal's present code.
double msOf(const Gen2Signal& s, int32_t record)
{
    // The expectation comes from the signal itself, so the time spent on locking does not matter.
    // The record must be the one the signal was built for, as the codes are read through that
    // medium.
    return gen2Media()[size_t(record)].msAtCode(int32_t(std::lround(s.code())), 1.0);
}

TEST_F(TimecodeInputTest, RunningAverageKeepsTheWindowAndRecountsItsSum)
{
    RunningAverage a(3);
    // An empty window answers 0 instead of dividing by its count.
    EXPECT_EQ(a.average(), 0.0);
    a.add(1.0);
    a.add(2.0);
    EXPECT_DOUBLE_EQ(a.average(), 1.5);
    a.add(3.0);
    a.add(10.0); // the 1 leaves
    EXPECT_EQ(a.count(), 3);
    EXPECT_DOUBLE_EQ(a.average(), 5.0);

    // A large value passing through leaves rounding in a running sum; the
    // recount every 5000 adds takes it out again.
    RunningAverage b(4);
    // Doubles near 1e17 are 16 apart, so adding 1 to such a sum changes nothing. Once the large
    // value has left the window, the ones added beside it are missing from the running sum.
    b.add(1e17);
    // With the large value this makes 5004 adds, so the recount at 5000 falls inside the loop,
    // when the window holds nothing but ones, and the average can be compared exactly.
    for (int32_t i = 0; i < 4 + 4999; ++i) b.add(1.0);
    EXPECT_EQ(b.average(), 1.0);

    a.reset(5);
    EXPECT_EQ(a.capacity(), 5);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.average(), 0.0);
    a.add(4.0);
    EXPECT_DOUBLE_EQ(a.average(), 4.0);
}

TEST_F(TimecodeInputTest, LeadInIsWholeTurns)
{
    // A turn at 33 1/3 rpm lasts 1800 ms and is counted as 1800.0001 here: 3 minutes are 100 turns
    // or 180000.01 ms, and 0.3 minutes are 10 turns or 18000.001 ms.
    EXPECT_NEAR(TimecodeSettings::leadInFromMinutes(3.0), 180000.01, 1e-6);
    EXPECT_NEAR(TimecodeSettings::leadInFromMinutes(0.3), 18000.001, 1e-6);
    EXPECT_EQ(TimecodeSettings::leadInFromMinutes(0.0), 0.0);
}

TEST_F(TimecodeInputTest, WithoutAProcessorEverythingAnswersNothing)
{
    TimecodeInput input;
    FakeHost host;
    float buf[kBlock] = {};
    EXPECT_FALSE(input.processBlock(buf, buf, kBlock, kBlockMs));
    // Without a processor the text is not even cleared, so a caller keeps what it passed in.
    std::string text = "kept";
    input.getStatusText(text, false);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(input.state(), 0);
    EXPECT_EQ(input.statusBits(), 0);
    EXPECT_EQ(input.getDecoderStatus(), 0);
    EXPECT_FALSE(input.isFortyFive());
    EXPECT_EQ(input.getDecoderState().gen2[0], nullptr);
    input.setFortyFive(true);
    // Enabled before any processor exists. The input has to remember this, since the Waiting state
    // checked after the later configure calls depends on it.
    input.setEnabled(true);
    EXPECT_FALSE(input.processBlock(buf, buf, kBlock, kBlockMs));
    EXPECT_EQ(host.get(Host::Pitch), 0.0); // nothing written

    // configure builds the processor once per rate.
    input.configure(&host, 44100, 1);
    TimecodeProcessor* first = input.processor();
    ASSERT_NE(first, nullptr);
    input.configure(&host, 44100, 1);
    EXPECT_EQ(input.processor(), first);
    input.configure(&host, 48000, 1);
    EXPECT_EQ(input.sampleRate(), 48000u);
    // The block reaches the processor through the converter, a plain copy
    // of both channels at the input's rate.
    EXPECT_EQ(input.converter().mode(), Hcy::AB::SampleRateConverter::ModeCopy);
    EXPECT_EQ(input.converter().fromRate(), 48000.0f);
    EXPECT_EQ(input.converter().channelCount(), 2u);
    EXPECT_EQ(input.state(), TimecodeProcessor::Waiting); // enabled survives the rebuild
    // Not locked: no spans.
    EXPECT_EQ(input.getSpanAfterMarkSeconds(), 0.0);
    EXPECT_EQ(input.getSpanBeforeMarkSeconds(), 0.0);
}

TEST_F(TimecodeInputTest, DisabledPublishesRestEveryBlockAndSilenceIsNotLocked)
{
    Rig rig(2);
    Gen2Signal signal(signalFor(1, 100.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.input.setEnabled(false);
    // 3 is neither the 0 of a write nor the 7 of a reset, so each value below must have been
    // touched by this one disabled block.
    for (auto& v : rig.host.values) v[2] = 3.0;
    EXPECT_FALSE(rig.block(signal));
    using V = Host::Value;
    // At rest the position and speed values are written as 0, while the next group is handed back
    // to the host's own defaults.
    for (V v : {V::PositionOffset, V::Position, V::Pitch, V::PitchAvg, V::HugeSkipping}) EXPECT_EQ(rig.host.get(v, 2), 0.0) << v;
    for (V v : {V::PitchStable, V::DustWarning, V::PitchAvgKeyLock, V::Rescue, V::HumWarning})
        EXPECT_EQ(rig.host.get(v, 2), FakeHost::kDefault) << v;
    EXPECT_EQ(rig.host.get(Host::Pitch, 0), 0.0); // other pairs untouched

    // Enabled on silence: waiting, not locked.
    rig.input.setEnabled(true);
    float zero[kBlock] = {};
    EXPECT_FALSE(rig.input.processBlock(zero, zero, kBlock, kBlockMs));
    EXPECT_TRUE(rig.input.takeNotLocked());
    EXPECT_FALSE(rig.input.takeNotLocked()); // cleared when read
    std::string text;
    rig.input.getStatusText(text, false);
    // rfind with position 0 matches only at the start, so further text may follow the word.
    EXPECT_EQ(text.rfind("Waiting...", 0), 0u) << text;
}

TEST_F(TimecodeInputTest, LockedVinylFollowsPositionAndSpeed)
{
    Rig rig;
    Gen2Signal signal(signalFor(1, 100.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.run(signal, 2.0);
    EXPECT_NEAR(rig.host.get(Host::Position), msOf(signal, 1), 5.0);
    EXPECT_NEAR(rig.host.get(Host::Pitch), 1.0, 0.01);
    EXPECT_NEAR(rig.host.get(Host::PitchAvg), 1.0, 0.01);
    EXPECT_NEAR(rig.host.get(Host::PitchAvgKeyLock), 1.0, 0.01);
    EXPECT_NEAR(rig.host.get(Host::PitchStable), 1.0, 0.02);
    EXPECT_EQ(rig.host.get(Host::PositionOffset), 0.0);
    EXPECT_EQ(rig.host.get(Host::HugeSkipping), 0.0);
    EXPECT_EQ(rig.host.get(Host::Rescue), 0.0);
    EXPECT_LT(std::abs(rig.input.drift()), 5.0f);
    std::string text = "old";
    rig.input.getStatusText(text, false);
    EXPECT_EQ(text, "\nVinyl Gen2 (10m)");
    // With true the call appends flags to the given text and leaves out the medium's name; no flag
    // is up here, so the text stays as it was. With false, as above, the old text is replaced.
    text = "deck";
    rig.input.getStatusText(text, true);
    EXPECT_EQ(text, "deck");

    // Locked, the spans around the zero mark are the medium's play area and
    // its lead-in: a display of the whole medium spans both.
    EXPECT_NEAR(rig.input.getSpanAfterMarkSeconds(), rig.input.playSeconds(), 1e-9);
    // The span before the mark counts backwards from zero, so it is the lead-in length with its
    // sign turned.
    EXPECT_NEAR(rig.input.getSpanBeforeMarkSeconds(), -rig.input.leadInSeconds(), 1e-9);
    EXPECT_GT(rig.input.getSpanAfterMarkSeconds(), 500.0) << "a ten-minute record";
    EXPECT_LE(rig.input.getSpanBeforeMarkSeconds(), 0.0);

    // Slowed to 0.8: the speed follows and the position keeps up.
    signal.setSpeed(0.8);
    // Two seconds at 0.8 cover only 1.6 s of music. A position that ran on at speed 1 would be 400
    // ms ahead, far outside the 5 ms allowed.
    rig.run(signal, 2.0);
    EXPECT_NEAR(rig.host.get(Host::Pitch), 0.8, 0.01);
    EXPECT_NEAR(rig.host.get(Host::Position), msOf(signal, 1), 5.0);

    // A dropped channel shows in the flags.
    signal.setDrop(Gen2Signal::Drop::Left);
    rig.run(signal, 1.0);
    text.clear();
    rig.input.getStatusText(text, true);
    EXPECT_NE(text.find("\nLeft ch. missing"), std::string::npos) << text;
}

// A carrier without code never calibrates: after 3 s calibration is forced
// and marked failed, and the status says so; speed alone still follows.
TEST_F(TimecodeInputTest, AForcedCalibrationShowsAsFailed)
{
    Rig rig;
    TestSupport::LegacyTimecodeSignal::Options o;
    o.sampleRate = kRate;
    o.startCode = 300000;
    o.steady = true;
    TestSupport::LegacyTimecodeSignal signal(o);
    bool locked = false;
    // Rig::lock would give up after 3 s, just when calibration is forced, so this loop allows 5 s.
    // It also renders the legacy signal itself, as Rig::block takes only gen2 signals.
    for (int32_t n = Rig::blocks(5.0); n > 0 && !locked; --n) {
        signal.render(rig.left, rig.right, kBlock);
        rig.input.processBlock(rig.left, rig.right, kBlock, kBlockMs);
        locked = rig.input.locked();
    }
    ASSERT_TRUE(locked);
    EXPECT_TRUE(rig.input.calibrationFailed());
    std::string text;
    rig.input.getStatusText(text, false);
    EXPECT_EQ(text, "\nCalib. failed");
    text = "x";
    rig.input.getStatusText(text, true);
    EXPECT_EQ(text, "x\nCalib. failed");

    // A dropped right channel, then a weak signal.
    signal.setDrop(TestSupport::LegacyTimecodeSignal::Drop::Right);
    for (int32_t n = Rig::blocks(1.0); n > 0; --n) {
        signal.render(rig.left, rig.right, kBlock);
        rig.input.processBlock(rig.left, rig.right, kBlock, kBlockMs);
    }
    text.clear();
    rig.input.getStatusText(text, true);
    // The calibration mark stays up once set, and the flags are joined in a fixed order,
    // calibration before the missing channel.
    EXPECT_EQ(text, "\nCalib. failed\nRight ch. missing");
}

TEST_F(TimecodeInputTest, LeadInPublishesVinylPositionsEarlier)
{
    timecodeSettings().leadInMs = TimecodeSettings::leadInFromMinutes(0.3);
    Rig rig;
    Gen2Signal signal(signalFor(1, 100.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.run(signal, 1.0);
    // The lead-in is taken off only where the position is published: an integrated position of
    // 101000 ms reaches the host as about 83000. integratedPosition keeps the medium's own time.
    EXPECT_NEAR(rig.host.get(Host::Position), msOf(signal, 1) - 18000.0, 5.0);
    EXPECT_NEAR(rig.input.integratedPosition(), msOf(signal, 1), 5.0);
}

// A needle moved by `jumpMs` on a medium: the offset each medium keeps.
struct SkipCase {
    int32_t record;
    double jumpMs;
    double offset;
    bool huge;
};

TEST_F(TimecodeInputTest, SkipsResynchroniseAndKeepTheirPlaceInTheGroove)
{
    // Records 1 and 3 are a vinyl and a CD. On vinyl whole turns of 1800 ms drop out and the rest
    // to the nearest turn remains: 1000 - 1800 = -800, -1000 + 1800 = 800, and 1800 and 9000 leave
    // 0. The CD has no groove and keeps the full jump.
    const SkipCase cases[] = {
        {1, 1800.0, 0.0, false},   {1, 1000.0, -800.0, false}, {1, -1000.0, 800.0, false},
        {1, 9000.0, 0.0, true},    {3, 1000.0, 1000.0, false}, {3, -6000.0, -6000.0, true},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "record " << c.record << " jump " << c.jumpMs);
        Rig rig;
        Gen2Signal signal(signalFor(c.record, 200.0));
        ASSERT_TRUE(rig.lock(signal));
        rig.run(signal, 1.0);
        const double cps = gen2Media()[size_t(c.record)].codesPerSecond;
        // The jump is given in milliseconds of music but the signal moves in codes, so it is
        // scaled by the medium's codes per second.
        signal.jumpTo(signal.code() + c.jumpMs * cps / 1000.0);
        bool seen = false, huge = false;
        double offset = 0.0;
        // The offset and the huge flag have to be read in the very block that first reports the
        // skip, because the following block takes them away again. The search therefore goes block
        // by block and stops there.
        for (int32_t n = Rig::blocks(0.3); n > 0 && !seen; --n) {
            rig.block(signal);
            if (rig.input.skipping()) {
                seen = true;
                offset = rig.host.get(Host::PositionOffset);
                huge = rig.host.get(Host::HugeSkipping) != 0.0;
            }
        }
        ASSERT_TRUE(seen);
        EXPECT_NEAR(offset, c.offset, 6.0);
        EXPECT_EQ(huge, c.huge);
        std::string text;
        rig.input.getStatusText(text, false);
        EXPECT_NE(text.find("\nSkipping"), std::string::npos) << text;
        // The next block: offset and the huge flag gone, position resynchronised.
        rig.block(signal);
        EXPECT_EQ(rig.host.get(Host::HugeSkipping), 0.0);
        EXPECT_NEAR(rig.host.get(Host::Position), msOf(signal, c.record), 6.0);
        rig.run(signal, 0.6);
        EXPECT_FALSE(rig.input.skipping()); // shown for 500 ms
    }
}

TEST_F(TimecodeInputTest, RescueRunsTheDeckOnAtTheEndOfPlay)
{
    const TimecodeMedium& m = gen2Media()[1];
    Rig rig;
    // The start lies shortly before endOfPlay. Locking and the second after it must fit into what
    // is left, or rescue would already be on at the first check.
    Gen2Signal signal(signalFor(1, (m.endOfPlay - m.zeroCode) / 1000.0 - 2.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.run(signal, 1.0);
    EXPECT_FALSE(rig.input.rescue());
    const double stable = rig.host.get(Host::PitchStable);
    signal.setSpeed(1.2); // the deck keeps the last stable speed, not this
    rig.run(signal, 2.5);
    ASSERT_TRUE(rig.input.rescue());
    EXPECT_TRUE(rig.input.takeReachedEnd());
    rig.run(signal, 0.5);
    EXPECT_FALSE(rig.input.takeReachedEnd()); // once
    EXPECT_EQ(rig.host.get(Host::Rescue), 1.0);
    // During rescue the deck is fed the stored stable speed, so both values are identical, and the
    // next check shows it is still the one from before the change to 1.2.
    EXPECT_EQ(rig.host.get(Host::Pitch), rig.host.get(Host::PitchStable));
    EXPECT_NEAR(rig.host.get(Host::Pitch), stable, 0.02);
    EXPECT_EQ(rig.host.get(Host::PositionOffset), 0.0);

    // Vinyl: back in the play area, rescue ends at once.
    signal.jumpTo(m.endOfPlay - 20000.0);
    rig.run(signal, 0.3);
    EXPECT_FALSE(rig.input.rescue());
    EXPECT_EQ(rig.host.get(Host::Rescue), 0.0);
}

TEST_F(TimecodeInputTest, RescueOnACdEndsOnlyNearTheBeginning)
{
    const TimecodeMedium& m = gen2Media()[3];
    Rig rig;
    Gen2Signal signal(signalFor(3, (m.endOfPlay - m.zeroCode) / m.codesPerSecond - 1.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.run(signal, 2.0);
    ASSERT_TRUE(rig.input.rescue());
    // Going back into the play area is enough to end rescue on vinyl but not on a CD. Only the
    // later jump to 200 codes after the zero mark ends it here.
    signal.jumpTo(m.endOfPlay - 60000.0);
    rig.run(signal, 0.5);
    EXPECT_TRUE(rig.input.rescue());
    signal.jumpTo(m.zeroCode + 200.0);
    rig.run(signal, 0.5);
    EXPECT_FALSE(rig.input.rescue());
}

TEST_F(TimecodeInputTest, BrowsingStepsTheListAndLoadsWhenTheNeedleRests)
{
    timecodeSettings().vinylLoad = true;
    const TimecodeMedium& m = gen2Media()[1];
    Rig rig;
    // Only a deck with content is unloaded while the list moves, so deck 0 gets one Unload per
    // step and the empty deck 1 gets none.
    rig.host.decks[0].content = true;
    rig.host.decks[1].pair = 0;              // a second deck on the pair, empty
    rig.host.decks[2].pair = 0;
    rig.host.decks[2].mode = 2;              // internal: left alone
    rig.host.decks[3].pair = 1;              // another pair
    Gen2Signal signal(signalFor(1, 100.0));
    ASSERT_TRUE(rig.lock(signal));
    rig.run(signal, 0.5);

    // The needle dropped into the browse zone.
    signal.jumpTo(m.zone1Start + 30000.0);
    rig.run(signal, 0.3);
    ASSERT_TRUE(rig.input.browsing());
    EXPECT_EQ(rig.host.get(Host::Pitch), 0.0);
    EXPECT_EQ(rig.host.get(Host::PitchStable), FakeHost::kDefault);
    std::string text;
    rig.input.getStatusText(text, true);
    EXPECT_NE(text.find("\nBrowsing"), std::string::npos) << text;

    // One second forwards at speed 1: ten steps, each moving the list once
    // per deck that follows the pair.
    const int32_t before = rig.host.listCalls;
    const int32_t unloadsBefore = rig.host.commands(0, Host::Unload);
    rig.run(signal, 1.0);
    // Decks 0 and 1 follow the pair and each moves the list once per step, so twenty calls are ten
    // steps. Deck 2 is internal and deck 3 is on another pair.
    const int32_t steps = (rig.host.listCalls - before) / 2;
    EXPECT_NEAR(steps, 10, 1);
    EXPECT_EQ(rig.host.listSteps, rig.host.listCalls);
    EXPECT_EQ(rig.host.commands(0, Host::Unload) - unloadsBefore, steps);
    EXPECT_EQ(rig.host.commands(1, Host::Unload), 0);
    EXPECT_EQ(rig.host.commands(2, Host::Unload), 0);
    EXPECT_EQ(rig.host.commands(0, Host::LoadSelected), 0);

    // At rest for more than 250 ms: the assigned decks load.
    signal.setSpeed(0.0);
    // About 145 ms of rest is still below the 250 ms limit. The next run brings it to some 440 ms,
    // and the load is sent once, not again with each block.
    rig.run(signal, 0.15);
    EXPECT_EQ(rig.host.commands(0, Host::LoadSelected), 0);
    rig.run(signal, 0.3);
    EXPECT_EQ(rig.host.commands(0, Host::LoadSelected), 1);
    EXPECT_EQ(rig.host.commands(1, Host::LoadSelected), 1);
    EXPECT_EQ(rig.host.commands(2, Host::LoadSelected), 0);
    EXPECT_EQ(rig.host.commands(3, Host::LoadSelected), 0);

    // Backwards a little, then out of the zone: a step happened, so the
    // decks load on leaving.
    signal.setSpeed(-1.0);
    rig.run(signal, 0.3);
    // Steps backwards count as -1, so the sum falls behind the number of calls.
    EXPECT_LT(rig.host.listSteps, rig.host.listCalls);
    signal.setSpeed(1.0);
    signal.jumpTo(m.zeroCode + 60000.0);
    rig.run(signal, 0.3);
    EXPECT_FALSE(rig.input.browsing());
    EXPECT_TRUE(rig.input.browseEnded());
    EXPECT_EQ(rig.host.commands(0, Host::LoadSelected), 2);
    rig.run(signal, 0.5);
    EXPECT_NEAR(rig.host.get(Host::Pitch), 1.0, 0.02);
}

TEST_F(TimecodeInputTest, AFlippedRecordLoadsTheNextTrack)
{
    timecodeSettings().recordFlip = true;
    Rig rig;
    rig.host.decks[1].pair = 0;
    rig.host.decks[1].mode = 2;
    Gen2Signal first(signalFor(1, 100.0));
    ASSERT_TRUE(rig.lock(first));
    rig.run(first, 0.5);
    EXPECT_EQ(rig.host.commands(0, Host::ForcedLoadNext), 0); // no previous medium
    EXPECT_EQ(rig.input.lastMediumId(), gen2Media()[1].lastCode);

    Gen2Signal other(signalFor(2, 100.0));
    // Enabling an input that is already enabled drops its lock and starts calibration afresh,
    // which is how the tests change records.
    rig.input.setEnabled(true); // a new medium calibrates again
    ASSERT_TRUE(rig.lock(other));
    rig.run(other, 0.5);
    EXPECT_EQ(rig.host.commands(0, Host::ForcedLoadNext), 1);
    EXPECT_EQ(rig.host.commands(1, Host::ForcedLoadNext), 0); // internal
    EXPECT_EQ(rig.input.lastMediumId(), gen2Media()[2].lastCode);

    // The medium changes once more, so it is the setting alone that keeps the count at 1.
    timecodeSettings().recordFlip = false;
    Gen2Signal back(signalFor(1, 100.0));
    rig.input.setEnabled(true);
    ASSERT_TRUE(rig.lock(back));
    rig.run(back, 0.5);
    EXPECT_EQ(rig.host.commands(0, Host::ForcedLoadNext), 1);
}

TEST_F(TimecodeInputTest, FortyFiveFollowsTheMedium)
{
    timecodeSettings().fortyFive = true;
    Rig rig;
    Gen2Signal::Options o = signalFor(1, 100.0);
    o.fortyFive = true;
    Gen2Signal signal(o);
    ASSERT_TRUE(rig.lock(signal)); // the medium's arrival applies the setting
    rig.run(signal, 1.0);
    EXPECT_TRUE(rig.input.isFortyFive());
    // 45 rpm is 1.35 times 33 1/3, so a speed near 1.0 shows that the factor has been taken out.
    EXPECT_NEAR(rig.host.get(Host::Pitch), 1.0, 0.02);
    std::string text;
    rig.input.getStatusText(text, false);
    EXPECT_EQ(text, "\nVinyl Gen2 (10m) [45]");

    // A CD keeps its factor whatever the setting.
    Rig cd;
    Gen2Signal disc(signalFor(3, 100.0));
    ASSERT_TRUE(cd.lock(disc));
    cd.run(disc, 0.5);
    EXPECT_FALSE(cd.input.isFortyFive());
    cd.input.setFortyFive(true);
    EXPECT_FALSE(cd.input.isFortyFive());

    // Unlocked: off.
    rig.input.setEnabled(true);
    // The medium decides whether 45 rpm applies, and after the restart none is known, so the
    // request has no effect.
    rig.input.setFortyFive(true);
    EXPECT_FALSE(rig.input.isFortyFive());
}

TEST_F(TimecodeInputTest, NoAllocationOverAMinuteOfFourPairs)
{
    timecodeSettings().vinylLoad = true;
    timecodeSettings().recordFlip = true;
    const TimecodeMedium& m = gen2Media()[1];
    // The elements are built in place from these temporaries without a copy or move, so each
    // input's pointer to its host stays valid.
    Rig rigs[kPairs] = {Rig(0), Rig(1), Rig(2), Rig(3)};
    Gen2Signal a(signalFor(1, 100.0)), b(signalFor(2, 100.0));
    for (Rig& r : rigs) ASSERT_TRUE(r.lock(a));
    // Counting starts after the rigs are built and locked, so allocations made while setting up
    // are left out.
    TestSupport::AllocationCounter audio;
    int32_t rescues = 0;
    for (int32_t round = 0; round < 6; ++round) {
        // Ten seconds per round: play, skip, browse and load, run into the
        // end, then flip to another record.
        for (Rig& r : rigs) {
            a.jumpTo(m.zeroCode + 100000.0);
            r.run(a, 0.3);
            a.jumpTo(a.code() + 1000.0);
            r.run(a, 0.3);
            a.jumpTo(m.zone1Start + 20000.0);
            r.run(a, 0.3);
            a.setSpeed(0.0);
            // 0.4 s at rest is past the 250 ms limit and makes the decks load. The speed goes back
            // to 1 afterwards because the next rig plays the same signal.
            r.run(a, 0.4);
            a.setSpeed(1.0);
            a.jumpTo(m.zeroCode + 100000.0);
            r.run(a, 0.2);
            // Dropped near the end, which lies in the browse zone: the
            // rescue needs browsing off.
            timecodeSettings().vinylLoad = false;
            a.jumpTo(m.endOfPlay - 1000.0);
            r.run(a, 1.3);
            rescues += r.input.rescue() ? 1 : 0;
            timecodeSettings().vinylLoad = true;
            // Taking the flag clears it, so it is not still pending in the next round.
            r.input.takeReachedEnd();
            r.input.setEnabled(true);
            r.run(b, 0.7);
            // The next round plays record 1 again, so the input has to calibrate anew after record
            // 2.
            r.input.setEnabled(true);
        }
    }
    EXPECT_TRUE(audio.realTimeSafe());
    // These counts prove that rescue, flipping and loading really happened; without them the
    // allocation check could pass on code that never ran.
    EXPECT_GT(rescues, 0);
    EXPECT_GT(rigs[0].host.commands(0, Host::ForcedLoadNext), 0);
    EXPECT_GT(rigs[0].host.commands(0, Host::LoadSelected), 0);
}

} // namespace
