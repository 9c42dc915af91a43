// The main window's view controls in the running program: a user whose
// settings keep decks A and B at the advanced size and C and D at the full
// size with their advanced panel switched on starts the program and quits
// it. The window registered its view controls (their kept values are
// written back under their names), the switch turned the full size of C
// and D into the advanced one, the deck sizes reached the current layout's
// properties through their links, and selecting the layout at start set
// the big clock's property in it.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

// The Null device's settings with the decks' sizes kept as the program
// keeps them: one value per deck pair.
void writeViewSettings(const User& user, const std::string& deckSizes, const std::string& advancedPanels)
{
    const fs::path root = rootOf(user);
    NullDeviceSettings(root)
        << "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"" << deckSizes << "\"></Entry>\n"
        << "<Entry Name=\"Status.Show Advanced Panel\" Type=\"5\" Value=\"" << advancedPanels << "\"></Entry>\n";
}

struct KeptView {
    bool read = false;
    std::string text;
    std::map<std::string, std::vector<int32_t>> status;
    // The property values of the first user layout.
    std::map<int32_t, int32_t> layout;
};

KeptView readKeptView(const User& user, const std::vector<std::string>& names)
{
    KeptView kept;
    initSettingsRegistry();
    SettingsStore store;
    if (!store.load(Hcy::GP::FileName(Hcy::GP::W((rootOf(user) / "Sorvane Settings.qsi").string())), 0xFFFFFFFFu))
        return kept;
    kept.read = true;
    // The kept controls' keys are registered by the program as it lists
    // them, not by the settings registry: read from the file's text.
    kept.text = readAll(rootOf(user) / "Sorvane Settings.qsi");
    for (const std::string& name : names) {
        const std::regex entry("<Entry Name=\"Status\\." + name + "\" Type=\"[0-9]+\" Value=\"([^\"]*)\"");
        std::smatch match;
        if (!std::regex_search(kept.text, match, entry)) continue;
        std::vector<int32_t> list;
        std::istringstream values(match[1].str());
        std::string element;
        while (std::getline(values, element, ';')) list.push_back(std::atoi(element.c_str()));
        kept.status[name] = list;
    }
    SettingValue layouts;
    std::vector<Hcy::GP::String> texts;
    if (store.getValue(LayoutManager::kUserLayoutsKey, layouts)) layouts.getStringList(texts);
    if (!texts.empty()) {
        // "name id factory" and then "property value" pairs.
        std::istringstream words(Hcy::GP::toUtf8(texts.front()));
        std::string name;
        int32_t id = 0, factory = 0, property = 0, value = 0;
        words >> name >> id >> factory;
        while (words >> property >> value) kept.layout[property] = value;
    }
    return kept;
}

} // namespace

TEST(SorvaneViewControls, KeptDeckSizesReachTheLayoutAndAnAdvancedPanelSwitchMakesAFullPairAdvanced)
{
    REQUIRE_XVFB(server);
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    // A and B kept advanced; C and D kept full with their advanced panel
    // switched on, which the program turns into the advanced size.
    writeViewSettings(user, "4;3", "1;1");
    {
        Running run;
        run.pid = user.start("view", server.display());
        ASSERT_GT(run.pid, 0);
        const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, run.pid);
        ASSERT_TRUE(main) << readAll(user.out("view.err"));
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("view.err"));
    }
    const std::vector<std::string> kept = {"Select Layout",        "Platter / Scope Style", "Show Advanced Panel",
                                           "Select Advanced Panel", "Deck Size",             "FX Panel Mode",
                                           "Master Panel left",     "Master Panel right",    "Deck Mode",
                                           "Tool Tips Toggle"};
    const KeptView view = readKeptView(user, kept);
    ASSERT_TRUE(view.read);
    for (const std::string& name : kept)
        ASSERT_EQ(view.status.count(name), 1u) << name << " was not registered:\n" << view.text;
    EXPECT_EQ(view.status.at("Deck Size"), (std::vector<int32_t>{4, 4})) << "the switch on makes full advanced";
    EXPECT_EQ(view.status.at("Show Advanced Panel"), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(view.status.at("Select Advanced Panel"), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(view.status.at("FX Panel Mode"), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(view.status.at("Tool Tips Toggle"), std::vector<int32_t>{1});
    ASSERT_FALSE(view.layout.empty()) << "no user layout kept";
    EXPECT_EQ(view.layout.at(LP_ID_DECK_SIZE_AB), 4) << "the link wrote the size into the layout";
    EXPECT_EQ(view.layout.at(LP_ID_DECK_SIZE_CD), 4);
    EXPECT_EQ(view.layout.at(LP_ID_BIG_CLOCK_RECORDER), 1) << "selecting the layout at start";
}
