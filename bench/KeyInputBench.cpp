// Key presses typed through the X server (XTest) under Xvfb, 10,000 presses
// and releases per iteration, in chunks of 500 that are read before the
// next are sent (so the server never holds more than a chunk for a
// reader). Cases, in the same run, on the same server, with the same keys:
//   BM_WindowKeys  our path: the GUI thread's loop takes the events from the
//                  display, the focused window turns each press into a
//                  key-down and a character (through the input method),
//                  each release into a key-up, and a handler counts them;
//   BM_BareXlib    the peer: a plain X window of its own connection, the
//                  focus on it, an XNextEvent loop that reads the same
//                  events and looks each press's text up (XLookupString);
//   BM_WindowKeysToKeyboardDevice  our path as the program runs it with
//                  keyboard mappings: BM_WindowKeys with each key-down and
//                  key-up handed to the device-I/O manager, whose keyboard
//                  device names the key ("S", "O", ...) and sets the
//                  control bound to it; beside BM_WindowKeys (same keys,
//                  same window, same counting): what the mappings add.
// Every side checks that it saw every press, release and character (the
// device side also that each press and release moved its control), and
// the text typed is compared with the keys sent. Times are wall-clock per
// iteration; the summary prints the ratios of medians per key.
#include "bench/BenchSupport.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Hcy::UIA;

namespace {

constexpr int kKeys = 10000;
constexpr int kChunk = 500;
const char kLetters[] = "sorvanedckmix";

std::unique_ptr<TestSupport::XvfbTestServer> g_server;
std::unique_ptr<TestSupport::XTestHand> g_hand;
std::vector<unsigned int> g_keycodes; // the keys of one iteration, in order

class Typed : public PopupWindow {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        switch (type) {
        case EventKeyDown:
            ++downs;
            if (keyboard) {
                const auto* key = static_cast<const KeyEvent*>(event);
                used += keyboard->handleKey(true, key->keyCode, key->firstPress);
            }
            return true;
        case EventKeyUp:
            ++ups;
            if (keyboard) used += keyboard->handleKey(false, static_cast<const KeyEvent*>(event)->keyCode, false);
            return true;
        case EventChar:
            ++chars;
            if (keepText) text.push_back(static_cast<const char16_t*>(event)[0]);
            return true;
        default: return PopupWindow::handleEvent(type, event);
        }
    }
    int64_t downs = 0, ups = 0, chars = 0, used = 0;
    bool keepText = false;
    std::u16string text;
    DeviceIOManager* keyboard = nullptr; // keys to the mappings when set
};

// A keyboard device with every letter typed mapped: each its own control
// (a button), set by the key's press and cleared by its release.
struct KeyMappings {
    static constexpr int32_t kFirstControl = 9000;
    ControlManager controls;
    DeviceIOManager manager{&controls};
    bool make()
    {
        manager.registerFactories({{DeviceIOManager::kGenericKeyboard, [](ControlManager* c) {
                                        return std::make_unique<DeviceIO_GenericKeyboard>(c);
                                    }}});
        manager.rescanPorts();
        DeviceIOBase* device = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
        if (!device) return false;
        for (size_t i = 0; i + 1 < sizeof kLetters; ++i) {
            const char16_t name[2] = {char16_t(kLetters[i] - 'a' + 'A'), 0};
            if (device->findElement(DeviceIOControl::Input, name)) continue;
            const int32_t id = kFirstControl + int32_t(i);
            controls.addControl(1, Hcy::GP::String(u"Key ") + name, id, 1, 2, ControlValue::fromInt(0),
                                ControlValue::fromInt(1), ControlValue::fromInt(0));
            controls.addToCategory(u"Bench", id);
            if (!device->addUnknownControl(DeviceIOControl::Input, name, 0)) return false;
            ControlAccessor* accessor = device->bridge().addAccessor(DeviceIOControl::Input, id);
            if (!accessor || !device->bridge().bindAccessor(accessor, device->findElement(DeviceIOControl::Input, name)))
                return false;
        }
        manager.setInputActive(true);
        return true;
    }
};
std::unique_ptr<KeyMappings> g_mappings;

std::unique_ptr<Typed> g_window;

struct BareWindow {
    Display* display = nullptr;
    ::Window window = 0;
};
BareWindow g_bare;

// Waits until the server says the window has the keyboard.
bool focusOn(Display* connection, ::Window window)
{
    for (int i = 0; i < 500; ++i) {
        XSetInputFocus(connection, window, RevertToParent, CurrentTime);
        XSync(connection, False);
        if (g_hand->focus() == window) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void sendChunk(int first)
{
    for (int i = first; i < first + kChunk; ++i) {
        XTestFakeKeyEvent(g_hand->get(), g_keycodes[size_t(i)], True, 0);
        XTestFakeKeyEvent(g_hand->get(), g_keycodes[size_t(i)], False, 0);
    }
    XFlush(g_hand->get());
}

// Our path: one iteration. False when an event went missing.
bool typeThroughWindow()
{
    const int64_t ups = g_window->ups;
    for (int first = 0; first < kKeys; first += kChunk) {
        sendChunk(first);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_window->ups - ups < first + kChunk) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            waitAndProcessEvents(100);
        }
    }
    return true;
}

// The peer: one iteration; the text typed when asked.
bool typeThroughBareXlib(int64_t& downs, int64_t& ups, int64_t& chars, std::string* text = nullptr)
{
    int64_t releases = 0;
    for (int first = 0; first < kKeys; first += kChunk) {
        sendChunk(first);
        while (releases < first + kChunk) {
            XEvent event;
            XNextEvent(g_bare.display, &event);
            if (event.type == KeyPress) {
                ++downs;
                char buffer[16];
                KeySym keysym = NoSymbol;
                const int length = XLookupString(&event.xkey, buffer, int(sizeof buffer), &keysym, nullptr);
                chars += length;
                if (text) text->append(buffer, size_t(length));
            } else if (event.type == KeyRelease) {
                ++ups;
                ++releases;
            }
        }
    }
    return true;
}

void BM_WindowKeys(benchmark::State& state)
{
    if (!focusOn(g_hand->get(), ::Window(g_window->getNativeHandle()))) {
        state.SkipWithError("the window did not get the keyboard");
        return;
    }
    const int64_t downs = g_window->downs, ups = g_window->ups, chars = g_window->chars;
    for (auto _ : state) {
        if (!typeThroughWindow()) {
            state.SkipWithError("a key went missing");
            return;
        }
    }
    const int64_t expected = int64_t(state.iterations()) * kKeys;
    if (g_window->downs - downs != expected || g_window->ups - ups != expected || g_window->chars - chars != expected)
        state.SkipWithError("not every key gave its key-down, character and key-up");
    state.SetItemsProcessed(expected);
}

void BM_WindowKeysToKeyboardDevice(benchmark::State& state)
{
    if (!focusOn(g_hand->get(), ::Window(g_window->getNativeHandle()))) {
        state.SkipWithError("the window did not get the keyboard");
        return;
    }
    g_window->keyboard = &g_mappings->manager;
    const int64_t downs = g_window->downs, ups = g_window->ups, chars = g_window->chars, used = g_window->used;
    for (auto _ : state) {
        if (!typeThroughWindow()) {
            state.SkipWithError("a key went missing");
            break;
        }
    }
    g_window->keyboard = nullptr;
    const int64_t expected = int64_t(state.iterations()) * kKeys;
    if (g_window->downs - downs != expected || g_window->ups - ups != expected || g_window->chars - chars != expected)
        state.SkipWithError("not every key gave its key-down, character and key-up");
    if (g_window->used - used != 2 * expected) state.SkipWithError("not every press and release reached its mapping");
    state.SetItemsProcessed(expected);
}

void BM_BareXlib(benchmark::State& state)
{
    if (!focusOn(g_hand->get(), g_bare.window)) {
        state.SkipWithError("the window did not get the keyboard");
        return;
    }
    int64_t downs = 0, ups = 0, chars = 0;
    for (auto _ : state) typeThroughBareXlib(downs, ups, chars);
    const int64_t expected = int64_t(state.iterations()) * kKeys;
    if (downs != expected || ups != expected || chars != expected)
        state.SkipWithError("not every key gave its press, text and release");
    state.SetItemsProcessed(expected);
}

BENCHMARK(BM_WindowKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareXlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowKeysToKeyboardDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    g_server = std::make_unique<TestSupport::XvfbTestServer>();
    if (!g_server->running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", g_server->whyNotRunning().c_str());
        return 1;
    }
    if (g_server->run({"setxkbmap", "us"}) != 0 || !createAsyncEventWindow() ||
        !connectDisplayX11(g_server->display().c_str()) || !registerWindowClasses()) {
        std::fprintf(stderr, "no display for the windows\n");
        return 1;
    }
    refreshMonitors();
    initKeyTables();
    refreshKeyLayout();
    g_hand = std::make_unique<TestSupport::XTestHand>(g_server->display());
    for (int i = 0; i < kKeys; ++i)
        g_keycodes.push_back(g_hand->keycode(KeySym(kLetters[size_t(i) % (sizeof kLetters - 1)])));

    g_mappings = std::make_unique<KeyMappings>();
    if (!g_mappings->make()) {
        std::fprintf(stderr, "the keyboard mappings were not made\n");
        return 1;
    }
    g_window = std::make_unique<Typed>();
    WindowParams params;
    params.setRect(0, 0, 400, 300);
    params.styleFlags = PopupNoCaption;
    if (!g_window->create(params)) return 1;
    g_window->setVisible(true);
    g_bare.display = XOpenDisplay(g_server->display().c_str());
    g_bare.window = XCreateSimpleWindow(g_bare.display, DefaultRootWindow(g_bare.display), 500, 0, 400, 300, 0, 0, 0);
    XSelectInput(g_bare.display, g_bare.window, KeyPressMask | KeyReleaseMask);
    XMapWindow(g_bare.display, g_bare.window);
    XSync(g_bare.display, False);
    for (int i = 0; i < 100 && !g_hand->viewable(g_window->getNativeHandle()); ++i) waitAndProcessEvents(10);

    // The same keys, the same text on both sides.
    std::string expected;
    for (int i = 0; i < kKeys; ++i) expected.push_back(kLetters[size_t(i) % (sizeof kLetters - 1)]);
    g_window->keepText = true;
    if (!focusOn(g_hand->get(), ::Window(g_window->getNativeHandle())) || !typeThroughWindow() ||
        std::u16string(expected.begin(), expected.end()) != g_window->text) {
        std::fprintf(stderr, "our path did not type the keys sent\n");
        return 1;
    }
    g_window->keepText = false;
    std::string bareText;
    int64_t downs = 0, ups = 0, chars = 0;
    if (!focusOn(g_hand->get(), g_bare.window) || !typeThroughBareXlib(downs, ups, chars, &bareText) ||
        bareText != expected) {
        std::fprintf(stderr, "the bare loop did not type the keys sent\n");
        return 1;
    }

    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_BareXlib");
    std::printf("  %d XTest key presses and releases under Xvfb (wall time):\n", kKeys);
    const double ours = reporter.seconds("BM_WindowKeys"), peer = reporter.seconds("BM_BareXlib");
    reporter.ratio("keys through a focused window's handlers / a bare Xlib event loop",
                   RatioReporter::quotient(ours, peer), Target::atMost(2.0), Timing::Wall, "x",
                   RatioReporter::perItemPair(ours, peer, kKeys, "key"));
    const double mapped = reporter.seconds("BM_WindowKeysToKeyboardDevice");
    reporter.ratio("keys through the window and the keyboard device's mappings / through the window alone",
                   RatioReporter::quotient(mapped, ours), Target::atMost(1.25), Timing::Wall, "x",
                   RatioReporter::perItemPair(mapped, ours, kKeys, "key"));
    benchmark::Shutdown();
    g_window->close();
    XDestroyWindow(g_bare.display, g_bare.window);
    XCloseDisplay(g_bare.display);
    g_hand.reset();
    g_mappings.reset();
    disconnectDisplayX11();
    destroyAsyncEventWindow();
    return reporter.allMet() ? 0 : 2;
}
