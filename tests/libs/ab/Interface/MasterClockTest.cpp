/*
 * Checks musical time kept as whole beats plus a fraction in 1/240000 beat, tempo measured from
 * MIDI clock ticks, and the block-wise clock built on both. The first tests drive the position
 * type and the tick tracker directly. The fixture tests file system messages into one list, run a
 * block step, then read the clock's state and the events it wrote to the block list. The following
 * tests request their mode and run a block before sending messages, and ticks carry microsecond
 * times that run on across blocks.
 */
#include "libs/ab/Interface/MasterClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "libs/ab/EventList.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/gp/DebugOutput.h"

namespace {

using namespace Hcy::AB;

// The beat count is signed and the fraction stays in 0..239999, so borrowing rounds towards minus
// infinity: one unit below zero is beat -1 with fraction 239999, since -240000 + 239999 = -1.
// Ordering relies on this, because beats can then be compared before fractions.
TEST(MusicalPosition, UnitsCarryAndBorrowWholeBeats)
{
    MusicalPosition p(3, 239999);
    p.add(1);
    EXPECT_EQ(p, MusicalPosition(4, 0));
    EXPECT_DOUBLE_EQ(p.value, 4.0);
    p.subtract(1);
    EXPECT_EQ(p, MusicalPosition(3, 239999));
    p.subtract(480000);
    EXPECT_EQ(p, MusicalPosition(1, 239999));
    MusicalPosition zero;
    zero.move(-1);
    EXPECT_EQ(zero, MusicalPosition(-1, 239999));
    EXPECT_TRUE(zero < MusicalPosition());

    struct Case {
        uint32_t sixteenths, remainder;
        int32_t beats;
        uint32_t subBeat;
    };
    // A sixteenth is 60000 units. 17 sixteenths with remainder 5 make 17 * 60000 + 5 = 1020005
    // units, which is 4 beats and 60005.
    for (const Case& c : {Case{16, 0, 4, 0}, Case{17, 5, 4, 60005}, Case{3, 0, 0, 180000}}) {
        const MusicalPosition q = MusicalPosition::fromSongPosition(c.sixteenths, c.remainder);
        EXPECT_EQ(q, MusicalPosition(c.beats, c.subBeat)) << c.sixteenths;
        // Starts at a value that no case expects, so a conversion that leaves the reference
        // unwritten fails even where the remainder is 0.
        uint32_t remainder = 99;
        EXPECT_EQ(q.songPosition(remainder), c.sixteenths);
        EXPECT_EQ(remainder, c.remainder);
    }
}

TEST(MidiClockTracker, ReadsTheTempoFromTheTickIntervals)
{
    MidiClockTracker tracker;
    // The starting tempo is far from the one being sent, so a tracker that merely kept it would
    // fail. The tolerance below also tells the measured 120.002 from a nominal 120.
    tracker.reset(100.0f);
    for (int i = 0; i < 50; ++i) tracker.tick(1000000 + uint64_t(i) * 20833, 0);
    // 60,000,000 / (20,833 x 24)
    EXPECT_NEAR(tracker.tempo(), 120.002, 0.0005);
    EXPECT_EQ(tracker.minimumInterval(), 20833);
    EXPECT_EQ(tracker.maximumInterval(), 20833);
    EXPECT_NEAR(tracker.standardDeviation(), 0.0, 1.0);

    // The ring keeps 96 ticks; the window never counts more intervals.
    for (int i = 50; i < 400; ++i) tracker.tick(1000000 + uint64_t(i) * 20833, 0);
    EXPECT_LE(tracker.windowCount(), 96u);
    EXPECT_NEAR(tracker.tempo(), 120.002, 0.0005);
}

TEST(MidiClockTracker, TicksStampedAtOneInstantKeepTheLastTempo)
{
    MidiClockTracker tracker;
    tracker.reset(133.0f);
    // Every interval here is 0, and a tempo worked out as 60,000,000 / (interval x 24) would be
    // infinite. The tempo given to reset has to survive instead.
    for (int i = 0; i < 30; ++i) tracker.tick(5000000, 0);
    EXPECT_FLOAT_EQ(tracker.tempo(), 133.0f);
    EXPECT_TRUE(std::isfinite(tracker.tempo()));
}

TEST(MidiClockTracker, FollowsATempoChangeWithinAFewTicks)
{
    MidiClockTracker tracker;
    tracker.reset(120.0f);
    uint64_t t = 1000000;
    for (int i = 0; i < 96; ++i, t += 20833) tracker.tick(t, 0);
    const uint64_t faster = 60000000 / (140 * 24); // 17857
    // The first of these ticks still closes an interval of 20833, because t was already advanced
    // by the old step. The new tempo therefore has 23 intervals to show itself.
    for (int i = 0; i < 24; ++i, t += faster) tracker.tick(t, 0);
    // Without the restarted window the mean over 96 ticks would still read
    // about 123 after one beat at the new tempo.
    EXPECT_NEAR(tracker.tempo(), 140.0, 0.5);
}

// The tracker says what it saw as a format and its arguments; the sink
// decides whether the text is made at all.
TEST(MidiClockTracker, SaysTempoChangesAndTheSpreadOncePerTurnOfTheRing)
{
    MidiClockTracker tracker;
    std::vector<std::string> said;
    // The lambda captures nothing, so it can serve as a plain function pointer, and the list
    // travels through the context argument. Texts over 159 characters are cut by vsnprintf, which
    // would break the check on the ending below.
    tracker.setSink(
        [](void* context, const char* format, va_list args) {
            char text[160];
            std::vsnprintf(text, sizeof text, format, args);
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &said);
    tracker.reset(120.0f);
    uint64_t t = 1000000;
    // The 97th tick takes the first place of the ring again.
    for (int i = 0; i < 96; ++i, t += 20833) tracker.tick(t, 0);
    EXPECT_TRUE(said.empty());
    tracker.tick(t, 0);
    t += 20833;
    ASSERT_EQ(said.size(), 1u);
    // rfind with position 0 matches at the start or not at all, so this is a prefix test and
    // whatever follows the tempo stays free.
    EXPECT_EQ(said[0].rfind("Midi Clock Jitter 0.000000 ms [20833 - 20833 - 20833] +/- 0 @ 120.00", 0), 0u) << said[0];
    said.clear();
    for (int i = 0; i < 24; ++i, t += 60000000 / (140 * 24)) tracker.tick(t, 0);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0].rfind("Tempo change to ", 0), 0u) << said[0];
    // The ending is exactly 10 characters with its leading space. The measured tempo in between is
    // left unchecked.
    EXPECT_EQ(said[0].substr(said[0].size() - 10), " detected!");
}

// A clock on a bridge core running at 44100 Hz, with the three lists a block
// step works on.
class MasterClockTest : public ::testing::Test {
protected:
    MasterClockTest() : system(allocator), outgoing(allocator), block(allocator)
    {
        initEventAllocator(allocator, 100, 100);
        host.setClock(&clock);
        host.setDeviceSampleRate(44100);
    }

    // The time is in microseconds and the frame is the offset inside the block. Start, continue
    // and stop are filed the same way by passing another status.
    void tickAt(uint64_t time, int32_t frame, uint8_t status = 0xF8)
    {
        EventNode* node = system.allocateEvent(frame, status);
        node->event.time = time;
    }
    // One block: system messages filed before it, then the step.
    void step(uint32_t frames = 512, uint32_t mask = 7)
    {
        block.clear();
        clock.processBlock(system, outgoing, block, mask, frames);
        // Messages belong to one block. Left in the list, they would be handed to the clock again
        // in the next step.
        system.clear();
    }
    std::vector<uint8_t> blockStatuses() const
    {
        std::vector<uint8_t> s;
        // Tempo events are shown as 0, which cannot be mistaken for a MIDI status because those
        // have the top bit set.
        for (EventNode* n = block.first(); n; n = n->next) s.push_back(n->event.kind == kMidiTempo ? 0 : n->event.message[0]);
        return s;
    }
    // Flattens a position to one count, so differences across beat borders are a plain
    // subtraction.
    static int64_t units(const MusicalPosition& p) { return int64_t(p.beats) * 240000 + p.subBeat; }

    InterfaceBase host{0, 0};
    MasterClock clock{&host, 120.0f};
    // Members are built in this order: the host before the clock that takes its address, and the
    // allocator before the lists that are constructed with it.
    Hcy::GP::Atomic::RegularAllocator allocator;
    EventList system;
    EventList outgoing;
    EventList block;
};

TEST_F(MasterClockTest, RunsFreelyWithAnExactLongRunAverage)
{
    EXPECT_NEAR(clock.increment(), 120.0 * 4000 / 44100, 1e-9);
    EXPECT_NEAR(clock.increment(), 10.884, 0.001);
    clock.setPlaying(true);
    int64_t last = units(clock.position());
    for (int b = 1; b <= 1000; ++b) {
        step(512);
        const int64_t advanced = units(clock.position()) - last;
        // A block is worth 512 x 10.8844 = 5572.79 units, but positions hold whole ones. The first
        // three totals, 5572.79, 11145.58 and 16718.37, round to 5573, 11146 and 16718, giving
        // advances of 5573, 5573 and 5572.
        EXPECT_TRUE(advanced == 5572 || advanced == 5573) << advanced;
        EXPECT_EQ(units(clock.blockEnd()) - units(clock.blockStart()), advanced);
        last = units(clock.position());
        // The carry keeps the total within half a unit of the exact value.
        EXPECT_NEAR(double(last), b * 512 * clock.increment(), 0.5);
    }
    TransportInfo info;
    clock.fillTransportInfo(info);
    EXPECT_EQ(info.flags, 0x3000u | 2u);
    // The reported position is where the last block began, not where the clock stands now.
    EXPECT_EQ(info.position, clock.blockStart());
    EXPECT_FLOAT_EQ(info.tempo, 120.0f);
    EXPECT_EQ(info.beatsPerBar, 4u);
    EXPECT_EQ(info.beatUnit, 4u);
}

TEST_F(MasterClockTest, TheMaskDecidesWhatTheEngineHearsOfChanges)
{
    // Construction mask 7: tempo events, but no position, continue or stop.
    clock.setTempo(128.0f);
    clock.setMeter(3, 4);
    clock.setPlaying(true);
    clock.locate(MusicalPosition(8, 0));
    step(512, 7);
    // Tempo and meter changes arrive together in one event, while the jump and the start still
    // change the clock's own state without being told.
    ASSERT_EQ(blockStatuses(), std::vector<uint8_t>({0}));
    EXPECT_FLOAT_EQ(block.first()->event.tempo(), 128.0f);
    EXPECT_EQ(block.first()->event.message[1], 3);
    EXPECT_EQ(block.first()->event.message[2], 4);
    EXPECT_EQ(block.first()->event.frame, 0);
    EXPECT_TRUE(clock.isPlaying());
    EXPECT_EQ(clock.blockStart(), MusicalPosition(8, 0));

    // With bit 3 the engine also hears position jumps and play state.
    clock.locate(MusicalPosition(4, 60000 + 7));
    clock.setPlaying(false);
    step(512, 15);
    ASSERT_EQ(blockStatuses(), std::vector<uint8_t>({0xF2, 0xFC}));
    const MidiEvent& spp = block.first()->event;
    // The count is split into two 7-bit halves, low half first. 4 beats and 60007 units are 16 + 1
    // sixteenths with 7 units left over.
    EXPECT_EQ(spp.message[1] | spp.message[2] << 7, 17); // sixteenths
    EXPECT_EQ(spp.length, 7u);                           // the remainder
    // Nothing changed: nothing is told.
    step(512, 15);
    EXPECT_TRUE(blockStatuses().empty());
}

TEST_F(MasterClockTest, SongPositionPlacesTheTickCounter)
{
    clock.requestMode(MasterClock::Mode::FollowMidiClock);
    step();
    EXPECT_EQ(clock.mode(), MasterClock::Mode::FollowMidiClock);
    // The status sits in the low byte and the first data byte above it. 16 sixteenths at 6 ticks
    // each put the tick counter at 96, which at 24 ticks per beat is beat 4.
    EventNode* node = system.allocateEvent(0, 0xF2 | 16 << 8);
    node->event.time = 1000;
    step();
    EXPECT_EQ(clock.pendingSongPosition(), 16u);
    EXPECT_EQ(clock.tickCounter(), 96);
    EXPECT_EQ(clock.restartPosition(), MusicalPosition(4, 0));
    EXPECT_TRUE(clock.positionSet());
}

TEST_F(MasterClockTest, FollowsStartTicksAndStopOfAMidiClock)
{
    clock.requestMode(MasterClock::Mode::FollowMidiClock);
    step();
    // 120 BPM: a tick every 20833 us, 918.75 frames at 44100 Hz; blocks of
    // 512 frames starting at t = 0.
    const double blockUs = 512.0 * 1e6 / 44100;
    uint64_t nextTick = 100000;
    uint64_t blockStartUs = 0;
    auto runBlocks = [&](int count, bool ticks) {
        for (int b = 0; b < count; ++b) {
            // Cutting to whole microseconds makes each block 11609 us long, so a tick before the
            // end lands at frame 511 at most. The first tick, at 100000, falls in the block
            // starting at 92872: 7128 us in, which is frame 314.
            const uint64_t end = uint64_t(double(blockStartUs) + blockUs);
            while (ticks && nextTick < end) {
                tickAt(nextTick, int32_t(double(nextTick - blockStartUs) * 44100 / 1e6));
                nextTick += 20833;
            }
            step(512, 15);
            blockStartUs = end;
        }
    };
    // These blocks carry 12 ticks, enough to read the tempo. Ticks alone must not start playback.
    runBlocks(30, true);
    EXPECT_FALSE(clock.isPlaying());
    EXPECT_NEAR(clock.tempo(), 120.0, 0.01);

    // Start: playback begins with the first tick after it, at position 0.
    tickAt(blockStartUs + 10, 0, 0xFA);
    runBlocks(1, true);
    runBlocks(1, true);
    ASSERT_TRUE(clock.isPlaying());
    // The start reaches the engine once (mask bit 3) and is not undone in
    // the blocks after it.
    int continues = 0, stops = 0;
    for (int b = 0; b < 40; ++b) {
        runBlocks(1, true);
        for (uint8_t s : blockStatuses()) {
            continues += s == 0xFB;
            stops += s == 0xFC;
        }
        EXPECT_TRUE(clock.isPlaying()) << b;
    }
    // None is also accepted, because the continue may have gone out in the two blocks before
    // counting began, and each step empties the block list.
    EXPECT_LE(continues, 1);
    EXPECT_EQ(stops, 0);
    // The position follows the ticks: about 42 blocks of 512 frames at
    // 120 BPM since the start, never running backwards.
    EXPECT_NEAR(clock.position().value, 42 * 512 / 22050.0, 0.15);
    EXPECT_FALSE(clock.blockEnd() < clock.blockStart());

    // Stop: the clock stops where it is.
    const MusicalPosition before = clock.position();
    tickAt(blockStartUs + 10, 0, 0xFC);
    runBlocks(1, true);
    EXPECT_FALSE(clock.isPlaying());
    EXPECT_FALSE(clock.position() < before);
    // Ticks keep arriving after the stop, as many MIDI senders do, and must not set the clock
    // running again.
    runBlocks(3, true);
    EXPECT_FALSE(clock.isPlaying());
}

TEST_F(MasterClockTest, AContinueLongAfterTheTicksForgetsThemAndSaysSo)
{
    // The channel switch outlives this test's fixture, so it is turned off again at the end. Each
    // change is followed by a refresh of the clock.
    Hcy::GP::setDebugChannelEnabled(MasterClock::kDebugChannel, true);
    clock.refreshDiagnostics();
    clock.requestMode(MasterClock::Mode::FollowMidiClock);
    step();
    for (int i = 0; i < 10; ++i) tickAt(1000000 + uint64_t(i) * 20833, 0);
    step();
    EXPECT_FALSE(clock.tracker().empty());
    // The continue comes 600 ms after the tenth tick, nearly 29 tick intervals, so the old ticks
    // no longer say anything about the tempo.
    tickAt(1000000 + 9 * 20833 + 600000, 0, 0xFB);
    step();
    EXPECT_TRUE(clock.tracker().empty());
    std::string text;
    // The loop keeps taking texts after a match, which empties the queue and makes the order of
    // messages irrelevant.
    bool said = false;
    while (clock.takeDiagnostic(text)) said = said || text == "No sync on start/continue, using Tempo of 120!";
    EXPECT_TRUE(said);
    Hcy::GP::setDebugChannelEnabled(MasterClock::kDebugChannel, false);
    clock.refreshDiagnostics();
}

TEST_F(MasterClockTest, TheTrackersTextsReachTheDiagnosticsOnlyWhileTheChannelIsOn)
{
    clock.requestMode(MasterClock::Mode::FollowMidiClock);
    step();
    uint64_t t = 1000000;
    // The time is captured by reference, so a second call carries on the same even train of ticks
    // without a gap.
    auto turnOfTheRing = [&] {
        for (int block = 0; block < 4; ++block) {
            for (int i = 0; i < 24; ++i, t += 20833) tickAt(t, 0);
            step();
        }
    };
    std::string text;
    turnOfTheRing();
    EXPECT_FALSE(clock.takeDiagnostic(text));

    Hcy::GP::setDebugChannelEnabled(MasterClock::kDebugChannel, true);
    clock.refreshDiagnostics();
    turnOfTheRing();
    bool jitter = false;
    while (clock.takeDiagnostic(text)) jitter = jitter || text.rfind("Midi Clock Jitter ", 0) == 0;
    EXPECT_TRUE(jitter);
    Hcy::GP::setDebugChannelEnabled(MasterClock::kDebugChannel, false);
    clock.refreshDiagnostics();
}

// 10 ms is 441 frames at 44100 Hz and 480 at 48000 Hz. The rate is changed on the host alone, and
// both the delay and the increment, now 120 x 4000 / 48000 = 10, must follow without being set
// again.
TEST_F(MasterClockTest, DelayCompensationFollowsTheRate)
{
    clock.setDelayCompensation(10);
    EXPECT_EQ(clock.delayCompensationFrames(), 441u);
    host.setDeviceSampleRate(48000);
    EXPECT_EQ(clock.delayCompensationFrames(), 480u);
    EXPECT_NEAR(clock.increment(), 10.0, 1e-9);
    clock.setDelayCompensation(0);
    EXPECT_EQ(clock.delayCompensationFrames(), 0u);
}

} // namespace
