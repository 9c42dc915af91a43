#include "libs/tkl/Window.h"

#include "libs/tkl/FormManager.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <type_traits>

namespace Hcy::TKL {

template <class W>
Window<W>::Window(ManagerContainer* parent, FormManager* formManager, bool owns) : Frame(parent, formManager, owns)
{
}

template <class W>
Window<W>::~Window()
{
    if (FormManager* manager = formManager()) manager->hideTooltipControl();
    stopTick();
    if (this->getImpl()) W::close();
}

template <class W>
bool Window<W>::createChild(const UIA::WindowParams& params)
{
    if constexpr (std::is_same_v<W, UIA::ChildWindow>) {
        UIA::WindowParams child(params);
        child.styleFlags &= ~UIA::PopupResizable;
        return W::create(child);
    } else {
        (void)params;
        return false;
    }
}

template <class W>
void Window<W>::stopTick()
{
    // A hand-over still waiting for its tick happens now: a window that
    // goes gives its keyboard back as it did before it waited.
    if (m_releasePending) {
        m_releasePending = false;
        if (!m_keyboardGone)
            if (UIA::WindowBase* parent = this->getParent()) parent->setFocus();
    }
    if (!m_tick) return;
    this->stopTimer(m_tick);
    m_tick = nullptr;
}

template <class W>
void Window<W>::grabKeyboard()
{
    m_keyboardGone = false;
    m_releasePending = false;
    W::setFocus();
}

template <class W>
void Window<W>::releaseKeyboard()
{
    if (m_keyboardGone || !this->getParent()) return;
    // Handed over on the next tick: a field that ends its editing and
    // begins it again at once (a dialog's field after Return) would bounce
    // the keyboard to the parent and back, and the server's late news of
    // the first move would end the editing just begun.
    if (m_tick)
        m_releasePending = true;
    else
        this->getParent()->setFocus();
}

template <class W>
void Window<W>::captureMouse()
{
    W::captureMouse();
}

template <class W>
void Window<W>::releaseMouse()
{
    W::releaseMouse();
}

template <class W>
UIA::Size Window<W>::getClientSize() const
{
    UIA::Size size;
    W::getSize(size, true);
    return size;
}

template <class W>
void Window<W>::setClientSize(UIA::Size size)
{
    W::setSize(UIA::Size{std::max(size.width, 1), std::max(size.height, 1)}, true);
}

template <class W>
UIA::Point Window<W>::clientToScreen(UIA::Point point) const
{
    W::clientToScreen(point);
    return point;
}

template <class W>
void Window<W>::invalidateAll()
{
    W::invalidate();
}

template <class W>
void Window<W>::invalidateRect(const UIA::Rect& rect)
{
    W::invalidateRect(rect);
}

template <class W>
void Window<W>::setCursor(uint32_t kind)
{
    const auto cursor = kind < uint32_t(UIA::kStandardCursorCount) ? UIA::Cursor(kind) : UIA::Cursor::Arrow;
    if (UIA::CursorHandle handle = UIA::standardCursor(cursor)) W::setCursor(handle);
}

template <class W>
void Window<W>::resetCursor()
{
    if (this->getImpl()) W::resetCursor();
}

template <class W>
bool Window<W>::handleEvent(int32_t type, void* event)
{
    FormManager* manager = formManager();
    switch (type) {
    case UIA::EventWindowCreated:
        if (!m_tick) m_tick = this->startTimer(kTickInterval);
        break;
    case UIA::EventWindowDestroyed: stopTick(); break;
    // Before the form manager hears of it: the field it ends gives the
    // keyboard back, which must not take it from where it went.
    case UIA::EventWindowFocusLost:
        m_keyboardGone = true;
        m_releasePending = false;
        break;
    case UIA::EventKeyDown:
    case UIA::EventChar: m_keyboardGone = false; break;
    case UIA::EventTimer: {
        const auto* tick = static_cast<const UIA::TimerEvent*>(event);
        if (!tick || tick->handle != m_tick) break;
        if (m_releasePending) {
            m_releasePending = false;
            if (!m_keyboardGone)
                if (UIA::WindowBase* parent = this->getParent()) parent->setFocus();
        }
        if (manager) manager->onTimer(event);
        return true;
    }
    case UIA::EventWindowPaint:
        if (manager && event) {
            static_cast<UIA::DeviceContext*>(event)->blitPicture(manager->backBuffer());
            manager->handleEvent(type, event);
            return true;
        }
        break;
    default: break;
    }
    if (manager && manager->handleEvent(type, event)) return true;
    return W::handleEvent(type, event);
}

template class Window<UIA::ChildWindow>;
template class Window<UIA::PopupWindow>;
template class Window<UIA::StandaloneWindow>;

} // namespace Hcy::TKL
