#pragma once
// Window hosts: what connects a native window to the forms it shows.
//
// ManagerContainer holds a window's form manager (FormManager.h) and its
// resource manager. A container made without a form manager makes one and
// owns it; one given a manager owns it only when told so. A container with a
// parent (the container of the window it belongs to: a dialog's drawing
// surface belongs to the dialog) takes the parent's resource manager.
//
// Frame adds the interface through which the form manager drives its native
// window: keyboard, mouse capture, client size, coordinates, invalidation
// and cursor. Its constructor makes it the form manager's frame; a frame
// that goes while its manager stays (not owned) is forgotten by the
// manager. Window.h implements it over the windowing library's windows; the
// toolkit's tests implement it in memory.
//
// GUI thread only.

#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::UIA {
class WindowBase;
}

namespace Hcy::TKL {

class FormManager;
class ResourceManager;

class ManagerContainer {
public:
    // Without a form manager a new one is made and owned (owns is then
    // ignored). With a parent the resource manager is the parent's.
    ManagerContainer(ManagerContainer* parent, FormManager* formManager, bool owns);
    // Deletes an owned form manager.
    virtual ~ManagerContainer();
    ManagerContainer(const ManagerContainer&) = delete;
    ManagerContainer& operator=(const ManagerContainer&) = delete;

    // The native window of the host.
    virtual UIA::WindowBase* getNativeWindow() = 0;
    virtual const UIA::WindowBase* getNativeWindow() const = 0;
    // Deletes an owned previous manager (not when it is the same one), then
    // keeps the new one and the owns flag.
    virtual void setFormManager(FormManager* formManager, bool owns);
    virtual void setResourceManager(ResourceManager* resourceManager);

    ManagerContainer* parent() const { return m_parent; }
    FormManager* formManager() const { return m_formManager; }
    ResourceManager* resourceManager() const { return m_resourceManager; }
    bool ownsFormManager() const { return m_ownsFormManager; }

private:
    ManagerContainer* m_parent;
    FormManager* m_formManager;
    ResourceManager* m_resourceManager = nullptr;
    bool m_ownsFormManager;
};

class Frame : public ManagerContainer {
public:
    // The container's construction, then this frame becomes the form
    // manager's frame.
    Frame(ManagerContainer* parent, FormManager* formManager, bool owns);
    // The form manager forgets this frame when it is still its frame.
    ~Frame() override;

    // A new manager gets this frame too; the old one (when it stays)
    // forgets it.
    void setFormManager(FormManager* formManager, bool owns) override;

    // True while the native window does not exist.
    virtual bool hasNoWindow() const = 0;
    // The native window takes the keyboard focus, or gives it up.
    virtual void grabKeyboard() = 0;
    virtual void releaseKeyboard() = 0;
    // Captures the mouse for the native window (the windowing library's
    // capture flag follows), or releases it.
    virtual void captureMouse() = 0;
    virtual void releaseMouse() = 0;
    virtual UIA::Size getClientSize() const = 0;
    // Only when it differs.
    virtual void setClientSize(UIA::Size size) = 0;
    // Client coordinates to the window's own (the same for every window
    // here: our windows have no non-client area of their own).
    virtual UIA::Point clientToWindow(UIA::Point point) const { return point; }
    virtual UIA::Point clientToScreen(UIA::Point point) const = 0;
    // Marks the whole window, or a rectangle of it, for painting from the
    // back buffer.
    virtual void invalidateAll() = 0;
    virtual void invalidateRect(const UIA::Rect& rect) = 0;
    // A cursor kind (the windowing library's Cursor values); the default
    // cursor again.
    virtual void setCursor(uint32_t kind) = 0;
    virtual void resetCursor() = 0;
};

} // namespace Hcy::TKL
