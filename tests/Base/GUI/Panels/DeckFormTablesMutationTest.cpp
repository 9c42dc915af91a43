// The class-wide widget tables of the sync strips, the sample slots' play
// forms and title switches after the window's forms are built again: the
// main window builds every deck form anew (createForms), and a form made
// afterwards walks the tables of its deck or deck pair on every resize and
// mode change. A table still holding a widget of a destroyed form is a use
// after free, which the AddressSanitizer build of this file reports; the
// normal build checks that the walks reach only live widgets.

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/DeckExtraCatalogue.h"
#include "Base/GUI/Panels/DeckPhaseForm.h"
#include "Base/GUI/Panels/SampleDeckForms.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"
#include "tests/support/PanelHarness.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace SampleControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

class PlayersEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    bool panelSampleSlot(int32_t, int32_t, SampleSlotFacts& out) override
    {
        out = SampleSlotFacts{};
        out.hasPlayer = true;
        return true;
    }
};

class DeckFormTablesMutationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        rig.engine.add(kShowExtendedOptions, u"Show Extended Sample Slot Options", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kSlotPlayMode, u"Slot Play Mode", 16, 3, I(0), I(1), I(0));
        rig.engine.add(kDeckSize, u"Deck Size", 2, 3, I(0), I(4), I(3));
        layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        ASSERT_NE(layouts, nullptr);
        layouts->setPropertyValue(DeckPhaseForm::kShowPhaseMeterProperty, 1);
    }
    void TearDown() override { LayoutManager::destroyInstance(); }
    void deliver() { rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2); }
    ::Control* control(int32_t id) { return rig.engine.control(id); }

    PanelRig::PanelHarness rig;
    PlayersEngine engine{rig};
    LayoutManager* layouts = nullptr;
};

bool ownedBy(const Hcy::TKL::Control* w, const std::vector<const Hcy::TKL::Form*>& live)
{
    for (const Hcy::TKL::Form* f : live)
        if (w->form() == f) return true;
    return false;
}

} // namespace

TEST_F(DeckFormTablesMutationTest, FormsMadeAfterARebuildWalkOnlyLiveWidgets)
{
    // Three builds of every deck form, each dropped before the next, as the
    // window's createForms does.
    for (int32_t round = 0; round < 3; ++round) {
        auto phase = DeckExtraCatalogue::createPhaseForms(&engine);
        auto sample = DeckExtraCatalogue::createSampleDeckForms(&engine);
        ASSERT_EQ(phase.size(), 8u);
        for (auto& f : phase) f->setSize({290, 24});
        for (auto& f : sample) f->setSize({140, f->getSize().height});
        control(kShowExtendedOptions)->setValue(1, I(1), true);
        deliver();
        control(kShowExtendedOptions)->setValue(1, I(0), true);
        deliver();
    }

    // Then only deck B's narrow sync strip and deck A's first play form and
    // slot title: their walks cover all the rows of their deck and pair.
    DeckPhaseForm strip(&engine, 1, 0);
    SampleDeckPlayForm play(&engine, 0, 0);
    SampleDeckSlotTitleForm title(&engine, 1, 2, true);
    const std::vector<const Hcy::TKL::Form*> live = {&strip, &play, &title};
    for (int32_t width : {290, 280, 261, 262, 400}) strip.setSize({width, 24});
    for (int32_t width : {140, 100, 200}) play.setSize({width, 32});
    for (int32_t v : {1, 0}) {
        control(kShowExtendedOptions)->setValue(1, I(v), true);
        deliver();
    }
    for (auto t : {DeckPhaseForm::TableA, DeckPhaseForm::TableB, DeckPhaseForm::TableC})
        for (Hcy::TKL::Control* w : DeckPhaseForm::tableRow(t, 1))
            if (w) { EXPECT_TRUE(ownedBy(w, live)) << "a sync strip's widget of a gone form"; }
    EXPECT_EQ(DeckPhaseForm::tableRow(DeckPhaseForm::TableA, 1)[0], nullptr) << "no wide strip lives";
    for (int32_t ch = 0; ch < 16; ++ch) {
        const SampleDeckPlayForm::Filter& f = SampleDeckPlayForm::filterOf(ch);
        for (Hcy::TKL::Control* w : {f.knob, f.label, f.onOff})
            if (w) { EXPECT_TRUE(ownedBy(w, live)) << "channel " << ch; }
        EXPECT_EQ(f.knob != nullptr, ch == 0) << "channel " << ch;
    }
    for (int32_t deck = 0; deck < 4; ++deck) {
        for (Hcy::TKL::Control* w : SampleDeckSlotTitleForm::playModeSwitches(deck)) EXPECT_TRUE(ownedBy(w, live));
        EXPECT_EQ(SampleDeckSlotTitleForm::playModeSwitches(deck).size(), deck == 1 ? 1u : 0u) << deck;
    }
}
