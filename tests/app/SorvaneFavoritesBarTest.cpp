// The favourites bar in the running program, as a new user meets it: every
// slot starts "not assigned"; the Playlists node dragged from the tree onto
// the first slot with the mouse is labelled there (lit, the tree still has
// it selected); with Track Collection chosen instead the slot goes dark,
// and a click on it selects Playlists in the tree again; after a restart
// the slot still holds it. Each state is compared pixel for pixel with the
// slot and the tree rows this process draws from the program's resources.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserShortCutsForm.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Application.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using Hcy::GP::String;
using RowPictures::cut;
using RowPictures::Module;
using RowPictures::Picture;
using RowPictures::placeOf;
using RowPictures::rgb;
using RowPictures::sameAt;

// The first slot's icon and the start of its button (the caption sits at
// the button's left, so this part looks the same at every bar width).
constexpr int kSlotWidth = 80;
constexpr int kSlotHeight = 17;
constexpr int kTreeBandWidth = 150;

struct Drawn {
    Picture emptySlot, slotOn, slotOff;
    Picture treeCollection, treePlaylists;
    int rowStep = 0, rowMiddle = 0;
    // The first slot's button middle, from the bar's corner.
    int buttonX = 0, buttonY = 0;
};

Drawn drawFromTheResources()
{
    Drawn drawn;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        int32_t playlistsIcon = -1;
        {
            // The tree's first rows, Track Collection and then Playlists
            // selected.
            constexpr int32_t kWidth = 222, kHeight = 200;
            RowPictures::TreeDrawnHere drawnHere(resources, kWidth, kHeight, false);
            BrowserStdTree& tree = drawnHere.tree;
            SorvaneTreeControl* control = drawnHere.control;
            Hcy::UIA::Picture& picture = drawnHere.picture;
            const auto paint = [&] { drawnHere.paint(); };
            const Hcy::UIA::Rect view = control->viewport();
            drawn.rowStep = control->rowStep();
            drawn.rowMiddle = control->rowHeight() / 2;
            tree.selectPath(u"$COLLECTION");
            paint();
            drawn.treeCollection = cut(picture, view.left, view.top, kTreeBandWidth, 3 * drawn.rowStep - 1);
            tree.selectPath(u"$PLAYLISTS");
            paint();
            drawn.treePlaylists = cut(picture, view.left, view.top, kTreeBandWidth, 3 * drawn.rowStep - 1);
            playlistsIcon = tree.lookupInfo(u"$PLAYLISTS")->closedIcon;
            tree.teardown();
        }
        {
            BrowserShortCutsForm bar;
            bar.setResourceManager(&resources);
            if (bar.loadResource(BrowserShortCutsForm::kForm)) {
                bar.initControls();
                const Hcy::TKL::Size size = bar.getSize();
                auto* button = dynamic_cast<Hcy::TKL::SwitchControl*>(
                    bar.findControl(BrowserShortCutsForm::kButtons[0]));
                auto* icon =
                    dynamic_cast<Hcy::TKL::SwitchControl*>(bar.findControl(BrowserShortCutsForm::kIcons[0]));
                Hcy::UIA::Picture picture;
                picture.resize(size.width, size.height, true);
                const auto slot = [&](const char16_t* caption, int32_t iconNumber, bool on) {
                    button->setTextString(caption);
                    button->setValue(on ? 1 : 0);
                    icon->setValue(iconNumber);
                    bar.updateBackground();
                    picture.fill(0xFF000000);
                    bar.paintTo(picture,
                                Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
                    return cut(picture, 0, 0, kSlotWidth, kSlotHeight);
                };
                if (button && icon) {
                    drawn.emptySlot = slot(BrowserShortCutsForm::kNotAssigned, BrowserShortCutsForm::kEmptyIcon,
                                           false);
                    drawn.slotOn = slot(BrowserStdTree::kPlaylistsName, playlistsIcon, true);
                    drawn.slotOff = slot(BrowserStdTree::kPlaylistsName, playlistsIcon, false);
                    const Hcy::UIA::Rect r = button->getRect();
                    drawn.buttonX = r.left + 30;
                    drawn.buttonY = (r.top + r.bottom) / 2;
                }
            }
        }
    });
    return drawn;
}

// With SORVANE_FAVOURITES_DUMP set, the window goes to files of that
// name's prefix (for looking at a failure).
void dump(const TestSupport::XScreenshot& shot, int width, int height, const char* suffix)
{
    RowPictures::dumpWhereAsked("SORVANE_FAVOURITES_DUMP", suffix, shot, width, height);
}

} // namespace

TEST(SorvaneFavoritesBar, ANodeDraggedOntoTheFirstSlotIsLabelledSelectsOnAClickAndStaysAfterARestart)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const Drawn drawn = drawFromTheResources();
    ASSERT_FALSE(drawn.emptySlot.empty());
    ASSERT_FALSE(drawn.treeCollection.empty());

    User user;
    writeNullDeviceSettings(user);

    Running run;
    run.pid = user.start("favourites", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("favourites.err"));
    const auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    const auto toRoot = [&](int x, int y) {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), x, y, &rootX, &rootY, &child);
        return std::pair<int, int>{rootX, rootY};
    };
    const auto clickAt = [&](int x, int y) {
        const auto [rootX, rootY] = toRoot(x, y);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(1);
    };
    // Where both show: the tree's rows and the bar's first slot.
    std::pair<int, int> tree{-1, -1}, bar{-1, -1};
    const auto find = [&](const Picture& rows, const Picture& slot) {
        return eventually([&] {
            TestSupport::XScreenshot now = shot();
            if (!now.valid()) return false;
            tree = placeOf(rows, now, main->width, main->height);
            bar = placeOf(slot, now, main->width, main->height);
            return tree.first >= 0 && bar.first >= 0;
        });
    };
    const auto shows = [&](const Picture& rows, const Picture& slot) {
        return eventually([&] {
            TestSupport::XScreenshot now = shot();
            return now.valid() && sameAt(rows, now, tree.first, tree.second) && sameAt(slot, now, bar.first, bar.second);
        });
    };

    // Every slot empty, the collection selected.
    ASSERT_TRUE(find(drawn.treeCollection, drawn.emptySlot))
        << (dump(shot(), main->width, main->height, ".start"), "") << "tree " << tree.first << " bar " << bar.first
        << "\n"
        << logText(rootOf(user) / "Sorvane.log");

    // Playlists (the tree's second row) dragged onto the first slot: the
    // press selects it, the drag carries it, the drop labels the slot.
    {
        const auto [fromX, fromY] = toRoot(tree.first + 40, tree.second + drawn.rowStep + drawn.rowMiddle);
        const auto [toX, toY] = toRoot(bar.first + drawn.buttonX, bar.second + drawn.buttonY);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(fromX, fromY);
        hand.button(1, true);
        // The pointer's way, a step at a time as a hand moves it.
        constexpr int kSteps = 24;
        for (int step = 1; step <= kSteps; ++step) {
            hand.moveTo(fromX + (toX - fromX) * step / kSteps, fromY + (toY - fromY) * step / kSteps);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        // Resting on the slot until the bar offers to take the drop.
        for (int wiggle = 0; wiggle < 6; ++wiggle) {
            hand.moveTo(toX + (wiggle & 1), toY);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        hand.button(1, false);
    }
    EXPECT_TRUE(shows(drawn.treePlaylists, drawn.slotOn))
        << (dump(shot(), main->width, main->height, ".dropped"), "") << "the slot does not show Playlists lit\n"
        << logText(rootOf(user) / "Sorvane.log");

    // Track Collection chosen in the tree: the slot goes dark; a click on
    // the slot selects Playlists again.
    clickAt(tree.first + 40, tree.second + drawn.rowMiddle);
    EXPECT_TRUE(shows(drawn.treeCollection, drawn.slotOff))
        << (dump(shot(), main->width, main->height, ".collection"), "") << "the slot stays lit";
    clickAt(bar.first + drawn.buttonX, bar.second + drawn.buttonY);
    EXPECT_TRUE(shows(drawn.treePlaylists, drawn.slotOn))
        << (dump(shot(), main->width, main->height, ".pressed"), "") << "the slot's click did not select Playlists";

    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("favourites.err"));

    // Started again: the slot holds Playlists, lit: Playlists, selected at
    // quit, is selected again at the start.
    run.pid = user.start("again", server.display());
    main = startedMainWindow(screen, user, run.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("again.err"));
    EXPECT_TRUE(find(drawn.treePlaylists, drawn.slotOn))
        << (dump(shot(), main->width, main->height, ".restarted"), "") << "after the restart the slot is "
        << (bar.first >= 0 ? "elsewhere" : "not as drawn") << "\n"
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("again.err"));
}
