/*
 * Checks the effect adapters in two ways. Mapping and life-cycle tests wrap RecordingCore in the
 * adapter templates, move knobs or buttons, and compare the core's whole call list with the
 * expected one, so an extra, missing or reordered call fails. Label, value text and factory tests
 * instead create the real classes and look at their strings, descriptors and processed audio. The
 * helper templates callsOf and groupModeCalls build a fresh effect per call, which keeps the table
 * rows independent; tests that reuse one effect clear the list between steps.
 */
#include "libs/fx4/ModelEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/gp/FloatMode.h"

// The model effects: the adapter's life-cycle, the mapping of knobs and
// buttons onto a core that records every call it gets, the labels and value
// texts of the real classes, and the factory's descriptors in every build.

namespace {

using namespace Hcy::FX4;

// A core with every operation any map calls; each call is written down as
// "name value" (bools and buttons as 0 or 1).
class RecordingCore {
public:
    // Public so that a test can clear it through model() and then see only the calls made by its
    // next step.
    std::vector<std::string> calls;

    void activate() { calls.push_back("activate"); }
    void deactivate() { calls.push_back("deactivate"); }
    void setSampleRate(float rate) { record("setSampleRate", rate); }
    void setTempo(float tempo) { record("setTempo", tempo); }
    void process(float* left, float* right, uint32_t frames)
    {
        // Keeps the pointers, not the samples: the tests compare addresses to show that the
        // adapter hands over the caller's own buffers.
        processed = {left, right, frames};
        calls.push_back("process");
    }
    void getValueText(char* text, size_t size) const { std::snprintf(text, size, "%s", "1/8"); }

// Each setter is a template so that a map may pass a bool, an integer or a float; double(value)
// brings them to one form, so true is written as 1. The text comes from #name and therefore
// matches the method name exactly, which is what the expected strings rely on.
#define RECORDED(name)                                                                                                 \
    template <class T>                                                                                                 \
    void name(T value)                                                                                                 \
    {                                                                                                                  \
        record(#name, double(value));                                                                                  \
    }
    // Forms.
    RECORDED(setGroupMode)
    RECORDED(setSingleKnobMode)
    // Filters.
    RECORDED(setCutoffKnob)
    RECORDED(setSingleOn)
    RECORDED(setMainKnob)
    RECORDED(setSplitSwitch)
    RECORDED(setResonanceKnob)
    RECORDED(setBandRejectSwitch)
    RECORDED(setSecondKnob)
    RECORDED(setDryWetKnob)
    RECORDED(setOn)
    // Delays and the tape echo.
    RECORDED(setGroupKnob)
    RECORDED(setGroupOn)
    RECORDED(setRate)
    RECORDED(setSpread)
    RECORDED(setFreeRate)
    RECORDED(setFeedback)
    RECORDED(setFreeze)
    RECORDED(setFilter)
    RECORDED(setDryWet)
    RECORDED(setAccel)
    RECORDED(setSpeedKnob)
    RECORDED(setFeedbackKnob)
    RECORDED(setFilterKnob)
    // Reverbs.
    RECORDED(setSizeKnob)
    RECORDED(setLowPassKnob)
    RECORDED(setHighPassKnob)
    RECORDED(setSize)
    RECORDED(setLowPass)
    RECORDED(setHighPass)
    RECORDED(setColorKnob)
    RECORDED(setIcingKnob)
    // Equalisers.
    RECORDED(setLow)
    RECORDED(setMid)
    RECORDED(setHigh)
    RECORDED(setLowMid)
    RECORDED(setHighMid)
#undef RECORDED

    struct Processed {
        // Stays null, with frames at 0, until process() has been called.
        float* left = nullptr;
        float* right = nullptr;
        uint32_t frames = 0;
    } processed;

private:
    // The expected strings depend on %g: it keeps six significant digits and drops trailing zeros.
    // 0.7f, which is about 0.69999999 as a double, is written as "0.7", and 48000.0f as "48000".
    // Values from a million up would switch to exponent form.
    void record(const char* name, double value)
    {
        // Room enough for the longest case: the 19 characters of setBandRejectSwitch, a space and
        // at most 13 characters of %g output.
        char text[64];
        std::snprintf(text, sizeof text, "%s %g", name, value);
        calls.emplace_back(text);
    }
};

using Calls = std::vector<std::string>;

// The classes over the recording core.
using RecLadder = PairedModelEffect<RecordingCore, LadderFilterHandMap>;
using RecXone = PairedModelEffect<RecordingCore, XoneFilterHandMap>;
using RecDelay = TempoDelayModelEffect<RecordingCore, DelayMap>;
using RecQX3Delay = TempoDelayModelEffect<RecordingCore, QX3DelayMap>;
using RecTapeEcho = PairedModelEffect<RecordingCore, TapeEchoMap>;
using RecQX3Reverb = DirectModelEffect<RecordingCore, QX3ReverbMap>;
using RecHyperverb = DirectModelEffect<RecordingCore, HyperverbMap>;
using RecFrostverb = DirectModelEffect<RecordingCore, FrostverbMap>;
using RecNeo4EQ = BandsModelEffect<RecordingCore, ThreeBandMap<Neo4EQType>>;
using RecClubEQ = BandsModelEffect<RecordingCore, ThreeBandMap<ClubEQType>>;
using RecXoneEQ = BandsModelEffect<RecordingCore, XoneEQMap>;
using RecLimiter = FixedModelEffect<RecordingCore, LimiterType>;

// What one setKnob or setButton makes the core do, from the start values.
template <class Effect>
Calls callsOf(bool knob, int32_t index, float value)
{
    // A new effect for each call, so no stored knob or button value leaks from one table row into
    // the next.
    Effect fx;
    if (knob) fx.setKnob(index, value);
    else fx.setButton(index, int32_t(value));
    // The list is copied out as the return value, because fx and its model are gone once the
    // function returns.
    return fx.model().calls;
}

// Takes no arguments, so the instances for different effects share one function type and can be
// looped over as plain pointers.
template <class Effect>
Calls groupModeCalls()
{
    Effect fx;
    fx.setGroupMode(true);
    return fx.model().calls;
}

// An effect from the process-wide factory (chosen here if no test did yet).
FX4Effect* make(int32_t type)
{
    // Runs on every call, so tests that create effects can run alone or in any order. The pointer
    // returned below is owned by the caller; the tests put it in a unique_ptr.
    initEffectFactory();
    return createEffect(type);
}

// One row of the mapping table. run is an instance of callsOf, whose signature is the same for
// every effect class, which lets different adapters share the array. knob selects setKnob or
// setButton; for a button, value is converted back to an integer. effect serves only as the label
// in a failure message.
struct MappingCase {
    const char* effect;
    Calls (*run)(bool, int32_t, float);
    bool knob;
    int32_t index;
    float value;
    Calls expected;
};

} // namespace

// The adapter remembers whether it is active and passes on only real changes: of the seven calls
// made first, the second activate and the second deactivate leave no trace, so five are recorded.
// The sample rate gets through in both states, once while active and once while inactive.
TEST(ModelEffectAdapter, ActivationOncePerChangeRateAlwaysAndTheBlockPassedOn)
{
    RecDelay fx;
    fx.activate();
    fx.activate();
    fx.setSampleRate(48000.0f);
    fx.deactivate();
    fx.deactivate();
    fx.setSampleRate(44100.0f);
    fx.activate();
    EXPECT_EQ(fx.model().calls, (Calls{"activate", "setSampleRate 48000", "deactivate", "setSampleRate 44100",
                                       "activate"}));
    EXPECT_TRUE(fx.isActive());

    // The last value of the block, 2.5, is the one that must arrive as setTempo. The list is
    // cleared first so that the activation calls above don't mix with those of process.
    float left[64] = {}, right[64] = {};
    FX4ProcessBlock block{left, right, 64, 0.25, 2.5f};
    fx.model().calls.clear();
    fx.process(block);
    EXPECT_EQ(fx.model().calls, (Calls{"setTempo 2.5", "process"})) << "the delays take the tempo first";
    EXPECT_EQ(fx.model().processed.left, left);
    EXPECT_EQ(fx.model().processed.right, right);
    EXPECT_EQ(fx.model().processed.frames, 64u);

    // This effect was never activated, yet its block still reaches the core: process doesn't
    // depend on the active state.
    RecTapeEcho echo;
    echo.process(block);
    EXPECT_EQ(echo.model().calls, Calls{"process"}) << "the tape echo takes no tempo";
}

// The same adapter call ends in differently named core operations: setSingleKnobMode for the two
// filters, setGroupMode for delays, tape echo and reverbs. The equaliser and the limiter must
// accept the call and make the core do nothing.
TEST(ModelEffectAdapter, GroupModeReachesTheModelsOwnOperation)
{
    RecLadder ladder;
    ladder.setGroupMode(true);
    EXPECT_EQ(ladder.model().calls, Calls{"setSingleKnobMode 1"});
    RecXone xone;
    xone.setGroupMode(false);
    EXPECT_EQ(xone.model().calls, Calls{"setSingleKnobMode 0"});
    using Run = Calls (*)();
    // Function pointers let one loop cover adapters of unrelated types; each call builds its own
    // effect and switches group mode on, hence the 1.
    for (Run calls : {groupModeCalls<RecDelay>, groupModeCalls<RecQX3Delay>, groupModeCalls<RecTapeEcho>,
                      groupModeCalls<RecQX3Reverb>, groupModeCalls<RecHyperverb>, groupModeCalls<RecFrostverb>})
        EXPECT_EQ(calls(), Calls{"setGroupMode 1"});
    for (Run calls : {groupModeCalls<RecNeo4EQ>, groupModeCalls<RecLimiter>})
        EXPECT_TRUE(calls().empty()) << "one form only";
}

TEST(ModelEffectMapping, KnobsAndButtonsReachTheModelByKind)
{
    // From the start values: knobs 0, buttons 1; equaliser knobs 0.5, kills 1.
    const MappingCase cases[] = {
        // Paired: the knob's operation, then the button's, with the stored values.
        {"ladder k0", callsOf<RecLadder>, true, 0, 0.25f, {"setCutoffKnob 0.25", "setSingleOn 1"}},
        {"ladder k1", callsOf<RecLadder>, true, 1, 0.5f, {"setMainKnob 0.5", "setSplitSwitch 1"}},
        {"ladder b2", callsOf<RecLadder>, false, 2, 0, {"setResonanceKnob 0", "setBandRejectSwitch 0"}},
        {"ladder k3", callsOf<RecLadder>, true, 3, 0.75f, {"setSecondKnob 0.75"}},
        {"ladder b3", callsOf<RecLadder>, false, 3, 0, {"setSecondKnob 0"}},
        {"ladder b4", callsOf<RecLadder>, false, 4, 0, {"setDryWetKnob 0", "setOn 0"}},
        {"xone k1", callsOf<RecXone>, true, 1, 0.5f, {"setMainKnob 0.5", "setSplitSwitch 1"}},
        {"xone b0", callsOf<RecXone>, false, 0, 0, {"setCutoffKnob 0", "setSingleOn 0"}},
        {"delay k0", callsOf<RecDelay>, true, 0, 0.5f, {"setGroupKnob 0.5", "setGroupOn 1"}},
        {"delay b1", callsOf<RecDelay>, false, 1, 0, {"setRate 0", "setSpread 0"}},
        {"delay k2", callsOf<RecDelay>, true, 2, 0.5f, {"setFeedback 0.5", "setFreeze 1"}},
        {"delay k3", callsOf<RecDelay>, true, 3, 0.5f, {"setFilter 0.5"}},
        {"delay k4", callsOf<RecDelay>, true, 4, 1.0f, {"setDryWet 1", "setOn 1"}},
        {"qx3 delay b1", callsOf<RecQX3Delay>, false, 1, 0, {"setRate 0", "setFreeRate 0"}},
        {"qx3 delay k2", callsOf<RecQX3Delay>, true, 2, 0.5f, {"setFeedback 0.5", "setFreeze 1"}},
        // The tape echo: the button first.
        {"tape k0", callsOf<RecTapeEcho>, true, 0, 0.5f, {"setGroupOn 1", "setGroupKnob 0.5"}},
        {"tape k1", callsOf<RecTapeEcho>, true, 1, 0.5f, {"setAccel 1", "setSpeedKnob 0.5"}},
        {"tape b2", callsOf<RecTapeEcho>, false, 2, 0, {"setFreeze 0", "setFeedbackKnob 0"}},
        {"tape b3", callsOf<RecTapeEcho>, false, 3, 0, {"setFilterKnob 0"}},
        {"tape k4", callsOf<RecTapeEcho>, true, 4, 0.5f, {"setOn 1", "setDryWetKnob 0.5"}},
        // Direct: knobs by index; buttons 0, 2 and 4 only.
        {"qx3 reverb k0", callsOf<RecQX3Reverb>, true, 0, 0.5f, {"setGroupKnob 0.5"}},
        {"qx3 reverb k1", callsOf<RecQX3Reverb>, true, 1, 0.5f, {"setSizeKnob 0.5"}},
        {"qx3 reverb k2", callsOf<RecQX3Reverb>, true, 2, 0.5f, {"setLowPassKnob 0.5"}},
        {"qx3 reverb k3", callsOf<RecQX3Reverb>, true, 3, 0.5f, {"setHighPassKnob 0.5"}},
        {"qx3 reverb k4", callsOf<RecQX3Reverb>, true, 4, 0.5f, {"setDryWetKnob 0.5"}},
        {"qx3 reverb b0", callsOf<RecQX3Reverb>, false, 0, 1, {"setGroupOn 1"}},
        {"qx3 reverb b1", callsOf<RecQX3Reverb>, false, 1, 1, {}},
        {"qx3 reverb b2", callsOf<RecQX3Reverb>, false, 2, 1, {"setFreeze 1"}},
        {"qx3 reverb b3", callsOf<RecQX3Reverb>, false, 3, 1, {}},
        {"qx3 reverb b4", callsOf<RecQX3Reverb>, false, 4, 0, {"setOn 0"}},
        {"hyperverb k1", callsOf<RecHyperverb>, true, 1, 0.5f, {"setSize 0.5"}},
        {"hyperverb k2", callsOf<RecHyperverb>, true, 2, 0.5f, {"setLowPass 0.5"}},
        {"hyperverb k3", callsOf<RecHyperverb>, true, 3, 0.5f, {"setHighPass 0.5"}},
        {"hyperverb k4", callsOf<RecHyperverb>, true, 4, 0.5f, {"setDryWet 0.5"}},
        {"frostverb k2", callsOf<RecFrostverb>, true, 2, 0.5f, {"setColorKnob 0.5"}},
        {"frostverb k3", callsOf<RecFrostverb>, true, 3, 0.5f, {"setIcingKnob 0.5"}},
        {"frostverb b2", callsOf<RecFrostverb>, false, 2, 1, {"setFreeze 1"}},
        // Bands: knob x (1 - kill).
        {"neo k1", callsOf<RecNeo4EQ>, true, 1, 0.25f, {"setLow 0.25"}},
        {"neo k2", callsOf<RecNeo4EQ>, true, 2, 0.25f, {"setMid 0.25"}},
        {"neo k3", callsOf<RecNeo4EQ>, true, 3, 0.25f, {}},
        {"neo k4", callsOf<RecNeo4EQ>, true, 4, 0.25f, {"setHigh 0.25"}},
        {"neo k0", callsOf<RecNeo4EQ>, true, 0, 0.25f, {}},
        {"club b1", callsOf<RecClubEQ>, false, 1, 1, {"setLow 0"}},
        {"club b4", callsOf<RecClubEQ>, false, 4, 0, {"setHigh 0.5"}},
        {"xone eq k1", callsOf<RecXoneEQ>, true, 1, 0.25f, {"setLow 0.25"}},
        {"xone eq k2", callsOf<RecXoneEQ>, true, 2, 0.25f, {"setHighMid 0.25"}},
        {"xone eq k3", callsOf<RecXoneEQ>, true, 3, 0.25f, {"setLowMid 0.25"}},
        {"xone eq b4", callsOf<RecXoneEQ>, false, 4, 1, {"setHigh 0"}},
        // The limiter ignores everything.
        {"limiter k1", callsOf<RecLimiter>, true, 1, 0.5f, {}},
        {"limiter b4", callsOf<RecLimiter>, false, 4, 0, {}},
        // Outside 0..4: nothing.
        {"delay k5", callsOf<RecDelay>, true, 5, 0.5f, {}},
        {"delay b-1", callsOf<RecDelay>, false, -1, 0, {}},
        {"reverb k5", callsOf<RecHyperverb>, true, 5, 0.5f, {}},
        {"neo b5", callsOf<RecNeo4EQ>, false, 5, 1, {}},
    };
    // A failing row doesn't stop the loop, so one run reports every broken mapping by its label.
    for (const MappingCase& c : cases) EXPECT_EQ(c.run(c.knob, c.index, c.value), c.expected) << c.effect;
}

// Moves both halves of a pair in turn, which a single move from the start values can't show: the
// half that isn't moved must be sent with its last set value, not with its default.
TEST(ModelEffectMapping, APairCarriesTheOtherHalfAsStored)
{
    // Feedback turned while frozen: freeze 1 goes with it again.
    RecDelay delay;
    // The clear that follows removes the calls made by this button, leaving only those caused by
    // the knob.
    delay.setButton(2, 1);
    delay.model().calls.clear();
    delay.setKnob(2, 0.7f);
    EXPECT_EQ(delay.model().calls, (Calls{"setFeedback 0.7", "setFreeze 1"}));
    // And a button after a knob: the knob goes with it.
    delay.setKnob(1, 0.3f);
    // Drops the calls of both knob moves; the 0.3 expected below can then only come from the
    // adapter's stored value.
    delay.model().calls.clear();
    delay.setButton(1, 0);
    EXPECT_EQ(delay.model().calls, (Calls{"setRate 0.3", "setSpread 0"}));

    // The tape echo's speed comes after its ACCL button.
    RecTapeEcho echo;
    // Set to 0 because buttons start at 1: a core that received the start value instead of the
    // stored one would show setAccel 1.
    echo.setButton(1, 0);
    echo.model().calls.clear();
    echo.setKnob(1, 0.9f);
    EXPECT_EQ(echo.model().calls, (Calls{"setAccel 0", "setSpeedKnob 0.9"}));

    // Exact float comparison is fine here, since the value must be stored as it was given, without
    // scaling. Button 3 and knob 4 below were never moved in this test and so still show their
    // start values.
    EXPECT_EQ(delay.storedKnob(2), 0.7f);
    EXPECT_EQ(delay.storedButton(2), 1);
    EXPECT_EQ(delay.storedButton(3), 1) << "buttons start at 1";
    EXPECT_EQ(delay.storedKnob(4), 0.0f) << "knobs start at 0";
}

// The band gets knob x factor, with the factor 0 while killed and 1 otherwise. The four moves give
// 0.8 x 1, 0.8 x 0, 0.9 x 0 and 0.9 x 1. The third still makes a call, with 0, and the new knob
// position is kept, so releasing the kill brings back 0.9 rather than the 0.8 from before.
TEST(ModelEffectMapping, AKilledBandIsSilentAndComesBackToItsKnob)
{
    RecClubEQ eq;
    // Includes index 3, which has no band in the three-band map but has the same start values as
    // the others.
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(eq.storedKnob(i), 0.5f) << i;
        EXPECT_EQ(eq.killFactor(i), 1.0f) << i;
    }
    eq.setKnob(2, 0.8f);
    eq.setButton(2, 1);
    eq.setKnob(2, 0.9f); // moved while killed
    eq.setButton(2, 0);
    EXPECT_EQ(eq.model().calls, (Calls{"setMid 0.8", "setMid 0", "setMid 0", "setMid 0.9"}));
    EXPECT_EQ(eq.killFactor(2), 1.0f);
}

// Uses effects from the factory, unlike the mapping tests, and reads the labels without moving
// anything first. Types without labels must return empty strings rather than null, since
// EXPECT_STREQ treats the two as different.
TEST(ModelEffectLabels, TheRealClassesLabelTheirKnobsAndButtons)
{
    struct Expected {
        int32_t type;
        const char* knobs[5];
        const char* buttons[5];
    };
    // Filters as they start (both switches 1: the knobs joined).
    const Expected cases[] = {
        {LadderFilterHandType, {"FILTR", "LP-HP", "RES", "", "D/W"}, {"On", "Egret", "", "RST", "ON"}},
        {XoneFilterHandType, {"FLT92", "LP-HP", "RES", "", "D/W"}, {"On", "Egret", "", "RST", "ON"}},
        {DelayType, {"DELAY", "RATE", "FEEDB", "FILTER", "D/W"}, {"On", "SPR", "FRZ", "RST", "ON"}},
        {QX3DelayType, {"QX3DELAY", "RATE", "FEEDB", "FILTER", "D/W"}, {"On", "FR.R", "FRZ", "RST", "ON"}},
        {QX3ReverbType, {"QX3REVRB", "SIZE", "LP", "HP", "D/W"}, {"ON", "", "FRZ", "RST", "ON"}},
        {HyperverbType, {"REVRB", "SIZE", "LP", "HP", "D/W"}, {"ON", "", "FRZ", "RST", "ON"}},
        {FrostverbType, {"FRSVB", "SIZE", "COLOR", "ICING", "D/W"}, {"ON", "", "FRZ", "RST", "ON"}},
        {TapeEchoType, {"TPDELAY", "SPEED", "FBK", "FILT", "D/W"}, {"ON", "ACCL", "FRZ", "RST", "ON"}},
        {LimiterType, {"", "", "", "", ""}, {"", "", "", "", ""}},
        {Neo4EQType, {"", "", "", "", ""}, {"", "", "", "", ""}},
        {ClubEQType, {"", "", "", "", ""}, {"", "", "", "", ""}},
        {XoneEQType, {"", "", "", "", ""}, {"", "", "", "", ""}},
        {NoFXType, {"", "", "", "", ""}, {"", "", "", "", ""}},
    };
    for (const Expected& e : cases) {
        std::unique_ptr<FX4Effect> fx(make(e.type));
        // Fatal on purpose: the loops below dereference the pointer.
        ASSERT_NE(fx, nullptr) << e.type;
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_STREQ(fx->getKnobName(i), e.knobs[i]) << e.type << " knob " << i;
            EXPECT_STREQ(fx->getButtonName(i), e.buttons[i]) << e.type << " button " << i;
        }
        // Indices just below and just above 0..4, and one far off, must give an empty string too.
        for (int32_t outside : {-1, 5, 99}) {
            EXPECT_STREQ(fx->getKnobName(outside), "") << e.type;
            EXPECT_STREQ(fx->getButtonName(outside), "") << e.type;
        }
    }
}

// With button 1 at 1 the knobs are joined: knob 1 reads LP-HP, and knob 3 and button 2 have no
// label, whatever button 2 is set to. With button 1 at 0, knobs 1 and 3 each get a side. On the
// ladder filter button 2 swaps the sides (0 gives LP and HP, 1 gives HP and LP); on the Xone
// filter they stay LP and HP.
TEST(ModelEffectLabels, TheFilterLabelsFollowTheirSwitches)
{
    // (button 1, button 2) -> knob 1, knob 3, button 2.
    const struct {
        int32_t type, split, reject;
        const char *knob1, *knob3, *button2;
    } cases[] = {
        {LadderFilterHandType, 0, 1, "HP", "LP", "BRJ"}, {LadderFilterHandType, 0, 0, "LP", "HP", "BRJ"},
        {LadderFilterHandType, 1, 0, "LP-HP", "", ""},   {LadderFilterHandType, 1, 1, "LP-HP", "", ""},
        {XoneFilterHandType, 0, 1, "LP", "HP", "BRJ"},   {XoneFilterHandType, 0, 0, "LP", "HP", "BRJ"},
        {XoneFilterHandType, 1, 0, "LP-HP", "", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FX4Effect> fx(make(c.type));
        fx->setSampleRate(44100.0f);
        fx->setButton(1, c.split);
        fx->setButton(2, c.reject);
        // The message ends with both switch values side by side, so "01" means split 0 and reject
        // 1.
        EXPECT_STREQ(fx->getKnobName(1), c.knob1) << c.type << " " << c.split << c.reject;
        EXPECT_STREQ(fx->getKnobName(3), c.knob3) << c.type << " " << c.split << c.reject;
        EXPECT_STREQ(fx->getButtonName(2), c.button2) << c.type << " " << c.split << c.reject;
    }
}

// Knobs 0 and 1 of the delays must show the text of the model itself, and knob 2 a percentage. The
// expected time is read from the model instead of being written out here, so the test holds
// whatever wording the model uses.
TEST(ModelEffectLabels, TheDelaysShowTheirTimeOnKnobsZeroAndOne)
{
    for (int32_t type : {DelayType, QX3DelayType}) {
        std::unique_ptr<FX4Effect> fx(make(type));
        fx->setSampleRate(44100.0f);
        fx->setGroupMode(false);
        // The value goes in twice because the two paths are separate: setKnob drives the effect,
        // while knobValues is what the percentage text is made from, as the reverb at the end of
        // this test shows.
        fx->knobValues[1].store(0.0f);
        fx->setKnob(1, 0.0f);
        fx->knobValues[2].store(0.5f);
        fx->setKnob(2, 0.5f);
        char model[32] = {}, shown[32] = {};
        if (type == DelayType) static_cast<Delay<0>*>(fx.get())->model().getValueText(model, sizeof model);
        else static_cast<QX3Delay<0>*>(fx.get())->model().getValueText(model, sizeof model);
        // Both buffers start zeroed, so without this check two empty texts would compare as equal
        // and the test would pass without proving anything.
        ASSERT_NE(model[0], '\0');
        for (int32_t knob : {0, 1}) {
            fx->getValueText(knob, shown, sizeof shown);
            EXPECT_STREQ(shown, model) << type << " knob " << knob;
        }
        fx->getValueText(2, shown, sizeof shown);
        EXPECT_STREQ(shown, "50") << "the other knobs show the percentage";
    }
    std::unique_ptr<FX4Effect> reverb(make(HyperverbType));
    // Only knobValues is written, with no setKnob call, and the text must still follow it: 0.25
    // becomes "25". Knob 1 shows a time on the delays only.
    reverb->knobValues[1].store(0.25f);
    char shown[32] = {};
    reverb->getValueText(1, shown, sizeof shown);
    EXPECT_STREQ(shown, "25");
}

// Every wrapped model, in every build: its own descriptor per build (one for
// all builds for the Frostverb), the type index it is listed under, the
// model 16-byte aligned, and a block processed as the slots run it.
TEST(ModelEffectFactory, EveryWrappedModelInEveryBuild)
{
    // perBuild states whether builds 1 and 2 must have a descriptor other than that of build 0.
    const struct {
        int32_t type;
        bool perBuild;
    } types[] = {{LimiterType, true},   {LadderFilterHandType, true}, {XoneFilterHandType, true},
                 {DelayType, true},     {FrostverbType, false},       {HyperverbType, true},
                 {Neo4EQType, true},    {ClubEQType, true},           {XoneEQType, true},
                 {QX3ReverbType, true}, {QX3DelayType, true},         {TapeEchoType, true}};
    // Declared outside the loops so that it lasts to the end of the test and covers every block
    // processed below.
    Hcy::GP::AudioFloatModeScope floatMode;
    for (const auto& t : types) {
        const FX4EffectStaticProperties* first = effectFactoryOfBuild(0).getStaticProperties(t.type);
        ASSERT_NE(first, nullptr) << t.type;
        for (int32_t build : {1, 2}) {
            const FX4EffectStaticProperties* p = effectFactoryOfBuild(build).getStaticProperties(t.type);
            ASSERT_NE(p, nullptr) << t.type;
            // Compares addresses, not contents: a descriptor of its own means a different object,
            // a shared one means the very same pointer.
            EXPECT_EQ(p != first, t.perBuild) << t.type << " build " << build;
        }
        for (int32_t build : {0, 1, 2}) {
            // The descriptor can be used without a null check, because the fatal checks above have
            // already covered all three builds for this type. The new instance belongs to the
            // unique_ptr.
            std::unique_ptr<FX4Effect> fx(effectFactoryOfBuild(build).getStaticProperties(t.type)->createInstance());
            ASSERT_NE(fx, nullptr);
            EXPECT_EQ(fx->typeIndex(), t.type);
            // A member can count on 16-byte alignment only if the object around it starts on such
            // a boundary, so the address of the heap object is what gets tested.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(fx.get()) % 16, 0u);
            fx->setSampleRate(44100.0f);
            fx->setGroupMode(false);
            // Buttons 1 to 3 are released and button 4 is pressed. By the maps tested above, that
            // switches the filters, delays, tape echo and reverbs on, while on the equalisers it
            // kills the high band: 0.6 x (1 - 1) = 0.
            for (int32_t i = 1; i <= 4; ++i) {
                fx->setKnob(i, 0.6f);
                fx->setButton(i, i == 4 ? 1 : 0);
            }
            fx->activate();
            // The alignment applies to both arrays.
            alignas(16) float left[128], right[128];
            // Half-scale sine, the same in both channels; the phase reaches 0.05 x 127 = 6.35, so
            // the block holds about one full cycle.
            for (int i = 0; i < 128; ++i) left[i] = right[i] = 0.5f * float(std::sin(0.05 * i));
            FX4ProcessBlock block{left, right, 128, 0.0, 2.0f};
            // The same buffers go in each time, so what the effect writes becomes its next input.
            // Twenty rounds make 2560 frames, long enough for state kept between blocks to matter.
            for (int n = 0; n < 20; ++n) fx->process(block);
            // Only the buffers as the last round left them are examined. The fatal form stops at
            // the first bad sample instead of reporting up to 128 of them.
            for (int i = 0; i < 128; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << t.type;
            fx->deactivate();
        }
    }
}
