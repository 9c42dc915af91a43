#pragma once
// The base of every window: an event target (with hooks) that owns the
// platform half of its native window (WindowImpl.h) and forwards every
// operation to it. Without a native window (before create, after the native
// window is gone) every operation is safe and does nothing; the queries
// answer the values named below.
//
// Destroying a window object deletes its implementation but not the native
// window: owners close the native window first. When the native window is
// destroyed (by close, by the user, or by the platform) the implementation
// detaches: impl becomes null and, with autoDelete, the object deletes
// itself once no event handling runs on it.
//
// A posted command (postCommandEvent) travels through the GUI thread's
// event queue and arrives later as a command event through the window, which
// passes it on to the application when it does not handle it; a window
// whose native window is gone by then gets nothing.
//
// GUI thread, except postCommandEvent.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/gp/Resources.h"
#include "libs/gp/String.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/MenuSource.h"
#include "libs/uia/WindowCommands.h"

namespace Hcy::UIA {

namespace DETAIL {
class WindowImpl;
}

class WindowBase : public HookableEventTarget {
public:
    WindowBase();
    // Deletes the implementation; the native window is not destroyed.
    ~WindowBase() override;

    // setCursor and resetCursor may be overridden.
    virtual void setCursor(CursorHandle cursor);
    virtual void resetCursor();

    // Also stored in the implementation when there is one.
    void setAutoDelete(bool autoDelete);
    bool getAutoDelete() const { return m_autoDelete; }
    void setCaptureOnButton(bool capture) { m_captureOnButton = capture; }
    bool getCaptureOnButton() const { return m_captureOnButton; }

    bool isVisible() const;                      // false without a native window
    void setTitle(const Hcy::GP::String& title);
    bool setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id); // false without
    bool setVisible(bool visible);               // false without
    void bringToTop();
    // Destroys the native window (no question asked); false without one.
    bool close();
    void invalidate();
    void invalidateRect(const Rect& rect);
    void update();
    // Paints the shown window at once, waiting at most waitMs for it to be on
    // the screen; false when it is not (the loop paints it later).
    bool paintOnceOnScreen(int32_t waitMs);
    void getRect(Rect& out, bool client) const;     // a zero rectangle without
    void getPosition(Point& out, bool client) const; // -1, -1 without
    void setPosition(Point point, bool client);
    void getSize(Size& out, bool client) const;      // 0, 0 without
    // Only when the size differs from the current one.
    void setSize(Size size, bool client);
    void clientToScreen(Point& point) const;
    void captureMouse();
    bool releaseMouse();                             // false without
    bool setFocus();                                 // false without
    uint64_t getNativeHandle() const;                // 0 without

    // The window menu's commands (WindowCommands.h); none without.
    std::vector<WindowMenuCommand> getWindowMenuCommands() const;
    // Runs a window menu command; false without, or for another command.
    bool systemCommand(int32_t commandId);
    // The toolkit's menu bar calls this before it opens a menu of this
    // window: the menu's update events (WindowImpl::updateMenu). False
    // without an implementation.
    bool updateMenu(MenuHandle menu);

    DETAIL::WindowImpl* getImpl() const { return m_impl; }
    WindowBase* getParent() const { return m_parent; }

    // Queues a command event for this window; false when the queue refused
    // it (not running, or full). Any thread.
    bool postCommandEvent(int32_t commandId) const;

protected:
    // Stores the new implementation and asks it for the native window; on
    // failure the implementation is deleted again. False when the object
    // has a native window already.
    bool createWith(DETAIL::WindowImpl* impl, const class WindowParams& params, int32_t kind, uint32_t style,
                    uint32_t exStyle, bool resizable);
    // Stores a dialog's implementation and runs the dialog (WindowImpl::
    // runModal); when it cannot be shown the implementation is deleted
    // again and the answer is false. After true this object may be gone
    // already (autoDelete).
    bool runModalWith(DETAIL::WindowImpl* impl, const class WindowParams& params);
    // Queues (type, value) for the implementation (WindowImpl::
    // postedCommand); false when the queue refused it. Any thread.
    bool postToImplementation(int32_t type, int32_t value) const;

private:
    friend class DETAIL::WindowImpl;
    class CommandPort;

    DETAIL::WindowImpl* m_impl = nullptr;
    WindowBase* m_parent = nullptr;
    bool m_autoDelete = false;
    bool m_captureOnButton = false;
    std::unique_ptr<CommandPort> m_commands;
};

} // namespace Hcy::UIA
