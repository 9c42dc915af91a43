#include "libs/tkl/ButtonMenuControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/Frame.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"

namespace Hcy::TKL {

namespace {

constexpr uint32_t kEscapeKey = 1;

// The window a form shows in, through the forms that host it (a form in a
// hosting control reaches the window through that control's form); null
// when the chain ends without one.
Frame* windowOf(Form* form)
{
    for (int32_t depth = 0; form && depth < 64; ++depth) {
        FormContainer* container = form->formContainer();
        if (!container) return nullptr;
        if (Frame* window = container->getWindow()) return window;
        auto* host = dynamic_cast<Control*>(container);
        form = host ? host->form() : nullptr;
    }
    return nullptr;
}

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// A button menu's value is the chosen index: a click on the button must not
// flip it the way a toggle switch's click would.
class KeepValue {
public:
    explicit KeepValue(SwitchControl& control) : m_control(control), m_value(control.value()) {}
    ~KeepValue()
    {
        if (m_control.value() != m_value) m_control.SwitchControl::setValue(m_value);
    }
    KeepValue(const KeepValue&) = delete;
    KeepValue& operator=(const KeepValue&) = delete;

private:
    SwitchControl& m_control;
    int32_t m_value;
};

} // namespace

ButtonMenuControl::ButtonMenuControl(std::string typeName, int32_t key) : SwitchControl(std::move(typeName), key)
{
    init();
}

ButtonMenuControl::ButtonMenuControl(FactoryMade) : SwitchControl(FactoryMade{}, registeredTypeName()) { init(); }

Control* ButtonMenuControl::create() { return new ButtonMenuControl(FactoryMade{}); }

void ButtonMenuControl::init()
{
    setSilent(true);
    m_owned = std::make_unique<PopupMenu>();
    m_menu = m_owned.get();
    m_menu->setId(getId());
}

ButtonMenuControl::~ButtonMenuControl()
{
    if (m_menu->isOpen()) m_menu->closeAll();
    takeMenuBack();
    if (m_listening) m_menu->removeListener(this);
}

void ButtonMenuControl::setId(int32_t id)
{
    SwitchControl::setId(id);
    if (m_owned) m_owned->setId(id);
}

void ButtonMenuControl::setShowSelection(bool on)
{
    m_showSelection = on;
    updateCaption();
}

void ButtonMenuControl::setSelectedIndex(int32_t index)
{
    SwitchControl::setValue(index);
    m_menu->setChosenIndex(index);
    updateCaption();
}

void ButtonMenuControl::updateCaption()
{
    if (!m_showSelection) return;
    const PopupMenu* menu = m_menu;
    if (const PopupMenu* sub = m_menu->openSubMenu(); sub && sub->chosenIndex() >= 0) menu = sub;
    const PopupMenu::Item* entry = menu->item(menu == m_menu ? value() : menu->chosenIndex());
    if (!entry) return;
    const GP::String& text = entry->secondText.empty() ? entry->text : entry->secondText;
    if (text != getText()) setTextString(text);
}

// ---- opening and closing ----------------------------------------------------------------

bool ButtonMenuControl::opensInWindow() const { return windowOf(form()) != nullptr; }

bool ButtonMenuControl::openMenu(int32_t type, void* event, bool capture)
{
    Form* host = form();
    if (!host || !m_owned || PopupMenu::openRoot()) return false;
    MenuOpeningEvent opening;
    opening.causeType = type;
    opening.cause = event;
    opening.menu = m_menu;
    notifyListeners(kEventOpening, &opening, true);
    beginTouch(UIA::EventMouse, event);
    // The menu joins the form above every other control while it is open,
    // so that the form paints it and routes the pointer to it.
    m_owned->setId(kOpenMenuId);
    m_owned->setLayer(Control::kMaxLayer);
    m_owned->setRect(UIA::Rect{});
    m_owned->setChosenIndex(value());
    host->addControl(std::move(m_owned));
    const UIA::Rect& rect = getRect();
    const int32_t y = m_popupPosition == PopupBottomLeft ? rect.bottom : rect.top;
    // In a window the menu opens in a popup window of its own at the
    // button's place on the screen: inside the form it could not reach past
    // the form's edges, and a button in a strip as low as the main window's
    // header showed its menu cut to the strip's height.
    bool opened = false;
    if (windowOf(host)) {
        const UIA::Point at = host->formToScreen(UIA::Point{rect.left, y});
        opened = m_menu->popup(at.x, at.y, host, true, capture);
    } else {
        opened = m_menu->popup(rect.left, y, host, false, false);
    }
    if (!opened) {
        takeMenuBack();
        cancelTouch(type, event);
        return false;
    }
    return true;
}

void ButtonMenuControl::takeMenuBack()
{
    if (m_owned) return;
    Form* host = m_menu->form();
    if (!host) return;
    std::unique_ptr<Control> menu = host->removeControl(kOpenMenuId);
    if (menu.get() != m_menu) {
        // Not ours under that id: it goes back where it was.
        if (menu) host->addControl(std::move(menu));
        return;
    }
    menu.release();
    m_owned.reset(m_menu);
    m_owned->setId(getId());
}

void ButtonMenuControl::closeMenu()
{
    if (m_menu->isOpen()) m_menu->closeAll();
    takeMenuBack();
}

bool ButtonMenuControl::handleEvent(int32_t type, void* event)
{
    const bool open = m_menu->isOpen();
    if (open && (type == UIA::EventMouseMove || type == UIA::EventMouseDrag)) {
        // The pointer goes to the menu from now on.
        {
            KeepValue keep(*this);
            finishClick(0, nullptr);
        }
        m_menu->captureTree();
        // A menu in a window of its own gets the pointer there, in the
        // screen's coordinates, not in the form's.
        if (m_menu->inSeparateWindow()) return true;
        return m_menu->handleEvent(type, event);
    }
    if (open && type == UIA::EventKeyDown && event &&
        (static_cast<const UIA::KeyEvent*>(event)->keyCode & UIA::KeyCodeKeyMask) == kEscapeKey) {
        {
            KeepValue keep(*this);
            finishClick(0, nullptr);
        }
        closeMenu();
        cancelTouch(type, event);
        return true;
    }
    if (type == UIA::EventMouse && event) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        const bool button = !leftButtonOnly() || mouse->button == UIA::MouseLeft;
        if (open && mouse->action == UIA::MouseUp) {
            // The release of the press that opened the menu: the button's
            // click ends, the menu keeps the pointer.
            {
                KeepValue keep(*this);
                finishClick(0, nullptr);
            }
            m_menu->captureTree();
            return true;
        }
        if (!open && button && mouse->action == UIA::MouseDown && mode() == ModePress) {
            if (opensInWindow()) {
                // The menu's window holds the pointer from the press on; a
                // capture of the button's own would take it back (one
                // pointer grab per program) and close the menu again.
                openMenu(type, event, true);
                return true;
            }
            openMenu(type, event);
        } else if (!open && button && mouse->action == UIA::MouseUp && mode() == ModeReleaseInside && armed() &&
                   opensInWindow()) {
            // The button's click and its capture end first, then the menu's
            // window takes the pointer.
            {
                KeepValue keep(*this);
                finishClick(type, event);
            }
            if (hasMouseCapture()) releaseMouseCapture();
            openMenu(type, event, true);
            return true;
        } else if (!open && button && mouse->action == UIA::MouseUp && mode() == ModeReleaseInside && armed()) {
            if (openMenu(type, event)) {
                {
                    KeepValue keep(*this);
                    finishClick(type, event);
                }
                m_menu->captureTree();
                return true;
            }
        }
    }
    KeepValue keep(*this);
    return SwitchControl::handleEvent(type, event);
}

bool ButtonMenuControl::onControlEvent(int32_t, int32_t eventType, void* event)
{
    if (eventType == PopupMenu::kEventChosen) {
        const auto* choice = static_cast<const MenuChoiceEvent*>(event);
        if (choice && choice->index >= 0) {
            SwitchControl::setValue(choice->index);
            SwitchClickEvent click;
            click.causeType = PopupMenu::kEventChosen;
            click.cause = choice;
            click.value = choice->index;
            notifyListeners(EventValueChanged, &click);
            updateCaption();
        }
        if (mode() == ModePress) {
            while (pressedCount() > 0) setPressed(false);
            if (hasMouseCapture()) releaseMouseCapture();
            endTouch(eventType, event);
        }
        return false;
    }
    if (eventType == PopupMenu::kEventClosed) {
        if (mode() == ModePress)
            while (pressedCount() > 0) setPressed(false);
        if (Form* host = form(); host && (host->captureControl() == this || host->captureControl() == m_menu))
            host->releaseMouseCapture();
        cancelTouch(eventType, event);
        takeMenuBack();
        invalidate();
        return false;
    }
    return false;
}

// ---- attaching ---------------------------------------------------------------------------

void ButtonMenuControl::setForm(Form* form)
{
    SwitchControl::setForm(form);
    if (m_owned) m_owned->setId(getId());
    if (!m_listening) {
        m_menu->addListener(this);
        m_listening = true;
    }
    updateCaption();
}

void ButtonMenuControl::detachFromForm()
{
    closeMenu();
    SwitchControl::detachFromForm();
}

// ---- records -------------------------------------------------------------------------------

bool ButtonMenuControl::read(GP::Stream& stream)
{
    if (!SwitchControl::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version >= 3) GP::reportFatalError(__FILE__, __LINE__, "Invalid ButtonMenu control resource version!");
    if (version == 2) {
        const int8_t show = stream.readInt8();
        if (!streamGood(stream)) return false;
        m_showSelection = show != 0;
    }
    closeMenu();
    if (!m_menu->read(stream)) return false;
    m_menu->setId(getId());
    updateCaption();
    return true;
}

bool ButtonMenuControl::write(GP::Stream& stream) const
{
    bool good = SwitchControl::write(stream);
    good = stream.writeInt32(int32_t(kPartVersion)) == 4 && good;
    good = stream.writeInt8(m_showSelection ? 1 : 0) == 1 && good;
    good = m_menu->write(stream) && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
