// The input of X windows: keys, the text they type, mouse buttons, the
// wheel, moves and the pointer coming and going, turned into the library's
// events (Events.h, MouseEvent.h).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/KeyboardX11.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowImplX11.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

constexpr int32_t kVirtualKeyF10 = 121;
constexpr unsigned int kButtonMasks = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

KeySym baseKeysym(const XKeyEvent& key)
{
    return XkbKeycodeToKeysym(key.display, KeyCode(key.keycode), 0, 0);
}

bool isAltKey(KeySym keysym)
{
    return keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R;
}

} // namespace

void WindowImplX11::keyEvent(XEvent& event)
{
    XKeyEvent& key = event.xkey;
    // The input method sees every key of the window from the first on (a
    // dead key must reach it to compose with the next).
    ensureInputContext();
    const uint32_t modifiers = getModifierState();
    // Alt alone is no key of its own: it only turns the keys pressed with
    // it into system keys. With Ctrl held it is an ordinary key.
    const bool altItself = isAltKey(baseKeysym(key)) && !(modifiers & ModifierCtrl);
    const bool numLock = isNumLockOnX11(key.state);

    if (event.type == KeyRelease) {
        if (!noteKeyReleaseX11(event)) return; // half of an auto-repeat
        // An input method that takes the release sends it back later.
        if (filterEventX11(event) || altItself) return;
        KeyEvent up;
        up.keyCode = translateKey(key.keycode, numLock, up.key, true);
        keyUp(up);
        return;
    }

    // An input method's text without a key (keycode 0): its commit.
    if (key.keycode == 0) {
        const std::u16string text = typedText(event);
        if (!text.empty()) committedCharacters(text);
        return;
    }
    const bool sentBack = m_lastKeycode == key.keycode && m_lastKeyTime == key.time;
    m_lastKeycode = 0;
    m_lastKeyTime = 0;
    const KeymapX11* keymap = keymapX11();
    const int32_t virtualKey = keymap ? keymap->layout().virtualKeyOf(key.keycode, numLock) : 0;
    // Keys with Alt, and F10, are system keys: they type nothing. (With
    // Ctrl and Alt together a key types what the layout puts there.)
    const bool fromSystem =
        ((modifiers & ModifierAlt) && !(modifiers & ModifierCtrl)) || virtualKey == kVirtualKeyF10;

    std::u16string text;
    if (!fromSystem) {
        if (filterEventX11(event)) {
            // The input method took the key (a dead key waiting for its
            // letter, a key of a composition); a method server may send it
            // back with the same time.
            m_lastKeycode = key.keycode;
            m_lastKeyTime = key.time;
        } else {
            text = typedText(event);
        }
    }
    if (!sentBack) {
        const bool firstPress = noteKeyPressX11(key.keycode);
        if (altItself) return;
        KeyEvent down;
        down.firstPress = firstPress;
        down.keyCode = translateKey(key.keycode, numLock, down.key, false);
        keyDown(down, fromSystem);
        // A handler may have closed the window.
        if (!m_handle) return;
    }
    if (!text.empty()) characters(text);
}

void WindowImplX11::ensureInputContext()
{
    if (m_inputContextTried || !m_handle) return;
    m_inputContextTried = true;
    m_inputContext = createInputContextX11(m_handle);
    if (m_inputContext) setInputContextFocusX11(m_inputContext, true);
}

std::u16string WindowImplX11::typedText(XEvent& event)
{
    ensureInputContext();
    return lookupTextX11(event, m_inputContext);
}

void WindowImplX11::keyboardFocusChanged(bool focused)
{
    if (focused) {
        forgetHeldKeysX11();
        ensureInputContext();
    }
    setInputContextFocusX11(m_inputContext, focused);
}

void WindowImplX11::dropInputContext()
{
    destroyInputContextX11(m_inputContext);
    m_inputContext = nullptr;
    m_inputContextTried = false;
}

void WindowImplX11::buttonEvent(const XEvent& event)
{
    const XButtonEvent& b = event.xbutton;
    const uint32_t modifiers = getModifierState();
    if (b.button >= 4 && b.button <= 7) {
        if (event.type != ButtonPress) return; // a notch is a press; its release means nothing
        WheelEvent wheel;
        wheel.x = b.x;
        wheel.y = b.y;
        wheel.modifiers = modifiers;
        // Away from the user (4) is positive; Shift turns the wheel
        // sideways. The sideways wheel's left (6) is positive like the
        // Shift-turned wheel's away, so both scroll the same way.
        wheel.delta = (b.button == 4 || b.button == 6) ? 120 : -120;
        wheel.vertical = b.button <= 5 && !(modifiers & ModifierShift) ? 1 : 0;
        dispatchEvent(EventMouseWheel, &wheel, false);
        return;
    }
    const int32_t button = b.button == 1 ? MouseLeft : b.button == 3 ? MouseRight : b.button == 2 ? MouseMiddle : 0;
    if (!button) return; // the back and forward buttons have no event
    const int32_t action = event.type == ButtonRelease ? MouseUp
                           : isDoubleClickX11(m_handle, b.button, b.time, b.x_root, b.y_root) ? MouseDoubleClick
                                                                                               : MouseDown;
    // A plug-in's child window hands the right button with Ctrl and Alt to
    // the window around it (the host's menu over the plug-in's view).
    if (m_kind == WindowClassKind::PluginChild && button == MouseRight && (modifiers & ModifierCtrl) &&
        (modifiers & ModifierAlt) && owner && owner->getParent()) {
        if (auto* parent = dynamic_cast<WindowImplX11*>(owner->getParent()->getImpl())) {
            {
                BusyScope busy(*parent);
                parent->mouseButton(button, action, b.x + m_client.left, b.y + m_client.top, modifiers);
            }
            parent->deleteWhenDone();
            return;
        }
    }
    mouseButton(button, action, b.x, b.y, modifiers);
}

void WindowImplX11::mouseButton(int32_t button, int32_t action, int32_t x, int32_t y, uint32_t modifiers)
{
    MouseEvent mouse;
    mouse.x = x;
    mouse.y = y;
    mouse.modifiers = modifiers;
    mouse.button = button;
    mouse.action = action;
    if (action != MouseUp) {
        if (button == MouseRight) bringToTop();
        if (captureOnButton) captureMouse();
    } else if (captureOnButton && m_captured) {
        releaseMouse();
    }
    if (!m_handle) return;
    dispatchEvent(EventMouse, &mouse, false);
}

void WindowImplX11::mouseEntered(int32_t x, int32_t y, uint32_t modifiers)
{
    m_mouseInside = true;
    MouseMoveEvent enter{x, y, modifiers};
    dispatchEvent(EventMouseEnter, &enter, false);
}

void WindowImplX11::motionEvent(const XEvent& event)
{
    XMotionEvent motion = event.xmotion;
    // Moves queued behind this one for the same window say where the
    // pointer is now; the ones between are history.
    if (Display* display = displayX11(); display && !isDisplayLostX11()) {
        XEvent next;
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XPeekEvent(display, &next);
            if (next.type != MotionNotify || next.xmotion.window != motion.window || next.xmotion.state != motion.state)
                break;
            XNextEvent(display, &next);
            motion = next.xmotion;
        }
    }
    const uint32_t modifiers = getModifierState();
    if (!m_mouseInside) {
        mouseEntered(motion.x, motion.y, modifiers);
        if (!m_handle) return;
    }
    MouseMoveEvent move{motion.x, motion.y, modifiers};
    dispatchEvent(captureOnButton && m_captured ? EventMouseDrag : EventMouseMove, &move, false);
}

void WindowImplX11::crossingEvent(const XEvent& event)
{
    const XCrossingEvent& crossing = event.xcrossing;
    // A grab of ours that the server ended (not by releaseMouse).
    if (crossing.mode == NotifyUngrab && m_captured) {
        captureLost();
        if (!m_handle) return;
    }
    // While a button holds the pointer the window keeps getting its moves
    // wherever it goes; the crossings of that drag are no leaving.
    if (crossing.mode == NotifyNormal && (crossing.state & kButtonMasks)) return;
    const uint32_t modifiers = getModifierState();
    if (event.type == EnterNotify) {
        // Virtual: the pointer went straight into a window inside this one.
        if (crossing.detail == NotifyVirtual || crossing.detail == NotifyNonlinearVirtual) return;
        if (!m_mouseInside) mouseEntered(crossing.x, crossing.y, modifiers);
        return;
    }
    if (!m_mouseInside) return;
    m_mouseInside = false;
    MouseMoveEvent leave{0, 0, modifiers};
    dispatchEvent(EventMouseLeave, &leave, false);
}

} // namespace Hcy::UIA::DETAIL
