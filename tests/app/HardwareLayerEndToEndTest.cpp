// The maker's effects controller in the running program, through the tests'
// hardware service started by the program: the unit the service announces
// becomes the user's controller device (its mapping from the settings),
// the LED brightness of the settings reaches the unit held to 0..100, and
// the unit's left PLAY button stops and starts deck A, whose play state
// comes back on the button's LED and shows on deck A's play button as the
// program's resources draw it (form 650, drawn in this process).
#include "tests/app/ControllerMapping.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>

using namespace ProgramRun;

namespace {

constexpr auto entry = &ProgramRun::settingsEntry;

// The byte of LED 23 (the left PLAY) in the last LED report the unit got.
std::optional<int> lastPlayLed(const fs::path& peerLog)
{
    const std::string text = readAll(peerLog);
    const size_t at = text.rfind("send lu 23:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(text.substr(at + 11));
}

bool lit(const std::optional<int>& led) { return led && (*led & 0x7F) != 0; }

} // namespace

TEST(SorvaneHardwareLayer, TheServicesEffectsControllerPlaysDeckAAndShowsItOnItsLed)
{
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    ControllerMapping::MappingMaker maker;
    const std::string mapping = maker.tarnBlob();
    ASSERT_FALSE(mapping.empty());

    User user;
    const fs::path root = rootOf(user);
    DeckScreen::writeDeckSettings(user, entry("DeviceIO.Config.Controller", 3, mapping) +
                                            entry("DeviceIO.PlextonTarn.LED.Brightness", 1, "150") +
                                            entry("DeviceIO.PlextonTarn.LED.Brightness.Off", 1, "-5"));
    const fs::path track = user.out("music") / "alpha.wav";
    fs::create_directories(track.parent_path());
    TestSupport::StereoSamples samples(size_t(30 * 44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(double(i / 2) * 0.0627));
    ASSERT_TRUE(TestSupport::writeWav16(track.string(), samples, 44100));

    const fs::path peerLog = user.out("peer.log");
    const fs::path presses = user.out("peer.log.press");
    user.extraEnvironment = {std::string("SORVANE_HARDWARE_SERVICE=") + SORVANE_TEST_HARDWARE_SERVICE,
                             "SORVANE_PEER_LOG=" + peerLog.string()};
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::optional<DeckScreen::Patch> playForm = pictures.form(650, 64, 50);
    ASSERT_TRUE(playForm);
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Running run;
    run.pid = user.start("tarn", server.display(), {track.string()});
    ASSERT_GT(run.pid, 0);
    const fs::path log = root / "Sorvane.log";
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, root, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("tarn.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    // The unlit play buttons in reading order (deck A's first).
    auto unlit = [&] { return DeckScreen::inDeckOrder(DeckScreen::find(shoot(), width, height, *playForm, false)); };
    ASSERT_TRUE(eventually([&] { return logText(log).find("Hardware-service port added: PTRN: Tarn E2E") != std::string::npos; }))
        << logText(log) << readAll(peerLog);

    // The brightness of the settings, 150 and -5, as the unit may take it.
    EXPECT_TRUE(eventually([&] { return readAll(peerLog).find("send Vsu LED1 100\n") != std::string::npos; }))
        << readAll(peerLog);
    EXPECT_TRUE(eventually([&] { return readAll(peerLog).find("send Vsu LED0 0\n") != std::string::npos; }))
        << readAll(peerLog);

    // Deck A plays the track it was started on: the PLAY LED is lit.
    ASSERT_TRUE(eventually([&] { return lit(lastPlayLed(peerLog)); })) << readAll(peerLog) << logText(log);
    const auto press = [&] { std::ofstream(presses, std::ios::app) << "press\n"; };
    press();
    EXPECT_TRUE(eventually([&] {
        const auto led = lastPlayLed(peerLog);
        return led && !lit(led);
    })) << "the button stopped deck A; " << readAll(peerLog);
    // Every deck stands now: deck A's button is the first unlit one.
    std::vector<Hcy::UIA::Point> stopped;
    ASSERT_TRUE(eventually([&] {
        stopped = unlit();
        return !stopped.empty() && stopped == unlit();
    })) << DeckScreen::keep(shoot(), width, height, user.out("stopped.ppm"));
    const Hcy::UIA::Point playA = stopped[0];
    press();
    EXPECT_TRUE(eventually([&] { return lit(lastPlayLed(peerLog)); })) << "and started it again; " << readAll(peerLog);
    EXPECT_TRUE(eventually([&] {
        const auto now = unlit();
        return now.size() + 1 == stopped.size() && !DeckScreen::matchesAt(shoot(), *playForm, playA.x, playA.y);
    })) << "deck A's play button is lit again; " << DeckScreen::keep(shoot(), width, height, user.out("lit.ppm"));

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0);
    run.pid = -1;
}
