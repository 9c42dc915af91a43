// The reverse grain and transpose effects as the framework holds them: their
// descriptors in every factory build, names and type indexes, the button
// that does nothing, and the startup that every activate after a deactivate
// runs again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/ReverseGrains.h"
#include "libs/fx4/Transpose.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;

// Checks one effect on its own first, then as each of three factory builds makes it. The lists
// hold six entries for five controls, so the empty last one checks the first index past the end.
template <class Effect>
void expectNamesAndDescriptors(int32_t type, const char* const (&knobs)[6], const char* const (&buttons)[6])
{
    Effect fx;
    EXPECT_EQ(fx.typeIndex(), type);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(fx.getKnobName(i), knobs[i]) << type << " " << i;
        EXPECT_STREQ(fx.getButtonName(i), buttons[i]) << type << " " << i;
    }
    EXPECT_STREQ(fx.getKnobName(-1), "");
    for (int32_t build = 0; build < 3; ++build) {
        const FX4EffectStaticProperties* properties = effectFactoryOfBuild(build).getStaticProperties(type);
        // Compares addresses, not contents: each build must hand out the effect's one static
        // descriptor. The assert also keeps a null from reaching the createInstance call below; it
        // leaves only this helper, so the calling test goes on.
        ASSERT_EQ(properties, &Effect::staticProperties()) << build;
        std::unique_ptr<FX4Effect> made(properties->createInstance());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->typeIndex(), type);
        // The type index is just a number that another class could return too; the cast proves
        // which class was made.
        EXPECT_NE(dynamic_cast<Effect*>(made.get()), nullptr);
    }
}

// Runs an effect set up in single mode with "ON" on, and returns the output.
template <class Effect>
std::vector<float> playWithRst(bool pressRst)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    Effect fx;
    fx.setSampleRate(44100.0f);
    fx.setGroupMode(false);
    for (int32_t k = 0; k < 5; ++k) fx.setKnob(k, 0.8f);
    fx.setButton(4, 1);
    fx.activate();
    // At 120 BPM a beat lasts 22050 frames, so the 100000 frames below pass a full bar of 88200
    // before any button is pressed.
    BeatTransport beat(44100.0f, 120.0);
    beat.run(fx, 100000);
    if (pressRst) {
        // Button 3 is the one named "RST"; knob 7 and button 9 lie beyond the five controls.
        fx.setButton(3, 1);
        fx.setKnob(7, 0.1f);
        fx.setButton(9, 1);
    }
    beat.run(fx, 20000);
    return beat.left;
}

} // namespace

TEST(GrainEffects, NamesTypesAndTheirDescriptorsInEveryBuild)
{
    expectNamesAndDescriptors<ReverseGrains>(ReverseGrainsType, {"REVGR", "SPEED", "GRAIN", "PITCH", "D/W", ""},
                                             {"ON", "FWD", "INV", "RST", "ON", ""});
    expectNamesAndDescriptors<Transpose>(TransposeType, {"TRANS", "KEY", "GRNSZ", "STRCH", "D/W", ""},
                                         {"ON", "ST.2", "GRN", "RST", "ON", ""});
    // The calls above take these constants as the expected value, so only the literal numbers here
    // catch a renumbering.
    EXPECT_EQ(ReverseGrainsType, 15);
    EXPECT_EQ(TransposeType, 27);
}

TEST(GrainEffects, RstAndIndexesOutsideTheControlsChangeNothing)
{
    // Vector equality is exact, sample for sample, so two separate instances given the same input
    // must also play identically.
    EXPECT_EQ(playWithRst<ReverseGrains>(false), playWithRst<ReverseGrains>(true));
    EXPECT_EQ(playWithRst<Transpose>(false), playWithRst<Transpose>(true));
}

TEST(GrainEffects, EveryActivateAfterADeactivateRunsTheStartupAgain)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    {
        ReverseGrains fx;
        fx.setSampleRate(44100.0f);
        fx.setGroupMode(true);
        fx.setButton(0, 1);
        fx.activate();
        BeatTransport beat(44100.0f, 120.0);
        beat.run(fx, 90000);
        EXPECT_TRUE(fx.engine().ready());
        EXPECT_TRUE(fx.engine().active());
        fx.deactivate();
        EXPECT_FALSE(fx.isPrepared());
        fx.activate();
        EXPECT_FALSE(fx.engine().ready());
        // 87000 frames stop 1200 short of the 88200 in a bar; the 2000 that follow reach 89000 and
        // cross it.
        beat.run(fx, 87000);
        EXPECT_FALSE(fx.engine().ready()) << "a bar at 120 BPM";
        beat.run(fx, 2000);
        EXPECT_TRUE(fx.engine().active());
    }
    {
        Transpose fx;
        fx.setSampleRate(48000.0f);
        fx.setGroupMode(true);
        fx.setButton(0, 1);
        fx.activate();
        BeatTransport beat(48000.0f, 120.0);
        // About 167 ms at 48 kHz, longer than the startup timed below.
        beat.run(fx, 8000);
        EXPECT_TRUE(fx.engine().ready());
        fx.deactivate();
        fx.activate();
        EXPECT_FALSE(fx.engine().ready());
        beat.run(fx, 7488); // 156 ms
        EXPECT_TRUE(fx.engine().ready());
    }
}
