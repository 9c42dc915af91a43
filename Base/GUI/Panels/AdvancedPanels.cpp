/*
 * Builds a deck's advanced panel pages by binding the numbered widgets of a loaded panel to engine
 * controls on the deck's channel. Most buttons need no code after that; the cue page also edits
 * the selected cue by copying it, changing the copy, storing it in the track and committing the
 * track to the collection. Track and collection notifications reach the cue and grid pages on
 * other threads, so they only post refreshes to the GUI thread. A shared pointer cell, set to null
 * by the destructor, lets a late refresh find its form gone. Constructors bind first, then join
 * the notifications where the page needs them, and finish construction last.
 */
#include "Base/GUI/Panels/AdvancedPanels.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/ValueEditControl.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace AdvancedControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// A missing control, or one without a cell for the channel, reads as 0, the same as a stored zero.
int32_t intOf(::Control* control, int32_t channel)
{
    return control && hasCell(control, channel) ? control->currentValue(channel).toInt() : 0;
}

// Writes nothing when the control is missing or has no cell for this channel, so callers pass
// engineControl's result unchecked.
void setInt(::Control* control, int32_t channel, int32_t value)
{
    if (control && hasCell(control, channel)) control->setValue(channel, I(value), true);
}

// Enables and shows together, so a hidden hotcue layer is also disabled.
void showWidget(Hcy::TKL::Control* w, bool on)
{
    if (!w) return;
    w->setEnabled(on);
    w->setVisible(on);
}

// A null widget or one of another class is passed over: dynamic_cast gives null for both.
void setIconMode(Hcy::TKL::Control* w, int32_t mode)
{
    if (auto* ex = dynamic_cast<Hcy::TKL::SwitchControlEx*>(w)) ex->setIconMode(mode);
}

void setCaption(Hcy::TKL::Control* w, const Hcy::GP::String& text)
{
    if (auto* sw = dynamic_cast<Hcy::TKL::SwitchControl*>(w)) sw->setTextString(text);
}

// The state a hotcue shows per layer (layer 6, the fades, has none).
constexpr int32_t kLayerStates[5] = {0, 5, -1, 4, 3};

} // namespace

// ---- cue page -----------------------------------------------------------------

const char16_t* AdvancedCueForm::cueTypeName(int32_t type)
{
    // Indexed by the cue type, so the order must match both the stored types and the ids
    // fillTypeMenu gives its entries.
    static const char16_t* const names[] = {u"Cue", u"Fade-In", u"Fade-Out", u"Load", u"Grid", u"Loop"};
    return type >= 0 && type < 6 ? names[type] : u"Floating";
}

// The index is zero-based and shown one higher. The start is in milliseconds: index 2 at 125,040
// ms gives 1250.9, cut to 1250 tenths, which is 2 minutes, 5 seconds and 0 tenths, so the text is
// " 3  2: 5.0".
Hcy::GP::String AdvancedCueForm::formatCuePosition(int32_t index, const ContentEntryTrackCue* cue)
{
    if (!cue) return u"---";
    double start = cue->getStart();
    // Must come before the conversion to an integer, which is undefined for a NaN or an infinity.
    if (!std::isfinite(start) || start < 0.0) start = 0.0;
    // Tenths of a second; a start beyond a million hours is clipped there.
    const double tenths = std::min(start * 0.01 + 0.5, 3.6e10);
    // Adding 0.5 above and cutting here rounds to the nearest tenth. The clip keeps the value far
    // inside the range of int64_t.
    const int64_t n = int64_t(tenths);
    char text[64];
    std::snprintf(text, sizeof text, "%2d %2lld:%2lld.%1lld", index + 1, (long long)(n / 600),
                  (long long)((n % 600) / 10), (long long)(n % 10));
    return Hcy::GP::W(text);
}

// Index 4 with the name "Drop" gives "05: Drop". Two digits are the minimum, not a limit: index 99
// gives "100: ".
Hcy::GP::String AdvancedCueForm::cueListText(int32_t index, const Hcy::GP::String& name)
{
    // Room for the longest int32_t with its sign, the colon, the space and the terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%02d: ", index + 1);
    // A name of thousands of characters would make an unusable entry.
    constexpr size_t kMaxName = 256;
    return Hcy::GP::W(number) + (name.size() > kMaxName ? Hcy::GP::String(name.substr(0, kMaxName)) : name);
}

AdvancedCueForm::AdvancedCueForm(PanelEngine* engine, int32_t deck)
    : PanelFormBase(engine), m_deck(deck), m_self(std::make_shared<AdvancedCueForm*>(this))
{
    // When the panel does not load, nothing is bound and the widget pointers stay null, yet the
    // form still joins the notifications below. Every method they reach must therefore cope with
    // missing widgets.
    if (loadPanel(kResourceId, deck)) {
        auto list = std::make_unique<Hcy::TKL::PopupMenu>();
        list->setId(kCueListMenuId);
        // addControl takes over the menu; m_cueList is a plain pointer kept for filling and
        // opening it.
        m_cueList = static_cast<Hcy::TKL::PopupMenu*>(addControl(std::move(list)));
        for (int32_t i = 0; i < 8; ++i)
            for (int32_t layer = 0; layer < 6; ++layer) {
                // Six layers of eight buttons: layer 3 of hotcue index 2 is widget 100 + 24 + 2 =
                // 126. The last layer begins at 140, which is kFadeLayerWidget.
                const int32_t key = kFirstHotcueWidget + layer * 8 + i;
                Hcy::TKL::Control* button = widget(key);
                setIconMode(button, 1);
                ::Control* hotcue = engineControl(kSelectSetStoreHotcue);
                // All the layers of one hotcue write the same target, its index, to the one shared
                // control, so a press means the same whichever picture is showing.
                if (button && hotcue && hasCell(hotcue, deck))
                    if (ControlAccessorGUI* a = gui().addAccessor(hotcue, GuiSwitchLeft, InteractionHold, deck, button))
                        a->setTargetValue(I(i));
                litWhen(key, kSelectSetStoreHotcue, I(i), deck);
                // The fade layer gets no rule here because it stands for two types, 1 and 2.
                // updateHotcueButtons shows and hides it directly.
                if (layer < 5) visibleWhen(key, kHotcue1State + i, I(kLayerStates[layer]), deck);
            }
        click(5, kStoreCueLoop, InteractionTrigger, deck);
        shows(5, kStoreCueLoop, deck);
        click(4, kMapHotcue, InteractionToggle, deck);
        shows(4, kMapHotcue, deck);
        watchControl(kMapHotcue, 2, deck);
        // Widgets 2 and 3 share one control: -1 lights the step back, 1 the step forward.
        click(2, kNextPrevCueLoop, InteractionDec, deck);
        litWhen(2, kNextPrevCueLoop, I(-1), deck);
        click(3, kNextPrevCueLoop, InteractionInc, deck);
        litWhen(3, kNextPrevCueLoop, I(1), deck);
        watchControl(kSelectCuePoint, 2, deck);
        m_position = widget(kPositionWidget);
        m_name = widget(kNameWidget);
        m_type = widget(kTypeWidget);
        // The page starts in its narrow arrangement. setSize uses the label's visibility as its
        // state, so the first wide size moves the name aside and shows the label.
        if (m_position) m_position->setVisible(false);
        listenTo(kNameWidget);
        watchControl(kCueType, 2, deck);
        menu(kTypeWidget, kCueType, deck);
        // The caption is the form's: the selected cue's type or the type
        // last chosen, never the menu's resting entry.
        if (auto* button = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(m_type)) button->setShowSelection(false);
        listenTo(kTypeWidget);
        fillTypeMenu(false);
        click(kDeleteWidget, kDeleteCueLoop, InteractionTrigger, deck);
        shows(kDeleteWidget, kDeleteCueLoop, deck);
        listenTo(kCueListWidget);
        if (m_cueList) {
            m_cueList->addListener(static_cast<Hcy::TKL::ControlListener*>(this));
        }
        // Null puts the page in its no-track state before any notification can arrive.
        updateCueDetails(nullptr);
        updateHotcueButtons(nullptr);
    }
    joinCollection();
    joinEngine();
    finishConstruction();
}

// The destructor first clears the pointer cell, so refreshes already queued do nothing. Those
// closures hold their own share of the cell, which therefore outlives the form.
AdvancedCueForm::~AdvancedCueForm()
{
    *m_self = nullptr;
    leaveCollection();
    leaveEngine();
    if (m_cueList) m_cueList->removeListener(static_cast<Hcy::TKL::ControlListener*>(this));
}

// Rebuilds the menu from scratch. Apart from the inert entries, the ids are the cue types
// themselves, which typeChosen compares. Both variants have seven entries, so the positions do not
// move when the grid is locked.
void AdvancedCueForm::fillTypeMenu(bool gridLocked)
{
    auto* button = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(m_type);
    if (!button) return;
    Hcy::TKL::PopupMenu& menu = button->popupMenu();
    menu.clear();
    menu.addItem(u"---", {}, -1);
    menu.addItem(u"Cue", {}, 0);
    menu.addItem(u"Fade-In", {}, 1);
    menu.addItem(u"Fade-Out", {}, 2);
    menu.addItem(u"Load", {}, 3);
    // A locked grid keeps its marker: the place of "Grid" holds an entry
    // that chooses nothing (id -1, never the grid's 4).
    if (gridLocked) menu.addItem(u"---", {}, -1);
    else menu.addItem(u"Grid", {}, 4);
    menu.addItem(u"Loop", {}, 5);
}

// Read from the control each time instead of being stored, so it follows selections made
// elsewhere. A negative value means no cue is selected.
int32_t AdvancedCueForm::selectedIndex() { return intOf(engineControl(kSelectCuePoint), m_deck); }

// Returns a holding pointer, so the track stays alive while the caller works on it. It is empty
// without an engine, without deck facts or without a loaded entry.
SmartPtr<ContentEntryTrack> AdvancedCueForm::deckTrack()
{
    PanelDeckFacts facts;
    if (!engine() || !engine()->panelDeckFacts(m_deck, facts)) return {};
    return facts.entry;
}

// Accepts null for an empty deck. A null track, a negative selection and an index without a cue
// all end in the same state: empty name and caption, with the name edit and the type menu
// disabled.
void AdvancedCueForm::updateCueDetails(ContentEntryTrack* track)
{
    const int32_t sel = selectedIndex();
    const ContentEntryTrackCue* cue = sel >= 0 && track ? track->getCue(sel) : nullptr;
    if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(m_position))
        label->setTextString(formatCuePosition(sel, cue));
    auto* name = dynamic_cast<Hcy::TKL::TextEditControl*>(m_name);
    if (cue) {
        // Only a grid cue on a locked track is fixed. With the lock on, a cue of type 0 stays
        // editable, but its menu offers the inert entry in place of "Grid".
        const bool editable = !(cue->getType() == ContentEntryTrackCue::TypeGrid && track->isBpmLocked());
        // The control's channel and the delete button below are switched together, so that the
        // command and its picture agree.
        if (::Control* del = engineControl(kDeleteCueLoop); del && hasCell(del, m_deck))
            del->setChannelEnabled(m_deck, editable);
        if (Hcy::TKL::Control* d = widget(kDeleteWidget)) d->setEnabled(editable);
        if (name) {
            name->setTextString(cue->getName());
            name->setEnabled(true);
        }
        setCaption(m_type, cueTypeName(cue->getType()));
        // A cue that is not editable leaves the menu as it was, since its button is disabled on
        // the next line.
        if (editable) fillTypeMenu(track->isBpmLocked());
        if (m_type) m_type->setEnabled(editable);
    } else {
        if (name) {
            name->setTextString({});
            name->setEnabled(false);
        }
        setCaption(m_type, {});
        if (m_type) m_type->setEnabled(false);
    }
}

// Works in two passes: the first writes the state of each hotcue that a cue holds and marks it,
// the second empties the unmarked ones. If two cues claim the same hotcue, the later one in the
// list decides. A null track empties all eight.
void AdvancedCueForm::updateHotcueButtons(ContentEntryTrack* track)
{
    bool marked[8] = {};
    if (track)
        for (const ContentEntryTrackCue& cue : track->getCues()) {
            const int32_t h = cue.getHotcue();
            // A cue without a hotcue has -1. The check also keeps the index inside marked and the
            // eight state controls.
            if (h < 0 || h > 7) continue;
            marked[h] = true;
            showWidget(widget(kFadeLayerWidget + h), cue.getType() == 1 || cue.getType() == 2);
            // The state is the cue type, which the layers' visibility rules compare. A fade writes
            // 1 or 2, which matches none of the five, leaving only the fade layer shown above.
            setInt(engineControl(kHotcue1State + h), m_deck, cue.getType());
        }
    for (int32_t i = 0; i < 8; ++i) {
        if (marked[i]) continue;
        showWidget(widget(kFadeLayerWidget + i), false);
        setInt(engineControl(kHotcue1State + i), m_deck, -1);
    }
}

// Hears the three controls watched in the constructor. Other decks' channels are dropped first,
// because the controls are shared between decks.
void AdvancedCueForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    if (channel != m_deck) return;
    if (control.id() == kSelectCuePoint) {
        SmartPtr<ContentEntryTrack> track = deckTrack();
        updateCueDetails(track.get());
    } else if (control.id() == kMapHotcue) {
        SmartPtr<ContentEntryTrack> track = deckTrack();
        updateHotcueButtons(track.get());
    } else if (control.id() == kCueType) {
        const int32_t v = value.toInt();
        if (v == -1) {
            // Before any choice the caption keeps the selected cue's type
            // (the remembered -1 would read "Floating").
            if (m_rememberedType >= 0) setCaption(m_type, cueTypeName(m_rememberedType));
        } else {
            // The choice is remembered before the control goes back to -1, because a notification
            // caused by that write would enter the branch above and needs the new type for its
            // caption. Choosing Loop remembers 5, resets the control and leaves "Loop" as the
            // caption.
            m_rememberedType = v;
            control.setValue(m_deck, I(-1), true);
            setCaption(m_type, cueTypeName(m_rememberedType));
        }
    }
}

// The list is rebuilt at each opening, so it shows the track's current cues. A deck without a
// track opens an empty list.
void AdvancedCueForm::openCueList()
{
    if (!m_cueList) return;
    m_cueList->clear();
    SmartPtr<ContentEntryTrack> track = deckTrack();
    if (track) {
        // Entries are added from cue 0 without gaps, so an entry's position is its cue index, as
        // cueListChosen expects.
        const int32_t count = std::min(track->getCueCount(), kMaxListedCues);
        for (int32_t i = 0; i < count; ++i) m_cueList->addItem(cueListText(i, track->getCue(i)->getName()), {}, i);
    }
    if (!m_name) return;
    const Hcy::UIA::Rect at = m_name->getRect();
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->setFrameOption(1);
    // The list takes the left edge and width of the name edit. The height of 1 is only a starting
    // rectangle.
    m_cueList->setRect({at.left, at.top, at.left + at.width(), at.top + 1});
    m_cueList->popup(at.left, at.top, this);
}

// A negative index means that nothing was chosen. The selection must be written before the jump,
// which goes to the selected cue; the other way round it would go to the previous one.
void AdvancedCueForm::cueListChosen(int32_t index)
{
    if (index < 0) return;
    setInt(engineControl(kSelectCuePoint), m_deck, index);
    setInt(engineControl(kJumpToSelectedCuePoint), m_deck, 1);
}

// The outputs are written only on success. The cue is a copy, so changes to it take effect only
// once the caller stores it with setCue at the returned index. The track pointer keeps the entry
// alive until the commit.
bool AdvancedCueForm::copySelectedCue(int32_t& index, ContentEntryTrackCue& cue, SmartPtr<ContentEntryTrack>& track)
{
    const int32_t sel = selectedIndex();
    if (sel < 0) return false;
    SmartPtr<ContentEntryTrack> held = deckTrack();
    if (!held) return false;
    const ContentEntryTrackCue* found = held->getCue(sel);
    if (!found) return false;
    index = sel;
    cue = *found;
    track = std::move(held);
    return true;
}

// Call it after setCue, since it announces the track as it then stands. Without an engine or a
// collection it does nothing.
void AdvancedCueForm::commit(const SmartPtr<ContentEntryTrack>& track)
{
    SmartPtr<ContentCollectionMgr> collection = engine() ? engine()->panelCollection() : SmartPtr<ContentCollectionMgr>{};
    if (collection) collection->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

// Only a conversion to a grid marker is done here, and only while the setting read by readSettings
// is off. Every other type returns false and is left to the menu's binding to the cue type
// control.
bool AdvancedCueForm::typeChosen(int32_t entryIndex)
{
    if (m_gridmarkerAsHotcue) return false;
    if (entryIndex < 0) return true;
    auto* button = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(m_type);
    // The event gives an entry's position, while the type is in its item data. The inert entry of
    // a locked grid carries -1 and so can never pass as a grid marker.
    if (!button || button->popupMenu().getItemData(entryIndex) != ContentEntryTrackCue::TypeGrid) return false;
    int32_t index = -1;
    ContentEntryTrackCue cue;
    SmartPtr<ContentEntryTrack> track;
    if (copySelectedCue(index, cue, track)) {
        cue.setType(ContentEntryTrackCue::TypeGrid);
        // A converted cue gives up its hotcue. The hotcue buttons follow when the commit's
        // notification posts a refresh.
        cue.setHotcue(-1);
        track->setCue(index, cue);
        commit(track);
    }
    // True even when no cue was selected: the choice of "Grid" is used up either way.
    return true;
}

// Stores the text as it is, an empty one included. The flag is cleared at the end even when there
// was no cue to rename.
void AdvancedCueForm::nameCommitted()
{
    int32_t index = -1;
    ContentEntryTrackCue cue;
    SmartPtr<ContentEntryTrack> track;
    auto* name = dynamic_cast<Hcy::TKL::TextEditControl*>(m_name);
    if (name && copySelectedCue(index, cue, track)) {
        cue.setName(name->getText());
        track->setCue(index, cue);
        commit(track);
    }
    setDeviceIOFlag(0);
}

// Serves the widgets registered with listenTo and the cue list menu. The key decides how the event
// pointer is cast, so the checks of key and event type must stay ahead of each cast.
bool AdvancedCueForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (widgetKey == kCueListWidget && eventType == Hcy::TKL::EventValueChanged) {
        openCueList();
        return false;
    }
    if (widgetKey == kCueListMenuId) {
        if (eventType == 100101) {
            // Takes back the frame option 1 that openCueList set before showing the menu.
            if (LayoutManager* layouts = LayoutManager::instance()) layouts->setFrameOption(0);
        } else if (eventType == 100001 && event) {
            cueListChosen(static_cast<const Hcy::TKL::MenuChoiceEvent*>(event)->index);
        }
        return false;
    }
    if (widgetKey == kTypeWidget) {
        if (eventType != Hcy::TKL::EventValueChanged) return true;
        // An event without data becomes -1, which typeChosen treats as no entry.
        const int32_t index = event ? static_cast<const Hcy::TKL::SwitchClickEvent*>(event)->value : -1;
        return typeChosen(index);
    }
    if (widgetKey == kNameWidget) {
        if (eventType == Hcy::TKL::EventTouchEnd) {
            setDeviceIOFlag(0);
        } else if (eventType == Hcy::TKL::EventKeyboardFocus && event) {
            // The flag follows the keyboard focus of the name edit; the end of a touch and a
            // commit clear it as well.
            setDeviceIOFlag(static_cast<const Hcy::TKL::FocusEvent*>(event)->focused);
        } else if (eventType == Hcy::TKL::EventValueChanged) {
            nameCommitted();
        }
        return false;
    }
    return false;
}

void AdvancedCueForm::readSettings(SettingsStore& store)
{
    // Unreadable counts as off.
    SettingValue value;
    m_gridmarkerAsHotcue = store.tryGetValue(kGridmarkerAsHotcueKey, value) && value.boolValue();
}

// May be called from any thread. Each closure holds the track and a share of the pointer cell, and
// looks at the cell only when it runs on the GUI thread, where the form is also destroyed. The
// form may go between the two, so each checks for itself.
void AdvancedCueForm::postRefresh(SmartPtr<ContentEntryTrack> track)
{
    std::shared_ptr<AdvancedCueForm*> self = m_self;
    invokeInGuiThread([self, track] {
        if (*self) (*self)->updateCueDetails(track.get());
    });
    invokeInGuiThread([self, track] {
        if (*self) (*self)->updateHotcueButtons(track.get());
    });
}

// An entry that is null or not a track becomes a null track, and the refresh then clears the page.
void AdvancedCueForm::onDeckTrackChanged(int32_t deck, ContentEntry* entry)
{
    if (deck != m_deck) return;
    auto* track = dynamic_cast<ContentEntryTrack*>(entry);
    postRefresh(SmartPtr<ContentEntryTrack>(track));
}

// The keys are location ids. A change that does not touch this deck's track posts nothing.
void AdvancedCueForm::onEntriesChanged(const std::set<uint32_t>& keys)
{
    SmartPtr<ContentEntryTrack> track = deckTrack();
    if (!track || !keys.count(track->getLocationId())) return;
    postRefresh(std::move(track));
}

// Moves the name's left edge only when the width crosses 361, since the label's visibility tells
// which arrangement is in force. With a label 60 wide, going from 400 to 300 moves the edge 60
// left; going on to 280 changes nothing; 361 moves it back. Without the visibility tests the edge
// would drift at every resize.
void AdvancedCueForm::setSize(Hcy::TKL::Size size)
{
    if (m_position && m_name) {
        const Hcy::UIA::Rect label = m_position->getRect();
        Hcy::UIA::Rect name = m_name->getRect();
        if (size.width < kNarrowWidth && m_position->isVisible()) {
            name.left -= label.width();
            m_name->setRect(name);
            m_position->setVisible(false);
        } else if (size.width >= kNarrowWidth && !m_position->isVisible()) {
            name.left += label.width();
            m_name->setRect(name);
            m_position->setVisible(true);
        }
    }
    PanelFormBase::setSize(size);
}

// ---- grid page ----------------------------------------------------------------

const char* AdvancedGridForm::bpmFormatFor(int32_t width)
{
    if (width >= 60) return "%1.3f";
    if (width >= 50) return "%1.2f";
    if (width >= 40) return "%1.1f";
    return "%1.0f";
}

AdvancedGridForm::AdvancedGridForm(PanelEngine* engine, int32_t deck)
    : PanelFormBase(engine), m_deck(deck), m_self(std::make_shared<AdvancedGridForm*>(this))
{
    if (loadPanel(kResourceId, deck)) {
        // Ties a widget to the lock control: it is enabled while the lock reads 0.
        auto gridEdit = [&](int32_t key) { enabledWhen(key, kLockBpm, I(0), deck); };
        // Left-button and right-button steps on a control.
        auto steps = [&](int32_t key, int32_t id, ControlInteraction mode, float left, float right) {
            Hcy::TKL::Control* w = widget(key);
            ::Control* c = engineControl(id);
            if (!w || !c || !hasCell(c, deck)) return;
            // The right button steps too.
            if (auto* sw = dynamic_cast<Hcy::TKL::SwitchControl*>(w)) sw->setLeftButtonOnly(false);
            // Two accessors on one widget, one for each mouse button, differ only in step size.
            // The direction comes from the mode, so both steps are positive even for
            // InteractionDec: on widget 5 the left button moves by 0.1 and the right by 1.0, both
            // downwards.
            if (ControlAccessorGUI* a = gui().addAccessor(c, GuiSwitchLeft, mode, deck, w)) {
                a->setStepSize(ControlValue::fromFloat(left));
                a->setActive(true);
            }
            if (ControlAccessorGUI* a = gui().addAccessor(c, GuiSwitchRight, mode, deck, w)) {
                a->setStepSize(ControlValue::fromFloat(right));
                a->setActive(true);
            }
        };
        // Covers the page's buttons, not the tempo edit, which is no switch.
        for (int32_t key : {3, 4, 5, 11, 10, 8, 6, 7, 14, 15, 9, 1}) setIconMode(widget(key), 2);
        click(3, kLockBpm, InteractionToggle, deck);
        shows(3, kLockBpm, deck);
        steps(4, kMoveGridMarker, InteractionInc, 0.1f, 1.0f);
        gridEdit(4);
        steps(5, kMoveGridMarker, InteractionDec, 0.1f, 1.0f);
        gridEdit(5);
        const struct {
            int32_t key, id;
        } triggers[] = {{11, kDetectBpm}, {10, kSetGridMarker}, {8, kDeleteGridMarker}, {6, kBpmTimes2}, {7, kBpmHalf}};
        for (const auto& t : triggers) {
            click(t.key, t.id, InteractionTrigger, deck);
            shows(t.key, t.id, deck);
            gridEdit(t.key);
        }
        if (Hcy::TKL::Control* edit = widget(kBpmEdit); edit && engineControl(kBpm) && hasCell(engineControl(kBpm), deck))
            gui().addAccessor(engineControl(kBpm), GuiValueEdit, InteractionDirect, deck, edit);
        shows(kBpmEdit, kBpm, deck);
        gridEdit(kBpmEdit);
        // Steps of 0.001 can be seen only while the edit is at least 60 wide; narrower formats
        // drop the third decimal.
        steps(14, kBpm, InteractionInc, 0.001f, 0.01f);
        gridEdit(14);
        steps(15, kBpm, InteractionDec, 0.001f, 0.01f);
        gridEdit(15);
        click(9, kBeatTap, InteractionTrigger, deck);
        // The tap button triggers one control but shows the state of another.
        shows(9, kBeatTapEngaged, deck);
        gridEdit(9);
        // No gridEdit here: this button also depends on a track being loaded, so
        // updateAutogridEnable decides.
        click(kAutogridWidget, kAutogrid, InteractionTrigger, deck);
        shows(kAutogridWidget, kAutogrid, deck);
        click(2, kBeatTick, InteractionToggle, deck);
        shows(2, kBeatTick, deck);
    }
    joinCollection();
    joinEngine();
    // Sets the button for a track that is already on the deck, for which no further notification
    // need come.
    updateAutogridEnable();
    finishConstruction();
}

AdvancedGridForm::~AdvancedGridForm()
{
    *m_self = nullptr;
    leaveCollection();
    leaveEngine();
}

// The entry is looked at only after panelDeckFacts has succeeded and the pointer is set, so the
// order of the conditions matters.
void AdvancedGridForm::updateAutogridEnable()
{
    Hcy::TKL::Control* autogrid = widget(kAutogridWidget);
    if (!autogrid) return;
    PanelDeckFacts facts;
    const bool have = engine() && engine()->panelDeckFacts(m_deck, facts) && facts.entry;
    autogrid->setEnabled(have && !facts.entry->isBpmLocked());
}

// Carries no track along: the update reads the deck's facts when it runs, so several queued posts
// all end in the current state.
void AdvancedGridForm::postAutogrid()
{
    std::shared_ptr<AdvancedGridForm*> self = m_self;
    invokeInGuiThread([self] {
        if (*self) (*self)->updateAutogridEnable();
    });
}

void AdvancedGridForm::onDeckTrackChanged(int32_t deck, ContentEntry*)
{
    if (deck == m_deck) postAutogrid();
}

// The keys are not compared: any collection change posts the recheck.
void AdvancedGridForm::onEntriesChanged(const std::set<uint32_t>&) { postAutogrid(); }

// The base call comes first because it may resize the edit, and the format must suit the new
// width.
void AdvancedGridForm::setSize(Hcy::TKL::Size size)
{
    PanelFormBase::setSize(size);
    if (auto* edit = dynamic_cast<Hcy::TKL::ValueEditControl*>(widget(kBpmEdit)))
        edit->setFormat(bpmFormatFor(edit->getRect().width()));
}

// ---- move page ----------------------------------------------------------------

const std::vector<Hcy::GP::String>& AdvancedMoveForm::moveSizeGlyphs()
{
    // Thirteen entries, for sizes 0 to 12. A change in their number must be matched in the size
    // control's range and in the fallback maximum used by the constructor.
    static const std::vector<Hcy::GP::String> glyphs = {u"N", u"M", u"B", u"C", u"D", u"E", u"F",
                                                        u"G", u"H", u"I", u"J", u"K", u"L"};
    return glyphs;
}

// This page posts nothing to the GUI thread and joins no notifications, so it needs neither a
// pointer cell nor a destructor of its own.
AdvancedMoveForm::AdvancedMoveForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine)
{
    if (loadPanel(kResourceId, deck)) {
        // Both buttons drive the same control, widget 2 down and widget 3 up.
        for (auto [key, mode] : {std::pair{2, InteractionDec}, std::pair{3, InteractionInc}}) {
            Hcy::TKL::Control* w = widget(key);
            ::Control* move = engineControl(kCueLoopMove);
            if (w && move && hasCell(move, deck))
                if (ControlAccessorGUI* a = gui().addAccessor(move, GuiSwitchLeft, mode, deck, w)) a->setActive(true);
        }
        if (auto* bar = dynamic_cast<Hcy::TKL::ScrollableButtonsControl*>(widget(8))) {
            bar->attach();
            bar->setItems(moveSizeGlyphs());
            ::Control* size = engineControl(kCueLoopMoveSize);
            if (size && hasCell(size, deck)) gui().addAccessor(size, GuiScrollableButtons, InteractionDirect, deck, bar);
        }
        shows(8, kCueLoopMoveSize, deck);
        // The top size is taken from the control, so widget 5 follows its range. Without the
        // control it is 12, the last glyph's index.
        const int32_t maximum = [&] {
            ::Control* size = engineControl(kCueLoopMoveSize);
            return size ? size->maxValue().toInt() : 12;
        }();
        clickSets(5, kCueLoopMoveSize, I(maximum), deck);
        litWhen(5, kCueLoopMoveSize, I(maximum), deck);
        clickSets(4, kCueLoopMoveSize, I(1), deck);
        litWhen(4, kCueLoopMoveSize, I(1), deck);
        menu(7, kCueLoopMoveMode, deck);
    }
    finishConstruction();
}

// ---- selector and placeholder -------------------------------------------------

AdvancedSelectForm::AdvancedSelectForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine)
{
    if (loadPanel(kResourceId, deck)) {
        const struct {
            // Widget numbers do not follow page numbers: widget 121 selects page 0, 120 page 1 and
            // 122 page 2. Each button is lit by the value it writes, so at most one of them is
            // lit.
            int32_t key, page;
        } pages[] = {{kMoveWidget, kMovePage}, {kCueWidget, kCuePage}, {kGridWidget, kGridPage}};
        for (const auto& p : pages) {
            clickSets(p.key, kSelectAdvancedPanel, I(p.page), deck);
            litWhen(p.key, kSelectAdvancedPanel, I(p.page), deck);
        }
    }
    finishConstruction();
}

AdvancedDummyForm::AdvancedDummyForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine)
{
    // Nothing is bound, so the result of loading makes no difference here.
    loadPanel(kResourceId, deck);
    finishConstruction();
}
