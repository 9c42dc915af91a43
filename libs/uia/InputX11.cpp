/*
 * Turns the raw input events of the X connection into what windows ask for: modifier and button
 * state, first presses told from repeats, text and double clicks. startInputX11 fills g_input,
 * which the other functions share, and installs g_state as the source of key state. Text goes
 * through a window's input context when there is a live one, and through the key's symbol
 * otherwise. stopInputX11 releases the contexts and the method and resets g_input, so that a later
 * start begins afresh.
 */
#include "libs/uia/InputX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <vector>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/String.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/KeyboardX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

// The modifier and button state of the last input event. Read by any
// thread (getModifierState), written by the GUI thread.
class InputStateX11 final : public KeyStateSource {
public:
    bool isDown(PlatformKey key) const override
    {
        // Relaxed loads are enough: each mask is a single word, and no other data is published
        // through it.
        const unsigned int state = m_state.load(std::memory_order_relaxed);
        switch (key) {
        case PlatformKey::Shift: return state & ShiftMask;
        case PlatformKey::Control: return state & ControlMask;
        case PlatformKey::Alt: return state & m_altMask.load(std::memory_order_relaxed);
        // X keeps one modifier bit for both Super keys.
        case PlatformKey::SuperLeft: return state & m_superMask.load(std::memory_order_relaxed);
        case PlatformKey::SuperRight: return false;
        case PlatformKey::MouseLeft: return state & Button1Mask;
        // X numbers the buttons left 1, middle 2, right 3, so the right button is Button3.
        case PlatformKey::MouseRight: return state & Button3Mask;
        case PlatformKey::MouseMiddle: return state & Button2Mask;
        }
        return false;
    }

    std::atomic<unsigned int> m_state{0};
    std::atomic<unsigned int> m_altMask{Mod1Mask};
    std::atomic<unsigned int> m_superMask{Mod4Mask};
};

struct Input {
    Display* display = nullptr;
    unsigned int numLockMask = Mod2Mask;
    bool detectableRepeat = false;
    // Indexed by keycode; core X keycodes end at 255.
    std::bitset<256> held;
    XIM method = nullptr;
    // The contexts made on `method`: an input method that goes away takes
    // them along, and a context not in this list is never used.
    std::vector<XIC> contexts;
    struct {
        // False while no earlier press can be the first half of a double click.
        bool valid = false;
        uint64_t window = 0;
        unsigned int button = 0;
        unsigned long time = 0;
        int x = 0, y = 0;
    } lastPress;
    WindowImplBaseX11* captureHolder = nullptr;
};

Input g_input;
InputStateX11 g_state;
// Kept outside Input, because stopInputX11 resets g_input and startInputX11 calls it before
// reading this flag.
bool g_methodAllowed = true;

constexpr unsigned long kDoubleClickTime = 500; // ms of server time
constexpr int kDoubleClickDistance = 4;          // pixels in each direction

unsigned int modifierMaskOf(Display* display, KeySym keysym, unsigned int fallback)
{
    // The answer is 0 when the keyboard map binds the symbol to no modifier; the usual bit then
    // stands in, since a mask of 0 would make the key look released for good.
    const unsigned int mask = XkbKeysymToModifiers(display, keysym);
    return mask ? mask : fallback;
}

// The input method server went away: its contexts are gone with it.
void methodDestroyed(XIM, XPointer, XPointer)
{
    // Xlib frees the method and its contexts itself in this case, so nothing is closed here.
    // Windows may still keep their old XIC handles; with the list empty, isLiveContext turns those
    // down.
    g_input.method = nullptr;
    g_input.contexts.clear();
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                             Hcy::GP::W("The input method ended: keys type what their symbols say from now on"));
}

XIM openMethod(Display* display)
{
    if (!XSupportsLocale()) return nullptr;
    // The user's choice (XMODIFIERS) first; when its server does not run,
    // Xlib's own method, which still composes dead keys and compose
    // sequences from the locale's table.
    XIM method = nullptr;
    // The empty string makes Xlib take the modifiers from XMODIFIERS; XOpenIM then looks for the
    // method they name.
    if (XSetLocaleModifiers("")) method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!method && XSetLocaleModifiers("@im=none")) method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (!method) return nullptr;
    XIMCallback destroyed{nullptr, &methodDestroyed};
    XSetIMValues(method, XNDestroyCallback, &destroyed, nullptr);
    return method;
}

// The input style without pre-edit or status windows of the method's own
// that the method supports; 0 when it has none.
XIMStyle plainStyle(XIM method)
{
    XIMStyles* styles = nullptr;
    if (XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) || !styles) return 0;
    XIMStyle chosen = 0;
    // Listed in order of preference: the second style is looked for only when the method lacks the
    // first.
    for (const XIMStyle wanted : {XIMStyle(XIMPreeditNothing | XIMStatusNothing), XIMStyle(XIMPreeditNone | XIMStatusNone)}) {
        for (unsigned short i = 0; i < styles->count_styles && !chosen; ++i)
            if (styles->supported_styles[i] == wanted) chosen = wanted;
        if (chosen) break;
    }
    XFree(styles);
    return chosen;
}

bool isLiveContext(XIC context)
{
    // Compares the handle only and never looks inside it, so a context that is already freed can
    // be asked about.
    return context && std::find(g_input.contexts.begin(), g_input.contexts.end(), context) != g_input.contexts.end();
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c <= 0xFFFF) {
        out.push_back(char16_t(c));
        return;
    }
    // Above 0xFFFF a character takes a surrogate pair. U+1F600 leaves 0xF600 here; its upper bits
    // give 0xD800 + 0x3D = 0xD83D, its low ten bits 0xDC00 + 0x200 = 0xDE00.
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
}

} // namespace

void setInputMethodAllowedX11(bool allowed) { g_methodAllowed = allowed; }

bool hasInputMethodX11() { return g_input.method != nullptr; }

void refreshInputMasksX11()
{
    Display* display = g_input.display;
    if (!display) return;
    g_input.numLockMask = modifierMaskOf(display, XK_Num_Lock, Mod2Mask);
    g_state.m_altMask.store(modifierMaskOf(display, XK_Alt_L, Mod1Mask), std::memory_order_relaxed);
    g_state.m_superMask.store(modifierMaskOf(display, XK_Super_L, Mod4Mask), std::memory_order_relaxed);
}

void startInputX11(Display* display)
{
    // A start while started first releases the old contexts and method, which g_input would
    // otherwise lose track of.
    stopInputX11();
    g_input.display = display;
    refreshInputMasksX11();
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    g_input.detectableRepeat = supported;
    // Until the first input event: the state the server knows now.
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The mask holds modifiers and buttons in the same bits as an event's state. When the pointer
    // is on another screen the call answers False, and the state stays 0 as stopInputX11 left it.
    if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        g_state.m_state.store(mask, std::memory_order_relaxed);
    setKeyStateSource(&g_state);
    if (g_methodAllowed) {
        g_input.method = openMethod(display);
        if (!g_input.method)
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                     Hcy::GP::W("No input method could be opened: keys type what their symbols say "
                                                "(no dead keys or compose sequences)"));
    }
}

void stopInputX11()
{
    // The contexts go before the method they were made on.
    for (XIC context : g_input.contexts) XDestroyIC(context);
    if (g_input.method) XCloseIM(g_input.method);
    // Without a display no start has installed g_state, so the current key state source is left in
    // place.
    if (g_input.display) setKeyStateSource(nullptr);
    g_state.m_state.store(0, std::memory_order_relaxed);
    g_input = Input{};
}

void noteInputEventX11(const XEvent& event)
{
    unsigned int state = 0;
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        // X reports the state from just before the event, so the key's own bit is added or removed
        // below. Pressing Shift alone arrives with state 0 and is stored as ShiftMask; its release
        // arrives with ShiftMask and is stored as 0.
        state = event.xkey.state;
        unsigned int mask = 0;
        // Group 0, level 0 is the key's symbol without Shift or another layout, so a modifier key
        // is recognised whatever else is held.
        switch (XkbKeycodeToKeysym(event.xkey.display, KeyCode(event.xkey.keycode), 0, 0)) {
        case XK_Shift_L:
        case XK_Shift_R: mask = ShiftMask; break;
        case XK_Control_L:
        case XK_Control_R: mask = ControlMask; break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: mask = g_state.m_altMask.load(std::memory_order_relaxed); break;
        case XK_Super_L:
        case XK_Super_R: mask = g_state.m_superMask.load(std::memory_order_relaxed); break;
        default: break;
        }
        state = event.type == KeyPress ? state | mask : state & ~mask;
        break;
    }
    case ButtonPress:
    case ButtonRelease: {
        state = event.xbutton.state;
        const unsigned int button = event.xbutton.button;
        // Button 3 gives Button1Mask << 2, which is Button3Mask. The state has bits for buttons 1
        // to 5 only; higher ones change nothing.
        const unsigned int mask = button >= 1 && button <= 5 ? (Button1Mask << (button - 1)) : 0;
        state = event.type == ButtonPress ? state | mask : state & ~mask;
        break;
    }
    case MotionNotify: state = event.xmotion.state; break;
    case EnterNotify:
    case LeaveNotify: state = event.xcrossing.state; break;
    default: return;
    }
    g_state.m_state.store(state, std::memory_order_relaxed);
}

bool isNumLockOnX11(unsigned int state) { return (state & g_input.numLockMask) != 0; }

bool noteKeyPressX11(unsigned int keycode)
{
    // Such a code has no place in the set, and test would throw; the press counts as a first one.
    if (keycode > 255) return true;
    const bool first = !g_input.held.test(keycode);
    g_input.held.set(keycode);
    return first;
}

bool noteKeyReleaseX11(const XEvent& event)
{
    const XKeyEvent& key = event.xkey;
    // XPeekEvent blocks on an empty queue, so the queue is checked first. QueuedAfterReading also
    // takes in what has already arrived on the connection, without waiting for more.
    if (!g_input.detectableRepeat && g_input.display && XEventsQueued(g_input.display, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(g_input.display, &next);
        // The key stays in the held set, so noteKeyPressX11 answers false for the press that
        // follows. A release of keycode 38 at time 5000 with a press of 38 at 5000 next in the
        // queue is such a pair.
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) return false;
    }
    if (key.keycode <= 255) g_input.held.reset(key.keycode);
    return true;
}

void forgetHeldKeysX11() { g_input.held.reset(); }

void useDetectableAutoRepeatX11(bool use)
{
    if (!g_input.display) return;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(g_input.display, use, &supported);
    g_input.detectableRepeat = use && supported;
}

XIC createInputContextX11(uint64_t window)
{
    if (!g_input.method) return nullptr;
    const XIMStyle style = plainStyle(g_input.method);
    if (!style) return nullptr;
    XIC context = XCreateIC(g_input.method, XNInputStyle, style, XNClientWindow, ::Window(window), XNFocusWindow,
                            ::Window(window), nullptr);
    // Listing the context makes it live: the other functions ignore one that is not in the list,
    // and stopInputX11 destroys those still there.
    if (context) g_input.contexts.push_back(context);
    return context;
}

void destroyInputContextX11(XIC context)
{
    // A context that went with its method, or was destroyed before, is skipped here instead of
    // being freed twice.
    if (!isLiveContext(context)) return;
    std::erase(g_input.contexts, context);
    XDestroyIC(context);
}

void setInputContextFocusX11(XIC context, bool focused)
{
    if (!isLiveContext(context)) return;
    if (focused) XSetICFocus(context);
    else XUnsetICFocus(context);
}

bool filterEventX11(XEvent& event) { return g_input.method && XFilterEvent(&event, None); }

std::u16string lookupTextX11(XEvent& event, XIC context)
{
    std::u16string text;
    KeySym keysym = NoSymbol;
    char buffer[64];
    if (isLiveContext(context)) {
        Status status = 0;
        // With XBufferOverflow the return value is the number of bytes needed and the buffer holds
        // no text.
        int length = Xutf8LookupString(context, &event.xkey, buffer, int(sizeof buffer), &keysym, &status);
        std::string utf8;
        if (status == XBufferOverflow && length > 0) {
            // A long commit of an input method: ask again with room for it.
            utf8.resize(size_t(length));
            length = Xutf8LookupString(context, &event.xkey, utf8.data(), length, &keysym, &status);
            utf8.resize(size_t(std::max(length, 0)));
        } else if ((status == XLookupChars || status == XLookupBoth) && length > 0) {
            utf8.assign(buffer, size_t(length));
        }
        // The remaining results carry a symbol without text, or nothing at all.
        if (status != XLookupChars && status != XLookupBoth) return text;
        return Hcy::GP::W(utf8);
    }
    // Without an input method: Latin-1 text from Xlib (Control applied:
    // Ctrl+A types 0x01), else the character the symbol stands for.
    const int length = XLookupString(&event.xkey, buffer, int(sizeof buffer), &keysym, nullptr);
    // Latin-1 codes equal their UTF-16 units. The cast through unsigned char keeps 0xE9 as 0x00E9;
    // a signed char would widen it to 0xFFE9.
    for (int i = 0; i < length; ++i) text.push_back(char16_t(static_cast<unsigned char>(buffer[i])));
    // A dead key types nothing by itself, and without an input method there is nothing to combine
    // it with the next letter. Control characters are left out below as well.
    const bool deadKey = keysym >= XK_dead_grave && keysym <= XK_dead_greek;
    if (length == 0 && keysym != NoSymbol && !deadKey)
        if (const char32_t c = characterOfKeysym(uint32_t(keysym)); c >= 0x20 && c != 0x7F) appendUtf16(text, c);
    return text;
}

bool isDoubleClickX11(uint64_t window, unsigned int button, unsigned long time, int x, int y)
{
    auto& last = g_input.lastPress;
    // Server time is 32-bit milliseconds that wrap: the difference counts.
    const unsigned long elapsed = (time - last.time) & 0xFFFFFFFFul;
    const bool doubleClick = last.valid && last.window == window && last.button == button &&
                             elapsed < kDoubleClickTime && std::abs(x - last.x) <= kDoubleClickDistance &&
                             std::abs(y - last.y) <= kDoubleClickDistance;
    if (doubleClick) {
        // Forgetting the pair keeps a third quick press from making another double click: three
        // presses answer false, true, false.
        last.valid = false;
        return true;
    }
    // A press that completes nothing, being too late, too far off or of another button or window,
    // becomes the first of a new pair.
    last.valid = true;
    last.window = window;
    last.button = button;
    last.time = time;
    last.x = x;
    last.y = y;
    return false;
}

WindowImplBaseX11* captureHolderX11() { return g_input.captureHolder; }

// Only the pointer is stored. stopInputX11 sets it back to null along with the rest of g_input.
void setCaptureHolderX11(WindowImplBaseX11* impl) { g_input.captureHolder = impl; }

} // namespace Hcy::UIA::DETAIL
