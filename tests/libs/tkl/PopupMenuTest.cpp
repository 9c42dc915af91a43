// The drawn popup menu in a form: its layout (scroll bar, edges, sizes, the
// check indent), the mouse as a user drives it with the form's ticks (the
// release guard, choosing, closing, sub-menus, the scroll bar's thumb and
// the wheel, the capture lost, tooltips), what it paints pixel by pixel, and
// its record with the command ids, translated captions and bad input.

#include "libs/tkl/PopupMenu.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Localisation.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace FormRecords;
using Hcy::TKL::MenuChoiceEvent;
using Hcy::TKL::PopupMenu;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace PopupMenuTests {

constexpr uint32_t kGlyphs = 40;
constexpr uint32_t kFont = 54;
// The low byte of a glyph's colour is its character code: a drawn 'I' (0x49) has the colour
// 0xFF400049, which drawnAt turns back into the letter.
constexpr uint32_t kGlyphBase = 0xFF400000;
constexpr int32_t kAdvance = 6;
// A row is 2 pixels higher than the text line, so the rows in these tests are 14 pixels high.
constexpr int32_t kLine = 12;

// What the listeners heard, in order.
struct Heard {
    int32_t type = 0;
    PopupMenu* menu = nullptr;
    int32_t index = -1;
    // The type of the input event that led to this one; it stays 0 when the listener gets no event
    // data.
    int32_t causeType = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
};

// Copies the fields out of the event during the call, so no test keeps a pointer to the event
// itself. Events of other types are recorded as well, with just their type, so an unexpected one
// makes the comparisons fail.
class Listener : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        Heard h;
        h.type = type;
        // The type decides what the untyped pointer is: a MenuChoiceEvent for a choice, a
        // ValueEvent for closing. Testing it before the cast is what makes the cast valid.
        if (type == PopupMenu::kEventChosen && event) {
            const auto* choice = static_cast<const MenuChoiceEvent*>(event);
            h.menu = choice->menu;
            h.index = choice->index;
            h.causeType = choice->causeType;
        } else if (type == PopupMenu::kEventClosed && event) {
            h.causeType = static_cast<const Hcy::TKL::ValueEvent*>(event)->causeType;
        }
        heard.push_back(h);
        return false;
    }
    std::vector<Heard> heard;
};

// Builds a gettext .mo catalogue in memory: a header of 28 bytes, a table for the keys, a table
// for the translations, then the strings. With one pair the tables start at 28 and 36 and the
// strings at 44. The format wants the keys sorted, and the pairs are written in the order given,
// so a caller with several has to sort them.
std::string moCatalogue(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    // Writes the low byte first by shifting, so the bytes are the same whatever the byte order of
    // the machine.
    auto put = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) out += char((v >> s) & 0xFF);
    };
    const uint32_t n = uint32_t(pairs.size());
    const uint32_t sources = 28, translations = sources + 8 * n, texts = translations + 8 * n;
    // Seven words make the 28 bytes that sources starts at; the last two are zero because there is
    // no hash table.
    for (uint32_t v : {0x950412DEu, 0u, n, sources, translations, 0u, 0u}) put(v);
    std::string strings;
    std::vector<uint32_t> table;
    for (bool translated : {false, true})
        for (const auto& [key, value] : pairs) {
            const std::string& s = translated ? value : key;
            // The length leaves out the closing zero, but the next offset counts it. For "Popup
            // menu caption" (18 bytes at 44) the translation starts at 44 + 19 = 63. The offset
            // must be taken before the string is appended.
            table.push_back(uint32_t(s.size()));
            table.push_back(texts + uint32_t(strings.size()));
            strings += s + '\0';
        }
    for (uint32_t v : table) put(v);
    return out + strings;
}

// The menu's class part after a common record.
struct Entry {
    bool separator = false;
    std::string caption{};
    int32_t data = -1;
};
// Puts a menu part behind a default common record. A negative count writes the real number of
// entries, and another value is written as it is, to build records that lie about their length.
// The parameter has 64 bits so that 0xFFFFFFFF stays a positive count and is not mistaken for -1.
Bytes menuRecord(uint32_t version, const std::vector<Entry>& entries, int64_t count = -1)
{
    Writer w;
    w.append(common(Common{}));
    w.u32(version).u32(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const Entry& e : entries) {
        w.u8(e.separator ? 1 : 0);
        // A separator is its flag byte alone; a caption or data after it would be read as the next
        // entry.
        if (e.separator) continue;
        str(w, e.caption);
        w.u32(uint32_t(e.data));
    }
    return w.bytes;
}

// A form of 200 x 100 with a glyph-strip font whose cells (6 x 12) are
// coloured by the character they stand for, and a menu in it.
class Menu : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        // The glyph strip, the font record that names it and the two indexes are in place before
        // manager.init is given the index ids.
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(kAdvance, kLine, kGlyphBase));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        // The default style is shared by the menus of the whole process, so it is saved before
        // being replaced and put back in TearDown. Otherwise later tests would run with these
        // colours.
        saved = PopupMenu::defaultStyle();
        PopupMenu::Style style;
        style.fontId = kFont;
        style.background = kBackground;
        style.highlightBackground = kHighlight;
        style.shadow = kShadow;
        style.line = kLineColour;
        PopupMenu::setDefaultStyle(style);
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{200, 100});
        form->updateBackground();
        menu = add();
        menu->addListener(&listener);
        ASSERT_TRUE(canvas.resize(400, 400, true));
    }
    // The form goes first: it owns the menu and points to the manager, so both it and its controls
    // must be gone before the manager is released and the toolkit shut down.
    void TearDown() override
    {
        form.reset();
        manager.release();
        PopupMenu::setDefaultStyle(saved);
        Hcy::TKL::exitToolkit();
    }
    // The form takes ownership and the returned pointer is borrowed, valid until the form is
    // reset. The rectangle covers the whole form, so a press at a free point in it reaches the
    // menu.
    PopupMenu* add(int32_t id = 7)
    {
        auto made = std::make_unique<PopupMenu>();
        made->setId(id);
        made->setRect(Rect{0, 0, 200, 100});
        return static_cast<PopupMenu*>(form->addControl(std::move(made)));
    }
    // The number in a caption is a single digit that starts again at 0 after 9, so the captions
    // have equal length whatever the count. "Item 0" to "Item 9" are 6 characters, or 36 pixels.
    // The data is 100 plus the index.
    void fill(PopupMenu& m, int32_t count, const char16_t* prefix = u"Item ")
    {
        for (int32_t i = 0; i < count; ++i)
            m.addItem(Hcy::GP::String(prefix) + char16_t(u'0' + i % 10), {}, 100 + i);
    }
    // Sends the event through the form and not to the menu directly, so the form's routing and
    // mouse capture take part, as they do in move and wheel.
    bool mouse(int32_t action, Point p, int32_t button = Hcy::UIA::MouseLeft)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.button = button, e.action = action;
        return form->handleEvent(Hcy::UIA::EventMouse, &e);
    }
    bool move(Point p)
    {
        Hcy::UIA::MouseMoveEvent e{p.x, p.y, 0};
        return form->handleEvent(Hcy::UIA::EventMouseMove, &e);
    }
    bool wheel(Point p, int32_t delta, uint32_t modifiers = 0)
    {
        Hcy::UIA::WheelEvent e;
        e.x = p.x, e.y = p.y, e.delta = delta, e.modifiers = modifiers;
        return form->handleEvent(Hcy::UIA::EventMouseWheel, &e);
    }
    // Hands timer events straight to the root menu, past the form. One call is one step of the
    // release guard.
    void ticks(int32_t n)
    {
        for (int32_t i = 0; i < n; ++i) menu->handleEvent(Hcy::UIA::EventTimer, nullptr);
    }
    static Point middle(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    void paint()
    {
        // The canvas is refilled each time, so a pixel that still has kCanvas was not painted by
        // the menu.
        canvas.fill(kCanvas);
        menu->paint(canvas);
    }
    // Gives the character whose cell covers the pixel, or 0 when there is none. This works because
    // the fixture's other colours differ from kGlyphBase in their upper 16 bits: the nearest,
    // kHighlight, has 0xFF4C there and not 0xFF40.
    char16_t drawnAt(int32_t x, int32_t y) const
    {
        const uint32_t p = canvas.pixel(x, y);
        return (p & 0xFFFF0000u) == kGlyphBase ? char16_t(p & 0xFF) : 0;
    }

    static constexpr uint32_t kCanvas = 0xFF102030;
    static constexpr uint32_t kBackground = 0xFFC0C2C2;
    static constexpr uint32_t kHighlight = 0xFF4C595A;
    static constexpr uint32_t kShadow = 0xFF000001;
    static constexpr uint32_t kLineColour = 0xFF000002;

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    PopupMenu* menu = nullptr;
    Listener listener;
    Hcy::UIA::Picture canvas;
    PopupMenu::Style saved;
};

// ---- layout ----------------------------------------------------------------------------------------

TEST_F(Menu, TenRowsInAFormOf100PixelsScrollAndAreWiderByTheBar)
{
    fill(*menu, 10);
    EXPECT_EQ(menu->rowHeight(), kLine + 2);
    EXPECT_EQ(menu->contentSize(), (Hcy::TKL::Size{6 * kAdvance, 10 * (kLine + 2)}));
    // In the higher form the 149 pixels the menu wants fit, which gives the width without a bar to
    // compare with.
    form->setSize(Hcy::TKL::Size{200, 400});
    ASSERT_TRUE(menu->popup(10, 10));
    EXPECT_FALSE(menu->hasScrollBar());
    const int32_t plainWidth = menu->menuRect().width();
    // The border takes 4 pixels on either side and the shadow 1 more at the right: 36 + 8 + 1 =
    // 45.
    EXPECT_EQ(plainWidth, 36 + 2 * 4 + 1);
    EXPECT_EQ(menu->menuRect().height(), 140 + 2 * 4 + 1);
    menu->closeAll();

    form->setSize(Hcy::TKL::Size{200, 100});
    ASSERT_TRUE(menu->popup(10, 10));
    EXPECT_TRUE(menu->hasScrollBar());
    EXPECT_EQ(menu->menuRect().width(), plainWidth + 16);
    // The wanted height of 149 is cut to the form's 100, and a menu that high fits only from y 0.
    // The width is 45 + 16 = 61, so the right edge is at 71.
    EXPECT_EQ(menu->menuRect(), (Rect{10, 0, 10 + plainWidth + 16, 100})) << "moved up to end at the bottom";
    // The content keeps clear of the track: 2 borders and the bar on the right.
    EXPECT_EQ(menu->contentRect(), (Rect{14, 4, 10 + plainWidth + 16 - 20, 100 - 5}));
    // The content ends at x 51, so the track runs from 55 to 67 and is 12 pixels wide. It has the
    // same top and bottom as the content.
    EXPECT_EQ(menu->trackRect(), (Rect{menu->contentRect().right + 4, 4, menu->contentRect().right + 16, 95}));
    EXPECT_EQ(menu->getRect(), menu->menuRect()) << "the control covers its open menu";
    menu->closeAll();
    EXPECT_EQ(menu->getRect(), (Rect{0, 0, 200, 100})) << "and goes back to its place";
}

TEST_F(Menu, TheRectangleKeepsInsideTheFormAndFollowsTheSizeLimits)
{
    fill(*menu, 3);
    const int32_t width = 36 + 9, height = 3 * 14 + 9;
    // A limit of -1 is switched off. The menu wants 45 x 51. At x 190 it would end at 235, so it
    // moves left to 155. A fixed width of 500 is cut to the form's 200, while a minimum of 10
    // loses to the wanted 45. A maximum height of 30 forces the scroll bar and its 16 pixels of
    // width; 90 is more than 51 and changes nothing.
    const struct {
        const char* what;
        Point at;
        int32_t fixed, minimum, maximum;
        Rect expected;
        bool scroll;
    } cases[] = {
        {"plain", {20, 30}, -1, -1, -1, {20, 30, 20 + width, 30 + height}, false},
        {"at the right edge", {190, 0}, -1, -1, -1, {200 - width, 0, 200, height}, false},
        {"negative left and top", {-30, -20}, -1, -1, -1, {0, 0, width, height}, false},
        {"fixed width", {0, 0}, 120, -1, -1, {0, 0, 120, height}, false},
        {"fixed width wider than the form", {0, 0}, 500, -1, -1, {0, 0, 200, height}, false},
        {"minimum width", {0, 0}, -1, 80, -1, {0, 0, 80, height}, false},
        {"minimum below the wanted width", {0, 0}, -1, 10, -1, {0, 0, width, height}, false},
        {"maximum height", {0, 0}, -1, -1, 30, {0, 0, width + 16, 30}, true},
        {"maximum above the wanted height", {0, 0}, -1, -1, 90, {0, 0, width, height}, false},
    };
    for (const auto& c : cases) {
        // All three limits are set in every pass, also to -1, so nothing is left over from the
        // case before.
        menu->setFixedWidth(c.fixed);
        menu->setMinimumWidth(c.minimum);
        menu->setMaximumHeight(c.maximum);
        ASSERT_TRUE(menu->popup(c.at.x, c.at.y)) << c.what;
        EXPECT_EQ(menu->menuRect(), c.expected) << c.what;
        EXPECT_EQ(menu->hasScrollBar(), c.scroll) << c.what;
        menu->closeAll();
    }
}

TEST_F(Menu, AnyCheckStateIndentsEveryCaption)
{
    fill(*menu, 2);
    EXPECT_EQ(menu->indent(), 0);
    const int32_t plain = menu->contentSize().width;
    // CheckOff is a state like CheckOn: an entry that is merely checkable already makes room for
    // the mark. The room is made in both rows, so the captions stay aligned.
    ASSERT_TRUE(menu->setItemCheckState(1, PopupMenu::CheckOff));
    EXPECT_EQ(menu->indent(), 3 + 5);
    EXPECT_EQ(menu->contentSize().width, plain + 8);
    // A sub-menu entry counts 2 x arrow size + 4 more.
    PopupMenu sub;
    // The menu gets the address of a local object, so it does not own its sub-menu.
    ASSERT_TRUE(menu->setSubMenu(0, &sub));
    EXPECT_EQ(menu->contentSize().width, plain + 8 + 10);
    // The caption is drawn at the indent.
    ASSERT_TRUE(menu->popup(0, 0));
    paint();
    const Rect row = menu->itemRect(1);
    // The text starts one pixel below the row's top, since 12 pixels of text stand in a row of 14.
    // The column to the left of the indent must still be free of glyphs.
    EXPECT_EQ(drawnAt(row.left + 8, row.top + 1), u'I');
    EXPECT_EQ(drawnAt(row.left + 7, row.top + 1), 0);
}

// ---- input ------------------------------------------------------------------------------------------------

TEST_F(Menu, TheReleaseOfTheOpeningPressChoosesNothingWithinSevenTicks)
{
    fill(*menu, 3);
    menu->setOpenMode(PopupMenu::OpenLeftButton);
    // This press opens the menu with its corner at the pointer. Without a guard, the release that
    // belongs to the same press could choose the entry that has just appeared under it.
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown, Point{20, 10}));
    ASSERT_TRUE(menu->isOpen());
    EXPECT_EQ(PopupMenu::openRoot(), menu);
    EXPECT_EQ(form->captureControl(), menu) << "the tree holds the mouse";
    // The guard loses one per tick: 6 ticks leave 1, which still swallows the release, and the
    // seventh brings it to 0.
    EXPECT_EQ(menu->releaseGuard(), 7);
    const Point onFirst = middle(menu->itemRect(0));
    ticks(6);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseUp, onFirst));
    EXPECT_TRUE(menu->isOpen()) << "still guarded after 6 ticks";
    EXPECT_TRUE(listener.heard.empty());
    ticks(1);
    EXPECT_EQ(menu->releaseGuard(), 0);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseUp, onFirst));
    EXPECT_FALSE(menu->isOpen());
    // The choice is told before the closing, and only the choice names a menu and an index.
    EXPECT_EQ(listener.heard, (std::vector<Heard>{{PopupMenu::kEventChosen, menu, 0, Hcy::UIA::EventMouse},
                                                  {PopupMenu::kEventClosed, nullptr, -1, Hcy::UIA::EventMouse}}));
    EXPECT_EQ(PopupMenu::openRoot(), nullptr);
    EXPECT_EQ(form->captureControl(), nullptr);

    // A press in between ends the guard at once.
    listener.heard.clear();
    // No ticks run from here on. The second press shows that the user is past the opening click,
    // so its release chooses entry 2 although the guard's time is not over.
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown, Point{20, 10}));
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown, middle(menu->itemRect(2))));
    EXPECT_TRUE(mouse(Hcy::UIA::MouseUp, middle(menu->itemRect(2))));
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0].index, 2);
}

TEST_F(Menu, OpenModesPickTheButton)
{
    fill(*menu, 2);
    const struct {
        uint32_t mode;
        bool left, right;
    } cases[] = {{PopupMenu::OpenRightButton, false, true},
                 {PopupMenu::OpenLeftButton, true, false},
                 {PopupMenu::OpenEitherButton, true, true}};
    for (const auto& c : cases) {
        menu->setOpenMode(c.mode);
        // Both buttons are tried in each mode, so a mode that opens for the wrong button fails as
        // well.
        for (const auto& [button, opens] : {std::pair{Hcy::UIA::MouseLeft, c.left}, std::pair{Hcy::UIA::MouseRight, c.right}}) {
            mouse(Hcy::UIA::MouseDown, Point{30, 30}, button);
            EXPECT_EQ(menu->isOpen(), opens) << c.mode << " " << button;
            if (menu->isOpen()) { EXPECT_EQ(menu->menuRect().left, 30); }
            // Needed before the next press, which has to meet a closed menu to show whether it
            // opens one.
            menu->closeAll();
        }
    }
}

TEST_F(Menu, ChoosingACheckableEntrySwapsItsStateAndTellsChosenThenClosed)
{
    fill(*menu, 3);
    menu->setItemCheckState(1, PopupMenu::CheckOff);
    ASSERT_TRUE(menu->popup(0, 0));
    // Seven ticks use up a full release guard, so the release below counts as a choice.
    ticks(7);
    mouse(Hcy::UIA::MouseUp, middle(menu->itemRect(1)));
    EXPECT_EQ(menu->item(1)->checkState, uint32_t(PopupMenu::CheckOn));
    EXPECT_EQ(listener.heard, (std::vector<Heard>{{PopupMenu::kEventChosen, menu, 1, Hcy::UIA::EventMouse},
                                                  {PopupMenu::kEventClosed, nullptr, -1, Hcy::UIA::EventMouse}}));
    EXPECT_TRUE(menu->wasChosen());
    EXPECT_EQ(menu->chosenIndex(), 1);
    // Opened again, the chosen entry is highlighted; choosing swaps back.
    ASSERT_TRUE(menu->popup(0, 0));
    EXPECT_EQ(menu->highlightedIndex(), 1);
    // A direct call needs no ticks, because the guard concerns mouse releases.
    EXPECT_TRUE(menu->choose(menu, 1));
    EXPECT_EQ(menu->item(1)->checkState, uint32_t(PopupMenu::CheckOff));
}

TEST_F(Menu, AReleaseOutsideClosesWithClosedOnly)
{
    fill(*menu, 3);
    ASSERT_TRUE(menu->popup(0, 0));
    ticks(7);
    // The form routes to the control only inside its rectangle; with the
    // capture it gets the release wherever it is.
    EXPECT_TRUE(mouse(Hcy::UIA::MouseUp, Point{180, 90}));
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(listener.heard, (std::vector<Heard>{{PopupMenu::kEventClosed, nullptr, -1, Hcy::UIA::EventMouse}}));
}

TEST_F(Menu, ASubMenuOpensBesideItsHighlightedEntryAndClosesForAnother)
{
    fill(*menu, 3);
    PopupMenu sub;
    fill(sub, 2, u"Sub ");
    ASSERT_TRUE(menu->setSubMenu(1, &sub));
    // The link to the root exists as soon as the sub-menu is attached, before either menu is open.
    EXPECT_EQ(sub.root(), menu);
    ASSERT_TRUE(menu->popup(0, 0));
    // Moving onto the entry is enough to open its sub-menu; no tick or press is needed.
    move(middle(menu->itemRect(1)));
    EXPECT_EQ(menu->highlightedIndex(), 1);
    ASSERT_TRUE(sub.isOpen());
    EXPECT_EQ(sub.menuRect().left, menu->menuRect().right + 1);
    // The sub-menu's top is level with the entry it belongs to, and one pixel of space separates
    // the two menus.
    EXPECT_EQ(sub.menuRect().top, menu->itemRect(1).top);
    EXPECT_EQ(sub.rowHeight(), menu->rowHeight()) << "the root's font";
    EXPECT_TRUE(menu->getRect().contains(middle(sub.itemRect(0)))) << "the root covers its sub-menu";
    EXPECT_FALSE(menu->choose(menu, 1)) << "an entry with a sub-menu is not chosen";

    // Into the sub-menu and choosing there: the root tells it.
    move(middle(sub.itemRect(1)));
    EXPECT_EQ(sub.highlightedIndex(), 1);
    EXPECT_EQ(menu->highlightedIndex(), 1) << "the parent's entry stays lit";
    ticks(7);
    mouse(Hcy::UIA::MouseUp, middle(sub.itemRect(1)));
    EXPECT_FALSE(sub.isOpen());
    EXPECT_FALSE(menu->isOpen());
    ASSERT_EQ(listener.heard.size(), 2u);
    // The listener is on the root, but the event names the sub-menu. An index means nothing
    // without that pointer: 1 is a different entry in each of the two menus.
    EXPECT_EQ(listener.heard[0], (Heard{PopupMenu::kEventChosen, &sub, 1, Hcy::UIA::EventMouse}));

    ASSERT_TRUE(menu->popup(0, 0));
    // Highlighting from code opens the sub-menu just as the mouse does.
    menu->highlight(1);
    ASSERT_TRUE(sub.isOpen());
    // Entry 2 has no sub-menu, so moving there closes the open one and leaves the root open.
    move(middle(menu->itemRect(2)));
    EXPECT_FALSE(sub.isOpen());
    EXPECT_EQ(menu->highlightedIndex(), 2);
}

TEST_F(Menu, InactiveEntriesAreNeitherHighlightedNorChosen)
{
    menu->addItem(u"On", {}, 1);
    menu->addItem(u"Off", {}, 2);
    // True greys the entry.
    menu->setItemState(1, true);
    menu->addSeparator();
    menu->addItem(u"Last", {}, 3);
    ASSERT_TRUE(menu->popup(0, 0));
    EXPECT_EQ(menu->itemRect(2).height(), 3) << "separator step + 1";
    ticks(7);
    move(middle(menu->itemRect(0)));
    EXPECT_EQ(menu->highlightedIndex(), 0);
    // The pointer on a greyed entry is on no entry: nothing stays lit.
    move(middle(menu->itemRect(1)));
    EXPECT_EQ(menu->highlightedIndex(), -1) << "a greyed entry is not highlighted";
    EXPECT_FALSE(menu->highlight(1));
    EXPECT_EQ(menu->highlightedIndex(), -1);
    mouse(Hcy::UIA::MouseUp, middle(menu->itemRect(1)));
    EXPECT_TRUE(menu->isOpen()) << "an inactive entry is not chosen";
    EXPECT_EQ(menu->highlightedIndex(), -1);
    move(middle(menu->itemRect(0)));
    // Unlike a greyed entry, which clears the highlight, a separator leaves it where it was, so
    // entry 0 stays lit.
    move(middle(menu->itemRect(2)));
    EXPECT_EQ(menu->highlightedIndex(), 0) << "a separator is not highlighted";
    EXPECT_FALSE(menu->highlight(2));
    mouse(Hcy::UIA::MouseUp, middle(menu->itemRect(2)));
    EXPECT_TRUE(menu->isOpen());
    EXPECT_TRUE(listener.heard.empty());
    // Hit testing: outside -1, below the last row the last entry.
    EXPECT_EQ(menu->hitTest(Point{menu->contentRect().left - 1, menu->contentRect().top}), -1);
    EXPECT_EQ(menu->hitTest(Point{menu->contentRect().left, menu->contentRect().bottom - 1}), 3);
    // The four entries have the indexes 0 to 3, so 4 and -1 are the nearest bad values on either
    // side.
    EXPECT_FALSE(menu->choose(menu, 4));
    EXPECT_FALSE(menu->choose(menu, -1));
}

TEST_F(Menu, TheThumbDragsAndTheWheelScrollsWithinTheirLimits)
{
    fill(*menu, 20); // 280 pixels of rows in 91 visible
    ASSERT_TRUE(menu->popup(0, 0));
    ASSERT_TRUE(menu->hasScrollBar());
    const int32_t visible = menu->contentRect().height();
    // The content area is 100 - 9 = 91 pixels high, so 280 - 91 = 189 pixels are hidden and
    // scrollY ranges from -189 to 0.
    const int32_t hidden = 280 - visible;
    const Rect thumb = menu->thumbRect();
    ticks(7);
    const Point grip = middle(thumb);
    mouse(Hcy::UIA::MouseDown, grip);
    move(Point{grip.x, grip.y + 10});
    // 10 pixels of thumb are 10 / (visible / content) of content.
    EXPECT_EQ(menu->scrollY(), -int32_t(10.0 / (double(visible) / 280.0)));
    // A drag far past the track stops at the end of the content, and the next one, in the other
    // direction, at its start.
    move(Point{grip.x, grip.y + 500});
    EXPECT_EQ(menu->scrollY(), -hidden);
    move(Point{grip.x, grip.y - 500});
    EXPECT_EQ(menu->scrollY(), 0);
    // This point is far above the menu, where a release would otherwise close it. The running drag
    // takes the release instead.
    mouse(Hcy::UIA::MouseUp, Point{grip.x, grip.y - 500});
    EXPECT_TRUE(menu->isOpen()) << "the release ends the drag only";
    EXPECT_TRUE(listener.heard.empty());

    const Point inside = middle(menu->contentRect());
    move(inside);
    EXPECT_TRUE(wheel(inside, -120));
    EXPECT_EQ(menu->scrollY(), -14) << "a row per notch";
    // Five notches back would be 70 pixels, but only 14 were scrolled, so the position stops at 0.
    EXPECT_TRUE(wheel(inside, 120 * 5));
    EXPECT_EQ(menu->scrollY(), 0);
    EXPECT_TRUE(wheel(inside, -120, Hcy::UIA::ModifierCtrl));
    // The step is the content's width, 36 pixels here, against 14 for a plain notch.
    EXPECT_EQ(menu->scrollY(), -menu->contentSize().width) << "Ctrl: the larger step";
    EXPECT_TRUE(wheel(inside, -120 * 100));
    EXPECT_EQ(menu->scrollY(), -hidden);
    // Scrolled, the rows move under the pointer.
    EXPECT_EQ(menu->hitTest(Point{inside.x, menu->contentRect().top}), hidden / 14);
}

TEST_F(Menu, LosingTheCaptureClosesTheTreeWithThatCause)
{
    fill(*menu, 3);
    ASSERT_TRUE(menu->popup(0, 0));
    // The event is given to the menu directly. The listener then sees this event as the cause and
    // not a mouse event, which tells a lost capture from a click outside.
    EXPECT_TRUE(menu->handleEvent(Hcy::TKL::EventCaptureEnded, nullptr));
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(listener.heard, (std::vector<Heard>{{PopupMenu::kEventClosed, nullptr, -1, Hcy::TKL::EventCaptureEnded}}));
}

TEST_F(Menu, TheTooltipIsTheHighlightedEntrys)
{
    fill(*menu, 3);
    menu->setItemTooltip(1, u"What it does");
    ASSERT_TRUE(menu->popup(0, 0));
    move(middle(menu->itemRect(1)));
    Hcy::TKL::TooltipRequest request;
    // The menu answers by writing the text into the request.
    EXPECT_TRUE(menu->handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"What it does");
    move(middle(menu->itemRect(0)));
    Hcy::TKL::TooltipRequest none;
    // Entry 0 has no tooltip, so the text must stay empty; the return value is not tested here.
    menu->handleEvent(Hcy::TKL::EventTooltipRequest, &none);
    EXPECT_EQ(none.text, u"");
}

TEST_F(Menu, AHoverMoveRepaintsOnlyTheTwoRowsThatChanged)
{
    fill(*menu, 6);
    ASSERT_TRUE(menu->popup(0, 0));
    move(middle(menu->itemRect(1)));
    // Clears the repaints left by opening the menu and by the first move, so that the region read
    // below comes from the second move alone.
    form->validate();
    move(middle(menu->itemRect(4)));
    Hcy::GP::UpdateRegion dirty;
    ASSERT_TRUE(form->getRepaintRegion(dirty));
    Hcy::GP::UpdateRegion expected;
    expected.addRect(Hcy::TKL::DETAIL::regionRect(menu->itemRect(1)));
    expected.addRect(Hcy::TKL::DETAIL::regionRect(menu->itemRect(4)));
    // A region may split the same surface into different rectangles, so the total area and the
    // bounds are compared and not the lists. The bounds alone would not do: they span rows 1 to 4
    // even if rows 2 and 3 were repainted needlessly, and the area shows that.
    int64_t area = 0, expectedArea = 0;
    for (const auto& r : dirty) area += int64_t(r.right - r.left) * (r.bottom - r.top);
    for (const auto& r : expected) expectedArea += int64_t(r.right - r.left) * (r.bottom - r.top);
    EXPECT_EQ(area, expectedArea);
    EXPECT_EQ(dirty.bounds(), expected.bounds());
}

// ---- painting ------------------------------------------------------------------------------------------------

TEST_F(Menu, TheBodyHasCutCornersAndADropShadow)
{
    fill(*menu, 2);
    ASSERT_TRUE(menu->popup(10, 10));
    paint();
    const Rect r = menu->menuRect(); // shadow 1: the body ends one pixel short
    const int32_t right = r.right - 1, bottom = r.bottom - 1;
    // The rectangle is {10, 10, 55, 47}. The body's last column is 53 and its last row 45, which
    // leaves column 54 and row 46 to the shadow. The pixels beside each cut corner are tested too,
    // so a corner cut too deep fails.
    const struct {
        Point at;
        uint32_t colour;
    } pixels[] = {
        {{r.left, r.top}, kCanvas},             // cut corner
        {{r.left + 1, r.top}, kBackground},
        {{right - 1, r.top}, kCanvas},          // cut corner
        {{right - 2, r.top}, kBackground},
        {{r.left, bottom - 1}, kCanvas},        // cut corner
        {{r.left, bottom - 2}, kBackground},
        {{right - 1, bottom - 1}, kCanvas},     // cut corner
        {{r.left, r.top + 1}, kBackground},     // border
        {{right, r.top + 1}, kCanvas},          // the shadow starts two rows down
        {{right, r.top + 2}, kShadow},
        {{right, bottom}, kShadow},
        {{r.left + 1, bottom}, kCanvas},        // and two pixels right
        {{r.left + 2, bottom}, kShadow},
        {{r.left - 1, r.top + 5}, kCanvas},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(canvas.pixel(p.at.x, p.at.y), p.colour) << p.at.x << "," << p.at.y;
}

TEST_F(Menu, TheThumbLengthIsTheInnerTrackSquaredOverTheContent)
{
    const struct {
        int32_t entries;
        int32_t maximum;
    } cases[] = {{20, 60}, {100, 60}, {1000, 100}, {4, 40}};
    for (const auto& c : cases) {
        // The cases share one menu, so the entries of the case before have to go first.
        menu->clear();
        fill(*menu, c.entries);
        menu->setMaximumHeight(c.maximum);
        ASSERT_TRUE(menu->popup(0, 0));
        ASSERT_TRUE(menu->hasScrollBar()) << c.entries;
        const int32_t inner = menu->trackRect().height() - 4;
        const int32_t content = c.entries * 14;
        // For 20 entries at height 60 the track is 51 and its inner part 47, so 47 * 47 / 280
        // gives 7. For 1000 entries at height 100 the inner part is 87, and 87 * 87 / 14000 gives
        // 0, which the lower limit raises to 4. Four entries at height 40 give 27 * 27 / 56 = 13.
        const int32_t length = std::clamp(inner * inner / content, 4, inner);
        EXPECT_EQ(menu->thumbRect().height(), length) << c.entries;
        paint();
        const Rect t = menu->trackRect();
        EXPECT_EQ(canvas.pixel(t.left, t.top), kBackground) << "the track's corners are cut";
        EXPECT_EQ(canvas.pixel(t.left + 1, t.top), kLineColour);
        EXPECT_EQ(canvas.pixel(t.left, t.top + 1), kLineColour);
        const Rect thumb = menu->thumbRect();
        EXPECT_EQ(canvas.pixel(thumb.left, thumb.top), kLineColour);
        EXPECT_EQ(canvas.pixel(thumb.right - 1, thumb.bottom - 1), kLineColour);
        // The bottom is exclusive, so this is the first pixel below the thumb.
        EXPECT_EQ(canvas.pixel(thumb.left, thumb.bottom), kBackground);
        EXPECT_EQ(canvas.pixel(t.left + 1, thumb.top), kBackground) << "inset by 2";
        menu->closeAll();
    }
    // At the end of the content the thumb ends at the inner track's bottom.
    menu->clear();
    fill(*menu, 20);
    menu->setMaximumHeight(60);
    ASSERT_TRUE(menu->popup(0, 0));
    ticks(7);
    const Point inside = middle(menu->contentRect());
    move(inside);
    // A hundred notches are far more than the content needs, so the position stops at its end.
    wheel(inside, -120 * 100);
    EXPECT_EQ(menu->thumbRect().bottom, menu->trackRect().bottom - 2);
}

TEST_F(Menu, SubMenuTrianglesCheckDiamondsSeparatorsAndTheHighlight)
{
    menu->addItem(u"Ab", {}, 1);
    menu->addSeparator();
    menu->addItem(u"Cd", {}, 2);
    PopupMenu sub;
    sub.addItem(u"x", {}, 9);
    menu->setSubMenu(2, &sub);
    menu->setItemCheckState(0, PopupMenu::CheckOn);
    ASSERT_TRUE(menu->popup(0, 0));
    // Entry 0 has no sub-menu, so highlighting it opens nothing, and its check mark gets tested on
    // the highlight colour.
    menu->highlight(0);
    paint();
    const Rect c = menu->contentRect();

    // The triangle: 4 columns of 7, 5, 3, 1 ending 4 pixels left of the
    // right edge, centred on the row.
    const Rect row = menu->itemRect(2);
    const int32_t mid = row.top + row.height() / 2;
    const int32_t heights[] = {7, 5, 3, 1};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = c.right - 8 + k;
        int32_t lit = 0;
        // The comparison adds 1 for each matching pixel, which gives the height of the triangle in
        // this column.
        for (int32_t y = row.top; y < row.bottom; ++y) lit += canvas.pixel(x, y) == kLineColour;
        EXPECT_EQ(lit, heights[k]) << k;
        EXPECT_EQ(canvas.pixel(x, mid), kLineColour) << k;
    }
    // The columns on both sides of the triangle must be free of it; its own run from right - 8 to
    // right - 5.
    EXPECT_NE(canvas.pixel(c.right - 4, mid), kLineColour);
    EXPECT_NE(canvas.pixel(c.right - 9, mid), kLineColour);

    // The diamond of the checked entry: 5 columns of 1, 3, 5, 3, 1 at the
    // content's left, on the highlight.
    const Rect first = menu->itemRect(0);
    const int32_t firstMid = first.top + first.height() / 2;
    const int32_t diamond[] = {1, 3, 5, 3, 1};
    for (int32_t k = 0; k < 5; ++k) {
        int32_t lit = 0;
        for (int32_t y = first.top; y < first.bottom; ++y) lit += canvas.pixel(c.left + k, y) == kLineColour;
        EXPECT_EQ(lit, diamond[k]) << k;
    }
    // The diamond takes columns 0 to 4, and 3 pixels of space follow before the caption at 8.
    EXPECT_EQ(canvas.pixel(c.left + 5, firstMid), kHighlight);
    EXPECT_EQ(canvas.pixel(c.right - 1, first.top), kHighlight) << "the highlighted row";
    EXPECT_EQ(canvas.pixel(c.right - 1, row.top), kBackground);
    EXPECT_EQ(drawnAt(c.left + 8, first.top + 1), u'A');
    EXPECT_EQ(drawnAt(c.left + 8 + kAdvance, first.top + 1), u'b');

    // The separator: a line one pixel below its row's top, across the content.
    const Rect separator = menu->itemRect(1);
    // The separator's row is 3 pixels high, so the line lies in the middle of it.
    EXPECT_EQ(canvas.pixel(c.left, separator.top + 1), kLineColour);
    EXPECT_EQ(canvas.pixel(c.right - 1, separator.top + 1), kLineColour);
    EXPECT_EQ(canvas.pixel(c.left, separator.top), kBackground);
}

TEST_F(Menu, AnOpenSubMenuIsPaintedAfterItsRoot)
{
    fill(*menu, 3);
    PopupMenu sub;
    fill(sub, 2, u"Sub ");
    menu->setSubMenu(2, &sub);
    ASSERT_TRUE(menu->popup(0, 0));
    menu->highlight(2);
    ASSERT_TRUE(sub.isOpen());
    // Only the root is asked to paint. The sub-menu was not added to the form, so it gets on the
    // canvas through the root.
    paint();
    const Rect row = sub.itemRect(0);
    EXPECT_EQ(drawnAt(row.left, row.top + 1), u'S');
}

// ---- records ---------------------------------------------------------------------------------------------------

Bytes written(const PopupMenu& m)
{
    Hcy::GP::MemoryStream stream;
    EXPECT_TRUE(stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 4096));
    EXPECT_TRUE(m.write(stream));
    // The position after writing is the record's length. The allocated memory is larger, and
    // copying all of it would add bytes that are not part of the record.
    const auto size = size_t(stream.position());
    const auto* data = static_cast<const uint8_t*>(stream.memory().data());
    return Bytes(data, data + size);
}

TEST_F(Menu, AWrittenMenuReadsBackWithItsCommandIds)
{
    PopupMenu source;
    source.addItem(u"Open", {}, 30001);
    source.addSeparator();
    source.addItem(u"E\u00E9xit", {}, 30002);
    source.addItem(u"Greyed", {}, 7);
    source.setItemState(3, true);
    const Bytes bytes = written(source);
    Writer expected;
    // The greyed entry is written like the others, with its caption and id; the record's entries
    // have no field for that state.
    expected.append(menuRecord(1, {{false, "Open", 30001}, {true}, {false, "E\xC3\xA9xit", 30002}, {false, "Greyed", 7}}));
    // The common part is the control's own: compare the menu part only.
    ASSERT_GE(bytes.size(), expected.bytes.size() - common(Common{}).size());
    // The tail is counted from the end because the front may differ: the control writes its own
    // common values and not those of Common{}.
    const Bytes tail(bytes.end() - ptrdiff_t(expected.bytes.size() - common(Common{}).size()), bytes.end());
    EXPECT_EQ(tail, Bytes(expected.bytes.begin() + ptrdiff_t(common(Common{}).size()), expected.bytes.end()));

    PopupMenu copy;
    PictureFiles::BytesStream in(bytes);
    ASSERT_TRUE(copy.read(in.stream()));
    ASSERT_EQ(copy.itemCount(), 4u);
    EXPECT_EQ(copy.getItemData(0), 30001);
    EXPECT_TRUE(copy.item(1)->isSeparator());
    EXPECT_EQ(copy.item(2)->text, u"E\u00E9xit");
    EXPECT_EQ(copy.getItemData(2), 30002);
    EXPECT_EQ(copy.item(3)->text, u"Greyed") << "a greyed entry keeps its caption";
    EXPECT_EQ(copy.getItemData(3), 7);
}

TEST_F(Menu, CaptionsAreTranslatedThroughTheResourcesTable)
{
    const std::string catalogue = moCatalogue({{"Popup menu caption", "Kontextmenu-Eintrag"}});
    // The table is shared by the process and is used while the record is read, so the catalogue
    // has to be loaded before the read.
    ASSERT_TRUE(Hcy::GP::resourceTextsTable().loadCatalogue(reinterpret_cast<const uint8_t*>(catalogue.data()),
                                                             catalogue.size()));
    PictureFiles::BytesStream in(menuRecord(0, {{false, "Popup menu caption", 5}, {false, "Untranslated", 6}}));
    ASSERT_TRUE(menu->read(in.stream()));
    // Takes the catalogue out again before the next assertion can end the test, so that it does
    // not reach other tests. The captions keep their translation, since the read has already
    // stored it.
    Hcy::GP::resourceTextsTable().loadCatalogue(nullptr, 0);
    ASSERT_EQ(menu->itemCount(), 2u);
    EXPECT_EQ(menu->item(0)->text, u"Kontextmenu-Eintrag");
    EXPECT_EQ(menu->item(0)->secondText, u"Kontextmenu-Eintrag");
    EXPECT_EQ(menu->item(1)->text, u"Untranslated");
}

TEST_F(Menu, BadRecordsFailAndBadTextIsReplaced)
{
    menu->addItem(u"before", {}, 1);
    Bytes cutCaption = menuRecord(1, {{false, "Cut", 1}});
    // The last 4 bytes are the entry's data, so cutting 6 also removes the last 2 bytes of the
    // caption.
    cutCaption.resize(cutCaption.size() - 6); // into the caption's bytes
    const struct {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"count 0xFFFFFFFF", menuRecord(1, {{false, "One", 1}}, 0xFFFFFFFFu)},
        {"count past the end", menuRecord(1, {{false, "One", 1}}, 3)},
        {"caption past the end", cutCaption},
        {"no version", common(Common{})},
    };
    for (const auto& c : bad) {
        PictureFiles::BytesStream in(c.bytes);
        EXPECT_FALSE(menu->read(in.stream())) << c.what;
    }
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // without the gap, the B would become part of it. 0xFF is not allowed in UTF-8, and 0xC3 lacks
    // its second byte.
    PictureFiles::BytesStream in(menuRecord(1, {{false, std::string("A\xFF\xC3" "B"), 3}}));
    ASSERT_TRUE(menu->read(in.stream()));
    // The count is 1, so the read has replaced the entry that was there before.
    ASSERT_EQ(menu->itemCount(), 1u);
    EXPECT_EQ(menu->item(0)->text.front(), u'A');
    EXPECT_NE(menu->item(0)->text.find(u'\uFFFD'), Hcy::GP::String::npos);
    // The text ends after two bytes of a three-byte character, and the unfinished sequence becomes
    // a single replacement character. The call returns the new entry's index, 1.
    EXPECT_EQ(menu->appendItem("x\xE2\x82", nullptr, 1), 1);
    EXPECT_EQ(menu->item(1)->text, u"x\uFFFD");

    // Per-entry setters with a bad index change nothing.
    PopupMenu other;
    // The menu has two entries by now, so 2 is the first index past the end.
    for (int32_t index : {-1, 2, 1000}) {
        EXPECT_FALSE(menu->setItemText(index, u"t")) << index;
        EXPECT_FALSE(menu->setItemData(index, 1)) << index;
        EXPECT_FALSE(menu->setItemCheckState(index, 1)) << index;
        EXPECT_FALSE(menu->setItemState(index, true)) << index;
        EXPECT_FALSE(menu->setItemTooltip(index, u"t")) << index;
        EXPECT_FALSE(menu->setSubMenu(index, &other)) << index;
        EXPECT_EQ(menu->getItemData(index), -1) << index;
    }
    EXPECT_EQ(menu->item(0)->text.front(), u'A');
}

TEST_F(Menu, AHundredThousandEntriesOpenWithAScrollBarAndNoStall)
{
    for (int32_t i = 0; i < 100000; ++i) menu->addItem(u"Entry", {}, i);
    ASSERT_TRUE(menu->popup(0, 0));
    paint();
    move(middle(menu->itemRect(3)));
    // The time it takes is the benchmark's (bench/PopupMenuBench.cpp).
    EXPECT_TRUE(menu->hasScrollBar());
    // The content is 100000 * 14 = 1400000 pixels high, so the computed thumb length is 0 and the
    // lower limit of 4 applies.
    EXPECT_EQ(menu->thumbRect().height(), 4);
    EXPECT_EQ(menu->highlightedIndex(), 3);
    EXPECT_EQ(drawnAt(menu->itemRect(0).left, menu->itemRect(0).top + 1), u'E');
}

TEST(PopupMenuRecordDeathTest, AVersionAbove1EndsTheProcess)
{
    // In this style the child process runs the test again from its start instead of carrying on
    // from a fork, which keeps it reliable when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = menuRecord(2, {});
    // A version that is too high does not make read return false, as damaged records do: it ends
    // the process. The child must exit with code 1 and print this message to stderr. The version
    // comes before the count, so a record without entries is enough.
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            PopupMenu menu;
            menu.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid PopupMenu control resource version!");
}

} // namespace PopupMenuTests
