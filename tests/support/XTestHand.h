#pragma once
// Types and clicks as a user would: XTest through an X connection of its
// own, so the events take the server's whole path (keyboard map, focus,
// pointer grabs) to the program's windows. Each call returns when the
// server has taken the event.
//
//     TestSupport::XTestHand hand(server.display());
//     hand.tap(XK_a);
//     hand.moveTo(120, 80);
//     hand.click(1);

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <string>

namespace TestSupport {

class XTestHand {
public:
    explicit XTestHand(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~XTestHand()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    XTestHand(const XTestHand&) = delete;
    XTestHand& operator=(const XTestHand&) = delete;
    Display* get() const { return m_display; }
    unsigned int keycode(KeySym keysym) const { return XKeysymToKeycode(m_display, keysym); }
    // sync false queues the event with those that follow: the server takes
    // a batch ended by sync() in one go and stamps its events within a few
    // milliseconds, where a sync after each could be stretched by a busy
    // machine beyond the double-click interval.
    void keycodeDown(unsigned int keycode, bool down, bool sync = true)
    {
        XTestFakeKeyEvent(m_display, keycode, down, 0);
        if (sync) XSync(m_display, False);
    }
    void down(KeySym keysym) { keycodeDown(keycode(keysym), true); }
    void up(KeySym keysym) { keycodeDown(keycode(keysym), false); }
    void tap(KeySym keysym)
    {
        down(keysym);
        up(keysym);
    }
    // delay: milliseconds the server waits before the event.
    void button(unsigned int button, bool down, unsigned long delay = 0, bool sync = true)
    {
        XTestFakeButtonEvent(m_display, button, down, delay);
        if (sync) XSync(m_display, False);
    }
    void click(unsigned int b, unsigned long delay = 0, bool sync = true)
    {
        button(b, true, delay, sync);
        button(b, false, 0, sync);
    }
    // A double (or triple) click: its presses go to the server in one batch.
    void clicks(unsigned int b, int count)
    {
        for (int i = 0; i < count; ++i) click(b, 0, false);
        sync();
    }
    void sync() { XSync(m_display, False); }
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XSync(m_display, False);
    }
    ::Window focus() const
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }
    // The top of the root's stacking order.
    ::Window topmost() const
    {
        ::Window root = 0, parent = 0, top = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) && count)
            top = children[count - 1];
        if (children) XFree(children);
        return top;
    }
    bool viewable(uint64_t window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }
    // Whether `window` is `ancestor` or lies inside it.
    bool within(::Window window, ::Window ancestor) const
    {
        for (::Window at = window; at != None && at != PointerRoot;) {
            if (at == ancestor) return true;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, at, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (at == root) return false;
            at = parent;
        }
        return false;
    }

private:
    Display* m_display;
};

} // namespace TestSupport
