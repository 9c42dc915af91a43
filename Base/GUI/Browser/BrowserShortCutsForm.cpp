// The favourites bar: twelve slots naming tree nodes by their paths.

#include "Base/GUI/Browser/BrowserShortCutsForm.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/ClipBoardFormat.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"

#include <algorithm>

using Hcy::GP::String;

namespace {

// Slot -1 stands for "no slot" throughout the class. The accessors that check here turn it into
// null, an empty string or -1, so callers can pass it on without testing it first.
bool validSlot(int32_t slot) { return slot >= 0 && slot < BrowserShortCutsForm::kSlots; }

// The keys are searched rather than computed because kIcons has gaps: widget 8 is the icon of slot
// 3, while 2 and 3 are highlights and give -1.
int32_t slotOfKey(const int32_t (&keys)[BrowserShortCutsForm::kSlots], int32_t key)
{
    const auto* at = std::find(std::begin(keys), std::end(keys), key);
    return at == std::end(keys) ? -1 : int32_t(at - std::begin(keys));
}

// What a key whose node is gone shows: its part after the last U+0007.
String lastPartOf(const String& key)
{
    // A key without a separator is shown whole; with several, only what follows the last one is
    // shown.
    const size_t at = key.rfind(BrowserStdTree::kSeparator);
    return at == String::npos ? key : String(key.substr(at + 1));
}

// Top and bottom stay as they were. A right edge left of the left one is raised to it, so on a
// very narrow form a control shrinks to width 0 instead of turning inside out.
void moveHorizontally(Hcy::TKL::Control* control, int32_t left, int32_t right)
{
    if (!control) return;
    Hcy::UIA::Rect rect = control->getRect();
    if (rect.left == left && rect.right == right) return;
    rect.left = left;
    rect.right = std::max(left, right);
    control->setRect(rect);
}

} // namespace

// The timer is stopped and the sinks are removed while the object still exists; otherwise a later
// tick or control change would reach a destroyed form.
BrowserShortCutsForm::~BrowserShortCutsForm()
{
    if (m_blinkTimer) stopTimer(m_blinkTimer);
    m_blinkTimer = nullptr;
    detachControls();
}

// ---- set-up ---------------------------------------------------------------------------------

void BrowserShortCutsForm::registerControls(ControlManager& controls)
{
    // With only one of the two present, the loop below creates the missing one and sets the labels
    // of both again.
    if (controls.control(kSelectControl) && controls.control(kAddControl)) return;
    ::Control* made[2] = {};
    const std::pair<int32_t, const char16_t*> rows[2] = {{kSelectControl, kSelectName}, {kAddControl, kAddName}};
    for (size_t i = 0; i < 2; ++i) {
        ::Control* control = controls.control(rows[i].first);
        if (!control)
            control = controls.addControl(ControlManager::kUIList, rows[i].second, rows[i].first, 1, 3,
                                          ControlValue::fromInt(-1), ControlValue::fromInt(kSlots - 1),
                                          ControlValue::fromInt(-1));
        if (!control) continue;
        control->setLabel(-1, u"---");
        // Values count from 0 and labels from 1: value 0 reads "Favorite 1", value 11 "Favorite
        // 12".
        for (int32_t n = 0; n < kSlots; ++n)
            control->setLabel(n, u"Favorite " + Hcy::GP::toWideString(std::to_string(n + 1)));
        made[i] = control;
    }
    if (made[0] && made[1]) made[0]->addLink(made[1]);
}

void BrowserShortCutsForm::attach(BrowserEngine* engine, BrowserForm* browser)
{
    // Leaving the old controls first lets attach be called again, also with another engine,
    // without staying registered on the earlier ones.
    detachControls();
    m_engine = engine;
    m_browser = browser;
    m_controlTable = engine ? engine->browserControls() : nullptr;
    // Without an engine or its table both control pointers stay null. Users of them test for that,
    // so the bar still works, just without the engine controls.
    if (!m_controlTable) return;
    registerControls(*m_controlTable);
    m_selectControl = m_controlTable->control(kSelectControl);
    m_addControl = m_controlTable->control(kAddControl);
    for (::Control* control : {m_selectControl, m_addControl})
        if (control) control->registerSink(this, 1, Control::kAllChannels);
}

// The sinks go before the pointers are cleared, since the pointers are the only way back to the
// controls. A second call then finds nothing to do.
void BrowserShortCutsForm::detachControls()
{
    for (::Control* control : {m_selectControl, m_addControl})
        if (control) control->unregisterSink(this);
    m_selectControl = nullptr;
    m_addControl = nullptr;
}

void BrowserShortCutsForm::initControls()
{
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        for (Hcy::TKL::SwitchControl* control : {button(slot), iconSwitch(slot)}) {
            if (!control) continue;
            // Removing first keeps the form registered once when initControls runs again; twice
            // would mean handling each press twice.
            control->removeListener(this);
            control->addListener(this);
            // The right button opens the node's menu.
            control->setLeftButtonOnly(false);
        }
        if (Hcy::TKL::LabelControl* label = highlight(slot)) label->setEnabled(false);
        m_captions[size_t(slot)] = kNotAssigned;
        if (Hcy::TKL::SwitchControl* b = button(slot)) b->setTextString(m_captions[size_t(slot)]);
    }
    // Set before the control, so that when the change to -1 comes back through onControlChanged it
    // equals m_selected and is ignored.
    m_selected = -1;
    setSelectControl(-1);
    showButtons();
    // m_highlighted starts at -2, not -1, so this first call differs from the stored value and
    // really hides the twelve labels.
    setHighlight(-1);
    layoutSlots();
}

// ---- controls -------------------------------------------------------------------------------

BrowserStdTree* BrowserShortCutsForm::tree() const { return m_browser ? m_browser->tree() : nullptr; }

// Null covers no tree, an unassigned slot and a node that is gone. Showing a slot only looks up
// (build false); pressing it or dragging over it asks with build true, so the branch is built when
// needed.
BrowserStdTree::TreeNodeInfo* BrowserShortCutsForm::nodeInfo(const String& key, bool build) const
{
    BrowserStdTree* t = tree();
    if (!t || key.empty()) return nullptr;
    return build ? t->findInfo(key, false) : t->lookupInfo(key);
}

Hcy::TKL::SwitchControl* BrowserShortCutsForm::button(int32_t slot) const
{
    // The cast gives null when the form has no such widget or one of another type, which is why
    // callers test the result.
    return validSlot(slot) ? dynamic_cast<Hcy::TKL::SwitchControl*>(findControl(kButtons[slot])) : nullptr;
}

Hcy::TKL::SwitchControl* BrowserShortCutsForm::iconSwitch(int32_t slot) const
{
    return validSlot(slot) ? dynamic_cast<Hcy::TKL::SwitchControl*>(findControl(kIcons[slot])) : nullptr;
}

Hcy::TKL::LabelControl* BrowserShortCutsForm::highlight(int32_t slot) const
{
    return validSlot(slot) ? dynamic_cast<Hcy::TKL::LabelControl*>(findControl(kHighlights[slot])) : nullptr;
}

void BrowserShortCutsForm::setSelectControl(int32_t value)
{
    if (m_selectControl) m_selectControl->setValue(0, ControlValue::fromInt(value), true);
}

// ---- the slots ------------------------------------------------------------------------------

void BrowserShortCutsForm::setFavourite(int32_t slot, const String& key)
{
    if (!validSlot(slot)) return;
    // Stored before the text is worked out, because syncWithTree at the end compares the tree's
    // selection with m_keys: assigning the selected node's key lights the slot at once, clearing
    // it turns the light off.
    m_keys[size_t(slot)] = key;
    String text = kNotAssigned;
    int32_t number = kEmptyIcon;
    if (!key.empty()) {
        // The name comes from the tree at this moment and is kept as a copy. A later change in the
        // tree shows only after refreshAll or another setFavourite.
        if (const BrowserStdTree::TreeNodeInfo* info = nodeInfo(key, false)) {
            text = info->name;
            number = info->closedIcon;
        } else {
            text = lastPartOf(key);
            number = kMissingIcon;
        }
    }
    m_captions[size_t(slot)] = text;
    m_iconNumbers[size_t(slot)] = number;
    if (Hcy::TKL::SwitchControl* b = button(slot)) b->setTextString(text);
    if (Hcy::TKL::SwitchControl* i = iconSwitch(slot)) i->setValue(number);
    syncWithTree();
}

const String& BrowserShortCutsForm::getFavouriteKey(int32_t slot) const
{
    // The function returns a reference, so an invalid slot needs a string that outlives the call.
    // The reference to a valid slot's key changes with the next setFavourite; copy it to keep the
    // old value.
    static const String none;
    return validSlot(slot) ? m_keys[size_t(slot)] : none;
}

void BrowserShortCutsForm::refreshAll()
{
    // The argument is the slot's own entry, so setFavourite assigns the key to itself and only the
    // shown name and icon are worked out again.
    for (int32_t slot = 0; slot < kSlots; ++slot) setFavourite(slot, m_keys[size_t(slot)]);
}

// Goes on after a match because several slots may hold one key. Don't pass a reference from
// getFavouriteKey as oldKey: the first setFavourite would overwrite it, and later slots would be
// compared with the new key.
bool BrowserShortCutsForm::renameFavouriteKey(const String& oldKey, const String& newKey)
{
    bool changed = false;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (m_keys[size_t(slot)] == oldKey) {
            setFavourite(slot, newKey);
            changed = true;
        }
    return changed;
}

String BrowserShortCutsForm::caption(int32_t slot) const { return validSlot(slot) ? m_captions[size_t(slot)] : String(); }

int32_t BrowserShortCutsForm::icon(int32_t slot) const { return validSlot(slot) ? m_iconNumbers[size_t(slot)] : -1; }

bool BrowserShortCutsForm::buttonOn(int32_t slot) const
{
    const Hcy::TKL::SwitchControl* b = button(slot);
    return b && b->value() != 0;
}

// ---- selection ------------------------------------------------------------------------------

void BrowserShortCutsForm::selectFavourite(int32_t slot, bool navigate)
{
    if (slot < -1 || slot >= kSlots) return;
    if (navigate && slot != -1)
        if (BrowserStdTree* t = tree(); t && !m_keys[size_t(slot)].empty())
            t->selectPath(m_keys[size_t(slot)], true, false, false);
    // m_selected must be set before the control. onControlChanged compares the incoming value with
    // it, and an old value there would start a second selection with navigation.
    m_selected = slot;
    setSelectControl(slot);
    showButtons();
}

void BrowserShortCutsForm::selectFavouriteForKey(const String& key, bool navigate)
{
    // Stays -1 for an empty or unknown key, which clears the selection. The loop ends at the first
    // match, so the lowest slot wins.
    int32_t found = -1;
    if (!key.empty())
        for (int32_t slot = 0; slot < kSlots && found < 0; ++slot)
            if (m_keys[size_t(slot)] == key) found = slot;
    selectFavourite(found, navigate);
}

void BrowserShortCutsForm::syncWithTree()
{
    const BrowserStdTree* t = tree();
    const String selected = t ? t->selectedPath() : String();
    int32_t found = -1;
    if (!selected.empty())
        for (int32_t slot = 0; slot < kSlots && found < 0; ++slot)
            if (m_keys[size_t(slot)] == selected) found = slot;
    // Navigation is off because the tree is already on this node. Doing nothing when the slot is
    // unchanged also keeps repeated calls, such as the twelve from refreshAll, cheap.
    if (found != m_selected) selectFavourite(found, false);
}

void BrowserShortCutsForm::showButtons()
{
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        // A blinking button is the timer's until the blink ends.
        if (slot == m_blinking) continue;
        if (Hcy::TKL::SwitchControl* b = button(slot)) b->setValue(slot == m_selected ? 1 : 0);
    }
}

// ---- pressing -------------------------------------------------------------------------------

bool BrowserShortCutsForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (eventType != Hcy::TKL::EventValueChanged) return false;
    const Hcy::UIA::MouseEvent* mouse = nullptr;
    // The event may be read as a ValueEvent only because its type was checked above, and its cause
    // as a MouseEvent only when causeType says so. A change with another cause leaves mouse null
    // and still counts as a press.
    if (const auto* click = static_cast<const Hcy::TKL::ValueEvent*>(event);
        click && click->causeType == Hcy::UIA::EventMouse && click->cause)
        mouse = static_cast<const Hcy::UIA::MouseEvent*>(click->cause);
    // The release is reported as handled but does nothing, so a click acts once, on the press.
    if (mouse && mouse->action == Hcy::UIA::MouseUp) return true;
    int32_t slot = slotOfKey(kButtons, widgetKey);
    if (slot < 0) slot = slotOfKey(kIcons, widgetKey);
    if (slot < 0) return false;
    const String key = m_keys[size_t(slot)];
    // A press may have moved the switch: the buttons show the selection.
    if (key.empty() || !nodeInfo(key, true)) {
        showButtons();
        return true;
    }
    // Selected before the menu opens, so the menu meets the pressed slot's node as the tree's
    // selection.
    selectFavourite(slot, true);
    if (mouse && mouse->button == Hcy::UIA::MouseRight && m_browser)
        m_browser->openContextMenu(true, *this, mouse->x, mouse->y);
    return true;
}

void BrowserShortCutsForm::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    (void)channel;
    const int32_t n = value.toInt();
    if (&control == m_selectControl) {
        // An equal value is the echo of setSelectControl and ends here. A value of -1 from outside
        // clears the lit slot but leaves the tree alone.
        if (n != m_selected) selectFavourite(n, n >= 0);
    } else if (&control == m_addControl && n >= 0) {
        addSelectionToFavourite(n);
        // Reset whether or not the tracks were added, so the same slot can be chosen again. The
        // reset reports -1, which the n >= 0 test above drops.
        control.resetToDefault(0);
    }
}

// ---- drag and drop --------------------------------------------------------------------------

int32_t BrowserShortCutsForm::slotAt(int32_t x, int32_t y) const
{
    const Hcy::UIA::Point point{x, y};
    for (int32_t slot = 0; slot < kSlots; ++slot)
        for (int32_t key : {kButtons[slot], kIcons[slot], kHighlights[slot]})
            if (const Hcy::TKL::Control* control = findControl(key); control && control->getRect().contains(point))
                return slot;
    return -1;
}

void BrowserShortCutsForm::setHighlight(int32_t slot)
{
    // Called on each drag step, so an unchanged slot costs nothing. With -1 no index matches and
    // all labels are hidden.
    if (slot == m_highlighted) return;
    m_highlighted = slot;
    for (int32_t i = 0; i < kSlots; ++i)
        if (Hcy::TKL::LabelControl* label = highlight(i)) label->setVisible(i == slot);
}

bool BrowserShortCutsForm::onDragOver(Hcy::UIA::DragDropEvent& drag)
{
    // Clearing the highlight is part of refusing: onDrop takes its slot from it and then does
    // nothing.
    const auto refuse = [&] {
        setHighlight(-1);
        drag.chosenEffect = Hcy::UIA::DropEffectNone;
        return false;
    };
    // The requested effect, else what the source allows.
    const auto accept = [&](int32_t effect) {
        if (drag.setResult(this, effect) == 0) drag.setResult(this, drag.allowedEffects);
        return drag.chosenEffect != 0;
    };
    const int32_t slot = slotAt(drag.x, drag.y);
    const String key = slot >= 0 ? m_keys[size_t(slot)] : String();
    const bool files = drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue());
    const auto* node =
        dynamic_cast<const TreeNodeDragDropData*>(drag.getInternalObject(TreeNodeDragDropData::formatId()));
    // Files are tested before the tree node, so a drag carrying both counts as files. onDrop
    // decides the same way; keep the two in step.
    if (files) {
        if (slot < 0) return refuse();
        // An empty slot takes files of any kind, as they go into a new playlist. An assigned one
        // takes them only if its node is the collection or a playlist.
        if (!key.empty()) {
            const BrowserStdTree::TreeNodeInfo* info = nodeInfo(key, true);
            if (!info || (info->type != BrowserNodeType::Collection && info->type != BrowserNodeType::Playlist))
                return refuse();
        }
        if (!accept(kEffectLink)) return refuse();
    } else if (node) {
        if (slot < 0) return refuse();
        const bool shift = (drag.keyFlags & Hcy::UIA::ModifierShift) != 0;
        // Link means the slot will remember the node: offered for an empty slot, or an assigned
        // one without Shift. With Shift on an assigned slot the tree's canDropOn decides, and the
        // effect is copy.
        if (!node->path.empty() && (key.empty() || !shift)) {
            if (!accept(kEffectLink)) return refuse();
        } else if (key.empty()) {
            if (!accept(kEffectCopy)) return refuse();
        } else {
            BrowserStdTree* t = tree();
            if (!t || !t->canDropOn(key, drag) || !accept(kEffectCopy)) return refuse();
        }
    } else {
        return refuse();
    }
    // The drop lands on the highlighted slot, so every accepted offer
    // lights its slot (a node dragged with Shift onto an assigned slot too:
    // its drop replaces the key).
    setHighlight(slot);
    updateHoverNavigation(slot);
    return true;
}

SmartPtr<ContentList> BrowserShortCutsForm::tracksOf(Hcy::UIA::DragDropEvent& drag) const
{
    if (!m_browser || !drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue())) return nullptr;
    return m_browser->listOfDrop(drag);
}

bool BrowserShortCutsForm::onDrop(Hcy::UIA::DragDropEvent& drag)
{
    // The slot of the last accepted onDragOver, not the drop's own coordinates. Without one it is
    // negative and dropOnFavourite returns false.
    const int32_t slot = m_highlighted;
    const bool files = drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue());
    const auto* node =
        dynamic_cast<const TreeNodeDragDropData*>(drag.getInternalObject(TreeNodeDragDropData::formatId()));
    const bool isNode = node && !files;
    const String nodeKey = isNode ? node->path : String();
    // Whatever effect was offered while dragging, a dropped node is only remembered by its path,
    // so link is reported.
    if (isNode) drag.chosenEffect = kEffectLink;
    const SmartPtr<ContentList> tracks = tracksOf(drag);
    const bool done = dropOnFavourite(slot, nodeKey, tracks, isNode);
    setHighlight(-1);
    // "-" means that no slot is being waited on, so the next drag starts with a full countdown.
    m_hoverKey = u"-";
    return done;
}

void BrowserShortCutsForm::onDragLeave()
{
    setHighlight(-1);
    m_hoverKey = u"-";
}

// An assigned slot passes tracks on to its node; a node's key replaces whatever the slot held;
// tracks on an empty slot make a new playlist. The result is true only if something was stored or
// added.
bool BrowserShortCutsForm::dropOnFavourite(int32_t slot, const String& nodeKey, const SmartPtr<ContentList>& tracks,
                                           bool isNode)
{
    if (!validSlot(slot)) return false;
    const String key = m_keys[size_t(slot)];
    const bool anyTracks = tracks && tracks->rowCount() > 0;
    bool done = false;
    if (!key.empty() && !isNode) {
        // Starts before the drop is tried, so the slot blinks even when there are no tracks or the
        // tree turns them down.
        startBlink(slot);
        BrowserStdTree* t = tree();
        done = t && anyTracks && t->performDrop(key, {}, tracks);
    } else if (!anyTracks) {
        if (!nodeKey.empty()) {
            setFavourite(slot, nodeKey);
            done = true;
        }
    } else if (m_browser) {
        // An empty name: the browser asks the user for one.
        const String created = m_browser->createPlaylist({}, {});
        // With no name back from createPlaylist, collection and list stay null, so the slot
        // remains empty and the result is false.
        const SmartPtr<ContentCollectionMgr> collection = created.empty() ? nullptr : m_browser->treeCollection();
        const SmartPtr<ContentList> list = collection ? collection->getListByName(created) : nullptr;
        if (list && m_browser->addToList(list, {}, tracks, -1)) {
            // The tree is rebuilt first because setFavourite only looks the node up; the other way
            // round the slot would show the path's last part and the missing icon.
            if (BrowserStdTree* t = tree()) t->rebuildPlaylists();
            setFavourite(slot, BrowserStdTree::treePathOfPlaylist(created, false));
            done = true;
        }
    }
    flushCommits();
    return done;
}

void BrowserShortCutsForm::flushCommits()
{
    if (!m_engine) return;
    if (SmartPtr<ContentCollectionMgr> collection = m_engine->browserCollection()) collection->processCommits();
}

// Runs on each accepted drag step, while tickHoverCountdown counts separately. The first step over
// a key sets the countdown to 17, and the first step after 17 ticks selects the node. It is then
// the selected path, so the test below stops a second selection. Waiting goes by key, so moving to
// a slot with another key starts again at 17.
void BrowserShortCutsForm::updateHoverNavigation(int32_t slot)
{
    const String key = validSlot(slot) ? m_keys[size_t(slot)] : String();
    BrowserStdTree* t = tree();
    const BrowserStdTree::TreeNodeInfo* info = nodeInfo(key, true);
    const int32_t type = info ? info->type : BrowserNodeType::NoNode;
    // A playlist file can be opened by hovering although onDragOver refuses files dropped on it;
    // the two type lists differ.
    if (!t || !info ||
        (type != BrowserNodeType::Collection && type != BrowserNodeType::Playlist &&
         type != BrowserNodeType::ExplorerPlaylist) ||
        t->selectedPath() == key) {
        m_hoverKey = u"-";
        return;
    }
    if (m_hoverKey != key) {
        m_hoverKey = key;
        m_hoverCountdown = kHoverTicks;
    } else if (m_hoverCountdown == 0) {
        t->selectPath(key, true, false, false);
        m_hoverKey = u"-";
    }
}

void BrowserShortCutsForm::tickHoverCountdown()
{
    // Stops at 0 and stays there, so a drag step that comes some ticks late still finds the wait
    // over.
    if (m_hoverCountdown > 0) --m_hoverCountdown;
}

// ---- blinking -------------------------------------------------------------------------------

void BrowserShortCutsForm::startBlink(int32_t slot)
{
    if (!validSlot(slot)) return;
    // A blink cut short by a new one leaves its button on or off at random, so it first gets back
    // the state the selection calls for.
    if (m_blinking >= 0) {
        if (Hcy::TKL::SwitchControl* b = button(m_blinking)) b->setValue(m_blinking == m_selected ? 1 : 0);
        m_blinking = -1;
    }
    // Stopped before the handle is overwritten; afterwards the old timer could no longer be
    // reached.
    if (m_blinkTimer) stopTimer(m_blinkTimer);
    m_blinking = slot;
    // The button shows the lowest bit of the count: 3 on, 2 off, 1 on. The fourth tick finds 0 and
    // ends the blink, about 400 ms after the start.
    m_blinkCount = kBlinkSteps;
    m_blinkTimer = startTimer(kBlinkIntervalMs);
}

void BrowserShortCutsForm::onBlinkTimer()
{
    if (m_blinking < 0) {
        if (m_blinkTimer) stopTimer(m_blinkTimer);
        m_blinkTimer = nullptr;
        return;
    }
    Hcy::TKL::SwitchControl* b = button(m_blinking);
    if (m_blinkCount > 0) {
        if (b) b->setValue(m_blinkCount & 1);
        --m_blinkCount;
        return;
    }
    // showButtons leaves a blinking slot out, so a selection made during the blink becomes visible
    // on this button only here.
    if (b) b->setValue(m_blinking == m_selected ? 1 : 0);
    if (m_blinkTimer) stopTimer(m_blinkTimer);
    m_blinkTimer = nullptr;
    m_blinking = -1;
}

// ---- "Favorites Add" ------------------------------------------------------------------------

bool BrowserShortCutsForm::addSelectionToFavourite(int32_t slot)
{
    if (!validSlot(slot) || !m_browser || !m_browser->pageList()) return false;
    // The list's tracks are taken only while the page list is the browser's main component.
    if (m_browser->mainComponent() != m_browser->pageList()) return false;
    const SmartPtr<ContentList>& list = m_browser->currentList();
    if (!list || list->rowCount() == 0) return false;
    // Read before the drop, because filling an empty slot runs syncWithTree, which may change the
    // control. It is put back at the end.
    const int32_t remembered = m_selectControl ? m_selectControl->currentValue(0).toInt() : m_selected;
    const SmartPtr<ContentList> tracks = list->clone(true);
    // With nothing to add it ends here, before a slot blinks or the user is asked for a playlist
    // name.
    if (!tracks || tracks->rowCount() == 0) return false;
    if (!dropOnFavourite(slot, {}, tracks, false)) return false;
    setHighlight(-1);
    setSelectControl(remembered);
    return true;
}

// ---- form -----------------------------------------------------------------------------------

void BrowserShortCutsForm::layoutSlots()
{
    const int32_t width = getSize().width;
    const int32_t columnWidth = (width - 6) / 6;
    const Hcy::TKL::Control* first = iconSwitch(0);
    // The first icon's width serves for all slots; without that icon it is 0 and the buttons start
    // at the column's left edge.
    const int32_t iconWidth = first ? first->getRect().width() : 0;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const int32_t n = slot / 2;
        const int32_t iconLeft = 3 + n * columnWidth;
        moveHorizontally(iconSwitch(slot), iconLeft, iconLeft + iconWidth);
        const int32_t left = iconWidth + 3 + n * columnWidth;
        // The last column runs to 3 before the form's edge and so takes up what the division by 6
        // left over.
        const int32_t right = n == 5 ? width - 3 : left + columnWidth - iconWidth - 6;
        moveHorizontally(button(slot), left, right);
        moveHorizontally(highlight(slot), left, right);
    }
    // Must follow the loop above, as each separator is placed 3 to the right of its column's new
    // button edge.
    for (int32_t n = 0; n < 5; ++n) {
        Hcy::TKL::Control* separator = findControl(kSeparators[n]);
        const Hcy::TKL::Control* columnButton = button(2 * n);
        if (!separator || !columnButton) continue;
        const int32_t left = columnButton->getRect().right + 3;
        moveHorizontally(separator, left, left + separator->getRect().width());
    }
    moveHorizontally(findControl(kRowLine), 6, width - 6);
}

void BrowserShortCutsForm::setSize(Hcy::TKL::Size size)
{
    // The base class goes first because layoutSlots reads the new width through getSize.
    BrowserComponentBase::setSize(size);
    layoutSlots();
}

bool BrowserShortCutsForm::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventDragOver:
        return event && onDragOver(*static_cast<Hcy::UIA::DragDropEvent*>(event));
    case Hcy::UIA::EventDrop:
        return event && onDrop(*static_cast<Hcy::UIA::DragDropEvent*>(event));
    case Hcy::UIA::EventDragLeave:
        onDragLeave();
        return true;
    case Hcy::UIA::EventTimer:
        // Only the current blink timer is handled here. Ticks of other timers, or of one that
        // startBlink has replaced, go to the base class.
        if (event && m_blinkTimer && static_cast<const Hcy::UIA::TimerEvent*>(event)->handle == m_blinkTimer) {
            onBlinkTimer();
            return true;
        }
        break;
    default: break;
    }
    return BrowserComponentBase::handleEvent(type, event);
}
