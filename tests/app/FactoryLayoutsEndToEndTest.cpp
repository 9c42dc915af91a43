// The factory layouts and the decks' view in the running program, as a DJ
// meets them on the screen: a first start imports the default layout file,
// so View > Layouts lists its layouts, and the four-deck one shows decks C
// and D (their micro rows and deck letters) beside A and B; a double click
// on deck C's row makes C and D small; the header's layout button opens its
// menu in a window of its own, listing the layouts, and a choice there
// selects one; deck A's focus button opens the deck's flavour menu, and
// "Sample Deck" shows deck A's sample slots in place of its track deck.
//
// What the screen should show comes from the program's resources drawn in
// this process: the micro deck row (form 889), the deck letters of the
// focus form (755) and the layout's cells.

#include "tests/app/DeckPictures.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/MainMenu.h"
#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/Form.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FactoryLayoutsScreen {

using namespace ProgramRun;
using DeckScreen::Patch;

// The micro deck row up to its title field (Play, Cue and field 1).
constexpr int32_t kRowWidth = 150, kRowHeight = 30;
constexpr int32_t kMicroRow = 889;
constexpr int32_t kFocusForm = 755;
constexpr int32_t kHeaderRight = 108;
constexpr int32_t kLayoutButtonKey = 1;
constexpr int32_t kFirstSampleSlot = 7450;

// The deck focus form's left part with only that deck's letter shown.
std::optional<Patch> letterPicture(DeckScreen::DeckPictures& pictures, int32_t deck)
{
    return pictures.drawn(kFocusForm, Hcy::TKL::Size{50, 24}, Hcy::UIA::Rect{0, 0, 24, 24}, [deck](Hcy::TKL::Form& f) {
        for (int32_t i = 0; i < 4; ++i) {
            Hcy::TKL::Control* letter = f.findControl(i + 1);
            if (!letter) return false;
            letter->setVisible(i == deck);
        }
        return true;
    });
}

// A widget's rectangle in its form resource.
std::optional<Hcy::UIA::Rect> widgetRectOf(DeckScreen::DeckPictures& pictures, int32_t form, int32_t key)
{
    std::optional<Hcy::UIA::Rect> rect;
    pictures.drawn(form, Hcy::TKL::Size{1, 1}, Hcy::UIA::Rect{0, 0, 1, 1}, [&](Hcy::TKL::Form& f) {
        if (Hcy::TKL::Control* widget = f.findControl(key)) rect = widget->getRect();
        return rect.has_value();
    });
    return rect;
}

// The cells the built-in layout shows in a panel area of the size with the
// property values given: form id -> rectangle in the area.
class Cells : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) override
    {
        if (visible && width > 0 && height > 0) cells[slot.formId] = Hcy::UIA::Rect{x, y, x + width, y + height};
    }
    void finishPlacement() override {}
    std::map<int32_t, Hcy::UIA::Rect> cells;
};

std::map<int32_t, Hcy::UIA::Rect> layoutCells(int32_t width, int32_t height, const std::map<int32_t, int32_t>& values)
{
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    Cells target;
    if (!layouts.loadDefaultLayouts()) return {};
    layouts.setPanelFormManager(&target);
    for (const auto& [id, value] : values) layouts.setPropertyValue(id, value);
    LayoutRect area{0, 0, width & ~1, height & ~1};
    const bool arranged = layouts.arrange(area) && layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    return arranged ? target.cells : std::map<int32_t, Hcy::UIA::Rect>{};
}

// The viewable top-level window with its corner at the screen point; 0 for
// none.
::Window windowCorneredAt(Display* x, int left, int top, XWindowAttributes& found)
{
    ::Window root = 0, parent = 0, *children = nullptr, hit = 0;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !hit; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == left && a.y == top) {
            hit = children[i];
            found = a;
        }
    }
    if (children) XFree(children);
    return hit;
}

// A viewable top-level window other than the main window; 0 for none.
::Window otherWindow(Display* x, ::Window main, XWindowAttributes& found)
{
    ::Window root = 0, parent = 0, *children = nullptr, hit = 0;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !hit; ++i) {
        XWindowAttributes a;
        if (children[i] != main && XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) {
            hit = children[i];
            found = a;
        }
    }
    if (children) XFree(children);
    return hit;
}

ProgramScreen::MenuBox boxOf(const XWindowAttributes& a)
{
    ProgramScreen::MenuBox box;
    box.left = a.x;
    box.top = a.y;
    box.right = a.x + a.width - 1;
    box.bottom = a.y + a.height - 1;
    return box;
}

// A run of the program on the screen: its window's shots and its places in
// screen coordinates.
struct OnScreen {
    std::string display;
    ::Window main = 0;
    int width = 0, height = 0, originX = 0, originY = 0;
    TestSupport::XScreenshot shoot() const { return TestSupport::XScreenshot(display, main, 0, 0, width, height); }
    std::vector<Hcy::UIA::Point> found(const Patch& patch, bool atCorners = false) const
    {
        return DeckScreen::inDeckOrder(DeckScreen::find(shoot(), width, height, patch, atCorners));
    }
};

// Waits for the window to show `count` places of the patch; they come back
// in deck order. The patches are no flat areas (buttons, letters): they
// are found wherever they match, also where the cell above has the same
// ground (a micro row below a stretched one).
std::vector<Hcy::UIA::Point> waitForPlaces(const OnScreen& on, const Patch& patch, size_t count, bool atCorners = false)
{
    std::vector<Hcy::UIA::Point> places;
    TestSupport::eventually([&] { return (places = on.found(patch, atCorners)).size() == count; });
    return places;
}

} // namespace FactoryLayoutsScreen

using namespace FactoryLayoutsScreen;

TEST(SorvaneFactoryLayouts, AFirstStartListsTheFactoryLayoutsAndTheFourDeckOneShowsDecksCAndDWhoseSizeTheWindowCycles)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const ExpectedPictures::MenuPlace* view = nullptr;
    for (const ExpectedPictures::MenuPlace& menu : expected.menus)
        for (const auto& [command, row] : menu.rows)
            if (command == MainMenu::kFullscreen) view = &menu;
    ASSERT_NE(view, nullptr) << "no View menu";
    std::optional<Hcy::UIA::Rect> layoutsRow;
    for (const auto& [command, row] : view->rows)
        if (command == 0) layoutsRow = row;
    ASSERT_TRUE(layoutsRow) << "no Layouts submenu";

    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::optional<Patch> row = pictures.form(kMicroRow, kRowWidth, kRowHeight);
    std::vector<Patch> letters;
    for (int32_t deck = 0; deck < 4; ++deck) {
        const std::optional<Patch> letter = letterPicture(pictures, deck);
        ASSERT_TRUE(letter) << "deck letter " << deck;
        letters.push_back(*letter);
    }
    const std::optional<Hcy::UIA::Rect> button = widgetRectOf(pictures, kHeaderRight, kLayoutButtonKey);
    ASSERT_TRUE(row && button);

    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    // No settings file: a first start, which imports the default settings.
    User user;
    Running run;
    run.pid = user.start("first", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("first.err"));
    OnScreen on{server.display(), main->id, main->width, main->height};
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &on.originX, &on.originY, &child);
    const ::Window root = DefaultRootWindow(screen.x());
    TestSupport::XTestHand hand(server.display());
    const auto letterCount = [&](int32_t deck) { return on.found(letters[size_t(deck)]).size(); };

    // The first layout: A and B, each with its letter; no C and no D.
    ASSERT_EQ(waitForPlaces(on, *row, 2).size(), 2u)
        << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("first.ppm"));
    EXPECT_EQ(letterCount(0), 1u);
    EXPECT_EQ(letterCount(1), 1u);
    EXPECT_EQ(letterCount(2), 0u);
    EXPECT_EQ(letterCount(3), 0u);

    // View > Layouts: the second entry is "4 Decks".
    hand.moveTo(on.originX + (view->title.left + view->title.right) / 2,
                on.originY + (view->title.top + view->title.bottom) / 2);
    hand.click(1);
    const int popupX = on.originX + view->popup.x, popupY = on.originY + view->popup.y;
    ASSERT_TRUE(eventually([&] { return ProgramScreen::menuShownAt(server.display(), root, popupX, popupY, view->picture); }))
        << "the View menu did not show";
    hand.moveTo(popupX + (layoutsRow->left + layoutsRow->right) / 2, popupY + (layoutsRow->top + layoutsRow->bottom) / 2);
    XWindowAttributes submenu{};
    ASSERT_TRUE(eventually([&] {
        return windowCorneredAt(screen.x(), popupX + view->submenuAt.x, popupY + view->submenuAt.y, submenu) != 0;
    })) << "the Layouts submenu did not open";
    // Down the submenu to its second entry.
    EXPECT_GE(ProgramScreen::chooseLitEntry(hand, server.display(), root, boxOf(submenu), 1), 2)
        << "the Layouts submenu lists no second layout";
    std::vector<Hcy::UIA::Point> rows = waitForPlaces(on, *row, 4);
    ASSERT_EQ(rows.size(), 4u) << "four micro decks; "
                               << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("four.ppm"));
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(letterCount(deck), 1u) << "the letter of deck " << deck;
    EXPECT_EQ(rows[0].x, rows[2].x) << "C below A";
    EXPECT_EQ(rows[1].x, rows[3].x) << "D below B";
    EXPECT_GT(rows[2].y, rows[0].y);

    // A double click on deck C's row makes C and D small. A small deck
    // shows the same row above its waveform, but not where the micro deck
    // had it, and without the focus form that stands beside micro decks
    // only: C's and D's rows move and their letters go, A's and B's stay.
    hand.moveTo(on.originX + rows[2].x + 110, on.originY + rows[2].y + 15);
    hand.clicks(1, 2);
    const auto movedOn = [&] {
        if (letterCount(2) != 0 || letterCount(3) != 0) return false;
        const std::vector<Hcy::UIA::Point> now = on.found(*row);
        return std::find(now.begin(), now.end(), rows[2]) == now.end() &&
               std::find(now.begin(), now.end(), rows[3]) == now.end();
    };
    ASSERT_TRUE(eventually(movedOn)) << "C and D left the micro size; "
                                     << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("small.ppm"));
    const std::vector<Hcy::UIA::Point> after = on.found(*row);
    for (int32_t deck : {0, 1})
        EXPECT_NE(std::find(after.begin(), after.end(), rows[size_t(deck)]), after.end()) << "deck " << deck << "'s row stays";
    EXPECT_EQ(letterCount(0), 1u);
    EXPECT_EQ(letterCount(1), 1u);

    // The header's layout button opens its menu at the button, in a window
    // of its own: its fourth entry, "4 Decks Small", makes every deck small.
    const std::map<int32_t, Hcy::UIA::Rect> cells = layoutCells(on.width, on.height - expected.stripHeight, {});
    ASSERT_EQ(cells.count(kHeaderRight), 1u);
    const Hcy::UIA::Rect header = cells.at(kHeaderRight);
    const int buttonX = on.originX + header.left + button->left;
    const int buttonY = on.originY + expected.stripHeight + header.top + button->top;
    hand.moveTo(buttonX + button->width() / 2, buttonY + button->height() / 2);
    hand.click(1);
    XWindowAttributes menu{};
    ASSERT_TRUE(eventually([&] { return otherWindow(screen.x(), main->id, menu) != 0; }))
        << "the layout button opened no menu";
    EXPECT_EQ(menu.x, buttonX) << "the menu opens at the button";
    EXPECT_EQ(menu.y, buttonY);
    EXPECT_GT(menu.height, 33) << "the menu reaches below the header";
    EXPECT_GE(ProgramScreen::chooseLitEntry(hand, server.display(), root, boxOf(menu), 3), 4)
        << "the layout menu lists fewer than four layouts";
    // Every deck small: no row where a micro deck had it, no focus form.
    EXPECT_TRUE(eventually([&] {
        const std::vector<Hcy::UIA::Point> now = on.found(*row);
        for (const Hcy::UIA::Point& micro : rows)
            if (std::find(now.begin(), now.end(), micro) != now.end()) return false;
        return letterCount(0) == 0 && letterCount(1) == 0;
    })) << "every deck small; " << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("allsmall.ppm"));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("first.err"));
    EXPECT_NE(storedSetting(user, "Gui.Layouts2").find("4\\bwDecks\\bwSmall"), std::string::npos)
        << "the imported layouts are kept";
}

TEST(SorvaneFactoryLayouts, DeckAsFocusButtonOpensItsFlavourMenuAndSampleDeckShowsItsSampleSlots)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::optional<Patch> row = pictures.form(kMicroRow, kRowWidth, kRowHeight);
    const std::optional<Patch> letterA = letterPicture(pictures, 0);
    const std::optional<Hcy::UIA::Rect> focusButton = widgetRectOf(pictures, kFocusForm, 5);
    ASSERT_TRUE(row && letterA && focusButton);

    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("flavour", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("flavour.err"));
    OnScreen on{server.display(), main->id, main->width, main->height};
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &on.originX, &on.originY, &child);
    const ::Window root = DefaultRootWindow(screen.x());
    TestSupport::XTestHand hand(server.display());

    // Deck A as a sample deck shows its four slot stripes (forms 7450 to
    // 7453) at these cells.
    const std::map<int32_t, Hcy::UIA::Rect> sampleCells =
        layoutCells(on.width, on.height - expected.stripHeight, {{LP_ID_DECK_FLAVOR_A, 1}});
    for (int32_t slot = 0; slot < 4; ++slot) ASSERT_EQ(sampleCells.count(kFirstSampleSlot + slot), 1u) << slot;
    const auto slotGround = [&](const TestSupport::XScreenshot& shot, int32_t slot) {
        const Hcy::UIA::Rect cell = sampleCells.at(kFirstSampleSlot + slot);
        return shot.pixel(cell.left + 1, expected.stripHeight + cell.top + 1);
    };
    // The stripe form's ground.
    constexpr uint32_t kSlotGround = 0x26292C;

    ASSERT_EQ(waitForPlaces(on, *row, 2).size(), 2u)
        << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("tracks.ppm"));
    {
        const TestSupport::XScreenshot shot = on.shoot();
        int slotsShown = 0;
        for (int32_t slot = 0; slot < 4; ++slot) slotsShown += (slotGround(shot, slot) & 0xFFFFFFu) == kSlotGround;
        EXPECT_LT(slotsShown, 4) << "a track deck shows no sample slots";
    }
    const std::vector<Hcy::UIA::Point> letter = waitForPlaces(on, *letterA, 1);
    ASSERT_EQ(letter.size(), 1u) << "deck A's letter; "
                                 << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("letter.ppm"));

    // The focus button beside the letter opens the flavour menu below the
    // pointer's row: "Track Deck", "Sample Deck", "Live Input", then the
    // playback modes.
    hand.moveTo(on.originX + letter[0].x + (focusButton->left + focusButton->right) / 2,
                on.originY + letter[0].y + (focusButton->top + focusButton->bottom) / 2);
    hand.click(1);
    XWindowAttributes menu{};
    ASSERT_TRUE(eventually([&] { return otherWindow(screen.x(), main->id, menu) != 0; }))
        << "the focus button opened no menu";
    EXPECT_GE(ProgramScreen::chooseLitEntry(hand, server.display(), root, boxOf(menu), 1), 2)
        << "the flavour menu has no second entry";

    // Deck A is a sample deck: its micro row went, its slots show, and its
    // letter stays for the way back.
    EXPECT_TRUE(eventually([&] {
        const TestSupport::XScreenshot shot = on.shoot();
        for (int32_t slot = 0; slot < 4; ++slot)
            if ((slotGround(shot, slot) & 0xFFFFFFu) != kSlotGround) return false;
        return on.found(*row).size() == 1u;
    })) << "deck A's sample slots; " << DeckScreen::keep(on.shoot(), on.width, on.height, user.out("sample.ppm"));
    EXPECT_EQ(on.found(*letterA).size(), 1u);

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("flavour.err"));
    EXPECT_EQ(storedSetting(user, "Status.Deck Flavor").substr(0, 1), "1") << "deck A is kept a sample deck";
}
