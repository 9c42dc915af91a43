/*
 * Checks how the engine chooses, keeps and follows a tempo master, mostly on a test fixture whose
 * decks are set by hand. The first tests ask whether a deck may lead. The next run syncToMaster,
 * which writes its choice to kMasterTempoSelect, and updateMaster, which turns that control into
 * master links between the clock and the deck transports. The block tests then run the whole chain
 * through updateBlock. The last part covers the external clock: the phase error filter, the
 * follower that steers the master tempo with it, and updatePhase against a real SorvaneAudio on a
 * pumped null device.
 */
#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Base/Audio/Mixer/PhaseErrorFilter.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace EngineTest;

// Deck 0 able to lead: a loaded track deck playing 128 BPM, fader up.
struct MasterFixture : EngineFixture {
    // No started timestamp is written here, so the automatic search passes over this deck until a
    // test sets kStartedTimestamp. canBeMaster does not need one: the "all met" case passes
    // without it.
    MasterFixture() { deck(0).play(128.0); }
};

TEST(SorvaneEngineCanBeMaster, EveryConditionCounts)
{
    // Each case breaks or bends one condition of a deck that could otherwise lead. The tempo
    // limits of 40 and 300 BPM are inclusive and apply to the tempo at the current speed: 128 BPM
    // at speed 0.3 is 38.4 BPM, which is too slow although the reported value is in range.
    struct Case {
        const char* what;
        std::function<void(MasterFixture&)> change;
        bool can;
    } cases[] = {
        {"all met", [](MasterFixture&) {}, true},
        {"no channel", [](MasterFixture& f) { f.engine.deck().present[0] = false; }, false},
        {"live deck active", [](MasterFixture& f) { f.deck(0).trackDeck = false; }, false},
        {"nothing loaded", [](MasterFixture& f) { f.deck(0).content = false; }, false},
        {"control stopped", [](MasterFixture& f) { f.deck(0).control.setRunning(false); }, false},
        {"graph node idle", [](MasterFixture& f) { f.deck(0).nodeActive = false; }, false},
        {"39 BPM", [](MasterFixture& f) { f.deck(0).transportRef.setReportedValue(39.0); }, false},
        {"40 BPM", [](MasterFixture& f) { f.deck(0).transportRef.setReportedValue(40.0); }, true},
        {"300 BPM", [](MasterFixture& f) { f.deck(0).transportRef.setReportedValue(300.0); }, true},
        {"301 BPM", [](MasterFixture& f) { f.deck(0).transportRef.setReportedValue(301.0); }, false},
        {"128 BPM at speed 0.3", [](MasterFixture& f) { f.deck(0).transportRef.setSpeed(0.3); }, false},
        {"fader down", [](MasterFixture& f) { setc(f.engine, kVolumeFader, 0, F(0.0f)); }, false},
        {"fader down, mixer mode on",
         [](MasterFixture& f) {
             setc(f.engine, kVolumeFader, 0, F(0.0f));
             setc(f.engine, kMixerMode, 0, I(1));
         },
         true},
        {"left side, fader at the right end",
         [](MasterFixture& f) {
             setc(f.engine, kXFaderAssignLeft, 0, I(1));
             setc(f.engine, kXFader, 0, F(1.0f));
         },
         false},
        {"left side, fader near the right end",
         [](MasterFixture& f) {
             // Together with the case before, this pins the cut-off: a left deck is ruled out with
             // the crossfader at 1.0 but may still lead at 0.99.
             setc(f.engine, kXFaderAssignLeft, 0, I(1));
             setc(f.engine, kXFader, 0, F(0.99f));
         },
         true},
        {"right side, fader at the left end",
         [](MasterFixture& f) {
             setc(f.engine, kXFaderAssignRight, 0, I(1));
             setc(f.engine, kXFader, 0, F(0.0f));
         },
         false},
        {"right side, fader at the right end",
         [](MasterFixture& f) {
             setc(f.engine, kXFaderAssignRight, 0, I(1));
             setc(f.engine, kXFader, 0, F(1.0f));
         },
         true},
        {"no side, fader at an end", [](MasterFixture& f) { setc(f.engine, kXFader, 0, F(1.0f)); }, true},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so that no change carries over into the next one.
        MasterFixture f;
        c.change(f);
        EXPECT_EQ(f.engine.canBeMaster(0), c.can) << c.what;
    }
}

TEST(SorvaneEngineSyncToMaster, KeepsAMasterWhileTheRulesSaySo)
{
    {
        // A selected deck without a channel is kept whatever the others do.
        MasterFixture f;
        setc(f.engine, kMasterTempoSelect, 0, I(2));
        // Deck 0 could lead and has a started timestamp, so a search would have picked it. The
        // selection staying at 2 shows that no search took place.
        f.engine.deck().present[2] = false;
        setc(f.engine, kStartedTimestamp, 0, F(1.0f));
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 2);
    }
    {
        // Manual choice: kept while it plays something, even unheard.
        MasterFixture f;
        setc(f.engine, kAutoMasterMode, 0, I(0));
        setc(f.engine, kMasterTempoSelect, 0, I(0));
        // With the fader down canBeMaster would refuse this deck. A manual choice survives that
        // and only ends when the deck stops playing.
        setc(f.engine, kVolumeFader, 0, F(0.0f));
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 0);
        // Stopped: the clock leads again.
        f.deck(0).control.setRunning(false);
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), -1);
    }
    {
        // Auto: a deck that can still lead stays, though another is closer.
        MasterFixture f;
        // Deck 1 matches the clock's 120 BPM exactly while deck 0 is 8 BPM off, so a new search
        // would move the lead to deck 1. Staying on 0 proves that a master able to lead is not
        // compared with the others.
        f.deck(1).play(120.0);
        for (int32_t d : {0, 1}) setc(f.engine, kStartedTimestamp, d, F(1.0f));
        setc(f.engine, kMasterTempoSelect, 0, I(0));
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 0);
        // Once it cannot, the search picks the other.
        setc(f.engine, kVolumeFader, 0, F(0.0f));
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 1);
        EXPECT_EQ(ival(f.engine, kMasterTempoSlave), 1);
    }
}

TEST(SorvaneEngineSyncToMaster, AutoSearchByTempoThenPhase)
{
    // A bpm of 0 leaves the deck unloaded, and a negative started value means it was never
    // started.
    struct Deck {
        double bpm, phase;
        float started;
    };
    // The clock stands at its default of 120 BPM, and tempo distance is compared before phase
    // distance. In the second case 121 and 119 are both 1 BPM away, so the phases decide: 0.1
    // beats 0.3 and deck 2 wins. On a full tie the later deck replaces the earlier one. With the
    // clock at -0.4, a deck at 0.45 is 0.85 away, which wraps to 0.15 and beats the deck at 0.2,
    // whose 0.6 wraps to 0.4.
    struct Case {
        const char* what;
        double clockPhase;
        std::array<Deck, 4> decks;
        int32_t chosen;
    } cases[] = {
        {"closest tempo", 0.0, {{{126, 0, 1}, {121, 0.3, 1}, {0, 0, 1}, {0, 0, 1}}}, 1},
        {"tie: closer phase", 0.0, {{{126, 0, 1}, {121, 0.3, 1}, {119, -0.1, 1}, {0, 0, 1}}}, 2},
        {"tie: the later deck on equal distance", 0.0, {{{121, 0.1, 1}, {119, -0.1, 1}, {0, 0, 1}, {0, 0, 1}}}, 1},
        {"not started is skipped", 0.0, {{{126, 0, 1}, {120, 0, -1}, {0, 0, 1}, {0, 0, 1}}}, 0},
        {"started at 0 counts", 0.0, {{{126, 0, 1}, {120, 0, 0}, {0, 0, 1}, {0, 0, 1}}}, 1},
        {"a closer tempo restarts the phase", 0.0, {{{122, 0, 1}, {121, 0.45, 1}, {0, 0, 1}, {0, 0, 1}}}, 1},
        {"phase over half a beat wraps", -0.4, {{{121, 0.2, 1}, {119, 0.45, 1}, {0, 0, 1}, {0, 0, 1}}}, 1},
        {"phase under half a beat wraps", 0.4, {{{121, 0.0, 1}, {119, -0.45, 1}, {0, 0, 1}, {0, 0, 1}}}, 1},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        // The phase has to be set before the search, which measures each deck's phase against it.
        f.engine.masterClock().setPhase(c.clockPhase);
        for (int32_t d = 0; d < 4; ++d) {
            const Deck& k = c.decks[size_t(d)];
            if (k.bpm == 0) continue;
            f.deck(d).play(k.bpm, k.phase);
            setc(f.engine, kStartedTimestamp, d, F(k.started));
        }
        f.engine.syncToMaster();
        EXPECT_EQ(ival(f.engine, kMasterTempoSelect), c.chosen) << c.what;
        EXPECT_EQ(ival(f.engine, kMasterTempoSlave), 1) << c.what;
    }
}

TEST(SorvaneEngineSyncToMaster, NoDeckToLeadOrAutoOff)
{
    EngineFixture f;
    f.deck(0).play(128.0); // never started
    // Deck 3 is selected but has nothing loaded, so it loses the lead. Deck 0 is playing but was
    // never started, so the search finds nobody and the selection falls back to -1, the clock.
    setc(f.engine, kMasterTempoSelect, 0, I(3));
    f.deck(3).content = false;
    f.engine.syncToMaster();
    EXPECT_EQ(ival(f.engine, kMasterTempoSelect), -1);
    EXPECT_EQ(ival(f.engine, kMasterTempoSlave), 0); // unchanged
    // Tried from both values, because a search without a result must leave kMasterTempoSlave as it
    // was and not reset it.
    setc(f.engine, kMasterTempoSlave, 0, I(1));
    f.engine.syncToMaster();
    EXPECT_EQ(ival(f.engine, kMasterTempoSlave), 1);

    // Deck 0 now meets every condition of the search, so only the switched-off automatic mode
    // keeps the selection at -1.
    setc(f.engine, kStartedTimestamp, 0, F(2.0f));
    setc(f.engine, kAutoMasterMode, 0, I(0));
    f.engine.syncToMaster();
    EXPECT_EQ(ival(f.engine, kMasterTempoSelect), -1);
}

TEST(SorvaneEngineMaster, UpdateMasterHandsTheLeadOver)
{
    MasterFixture f;
    f.deck(1).play(124.0, 0.25);
    f.engine.masterClock().setPhase(-0.1);
    // Only the selection is written here; the transports stay linked as before until updateMaster
    // reads it.
    f.engine.getControls()->control(kMasterTempoSelect)->setValue(0, I(1), false);
    f.engine.updateMaster();
    EXPECT_EQ(f.engine.masterTransport(), &f.deck(1).transportRef);
    // The leading deck must have no master of its own. The clock follows it, and following the
    // clock in turn would close a circle.
    EXPECT_EQ(f.deck(1).transportRef.master(), nullptr);
    EXPECT_EQ(f.engine.masterClock().master(), &f.deck(1).transportRef);
    // The clock jumps from -0.1 to the new master's phase at the handover, and the control shows
    // the new phase at once.
    EXPECT_NEAR(f.engine.masterClock().phase(), 0.25, 1e-9);
    EXPECT_NEAR(fval(f.engine, kMasterClockPhase), 0.25f, 1e-6);

    // Back to the clock: the former master follows it again.
    f.engine.getControls()->control(kMasterTempoSelect)->setValue(0, I(-1), false);
    f.engine.updateMaster();
    EXPECT_EQ(f.engine.masterTransport(), nullptr);
    EXPECT_EQ(f.engine.masterClock().master(), nullptr);
    EXPECT_EQ(f.deck(1).transportRef.master(), &f.engine.masterClock());

    // A deck without a channel leads nobody.
    f.engine.deck().present[2] = false;
    f.engine.getControls()->control(kMasterTempoSelect)->setValue(0, I(2), false);
    f.engine.updateMaster();
    EXPECT_EQ(f.engine.masterTransport(), nullptr);
}

TEST(SorvaneEngineMaster, OnMasterChangedEnablesFadersAndResyncsFreeDecks)
{
    EngineFixture f;
    f.deck(0).play(128.0, 0.0, 1.02);      // synced: fader off
    f.deck(0).transportRef.setSyncEnabled(true);
    f.deck(1).play(126.0, 0.0, 1.05);      // free and playing: tempo applied again
    f.deck(2).play(125.0);                 // free and stopped: factor reset
    f.deck(2).control.setRunning(false);
    // Gives the stopped deck a factor other than 1, so that the reset to exactly 1.0 below can be
    // seen.
    f.deck(2).transportRef.setFactorFromTempo(1.0, 1.3);
    f.deck(3).play(120.0);
    f.deck(3).trackDeck = false;           // a live deck: fader off, no resync
    // Decks 0 to 2 start with the opposite of what is expected, so onMasterChanged has to write
    // them. Deck 3 starts at 0 and must stay there.
    for (int32_t d = 0; d < 4; ++d) setc(f.engine, kTempoFaderEnabled, d, I(d == 0 ? 1 : 0));
    f.engine.onMasterChanged();
    Control* fader = f.engine.getControls()->control(kTempoFader);
    const int32_t enabled[] = {0, 1, 1, 0};
    // The state lives in two places that must agree: the value of kTempoFaderEnabled and the
    // enabled flag of the fader control's own channel.
    for (int32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(ival(f.engine, kTempoFaderEnabled, d), enabled[d]) << d;
        EXPECT_EQ(fader->channelEnabled(d), enabled[d] == 1) << d;
    }
    EXPECT_EQ(f.deck(0).reapplied, 0);
    EXPECT_EQ(f.deck(1).reapplied, 1);
    EXPECT_EQ(f.deck(2).reapplied, 0);
    EXPECT_EQ(f.deck(2).transportRef.factor(), 1.0);
    EXPECT_EQ(f.deck(3).reapplied, 0);
}

TEST(SorvaneEngineSync, StepUpdatesTransportsClockAndMonitors)
{
    EngineFixture f;
    f.engine.restartEngine(44100, 128, 1);
    f.deck(1).play(124.0, 0.2);
    f.deck(0).play(124.0, 0.3);
    f.deck(0).transportRef.setSyncEnabled(true); // follows the clock
    f.engine.getControls()->control(kMasterTempoSelect)->setValue(0, I(1), false);
    f.engine.updateMaster();
    f.engine.updateBlock(128, 2.9); // the sync step runs inside

    // The clock took the master's tempo and phase.
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 124.0f, 1e-4);
    EXPECT_NEAR(f.engine.masterClock().phase(), 0.2, 1e-9);
    EXPECT_NEAR(fval(f.engine, kMasterTempoPhaseMonitor), 0.0f, 1e-6);
    // Deck 0 follows the clock at 124/124.
    EXPECT_NEAR(f.deck(0).transportRef.getSpeed(), 1.0, 1e-9);
    // The beat monitor shows the deck's own phase and the phase monitor its distance from the
    // clock: 0.3 - 0.2 = 0.1 for deck 0, and 0 for deck 1, which leads the clock.
    EXPECT_NEAR(fval(f.engine, kBeatPhaseMonitor, 0), 0.3f, 1e-6);
    EXPECT_NEAR(fval(f.engine, kPhaseMonitor, 0), 0.1f, 1e-6);
    EXPECT_NEAR(fval(f.engine, kBeatPhaseMonitor, 1), 0.2f, 1e-6);
    EXPECT_NEAR(fval(f.engine, kPhaseMonitor, 1), 0.0f, 1e-6);
    // A stopped deck shows 0.
    f.deck(2).transportRef.setPhase(0.4);
    EXPECT_EQ(fval(f.engine, kBeatPhaseMonitor, 2), 0.0f);
    EXPECT_EQ(f.engine.deck().transportUpdates, 1u);
}

TEST(SorvaneEngineSync, AutoMasterThroughBlocks)
{
    EngineFixture f;
    f.deck(2).play(124.0, 0.2);
    setc(f.engine, kStartedTimestamp, 2, F(12.5f));
    f.blocks(2);
    EXPECT_EQ(ival(f.engine, kMasterTempoSelect), 2);
    EXPECT_EQ(ival(f.engine, kMasterTempoSlave), 1);
    EXPECT_EQ(f.engine.masterTransport(), &f.deck(2).transportRef);
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 124.0f, 1e-4);
    EXPECT_NEAR(f.engine.masterClock().compareWithMaster(true), 0.0, 1e-9);
    // The deck stops being heard: the clock leads again.
    setc(f.engine, kVolumeFader, 2, F(0.0f));
    f.blocks(2);
    EXPECT_EQ(ival(f.engine, kMasterTempoSelect), -1);
    EXPECT_EQ(f.engine.masterTransport(), nullptr);
    EXPECT_EQ(f.deck(2).transportRef.master(), &f.engine.masterClock());
}

// The sync step runs in every block by marking its control again; the
// mark is the update pass's alone, so the window's sink passes (which walk
// the whole control table when any sink bit is pending) stay asleep.
TEST(SorvaneEngineSync, TheStepRunsEveryBlockWithoutWakingTheSinkPasses)
{
    EngineFixture f;
    f.deck(2).play(124.0, 0.2);
    setc(f.engine, kStartedTimestamp, 2, F(12.5f));
    Control* dummy = f.engine.getControls()->control(kSyncDummy);
    ASSERT_NE(dummy, nullptr);
    // What its making marked, as the first sink passes take it.
    dummy->clearChangedBits(0, ControlChange::All & ~ControlChange::Dispatch);
    f.blocks(3);
    EXPECT_TRUE(dummy->testChanged(0, ControlChange::Dispatch)) << "due again in the next block";
    // The other bits were cleared before the three blocks, so one found here would have been set
    // by the repeated marking.
    EXPECT_FALSE(dummy->testChanged(0, ControlChange::All & ~ControlChange::Dispatch));
    // Still run in every block: a tempo the deck reports now is the
    // master's after the next block.
    f.deck(2).transportRef.setReportedValue(126.0);
    f.blocks(1);
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 126.0f, 1e-3);
}

TEST(ExternalClockFilter, StepByStep)
{
    // x, output, s, q: worked out by hand from the filter's recurrences in
    // single precision (the difference of the fourth step is limited to -0.5).
    const float expected[][4] = {
        {0.0001f, -0.0108550005f, 8.49999997e-05f, 9.99999975e-05f},
        {0.0002f, -0.00248749973f, 9.77499949e-05f, 1.49999978e-05f},
        {0.45f, -48.8161697f, 0.382344663f, 0.449702233f},
        {-0.45f, 91.9334488f, -0.367648333f, -0.882344663f},
        {0.0f, -85.0383606f, 0.327352762f, 0.817648292f},
    };
    PhaseErrorFilter filter;
    // The gains are negative because a positive error means the clock is ahead of the host and has
    // to slow down.
    EXPECT_EQ(filter.g0, -0.05f);
    EXPECT_EQ(filter.g1, -10.0f);
    EXPECT_EQ(filter.g2, -100.0f);
    EXPECT_EQ(filter.k, 0.85f);
    EXPECT_EQ(filter.f, 1.0f);
    // The state carries over from row to row, so their order matters. Each row takes d, the change
    // of the input; q is d minus the old s, then s grows by k * q, and the output is g0 * x + g1 *
    // s + g2 * q. In the fourth row d is -0.9, limited to -0.5: q = -0.5 - 0.382345 = -0.882345, s
    // = 0.382345 - 0.75 = -0.367648, and the output is 0.0225 + 3.6765 + 88.2345 = 91.9334.
    for (const auto& e : expected) {
        EXPECT_FLOAT_EQ(filter.apply(e[0]), e[1]) << e[0];
        EXPECT_FLOAT_EQ(filter.s, e[2]);
        EXPECT_FLOAT_EQ(filter.q, e[3]);
        // The raw input is remembered even when the difference was limited.
        EXPECT_EQ(filter.last, e[0]);
    }
}

struct FollowStep {
    float setTempo; // 0: leave "Master Tempo"
    double hostTempo;
    double error;
    int32_t mode;
    float tempoAfter;
    double integratorAfter;
};

void runFollow(const char* what, std::initializer_list<FollowStep> steps)
{
    // One engine serves the whole run: tempo, integrator and filter state carry over, so each
    // expected value depends on all steps before it.
    EngineFixture f;
    int n = 0;
    for (const FollowStep& s : steps) {
        if (s.setTempo != 0.0f) setc(f.engine, kMasterTempo, 0, F(s.setTempo));
        f.engine.followExternalClock(s.hostTempo, s.error, s.mode);
        EXPECT_FLOAT_EQ(fval(f.engine, kMasterTempo), s.tempoAfter) << what << " step " << n;
        EXPECT_NEAR(f.engine.clockIntegrator(), s.integratorAfter, 1e-12 * std::max(1.0, std::fabs(s.integratorAfter)))
            << what << " step " << n;
        ++n;
    }
}

// Expected values worked out by hand from the follower's three steps
// (integrator, filtered and scaled phase error, the branch of step 3).
TEST(ExternalClockFollow, ModeZeroFollowsTheTempoOnly)
{
    // In the first step the relative tempo error is 6 / 126 = 0.047619. Times 0.002 and a decay of
    // 0.99975 this gives the integrator 9.5214e-05. The tempo then grows by 0.002 times the
    // integrator: 120 * 1.9e-07 is about 0.000023. The phase errors have no effect on the tempo in
    // this mode.
    runFollow("mode 0", {{0, 126.0, 0.1, 0, 120.000023f, 9.5214285714285713e-05},
                         {0, 126.0, 0.12, 0, 120.000069f, 0.0001904044046434675},
                         {0, 126.0, -0.3, 0, 120.000137f, 0.00028556999961556627}});
}

TEST(ExternalClockFollow, ModesOneAndTwoScaleThePhaseCorrection)
{
    // The filter gives -0.010855 for the first error, as in the filter test, and mode 1 takes a
    // hundredth of it: 120 * (1 - 0.00010855) = 119.98697. The integrator is still too small to
    // take part.
    runFollow("mode 1", {{0, 126.0, 1e-4, 1, 119.986977f, 9.5214285714285713e-05},  // |I| <= 0.0001
                         {0, 126.0, 2e-4, 1, 119.983994f, 0.00019061143643842425},  // weighted
                         {0, 126.0, 0.1, 1, 119.96006f, 0.00028603207672390406},    // h limited
                         {0, 126.0, -0.2, 1, 119.983963f, 0.00038180866228251678}});
    // Mode 2 takes a tenth of the filter output, ten times the pull of mode 1: 120 * (1 -
    // 0.0010855) = 119.86974.
    runFollow("mode 2", {{0, 126.0, 1e-4, 2, 119.869743f, 9.5214285714285713e-05},
                         {0, 126.0, 2e-4, 2, 119.839966f, 0.0001924718168836321},
                         {0, 126.0, -0.4, 2, 120.079041f, 0.00029017757466183306}});
}

// Mode 3 uses the filter output unscaled, so the first step already drops the tempo by 1.3 BPM. In
// the second step the integrator reaches 0.000211 while h is -0.0024875; the signs differ, so 12 *
// h = -0.02985 is added and leaves -0.029639.
TEST(ExternalClockFollow, ModeThreePullsTheIntegratorTowardsThePhase)
{
    // Opposite signs of integrator and correction: I += 12 h.
    runFollow("mode 3", {{0, 126.0, 1e-4, 3, 118.697403f, 9.5214285714285713e-05},
                         {0, 126.0, 2e-4, 3, 118.515816f, -0.029638921047882943},
                         {0, 126.0, -1e-4, 3, 114.318565f, 0.21195587638694841}});
    // Same signs: left alone.
    runFollow("mode 3, same signs", {{0, 126.0, 1e-4, 3, 118.697403f, 9.5214285714285713e-05},
                                     {0, 126.0, -1e-4, 3, 121.067833f, 0.00021107574240693589}});
}

TEST(ExternalClockFollow, FarTemposAndALargeIntegratorOnlyIntegrate)
{
    // More than 10 % apart (the host tempo limited to 40..300).
    runFollow("far", {{0, 150.0, 0.0, 1, 120.000099f, 0.00039990000000000002},
                      {0, 20.0, 0.0, 1, 119.999237f, -0.0035992049328666693},
                      {0, 400.0, 0.0, 3, 119.998688f, -0.0022792398542734659}});
    // 60 blocks from 40 towards 300 build the integrator past 0.075; then,
    // close to the tempo, it alone still decides.
    EngineFixture f;
    for (int i = 0; i < 60; ++i) {
        // Put back before every step so that the error stays at 260 / 300. Each step then adds
        // about 0.00173, and 60 of them, less the decay, make 0.1032.
        setc(f.engine, kMasterTempo, 0, F(40.0f));
        f.engine.followExternalClock(300.0, 0.0, 1);
    }
    EXPECT_NEAR(f.engine.clockIntegrator(), 0.10321088482328085, 1e-12);
    setc(f.engine, kMasterTempo, 0, F(299.0f));
    f.engine.followExternalClock(300.0, 1e-4, 1);
    // 299 * (1 + 0.002 * 0.10321) = 299.0617: the phase error of 1e-4 has left no trace.
    EXPECT_FLOAT_EQ(fval(f.engine, kMasterTempo), 299.061707f);
    // A phase jump across the wrap is limited, not taken for a full beat.
    runFollow("wrap", {{0, 120.0, 0.45, 2, 119.760002f, 0.0}, {0, 120.0, -0.45, 2, 119.999519f, 3.9989644050598146e-06}});
}

// The engine inside a running host on a pumped null device, whose bridge
// clock is the host transport.
class HostClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostTest::openTestStores(dir.path(), "Sorvane Engine Test");
        settings.setDeviceName(u"Null audio device");
        settings.setSampleRate(44100);
        settings.setDeviceEntry(0, 0);
        settings.setDeviceEntry(1, 1);
        f.engine.settings = &settings;
        auto interface = std::make_unique<HostTest::NullHostInterface>(&f.engine, HostTest::pumpedDevice(128));
        // Taken before the move hands the interface to SorvaneAudio; the pointer does not own it
        // and is valid only as long as audio lives.
        nullInterface = interface.get();
        audio = std::make_unique<SorvaneAudio>(&f.engine, std::move(interface));
        // Linked before the device opens, since opening it restarts the engine.
        f.engine.audio = audio.get();
        ASSERT_TRUE(audio->startInterface());
        ASSERT_TRUE(audio->openAudioDevice());
    }
    void TearDown() override
    {
        // The engine's pointer is cleared first so that it never points to a destroyed
        // SorvaneAudio.
        f.engine.audio = nullptr;
        audio.reset();
        HostTest::closeTestStores();
    }
    void pump(int n)
    {
        // A failed assertion leaves only pump; the calling test runs on.
        for (int i = 0; i < n; ++i) ASSERT_TRUE(nullInterface->nullDevice()->pumpBlock());
    }

    TestSupport::TempDir dir;
    HostTest::KeepFloatMode floatMode;
    AudioSettings settings;
    EngineFixture f;
    HostTest::NullHostInterface* nullInterface = nullptr;
    // Declared last and so destroyed first, before the engine, settings and folder it was built
    // on, should TearDown not have reset it.
    std::unique_ptr<SorvaneAudio> audio;
};

TEST_F(HostClock, PhaseUpdateFollowsAPlayingHostOnly)
{
    // Opening the device restarted the engine with the host's format.
    EXPECT_EQ(f.engine.broadcastRate(), 44100);
    EXPECT_EQ(f.engine.broadcastBlockSize(), 128);
    EXPECT_FALSE(f.engine.deck().startedWith.empty());
    audio->interface().clock().setTempo(126.0f);
    audio->interface().clock().setPlaying(false);
    pump(2);
    setc(f.engine, kMasterClockPhase, 0, F(0.25f));

    // Neither of the two idle calls may touch the integrator or the filter, or the exact
    // comparison with a fresh engine below would fail.
    f.engine.updatePhase(2.9f); // internal clock: nothing
    EXPECT_EQ(fval(f.engine, kMasterTempo), 120.0f);
    setc(f.engine, kClockIntExt, 0, I(kClockExternal));
    ASSERT_FALSE(audio->isHostTransportPlaying());
    f.engine.updatePhase(2.9f); // host standing still: nothing
    EXPECT_EQ(fval(f.engine, kMasterTempo), 120.0f);
    EXPECT_EQ(f.engine.clockIntegrator(), 0.0);

    audio->interface().clock().setPlaying(true);
    pump(4);
    ASSERT_TRUE(audio->isHostTransportPlaying());
    const double beat = audio->getHostBeatPosition();
    const double tempo = audio->getHostTempo();
    EXPECT_EQ(tempo, 126.0);
    EngineFixture twin;
    // A second engine gets the same step directly: the host's tempo, the clock phase of 0.25 minus
    // the host's beat wrapped into one beat, and mode 1. Both start from 120 BPM with an empty
    // integrator, so the results must be equal to the last bit.
    twin.engine.followExternalClock(tempo, SyncUnit::wrapPhase(0.25 - beat), 1);
    f.engine.updatePhase(2.9f);
    EXPECT_NEAR(f.engine.masterClock().phase(), 0.25, 1e-7);
    EXPECT_EQ(fval(f.engine, kMasterTempo), fval(twin.engine, kMasterTempo));
    EXPECT_EQ(f.engine.clockIntegrator(), twin.engine.clockIntegrator());
    EXPECT_GT(f.engine.clockIntegrator(), 0.0); // pulled towards 126
}

} // namespace
