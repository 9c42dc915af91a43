/*
 * Translates each window class's option flags into native style bits and passes them with a new
 * implementation object to WindowBase::createWith, which stores or deletes it. A main window also
 * redirects events: query-close and drag events go to the application with the window as source,
 * and destruction marks the program as quitting. A standalone window becomes the main window and
 * takes over the menu bar only if the application object exists when it is created.
 */
#include "libs/uia/Window.h"

#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowImpl.h"

namespace Hcy::UIA {

bool ChildWindow::create(const WindowParams& params)
{
    WindowBase* parent = (params.flags & WindowParamParent) ? params.parent : nullptr;
    // Checked before an implementation is made, so a refused call has nothing to free.
    if (!parent || !parent->getImpl()) return false;
    WindowParams placed(params);
    const uint32_t both = WindowParamSize | WindowParamPosition;
    // A size without a position, or the reverse, is dropped as incomplete: a parent with an 800 by
    // 600 client area then gives 0, 0, 800, 600. The client flags are cleared so that
    // creationGeometry adds no frame to these numbers.
    if ((params.flags & both) != both) {
        Size client;
        parent->getSize(client, true);
        placed.left = 0;
        placed.top = 0;
        placed.right = client.width;
        placed.bottom = client.height;
        placed.flags = (placed.flags | both) & ~(WindowParamClientSize | WindowParamClientPosition);
    }
    return createWith(DETAIL::createWindowImpl(this, false), placed, int32_t(WindowClassKind::Child),
                      WindowStyle::Child | WindowStyle::Visible | WindowStyle::TabStop, WindowExStyle::ControlParent,
                      false);
}

void PopupWindow::stylesFor(uint32_t styleFlags, uint32_t& style, uint32_t& exStyle)
{
    style = WindowStyle::Popup | WindowStyle::ClipChildren | WindowStyle::Caption | WindowStyle::SystemMenu;
    exStyle = WindowExStyle::ToolWindow | WindowExStyle::WindowEdge;
    if (styleFlags & PopupResizable) {
        style |= WindowStyle::SizingFrame;
        // Resizable popups lose the tool window bits; topmost can still be added below because
        // this runs first.
        exStyle = 0;
    }
    if (styleFlags & PopupNoBorder) style &= ~WindowStyle::Border;
    if (styleFlags & PopupNoSystemMenu) style &= ~WindowStyle::SystemMenu;
    if (styleFlags & PopupNoCaption) style &= ~(WindowStyle::Caption | WindowStyle::SystemMenu);
    // NoActivate replaces the whole extended style and wins over topmost: with both options set,
    // the topmost bit is left out.
    if (styleFlags & PopupNoActivate) exStyle = WindowExStyle::NoActivate;
    else if (styleFlags & PopupTopmost) exStyle |= WindowExStyle::Topmost;
}

bool PopupWindow::create(const WindowParams& params)
{
    uint32_t style = 0, exStyle = 0;
    stylesFor(params.styleFlags, style, exStyle);
    return createWith(DETAIL::createWindowImpl(this, false), params, int32_t(WindowClassKind::Normal), style, exStyle,
                      (params.styleFlags & PopupResizable) != 0);
}

bool MainWindow::handleEvent(int32_t type, void* event)
{
    Application* app = getApplication();
    const bool quitting = type == EventWindowDestroyed || type == EventQueryClose;
    const bool dragging = type >= EventDragFirst && type <= EventDragLast;
    if (!app || !(quitting || dragging)) return Window::handleEvent(type, event);

    // The application's handlers may close this window: its implementation
    // stays until they have returned (the handling that delivered this
    // event deletes it afterwards).
    DETAIL::WindowImpl* impl = getImpl();
    if (impl) ++impl->busy;
    // The destructor lowers the count on each return below and also when a handler throws.
    struct Release {
        DETAIL::WindowImpl* impl;
        ~Release()
        {
            if (impl) --impl->busy;
        }
    } release{impl};
    WindowBase* source = this;

    if (type == EventWindowDestroyed) {
        // The window's own handlers see the destruction before the program is marked as quitting;
        // a quit already requested is left as it is.
        const bool result = Window::handleEvent(type, event);
        if (!app->isQuitRequested()) app->markQuit();
        return result;
    }
    if (type == EventQueryClose) {
        // Stays true when no handler objects, so closing is allowed by default.
        bool allowed = true;
        app->dispatchEventFrom(EventQueryQuit, &allowed, &source);
        if (event) *static_cast<bool*>(event) = allowed;
        return true;
    }
    return app->dispatchEventFrom(type, event, &source);
}

void StandaloneWindow::stylesFor(uint32_t styleFlags, int32_t& kind, uint32_t& style, bool& resizable)
{
    if (styleFlags & StandaloneFrameless) {
        kind = int32_t(WindowClassKind::Frameless);
        style = WindowStyle::Popup;
    } else if (styleFlags & StandaloneFixedSize) {
        kind = int32_t(WindowClassKind::Normal);
        style = WindowStyle::Caption | WindowStyle::SystemMenu | WindowStyle::MinimiseBox;
    } else {
        kind = int32_t(WindowClassKind::Normal);
        style = WindowStyle::OverlappedWindow;
    }
    // Independent of the frameless choice above: a frameless window is resizable too unless
    // StandaloneFixedSize is set.
    resizable = !(styleFlags & StandaloneFixedSize);
}

bool StandaloneWindow::create(const WindowParams& params)
{
    int32_t kind = 0;
    uint32_t style = 0;
    bool resizable = false;
    stylesFor(params.styleFlags, kind, style, resizable);
    if (!createWith(DETAIL::createWindowImpl(this, true), params, kind, style, 0, resizable)) return false;
    if (Application* app = getApplication()) {
        app->setMainWindow(this);
        if (app->getMenuBar() && getImpl()) getImpl()->setMenuBar(app->getMenuBar());
    }
    return true;
}

} // namespace Hcy::UIA
