/*
 * Shows a deck's track facts in title fields arranged in groups of three, and makes the title area
 * a handle for focusing, resizing and duplicating the deck. The list of kinds, loaded from and
 * saved to the settings, decides which fields are shown; fields next to empty ones grow into the
 * free space. Timer events refresh the texts, and a load state, when there is one, is written over
 * the first field. Mouse events go to the play and cue buttons first, and only the rest act on the
 * deck. The upper and lower forms differ just in their resource, starting kinds, settings keys and
 * locked text.
 */
#include "Base/GUI/Panels/DeckPanelForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/LabelControl.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "libs/gp/UpdateRegion.h"

#include <algorithm>
#include <string>

namespace {

// A widget's width change by (field in its group, empty neighbours before,
// after): the widths of one and two neighbour fields with their gaps.
constexpr int32_t kFirstWidening[3][3] = {{0, 70, 158}, {-70, 0, 88}, {-158, -88, 0}};
// Row is the old count of empty neighbours and column the new one. Swapping the two flips the
// sign, so a field that grows and then shrinks back ends at its old width.
constexpr int32_t kSecondWidening[2][2] = {{0, 88}, {-88, 0}};

constexpr int32_t kDeckSizeCount = 5;

} // namespace

// Gives the change from the current width, not a width: widening(0, 1, 2) is 88 and widening(0, 2,
// 0) is -158. The third field of a group and counts outside the tables give 0.
int32_t DeckTitleFormBase::widening(int32_t fieldInGroup, int32_t before, int32_t after)
{
    if (fieldInGroup == 0 && before >= 0 && before < 3 && after >= 0 && after < 3)
        return kFirstWidening[before][after];
    if (fieldInGroup == 1 && before >= 0 && before < 2 && after >= 0 && after < 2)
        return kSecondWidening[before][after];
    return 0;
}

// The initializers take the field count from initialKinds, so the list may be moved away only in
// the body. The widening counts start at 0 because the freshly loaded widgets still have the
// widths of their resource.
DeckTitleFormBase::DeckTitleFormBase(PanelEngine* engine, int32_t deck, int32_t resourceId,
                                     std::vector<int32_t> initialKinds, std::vector<std::string> settingsKeys,
                                     const char* loadStateText)
    : PanelFormBase(engine), TrackInfos(int32_t(initialKinds.size())), m_deck(deck), m_keys(std::move(settingsKeys)),
      m_previousWidening(initialKinds.size(), 0), m_loadStateText(loadStateText)
{
    setEngine(engine);
    kinds() = std::move(initialKinds);
    if (loadPanel(resourceId, deck)) {
        using namespace DeckControl;
        if (widget(kPlayWidget)) {
            click(kPlayWidget, kDeckPlay, InteractionToggle, deck);
            shows(kPlayWidget, kDeckPlay, deck);
        }
        if (widget(kCueWidget)) {
            click(kCueWidget, kCue, InteractionHold, deck);
            shows(kCueWidget, kCue, deck);
            visibleWhen(kCueWidget, kDeckMode, ControlValue::fromInt(0), deck);
        }
    }
    joinEngine();
    // Must follow loadPanel, since it shows, hides and widens the loaded widgets.
    applyKinds();
    finishConstruction();
}

DeckTitleFormBase::~DeckTitleFormBase() { leaveEngine(); }

void DeckTitleFormBase::readSettings(SettingsStore& store)
{
    // Keys and kinds are matched by index, and the shorter list sets the limit. A missing key or
    // one of another type keeps the current kind. The number isn't checked for range here, as
    // applyKinds treats an out-of-range kind as empty.
    for (size_t i = 0; i < m_keys.size() && i < kinds().size(); ++i) {
        SettingValue value;
        if (store.getValue(m_keys[i], value) && value.type() == SettingValue::TypeInt)
            kinds()[i] = value.intValue();
    }
    applyKinds();
}

void DeckTitleFormBase::writeSettings(SettingsStore& store)
{
    for (size_t i = 0; i < m_keys.size() && i < kinds().size(); ++i) store.setValue(m_keys[i], SettingValue(kinds()[i]));
}

// Can be called again at will: visibility is set outright, and widths change only by the
// difference from the counts kept in m_previousWidening.
void DeckTitleFormBase::applyKinds()
{
    const int32_t count = fieldCount();
    auto empty = [&](int32_t i) {
        const int32_t kind = kinds()[size_t(i)];
        return kind < 0 || kind >= kEmptyKind;
    };
    for (int32_t i = 0; i < count; ++i) {
        const bool shown = !empty(i);
        // A first caption of -1 means the form has no captions, so only the value widget is
        // handled.
        for (int32_t key : {firstValueWidget() + i, firstCaptionWidget() == -1 ? -1 : firstCaptionWidget() + i}) {
            Hcy::TKL::Control* w = key == -1 ? nullptr : widget(key);
            if (!w) continue;
            w->setEnabled(shown);
            w->setVisible(shown);
        }
    }
    // A last group with fewer than three fields is still handled, as the inner loops stop at
    // count.
    for (int32_t group = 0; group + 2 < count + 2 && group < count; group += 3) {
        for (int32_t j = 0; j < 2 && group + j < count; ++j) {
            const int32_t field = group + j;
            // The empty fields at the group's end, back to this one: with
            // the first shown and the second and third empty both are
            // taken over, with only the third empty the first still grows
            // by one field (the second then draws over its tail).
            int32_t n = 0;
            // Only an unbroken run of empty fields at the end counts. With the second empty but
            // the third shown, the loop stops at once and the first keeps its width, leaving a
            // gap.
            for (int32_t k = std::min(group + 3, count) - 1; k > field && empty(k); --k) ++n;
            const int32_t change = widening(j, m_previousWidening[size_t(field)], n);
            // The new count has to be stored along with the width change, or the next call would
            // add the same change twice. Going from 0 to 2 empty neighbours adds 158, and then
            // from 2 to 1 takes 88 off, which leaves 70.
            m_previousWidening[size_t(field)] = n;
            Hcy::TKL::Control* w = widget(firstValueWidget() + field);
            if (!w || change == 0) continue;
            Hcy::UIA::Rect rect = w->getRect();
            rect.right += change;
            w->setRect(rect);
        }
    }
}

// Renders the fields while the deck holds a track, clears them once when it no longer does, and
// then lets a load state replace the first field's text. The order matters: rendering after the
// load state would write over it.
void DeckTitleFormBase::updateFields(bool repaint)
{
    PanelEngine* panelEngine = engine();
    if (!panelEngine) return;
    // An empty deck whose fields are cleared, with no load state to show,
    // has nothing to update: its facts are not gathered every tick.
    if (m_fieldsCleared) {
        const int32_t holds = panelEngine->panelDeckHolds(m_deck);
        if (holds < 0 || (holds == 0 && panelEngine->panelDeckLoadState(m_deck) <= 0)) return;
    }
    ++m_factPasses;
    PanelDeckFacts facts;
    // Without facts or a player the method stops here and leaves the old texts as they are.
    if (!panelEngine->panelDeckFacts(m_deck, facts) || !facts.hasPlayer) return;
    if (facts.holdsTrack) {
        m_fieldsCleared = false;
        renderFields(m_deck, *this, firstValueWidget(), firstCaptionWidget(), repaint);
    } else if (!m_fieldsCleared) {
        clearFields(m_deck, *this, firstValueWidget(), firstCaptionWidget());
        m_fieldsCleared = true;
    }
    const int32_t state = panelEngine->panelDeckLoadState(m_deck);
    if (state <= 0) return;
    auto* first = dynamic_cast<Hcy::TKL::LabelControl*>(widget(firstValueWidget()));
    if (!first) return;
    // A positive state without the locked bit puts a single space in the first field, which blanks
    // it.
    const Hcy::GP::String text = (state & kLoadStateLocked) ? panelEngine->panelText(m_loadStateText) : u" ";
    if (first->textPanel().text() != text) first->setTextString(text);
}

// A button counts only while visible and enabled, so where a hidden cue button lies, a click acts
// on the deck like the rest of the title.
bool DeckTitleFormBase::onTransport(int32_t x, int32_t y)
{
    for (int32_t key : {kPlayWidget, kCueWidget}) {
        Hcy::TKL::Control* w = widget(key);
        if (w && w->isVisible() && w->isEnabled() && w->getRect().contains(Hcy::UIA::Point{x, y})) return true;
    }
    return false;
}

bool DeckTitleFormBase::handleEvent(int32_t type, void* event)
{
    // A hidden form swallows its events, timer ticks included, so its fields are not refreshed
    // until it is visible again.
    if (!isVisible()) return true;
    if (type == Hcy::UIA::EventMouse || type == Hcy::UIA::EventMouseMove) {
        int32_t x = -1, y = -1;
        if (type == Hcy::UIA::EventMouse && event) {
            x = static_cast<const Hcy::UIA::MouseEvent*>(event)->x;
            y = static_cast<const Hcy::UIA::MouseEvent*>(event)->y;
        } else if (event) {
            x = static_cast<const Hcy::UIA::MouseMoveEvent*>(event)->x;
            y = static_cast<const Hcy::UIA::MouseMoveEvent*>(event)->y;
        }
        // A held button that captured the mouse gets its release wherever
        // the pointer went (a held Cue must not stay held).
        if (captureControl() || onTransport(x, y)) {
            // Disarms the drag, so a press that began on the title can't turn into a deck drag
            // once the pointer is over a button.
            m_buttonDown = false;
            return PanelFormBase::handleEvent(type, event);
        }
    }
    switch (type) {
    case Hcy::UIA::EventTimer:
        updateFields(false);
        break;
    case Hcy::UIA::EventMouse: {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (!mouse) return true;
        // Any action but a release arms the drag, and the next move off the buttons uses it up;
        // there is no minimum distance.
        m_buttonDown = mouse->action != Hcy::UIA::MouseUp;
        ::Control* size = engineControl(DeckControl::kDeckSize);
        // Two decks share one size cell: decks 0 and 1 use cell 0, decks 2 and 3 use cell 1.
        const int32_t pair = m_deck / 2;
        if (mouse->isDoubleClick() && size && hasCell(size, pair)) {
            const int32_t v = size->currentValue(pair).toInt();
            int32_t next = v;
            // Looks for the next allowed size, wrapping from 4 to 0. From 3 with 4 not allowed it
            // tries 4, then takes 0; if no other size is allowed it comes back to 3 and nothing is
            // set.
            do {
                next = (next + 1) % kDeckSizeCount;
            } while (next != v && !size->isValueAllowed(ControlValue::fromInt(next), pair));
            if (next != v) size->setValue(pair, ControlValue::fromInt(next), true);
        }
        // Runs for releases as well as presses, so each mouse event that gets this far puts the
        // focus on this deck.
        if (::Control* focus = engineControl(DeckControl::kDeckFocusSelect))
            focus->setValue(0, ControlValue::fromInt(m_deck), true);
        return true;
    }
    case Hcy::UIA::EventMouseMove: {
        if (!m_buttonDown) break;
        // Cleared before the drag starts, so one press leads to at most one attempt, even when the
        // deck turns out to hold no track.
        m_buttonDown = false;
        PanelDeckFacts facts;
        if (!engine() || !engine()->panelDeckFacts(m_deck, facts) || !facts.holdsTrack) break;
        Hcy::UIA::Picture picture;
        const Hcy::TKL::Size size = getSize();
        Hcy::UIA::DragImage image;
        // The drag image is the form painted into a picture. If the form has no area or the
        // picture can't be resized, the drag still starts, just without an image.
        if (size.width > 0 && size.height > 0 && picture.resize(size.width, size.height, true)) {
            const Hcy::GP::UpdateRegion all(Hcy::GP::RegionRect{0, 0, size.width, size.height});
            paintTo(picture, all);
            image.picture = &picture;
            image.hotSpotX = 5;
            image.hotSpotY = 5;
        }
        writeLog(kLogTrace, "Creating DeckDuplicate-D'n'D Data (src: deck " + std::to_string(m_deck) + ").");
        DuplicateDeckDragDropData payload(m_deck);
        ++m_dragsStarted;
        // The payload, image and picture are locals passed by address, so they exist only until
        // this case ends.
        Hcy::UIA::startInternalDragDrop(&payload, 5, nullptr, image.picture ? &image : nullptr);
        break;
    }
    case Hcy::UIA::EventDragOver:
        if (acceptDeckDragOver(this, m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        break;
    case Hcy::UIA::EventDrop:
        if (dropOnDeck(engine(), m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event))) {
            // The focus moves only after the drop was accepted; a refused drop goes on to the base
            // and leaves the focus alone.
            if (::Control* focus = engineControl(DeckControl::kDeckFocusSelect))
                focus->setValue(0, ControlValue::fromInt(m_deck), true);
            return true;
        }
        break;
    default: break;
    }
    return PanelFormBase::handleEvent(type, event);
}

// Both sizes use the same three settings keys, so kinds saved by one are read by the other; the
// starting kinds matter only for keys that hold no integer yet.
DeckTitleUpperForm::DeckTitleUpperForm(PanelEngine* engine, int32_t deck, bool micro)
    : DeckTitleFormBase(engine, deck, micro ? kMicroResourceId : kResourceId,
                        micro ? std::vector<int32_t>{0, 12, 15} : std::vector<int32_t>{0, 25, 25},
                        {"Fileinfo.Top.Left", "Fileinfo.Top.Mid", "Fileinfo.Top.Right"}, "--- DECK LOCKED ---")
{
}

// Six fields make two groups, indexes 0 to 2 for the middle line and 3 to 5 for the bottom one, so
// a field widens only within its own line. Keep kinds and keys in the same order, as they are
// paired by index.
DeckTitleLowerForm::DeckTitleLowerForm(PanelEngine* engine, int32_t deck)
    : DeckTitleFormBase(engine, deck, kResourceId, {0, 15, 11, 1, 16, 12},
                        {"Fileinfo.Mid.Left", "Fileinfo.Mid.Mid", "Fileinfo.Mid.Right", "Fileinfo.Bottom.Left",
                         "Fileinfo.Bottom.Mid", "Fileinfo.Bottom.Right"},
                        "stop deck to load new track")
{
}
