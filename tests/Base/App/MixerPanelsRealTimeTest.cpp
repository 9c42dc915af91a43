// The mixer, effect, header and master panels on screen beside four playing
// decks while the GUI sets every mixer and effect control the panels show at
// 50 Hz, as a controller or a dragged knob does: the audio thread allocates,
// frees and waits for nothing all the while, and the panels follow the values.

#include "Base/GUI/Frame/FrameFormCatalogue.h"
#include "Base/GUI/Panels/EffectForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "tests/Base/App/PanelsRealTimeRig.h"

#include <cmath>

namespace {

using namespace PanelsRealTime;

TEST(MixerPanelsRealTime, EveryMixerAndEffectControlSetAt50HzWhileFourDecksPlayCostsTheAudioThreadNothing)
{
    FourPlayingDecks decks;
    ASSERT_TRUE(decks.start());
    PanelRig::PanelHarness window;
    ASSERT_TRUE(window.start()) << window.why;
    AppControlTypes::registerAll();
    RigPanelEngine engine(decks.rig, window);
    std::vector<std::unique_ptr<Hcy::TKL::Form>> forms = FrameFormCatalogue::headerAndMasterForms(&engine);
    for (auto& form : FrameFormCatalogue::mixerForms(&engine)) forms.push_back(std::move(form));
    ASSERT_GT(forms.size(), 10u);
    FourPlayingDecks::place(window, std::move(forms));
    const std::vector<uint32_t> before = sampled(window);

    // The continuous controls of the channels and the effect units, swept
    // between their ends; the switches among them toggled now and then.
    using namespace MixerControls;
    struct Swept {
        Control* control;
        int32_t channels;
    };
    std::vector<Swept> swept;
    std::vector<int32_t> missing;
    for (int32_t id : {kEqLow, kEqMid, kEqHigh, kEqMidLow, kGain, kFilter, kDeckBalance, kKey, kXFader, kMonitorMix,
                       kMonitorVolume, EffectControls::kDryWetGroup, EffectControls::kDryWetSingle,
                       EffectControls::kEffectParam1, EffectControls::kEffect1Amount, kEqLowKill, kEqHighKill,
                       kFilterOn, kEffectUnit1On, kEffectUnit2On, EffectControls::kEffectOn}) {
        if (Control* c = decks.rig.controls().control(id)) swept.push_back({c, int32_t(c->channelCount())});
        else missing.push_back(id);
    }
    EXPECT_TRUE(missing.empty()) << "controls the panels show that the engine lacks: " << missing.size();
    ASSERT_GE(swept.size(), 10u);
    int64_t sets = 0;
    const auto setAll = [&](int tick) {
        for (const Swept& s : swept)
            for (int32_t ch = 0; ch < s.channels; ++ch) {
                s.control->setValueNormalised(ch, float(0.5 + 0.5 * std::sin(0.37 * tick + 0.9 * ch)));
                ++sets;
            }
    };
    const FourPlayingDecks::Run run = decks.run(window, 8, setAll);
    ASSERT_TRUE(run.pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(run.counts));
    EXPECT_EQ(run.counts.blockingWaits, 0u);
    EXPECT_GT(run.rendered, 800) << "eight seconds at the device's pace (a loaded machine falls behind it)";
    EXPECT_GT(run.ticks, 80);
    EXPECT_GT(sets, int64_t(run.ticks) * 10);
    // The knobs and meters moved on screen.
    EXPECT_GT(changedPixels(before, sampled(window)), 100u) << "the panels follow the values";
    window.forms.removeAllForms();
}

} // namespace
