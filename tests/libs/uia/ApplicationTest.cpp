#include "libs/uia/Application.h"

#include "libs/uia/Events.h"
#include "libs/uia/Menu.h"
#include "libs/uia/Timer.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Hcy::UIA;

namespace {

// The program's side of the quit question, one level below the library's
// application class as the program's own application is.
class ToolkitApplication : public Application {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        trace.push_back("toolkit " + std::to_string(type));
        return Application::handleEvent(type, event);
    }
    std::vector<std::string> trace;
};

class ProgramApplication : public ToolkitApplication {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventQueryQuit) {
            ++questions;
            *static_cast<bool*>(event) = mayQuit;
            return true;
        }
        if (type == EventCommand) commands.push_back(*static_cast<const int32_t*>(event));
        return ToolkitApplication::handleEvent(type, event);
    }
    bool dispatchEventFrom(int32_t type, void* event, WindowBase** source) override
    {
        lastSource = source ? *source : nullptr;
        return Application::dispatchEventFrom(type, event, source);
    }
    bool mayQuit = true;
    int questions = 0;
    std::vector<int32_t> commands;
    WindowBase* lastSource = nullptr;
};

// A main window as far as the application sees it, on the headless window
// backend: it passes commands on to the test's application (which is not
// the process's, so the implementation would not find it).
class FakeMainWindow : public PopupWindow {
public:
    explicit FakeMainWindow(Application& app) : m_app(app)
    {
        DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
        registerWindowClasses();
        create(WindowParams());
    }
    ~FakeMainWindow() override { DETAIL::setWindowBackend(DETAIL::WindowBackend::X11); }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventCommand) received.push_back(*static_cast<const int32_t*>(event));
        if (type == EventWindowDestroyed) ++closes;
        return type == EventCommand && m_app.dispatchEvent(type, event);
    }
    std::vector<int32_t> received;
    int closes = 0;

private:
    Application& m_app;
};

int32_t command(int32_t id) { return id; }

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        ASSERT_TRUE(setBaseTick(20));
    }
    void TearDown() override
    {
        destroyAsyncEventWindow();
        EXPECT_EQ(timerCount(), 0u);
    }
};

} // namespace

TEST_F(ApplicationTest, QuitCommandAsksTheMostDerivedHandler)
{
    const struct {
        bool mayQuit, withWindow;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        ProgramApplication app;
        FakeMainWindow window(app);
        if (c.withWindow) app.setMainWindow(&window);
        app.mayQuit = c.mayQuit;
        int32_t quit = command(CommandQuit);
        // Handled either way.
        EXPECT_TRUE(app.dispatchEvent(EventCommand, &quit));
        EXPECT_EQ(app.questions, 1);
        // The question went to the program's handler, past the toolkit's.
        EXPECT_EQ(app.trace, std::vector<std::string>({"toolkit 1200"}));
        EXPECT_EQ(app.isQuitRequested(), c.mayQuit);
        EXPECT_EQ(window.closes, c.mayQuit && c.withWindow ? 1 : 0);
        EXPECT_EQ(app.getMainWindow(), c.withWindow && !c.mayQuit ? &window : nullptr);
    }
}

TEST_F(ApplicationTest, OtherEventsAreNotHandledAndRouteFromTheMainWindow)
{
    ProgramApplication app;
    FakeMainWindow window(app);
    int32_t other = command(13004);
    EXPECT_FALSE(app.dispatchEvent(EventCommand, &other));
    EXPECT_EQ(app.lastSource, nullptr);
    app.setMainWindow(&window);
    unsigned char scratch = 0;
    EXPECT_FALSE(app.dispatchEvent(EventAppActivated, &scratch));
    EXPECT_EQ(app.lastSource, &window);
    EXPECT_EQ(app.questions, 0);
    EXPECT_FALSE(app.isQuitRequested());

    Application plain;
    int32_t quit = command(CommandQuit);
    EXPECT_TRUE(plain.handleEvent(EventCommand, &quit)); // nobody refuses
    EXPECT_TRUE(plain.isQuitRequested());
}

// requestQuit travels through the queue to the main window, which passes it
// on; the loop ends after that event: a command queued behind it stays.
TEST_F(ApplicationTest, QuitThroughTheLoopClosesTheWindowAndEndsTheLoop)
{
    ProgramApplication app;
    FakeMainWindow window(app);
    app.setMainWindow(&window);
    EXPECT_TRUE(app.postCommand(13004));
    EXPECT_TRUE(app.requestQuit());
    EXPECT_TRUE(app.postCommand(13005));
    app.run();
    EXPECT_EQ(window.received, std::vector<int32_t>({13004, CommandQuit}));
    EXPECT_EQ(window.closes, 1);
    EXPECT_EQ(app.getMainWindow(), nullptr);
    EXPECT_TRUE(app.isQuitRequested());
    EXPECT_EQ(processPendingEvents(), 1); // 13005 waited in the queue
    // ... for a window that is closed by now: it is lost.
    EXPECT_EQ(window.received.size(), 2u);

    // Quitting is never undone: a second run returns at once.
    app.run();
}

TEST_F(ApplicationTest, RefusedQuitKeepsTheWindowAndTheLoop)
{
    ProgramApplication app;
    FakeMainWindow window(app);
    app.setMainWindow(&window);
    app.mayQuit = false;
    app.requestQuit();
    // Reaches the window only when the loop goes on after the refusal.
    app.postCommand(13004);
    struct EndLoop : EventTarget {
        bool handleEvent(int32_t, void*) override
        {
            quitEventLoop(0);
            return true;
        }
    };
    AsyncEventTarget<EndLoop> end;
    end.postCommand(1);
    app.run();
    EXPECT_EQ(window.received, std::vector<int32_t>({CommandQuit, 13004}));
    EXPECT_EQ(app.questions, 1);
    EXPECT_FALSE(app.isQuitRequested());
    EXPECT_EQ(window.closes, 0);
    EXPECT_EQ(app.getMainWindow(), &window);
}

TEST_F(ApplicationTest, PostCommandWithoutAMainWindowIsDropped)
{
    ProgramApplication app;
    EXPECT_TRUE(app.postCommand(13004));
    EXPECT_TRUE(app.requestQuit());
    EXPECT_EQ(processPendingEvents(), 0);
    EXPECT_FALSE(app.isQuitRequested());
}

// A window destroyed after a command was posted to it gets nothing.
TEST_F(ApplicationTest, ACommandForAWindowThatIsGoneIsLost)
{
    ProgramApplication app;
    {
        FakeMainWindow window(app);
        app.setMainWindow(&window);
        app.postCommand(13004);
        app.setMainWindow(nullptr);
    }
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_TRUE(app.commands.empty());
}

// Posted events keep the GUI thread busy longer than two ticks: the loop
// dispatches the timers itself before the next posted event. Every
// dispatch counts as one tick, so a 100 ms subscription fires on every
// fifth dispatch however the dispatches came about.
TEST_F(ApplicationTest, StarvedLoopDispatchesTimersAndTicksStayInPhase)
{
    ProgramApplication app;
    struct Counter : EventTarget {
        std::vector<int> firings; // dispatch number of each 100 ms firing
        int dispatches = 0;
        bool every = false;
        bool handleEvent(int32_t type, void* event) override
        {
            if (type != EventTimer) return false;
            const auto* timer = static_cast<const TimerEvent*>(event);
            if (timer->interval == 20) ++dispatches;
            else firings.push_back(dispatches);
            return true;
        }
    } counter;
    // The 20 ms subscription fires first in each dispatch and counts it.
    TimerNode* tick = counter.startTimer(20, 1);
    TimerNode* slow = counter.startTimer(100, 0);

    // Twelve events queued together are delivered in one pass of the loop:
    // the timer's descriptor is not read between them.
    struct Busy : EventTarget {
        Application* app = nullptr;
        std::vector<std::pair<int, int>> seen; // dispatches on entry and exit
        const int* dispatches = nullptr;
        bool handleEvent(int32_t type, void*) override
        {
            seen.emplace_back(*dispatches, 0);
            // Longer than two ticks of 20 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen.back().second = *dispatches;
            if (type == 12) app->markQuit();
            return true;
        }
    };
    AsyncEventTarget<Busy> busy;
    busy.app = &app;
    busy.dispatches = &counter.dispatches;
    for (int32_t i = 1; i <= 12; ++i) busy.postCommand(i);
    app.run();

    ASSERT_EQ(busy.seen.size(), 12u);
    // Each event after the first found the timers starved and had them
    // dispatched, once, just before it ran.
    for (size_t i = 1; i < busy.seen.size(); ++i)
        EXPECT_EQ(busy.seen[i].first, busy.seen[i - 1].second + 1) << "event " << i;
    ASSERT_FALSE(counter.firings.empty());
    for (size_t i = 0; i < counter.firings.size(); ++i) EXPECT_EQ(counter.firings[i], int(5 * (i + 1)));
    EXPECT_EQ(counter.firings.size(), size_t(counter.dispatches / 5));
    counter.stopTimer(tick);
    counter.stopTimer(slow);
}

// ---- shortcuts -----------------------------------------------------------------

namespace {

constexpr uint32_t kCtrl = 0x20000000;

// A menu of the store whose items are given as command id and key code.
HPopupMenu popup(std::initializer_list<std::pair<int32_t, uint32_t>> items)
{
    HPopupMenu menu;
    menu.createPopup();
    for (auto [id, key] : items) menu.insertItem(-1, u"item", id, 0, key);
    return menu;
}

} // namespace

// The walk is breadth first: the bar's submenus before theirs. A key code
// in several menus ends with the last one walked, which breadth first is
// the deepest here (depth first it would be the View menu's).
TEST(Shortcuts, BreadthFirstAndTheLaterItemWins)
{
    HMenuBar bar;
    bar.create();
    HPopupMenu file = popup({{101, kCtrl | 'K'}});
    HPopupMenu view = popup({{201, kCtrl | 'K'}});
    HPopupMenu deeper = popup({{301, kCtrl | 'K'}});
    file.insertPopup(-1, u"deeper", deeper);
    file.insertItem(-1, u"open", 102, 0, kCtrl | 'O');
    file.insertItem(-1, u"plain", 103, 0, 0);
    // A submenu reachable twice is read once.
    HPopupMenu shared = popup({{401, kCtrl | 'L'}});
    deeper.insertPopup(-1, u"shared", shared);
    view.insertPopup(-1, u"shared", shared);
    view.insertSeparator(-1);
    view.insertItem(-1, u"f5", 202, 0, 0x10005);
    bar.insertPopup(-1, u"File", file);
    bar.insertPopup(-1, u"View", view);

    Application app;
    app.setMenuBar(bar.handle());
    EXPECT_EQ(app.getMenuBar(), bar.handle());
    EXPECT_EQ(app.lookupAccelerator(kCtrl | 'K'), 301);
    EXPECT_EQ(app.lookupAccelerator(kCtrl | 'O'), 102);
    EXPECT_EQ(app.lookupAccelerator(kCtrl | 'L'), 401);
    EXPECT_EQ(app.lookupAccelerator(0x10005), 202);
    EXPECT_EQ(app.acceleratorCount(), 4u); // items without a key code carry none

    // A new bar replaces the map; the application's exit empties it.
    HMenuBar other;
    other.create();
    other.insertItem(-1, u"a", 7, 0, 'A');
    app.setMenuBar(other.handle());
    EXPECT_EQ(app.lookupAccelerator(kCtrl | 'K'), 0);
    EXPECT_EQ(app.lookupAccelerator('A'), 7);
    app.exit(true);
    EXPECT_EQ(app.acceleratorCount(), 0u);
    EXPECT_EQ(app.getMenuBar(), other.handle());
    other.destroy();
    // The shared submenu sits in two menus: destroyed once with the first.
    bar.destroy();
}

TEST(Shortcuts, KeypadKeysFallBackToTheirMainBlockTwin)
{
    HPopupMenu menu = popup({{5, 5}, {6, 0x800006}, {7, kCtrl | 0x31}});
    Application app;
    app.setMenuBar(menu.handle());
    const struct {
        uint32_t keyCode;
        int32_t expected;
    } cases[] = {
        {0x800005, 5},           // bit 23 cleared finds 5
        {0x800006, 6},           // its own entry first
        {0x6, 0},                // no fallback the other way
        {kCtrl | 0x800031, 7},   // modifiers stay
        {0x800031, 0},
        {0x20005, 5},            // bits 17-22 are cleared too
        {0x10005, 0},            // bit 16 belongs to the key
        {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(app.lookupAccelerator(c.keyCode), c.expected) << std::hex << c.keyCode;
    menu.destroy();
}

TEST(Shortcuts, WithoutAMenuSourceTheMapIsEmpty)
{
    setMenuSource(nullptr);
    Application app;
    app.setMenuBar(1);
    EXPECT_EQ(app.acceleratorCount(), 0u);
    EXPECT_EQ(app.lookupAccelerator('A'), 0);
}

// ---- fields, exit and destruction ---------------------------------------------

TEST_F(ApplicationTest, FieldsAndTheBaseTick)
{
    Application app;
    EXPECT_EQ(app.getKind(), 0);
    app.setKind(1);
    EXPECT_EQ(app.getKind(), 1);
    app.setName(u"Sorvane");
    EXPECT_EQ(app.getName(), u"Sorvane");
    app.setName(nullptr);
    EXPECT_TRUE(app.getName().empty());
    EXPECT_EQ(app.getModule(), nullptr);
    EXPECT_TRUE(app.init());
    std::string url = "https://example.org";
    app.rewriteUrl(url);
    EXPECT_EQ(url, "https://example.org");

    EXPECT_TRUE(app.setBaseTick(10));
    EXPECT_EQ(app.getBaseTick(), 10);
    EventTarget target;
    TimerNode* node = app.addTimer(&target, 30, 0);
    EXPECT_FALSE(app.setBaseTick(20)); // subscriptions exist
    EXPECT_EQ(getBaseTick(), 10);
    app.dispatchTimers();
    EXPECT_EQ(node->remaining, 20);
    app.removeTimer(node);
    EXPECT_TRUE(app.setBaseTick(20));
}

// Exit stops the system timer under remaining subscriptions; destruction
// frees them without telling their targets.
TEST_F(ApplicationTest, ExitStopsTheTimerAndDestructionFreesSubscriptions)
{
    struct Silent : EventTarget {
        int events = 0;
        bool handleEvent(int32_t, void*) override { return ++events > 0; }
    } target;
    {
        Application app;
        target.startTimer(20);
        target.startTimer(40);
        EXPECT_TRUE(isTimerRunning());
        app.exit(true);
        EXPECT_FALSE(isTimerRunning());
        EXPECT_EQ(timerCount(), 2u);
    }
    EXPECT_EQ(timerCount(), 0u);
    EXPECT_EQ(target.events, 0);

    Application idle;
    idle.exit(false); // nothing to stop
    EXPECT_FALSE(isTimerRunning());
}
