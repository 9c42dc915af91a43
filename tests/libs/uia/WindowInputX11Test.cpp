// Keys, text, shortcuts, buttons, the wheel, moves and the capture of X
// windows, typed and clicked through a real X server with XTest: the input
// takes the path a user's does.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/uia/Application.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/InputX11.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Menu.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using WindowTests::pumpFor;
using WindowTests::pumpUntil;

namespace {

// One input event as a handler saw it.
struct Seen {
    int32_t type = 0;
    uint32_t keyCode = 0;
    int32_t key = 0;
    bool firstPress = false;
    char16_t unit = 0;
    int32_t command = 0;
    int32_t x = 0, y = 0;
    uint32_t modifiers = 0;
    int32_t button = 0, action = 0;
    int32_t delta = 0, vertical = 0;
    uint32_t buttonState = 0; // getMouseButtonState during the event
};

Seen describe(int32_t type, const void* event)
{
    Seen s;
    s.type = type;
    switch (type) {
    case EventKeyDown:
    case EventKeyUp: {
        const auto* k = static_cast<const KeyEvent*>(event);
        s.keyCode = k->keyCode;
        s.key = k->key;
        s.firstPress = k->firstPress;
        break;
    }
    case EventChar: s.unit = static_cast<const char16_t*>(event)[0]; break;
    case EventCommand: s.command = *static_cast<const int32_t*>(event); break;
    case EventMouse: {
        const auto* m = static_cast<const MouseEvent*>(event);
        s.x = m->x;
        s.y = m->y;
        s.modifiers = m->modifiers;
        s.button = m->button;
        s.action = m->action;
        break;
    }
    case EventMouseDrag:
    case EventMouseMove:
    case EventMouseEnter:
    case EventMouseLeave: {
        const auto* m = static_cast<const MouseMoveEvent*>(event);
        s.x = m->x;
        s.y = m->y;
        s.modifiers = m->modifiers;
        break;
    }
    case EventMouseWheel: {
        const auto* w = static_cast<const WheelEvent*>(event);
        s.x = w->x;
        s.y = w->y;
        s.modifiers = w->modifiers;
        s.delta = w->delta;
        s.vertical = w->vertical;
        break;
    }
    default: break;
    }
    s.buttonState = getMouseButtonState();
    return s;
}

bool isInput(int32_t type) { return (type >= 1000 && type < 1300) || type == EventWindowCaptureLost; }

// A window that records its input events and handles the ones it is told.
template <class Base>
class Recording : public Base {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (isInput(type)) seen.push_back(describe(type, event));
        if (type == EventQueryZoomSize && zoom.clientWidth > 0) {
            *static_cast<ZoomSize*>(event) = zoom;
            return true;
        }
        if (type == EventKeyDown && handleKeyDown) return handleKeyDown(*static_cast<KeyEvent*>(event));
        return Base::handleEvent(type, event);
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const Seen& s : seen) n += s.type == type;
        return n;
    }
    std::vector<Seen> of(int32_t type) const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == type) out.push_back(s);
        return out;
    }
    std::vector<Seen> seen;
    std::function<bool(const KeyEvent&)> handleKeyDown;
    ZoomSize zoom;
};
using InputWindow = Recording<PopupWindow>;

// The program's application: it records what the windows pass on.
class RecordingApp : public Application {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (isInput(type)) seen.push_back(describe(type, event));
        return Application::handleEvent(type, event);
    }
    std::vector<Seen> of(int32_t type) const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.type == type) out.push_back(s);
        return out;
    }
    std::u16string typed() const
    {
        std::u16string text;
        for (const Seen& s : seen)
            if (s.type == EventChar) text.push_back(s.unit);
        return text;
    }
    std::vector<Seen> seen;
};

struct Module : AppModule {
    bool init() override { return true; }
    void exit(bool) override {}
};

using Hand = TestSupport::XTestHand;

class InputOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        ASSERT_TRUE(registerWindowClasses());
        initKeyTables();
        m_app = new RecordingApp;
        ASSERT_TRUE(m_module.setApplication(m_app));
    }
    void TearDown() override
    {
        m_hand.reset();
        disconnectDisplayX11();
        refreshMonitors();
        refreshKeyLayout();
        m_server.reset();
        m_module.destroyApplication();
        destroyAsyncEventWindow();
        DETAIL::setInputMethodAllowedX11(true);
    }
    // A server of the test's own with the layout, connected; false (the
    // test skips) when none can start.
    bool startServer(const char* layout = "us")
    {
        m_server = std::make_unique<TestSupport::XvfbTestServer>();
        if (!m_server->running()) return false;
        if (m_server->run({"setxkbmap", layout}) != 0) return false;
        if (!connectDisplayX11(m_server->display().c_str())) return false;
        refreshMonitors();
        refreshKeyLayout();
        m_hand = std::make_unique<Hand>(m_server->display());
        // The pointer starts away from the test's windows.
        m_hand->moveTo(1900, 1000);
        return true;
    }
    // Shows the window at the place and gives it the keyboard focus.
    void show(InputWindow& window, int x, int y, int width = 300, int height = 200)
    {
        WindowParams params;
        params.setRect(x, y, width, height);
        params.styleFlags = PopupNoCaption;
        ASSERT_TRUE(window.create(params));
        window.setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return m_hand->viewable(window.getNativeHandle()); }));
        ASSERT_TRUE(window.setFocus());
        ASSERT_TRUE(pumpUntil([&] { return m_hand->focus() == window.getNativeHandle(); }));
        pumpFor(std::chrono::milliseconds(30));
        window.seen.clear();
        m_app->seen.clear();
    }
    // Runs the loop until the application has seen `count` events of the
    // type.
    bool appSees(int32_t type, size_t count)
    {
        return pumpUntil([&] { return m_app->of(type).size() >= count; });
    }
    template <class Recorded>
    bool windowSees(Recorded& window, int32_t type, int count)
    {
        return pumpUntil([&] { return window.count(type) >= count; });
    }

    Module m_module;
    RecordingApp* m_app = nullptr;
    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
    std::unique_ptr<Hand> m_hand;
};

#define START_SERVER(...)                                                                    \
    if (!startServer(__VA_ARGS__)) GTEST_SKIP() << "Xvfb unavailable"

} // namespace

// ---- keys and text ------------------------------------------------------------------

TEST_F(InputOnXvfb, KindZeroDeliversEveryTypedCharacter)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    // The window takes the key-downs of "b"; its text still comes.
    window.handleKeyDown = [](const KeyEvent& k) { return (k.keyCode & KeyCodeKeyMask) == 'B'; };
    m_hand->tap(XK_a);
    m_hand->down(XK_Shift_L);
    m_hand->tap(XK_b);
    m_hand->up(XK_Shift_L);
    m_hand->tap(XK_F5);
    ASSERT_TRUE(appSees(EventKeyUp, 4));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_app->typed(), u"aB");

    // The window saw every event first; unhandled ones went on.
    const std::vector<Seen> downs = window.of(EventKeyDown);
    ASSERT_EQ(downs.size(), 4u);
    EXPECT_EQ(downs[0].keyCode, uint32_t('A'));
    EXPECT_EQ(downs[0].key, 'A');
    EXPECT_TRUE(downs[0].firstPress);
    EXPECT_EQ(downs[1].keyCode, ModifierShift); // Shift types nothing, but it is held
    EXPECT_EQ(downs[2].keyCode, uint32_t('B') | ModifierShift);
    EXPECT_EQ(downs[3].keyCode, 0x10005u);
    EXPECT_EQ(downs[3].key, 0x10005);
    const std::vector<Seen> appDowns = m_app->of(EventKeyDown);
    ASSERT_EQ(appDowns.size(), 3u); // the window kept b's
    EXPECT_EQ(appDowns[0].keyCode, uint32_t('A'));
    EXPECT_EQ(appDowns[1].keyCode, ModifierShift);
    EXPECT_EQ(appDowns[2].keyCode, 0x10005u);
    const std::vector<Seen> ups = m_app->of(EventKeyUp);
    EXPECT_EQ(ups[0].keyCode, uint32_t('A'));
    EXPECT_FALSE(ups[0].firstPress);
    window.close();
}

TEST_F(InputOnXvfb, KindOneResolvesShortcutsAndLetsOnlyUnusedKeysType)
{
    START_SERVER();
    m_app->setKind(1);
    HMenuBar bar;
    bar.create();
    HMenu file;
    file.createPopup();
    file.insertItem(-1, u"Save", 500, 0, ModifierCtrl | 'S');
    file.insertItem(-1, u"Find", 501, 0, 'F');
    bar.insertPopup(-1, u"File", file);
    m_app->setMenuBar(bar.handle());

    InputWindow window;
    show(window, 100, 100);
    window.handleKeyDown = [](const KeyEvent& k) { return (k.keyCode & KeyCodeKeyMask) == 'Y'; };
    m_hand->down(XK_Control_L);
    m_hand->tap(XK_s);
    m_hand->up(XK_Control_L);
    m_hand->tap(XK_f); // a shortcut without modifiers types nothing either
    m_hand->tap(XK_x); // no shortcut: one key-down, one character
    m_hand->tap(XK_y); // handled by the window: no character
    m_hand->tap(XK_z);
    ASSERT_TRUE(appSees(EventKeyUp, 6));
    pumpFor(std::chrono::milliseconds(50));

    const std::vector<Seen> commands = m_app->of(EventCommand);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].command, 500);
    EXPECT_EQ(commands[1].command, 501);
    EXPECT_EQ(window.count(EventCommand), 2); // the window saw them first
    EXPECT_EQ(m_app->typed(), u"xz");
    std::u16string seenDowns;
    for (const Seen& s : m_app->of(EventKeyDown))
        if (s.keyCode & KeyCodeKeyMask) seenDowns.push_back(char16_t(s.keyCode & KeyCodeKeyMask));
    EXPECT_EQ(seenDowns, u"SFXZ");
    window.close();
    bar.destroy();
}

TEST_F(InputOnXvfb, AutoRepeatIsNoFirstPressAndTypesOnlyWithKindZero)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    // The server repeats a held key (after 660 ms, 25 times a second), as
    // presses alone; a server that cannot mark repeats sends a release and
    // a press with the same time for each.
    for (const bool detectable : {true, false}) {
        DETAIL::useDetectableAutoRepeatX11(detectable);
        for (int32_t kind : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << (detectable ? ", detectable" : ", plain"));
            m_app->setKind(kind);
            m_app->seen.clear();
            m_hand->down(XK_q);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            m_hand->up(XK_q);
            ASSERT_TRUE(appSees(EventKeyUp, 1));
            pumpFor(std::chrono::milliseconds(50));
            const std::vector<Seen> downs = m_app->of(EventKeyDown);
            ASSERT_GE(downs.size(), 3u);
            EXPECT_TRUE(downs[0].firstPress);
            for (size_t i = 1; i < downs.size(); ++i) EXPECT_FALSE(downs[i].firstPress) << i;
            EXPECT_EQ(m_app->of(EventKeyUp).size(), 1u);
            EXPECT_EQ(m_app->typed(), kind == 0 ? std::u16string(downs.size(), u'q') : u"q");
        }
    }
    DETAIL::useDetectableAutoRepeatX11(true);
    window.close();
}

TEST_F(InputOnXvfb, KeypadKeysCarryTheKeypadFlag)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    const struct {
        const char* name;
        KeySym keysym;
        bool numLock;
        uint32_t keyCode;
        int32_t key;
    } cases[] = {
        {"Return", XK_Return, false, KeyEnter, KeyEnter},
        {"keypad Enter", XK_KP_Enter, false, KeyCodeKeypad | KeyEnter, -1},
        {"Delete", XK_Delete, false, KeyDelete, KeyDelete},
        {"keypad Delete", XK_KP_Delete, false, KeyCodeKeypad | KeyDelete, 0x800000 + ','},
        {"Home", XK_Home, false, KeyHome, KeyHome},
        {"keypad Home", XK_KP_Home, false, KeyCodeKeypad | KeyHome, 0x800000 + '7'},
        {"keypad 5", XK_KP_Begin, true, 0x800035, 0x800035},
        {"keypad decimal", XK_KP_Delete, true, 0x80002C, 0x80002C},
        {"keypad divide", XK_KP_Divide, false, 0x80002F, 0x80002F},
        {"F12", XK_F12, false, 0x1000C, 0x1000C},
    };
    bool numLock = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.numLock != numLock) {
            m_hand->tap(XK_Num_Lock);
            numLock = c.numLock;
        }
        ASSERT_TRUE(pumpUntil([&] { return m_app->of(EventKeyUp).size() >= (numLock ? 1u : 0u); }));
        pumpFor(std::chrono::milliseconds(20));
        m_app->seen.clear();
        m_hand->tap(c.keysym);
        ASSERT_TRUE(appSees(EventKeyUp, 1));
        const Seen down = m_app->of(EventKeyDown).at(0);
        EXPECT_EQ(down.keyCode, c.keyCode);
        EXPECT_EQ(down.key, c.key);
        EXPECT_EQ(m_app->of(EventKeyUp).at(0).keyCode, c.keyCode);
    }
    if (numLock) m_hand->tap(XK_Num_Lock);
    window.close();
}

TEST_F(InputOnXvfb, AltKeysAndF10AreSystemKeysThatTypeNothing)
{
    START_SERVER();
    m_app->setKind(1);
    HMenuBar bar;
    bar.create();
    bar.insertItem(-1, u"Mixer", 700, 0, ModifierAlt | 'M');
    m_app->setMenuBar(bar.handle());
    InputWindow window;
    show(window, 100, 100);
    m_hand->down(XK_Alt_L);
    m_hand->tap(XK_m); // a shortcut with Alt
    m_hand->tap(XK_k); // no shortcut, and no text
    m_hand->up(XK_Alt_L);
    m_hand->tap(XK_F10);
    ASSERT_TRUE(appSees(EventKeyUp, 3));
    pumpFor(std::chrono::milliseconds(50));
    // Alt alone is no key event.
    std::vector<uint32_t> downs;
    for (const Seen& s : m_app->of(EventKeyDown)) downs.push_back(s.keyCode);
    EXPECT_EQ(downs, (std::vector<uint32_t>{ModifierAlt | 'M', ModifierAlt | 'K', 0x1000A}));
    ASSERT_EQ(m_app->of(EventCommand).size(), 1u);
    EXPECT_EQ(m_app->of(EventCommand)[0].command, 700);
    EXPECT_EQ(m_app->typed(), u"");

    m_app->setKind(0);
    m_app->seen.clear();
    m_hand->down(XK_Alt_L);
    m_hand->tap(XK_k);
    m_hand->up(XK_Alt_L);
    ASSERT_TRUE(appSees(EventKeyUp, 1));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_app->typed(), u"");
    window.close();
    bar.destroy();
}

TEST_F(InputOnXvfb, AShortcutToTheZoomCommandZoomsANormalWindow)
{
    START_SERVER();
    m_app->setKind(1);
    HMenuBar bar;
    bar.create();
    bar.insertItem(-1, u"Zoom", CommandZoomWindow, 0, KeyFunction + 6);
    m_app->setMenuBar(bar.handle());
    InputWindow window;
    window.zoom = ZoomSize{420, 260};
    show(window, 100, 100);
    m_hand->tap(XK_F6);
    ASSERT_TRUE(pumpUntil([&] {
        Size size;
        window.getSize(size, true);
        return size == Size{420, 260};
    }));
    EXPECT_TRUE(m_app->of(EventCommand).empty());
    window.close();
    bar.destroy();
}

TEST_F(InputOnXvfb, DeadKeysComposeAndOtherScriptsType)
{
    START_SERVER("de");
    ASSERT_TRUE(DETAIL::hasInputMethodX11());
    InputWindow window;
    show(window, 100, 100);
    // The German layout's dead circumflex (left of 1), then e; the key
    // where a US keyboard has Z types y.
    m_hand->tap(XK_dead_circumflex);
    m_hand->tap(XK_e);
    m_hand->keycodeDown(52, true);
    m_hand->keycodeDown(52, false);
    ASSERT_TRUE(appSees(EventKeyUp, 3));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_app->typed(), u"\u00EAy");
    const std::vector<Seen> downs = m_app->of(EventKeyDown);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].keyCode, uint32_t('^')); // the dead key shows its accent
    EXPECT_EQ(downs[2].keyCode, uint32_t('Y'));
    EXPECT_EQ(downs[2].key, 'Z'); // where a US keyboard has it

    // A layout change while the program runs: the tables follow it.
    ASSERT_EQ(m_server->run({"setxkbmap", "ru"}), 0);
    pumpFor(std::chrono::milliseconds(300));
    m_app->seen.clear();
    m_hand->keycodeDown(38, true); // the A key types ф
    m_hand->keycodeDown(38, false);
    ASSERT_TRUE(appSees(EventKeyUp, 1));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_app->typed(), u"\u0444");
    EXPECT_EQ(m_app->of(EventKeyDown).at(0).keyCode, uint32_t(0x0424));
    window.close();
}

TEST_F(InputOnXvfb, BadInputIsToldOnceOrNotAtAll)
{
    DETAIL::setInputMethodAllowedX11(false);
    START_SERVER();
    EXPECT_FALSE(DETAIL::hasInputMethodX11());
    InputWindow window;
    show(window, 100, 100);
    // Without an input method the symbols still type, Shift included.
    m_hand->tap(XK_a);
    m_hand->down(XK_Shift_L);
    m_hand->tap(XK_a);
    m_hand->up(XK_Shift_L);
    // A keycode the layout gives nothing: a key-down without key part or
    // text; a function key: no text.
    unsigned int unused = 0;
    {
        int minimum = 0, maximum = 0;
        XDisplayKeycodes(m_hand->get(), &minimum, &maximum);
        for (int k = maximum; k >= minimum && !unused; --k) {
            int perKeycode = 0;
            KeySym* symbols = XGetKeyboardMapping(m_hand->get(), KeyCode(k), 1, &perKeycode);
            bool empty = true;
            for (int i = 0; i < perKeycode; ++i) empty = empty && symbols[i] == NoSymbol;
            XFree(symbols);
            if (empty) unused = unsigned(k);
        }
    }
    ASSERT_NE(unused, 0u);
    m_hand->keycodeDown(unused, true);
    m_hand->keycodeDown(unused, false);
    m_hand->tap(XK_F3);
    ASSERT_TRUE(appSees(EventKeyUp, 5));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_app->typed(), u"aA");
    const std::vector<Seen> downs = m_app->of(EventKeyDown);
    ASSERT_EQ(downs.size(), 5u);
    EXPECT_EQ(downs[3].keyCode, 0u);
    EXPECT_EQ(downs[4].keyCode, 0x10003u);

    // A handler closes the window at a key-down: its text and release go
    // nowhere, and what is still queued for it is dropped.
    m_app->seen.clear();
    window.handleKeyDown = [&](const KeyEvent&) {
        window.close();
        return false;
    };
    m_hand->tap(XK_w);
    m_hand->tap(XK_e);
    ASSERT_TRUE(appSees(EventKeyDown, 1));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m_app->of(EventKeyDown).size(), 1u);
    EXPECT_EQ(m_app->typed(), u"");
    EXPECT_EQ(window.getImpl(), nullptr);
}

TEST_F(InputOnXvfb, KeysGoToTheFocusedWindowWhateverThePointerIsOver)
{
    START_SERVER();
    InputWindow parent;
    show(parent, 100, 100);
    // A child window of the focused one, under the pointer.
    Recording<ChildWindow> child;
    WindowParams params;
    params.setRect(10, 10, 100, 100);
    params.setParent(&parent);
    ASSERT_TRUE(child.create(params));
    m_hand->moveTo(150, 150);
    pumpFor(std::chrono::milliseconds(50));
    m_hand->tap(XK_k);
    ASSERT_TRUE(appSees(EventKeyUp, 1));
    EXPECT_EQ(parent.count(EventKeyDown), 1);
    EXPECT_EQ(child.count(EventKeyDown), 0);
    child.close();
    parent.close();
}

// ---- the mouse ----------------------------------------------------------------------

TEST_F(InputOnXvfb, ButtonsAndDoubleClicks)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    m_hand->moveTo(110, 120);
    // One batch: the server stamps the clicks that pair within a few
    // milliseconds however busy the machine.
    m_hand->keycodeDown(m_hand->keycode(XK_Shift_L), true, false);
    m_hand->click(1, 0, false);
    m_hand->keycodeDown(m_hand->keycode(XK_Shift_L), false, false);
    m_hand->click(1, 0, false);    // within 500 ms and 4 pixels: a double click
    m_hand->click(1, 0, false);    // a third press starts over
    m_hand->click(1, 600, false); // too late for a double click
    m_hand->click(3, 0, false);
    m_hand->click(2, 0, false);
    m_hand->sync();
    ASSERT_TRUE(windowSees(window, EventMouse, 12));
    const std::vector<Seen> events = window.of(EventMouse);
    const struct {
        int32_t button, action;
    } expected[] = {
        {MouseLeft, MouseDown},   {MouseLeft, MouseUp},  {MouseLeft, MouseDoubleClick}, {MouseLeft, MouseUp},
        {MouseLeft, MouseDown},   {MouseLeft, MouseUp},  {MouseLeft, MouseDown},        {MouseLeft, MouseUp},
        {MouseRight, MouseDown},  {MouseRight, MouseUp}, {MouseMiddle, MouseDown},      {MouseMiddle, MouseUp},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].button, expected[i].button);
        EXPECT_EQ(events[i].action, expected[i].action);
        EXPECT_EQ(events[i].x, 10);
        EXPECT_EQ(events[i].y, 20);
    }
    // The state during the event: Shift and the button it is about.
    EXPECT_EQ(events[0].modifiers, ModifierShift);
    EXPECT_EQ(events[0].buttonState, uint32_t(MouseLeft));
    EXPECT_EQ(events[1].buttonState, 0u);
    EXPECT_EQ(events[2].modifiers, 0u);
    EXPECT_EQ(events[8].buttonState, uint32_t(MouseRight));
    // Mouse events stay with the window.
    EXPECT_TRUE(m_app->of(EventMouse).empty());
    window.close();
}

TEST_F(InputOnXvfb, ARightPressRaisesTheWindowFirst)
{
    START_SERVER();
    InputWindow lower, upper;
    show(lower, 100, 100);
    show(upper, 150, 150);
    // Both cover 200, 200, the upper one on top. A right press where only
    // the lower one is raises it:
    m_hand->moveTo(120, 120);
    m_hand->click(3);
    ASSERT_TRUE(windowSees(lower, EventMouse, 2));
    ASSERT_TRUE(pumpUntil([&] { return m_hand->topmost() == lower.getNativeHandle(); }));
    m_hand->moveTo(200, 200);
    m_hand->click(1);
    ASSERT_TRUE(windowSees(lower, EventMouse, 4));
    EXPECT_EQ(upper.count(EventMouse), 0);
    lower.close();
    upper.close();
}

namespace {

// The child window a plug-in draws its view into.
class PluginView : public Recording<Hcy::UIA::Window> {
public:
    bool create(const WindowParams& params)
    {
        return createWith(DETAIL::createWindowImpl(this, false), params, int32_t(WindowClassKind::PluginChild),
                          WindowStyle::Child | WindowStyle::Visible, 0, false);
    }
};

} // namespace

// The right button with Ctrl and Alt over a plug-in's view is the host's:
// the window around it gets it, at its own coordinates.
TEST_F(InputOnXvfb, APluginViewHandsCtrlAltRightClicksToItsParent)
{
    START_SERVER();
    InputWindow host;
    show(host, 100, 100);
    PluginView view;
    WindowParams params;
    params.setRect(40, 30, 120, 100);
    params.setParent(&host);
    ASSERT_TRUE(view.create(params));
    m_hand->moveTo(150, 140); // 10, 10 in the view
    pumpFor(std::chrono::milliseconds(50));
    m_hand->click(3);
    ASSERT_TRUE(windowSees(view, EventMouse, 2));
    m_hand->down(XK_Control_L);
    m_hand->down(XK_Alt_L);
    m_hand->click(3, 600); // late enough to be no double click
    m_hand->click(1);      // only the right button is handed on
    m_hand->up(XK_Alt_L);
    m_hand->up(XK_Control_L);
    ASSERT_TRUE(windowSees(host, EventMouse, 2));
    ASSERT_TRUE(windowSees(view, EventMouse, 4));
    const std::vector<Seen> handed = host.of(EventMouse);
    EXPECT_EQ(handed[0].button, MouseRight);
    EXPECT_EQ(handed[0].action, MouseDown);
    EXPECT_EQ(handed[0].x, 50);
    EXPECT_EQ(handed[0].y, 40);
    EXPECT_EQ(handed[1].action, MouseUp);
    const std::vector<Seen> own = view.of(EventMouse);
    EXPECT_EQ(own[0].button, MouseRight);
    EXPECT_EQ(own[0].x, 10);
    EXPECT_EQ(own[2].button, MouseLeft);
    view.close();
    host.close();
}

TEST_F(InputOnXvfb, WheelNotchesAndTheirDirections)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    m_hand->moveTo(130, 140);
    m_hand->click(4);
    m_hand->click(5);
    m_hand->down(XK_Shift_L);
    m_hand->click(4);
    m_hand->up(XK_Shift_L);
    m_hand->click(6);
    m_hand->click(7);
    ASSERT_TRUE(windowSees(window, EventMouseWheel, 5));
    const std::vector<Seen> wheel = window.of(EventMouseWheel);
    const int32_t deltas[] = {120, -120, 120, 120, -120};
    const int32_t vertical[] = {1, 1, 0, 0, 0};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wheel[i].delta, deltas[i]);
        EXPECT_EQ(wheel[i].vertical, vertical[i]);
        EXPECT_EQ(wheel[i].x, 30);
        EXPECT_EQ(wheel[i].y, 40);
    }
    EXPECT_EQ(wheel[2].modifiers, ModifierShift);
    // A notch is no button.
    EXPECT_EQ(window.count(EventMouse), 0);
    window.close();
}

TEST_F(InputOnXvfb, EnteringMovingAndLeaving)
{
    START_SERVER();
    InputWindow window;
    show(window, 100, 100);
    m_hand->moveTo(150, 160);
    m_hand->moveTo(151, 161);
    m_hand->moveTo(700, 700);
    ASSERT_TRUE(windowSees(window, EventMouseLeave, 1));
    std::vector<int32_t> types;
    for (const Seen& s : window.seen) types.push_back(s.type);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), EventMouseEnter);
    EXPECT_EQ(types.back(), EventMouseLeave);
    EXPECT_EQ(window.count(EventMouseEnter), 1);
    EXPECT_GE(window.count(EventMouseMove), 1);
    EXPECT_EQ(window.count(EventMouseDrag), 0);
    EXPECT_EQ(window.seen.front().x, 50);
    EXPECT_EQ(window.seen.front().y, 60);
    EXPECT_EQ(window.seen.back().x, 0);
    EXPECT_EQ(window.seen.back().y, 0);
    window.close();
}

TEST_F(InputOnXvfb, ADragIsADragOnlyWithCaptureOnButton)
{
    START_SERVER();
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture);
        InputWindow window;
        window.setCaptureOnButton(capture);
        show(window, 100, 100);
        m_hand->moveTo(120, 120);
        ASSERT_TRUE(windowSees(window, EventMouseMove, 1));
        window.seen.clear();
        m_hand->button(1, true);
        ASSERT_TRUE(windowSees(window, EventMouse, 1));
        auto* impl = dynamic_cast<DETAIL::WindowImplBaseX11*>(window.getImpl());
        ASSERT_NE(impl, nullptr);
        EXPECT_EQ(impl->hasCapture(), capture);
        // Out of the window and on: the window still hears of it.
        m_hand->moveTo(140, 130);
        m_hand->moveTo(600, 500);
        ASSERT_TRUE(pumpUntil([&] {
            const auto moves = window.of(capture ? EventMouseDrag : EventMouseMove);
            return !moves.empty() && moves.back().x == 500;
        }));
        EXPECT_EQ(window.count(capture ? EventMouseMove : EventMouseDrag), 0);
        EXPECT_EQ(window.count(EventMouseLeave), 0); // a drag is no leaving
        m_hand->button(1, false);
        ASSERT_TRUE(windowSees(window, EventMouse, 2));
        EXPECT_FALSE(impl->hasCapture());
        // Released outside: now the pointer has left.
        ASSERT_TRUE(windowSees(window, EventMouseLeave, 1));
        EXPECT_EQ(window.count(EventWindowCaptureLost), 0);
        window.close();
        m_hand->moveTo(1900, 1000);
    }
}

TEST_F(InputOnXvfb, ALostCaptureIsReported)
{
    START_SERVER();
    InputWindow a, b;
    show(a, 100, 100);
    show(b, 500, 100);
    auto* implA = dynamic_cast<DETAIL::WindowImplBaseX11*>(a.getImpl());
    auto* implB = dynamic_cast<DETAIL::WindowImplBaseX11*>(b.getImpl());
    // Another window of ours takes it.
    a.captureMouse();
    EXPECT_TRUE(implA->hasCapture());
    b.captureMouse();
    EXPECT_FALSE(implA->hasCapture());
    EXPECT_TRUE(implB->hasCapture());
    EXPECT_EQ(a.count(EventWindowCaptureLost), 1);
    EXPECT_EQ(b.count(EventWindowCaptureLost), 0);
    // The server ends the grab of a window that is hidden.
    b.setVisible(false);
    ASSERT_TRUE(windowSees(b, EventWindowCaptureLost, 1));
    EXPECT_FALSE(implB->hasCapture());
    // Let go on purpose: no report.
    a.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return m_hand->viewable(a.getNativeHandle()); }));
    a.captureMouse();
    EXPECT_TRUE(a.releaseMouse());
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(a.count(EventWindowCaptureLost), 1);
    a.close();
    b.close();
}

// A press opens a window that asks for the pointer before it can be held
// (a window manager shows the window a little later): the grab is refused.
// The pressed window must not keep the server's grab then, or every click
// on the new window, once it shows, would go on to the pressed one.
TEST_F(InputOnXvfb, ARefusedCaptureLeavesThePointerToTheWindowUnderIt)
{
    START_SERVER();
    InputWindow opener, opened;
    opener.setCaptureOnButton(true);
    show(opener, 100, 100);
    m_hand->moveTo(150, 150);
    m_hand->button(1, true);
    ASSERT_TRUE(windowSees(opener, EventMouse, 1));
    auto* openerImpl = dynamic_cast<DETAIL::WindowImplBaseX11*>(opener.getImpl());
    ASSERT_NE(openerImpl, nullptr);
    EXPECT_TRUE(openerImpl->hasCapture());

    WindowParams params;
    params.setRect(500, 100, 200, 150);
    params.styleFlags = PopupNoCaption | PopupNoActivate;
    ASSERT_TRUE(opened.create(params));
    opened.captureMouse(); // not shown yet: refused
    auto* openedImpl = dynamic_cast<DETAIL::WindowImplBaseX11*>(opened.getImpl());
    ASSERT_NE(openedImpl, nullptr);
    EXPECT_FALSE(openedImpl->hasCapture());
    EXPECT_FALSE(openerImpl->hasCapture());
    EXPECT_EQ(opener.count(EventWindowCaptureLost), 1);
    opened.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return m_hand->viewable(opened.getNativeHandle()); }));
    m_hand->button(1, false);
    m_hand->moveTo(550, 150);
    m_hand->click(1);
    const bool seen = windowSees(opened, EventMouse, 2);
    pumpFor(std::chrono::milliseconds(50));
    // The opener heard its own press and release, nothing of the click.
    EXPECT_EQ(opener.count(EventMouse), 2);
    ASSERT_TRUE(seen) << "the click on the window shown";
    const std::vector<Seen> clicks = opened.of(EventMouse);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].action, MouseDown);
    EXPECT_EQ(clicks[1].action, MouseUp);
    EXPECT_EQ(clicks[0].x, 50);
    EXPECT_EQ(clicks[0].y, 50);
    opened.close();
    opener.close();
}
