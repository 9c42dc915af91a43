/*
 * Holds the behaviour the window backends share: class registration, frame sizes, creation
 * geometry, event dispatch, keyboard shortcuts and the life of an implementation object. Input
 * arrives through keyDown, characters and postedCommand and leaves through dispatchEvent, which
 * asks the owner first and then, if wanted, the application. pendingKeyCode links a key press to
 * the characters that follow, so keyDown must come before characters. Once the native window is
 * destroyed, detachFromOwner marks the object and deleteWhenDone frees it when the busy count is
 * zero. The backend setting decides which concrete class the factory functions create.
 */
#include "libs/uia/WindowImpl.h"

#include <algorithm>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/Localisation.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/Menu.h"
#include "libs/uia/UnhandledException.h"
#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowImplHeadless.h"
#include "libs/uia/DialogImplX11.h"
#include "libs/uia/WindowImplX11.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA {

// ---- window class kinds ------------------------------------------------------

namespace {

// Indexed by the integer value of WindowClassKind, so the order here must follow that enumeration.
constexpr const char* kClassNames[kWindowClassKindCount] = {
    "HcyNormalWindow", "HcyFramelessWindow", "HcyChildWindow", "HcyMDIChildWindow",
    "HcyRTASChildWindow", "HcyVSTChildWindow",
};

struct ClassRegistry {
    bool registered[kWindowClassKindCount] = {};
    bool all = false;
    // Tests make the registration of one kind fail.
    int32_t failingKind = -1;
};

ClassRegistry& classRegistry()
{
    static ClassRegistry registry;
    return registry;
}

} // namespace

const char* windowClassName(WindowClassKind kind)
{
    const auto index = int32_t(kind);
    return index >= 0 && index < kWindowClassKindCount ? kClassNames[index] : nullptr;
}

bool registerWindowClasses()
{
    ClassRegistry& r = classRegistry();
    if (r.all) return true;
    for (int32_t kind = 0; kind < kWindowClassKindCount; ++kind) {
        if (kind == r.failingKind) {
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                     Hcy::GP::W(std::string("The window class ") + kClassNames[kind] +
                                                " could not be registered"));
            // All or nothing: if kind 2 fails, kinds 0 and 1 are cleared again, and as all stays
            // false a later call starts over.
            for (int32_t undo = kind - 1; undo >= 0; --undo) r.registered[undo] = false;
            return false;
        }
        r.registered[kind] = true;
    }
    r.all = true;
    return true;
}

void unregisterWindowClasses()
{
    ClassRegistry& r = classRegistry();
    if (!r.all) return;
    for (int32_t kind = kWindowClassKindCount - 1; kind >= 0; --kind) r.registered[kind] = false;
    r.all = false;
}

bool isWindowClassRegistered(WindowClassKind kind)
{
    const auto index = int32_t(kind);
    return index >= 0 && index < kWindowClassKindCount && classRegistry().registered[index];
}

namespace DETAIL {
// Takes effect only while the classes are not yet registered; a number outside the valid kinds,
// such as -1, makes nothing fail.
void failWindowClassRegistrationForTest(int32_t kind) { classRegistry().failingKind = kind; }
} // namespace DETAIL

// ---- styles ------------------------------------------------------------------

FrameExtents frameForStyle(uint32_t style)
{
    if (style & WindowStyle::Child) return {};
    const MonitorSource* source = monitorSource();
    if (!source) return {};
    if ((style & WindowStyle::Caption) == WindowStyle::Caption) return source->frameExtents();
    if (style & (WindowStyle::Border | WindowStyle::DialogFrame | WindowStyle::SizingFrame)) {
        FrameExtents frame = source->frameExtents();
        // Without a full caption the top edge is as thick as the bottom one: extents of 30 above
        // and 4 below become 4 and 4.
        frame.top = frame.bottom;
        return frame;
    }
    return {};
}

namespace DETAIL {

// ---- the implementation's shared behaviour ----------------------------------

namespace {
WindowImpl* g_underConstruction = nullptr;
WindowBackend g_backend = WindowBackend::X11;
} // namespace

WindowImpl::WindowImpl(WindowBase* owner_) : owner(owner_) {}

WindowImpl::~WindowImpl()
{
    // An object deleted halfway through creation must not stay behind as a dangling pointer or
    // block later constructions.
    if (g_underConstruction == this) g_underConstruction = nullptr;
}

void WindowImpl::zoom()
{
    if (!isNormal()) return;
    ZoomSize zoomSize;
    // The owner's handler fills in the size; an unanswered query leaves the window as it is, and
    // the application is not asked.
    if (dispatchEvent(EventQueryZoomSize, &zoomSize, false)) setSize(Size{zoomSize.clientWidth, zoomSize.clientHeight}, true);
}

bool WindowImpl::paintOnceOnScreen(int32_t)
{
    if (!isVisible()) return false;
    invalidate();
    update();
    return true;
}

bool WindowImpl::isAtZoomSize()
{
    if (!isNormal()) return false;
    ZoomSize zoomSize;
    // With no zoom size to compare against, the window counts as zoomed already.
    if (!dispatchEvent(EventQueryZoomSize, &zoomSize, false)) return true;
    Size client;
    getSize(client, true);
    return client.width == zoomSize.clientWidth && client.height == zoomSize.clientHeight;
}

void WindowImpl::invalidateRegion(std::span<const Rect> rectangles, const Rect& bounds)
{
    if (rectangles.empty()) {
        invalidateRect(bounds);
        return;
    }
    for (const Rect& r : rectangles) invalidateRect(r);
}

void WindowImpl::getPosition(Point& out, bool client)
{
    Rect r;
    getRect(r, client);
    out = Point{r.left, r.top};
}

void WindowImpl::setPosition(Point point, bool client)
{
    Rect r;
    getRect(r, client);
    // The far edges move along, so the size is kept: a window 200 wide moved to x 50 ends at 250.
    setRect(Rect{point.x, point.y, point.x + r.width(), point.y + r.height()}, client);
}

void WindowImpl::getSize(Size& out, bool client)
{
    Rect r;
    getRect(r, client);
    out = Size{r.width(), r.height()};
}

void WindowImpl::setSize(Size size, bool client)
{
    Rect r;
    getRect(r, client);
    setRect(Rect{r.left, r.top, r.left + size.width, r.top + size.height}, client);
}

void WindowImpl::getRestoredRect(Rect& out, bool client) { getRect(out, client); }

void WindowImpl::setRestoredRect(const Rect& rect, bool client) { setRect(rect, client); }

bool WindowImpl::dispatchEvent(int32_t type, void* event, bool toApplication)
{
    try {
        // After releaseByOwner the owner is null, and an event can then still reach the
        // application.
        const bool handled = owner && owner->dispatchEvent(type, event);
        if (!handled && toApplication) {
            if (Application* app = getApplication()) return app->dispatchEvent(type, event);
        }
        return handled;
    } catch (...) {
        reportUnhandledException("window event handling");
        throw;
    }
}

bool WindowImpl::systemCommand(int32_t commandId)
{
    if (commandId == CommandZoomWindow) {
        if (isNormal()) zoom();
        return true;
    }
    if (commandId == CommandShowToolbar) {
        int32_t command = commandId;
        dispatchEvent(EventCommand, &command, false);
        return true;
    }
    return false;
}

std::vector<WindowMenuCommand> WindowImpl::windowMenuCommands() const
{
    // The translation table is keyed by the texts' addresses.
    static const char* const kToolbarText = "Show &Toolbar";
    static const char* const kZoomText = "&Zoom Window";
    std::vector<WindowMenuCommand> commands;
    if (m_windowMenuOptions & WindowOptionToolbarCommand)
        commands.push_back({CommandShowToolbar, Hcy::GP::libName().translate(kToolbarText)});
    if (m_windowMenuOptions & WindowOptionZoomCommand)
        commands.push_back({CommandZoomWindow, Hcy::GP::libName().translate(kZoomText)});
    return commands;
}

bool WindowImpl::updateMenu(MenuHandle menuHandle)
{
    HMenu menu(menuHandle);
    MenuUpdateEvent whole{-1, &menu};
    // Id -1 stands for the menu as a whole; a handler that accepts it spares the events for single
    // items.
    if (dispatchEvent(EventMenuUpdate, &whole, true)) return true;
    bool lastHandled = true;
    const int32_t count = menu.getItemCount();
    for (int32_t position = 0; position < count; ++position) {
        if (menu.getItemKind(position) != int32_t(MenuItemKind::Ordinary)) continue;
        const int32_t id = menu.getItemId(position);
        MenuUpdateEvent item{id, &menu};
        bool handled = dispatchEvent(EventMenuItemUpdate, &item, true);
        // Fallback for the zoom item when no handler has set its state: enabled just while zoom
        // would act.
        if (!handled && id == CommandZoomWindow) {
            menu.enableItem(position, isNormal());
            handled = true;
        }
        // Overwritten on each pass, so the result is that of the last ordinary item; a menu with
        // none gives true.
        lastHandled = handled;
    }
    return lastHandled;
}

void WindowImpl::postedCommand(int32_t type, int32_t value)
{
    if (type != EventCommand) return;
    // Just the low 16 bits count: 30301 passes unchanged, while 70000 becomes 4464.
    int32_t command = value & 0xFFFF;
    dispatchEvent(EventCommand, &command, true);
}

bool WindowImpl::runModal(const WindowParams&) { return false; }

namespace {

int32_t applicationKind()
{
    const Application* app = getApplication();
    return app ? app->getKind() : 0;
}

int32_t shortcutOf(uint32_t keyCode)
{
    const Application* app = getApplication();
    return app ? app->lookupAccelerator(keyCode) : 0;
}

} // namespace

bool WindowImpl::runShortcut(int32_t command)
{
    if (command == CommandZoomWindow) {
        if (isNormal()) zoom();
        return true;
    }
    if (command > 0) {
        int32_t value = command;
        return dispatchEvent(EventCommand, &value, true);
    }
    return false;
}

void WindowImpl::keyDown(const KeyEvent& key, bool fromSystem)
{
    // Cleared first, so a handled key leaves no code from an earlier press for characters to find.
    pendingKeyCode = 0;
    KeyEvent event = key;
    if (dispatchEvent(EventKeyDown, &event, true)) return;
    if (applicationKind() != 1 || !key.firstPress) return;
    // The characters may follow only while no shortcut has taken the key.
    if (!fromSystem) pendingKeyCode = key.keyCode;
    const int32_t command = shortcutOf(key.keyCode);
    if (command == CommandZoomWindow || command > 0) {
        // Zero tells characters to swallow the text of this key, so a shortcut does not type as
        // well.
        pendingKeyCode = 0;
        runShortcut(command);
    }
}

void WindowImpl::characters(std::u16string_view units)
{
    const uint32_t pending = pendingKeyCode;
    pendingKeyCode = 0;
    const bool shortcuts = applicationKind() == 1;
    // With kind 1 a key press whose key-down was handled, or that was a
    // shortcut, types nothing.
    if (pending == 0 && shortcuts) return;
    bool first = true;
    for (char16_t unit : units) {
        // Handlers get a zero-terminated string of one UTF-16 unit, so U+1F600 arrives as two
        // events, D83D and DE00.
        char16_t text[2] = {unit, 0};
        const bool handled = dispatchEvent(EventChar, text, true);
        // Only the first unit can trigger a shortcut, and only if no handler took it.
        if (first && !handled && shortcuts) runShortcut(shortcutOf(pending));
        first = false;
        // A handler may have closed the window: nothing more reaches it.
        if (!getNativeHandle()) return;
    }
}

void WindowImpl::committedCharacters(std::u16string_view units)
{
    // Committed text skips the pending test and the shortcuts; clearing the code keeps an earlier
    // press from applying to later characters.
    pendingKeyCode = 0;
    for (char16_t unit : units) {
        char16_t text[2] = {unit, 0};
        dispatchEvent(EventChar, text, true);
        if (!getNativeHandle()) return;
    }
}

void WindowImpl::keyUp(const KeyEvent& key)
{
    KeyEvent event{key.keyCode, key.key, false};
    dispatchEvent(EventKeyUp, &event, true);
}

void WindowImpl::detachFromOwner()
{
    // The owner field itself stays set, because deleteWhenDone needs it to carry out autoDelete.
    if (owner && owner->m_impl == this) owner->m_impl = nullptr;
    m_destroyed = true;
}

void WindowImpl::releaseByOwner()
{
    owner = nullptr;
    m_released = true;
    // A busy object stays until deleteWhenDone finds m_released set. Callers must not use the
    // pointer after this call.
    if (busy <= 0) delete this;
}

bool WindowImpl::deleteWhenDone()
{
    if (busy > 0) return false;
    if (m_released) {
        delete this;
        return true;
    }
    if (!m_destroyed || getNativeHandle() != 0) return false;
    // Cleared before anything is deleted, so a nested call during the owner's destruction does not
    // delete a second time.
    m_destroyed = false;
    WindowBase* doomed = autoDelete ? owner : nullptr;
    // Otherwise the owner's destructor would call releaseByOwner, which could delete this object
    // before the delete below does.
    if (doomed && doomed->m_impl == this) doomed->m_impl = nullptr;
    owner = nullptr;
    delete doomed;
    delete this;
    return true;
}

WindowImpl* WindowImpl::underConstruction() { return g_underConstruction; }

bool WindowImpl::beginConstruction()
{
    // One construction at a time: a nested attempt gets false and the first keeps its place.
    if (g_underConstruction) return false;
    g_underConstruction = this;
    return true;
}

void WindowImpl::endConstruction()
{
    if (g_underConstruction == this) g_underConstruction = nullptr;
}

void WindowImpl::adoptCreationParams(const WindowParams& params)
{
    if (!owner) return;
    autoDelete = owner->m_autoDelete;
    captureOnButton = owner->m_captureOnButton;
    m_windowMenuOptions = params.styleFlags & (WindowOptionZoomCommand | WindowOptionToolbarCommand);
    owner->m_parent = (params.flags & WindowParamParent) ? params.parent : nullptr;
}

WindowImpl::CreationGeometry WindowImpl::creationGeometry(const WindowParams& params, uint32_t style,
                                                         const FrameExtents& frame)
{
    CreationGeometry g;
    if (params.flags & WindowParamSize) {
        g.width = params.right - params.left;
        g.height = params.bottom - params.top;
        if (params.flags & WindowParamClientSize) {
            // A client width of 1280 with a frame of 4 at each side gives an outer width of 1288.
            g.width += frame.left + frame.right;
            g.height += frame.top + frame.bottom;
        }
    }
    if (params.flags & WindowParamPosition) {
        g.x = params.left;
        g.y = params.top;
        if (params.flags & WindowParamClientPosition) {
            g.x -= frame.left;
            g.y -= frame.top;
        }
        // Holds the top left corner within the work area, edges included: between 0 and 1920, x
        // 2500 becomes 1920 and -50 becomes 0. The size is not considered, and children keep their
        // position unchanged.
        if (!(style & WindowStyle::Child)) {
            const Rect work = getWorkArea();
            g.x = std::max(std::min(g.x, work.right), work.left);
            g.y = std::max(std::min(g.y, work.bottom), work.top);
        }
    }
    return g;
}

Rect WindowImpl::resolveDefaults(const CreationGeometry& g, bool child, Size parentClient)
{
    const Rect work = child ? Rect{0, 0, parentClient.width, parentClient.height} : getWorkArea();
    // A 1920 by 1080 work area at 0, 0 gives a top-level window of 1280 by 720 at 320, 180; a
    // child fills its parent. The position comes last because centring needs the final size.
    const int32_t width = g.width != kDefaultCoordinate ? g.width : child ? work.width() : work.width() * 2 / 3;
    const int32_t height = g.height != kDefaultCoordinate ? g.height : child ? work.height() : work.height() * 2 / 3;
    const int32_t x = g.x != kDefaultCoordinate ? g.x : child ? 0 : work.left + (work.width() - width) / 2;
    const int32_t y = g.y != kDefaultCoordinate ? g.y : child ? 0 : work.top + (work.height() - height) / 2;
    return Rect{x, y, x + width, y + height};
}

// ---- backends ----------------------------------------------------------------

void setWindowBackend(WindowBackend backend) { g_backend = backend; }

WindowBackend windowBackend() { return g_backend; }

WindowImpl* createWindowImpl(WindowBase* owner, bool standalone)
{
    // The backend is read at each call, so changing it affects only windows made later. The caller
    // takes ownership.
    if (g_backend == WindowBackend::Headless) return new WindowImplHeadless(owner, standalone);
    if (standalone) return new StandaloneWindowImpl(owner);
    return new WindowImplX11(owner);
}

WindowImpl* createDialogImpl(WindowBase* owner)
{
    if (g_backend == WindowBackend::Headless) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError, Hcy::GP::W("A dialog cannot be shown without a display"));
        // runModalWith accepts the null and answers false.
        return nullptr;
    }
    return new DialogImplX11(owner);
}

} // namespace DETAIL

} // namespace Hcy::UIA
