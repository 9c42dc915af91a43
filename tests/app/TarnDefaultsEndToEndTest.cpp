// A user's first effects controller in the running program, through the
// tests' hardware service started by the program: the unit the service
// announces, with no mapping in the user's settings, gets the installation's
// default mapping of the first deck pair and the question whether its effect
// presets should be taken; answered yes, they are (the settings written at
// quit hold them), and neither file fails.
// The unit's left PLAY then stops and starts deck A (its LED follows deck
// A's play state), and the unit's character display shows deck A's track
// and its times as the program's deck snapshot gives them.
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {

// The byte of LED 23 (the left PLAY) in the last LED report the unit got.
std::optional<int> tarnDefaultsPlayLed(const fs::path& peerLog)
{
    const std::string text = readAll(peerLog);
    const size_t at = text.rfind("send lu 23:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(text.substr(at + 11));
}

bool tarnDefaultsLit(const std::optional<int>& led) { return led && (*led & 0x7F) != 0; }

// The last text the unit's display line got ("send tX <line> |<text>|").
std::optional<std::string> tarnDefaultsLine(const fs::path& peerLog, int line)
{
    const std::string text = readAll(peerLog);
    const std::string mark = "send tX " + std::to_string(line) + " |";
    const size_t at = text.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + mark.size(), end = text.find("|\n", from);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(from, end - from);
}

// Whether the window is drawn: two readings agree and show more than one
// colour.
bool tarnDefaultsDrawn(const std::string& display, ::Window window, int width, int height,
                       std::vector<uint32_t>& previous)
{
    TestSupport::XScreenshot shot(display, window, 0, 0, width, height);
    if (!shot.valid()) return false;
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(width) * size_t(height));
    bool flat = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            pixels.push_back(shot.pixel(x, y));
            flat = flat && pixels.back() == pixels.front();
        }
    const bool same = pixels == previous;
    previous.swap(pixels);
    return same && !flat;
}

} // namespace

TEST(SorvaneTarnDefaults, AFirstUnitGetsTheShippedMappingAndPresetsAndShowsDeckA)
{
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    User user;
    const fs::path root = rootOf(user);
    // No controller mapping of the user's own.
    DeckScreen::writeDeckSettings(user);
    const fs::path track = user.out("music") / "alpha.wav";
    fs::create_directories(track.parent_path());
    // Two minutes: on a loaded machine the start, the question and the
    // presses took longer than a 30 s track plays, and its time then stood
    // at its end.
    TestSupport::StereoSamples samples(size_t(120 * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(double(i / 2) * 0.0627));
    ASSERT_TRUE(TestSupport::writeWav16(track.string(), samples, 44100));

    const fs::path peerLog = user.out("peer.log");
    const fs::path presses = user.out("peer.log.press");
    user.extraEnvironment = {std::string("SORVANE_HARDWARE_SERVICE=") + SORVANE_TEST_HARDWARE_SERVICE,
                             "SORVANE_PEER_LOG=" + peerLog.string()};
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Running run;
    run.pid = user.start("tarn-defaults", server.display(), {track.string()});
    ASSERT_GT(run.pid, 0);
    const fs::path log = root / "Sorvane.log";

    // The presets question of a first unit; Return answers yes.
    std::optional<ProgramScreen::Shown> question;
    ASSERT_TRUE(eventually([&] {
        question = screen.message(run.pid);
        return question.has_value() || !stillRuns(run.pid);
    })) << logText(log) << readAll(peerLog);
    ASSERT_TRUE(question) << readAll(user.out("tarn-defaults.err")) << logText(log);
    EXPECT_NE(logText(log).find("Tarn: default mapping \"Plexton Tarn - AB.qsi\" imported"), std::string::npos)
        << logText(log);
    TestSupport::XTestHand hand(server.display());
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(screen.x(), question->id, &a));
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), question->id, DefaultRootWindow(screen.x()), a.width / 2, a.height / 2, &rootX,
                          &rootY, &child);
    hand.moveTo(rootX, rootY);
    ASSERT_TRUE(eventually([&] { return hand.within(hand.focus(), question->id); })) << "the question never took the keys";
    std::vector<uint32_t> previous;
    ASSERT_TRUE(eventually([&] { return tarnDefaultsDrawn(server.display(), question->id, a.width, a.height, previous); }));
    // A key that came before the dialog took keys is lost: Return again
    // while the question stays (Return reaches nothing else while it is up).
    ASSERT_TRUE(eventually([&] {
        if (logText(log).find("Tarn: the unit's effect presets replaced the user's") != std::string::npos) return true;
        if (screen.message(run.pid) && hand.within(hand.focus(), question->id)) hand.tap(XK_Return);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return false;
    })) << "question \"" << question->title << "\"; a message now: " << screen.message(run.pid).has_value() << "\n"
        << logText(log);
    EXPECT_EQ(logText(log).find("could not be loaded"), std::string::npos) << logText(log);
    EXPECT_EQ(logText(log).find("could not be read"), std::string::npos) << logText(log);
    EXPECT_TRUE(eventually([&] { return !screen.message(run.pid).has_value(); })) << "no failure message follows";

    // Deck A plays the track it was started on: the mapping's PLAY LED is
    // lit; the unit's button stops deck A and starts it again.
    ASSERT_TRUE(eventually([&] { return tarnDefaultsLit(tarnDefaultsPlayLed(peerLog)); })) << readAll(peerLog);
    const auto press = [&] { std::ofstream(presses, std::ios::app) << "press\n"; };
    press();
    EXPECT_TRUE(eventually([&] {
        const auto led = tarnDefaultsPlayLed(peerLog);
        return led && !tarnDefaultsLit(led);
    })) << "the button stopped deck A; " << readAll(peerLog);

    // Stopped, the display holds deck A's track and where it stands.
    const std::regex time(R"([0-1]:[0-5][0-9]\.[0-9][0-9] -[0-1]:[0-5][0-9]\.[0-9][0-9])");
    std::optional<std::string> title, at;
    ASSERT_TRUE(eventually([&] {
        title = tarnDefaultsLine(peerLog, 0);
        at = tarnDefaultsLine(peerLog, 1);
        return title && at && title->find("alpha") != std::string::npos && std::regex_match(*at, time);
    })) << readAll(peerLog);
    const std::string stoppedAt = *at;
    press();
    EXPECT_TRUE(eventually([&] { return tarnDefaultsLit(tarnDefaultsPlayLed(peerLog)); }))
        << "and started it again; " << readAll(peerLog);
    EXPECT_TRUE(eventually([&] {
        at = tarnDefaultsLine(peerLog, 1);
        return at && std::regex_match(*at, time) && *at > stoppedAt;
    })) << "the time runs on; " << readAll(peerLog);

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0);
    run.pid = -1;
    // The presets are the user's settings now: written at quit.
    EXPECT_NE(readAll(root / "Sorvane Settings.qsi").find("Name=\"Audio.FX.Selection\" Type=\"5\" Value=\"13;19;9;1;17;4;14;31\""),
              std::string::npos)
        << readAll(root / "Sorvane Settings.qsi");
}
