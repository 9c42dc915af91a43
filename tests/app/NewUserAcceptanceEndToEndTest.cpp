// The program as a new user meets it from the first start to the second:
// the main window at the built-in layout, compared pixel for pixel with
// pictures drawn in the test's process from the program's resources at the
// places the built-in layout gives them (the window's own forms, the
// header's logo, the two micro deck rows, the crossfader and the browser's
// tree with "Track Collection" selected). The user's music folder is
// imported through the collection's menu ("Import Music Folders") and its
// two tracks show as rows of the list; the first row's menu loads it into
// deck A, whose row then shows its title; Play in the row starts it: two
// screenshots 500 ms apart show deck A's overview stripe moving and the
// header's master level meters lit in both (the master meter is fed after
// the master volume, so a lit meter says the master level is above 0). The
// second row and "Load Track in Deck B" ("Load Selected" on channel 1) load
// deck B the same way. Closing the window ends with 0; the next start shows
// the same layout, window geometry and collection.

#include "tests/app/NewUserScreen.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using DeckScreen::Patch;


TEST(SorvaneNewUser, ImportsLoadsAndPlaysAtTheBuiltInLayoutAndTheNextStartShowsTheSame)
{
    using namespace NewUserScreen;
    using DeckScreen::keep;
    using DeckScreen::matchesAt;
    using DeckScreen::region;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const std::vector<std::string> titles = {"sunrise", "moonlight"};
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const Drawn drawn = drawFromTheResources(titles);
    ASSERT_TRUE(drawn.why.empty()) << drawn.why;

    // A new user: the audio device chosen and the music folder named, as
    // the first start's questions leave them; the folder holds two tracks
    // of 30 seconds (a tone whose level swells, so the stripe has a shape).
    User user;
    const fs::path music = user.out("music");
    fs::create_directories(music);
    for (const std::string& title : titles) {
        TestSupport::StereoSamples samples(size_t(30 * 44100) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float((0.2 + 0.3 * std::fabs(std::sin(double(i / 2) / 30000.0))) *
                               std::sin(double(i / 2) * 0.0627));
        ASSERT_TRUE(TestSupport::writeWav16((music / (title + ".wav")).string(), samples, 44100));
    }
    {
        const fs::path root = rootOf(user);
        NullDeviceSettings(root)
            << "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" << music.string() << "/\"></Entry>\n";
    }
    const fs::path log = rootOf(user) / "Sorvane.log";
    const ::Window root = DefaultRootWindow(screen.x());

    Running run;
    run.pid = user.start("first", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("first.err"));
    const int width = main->width, height = main->height;
    ASSERT_EQ(width, expected.mainWindow.width);
    ASSERT_EQ(height, expected.mainWindow.height);
    const int strip = expected.stripHeight;
    const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - strip);
    ASSERT_FALSE(cells.empty()) << "the built-in layout could not be arranged";
    // A cell of the layout in the window's coordinates.
    const auto cell = [&](int32_t form) -> std::optional<Hcy::UIA::Rect> {
        const auto at = cells.find(form);
        if (at == cells.end()) return std::nullopt;
        return moved(at->second, 0, strip);
    };
    const auto header = cell(kHeaderLeft), centre = cell(kHeaderCentre);
    const auto deckA = cell(kMicroRow), deckB = cell(kMicroRow + 1);
    const auto fader = cell(kCrossfader);
    ASSERT_TRUE(header && centre && deckA && deckB && fader) << "the built-in layout lacks a header, deck or crossfader";
    EXPECT_FALSE(cell(kMicroRow + 2) || cell(kMicroRow + 3))
        << "the built-in layout hides decks C and D";
    // Deck A's overview stripe: the stripe cell beside its row.
    std::optional<Hcy::UIA::Rect> stripeA;
    for (int32_t variant = 0; variant < 4 && !stripeA; ++variant) stripeA = cell(kStripes[variant]);
    ASSERT_TRUE(stripeA) << "deck A shows no overview stripe";

    const auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    const auto toRoot = [&](int x, int y) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, root, x, y, &rx, &ry, &child);
        return std::pair<int, int>{rx, ry};
    };
    // The layout as it must show with decks of these titles ("" for an
    // empty deck; A and B are checked when given): why it does not, or "".
    const auto layoutDiffers = [&](const TestSupport::XScreenshot& shot, const std::string& a,
                                   const std::string& b, bool decks) -> std::string {
        if (!shot.valid()) return "no screenshot";
        const auto differences = shot.differences(expected.mainWindow.pixels.data(), expected.mainWindow.width);
        if (!differences.empty())
            return "the window's own forms differ first at " + std::to_string(differences[0].first) + ", " +
                   std::to_string(differences[0].second);
        if (!matchesAt(shot, drawn.logo, header->left, header->top)) return "the header's logo is not at its cell" + mismatch(shot, drawn.logo, header->left, header->top);
        if (decks) {
            const Patch& rowA = a.empty() ? drawn.emptyRow : drawn.rowWith.at(a);
            const Patch& rowB = b.empty() ? drawn.emptyRow : drawn.rowWith.at(b);
            if (!matchesAt(shot, rowA, deckA->left, deckA->top)) return "deck A's row is not as drawn at its cell" + mismatch(shot, rowA, deckA->left, deckA->top);
            if (!matchesAt(shot, rowB, deckB->left, deckB->top)) return "deck B's row is not as drawn at its cell" + mismatch(shot, rowB, deckB->left, deckB->top);
        }
        if (!matchesAt(shot, drawn.crossfader, fader->left, fader->top)) return "the crossfader is not at its cell" + mismatch(shot, drawn.crossfader, fader->left, fader->top);
        // The tree's rows with the collection selected, inside the browser
        // below the mixer.
        const auto found = DeckScreen::find(shot, width, height, drawn.treeRows, false);
        if (found.size() != 1) return "the tree's rows show " + std::to_string(found.size()) + " times";
        if (found[0].y <= fader->bottom) return "the tree is not below the mixer";
        return "";
    };

    // The first start: the built-in layout, decks empty, the list empty.
    std::string why;
    ASSERT_TRUE(eventually([&] { return (why = layoutDiffers(shoot(), "", "", true)).empty(); }))
        << why << "; " << keep(shoot(), width, height, user.out("first.ppm"));
    const auto treeAt = DeckScreen::find(shoot(), width, height, drawn.treeRows, false);
    ASSERT_EQ(treeAt.size(), 1u);
    const int probeX = (std::max(int(treeAt[0].x) + drawn.treeRows.width, fader->left) + width) / 2;
    ASSERT_TRUE(rowTops(shoot(), probeX, height).empty()) << "a new user's collection is empty";

    // The user's hand on the first run's window; its menus chosen from.
    Desk desk(server.display(), screen.x(), main->id, width, height);
    TestSupport::XTestHand& hand = desk.hand;
    const auto chooseAt = [&](int x0, int y0, int entry) {
        const std::string failed = desk.chooseAt(x0, y0, entry);
        ASSERT_TRUE(failed.empty()) << failed;
    };

    // "Track Collection"'s menu: "Save Collection", "Check Consistency",
    // then "Import Music Folders".
    chooseAt(treeAt[0].x + 60, treeAt[0].y + drawn.treeRowMiddle, 2);
    std::vector<int> tops;
    ASSERT_TRUE(eventually([&] { return (tops = rowTops(shoot(), probeX, height)).size() == 2; }))
        << tops.size() << " rows; " << keep(shoot(), width, height, user.out("imported.ppm")) << "\n"
        << logText(log);

    // The first row's menu: "Edit", then "Load Track in Deck A".
    chooseAt(probeX, tops[0] + 4, 1);
    std::string inA;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        for (const std::string& title : titles)
            if (matchesAt(shot, drawn.rowWith.at(title), deckA->left, deckA->top)) inA = title;
        return !inA.empty();
    })) << "deck A's row shows no title; " << keep(shoot(), width, height, user.out("loadedA.ppm")) << "\n"
        << logText(log);
    const std::string other = inA == titles[0] ? titles[1] : titles[0];

    // The master meters in the header's centre cell, and their ground while
    // nothing plays.
    const Hcy::UIA::Rect meterL = moved(drawn.meterLeft, centre->left, centre->top);
    const Hcy::UIA::Rect meterR = moved(drawn.meterRight, centre->left, centre->top);
    const TestSupport::XScreenshot silent = shoot();
    const std::vector<uint32_t> restL = region(silent, meterL.left, meterL.top, meterL.width(), meterL.height());
    const std::vector<uint32_t> restR = region(silent, meterR.left, meterR.top, meterR.width(), meterR.height());
    ASSERT_GT(meterL.width() * meterL.height(), 0);

    // Play in deck A's row: the deck plays.
    const std::pair<int, int> away = toRoot(2, height - 2);
    {
        const auto [px, py] = toRoot(deckA->left + 21, deckA->top + 15);
        hand.moveTo(px, py);
        hand.click(1);
        hand.moveTo(away.first, away.second);
    }
    ASSERT_TRUE(eventually([&] { return !matchesAt(shoot(), drawn.rowWith.at(inA), deckA->left, deckA->top); }))
        << "Play did not light; " << keep(shoot(), width, height, user.out("play.ppm"));
    // Two screenshots 500 ms apart, once the deck is audible: the stripe
    // moved between them, the master meters lit in both.
    bool played = false;
    std::string seen;
    const auto stripeOf = [&](const TestSupport::XScreenshot& shot) {
        return region(shot, stripeA->left, stripeA->top, stripeA->width(), stripeA->height());
    };
    // On a loaded machine the play mark may cross no pixel of the stripe
    // within one pair: a stripe changed since the first pair counts too (a
    // stripe that never repaints still fails).
    const std::vector<uint32_t> atStart = stripeOf(shoot());
    for (int attempt = 0; attempt < 20 && !played; ++attempt) {
        const TestSupport::XScreenshot first = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const TestSupport::XScreenshot second = shoot();
        const int lit[4] = {litPixels(first, meterL, restL), litPixels(first, meterR, restR),
                            litPixels(second, meterL, restL), litPixels(second, meterR, restR)};
        const bool moving = stripeOf(first) != stripeOf(second) || stripeOf(second) != atStart;
        played = moving && lit[0] > 0 && lit[1] > 0 && lit[2] > 0 && lit[3] > 0;
        seen = std::string(moving ? "the stripe moved" : "the stripe stood") + ", lit meter pixels " +
               std::to_string(lit[0]) + "/" + std::to_string(lit[1]) + " then " + std::to_string(lit[2]) + "/" +
               std::to_string(lit[3]);
    }
    EXPECT_TRUE(played) << seen << "; " << keep(shoot(), width, height, user.out("playing.ppm"));

    // The other row and "Load Track in Deck B": "Load Selected" on channel
    // 1 loads deck B; deck A plays on.
    chooseAt(probeX, tops[1] + 4, 2);
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), drawn.rowWith.at(other), deckB->left, deckB->top); }))
        << "deck B's row does not show \"" << other << "\"; " << keep(shoot(), width, height, user.out("loadedB.ppm"))
        << "\n" << logText(log);

    // Play again stops deck A (a playing deck makes the quit ask first).
    {
        const auto [px, py] = toRoot(deckA->left + 21, deckA->top + 15);
        hand.moveTo(px, py);
        hand.click(1);
        hand.moveTo(away.first, away.second);
    }
    EXPECT_TRUE(eventually([&] { return matchesAt(shoot(), drawn.rowWith.at(inA), deckA->left, deckA->top); }))
        << "deck A did not stop; " << keep(shoot(), width, height, user.out("stopped.ppm"));
    XWindowAttributes before{};
    ASSERT_TRUE(XGetWindowAttributes(screen.x(), main->id, &before));
    const std::pair<int, int> origin = toRoot(0, 0);
    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("first.err"));
    run.pid = -1;
    EXPECT_EQ(settingNumber(user, "View.Window.Size.X"), long(before.width));
    EXPECT_EQ(settingNumber(user, "View.Window.Size.Y"), long(before.height));
    for (const std::string& title : titles)
        EXPECT_NE(readAll(rootOf(user) / "collection.kxl").find(title + ".wav"), std::string::npos)
            << title << " is not in the stored collection";

    // The next start: the same window geometry, layout and collection.
    Running again;
    again.pid = user.start("second", server.display());
    main = startedMainWindow(screen, user, again.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("second.err"));
    EXPECT_EQ(main->width, width);
    EXPECT_EQ(main->height, height);
    EXPECT_EQ(toRoot(0, 0), origin) << "the window opened elsewhere";
    EXPECT_TRUE(eventually([&] { return (why = layoutDiffers(shoot(), "", "", false)).empty(); }))
        << why << "; " << keep(shoot(), width, height, user.out("second.ppm"));
    EXPECT_TRUE(eventually([&] { return rowTops(shoot(), probeX, height).size() == 2; }))
        << "the collection's two rows; " << keep(shoot(), width, height, user.out("second-rows.ppm"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(again.pid), 0) << readAll(user.out("second.err"));
    again.pid = -1;
}
