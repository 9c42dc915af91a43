// Beat sync in the running program, heard on its master output: a new
// user's music folder holds two click tracks, 124 BPM with its first beat at
// 0.100 s and 128 BPM with its first at 0.370 s; they are imported through
// the collection's menu and loaded into decks A and B from the track list's
// menu (the program analyses what a deck loads: tempo and beat grid). A MIDI
// controller of the test, on the test's Jack server at 128 frames, works the
// mapped controls: it pans deck A hard left and deck B hard right (so that
// the master's left channel carries A alone and its right B alone), plays
// both decks once both tempos are known (the decks' "BPM" sent back to it),
// and presses deck B's "Beat Sync". A Jack client of the test records the
// program's master output. From two seconds after the press, every click of
// B lies within 1 ms of A's, and deck B's "Phase Monitor", sent back to the
// controller as a control change, stays within 0.01 beat of none.
//
// Thirty seconds of audio are judged here; the benchmark SyncPhaseBench
// carries the ten-minute run.

#include "tests/app/ControllerMapping.h"
#include "tests/app/NewUserScreen.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {
namespace sync_e2e {

using namespace NewUserScreen;

constexpr uint32_t kRate = 48000;
constexpr double kBpmA = 124.0, kBpmB = 128.0;
constexpr double kFirstA = 0.100, kFirstB = 0.370;
constexpr double kJudged = 30.0;  // seconds of audio after the settling
constexpr double kSettle = 2.0;   // seconds after the press
constexpr double kTolerance = 0.001;

// The controls the controller works, as the program's tables have them.
constexpr int32_t kDeckPlay = 100, kBeatSync = 125, kDeckBalance = 127, kPhaseMonitor = 512, kDeckBpm = 2238;
// Its notes and control changes (channel 1).
constexpr uint8_t kNotePlayA = 60, kNotePlayB = 62, kNoteSyncB = 64;
constexpr uint8_t kCcBalanceA = 10, kCcBalanceB = 11, kCcMonitorB = 20, kCcBpmA = 21, kCcBpmB = 22;

// Menu entries of a track list row: "Edit", then "Load Track in Deck A",
// "Load Track in Deck B".
constexpr int kLoadIntoDeckA = 1, kLoadIntoDeckB = 2;

// A click track (a 1.5 kHz click on every beat, louder on the bar's first)
// at 44.1 kHz, 16-bit stereo.
bool writeClicks(const fs::path& path, double bpm, double first, double seconds)
{
    const uint32_t rate = 44100;
    TestSupport::StereoSamples samples(size_t(seconds * rate) * 2, 0.0f);
    const double beat = 60.0 / bpm;
    for (int64_t b = 0;; ++b) {
        const size_t at = size_t((first + double(b) * beat) * rate);
        if (at >= samples.size() / 2) break;
        const float gain = b % 4 == 0 ? 0.9f : 0.6f;
        for (size_t i = 0; i < size_t(0.01 * rate) && at + i < samples.size() / 2; ++i) {
            const double t = double(i) / rate;
            const float v = gain * float(std::sin(2.0 * M_PI * 1500.0 * t) * std::exp(-t / 0.002));
            samples[2 * (at + i)] = samples[2 * (at + i) + 1] = v;
        }
    }
    return TestSupport::writeWav16(path.string(), samples, rate);
}

// The controller's mapping: the notes play decks A and B and press deck
// B's "Beat Sync" (a press each), the control changes pan the decks; deck
// B's "Phase Monitor" and both decks' "BPM" go back out as control changes.
std::string controllerBlob(const std::string& in, const std::string& out)
{
    ControllerMapping::MappingMaker maker;
    ControlManager& c = maker.controls;
    c.addControl(1, u"Beat Sync", kBeatSync, 4, 2, ControlValue::fromInt(0), ControlValue::fromInt(1),
                 ControlValue::fromInt(0));
    c.addControl(1, u"Deck Balance", kDeckBalance, 4, 4, ControlValue::fromFloat(-1.0f), ControlValue::fromFloat(1.0f),
                 ControlValue::fromFloat(0.0f));
    c.addControl(1, u"Phase Monitor", kPhaseMonitor, 5, 0, ControlValue::fromFloat(-0.5f),
                 ControlValue::fromFloat(0.5f), ControlValue::fromFloat(0.0f));
    c.addControl(0, u"BPM", kDeckBpm, 4, 4, ControlValue::fromFloat(0.0f), ControlValue::fromFloat(300.0f),
                 ControlValue::fromFloat(0.0f));
    for (int32_t id : {kBeatSync, kDeckBalance, kPhaseMonitor, kDeckBpm}) c.addToCategory(u"Test", id);
    DeviceIOBase* device = maker.manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    if (!device) return "";
    device->selectInPortByName(Hcy::GP::toWideString(in));
    device->selectOutPortByName(Hcy::GP::toWideString(out));
    DeviceIOControlBridge& bridge = device->bridge();
    struct Binding {
        DeviceIOControl::Direction direction;
        int32_t id;
        int32_t deck;
        const char16_t* element;
        bool press;
    } const bindings[] = {
        {DeviceIOControl::Input, kDeckPlay, 0, u"Ch01.Note.C4", true},
        {DeviceIOControl::Input, kDeckPlay, 1, u"Ch01.Note.D4", true},
        {DeviceIOControl::Input, kBeatSync, 1, u"Ch01.Note.E4", true},
        {DeviceIOControl::Input, kDeckBalance, 0, u"Ch01.CC.010", false},
        {DeviceIOControl::Input, kDeckBalance, 1, u"Ch01.CC.011", false},
        {DeviceIOControl::Output, kPhaseMonitor, 1, u"Ch01.CC.020", false},
        {DeviceIOControl::Output, kDeckBpm, 0, u"Ch01.CC.021", false},
        {DeviceIOControl::Output, kDeckBpm, 1, u"Ch01.CC.022", false},
    };
    for (const Binding& b : bindings) {
        ControlAccessor* a = bridge.addAccessor(b.direction, b.id);
        if (!a || !a->setAssignment(b.deck) || !bridge.bindAccessor(a, device->findElement(b.direction, b.element)))
            return "";
        if (b.press && !a->trySetInteractionMode(InteractionToggle)) return "";
    }
    Hcy::GP::String text;
    if (!maker.manager.writeMappingBlob(text, 1)) return "";
    return Hcy::GP::toUtf8(text);
}

// The last value of a control change the controller heard, -1 for none.
int lastCc(const TestSupport::JackMidiClient& pad, uint8_t cc, size_t from = 0, std::vector<int>* all = nullptr)
{
    int last = -1;
    const auto heard = pad.received();
    for (size_t i = from; i < heard.size(); ++i) {
        const auto& m = heard[i];
        if (m.size() == 3 && m[0] == 0xB0 && m[1] == cc) {
            last = m[2];
            if (all) all->push_back(m[2]);
        }
    }
    return last;
}

// A client of the test that records the program's master output, every
// frame from its start.
struct MasterRecorder {
    explicit MasterRecorder(size_t frames) : left(frames), right(frames) {}
    ~MasterRecorder()
    {
        if (probe.client) jack_deactivate(probe.client);
    }
    bool start()
    {
        inLeft = probe.input("left");
        inRight = probe.input("right");
        jack_set_process_callback(probe.client, &MasterRecorder::process, this);
        return inLeft && inRight && jack_activate(probe.client) == 0;
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<MasterRecorder*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->inLeft, n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->inRight, n));
        size_t at = self->filled.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n && at < self->left.size(); ++i, ++at) {
            self->left[at] = l[i];
            self->right[at] = r[i];
        }
        self->filled.store(at, std::memory_order_release);
        return 0;
    }
    TestSupport::JackProbe probe;
    jack_port_t* inLeft = nullptr;
    jack_port_t* inRight = nullptr;
    std::vector<float> left, right;
    std::atomic<size_t> filled{0};
};

// The clicks of a channel: the first sample over a tenth of the channel's
// peak after 150 ms under it, placed between samples (seconds).
std::vector<double> clicksIn(const std::vector<float>& x, size_t frames)
{
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(x[i]));
    const float threshold = 0.1f * peak;
    std::vector<double> out;
    int64_t quietSince = -int64_t(kRate);
    float last = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        const float v = std::fabs(x[i]);
        if (v > threshold) {
            if (double(int64_t(i) - quietSince) > 0.15 * kRate && peak > 0.0f) {
                const double f = std::clamp(double((threshold - last) / std::max(v - last, 1e-9f)), 0.0, 1.0);
                out.push_back((double(i) - 1.0 + f) / kRate);
            }
            quietSince = int64_t(i);
        }
        last = v;
    }
    return out;
}

double medianInterval(const std::vector<double>& t, double from, double to)
{
    std::vector<double> d;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i - 1] >= from && t[i] <= to) d.push_back(t[i] - t[i - 1]);
    if (d.empty()) return 0.0;
    std::sort(d.begin(), d.end());
    return d[d.size() / 2];
}

struct Runs {
    pid_t pid = -1;
    ~Runs() { endProgram(pid); } // asked to quit first: a Jack client killed holds the server
};

} // namespace sync_e2e
} // namespace

TEST(SorvaneSync, DeckBSyncedFromItsControllerPlaysItsBeatsOnDeckAsOnTheMaster)
{
    using namespace sync_e2e;
    REQUIRE_XVFB(server);
    TestSupport::JackTestServer jack(kRate, 128);
    if (!jack.running()) GTEST_SKIP() << "Jack server unavailable: " << jack.whyNotRunning();
    TestSupport::JackMidiClient pad("sync-pad");
    ASSERT_TRUE(pad.ok());
    const std::string controllers = controllerBlob(pad.outName(), pad.inName());
    ASSERT_FALSE(controllers.empty());

    const std::vector<std::string> titles = {"clicks a", "clicks b"};
    const Drawn drawn = drawFromTheResources(titles);
    ASSERT_TRUE(drawn.why.empty()) << drawn.why;
    User user;
    const fs::path music = user.out("music");
    fs::create_directories(music);
    ASSERT_TRUE(writeClicks(music / "clicks a.wav", kBpmA, kFirstA, 70.0));
    ASSERT_TRUE(writeClicks(music / "clicks b.wav", kBpmB, kFirstB, 70.0));
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << settingsEntry("Audio.DriverName", 3, "Jack") << settingsEntry("Audio.DeviceName.Win", 3, "Jack audio device")
        << settingsEntry("DeviceIO.Config.Controller", 3, controllers)
        << settingsEntry("Browser.Dir.Music", 7, music.string() + "/") << settingsEntry("Version", 1, "3")
        << "</SorvaneSettings></HcyXML>\n";
    const fs::path log = rootOf(user) / "Sorvane.log";

    // Room for a slow machine's start of play and travel of the press.
    const size_t frames = size_t((kSettle + kJudged + 60.0) * kRate);
    MasterRecorder recorder(frames);
    ASSERT_TRUE(recorder.start());

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Runs run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    const int width = main->width, height = main->height;
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - expected.stripHeight);
    const auto at = cells.find(kMicroRow);
    ASSERT_NE(at, cells.end());
    const Hcy::UIA::Rect deckA = moved(at->second, 0, expected.stripHeight);
    Desk desk(server.display(), screen.x(), main->id, width, height);
    const auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    // "Import Music Folders" from the collection's menu.
    std::vector<Hcy::UIA::Point> tree;
    ASSERT_TRUE(eventually([&] { return (tree = DeckScreen::find(shoot(), width, height, drawn.treeRows, false)).size() == 1; }));
    const int probeX = (int(tree[0].x) + drawn.treeRows.width + width) / 2;
    ASSERT_EQ(desk.chooseAt(tree[0].x + 60, tree[0].y + drawn.treeRowMiddle, 2), "");
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] { return (tops = rowTops(shoot(), probeX, height)).size() == 2; }))
        << tops.size() << " rows; " << logText(log);

    // The 124 BPM track into deck A (its title shows in A's row), the other
    // into deck B.
    const auto shownInA = [&] {
        std::string shown;
        eventually([&] {
            const auto shot = shoot();
            for (const std::string& title : titles)
                if (DeckScreen::matchesAt(shot, drawn.rowWith.at(title), deckA.left, deckA.top)) shown = title;
            return !shown.empty();
        });
        return shown;
    };
    ASSERT_EQ(desk.chooseAt(probeX, tops[0] + 4, kLoadIntoDeckA), "");
    size_t rowA = 0;
    if (shownInA() != titles[0]) {
        rowA = 1;
        ASSERT_EQ(desk.chooseAt(probeX, tops[1] + 4, kLoadIntoDeckA), "");
        ASSERT_EQ(shownInA(), titles[0]);
    }
    ASSERT_EQ(desk.chooseAt(probeX, tops[1 - rowA] + 4, kLoadIntoDeckB), "");

    // The controller joins the program; both tempos become known (the
    // analysis of a loaded track runs in the background): their "BPM" comes
    // back as other than none. Then the recorder joins.
    ASSERT_TRUE(eventually([&] { return !pad.peers(false).empty() && !pad.peers(true).empty(); })) << logText(log);
    ASSERT_TRUE(eventually([&] { return lastCc(pad, kCcBpmA) > 0 && lastCc(pad, kCcBpmB) > 0; }))
        << "the decks' tempos never came: " << logText(log);
    ASSERT_TRUE(recorder.probe.connect("HcySorvane:Out 1", "probe:left"));
    ASSERT_TRUE(recorder.probe.connect("HcySorvane:Out 2", "probe:right"));

    // A hard left, B hard right, both playing.
    pad.send({0xB0, kCcBalanceA, 0});
    pad.send({0xB0, kCcBalanceB, 127});
    for (uint8_t note : {kNotePlayA, kNotePlayB}) {
        pad.send({0x90, note, 127});
        pad.send({0x80, note, 0});
    }
    ASSERT_TRUE(eventually([&] { return pad.sent(); }));
    // Two seconds of both decks apart, then B's "Beat Sync".
    const auto recorded = [&] { return double(recorder.filled.load()) / kRate; };
    ASSERT_TRUE(eventually([&] {
        const size_t n = recorder.filled.load();
        return n > 4 * kRate && clicksIn(recorder.right, n).size() > 2 && clicksIn(recorder.left, n).size() > 2;
    })) << "the decks are not heard apart on the master's two sides";
    const double pressedAt = recorded();
    const size_t heardBefore = pad.received().size();
    pad.send({0x90, kNoteSyncB, 127});
    pad.send({0x80, kNoteSyncB, 0});
    const double from = pressedAt + kSettle + 0.5; // half a second for the press to travel
    ASSERT_TRUE(eventually([&] { return recorded() >= from || !stillRuns(run.pid); }));
    // The Phase Monitor as it stands once settled, and every change after.
    const size_t settled = pad.received().size();
    const int settledMonitor = lastCc(pad, kCcMonitorB, heardBefore);
    ASSERT_TRUE(eventually([&] { return recorded() >= from + kJudged || !stillRuns(run.pid); }));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err")) << logText(log);
    const size_t n = recorder.filled.load();
    std::vector<int> monitor;
    if (settledMonitor >= 0) monitor.push_back(settledMonitor);
    lastCc(pad, kCcMonitorB, settled, &monitor);

    const std::vector<double> a = clicksIn(recorder.left, n), b = clicksIn(recorder.right, n);
    // Each side carries its own deck: A at 124 BPM throughout, B at 128
    // before the press and at A's tempo after it.
    EXPECT_NEAR(medianInterval(a, 0.0, double(n) / kRate), 60.0 / kBpmA, 0.001);
    EXPECT_NEAR(medianInterval(b, 0.0, pressedAt), 60.0 / kBpmB, 0.001);
    EXPECT_NEAR(medianInterval(b, from, double(n) / kRate), 60.0 / kBpmA, 0.001);
    double worst = 0.0, sum = 0.0;
    size_t judged = 0, j = 0;
    for (double t : b) {
        if (t < from || t > from + kJudged) continue;
        while (j + 1 < a.size() && std::fabs(a[j + 1] - t) <= std::fabs(a[j] - t)) ++j;
        ASSERT_FALSE(a.empty());
        const double off = t - a[j];
        worst = std::max(worst, std::fabs(off));
        sum += off;
        ++judged;
    }
    std::printf("B's clicks against A's over %zu clicks from %.1f s: mean %+.3f ms, max %.3f ms\n", judged, from,
                judged ? 1000.0 * sum / double(judged) : 0.0, 1000.0 * worst);
    EXPECT_GT(judged, size_t(kJudged * kBpmA / 60.0) - 3);
    EXPECT_LE(worst, kTolerance) << "B's clicks lie up to " << worst * 1000.0 << " ms from A's";

    // The Phase Monitor of deck B, as the controller heard it from the
    // settling on: within 0.01 beat of none (control change 0..127 over
    // -0.5..0.5 beat).
    ASSERT_FALSE(monitor.empty()) << "the Phase Monitor never came back";
    std::string seen;
    double worstMonitor = 0.0;
    for (int cc : monitor) {
        seen += std::to_string(cc) + " ";
        worstMonitor = std::max(worstMonitor, std::fabs(-0.5 + double(cc) / 127.0));
    }
    EXPECT_LE(worstMonitor, 0.01) << "Phase Monitor of B as control changes: " << seen;
    // SIGTERM quits as closing the window does, without asking.
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    run.pid = -1;
}
