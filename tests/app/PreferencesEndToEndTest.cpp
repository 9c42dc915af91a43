// The built program taking its preferences as a new user meets it: the
// first start applies the default settings once and writes the settings
// file of this version, the next start asks nothing about a conversion, and
// a start after the settings file was edited runs with the edited master
// headroom and the language it names (the menu bar in that language's
// texts: English, the one shipped).

#include "tests/app/ProgramRun.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

using ProgramScreen::Screen;
using ProgramScreen::Shown;

fs::path settingsOf(const User& user) { return rootOf(user) / "Sorvane Settings.qsi"; }

struct RunningProgram {
    pid_t pid = -1;
    ~RunningProgram() { endProgram(pid); } // asked to quit first
};

size_t completedStarts(const User& user) { return occurrences(logText(rootOf(user) / "Sorvane.log"), "Start-up completed."); }

// The main window alone once the start has completed and the splash went;
// nothing when the program ended or a message stayed in the way.
std::optional<Shown> mainWindowAlone(Screen& screen, const User& user, pid_t pid, size_t completedBefore)
{
    std::optional<Shown> found;
    eventually([&] {
        const std::vector<Shown> shown = screen.of(pid);
        found = screen.mainWindow(pid);
        return (completedStarts(user) > completedBefore && found && shown.size() == 1) || !stillRuns(pid);
    });
    return stillRuns(pid) ? found : std::nullopt;
}

std::string storedValue(const std::string& settings, const std::string& key)
{
    const std::regex entry("<Entry Name=\"" + key + "\" Type=\"[0-9]+\" Value=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(settings, match, entry) ? match[1].str() : std::string("(absent)");
}

// The settings file with the values of `key` replaced (or added).
void editSetting(const User& user, const std::string& key, int type, const std::string& value)
{
    std::string settings = readAll(settingsOf(user));
    const std::string line = "<Entry Name=\"" + key + "\" Type=\"" + std::to_string(type) + "\" Value=\"" + value + "\"></Entry>";
    const std::regex entry("<Entry Name=\"" + key + "\"[^>]*></Entry>");
    if (std::regex_search(settings, entry)) settings = std::regex_replace(settings, entry, line);
    else settings.insert(settings.find("</SorvaneSettings>"), line + "\n");
    std::ofstream(settingsOf(user)) << settings;
}

std::string registryLanguage(const User& user)
{
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    Hcy::GP::String language;
    Hcy::GP::Registry::readString("Language", "", language, 2);
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    return Hcy::GP::toUtf8(language);
}

} // namespace

TEST(SorvanePreferences, TheFirstStartTakesTheDefaultsOnceAndALaterStartTheEditedSettings)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    ASSERT_FALSE(expected.menus.empty());
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;

    // A new user: no settings file.
    {
        RunningProgram first;
        first.pid = user.start("first", server.display());
        const std::optional<Shown> main = mainWindowAlone(screen, user, first.pid, 0);
        ASSERT_TRUE(main) << readAll(user.out("first.err"));
        // Written by the restore already, before any quit.
        const std::string settings = readAll(settingsOf(user));
        EXPECT_EQ(storedValue(settings, "Version"), "3");
        EXPECT_EQ(storedValue(settings, "Wizard.Completed"), "1");
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(first.pid), 0) << readAll(user.out("first.err"));
    }
    std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(occurrences(log, "Default settings restored."), 1u) << log;
    EXPECT_EQ(filesIn(rootOf(user) / "Backup/Settings"), 0u) << "nothing to back up on a first start";
    EXPECT_EQ(storedValue(readAll(settingsOf(user)), "Version"), "3");

    // The second start: nothing converted, no message, no second restore.
    {
        RunningProgram second;
        second.pid = user.start("second", server.display());
        const std::optional<Shown> main = mainWindowAlone(screen, user, second.pid, 1);
        ASSERT_TRUE(main) << "a message or nothing in the way: " << readAll(user.out("second.err"));
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(second.pid), 0);
    }
    log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(log.find("converted"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Default settings restored."), 1u);
    EXPECT_EQ(filesIn(rootOf(user) / "Backup/Settings"), 0u);

    // Edited by hand: the headroom at -3 dB, a language the program does
    // not know (the first, English, is taken).
    editSetting(user, "Mixer.Headroom", 2, "-3");
    editSetting(user, "View.Language", 1, "5");
    {
        RunningProgram third;
        third.pid = user.start("third", server.display());
        const std::optional<Shown> main = mainWindowAlone(screen, user, third.pid, 2);
        ASSERT_TRUE(main) << readAll(user.out("third.err"));
        // The menu bar as drawn from the program's resources with the
        // English string table.
        const int32_t stripHeight = expected.menus[0].popup.y;
        const int32_t width = expected.mainWindow.width;
        ASSERT_GT(stripHeight, 0);
        ASSERT_EQ(main->width, width);
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, width, stripHeight);
        ASSERT_TRUE(shot.valid());
        const std::vector<uint32_t> strip(expected.mainWindow.pixels.begin(),
                                          expected.mainWindow.pixels.begin() + size_t(width) * size_t(stripHeight));
        const auto differences = shot.differences(strip.data(), width, 100);
        EXPECT_TRUE(differences.empty()) << differences.size() << " pixels of the menu bar differ";
        log = logText(rootOf(user) / "Sorvane.log");
        EXPECT_NE(log.find("Master gain from the headroom: 0.707946"), std::string::npos) << log;
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(third.pid), 0);
    }
    EXPECT_EQ(registryLanguage(user), "English");
    EXPECT_EQ(storedValue(readAll(settingsOf(user)), "Mixer.Headroom"), "-3");
}
