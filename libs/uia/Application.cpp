/*
 * Runs the GUI thread's event loop and decides when it ends. Events pass from dispatchEvent
 * through dispatchEventFrom to handleEvent, where an allowed quit command sets a flag that
 * afterLoopEvent reads to stop the loop. The timer methods forward to the shared timer service.
 * Shortcuts are a snapshot taken by setMenuBar, so the menu source must be set before that call,
 * and later menu changes need another one.
 */
#include "libs/uia/Application.h"

#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowBase.h"

#include <deque>
#include <set>

namespace Hcy::UIA {

namespace {
std::atomic<const MenuSource*> g_menuSource{nullptr};
}

void setMenuSource(const MenuSource* source) { g_menuSource.store(source, std::memory_order_release); }

const MenuSource* menuSource() { return g_menuSource.load(std::memory_order_acquire); }

Application::Application() = default;

Application::~Application() { clearTimers(); }

bool Application::dispatchEvent(int32_t type, void* event)
{
    return dispatchEventFrom(type, event, &m_mainWindow);
}

bool Application::dispatchEventFrom(int32_t type, void* event, WindowBase**)
{
    return handleEvent(type, event);
}

bool Application::handleEvent(int32_t type, void* event)
{
    if (type != EventCommand || !event || *static_cast<const int32_t*>(event) != CommandQuit) return false;
    // The nested query has another event type, so this base version returns false at the test
    // above and leaves the value true: without an override, quitting is allowed.
    bool allowed = true;
    // Virtual: the program's application answers whether it can quit now.
    handleEvent(EventQueryQuit, &allowed);
    if (allowed) {
        if (WindowBase* window = m_mainWindow) {
            window->close();
            m_mainWindow = nullptr;
        }
        markQuit();
    }
    return true;
}

bool Application::init() { return true; }

void Application::exit(bool)
{
    m_accelerators.clear();
    if (timerCount() > 0) stopSystemTimer();
}

void Application::rewriteUrl(std::string&) {}

int32_t Application::getBaseTick() const { return Hcy::UIA::getBaseTick(); }

bool Application::setBaseTick(int32_t milliseconds) { return Hcy::UIA::setBaseTick(milliseconds); }

TimerNode* Application::addTimer(EventTarget* target, int32_t interval, int32_t order)
{
    return Hcy::UIA::addTimer(target, interval, order);
}

void Application::removeTimer(TimerNode* node) { Hcy::UIA::removeTimer(node); }

void Application::dispatchTimers() { Hcy::UIA::dispatchTimers(); }

void Application::setName(const char16_t* name) { m_name = name ? Hcy::GP::String(name) : Hcy::GP::String(); }

void Application::markQuit() { m_quitRequested = true; }

bool Application::requestQuit() { return postCommand(CommandQuit); }

bool Application::postCommand(int32_t commandId)
{
    if (m_mainWindow) m_mainWindow->postCommandEvent(commandId);
    return true;
}

void Application::setMenuBar(MenuHandle menuBar)
{
    m_menuBar = menuBar;
    m_accelerators.clear();
    const MenuSource* source = menuSource();
    if (!source || !menuBar) return;
    std::deque<MenuHandle> walk{menuBar};
    // A menu reachable twice (or from inside itself) is read once: a store
    // that lets a menu hold itself must not hang the walk.
    std::set<MenuHandle> seen{menuBar};
    while (!walk.empty()) {
        const MenuHandle menu = walk.front();
        walk.pop_front();
        const int32_t count = source->itemCount(menu);
        for (int32_t position = 0; position < count; ++position) {
            MenuItemInfo item;
            if (!source->itemInfo(menu, position, item)) continue;
            // Submenus queue behind menus already waiting, so all items of a parent are read first
            // and a submenu's item wins a key code they share.
            if (item.subMenu && seen.insert(item.subMenu).second) walk.push_back(item.subMenu);
            if (item.kind != MenuItemKind::Separator && item.dataWord != 0)
                m_accelerators[item.dataWord] = item.commandId;
        }
    }
}

int32_t Application::lookupAccelerator(uint32_t keyCode) const
{
    // The exact code goes first, so a shortcut stored with those bits wins. Otherwise 0x01020041
    // is looked up again as 0x01000041.
    if (auto it = m_accelerators.find(keyCode); it != m_accelerators.end()) return it->second;
    // Bits 17-23: the keypad flag among them.
    if (auto it = m_accelerators.find(keyCode & ~0x00FE0000u); it != m_accelerators.end()) return it->second;
    return 0;
}

void Application::run()
{
    EventLoopObserver* previous = setEventLoopObserver(this);
    // Restoring in a destructor puts the previous observer back even when an exception leaves the
    // loop.
    struct Restore {
        EventLoopObserver* previous;
        ~Restore() { setEventLoopObserver(previous); }
    } restore{previous};
    // afterLoopEvent sees the flag only once an event has been handled, so a quit decided before
    // the loop began is passed on here.
    if (m_quitRequested) quitEventLoop(0);
    runEventLoop();
}

void Application::beforePostedEvent() { dispatchTimersIfStarved(); }

void Application::afterLoopEvent()
{
    if (m_quitRequested) quitEventLoop(0);
}

void Application::leaveHostBusy()
{
    int32_t seen = m_hostBusy.load(std::memory_order_acquire);
    // A failed exchange reloads seen, so the test above 0 is repeated on the current count. With a
    // count of 1 and two threads leaving, one stores 0 and the other then reads 0 and stops; a
    // plain decrement would reach -1.
    while (seen > 0 && !m_hostBusy.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
    }
}

} // namespace Hcy::UIA
