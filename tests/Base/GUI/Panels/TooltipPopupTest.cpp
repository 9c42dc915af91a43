/*
 * Drives the tooltip popup of the panel form manager in two ways: pointer moves and timer ticks
 * over a small panel, which take the whole path through the tooltip table and the string tables,
 * and direct showTooltip calls, which skip the delay and the lookup. From there the tests check
 * placement, size limits, refreshing, drawing and allocations. The tooltip switch, the open-menu
 * flag, the installed table and the strings are shared by the whole process, so the fixture sets
 * them up before each test and puts them back afterwards.
 */
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/TooltipControl.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "Base/Utils/StringTables.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/uia/MouseEvent.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Hcy::GP::String;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace {

// The text the default string tables must give for widget 14 of form 108; the drawing test passes
// it in directly.
constexpr const char16_t* kPreferences = u"PREFERENCES BUTTON\nOpens the Sorvane Preferences menu.";

// The header panel's form id with its preferences button (widget 14).
class HeaderPanel : public TooltipFormBase {
public:
    // Tooltips are looked up by form id and widget id together, so this number and the 14 below
    // must match the table's entry.
    static constexpr int32_t kFormId = 108;
    HeaderPanel()
    {
        setFormId(kFormId);
        setSize(Hcy::TKL::Size{300, 80});
        setBackgroundColour(0xFF101010);
        auto button = std::make_unique<Hcy::TKL::LabelControl>();
        button->setId(14);
        button->setRect(Rect{10, 10, 110, 40});
        addControl(std::move(button));
    }
};

class TooltipPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        // Strings, then the table, then its installation, all before the panel is placed, so that
        // the first pointer move already finds its text.
        StringTable::loadDefaultTables(nullptr);
        table.build(nullptr, &rig.forms);
        TooltipTable::install(&table);
        PanelFormManager::setTooltipsSwitchedOn(true);
        PanelFormManager::setPopupMenuOpen(false);
        ASSERT_TRUE(rig.forms.addPanelForm(new HeaderPanel));
        rig.forms.placeForm(HeaderPanel::kFormId, 100, 50, 300, 80, true);
        rig.forms.finishPlacement();
    }
    void TearDown() override
    {
        // A test may end with tooltips off or a menu marked as open, and the next one would then
        // show no popup.
        PanelFormManager::setTooltipsSwitchedOn(true);
        PanelFormManager::setPopupMenuOpen(false);
        // The installed table is a member of this fixture, so the shared pointer to it is cleared
        // before the member is destroyed.
        TooltipTable::install(nullptr);
        StringTable::clear();
    }
    void move(int32_t x, int32_t y)
    {
        // The coordinates are those of the whole extent, not of the panel.
        Hcy::UIA::MouseMoveEvent event{x, y, 0};
        rig.forms.handleEvent(Hcy::UIA::EventMouseMove, &event);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i) rig.tick();
    }
    Rect popupRect() const { return rig.forms.tooltipControl()->getRect(); }
    // The forms' extent as the popup sees it.
    Hcy::UIA::Size extent() const { return rig.forms.getExtent(); }

    PanelRig::PanelHarness rig;
    TooltipTable table;
};

TEST_F(TooltipPopupTest, ThePointerRestingOverAWidgetShowsItsTooltipAfterTheDelayAndMovingAwayRemovesIt)
{
    // The button spans (10,10) to (110,40) within the panel, which is (110,60) to (210,90) here,
    // so the pointer is inside it.
    move(130, 70); // widget 14 of the panel placed at (100, 50)
    // One tick short of the delay, so that the single tick below marks the exact moment of
    // showing.
    ticks(PanelFormManager::kTooltipDelayTicks - 1);
    EXPECT_FALSE(rig.forms.isTooltipShown()) << "not before the delay";
    ticks(1);
    ASSERT_TRUE(rig.forms.isTooltipShown());
    EXPECT_EQ(rig.forms.tooltipControl()->getText(), String(kPreferences));
    // The popup stands 10 right of and 20 below the pointer, at (140,90), so it does not lie under
    // it.
    EXPECT_EQ(popupRect().left, 130 + 10);
    EXPECT_EQ(popupRect().top, 70 + 20);

    // Refreshed every 12 ticks while the pointer rests.
    ticks(36);
    // The 36 ticks take in two refreshes, on ticks 13 and 26 after the show, and neither may drop
    // the popup.
    EXPECT_TRUE(rig.forms.isTooltipShown());

    // The panel ends at y = 130, so this point is well below it. The popup goes with the move
    // itself; no tick is needed.
    move(350, 400); // the main form, which has no entry
    EXPECT_FALSE(rig.forms.isTooltipShown());
    EXPECT_EQ(rig.forms.tooltipControl(), nullptr) << "a hidden popup is deleted";
}

TEST_F(TooltipPopupTest, ThePopupIsConfiguredAsTheProgramsTooltip)
{
    rig.forms.showTooltip(Point{100, 100}, u"text", true);
    const TooltipControl* popup = rig.forms.tooltipControl();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getId(), 102234);
    EXPECT_EQ(popup->textPanel().type(), 3u);
    EXPECT_EQ(popup->textPanel().pictureId(), 235u);
    EXPECT_EQ(popup->getFont(), 8u);
    // The margin index runs left, right, top, bottom, which is why 2 is the top and 1 the right.
    EXPECT_EQ(popup->margin(0), 6); // left
    EXPECT_EQ(popup->margin(2), 5); // top
    EXPECT_EQ(popup->margin(1), 0); // right
    EXPECT_EQ(popup->margin(3), 0); // bottom
    EXPECT_TRUE(popup->readOnly());
    EXPECT_TRUE(popup->multiLine());
    TooltipControl fresh;
    EXPECT_FALSE(fresh.isVisible()) << "hidden until it is added to the overlay";
    EXPECT_EQ(fresh.getRect().width(), 10);
    EXPECT_EQ(fresh.getRect().height(), 12);
}

TEST_F(TooltipPopupTest, ThePopupIsSizedToItsTextWithinItsBoundsAndKeptInsideTheExtent)
{
    const Hcy::UIA::Size area = extent();
    // The expected rectangles below are worked out from this extent, so a different one stops the
    // test here.
    ASSERT_EQ(area.width, 1024);
    ASSERT_EQ(area.height, 590);
    // One word without a break tests the width limit, and 80 short lines test the height limit.
    const String longText(100000, u'w');
    String tall;
    for (int i = 0; i < 80; ++i) tall += u"line\n";

    struct Case {
        Point at;
        const String* text;
        Rect expected; // width 0: only bounds checked
    };
    const String shortText = u"Hi";
    // "Hi" needs 50 by 18. Asked for at (1000,580) it would reach (1050,598), so it moves back to
    // 1024 - 50 = 974 and 590 - 18 = 572.
    const Case cases[] = {
        {Point{100, 100}, &shortText, Rect{100, 100, 150, 118}}, // the minimum width, one line
        {Point{1000, 580}, &shortText, Rect{974, 572, 1024, 590}}, // moved left and up to fit
        {Point{100, 100}, &longText, Rect{0, 0, 0, 0}},             // clipped to the maximum
        {Point{900, 100}, &tall, Rect{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Hidden first, so each case is sized afresh and does not inherit the size of the one
        // before.
        rig.forms.hideTooltip();
        rig.forms.showTooltip(c.at, *c.text, true);
        ASSERT_TRUE(rig.forms.isTooltipShown());
        const Rect r = popupRect();
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, area.width);
        EXPECT_LE(r.bottom, area.height);
        EXPECT_GE(r.width(), 50);
        EXPECT_GE(r.height(), 12);
        EXPECT_LE(r.width(), 220);
        EXPECT_LE(r.height(), 440);
        if (c.expected.width() > 0) {
            EXPECT_EQ(r, c.expected) << c.at.x << "," << c.at.y;
        }
    }
    // Looks at the popup of the last case, the 80 lines, which is still shown after the loop.
    EXPECT_EQ(popupRect().height(), 440) << "a text that needs more than 440 pixels gets 440";
}

// The last argument of showTooltip tells a new popup (true) from a refresh (false). A refresh with
// a shorter text keeps the old rectangle, so the popup does not jump under a resting pointer.
TEST_F(TooltipPopupTest, ARefreshedPopupNeverShrinksButANewOneTakesTheShorterSize)
{
    rig.forms.showTooltip(Point{100, 100}, u"A rather long tooltip text that wraps over a few lines of the popup.", true);
    const Rect first = popupRect();
    rig.forms.showTooltip(Point{100, 100}, u"Short", false);
    EXPECT_EQ(popupRect(), first);
    rig.forms.hideTooltip();
    rig.forms.showTooltip(Point{100, 100}, u"Short", true);
    EXPECT_LT(popupRect().width(), first.width());
    EXPECT_LT(popupRect().height(), first.height());
}

TEST_F(TooltipPopupTest, ANarrowExtentBoundsThePopupAndALargerPopupSitsAtTheOrigin)
{
    // A manager of its own, since the harness's extent is too large for this case. At 40 by 30 it
    // is narrower than the usual minimum popup width of 50, and the extent has to win.
    PanelFormManager narrow;
    PanelRig::HeadlessFrame frame(&narrow);
    frame.setResourceManager(&rig.resources);
    Hcy::TKL::Form only;
    only.setSize(Hcy::TKL::Size{40, 30});
    narrow.addForm(&only, 0, 0, 40, 30, true);
    narrow.showTooltip(Point{30, 25}, u"A text wider than forty pixels by far.", true);
    ASSERT_NE(narrow.tooltipControl(), nullptr);
    const Rect r = narrow.tooltipControl()->getRect();
    EXPECT_LE(r.width(), 40);
    // Asked for at (30,25), but a popup that fills or exceeds the extent can only be moved back as
    // far as 0, never to a negative position.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0) << "taller than the extent: placed at the top";
    narrow.hideTooltip();
    // The form is a local declared after the manager and is destroyed first, so the manager has to
    // let go of it here.
    narrow.removeAllForms();
}

TEST_F(TooltipPopupTest, NothingShowsWhileTooltipsAreSwitchedOffOrAMenuIsOpen)
{
    PanelFormManager::setTooltipsSwitchedOn(false);
    rig.forms.showTooltip(Point{100, 100}, u"text", true);
    // The call is dropped altogether: no popup is created, not even a hidden one.
    EXPECT_EQ(rig.forms.tooltipControl(), nullptr);
    PanelFormManager::setTooltipsSwitchedOn(true);
    PanelFormManager::setPopupMenuOpen(true);
    rig.forms.showTooltip(Point{100, 100}, u"text", true);
    EXPECT_EQ(rig.forms.tooltipControl(), nullptr);

    // A shown popup is left as it is: not updated, not removed.
    PanelFormManager::setPopupMenuOpen(false);
    rig.forms.showTooltip(Point{100, 100}, u"first", true);
    // With a menu open the call below returns without touching the popup, so the first text must
    // remain.
    PanelFormManager::setPopupMenuOpen(true);
    rig.forms.showTooltip(Point{100, 100}, u"second", false);
    ASSERT_TRUE(rig.forms.isTooltipShown());
    EXPECT_EQ(rig.forms.tooltipControl()->getText(), u"first");
}

TEST_F(TooltipPopupTest, TheWheelDoesNotScrollThePopup)
{
    String tall;
    for (int i = 0; i < 80; ++i) tall += u"line\n";
    rig.forms.showTooltip(Point{100, 100}, tall, true);
    TooltipControl* popup = rig.forms.tooltipControl();
    ASSERT_NE(popup, nullptr);
    Hcy::UIA::WheelEvent wheel;
    // The point (120,150) lies inside the popup, which starts at (100,100), is at least 50 wide
    // and, with 80 lines, 440 high.
    wheel.x = 120;
    wheel.y = 150;
    wheel.delta = -120;
    // Six rows down is just past the top margin of 5, so this is the first line in view and would
    // change with any scrolling.
    const int32_t before = popup->lineAtY(popup->getRect().top + 6);
    // Tried both ways, straight at the popup and through the form manager, since either could
    // scroll it.
    EXPECT_FALSE(popup->handleEvent(Hcy::UIA::EventMouseWheel, &wheel));
    rig.forms.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
    EXPECT_EQ(popup->lineAtY(popup->getRect().top + 6), before);
}

TEST_F(TooltipPopupTest, ThePopupIsDrawnInsideTheClientWithItsTextAtTheMargins)
{
    // Asked for near the lower right corner, so the popup must be moved to be drawn whole; the
    // size checks below also keep the pixel reads within the picture.
    rig.forms.showTooltip(Point{1000, 580}, kPreferences, true);
    ASSERT_TRUE(rig.forms.isTooltipShown());
    rig.paint(true);
    const Rect r = popupRect();
    const Hcy::UIA::Picture& picture = rig.picture();
    ASSERT_LE(r.right, picture.width());
    ASSERT_LE(r.bottom, picture.height());
    // The panel picture's orange edge frames the popup.
    EXPECT_EQ(picture.pixel(r.left, r.top + r.height() / 2), 0xFFF08A24u);
    EXPECT_EQ(picture.pixel(r.right - 1, r.top + r.height() / 2), 0xFFF08A24u);
    // The first pixel of the text (font 8 is near black on the light
    // panel) lies at the margins: not above 5 rows down, not left of 6
    // columns in.
    int32_t firstRow = -1, firstColumn = r.right;
    // Leaves out the outermost pixel on each side, where the frame is.
    for (int32_t y = r.top + 1; y < r.bottom - 1; ++y)
        for (int32_t x = r.left + 1; x < r.right - 1; ++x) {
            const uint32_t p = picture.pixel(x, y);
            // All three channels must be dark; the orange edge, with red at 0xF0, does not pass.
            if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) {
                // Rows are scanned from the top, so the first hit is the highest. The leftmost
                // column may turn up in any row and needs the minimum over all of them.
                if (firstRow < 0) firstRow = y;
                firstColumn = std::min(firstColumn, x);
            }
        }
    ASSERT_GE(firstRow, 0) << "no text drawn";
    EXPECT_GE(firstRow, r.top + 5);
    // Glyphs may leave a little space above and beside their first dark pixel, so up to 4 rows and
    // 3 columns past the margins are accepted.
    EXPECT_LE(firstRow, r.top + 5 + 4);
    EXPECT_GE(firstColumn, r.left + 6);
    EXPECT_LE(firstColumn, r.left + 6 + 3);
}

TEST_F(TooltipPopupTest, ALongTooltipCostsNoAllocationBetweenRefreshes)
{
    // The request of the form answers a text of 100,000 characters.
    table.add(HeaderPanel::kFormId, 14, "IDS_TEST_LONG", true);
    // The character reference &#10; is a line break, so the text has a heading line followed by
    // one word of 100,000 letters.
    std::string document = "<STRINGTABLE VERSION=\"1\"><TABLE><STRING ID=\"IDS_TEST_LONG\"><p>LONG&#10;";
    document += std::string(100000, 'w');
    document += "</p></STRING></TABLE></STRINGTABLE>";
    ASSERT_TRUE(StringTable::loadFromBytes(document.data(), document.size()));
    move(130, 70);
    ticks(PanelFormManager::kTooltipDelayTicks);
    ASSERT_TRUE(rig.forms.isTooltipShown());
    EXPECT_LE(popupRect().width(), 220);
    EXPECT_EQ(popupRect().height(), 440);
    // A refresh asks the table every 12 ticks (its countdown runs down to 0
    // and asks on the tick after): the first is on tick 13 after the show.
    ticks(13);
    {
        // Counts from here to the end of the block, so just the 12 ticks between two refreshes are
        // measured; the refreshes on either side may allocate.
        TestSupport::AllocationCounter counter;
        ticks(12); // the ticks before the next refresh
        EXPECT_TRUE(counter.realTimeSafe());
    }
    ticks(1); // a refresh of the same text keeps the laid-out popup
    EXPECT_TRUE(rig.forms.isTooltipShown());
}

} // namespace
