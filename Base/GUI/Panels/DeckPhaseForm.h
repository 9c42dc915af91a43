#pragma once
// The sync strip of a deck (form 665; id 665 + deck in variant 0, 7670 +
// deck in variant 1): the phase meter 3001 (double click syncs the phase,
// the wheel and the step gestures nudge "Deck Phase Adjust" by its
// smallest step), sync 12 / 16 taking turns by "Sync State", master 15,
// tempo sync 34 and the tempo bends 13 and 14.
//
// What shows depends on the width and on the layout property 29 ("Deck
// Show Phase Meter"). Three tables shared by the deck's instances, one row
// per deck:
//   A (variant 1: 3001, 1, 3)  shown when width > 285 and property 29 on
//   B (variant 0: 3001, 1, 3)  shown when width > 275 and property 29 on
//   C (variant 0: 14, 13, 2)   14, 13 when width > 261; 2 otherwise
// A size change of either variant applies all three rules of its deck with
// its own width. A form takes its widgets out of the tables when it goes,
// so a table never refers to a destroyed widget (the window may build its
// forms again).
//
// GUI thread; the layout manager notifies on the GUI thread.

#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Panels/PanelFormBase.h"

#include <array>
#include <cstdint>

class DeckPhaseForm : public PanelFormBase, public LayoutMgrSink, public LayoutPropertyChangeListener {
public:
    static constexpr int32_t kResourceId = 665;
    static constexpr int32_t kVariant1FormId = 7670;
    static constexpr int32_t kShowPhaseMeterProperty = 29;
    static constexpr int32_t kMeterWidget = 3001;
    static constexpr int32_t kMeterLabelFont = 156;

    enum Table : int32_t { TableA, TableB, TableC, kTableCount };
    using Row = std::array<Hcy::TKL::Control*, 3>;

    DeckPhaseForm(PanelEngine* engine, int32_t deck, int32_t variant);
    ~DeckPhaseForm() override;

    // The row of a table for the deck (empty entries: no widget).
    static const Row& tableRow(Table table, int32_t deck);
    // The size rule with this width.
    void applySizeRule(int32_t width);

    void setSize(Hcy::TKL::Size size) override;
    bool handleEvent(int32_t type, void* event) override;
    void layoutsReloaded() override;
    void onLayoutPropertyChanged(LayoutProperty& property) override;

private:
    LayoutManager* layouts() const;

    int32_t m_deck;
    LayoutManager* m_layouts = nullptr;
};
