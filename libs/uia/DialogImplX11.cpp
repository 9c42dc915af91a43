#include "libs/uia/DialogImplX11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include "libs/gp/LibraryLog.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Dialog.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowSystemX11.h"

namespace Hcy::UIA::DETAIL {

namespace {

DialogImplX11* g_underConstruction = nullptr;

int16_t clampToInt16(int32_t value) { return int16_t(std::clamp<int32_t>(value, -32768, 32767)); }
uint16_t clampToUint16(int32_t value) { return uint16_t(std::clamp<int32_t>(value, 0, 65535)); }

// Whether the server's keyboard focus is on `window` or on a window inside
// it (asked of the server: a focus change just requested has no event yet).
bool focusWithin(uint64_t window)
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system || !window) return false;
    Display* display = system->display();
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    for (::Window at = focus; at != None && at != PointerRoot;) {
        if (at == window) return true;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (at == root) return false;
        at = parent;
    }
    return false;
}

} // namespace

// ---- the template ------------------------------------------------------------------

uint32_t windowStyleOfTemplate(uint32_t templateStyle)
{
    uint32_t style = templateStyle & ~(DialogTemplateStyle::Center | DialogTemplateStyle::ModalFrame);
    if (templateStyle & DialogTemplateStyle::ModalFrame) style |= WindowStyle::DialogFrame;
    return style;
}

int32_t dialogUnitsToPixelsX(int32_t units) { return units * kDialogBaseUnitX / 4; }
int32_t dialogUnitsToPixelsY(int32_t units) { return units * kDialogBaseUnitY / 8; }

DialogTemplate makeDialogTemplate(const WindowParams& params, Point parentClientOrigin)
{
    DialogTemplate t;
    const uint32_t options = params.styleFlags;
    t.style = (options & DialogNoCaption) ? (WindowStyle::Popup | DialogTemplateStyle::Center)
                                          : (WindowStyle::Caption | DialogTemplateStyle::Center);
    if (!(options & DialogNoFrame))
        t.style |= (options & DialogSizable) ? WindowStyle::SizingFrame : DialogTemplateStyle::ModalFrame;
    if (options & DialogSystemMenu) t.style |= WindowStyle::SystemMenu;

    if (params.flags & WindowParamSize) {
        int32_t width = params.right - params.left;
        int32_t height = params.bottom - params.top;
        // A window size: the client area is what the frame leaves of it.
        // (Growing the units by the frame would make the window larger
        // than asked, by twice the frame.)
        if (!(params.flags & WindowParamClientSize)) {
            const FrameExtents frame = frameForStyle(windowStyleOfTemplate(t.style));
            width -= frame.left + frame.right;
            height -= frame.top + frame.bottom;
        }
        t.width = clampToUint16(width * 4 / kDialogBaseUnitX);
        t.height = clampToUint16(height * 8 / kDialogBaseUnitY);
    }
    if (params.flags & WindowParamPosition) {
        int32_t x = params.left, y = params.top;
        if (params.flags & WindowParamParent) {
            x -= parentClientOrigin.x;
            y -= parentClientOrigin.y;
        }
        t.x = clampToInt16(x * 4 / kDialogBaseUnitX);
        t.y = clampToInt16(y * 8 / kDialogBaseUnitY);
        t.style &= ~DialogTemplateStyle::Center;
    }
    if ((params.flags & WindowParamTitle) && params.title)
        copyUtf16Bounded(t.title, params.title, kDialogTitleUnits);
    return t;
}

// ---- the dialog ------------------------------------------------------------------------

DialogImplX11::DialogImplX11(WindowBase* owner_) : WindowImplX11(owner_) {}

DialogImplX11::~DialogImplX11()
{
    if (g_underConstruction == this) g_underConstruction = nullptr;
}

DialogImplX11* DialogImplX11::underConstruction() { return g_underConstruction; }

uint64_t DialogImplX11::transientOwner(WindowBase* parent)
{
    return parent ? WindowImplX11::transientOwner(parent) : searchOwner();
}

uint64_t DialogImplX11::searchOwner() const
{
    WindowSystemX11* system = WindowSystemX11::existing();
    if (!system) return 0;
    std::vector<uint64_t> order = system->stackingOrder();
    // Windows never shown are in no stacking order; they come last.
    for (WindowImplBaseX11* impl : system->windows())
        if (std::find(order.begin(), order.end(), impl->getNativeHandle()) == order.end())
            order.insert(order.begin(), impl->getNativeHandle());
    uint64_t lastPopup = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto* impl = dynamic_cast<WindowImplX11*>(system->find(*it));
        if (!impl || impl == this || !impl->isTopLevel() || !impl->owner || impl->owner->getParent()) continue;
        if (!(impl->style() & WindowStyle::Popup)) return impl->getNativeHandle();
        lastPopup = impl->getNativeHandle();
    }
    return lastPopup;
}

void DialogImplX11::prepareNativeWindow()
{
    WindowSystemX11* system = WindowSystemX11::get();
    if (!system || !getNativeHandle()) return;
    Display* display = system->display();
    // Read by the window manager when the window is mapped: a dialog that
    // keeps its owner from the user while it is open.
    const Atom type = system->atom(AtomX11::NetWmWindowTypeDialog);
    XChangeProperty(display, getNativeHandle(), system->atom(AtomX11::NetWmWindowType), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    const Atom modal = system->atom(AtomX11::NetWmStateModal);
    XChangeProperty(display, getNativeHandle(), system->atom(AtomX11::NetWmState), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&modal), 1);
}

bool DialogImplX11::runModal(const WindowParams& params)
{
    if (g_underConstruction) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                 Hcy::GP::W("A dialog was refused: another dialog is being made at this moment"));
        return false;
    }
    WindowBase* parent = (params.flags & WindowParamParent) ? params.parent : nullptr;
    m_ownerThread = std::this_thread::get_id();
    g_underConstruction = this;
    // Raised for the whole run: the implementation goes only once the
    // dialog has ended and its window is gone.
    ++busy;
    struct Construction {
        DialogImplX11& impl;
        ~Construction()
        {
            if (g_underConstruction == &impl) g_underConstruction = nullptr;
        }
    } construction{*this};

    Point origin{0, 0};
    if (parent) parent->clientToScreen(origin);
    m_template = makeDialogTemplate(params, origin);
    m_ownerWindow = transientOwner(parent);

    const uint32_t style = windowStyleOfTemplate(m_template.style);
    const FrameExtents frame = frameForStyle(style);
    const int32_t clientWidth = dialogUnitsToPixelsX(m_template.width);
    const int32_t clientHeight = dialogUnitsToPixelsY(m_template.height);
    int32_t x = 0, y = 0;
    if (m_template.style & DialogTemplateStyle::Center) {
        Rect area = getWorkArea();
        if (WindowSystemX11* system = WindowSystemX11::existing(); system && m_ownerWindow) {
            if (WindowImplBaseX11* ownerImpl = system->find(m_ownerWindow)) {
                Rect ownerRect;
                ownerImpl->getRect(ownerRect, false);
                area = nearestMonitor(ownerRect.left + ownerRect.width() / 2, ownerRect.top + ownerRect.height() / 2)
                           .work;
            }
        }
        const int32_t windowWidth = clientWidth + frame.left + frame.right;
        const int32_t windowHeight = clientHeight + frame.top + frame.bottom;
        x = area.left + (area.width() - windowWidth) / 2;
        y = area.top + (area.height() - windowHeight) / 2;
    } else {
        x = dialogUnitsToPixelsX(m_template.x) + (parent ? origin.x : 0);
        y = dialogUnitsToPixelsY(m_template.y) + (parent ? origin.y : 0);
    }
    WindowParams native;
    native.flags = WindowParamSize | WindowParamClientSize | WindowParamPosition;
    native.left = x;
    native.top = y;
    native.right = x + clientWidth;
    native.bottom = y + clientHeight;
    native.setTitle(m_template.title);
    // No background: the server erases nothing when the dialog is mapped,
    // so until the first frame of its content (painted before the map, put
    // at the first exposure) it shows what lay under it, never a white
    // rectangle over the splash or the main window. The toolkit's dialogs
    // cover their whole client area with their child.
    if (parent) native.setParent(parent);

    if (!createNative(native, WindowClassKind::Normal, style, 0, (style & WindowStyle::SizingFrame) != 0)) {
        --busy;
        return false;
    }
    Dialog* dialog = dynamic_cast<Dialog*>(owner);
    if (dialog) dialog->m_running.store(true, std::memory_order_release);
    WindowImplX11::setVisible(true);
    g_underConstruction = nullptr;

    // The window of ours that has the keyboard now gets it back at the end
    // (a form of the dialog this one was opened from, which takes it only
    // once); the owner, when that window has gone.
    const uint64_t focusBefore = WindowSystemX11::existing() ? WindowSystemX11::existing()->focusWindow() : 0;
    if (WindowSystemX11* system = WindowSystemX11::existing(); system && m_ownerWindow) system->disableInput(m_ownerWindow);
    bool focused = false;
    // Runs until the dialog ends, its window or its Dialog goes, or the
    // program's loop is asked to quit (the outer loop then ends as well).
    while (getNativeHandle() && owner && !m_ended) {
        // The keyboard goes to the dialog once the server shows it, unless a
        // window inside it already has it: a form in the dialog takes it on
        // a tick, which can come before this loop sees the dialog mapped,
        // and taking it back would leave the keys with the frame.
        if (!focused && isMapped()) focused = focusWithin(getNativeHandle()) || setFocus();
        if (!waitAndProcessEvents(focused ? -1 : 20)) break;
    }
    if (WindowSystemX11* system = WindowSystemX11::existing(); system && focusBefore && !m_ownerWindow) {
        if (WindowImplBaseX11* before = system->find(focusBefore); before && getNativeHandle()) before->setFocus();
    }
    if (WindowSystemX11* system = WindowSystemX11::existing(); system && m_ownerWindow) {
        system->enableInput(m_ownerWindow);
        // The window that had the keyboard, or the owner, has it again.
        WindowImplBaseX11* back = focusBefore ? system->find(focusBefore) : nullptr;
        if (!back) back = system->find(m_ownerWindow);
        if (back && getNativeHandle()) back->setFocus();
    }
    if (owner && owner == dialog) dialog->m_running.store(false, std::memory_order_release);
    if (getNativeHandle()) WindowImplX11::close();
    --busy;
    // Nothing of this object may be touched after this.
    deleteWhenDone();
    return true;
}

void DialogImplX11::requestEnd()
{
    if (std::this_thread::get_id() == m_ownerThread) {
        endDialog();
        return;
    }
    if (auto* dialog = dynamic_cast<Dialog*>(owner)) dialog->close();
}

void DialogImplX11::endDialog()
{
    m_ended = true;
    wakeEventLoop();
}

bool DialogImplX11::dispatchEvent(int32_t type, void* event, bool)
{
    switch (type) {
    case EventWindowCreated:
    case EventWindowDestroyed:
    case EventWindowCaptureLost:
    case EventWindowFocusLost:
    case EventQuerySizeLimits:
    case EventQueryClose:
    case EventQueryCancelDialog:
        return WindowImplX11::dispatchEvent(type, event, false);
    case EventWindowSized: {
        // A dialog's size is a size: it has no states.
        int32_t restored = WindowRestored;
        return WindowImplX11::dispatchEvent(type, &restored, false);
    }
    default:
        return false;
    }
}

void DialogImplX11::requestClose()
{
    bool allowed = true;
    if (dispatchEvent(EventQueryClose, &allowed, false) && allowed) endDialog();
}

void DialogImplX11::cancel()
{
    bool allowed = true;
    if (dispatchEvent(EventQueryCancelDialog, &allowed, false) && allowed) endDialog();
}

void DialogImplX11::postedCommand(int32_t type, int32_t value)
{
    if (type == EventQueryClose) requestClose();
    else if (type == EventCommand && (value & 0xFFFF) == CommandCancel) cancel();
}

void DialogImplX11::keyEvent(XEvent& event)
{
    XKeyEvent& key = event.xkey;
    if (event.type == KeyRelease) {
        noteKeyReleaseX11(event);
        return;
    }
    noteKeyPressX11(key.keycode);
    if (XkbKeycodeToKeysym(key.display, KeyCode(key.keycode), 0, 0) == XK_Escape) cancel();
}

} // namespace Hcy::UIA::DETAIL
