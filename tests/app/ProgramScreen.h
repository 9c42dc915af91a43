#pragma once
// The program's top-level windows on the test's X server, seen over a
// connection of the test's own as a window manager sees them: which windows
// a process shows, its main window, a message it shows, and the close box;
// and text typed into the program as a user's hand types it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/types.h>

#include "tests/support/Eventually.h"
#include "tests/support/XTestHand.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ProgramScreen {

// Whether the window says it is a dialog, as a window manager reads it.
inline bool isDialog(Display* x, ::Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool dialog = false;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        dialog = *reinterpret_cast<Atom*>(data) == XInternAtom(x, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    if (data) XFree(data);
    return dialog;
}

// A top-level window of the program as a window manager sees it.
struct Shown {
    ::Window id = 0;
    std::string title;
    bool splash = false;
    int width = 0, height = 0;
};

class Screen {
public:
    explicit Screen(const std::string& display) : m_x(XOpenDisplay(display.c_str()))
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows come and go while we look
    }
    ~Screen()
    {
        if (m_x) XCloseDisplay(m_x);
    }
    Display* x() const { return m_x; }

    // The viewable top-level windows of the process.
    std::vector<Shown> of(pid_t pid)
    {
        std::vector<Shown> out;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!m_x || !XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count)) return out;
        const Atom pidAtom = XInternAtom(m_x, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            pid_t owner = 0;
            if (XGetWindowProperty(m_x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success && data) {
                if (items == 1) owner = pid_t(*reinterpret_cast<unsigned long*>(data));
                XFree(data);
            }
            if (owner != pid) continue;
            Shown shown{children[i], {}, isSplash(children[i]), a.width, a.height};
            XTextProperty property{};
            if (XGetWMName(m_x, children[i], &property) && property.value) {
                shown.title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
                XFree(property.value);
            }
            out.push_back(shown);
        }
        if (children) XFree(children);
        return out;
    }
    std::optional<Shown> mainWindow(pid_t pid)
    {
        for (const Shown& w : of(pid))
            if (!w.splash && w.title == "Sorvane") return w;
        return std::nullopt;
    }
    // A message the program shows: a window of its own other than the main
    // window, the splash and the load's progress.
    std::optional<Shown> message(pid_t pid)
    {
        for (const Shown& w : of(pid))
            if (!w.splash && w.title != "Sorvane" && !isProgress(w.title)) return w;
        return std::nullopt;
    }
    // The start's progress windows ("Loading Track Collection", a first
    // run's "Updating settings files ...") are no message: nobody answers
    // them, they close when their work is done.
    static bool isProgress(const std::string& title)
    {
        return title == "Loading Track Collection" || (title.size() >= 3 && title.ends_with("..."));
    }
    // The splash says it is a utility window kept above the others (a
    // dialog says it is a dialog).
    bool isSplash(::Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool splash = false;
        if (XGetWindowProperty(m_x, window, XInternAtom(m_x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
                               &type, &format, &items, &after, &data) == Success && data) {
            if (items == 1) {
                const Atom kind = *reinterpret_cast<Atom*>(data);
                splash = kind == XInternAtom(m_x, "_NET_WM_WINDOW_TYPE_UTILITY", False) ||
                         kind == XInternAtom(m_x, "_NET_WM_WINDOW_TYPE_SPLASH", False);
            }
            XFree(data);
        }
        return splash;
    }
    // What a window manager sends when the user clicks the close box.
    void askToClose(::Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_x, window, False, NoEventMask, &event);
        XFlush(m_x);
    }

private:
    Display* m_x;
};

// Types a text as a user would, Shift held for the characters that need it.
inline void typeText(TestSupport::XTestHand& hand, const std::string& text)
{
    for (char c : text) {
        KeySym key = NoSymbol;
        bool shift = false;
        switch (c) {
        case '/': key = XK_slash; break;
        case '.': key = XK_period; break;
        case '-': key = XK_minus; break;
        case '_': key = XK_minus; shift = true; break;
        case ' ': key = XK_space; break;
        default:
            if (c >= 'A' && c <= 'Z') {
                key = XK_a + (c - 'A');
                shift = true;
            } else if (c >= 'a' && c <= 'z') {
                key = XK_a + (c - 'a');
            } else if (c >= '0' && c <= '9') {
                key = XK_0 + (c - '0');
            }
        }
        if (key == NoSymbol) continue;
        if (shift) hand.down(XK_Shift_L);
        hand.tap(key);
        if (shift) hand.up(XK_Shift_L);
    }
}

// Types `text` and Return into the field at (x, y) of the dialog `dialog`
// of process `pid`, a click into the field first as a user would, again
// over what is there until the dialog closes (at most `attempts` times): on
// a busy machine keys typed before the field takes the keyboard are lost,
// as a user who sees the empty field types again. Whether it closed.
inline bool typeIntoDialogUntilClosed(Screen& screen, TestSupport::XTestHand& hand, pid_t pid, ::Window dialog, int x,
                                      int y, const std::string& text, int attempts = 3)
{
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), dialog, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
    const auto closed = [&] {
        for (const Shown& w : screen.of(pid))
            if (w.id == dialog) return false;
        return true;
    };
    for (int attempt = 0; attempt < attempts && !closed(); ++attempt) {
        hand.moveTo(rootX, rootY);
        hand.click(1);
        TestSupport::eventually([&] { return hand.within(hand.focus(), dialog); }, std::chrono::seconds(5));
        hand.down(XK_Control_L);
        hand.tap(XK_a);
        hand.up(XK_Control_L);
        typeText(hand, text);
        hand.tap(XK_Return);
        TestSupport::eventually(closed, std::chrono::seconds(10));
    }
    return closed();
}

} // namespace ProgramScreen
