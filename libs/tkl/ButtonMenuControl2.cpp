/*
 * Implements a switch button whose press opens a popup of entries in an overlay above the window's
 * forms, and the popup it uses. A press goes through openPopup, which tells the listeners and then
 * places the popup. What the popup reports comes back through onControlEvent to onMenuEvent, which
 * updates the selection, the switch value and the caption and passes the event on. The selection
 * is a borrowed pointer into the popup's entries, so it is dropped before they are cleared. The
 * popup reports only between setForm and detachFromForm, while the button is registered as its
 * listener.
 */
#include "libs/tkl/ButtonMenuControl2.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Localisation.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/MouseEvent.h"

namespace Hcy::TKL {

using DETAIL::CommonMenuEntry;
using DETAIL::MenuEntry;
using DETAIL::MenuPath;
using DETAIL::SeparatorMenuEntry;
using DETAIL::SubMenuMenuEntry;

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// Every mouse action except MouseUp counts as a press here.
bool isPress(int32_t type, const void* event)
{
    return type == UIA::EventMouse && event && static_cast<const UIA::MouseEvent*>(event)->action != UIA::MouseUp;
}

} // namespace

// ---- the easy popup ----------------------------------------------------------------------

bool EasyPopupMenuControl::handleEvent(int32_t type, void* event)
{
    const bool press = isPress(type, event);
    const bool left = press && static_cast<const UIA::MouseEvent*>(event)->button == UIA::MouseLeft;
    const bool handled = PopupMenuControl::handleEvent(type, event);
    if (!press) return handled;
    // m_attached is read after the base has run, so a popup detached by that call is not closed
    // again. A press of another button that hits nothing is swallowed, and the menu stays open.
    if (!handled && left && m_attached) closeAll();
    return true;
}

void EasyPopupMenuControl::setForm(Form* parent)
{
    // A hover left over from an earlier opening must not open a sub-menu.
    clearPending();
    PopupMenuControl::setForm(parent);
    m_attached = parent != nullptr;
}

void EasyPopupMenuControl::detachFromForm()
{
    m_attached = false;
    PopupMenuControl::detachFromForm();
}

std::unique_ptr<DETAIL::ListControlBase> EasyPopupMenuControl::createLevel(const MenuPath& path)
{
    std::unique_ptr<DETAIL::ListControlBase> level = PopupMenuControl::createLevel(path);
    // A level of another type, or a null one, fails the cast and is passed on unchanged.
    if (auto* standard = dynamic_cast<DETAIL::StandardMenuControl*>(level.get())) standard->setEasyMode(true);
    return level;
}

// ---- the button ---------------------------------------------------------------------------

ButtonMenuControl2::ButtonMenuControl2(std::string typeName, int32_t key) : SwitchControl(std::move(typeName), key)
{
    init();
}

ButtonMenuControl2::ButtonMenuControl2(FactoryMade) : SwitchControl(FactoryMade{}, registeredTypeName()) { init(); }

Control* ButtonMenuControl2::create() { return new ButtonMenuControl2(FactoryMade{}); }

void ButtonMenuControl2::init()
{
    setValue(0);
    setSilent(true);
    m_popup = std::make_unique<EasyPopupMenuControl>();
    m_popup->setFont(0);
}

ButtonMenuControl2::~ButtonMenuControl2()
{
    // Unsubscribing comes before the reset, so nothing the popup reports during its teardown
    // reaches a half-destroyed button.
    if (m_listening) m_popup->removeListener(this);
    m_listening = false;
    // The popup leaves the overlay form (if shown) in its destructor.
    m_popup.reset();
}

MenuEntry* ButtonMenuControl2::findEntry(int32_t n) const { return m_popup->entryAt(MenuPath{n}); }

// Compares pointers on the top level only: an entry inside a sub-menu gives -1, as null does.
int32_t ButtonMenuControl2::indexOfEntry(const MenuEntry* entry) const
{
    if (!entry) return -1;
    const int32_t count = m_popup->childCount(MenuPath{});
    for (int32_t i = 0; i < count; ++i)
        if (m_popup->entryAt(MenuPath{i}) == entry) return i;
    return -1;
}

void ButtonMenuControl2::selectEntry(int32_t n)
{
    // When there is no entry n, the selection becomes null and the caption keeps its text.
    m_selected = findEntry(n);
    if (m_selected) updateCaption();
}

void ButtonMenuControl2::updateCaption()
{
    if (!m_captionFollows || !m_selected) return;
    const auto* common = dynamic_cast<const CommonMenuEntry*>(m_selected);
    // A sub-menu entry never lends its caption; the button keeps the text it had.
    if (!common || dynamic_cast<const SubMenuMenuEntry*>(m_selected)) return;
    setTextString(common->caption());
}

// Climbs from the form's container through the owners to the nearest FormManager; null without a
// form or when the chain ends first.
FormManager* ButtonMenuControl2::panelManager() const
{
    Form* parent = form();
    for (FormContainer* container = parent ? parent->formContainer() : nullptr; container;
         container = container->owner())
        if (auto* manager = dynamic_cast<FormManager*>(container)) return manager;
    return nullptr;
}

// The point is in the form's coordinates. The offsets count only below the button: left 10, bottom
// 30 and offsets 2 and 3 give (12, 33). An unknown placement gives false and leaves the point
// unset.
bool ButtonMenuControl2::anchorPoint(UIA::Point& point) const
{
    const UIA::Rect& rect = getRect();
    switch (m_placement) {
    case PlaceTopLeft: point = UIA::Point{rect.left, rect.top}; return true;
    case PlaceBelow:
    case PlaceDefault: point = UIA::Point{rect.left + m_offsetX, rect.bottom + m_offsetY}; return true;
    default: return false;
    }
}

bool ButtonMenuControl2::tellNested(int32_t eventType, void* event)
{
    ++m_notifyDepth;
    // The guard lowers the count on every way out, after notifyListeners is done, so the count
    // covers notifications still running, including those a listener sets off in turn.
    struct Leave {
        int32_t& depth;
        ~Leave() { --depth; }
    } leave{m_notifyDepth};
    return notifyListeners(eventType, event);
}

bool ButtonMenuControl2::openPopup(int32_t type, void* event)
{
    ButtonMenuOpeningEvent opening;
    opening.causeType = type;
    opening.cause = event;
    opening.popup = m_popup.get();
    // The listeners run before placement, manager and form are looked up, so a change they make to
    // these or to the entries still counts. Their answer is ignored, and they hear this even if no
    // popup follows.
    tellNested(EventOpening, &opening);
    UIA::Point anchor;
    // Without a usable place or an overlay manager the button acts as a plain switch.
    if (!anchorPoint(anchor)) return SwitchControl::handleEvent(type, event);
    FormManager* manager = panelManager();
    Form* parent = form();
    if (!manager || !parent) return SwitchControl::handleEvent(type, event);
    // The overlay form lies over the whole window: its points are the
    // window's client points.
    m_popup->open(parent->formToClient(anchor), *manager);
    return true;
}

bool ButtonMenuControl2::handleEvent(int32_t type, void* event)
{
    const bool attached = m_popup->isAttached();
    if (isPress(type, event)) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        if (leftButtonOnly() && mouse->button != UIA::MouseLeft) return SwitchControl::handleEvent(type, event);
        return openPopup(type, event);
    }
    // Presses have returned above, so this is a release. The popup's inner form takes the capture,
    // and the switch still gets the release to finish its own click.
    if (type == UIA::EventMouse && event && attached) {
        if (Form* inner = m_popup->hostedForm()) m_popup->setCaptureForm(inner);
        return SwitchControl::handleEvent(type, event);
    }
    if (type == UIA::EventMouseMove && attached) {
        // The button gives up its capture before the inner form takes it; from here the pointer
        // belongs to the menu.
        releaseMouseCapture();
        if (Form* inner = m_popup->hostedForm()) m_popup->setCaptureForm(inner);
        return true;
    }
    if (type == UIA::EventKeyDown && event && attached &&
        (static_cast<const UIA::KeyEvent*>(event)->keyCode & UIA::KeyCodeKeyMask) == UIA::KeyEscape) {
        // Cleared before closing, so that a touch end reported by closeAll is not passed on:
        // EventTouchEnd is told only while an entry is selected.
        m_selected = nullptr;
        m_popup->closeAll();
        return true;
    }
    return SwitchControl::handleEvent(type, event);
}

bool ButtonMenuControl2::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // setForm gives the popup the button's own id, so reports under another key are not the
    // menu's.
    if (widgetKey != getId()) return false;
    return onMenuEvent(eventType, event);
}

bool ButtonMenuControl2::onMenuEvent(int32_t eventType, void* event)
{
    const auto* record = static_cast<const MenuPathEvent*>(event);
    switch (eventType) {
    case PopupMenuControlBase::EventEntryChosen: {
        if (!record) return false;
        m_lastPath = record->path;
        if (m_lastPath.empty()) return false;
        MenuEntry* chosen = m_popup->entryAt(m_lastPath);
        if (!chosen) return false;
        const int32_t index = indexOfEntry(chosen);
        // Path {3} selects top-level entry 3. For path {2, 1} the entry lies in a sub-menu, the
        // index is -1 and entry 0 is selected; the listeners still get the full path in the
        // record.
        selectEntry(index < 0 ? 0 : index);
        tellNested(EventChosen, event);
        // Choosing a sub-menu entry leaves the button pressed, since the interaction goes on.
        if (mode() == ModePress && chosen->getKind() != MenuEntry::KindSubMenu) setPressed(false);
        releaseMouseCapture();
        return false;
    }
    case EventTouchEnd:
        // The interaction's end matters to the listeners only after a choice.
        if (m_selected) tellNested(EventTouchEnd, event);
        return false;
    case PopupMenuControlBase::EventLevelCreated:
        m_selected = nullptr;
        // The value is 1 while the menu is open and is set before the listeners are told, so they
        // read the new state.
        setValue(1);
        tellNested(EventPopupOpened, event);
        return false;
    case PopupMenuControlBase::EventLevelDestroyed:
        // An empty path means the root level. When only a sub-menu closes, the value stays 1 and
        // the click goes on.
        if (record && record->path.empty()) {
            setValue(0);
            finishClick(0, nullptr);
        }
        m_selected = nullptr;
        tellNested(EventPopupClosed, event);
        return false;
    default: return false;
    }
}

void ButtonMenuControl2::setForm(Form* parent)
{
    SwitchControl::setForm(parent);
    m_popup->setId(getId());
    m_selected = nullptr;
    // The flag keeps a second setForm without a detach from registering the button twice.
    if (!m_listening) {
        m_popup->addListener(this);
        m_listening = true;
    }
    updateCaption();
}

void ButtonMenuControl2::detachFromForm()
{
    // Closing comes first, while the form still leads to the manager and the button still listens,
    // so the closing reports can reset its value.
    if (m_popup->isAttached() && panelManager()) m_popup->closeAll();
    m_selected = nullptr;
    if (m_listening) {
        m_popup->removeListener(this);
        m_listening = false;
    }
    SwitchControl::detachFromForm();
}

// ---- the record ---------------------------------------------------------------------------------

bool ButtonMenuControl2::read(GP::Stream& stream)
{
    if (!SwitchControl::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // Versions 0 and 1 have no such byte, and m_captionFollows keeps its present value.
    if (version > 1) {
        const int8_t follows = stream.readInt8();
        if (!streamGood(stream)) return false;
        m_captionFollows = follows != 0;
    }
    // The pointer refers to an entry that clear is about to remove, so it goes first.
    m_selected = nullptr;
    m_popup->clear();
    // The qualified call reads just the Control part; the popup's version and entries are read
    // here. A failure further on leaves the entries added so far, with none selected.
    if (!m_popup->Control::read(stream)) return false;
    const uint32_t popupVersion = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (popupVersion > kPopupPartVersion)
        GP::reportFatalError(__FILE__, __LINE__, "Invalid PopupMenu control resource version!");
    const uint32_t count = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // The count comes from the record: entries are added only as far as the
    // bytes reach.
    for (uint32_t i = 0; i < count; ++i) {
        const int8_t separator = stream.readInt8();
        if (!streamGood(stream)) return false;
        // A nonzero byte is the whole record of a separator; caption and value follow only after a
        // zero.
        if (separator != 0) {
            m_popup->appendEntry(MenuPath{}, std::make_unique<SeparatorMenuEntry>());
            continue;
        }
        const std::string caption = stream.readNarrowString();
        const int32_t value = stream.readInt32();
        // One check covers both reads, so a cut-off entry is not added.
        if (!streamGood(stream)) return false;
        const GP::String& text = GP::resourceTextsTable().translateText(caption);
        m_popup->appendEntry(MenuPath{}, std::make_unique<CommonMenuEntry>(text, value));
    }
    setValue(0);
    selectEntry(0);
    return true;
}

bool ButtonMenuControl2::write(GP::Stream& stream) const
{
    // Each write stands left of "&& good", so it runs even after a failure, while the result stays
    // false.
    bool good = SwitchControl::write(stream);
    good = stream.writeInt32(int32_t(kPartVersion)) == 4 && good;
    good = stream.writeInt8(m_captionFollows ? 1 : 0) == 1 && good;
    good = m_popup->Control::write(stream) && good;
    good = stream.writeInt32(int32_t(kPopupPartVersion)) == 4 && good;
    const int32_t count = m_popup->childCount(MenuPath{});
    good = stream.writeInt32(count) == 4 && good;
    for (int32_t i = 0; i < count; ++i) {
        const MenuEntry* entry = m_popup->entryAt(MenuPath{i});
        // A null entry is written as a separator, so the number of records still matches the
        // count.
        if (!entry || entry->getKind() == MenuEntry::KindSeparator) {
            good = stream.writeInt8(1) == 1 && good;
            continue;
        }
        good = stream.writeInt8(0) == 1 && good;
        const std::string bytes = GP::toUtf8(DETAIL::menuEntryCaption(*entry));
        // The string takes a 4-byte prefix plus its UTF-8 bytes: "Open" must report 8.
        good = stream.writeNarrowString(bytes) == 4 + bytes.size() && good;
        good = stream.writeInt32(entry->value()) == 4 && good;
    }
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
