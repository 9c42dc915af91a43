/*
 * Builds the sync strip of one deck: the constructor loads the panel, ties its widgets to engine
 * controls and files some of them in class-wide tables that both variants of the deck share.
 * Visibility is then worked out from those tables, not from the form's own widgets, so a resize of
 * either variant also shows or hides widgets of the other. Resizes, layout reloads and property
 * changes all pass through setSize, which runs the size rule before the base takes the size. The
 * destructor takes the form's entries out again, since other forms of the deck keep reading the
 * tables.
 */
#include "Base/GUI/Panels/DeckPhaseForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Controls/ControlHandlerTKL.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"

namespace {

constexpr int32_t kDecks = 4;
constexpr int32_t kPhaseSync = 124;
constexpr int32_t kTempoSync = 122;
constexpr int32_t kBeatSync = 125;
constexpr int32_t kSyncState = 134;
constexpr int32_t kMasterTempoSelect = 69;
constexpr int32_t kTempoBend = 406;
constexpr int32_t kPhaseMonitor = 512;
constexpr int32_t kSetToMaster = 2293;
constexpr int32_t kDeckPhaseAdjust = 2294;

// The class-wide tables: [table][deck] rows of three widgets.
DeckPhaseForm::Row g_tables[DeckPhaseForm::kTableCount][kDecks] = {};

// Enabled and visible change together, so a hidden widget is disabled too. Null is normal here: a
// table entry stays null until the form that owns the widget exists, and becomes null again when
// that form goes.
void show(Hcy::TKL::Control* w, bool on)
{
    if (!w) return;
    w->setEnabled(on);
    w->setVisible(on);
}

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

} // namespace

// An out-of-range table or deck gives a shared row of nulls with static lifetime, so the returned
// reference stays valid and callers need no check of their own.
const DeckPhaseForm::Row& DeckPhaseForm::tableRow(Table table, int32_t deck)
{
    static const Row empty{};
    if (table < 0 || table >= kTableCount || deck < 0 || deck >= kDecks) return empty;
    return g_tables[table][deck];
}

DeckPhaseForm::DeckPhaseForm(PanelEngine* engine, int32_t deck, int32_t variant)
    : PanelFormBase(engine), m_deck(deck)
{
    // A deck outside 0 to 3 still gets a wired form, but stays out of the tables, so the size rule
    // has no effect for it.
    const bool inTables = deck >= 0 && deck < kDecks;
    // The meter's record is a slider's under the meter's own type: without
    // that type known (a process that registered only the toolkit's) it
    // would be read as a plain selector, which cannot read it.
    if (!Hcy::TKL::createControl(Hcy::TKL::PhaseTempoControl::registeredTypeName()))
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PhaseTempoControl::registeredTypeName,
                                                &Hcy::TKL::PhaseTempoControl::create);
    if (loadPanel(kResourceId, 0)) {
        // The deck is added to the variant's base id: deck 2 gets 667 in variant 0 and 7672 in
        // variant 1.
        setFormId((variant == 1 ? kVariant1FormId : kResourceId) + deck);
        if (inTables) {
            Row row{widget(kMeterWidget), widget(1), widget(3)};
            if (variant == 1) g_tables[TableA][deck] = row;
            else {
                g_tables[TableB][deck] = row;
                // The order matters: applySizeRule treats entries 0 and 1 as the wide layout and
                // entry 2 as its narrow replacement.
                g_tables[TableC][deck] = Row{widget(14), widget(13), widget(2)};
            }
        }
        if (auto* meter = dynamic_cast<Hcy::TKL::SliderControl*>(widget(kMeterWidget))) {
            meter->setLabelFont(kMeterLabelFont);
            meter->setFillFromDefault(true);
            meter->setSensitivity(-1.0f);
            meter->setResolution(0);
            ::Control* sync = engineControl(kPhaseSync);
            if (sync && hasCell(sync, deck)) gui().addAccessor(sync, GuiSliderPress, InteractionTrigger, deck, meter);
            ::Control* adjust = engineControl(kDeckPhaseAdjust);
            if (adjust && hasCell(adjust, deck)) {
                gui().addAccessor(adjust, GuiSliderWheel, InteractionInc, deck, meter);
                gui().addAccessor(adjust, GuiSliderWheel, InteractionDec, deck, meter);
                // The step gestures move by the control's smallest step.
                for (ControlInteraction mode : {InteractionInc, InteractionDec})
                    if (ControlAccessorGUI* a = gui().addAccessor(adjust, GuiSlider, mode, deck, meter))
                        a->setStepSize(I(-1));
            }
        }
        // The range is set on the engine control, not on this form's meter, so each strip that is
        // built sets the same range again.
        if (::Control* monitor = engineControl(kPhaseMonitor))
            monitor->setDisplayRange(-50.0f, 50.0f, 0.1f, Hcy::GP::String{});
        shows(kMeterWidget, kPhaseMonitor, deck);
        click(34, kTempoSync, InteractionTrigger, deck);
        // One control serves both bend buttons: 13 holds it at 1 and 14 at -1. The same number is
        // the lit condition, so each button answers to its own direction.
        for (auto [key, value] : {std::pair{13, 1}, std::pair{14, -1}}) {
            Hcy::TKL::Control* w = widget(key);
            ::Control* bend = engineControl(kTempoBend);
            if (w && bend && hasCell(bend, deck))
                if (ControlAccessorGUI* a = gui().addAccessor(bend, GuiSwitchLeft, InteractionHold, deck, w))
                    a->setTargetValue(I(value));
            litWhen(key, kTempoBend, I(value), deck);
        }
        if (widget(12)) {
            click(12, kBeatSync, InteractionToggle, deck);
            shows(12, kBeatSync, deck);
            Hcy::TKL::Control* w = widget(12);
            ::Control* state = engineControl(kSyncState);
            // Widgets 12 and 16 toggle the same control but have opposite conditions on the sync
            // state: 12 is tied to "not 2" and 16 to "equals 2". Change both together, or the two
            // could show at once or not at all.
            if (state && hasCell(state, deck))
                gui().bindRevealer(state, deck, w, I(2), int32_t(ControlCompare::NotEqual));
        }
        if (Hcy::TKL::Control* w = widget(16)) {
            show(w, false);
            click(16, kBeatSync, InteractionToggle, deck);
            shows(16, kBeatSync, deck);
            visibleWhen(16, kSyncState, I(2), deck);
        }
        if (widget(15)) {
            click(15, kSetToMaster, InteractionTrigger, deck);
            // The deck number is the compared value here, not the cell: cell 0 holds the selected
            // master, so on deck 2 the button lights when that cell reads 2.
            litWhen(15, kMasterTempoSelect, I(deck), 0);
        }
        // In variant 1 these widgets are in no table, as 13 and 14 are filed only for the other
        // variant. The size rule therefore never shows them again.
        if (variant == 1)
            for (int32_t key : {13, 14, 34}) show(widget(key), false);
    }
    m_layouts = LayoutManager::instance();
    if (m_layouts) {
        m_layouts->addSink(static_cast<LayoutMgrSink*>(this));
        m_layouts->addListener(kShowPhaseMeterProperty, static_cast<LayoutPropertyChangeListener*>(this));
    }
    // Sets the first visibility from the loaded size. The tables must be filled and m_layouts set
    // by now, because the rule reads both.
    applySizeRule(getSize().width);
    finishConstruction();
}

DeckPhaseForm::~DeckPhaseForm()
{
    // The stored pointer is only compared, not followed, until it proves to be the current
    // manager. If the manager was replaced or is gone, there is nothing to unregister from.
    if (m_layouts && LayoutManager::instance() == m_layouts) {
        m_layouts->removeListener(kShowPhaseMeterProperty, static_cast<LayoutPropertyChangeListener*>(this));
        m_layouts->removeSink(static_cast<LayoutMgrSink*>(this));
    }
    // The tables must not outlive the widgets they point at.
    if (m_deck >= 0 && m_deck < kDecks)
        for (auto& table : g_tables)
            for (Hcy::TKL::Control*& entry : table[m_deck])
                if (entry && entry->form() == this) entry = nullptr;
}

// Gives the manager only while it is still the current instance, and null otherwise, so callers
// never use a stale pointer.
LayoutManager* DeckPhaseForm::layouts() const
{
    return m_layouts && LayoutManager::instance() == m_layouts ? m_layouts : nullptr;
}

// With the property on, a width of 280 shows row B, 14 and 13 but hides row A; at 270 row B goes
// too; at 261 only widget 2 is left of the three rows. Without a manager the property counts as
// off, which hides A and B while C still follows the width. The last call for a deck wins,
// whichever variant made it.
void DeckPhaseForm::applySizeRule(int32_t width)
{
    if (m_deck < 0 || m_deck >= kDecks) return;
    LayoutManager* manager = layouts();
    const bool property = manager && manager->getValue(kShowPhaseMeterProperty) != 0;
    for (Hcy::TKL::Control* w : g_tables[TableA][m_deck]) show(w, width > 285 && property);
    for (Hcy::TKL::Control* w : g_tables[TableB][m_deck]) show(w, width > 275 && property);
    const Row& c = g_tables[TableC][m_deck];
    show(c[0], width > 261);
    show(c[1], width > 261);
    show(c[2], width <= 261);
}

void DeckPhaseForm::setSize(Hcy::TKL::Size size)
{
    applySizeRule(size.width);
    PanelFormBase::setSize(size);
}

void DeckPhaseForm::layoutsReloaded() { setSize(getSize()); }

// The argument is ignored: setting the unchanged size runs the rule again, and the rule reads the
// property's value from the manager.
void DeckPhaseForm::onLayoutPropertyChanged(LayoutProperty&) { setSize(getSize()); }

// Drag events end here only when the deck helpers take them; otherwise they go on to the base. A
// mouse move over the meter sets the cursor and is still passed on.
bool DeckPhaseForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventDragOver && event &&
        acceptDeckDragOver(this, m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
        return true;
    if (type == Hcy::UIA::EventDrop && event &&
        dropOnDeck(engine(), m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
        return true;
    if (type == Hcy::UIA::EventMouseMove && event)
        if (Hcy::TKL::Control* meter = widget(kMeterWidget); meter && meter->isVisible()) {
            const auto* mouse = static_cast<const Hcy::UIA::MouseMoveEvent*>(event);
            const Hcy::UIA::Rect r = meter->getRect();
            // Right and bottom edges are exclusive: a meter from 10 to 110 covers x 10 to 109.
            if (mouse->x >= r.left && mouse->x < r.right && mouse->y >= r.top && mouse->y < r.bottom)
                meter->setCursor(uint32_t(Hcy::UIA::Cursor::SizeWE));
        }
    return PanelFormBase::handleEvent(type, event);
}
