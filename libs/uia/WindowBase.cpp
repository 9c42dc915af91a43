/*
 * Forwards window operations to the attached implementation and manages how the two objects come
 * and go. createWith and runModalWith attach an implementation before its native window exists; it
 * is detached when creation fails, when the native window is destroyed or when this object dies.
 * Posted commands travel through CommandPort, whose async id stands for the window in the queue.
 * systemCommand, updateMenu and the port keep the implementation in a local variable and mark it
 * busy, because a handler may close the window or delete this object meanwhile.
 */
#include "libs/uia/WindowBase.h"

#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA {

// Posted commands arrive here under an id of their own, and reach the
// window as the platform's command message would: through the
// implementation, on to the application when the window does not handle
// them.
class WindowBase::CommandPort : public AsyncEventTarget<EventTarget> {
public:
    explicit CommandPort(WindowBase& window) : m_window(window) {}
    bool handleEvent(int32_t type, void* event) override
    {
        // Kept in a local because a handler may delete the window, and this port with it; after
        // the dispatch no member is touched.
        DETAIL::WindowImpl* impl = m_window.m_impl;
        if (!impl || !event) return false;
        {
            // The inner block ends the busy state first, since deleteWhenDone refuses while the
            // count is above zero.
            DETAIL::WindowImpl::BusyScope busy(*impl);
            impl->postedCommand(type, *static_cast<const int32_t*>(event));
        }
        // The command may have closed the window.
        impl->deleteWhenDone();
        return true;
    }

private:
    WindowBase& m_window;
};

WindowBase::WindowBase() : m_commands(std::make_unique<CommandPort>(*this)) {}

WindowBase::~WindowBase()
{
    // No command may reach a half-destroyed window.
    m_commands.reset();
    if (Application* app = getApplication(); app && app->getMainWindow() == this) app->setMainWindow(nullptr);
    if (DETAIL::WindowImpl* impl = m_impl) {
        // Cleared first so that nothing reaches the implementation through this object any more; a
        // busy one outlives this call and is freed by deleteWhenDone.
        m_impl = nullptr;
        impl->releaseByOwner();
    }
}

bool WindowBase::createWith(DETAIL::WindowImpl* impl, const WindowParams& params, int32_t kind, uint32_t style,
                            uint32_t exStyle, bool resizable)
{
    // The implementation passed in is owned from here on, so a second create deletes the new one
    // and leaves the existing window alone.
    if (m_impl || !impl) {
        delete impl;
        return false;
    }
    // Set before the native window is made, so handlers of creation events can already call this
    // object's operations.
    m_impl = impl;
    if (impl->createNative(params, WindowClassKind(kind), style, exStyle, resizable)) return true;
    // Still attached means no destruction was reported; detachFromOwner would have cleared the
    // pointer.
    if (m_impl == impl) {
        // Refused before a native window was made.
        m_impl = nullptr;
        impl->releaseByOwner();
    } else {
        // Made and destroyed again by a handler of the creation event; with
        // autoDelete this object goes with it.
        impl->deleteWhenDone();
    }
    return false;
}

bool WindowBase::runModalWith(DETAIL::WindowImpl* impl, const WindowParams& params)
{
    if (m_impl || !impl) {
        delete impl;
        return false;
    }
    m_impl = impl;
    // The implementation holds itself busy while the dialog runs and goes
    // (with this object, under autoDelete) only after it has ended.
    if (impl->runModal(params)) return true;
    // Unlike in createWith, the implementation is released in either case; the test just avoids
    // clearing a pointer that is no longer this one.
    if (m_impl == impl) m_impl = nullptr;
    impl->releaseByOwner();
    return false;
}

bool WindowBase::postToImplementation(int32_t type, int32_t value) const
{
    return postAsyncEvent(m_commands->getAsyncId(), type, value);
}

void WindowBase::setCursor(CursorHandle cursor)
{
    if (m_impl) m_impl->setCursor(cursor);
}

void WindowBase::resetCursor()
{
    if (m_impl) m_impl->resetCursor();
}

void WindowBase::setAutoDelete(bool autoDelete)
{
    m_autoDelete = autoDelete;
    // An implementation copies the flag when it adopts the creation parameters, so a later change
    // must be passed on.
    if (m_impl) m_impl->autoDelete = autoDelete;
}

bool WindowBase::isVisible() const { return m_impl && m_impl->isVisible(); }

void WindowBase::setTitle(const Hcy::GP::String& title)
{
    if (m_impl) m_impl->setTitle(title);
}

bool WindowBase::setIcon(Hcy::GP::ModuleHandle module, Hcy::GP::ResourceId id)
{
    return m_impl && m_impl->setIcon(module, id);
}

bool WindowBase::setVisible(bool visible) { return m_impl && m_impl->setVisible(visible); }

void WindowBase::bringToTop()
{
    if (m_impl) m_impl->bringToTop();
}

bool WindowBase::close() { return m_impl && m_impl->close(); }

void WindowBase::invalidate()
{
    if (m_impl) m_impl->invalidate();
}

void WindowBase::invalidateRect(const Rect& rect)
{
    if (m_impl) m_impl->invalidateRect(rect);
}

void WindowBase::update()
{
    if (m_impl) m_impl->update();
}

bool WindowBase::paintOnceOnScreen(int32_t waitMs) { return m_impl && m_impl->paintOnceOnScreen(waitMs); }

void WindowBase::getRect(Rect& out, bool client) const
{
    if (m_impl) m_impl->getRect(out, client);
    else out = Rect{};
}

void WindowBase::getPosition(Point& out, bool client) const
{
    if (m_impl) m_impl->getPosition(out, client);
    else out = Point{-1, -1};
}

void WindowBase::setPosition(Point point, bool client)
{
    if (m_impl) m_impl->setPosition(point, client);
}

void WindowBase::getSize(Size& out, bool client) const
{
    if (m_impl) m_impl->getSize(out, client);
    else out = Size{};
}

void WindowBase::setSize(Size size, bool client)
{
    if (!m_impl) return;
    Size current;
    // Measured in the same terms as the request, client or outer, so that the comparison is valid.
    m_impl->getSize(current, client);
    if (current != size) m_impl->setSize(size, client);
}

void WindowBase::clientToScreen(Point& point) const
{
    if (m_impl) m_impl->clientToScreen(point);
}

void WindowBase::captureMouse()
{
    if (m_impl) m_impl->captureMouse();
}

bool WindowBase::releaseMouse() { return m_impl && m_impl->releaseMouse(); }

bool WindowBase::setFocus() { return m_impl && m_impl->setFocus(); }

uint64_t WindowBase::getNativeHandle() const { return m_impl ? m_impl->getNativeHandle() : 0; }

std::vector<WindowMenuCommand> WindowBase::getWindowMenuCommands() const
{
    return m_impl ? m_impl->windowMenuCommands() : std::vector<WindowMenuCommand>{};
}

bool WindowBase::systemCommand(int32_t commandId)
{
    DETAIL::WindowImpl* impl = m_impl;
    if (!impl) return false;
    // A local, because this object may be gone once deleteWhenDone returns.
    bool result = false;
    {
        DETAIL::WindowImpl::BusyScope busy(*impl);
        result = impl->systemCommand(commandId);
    }
    impl->deleteWhenDone();
    return result;
}

bool WindowBase::updateMenu(MenuHandle menu)
{
    DETAIL::WindowImpl* impl = m_impl;
    if (!impl) return false;
    bool result = false;
    {
        DETAIL::WindowImpl::BusyScope busy(*impl);
        result = impl->updateMenu(menu);
    }
    impl->deleteWhenDone();
    return result;
}

bool WindowBase::postCommandEvent(int32_t commandId) const
{
    // When the command arrives, postedCommand keeps just the low 16 bits of the id.
    return postAsyncEvent(m_commands->getAsyncId(), EventCommand, commandId);
}

} // namespace Hcy::UIA
