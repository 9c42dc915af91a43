// The built-in layout's cells of the forms the deck catalogues make: at each
// deck size and flavour the cells it shows name forms the window really
// builds, of their own deck (sample slots by slot channel), and a
// 1,024-pixel window gives each of them the room its form needs (the loop
// buttons beside a 240-pixel transport used to get 53 pixels).

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "Base/GUI/Panels/DeckExtraCatalogue.h"
#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"
#include "tests/support/PanelHarness.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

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

// The visible cells by form id, with their rectangles.
class Cells : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t, int32_t, int32_t w, int32_t h, bool visible) override
    {
        if (visible && slot.formId > 0) shown[slot.formId] = {w, h};
    }
    void finishPlacement() override {}
    struct Size {
        int32_t width, height;
    };
    std::map<int32_t, Size> shown;
};

class BuiltInDeckCellsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        auto keep = [&](std::vector<std::unique_ptr<Hcy::TKL::Form>> forms) {
            for (auto& f : forms) {
                const int32_t id = dynamic_cast<PanelFormIdentity&>(*f).panelFormId();
                EXPECT_TRUE(made.emplace(id, f->getSize()).second) << "two forms with id " << id;
            }
        };
        keep(DeckPanelCatalogue::createAll(&engine));
        keep(DeckExtraCatalogue::createAdvancedForms(&engine));
        keep(DeckExtraCatalogue::createPhaseForms(&engine));
        keep(DeckExtraCatalogue::createTimecodeForms(&engine));
        keep(DeckExtraCatalogue::createSampleDeckForms(&engine));
    }

    // The built-in layout arranged in a panel area of that size with the
    // view's properties as the program sets them for a deck size, the
    // flavour of deck A, its audio-thru state and scratch style.
    Cells arrange(int32_t width, int32_t height, const std::map<int32_t, int32_t>& properties)
    {
        Cells cells;
        LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
        EXPECT_TRUE(layouts.loadDefaultLayouts());
        layouts.setPanelFormManager(&cells);
        for (const auto& [id, value] : properties) layouts.setPropertyValue(id, value);
        LayoutRect area{0, 0, width, height};
        EXPECT_TRUE(layouts.arrange(area));
        EXPECT_TRUE(layouts.applyToForms());
        layouts.setPanelFormManager(nullptr);
        return cells;
    }
    static std::map<int32_t, int32_t> view(int32_t size, int32_t flavour, int32_t scratch = 0, int32_t thru = 0)
    {
        return {{LP_ID_DECK_SIZE_AB, size}, {LP_ID_BOTTOM_SHADOW_AB, size}, {LP_ID_DECK_FLAVOR_A, flavour},
                {LP_ID_SCRATCH_PANEL_A, scratch}, {LP_ID_DIRECT_THRU_A, thru}, {LP_ID_TEMPO_FADER_A, 1}};
    }

    PanelRig::PanelHarness rig;
    PlayersEngine engine{rig};
    std::map<int32_t, Hcy::TKL::Size> made;
};

std::vector<int32_t> slotIds(int32_t base, int32_t deck)
{
    std::vector<int32_t> out;
    for (int32_t k = 0; k < 4; ++k) out.push_back(base + deck * 4 + k);
    return out;
}

} // namespace

TEST_F(BuiltInDeckCellsTest, EachSizeAndFlavourShowsTheForms_OfItsOwnDeck)
{
    struct Case {
        const char* what;
        std::map<int32_t, int32_t> properties;
        std::vector<int32_t> deckA; // form ids of deck A (slot channels 0-3) that must show
        std::vector<int32_t> hidden;
    };
    auto join = [](std::initializer_list<std::vector<int32_t>> parts) {
        std::vector<int32_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<Case> cases = {
        {"full track deck", view(3, 0), {665, 650, 670, 640}, {715, 675, 700, 800, 790, 7394}},
        {"full track deck, minimised scratch", view(3, 0, 1), {790, 665}, {700, 800}},
        {"full track deck, platter", view(3, 0, 2), {800}, {700, 790}},
        {"full track deck, scope", view(3, 0, 3), {700}, {800, 790}},
        {"advanced track deck", view(4, 0), {715, 675, 665, 650}, {685, 680, 7220, 695}},
        {"essential track deck", view(2, 0), {7670, 7680}, {665, 715, 7610, 7620, 795}},
        {"essential track deck, minimised scratch", view(2, 0, 1), {795, 7670}, {7610, 7620, 790}},
        {"essential track deck, platter", view(2, 0, 2), {7610, 7670}, {7620, 795, 800}},
        {"essential track deck, scope", view(2, 0, 3), {7620, 7670}, {7610, 795, 700}},
        {"full sample deck",
         view(3, 1),
         join({{7394, 7190, 7420, 7060}, slotIds(7700, 0), slotIds(7200, 0), slotIds(7240, 0)}),
         {650, 665, 7040, 7515}},
        {"advanced sample deck", view(4, 1), {7220, 7394}, {715, 675, 695}},
        {"essential sample deck", view(2, 1), join({slotIds(7515, 0), slotIds(7040, 0)}), {7700, 7680}},
        {"small sample deck", view(1, 1), join({{7260}, slotIds(7040, 0), slotIds(7020, 0)}), {7700, 7450}},
        {"micro sample deck", view(0, 1), join({slotIds(7450, 0), slotIds(7040, 0)}), {889, 7700}},
        {"advanced live input", view(4, 2), {695, 7930}, {715, 7220}},
        {"small live input", view(1, 2), {7940}, {7930}},
        {"full deck playing through", view(3, 0, 0, 1), {7900}, {650}},
        {"small deck playing through", view(1, 0, 0, 1), {7910}, {7900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cells cells = arrange(1024, 748, c.properties);
        for (int32_t id : c.deckA) {
            EXPECT_TRUE(made.count(id)) << "no form " << id << " is made";
            EXPECT_TRUE(cells.shown.count(id)) << "form " << id << " is not shown";
        }
        for (int32_t id : c.hidden) EXPECT_FALSE(cells.shown.count(id)) << "form " << id << " is shown";
        // Deck B keeps its own flavour: a track deck.
        EXPECT_FALSE(cells.shown.count(7394 + 1)) << "deck B is no sample deck";
    }
}

TEST_F(BuiltInDeckCellsTest, EveryDeckCellOfTheseFormsNamesAFormOfItsOwnDeck)
{
    // Walk the whole tree: a cell under "Deck Area X" that names a form the
    // deck catalogues make names that deck's form (or one of its slots').
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    // (first id, forms per deck): the ranges of one form per deck or slot.
    const struct {
        int32_t base, perDeck;
    } families[] = {{715, 1},  {675, 1},  {680, 1},  {685, 1},  {695, 1},  {665, 1},  {7670, 1}, {700, 1},
                    {790, 1},  {800, 1},  {7394, 1}, {7190, 1}, {7220, 1}, {7420, 1}, {7060, 1}, {7260, 1},
                    {7700, 4}, {7040, 4}, {7240, 4}, {7200, 4}, {7020, 4}, {7515, 4}, {7450, 4}, {7900, 1},
                    {7910, 1}, {7930, 1}, {7940, 1}, {7610, 1}, {7620, 1}, {795, 1}};
    int32_t checked = 0;
    // A form may stand in the cells of several deck sizes (one size shows
    // at a time), never in two cells of one size.
    std::set<std::pair<int32_t, std::string>> seen;
    std::string size;
    std::function<void(const LayoutSlot&, int32_t)> walk = [&](const LayoutSlot& slot, int32_t deck) {
        const std::string name = Hcy::GP::toUtf8(slot.name);
        for (int32_t d = 0; d < 4; ++d)
            if (name == std::string("Deck Area ") + char('A' + d)) deck = d;
        for (const char* area : {"Deck Micro Area ", "Deck Small Area ", "Deck Full Area "})
            if (name.rfind(area, 0) == 0) size = area;
        if (slot.kind == LayoutSlot::kSlot && deck >= 0)
            for (const auto& f : families)
                if (slot.formId >= f.base && slot.formId < f.base + 4 * f.perDeck) {
                    ++checked;
                    EXPECT_EQ((slot.formId - f.base) / f.perDeck, deck) << name << " names " << slot.formId;
                    EXPECT_TRUE(made.count(slot.formId)) << name << " names " << slot.formId << ", which no form has";
                    EXPECT_TRUE(seen.insert({slot.formId, size}).second) << slot.formId << " has two cells in " << size;
                }
        for (const LayoutSlot& child : slot.children) walk(child, deck);
    };
    const LayoutSlot* normal = layouts.reference().root.findByName(u"Main GUI Slot Normal");
    ASSERT_NE(normal, nullptr);
    walk(*normal, -1);
    // Every deck holds one cell of each: 23 forms of its own, 9 of each slot
    // (its small titles in the micro, small and essential sample decks).
    EXPECT_EQ(checked, 4 * (23 + 9 * 4));
}

TEST_F(BuiltInDeckCellsTest, AtA1024PixelWindowEveryShownDeckFormGetsItsOwnWidth)
{
    // The forms whose controls sit at fixed places: a cell narrower than
    // the form cuts them off.
    const struct {
        const char* what;
        std::map<int32_t, int32_t> properties;
        std::vector<int32_t> ids;
    } cases[] = {
        {"full deck", view(3, 0), {650, 670, 651, 671}},
        {"full deck, scope", view(3, 0, 3), {700, 650, 670}},
        {"full deck, platter", view(3, 0, 2), {800}},
        {"essential deck, scope", view(2, 0, 3), {7620}},
        {"essential deck, platter", view(2, 0, 2), {7610}},
        {"essential deck, minimised scratch", view(2, 0, 1), {795}},
        {"advanced deck", view(4, 0), {715, 650, 670}},
        {"full sample deck", view(3, 1), {7190, 7060}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t width : {1024, 1280, 1920}) {
            SCOPED_TRACE(width);
            const Cells cells = arrange(width, 748, c.properties);
            for (int32_t id : c.ids) {
                ASSERT_TRUE(cells.shown.count(id) && made.count(id)) << id;
                EXPECT_GE(cells.shown.at(id).width, made.at(id).width) << "form " << id;
            }
        }
    }
}

TEST_F(BuiltInDeckCellsTest, TheBrowserOnlyViewShowsEachDecksOverviewStripe)
{
    std::map<int32_t, int32_t> properties = view(3, 0);
    properties[LP_ID_MAX_BROWSER] = 1;
    const Cells cells = arrange(1024, 748, properties);
    for (int32_t id : {7960, 7961}) {
        EXPECT_TRUE(made.count(id));
        ASSERT_TRUE(cells.shown.count(id)) << id;
        EXPECT_GE(cells.shown.at(id).height, made.at(id).height);
    }
    EXPECT_FALSE(cells.shown.count(640)) << "the full deck is not shown";
}
