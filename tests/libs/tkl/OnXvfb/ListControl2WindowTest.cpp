// The generic list in a native window on an X server of the test's own,
// its form compiled by the resource compiler beside the program's own
// sources (their dialog font draws the texts). Two lists of 1,000 rows: a
// "List2" whose cell the user edits, and a list of the same record whose
// columns the user hides from the column menu and reorders by dragging a
// header cell. Through XTest; after each step the screen, read back, equals
// the same form painted by the test in its own process in the state that
// step gives.

#include "libs/tkl/ListControl2.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/ListControlCustomControls.h"
#include "libs/tkl/ListData.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ListControl2WindowTests {

using Hcy::TKL::EditValue;
using Hcy::TKL::ListControl2;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

// This id stands again as text in kFormSource, as do the width and height below. compileForm and
// expected look the form up by it, so all must change together.
constexpr int32_t kForm = 5991;
constexpr int32_t kIndex = 5000; // the dialogs' pictures and fonts
constexpr int32_t kWidth = 470, kHeight = 260;
constexpr int32_t kWindowX = 30, kWindowY = 40;
constexpr int32_t kRows = 1000;
// The menu's events reach TestColumnList2::onControlEvent under this id. It has to differ from the
// form's own control keys, 1 and 2.
constexpr int32_t kMenuId = 9;

// Keys 1 and 2 are what listsOf asks for, and the SUBTYPE is the name the test registers. Four
// columns of 60 make 240 pixels in a control 215 wide; four of 50 make 200 in one 225 wide.
constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="5991" INDEX="5000" WIDTH="470" HEIGHT="260">
  <BACKGROUND TYPE="1" COLOUR="0xFF304050"/>
  <CONTROL KEY="1" TYPE="List2" RECT="10 10 225 250" LAYER="2" COLUMNWIDTH="60" SELECTIONCOLOUR="0xFFF08A24"
           BACKGROUNDCOLOUR="0xFF1C1F22" THUMBCOLOUR="0xFF8A9098" TRACKCOLOUR="0xFF2A2E33">
    <HEADER>
      <PANEL TYPE="1" COLOUR="0xFF3A4048"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </HEADER>
    <CELLS>
      <PANEL TYPE="1" COLOUR="0xFF24282C"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </CELLS>
  </CONTROL>
  <CONTROL KEY="2" TYPE="List2" SUBTYPE="TestColumnList2" RECT="235 10 460 250" LAYER="2" COLUMNWIDTH="50"
           SELECTIONCOLOUR="0xFFF08A24" BACKGROUNDCOLOUR="0xFF1C1F22" THUMBCOLOUR="0xFF8A9098"
           TRACKCOLOUR="0xFF2A2E33">
    <HEADER>
      <PANEL TYPE="1" COLOUR="0xFF4A5058"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </HEADER>
    <CELLS>
      <PANEL TYPE="1" COLOUR="0xFF24282C"/>
      <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    </CELLS>
  </CONTROL>
</FORM>
)";

const char16_t* const kTitles[] = {u"Title", u"Artist", u"BPM", u"Key"};

// Each text tells its row and column, so a misplaced cell shows up in the comparison: row 3 gives
// "A3", "B3", "103" and "D3". The BPM column repeats after 40 rows, so row 45 gives "105".
std::u16string cellText(int32_t row, int32_t column)
{
    const std::string text = column == 2 ? std::to_string(100 + row % 40)
                                         : std::string(1, char('A' + column)) + std::to_string(row);
    return std::u16string(text.begin(), text.end());
}

// Rows are appended, so each list is filled once, while fresh. Column 0, the one the user edits,
// gets kind 2 both for the column and for its cells; the others get 0.
void fillTable(Hcy::TKL::DETAIL::ListData& data)
{
    data.setColumnCount(4);
    for (uint32_t c = 0; c < 4; ++c) {
        data.setColumnTitle(c, kTitles[c]);
        data.setEditorKind(c, c == 0 ? 2 : 0);
    }
    for (int32_t r = 0; r < kRows; ++r) {
        auto row = data.appendRow();
        for (int32_t c = 0; c < 4; ++c) row->setCellText(uint32_t(c), cellText(r, c), c == 0 ? 2 : 0);
    }
}

// The column list of the second control: the same record, its cells from
// a table, a column menu on a right press in the header.
class TestColumnList2 : public Hcy::TKL::DETAIL::ListControlCustomControls, public Hcy::TKL::DETAIL::ListData {
public:
    TestColumnList2() : ListControlCustomControls("List2", 4) {}
    static Hcy::TKL::Control* create() { return new TestColumnList2; }

    // Both bases know a getRowCount; the qualified call takes the table's. Without the qualifier
    // it would call itself without end.
    int32_t getRowCount() override { return int32_t(ListData::getRowCount()); }
    // The flag is kept on the table's row, where isRowSelected reads it back. A row the table does
    // not give is passed over.
    void storeRowSelected(int32_t row, bool on) override
    {
        if (auto r = getRow(uint32_t(row))) r->selected = on;
    }
    bool isRowSelected(int32_t row) override
    {
        // The sign is tested before the cast, since -1 would turn into 4294967295. A row that is
        // negative or absent counts as not selected.
        auto r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
        return r && r->selected;
    }
    Hcy::GP::String getColumnTitle(int32_t key) override { return ListData::getColumnTitle(uint32_t(key)); }
    Hcy::GP::String getColumnName(int32_t key) override { return ListData::getColumnTitle(uint32_t(key)); }
    void getCellValue(int32_t row, int32_t key, EditValue& value) override
    {
        auto r = row >= 0 ? getRow(uint32_t(row)) : nullptr;
        // An absent row overwrites the caller's value with an empty one, so nothing of an earlier
        // cell stays in it.
        value = r ? r->getCellValue(uint32_t(key)) : EditValue();
    }
    // Answers 0 for every column, whatever fillTable stored; column 0 has kind 2 in the table.
    int32_t getEditorKind(int32_t) override { return 0; }
    // The list speaks of columns by their place on show, the table by key, so each place is
    // translated first. With the columns shown as 1, 0, 3, a sort on place 0 becomes a sort on key
    // 1. The order of the sort keys is kept.
    void onSortKeysChanged(const std::vector<Hcy::TKL::DETAIL::SortKey>& keys) override
    {
        std::vector<Hcy::TKL::DETAIL::SortKey> byKey;
        for (const auto& k : keys) byKey.push_back({keyAtPosition(k.position), k.direction});
        sort(byKey);
    }
    // An open editor belongs to a cell of the old row order, so it is ended before the rows move.
    void onBeforeSort(int32_t flag) override { cancelEdit(flag != 0); }
    void onSorted() override { selectionStoreChanged(); }

    bool handleEvent(int32_t type, void* event) override
    {
        // The menu is null until the test sets it; until then a right press goes to the base like
        // other events.
        if (type == Hcy::UIA::EventMouse && event && menu) {
            const auto& mouse = *static_cast<const Hcy::UIA::MouseEvent*>(event);
            if (mouse.button == Hcy::UIA::MouseRight && mouse.action == Hcy::UIA::MouseDown &&
                headerRect().contains(Point{mouse.x, mouse.y})) {
                // One menu serves every press, so the items of the last one go first; otherwise
                // they would pile up past the four the test counts.
                menu->clear();
                fillColumnMenu(*menu);
                menu->popup(mouse.x, mouse.y, form());
                // The press ends here: the base class does not see it.
                return true;
            }
        }
        const bool handled = ListControlCustomControls::handleEvent(type, event);
        // Taken after the base has dealt with the event, so it holds the drop place that this very
        // motion gave. Every event refreshes it, also during a drag.
        seenDropColumn = dropColumn();
        return handled;
    }
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override
    {
        if (widgetKey == kMenuId) {
            if (eventType == Hcy::TKL::PopupMenu::kEventChosen) {
                const auto* choice = static_cast<const Hcy::TKL::MenuChoiceEvent*>(event);
                // The column comes from the item's data, not from its index in the menu.
                // toggleColumn flips it, so choosing a shown column hides it.
                toggleColumn(choice->menu->getItemData(choice->index));
            }
            return true;
        }
        return ListControlCustomControls::onControlEvent(widgetKey, eventType, event);
    }

    // Borrowed: the form owns the menu.
    Hcy::TKL::PopupMenu* menu = nullptr;
    // Written on the GUI thread and polled by the second hand's thread in step 3, hence atomic.
    // That thread reads this copy rather than calling into the list.
    std::atomic<int32_t> seenDropColumn{-1};
};

class CountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        // Counted before the base class handles the event, so a count above 0 says that painting
        // was asked for, not that it is finished.
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

// Borrowed pointers into a form, valid as long as the form keeps its controls.
struct Lists {
    ListControl2* edited = nullptr;
    TestColumnList2* columns = nullptr;
};

// A missing control, or one of another class, gives null, so callers check both pointers before
// use.
Lists listsOf(Hcy::TKL::Form& form)
{
    return Lists{dynamic_cast<ListControl2*>(form.findControl(1)), dynamic_cast<TestColumnList2*>(form.findControl(2))};
}

void fill(Lists lists)
{
    fillTable(*lists.edited);
    // The lists are told only once their tables are full. The second list is its own table, and
    // gets its notice through its own methods.
    lists.edited->cellsChanged();
    fillTable(*lists.columns);
    lists.columns->selectionStoreChanged();
    lists.columns->invalidate();
}

class List2OnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // Copies the program's sources into a temporary folder, adds the test's form and compiles the
    // whole. Every output goes into the test's resources; the result is true only if the form with
    // id kForm is among them.
    bool compileForm()
    {
        TestSupport::TempDir dir;
        std::error_code error;
        std::filesystem::copy(std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source", dir.path() / "source",
                              std::filesystem::copy_options::recursive, error);
        if (error) return false;
        dir.write("source/forms/list2test.xml", kFormSource);
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = SORVANE_FONT_FOLDER;
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool found = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            found = found || (out.type == "FRM" && out.id == uint32_t(kForm));
        }
        return found;
    }

    // Paints a fresh form, filled as the window's was, after `state` has brought it to the wanted
    // condition through direct calls instead of input. A failed ASSERT leaves only the inner
    // function, not this one.
    std::unique_ptr<Hcy::UIA::Picture> expected(const std::function<void(Lists)>& state)
    {
        return compose({{kForm, Point{0, 0}}}, [&](Hcy::TKL::Form& form, size_t) {
            const Lists lists = listsOf(form);
            ASSERT_NE(lists.edited, nullptr);
            ASSERT_NE(lists.columns, nullptr);
            fill(lists);
            state(lists);
        });
    }

    // Looks again and again for up to 20 seconds, because the window may still be painting when
    // the first picture is taken. Returns the places that differed at the last valid look.
    std::vector<std::pair<int, int>> screenShows(CountingWindow& window, const Hcy::UIA::Picture& picture)
    {
        std::vector<std::pair<int, int>> last;
        WindowTests::pumpUntil(
            [&] {
                settle();
                TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
                if (!shot.valid()) return false;
                last = shot.differences(picture.pixels(), kWidth);
                return last.empty();
            },
            std::chrono::seconds(20));
        return last;
    }
};

TEST_F(List2OnXvfb, EditACellHideAColumnFromTheMenuAndDragAHeaderOnScreen)
{
    ASSERT_TRUE(compileForm());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    // Has to come before the form is loaded or composed, since the form source names this type.
    Hcy::TKL::registerControlType("TestColumnList2", &TestColumnList2::create);
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    CountingWindow window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    const Lists lists = listsOf(form);
    ASSERT_NE(lists.edited, nullptr);
    ASSERT_NE(lists.columns, nullptr);
    auto menu = std::make_unique<Hcy::TKL::PopupMenu>();
    menu->setId(kMenuId);
    // The form takes ownership, so only the plain pointer is kept from here on.
    auto* columnMenu = static_cast<Hcy::TKL::PopupMenu*>(form.addControl(std::move(menu)));
    columnMenu->addListener(lists.columns);
    lists.columns->menu = columnMenu;
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    fill(lists);
    // Without the font the screen and the expected picture could both lack their texts and still
    // agree.
    ASSERT_NE(lists.edited->cellItem().fontRef().get(), nullptr) << "the dialog font draws the cells";
    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    // With no caption the form begins at the window's corner, which lets `screen` add just the
    // window's position.
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();
    // The untouched form is compared first, so that a later difference points to the step before
    // it.
    EXPECT_EQ(screenShows(window, *expected([](Lists) {})), (std::vector<std::pair<int, int>>{}));

    TestSupport::XTestHand hand(display());
    auto screen = [&](Point p) { hand.moveTo(kWindowX + p.x, kWindowY + p.y); };
    // Cell rectangles lie in the scrolled content, so the list's offsets are added. Row -1 means
    // the header, which follows the sideways offset only. The column is a place on show: once BPM
    // is hidden, 2 is "Key".
    auto centre = [](Hcy::TKL::DETAIL::ListControlBase* list, int32_t row, int32_t column) {
        const Rect r = list->getCellRect(row, column);
        const Rect& view = list->viewport();
        if (row == -1) {
            const Rect header = list->headerRect();
            return Point{view.left + list->offsetX() + (r.left + r.right) / 2, (header.top + header.bottom) / 2};
        }
        return Point{view.left + list->offsetX() + (r.left + r.right) / 2,
                     view.top + list->offsetY() + (r.top + r.bottom) / 2};
    };

    // 1. A click on row 3's title selects it, a second click edits it; the
    // user types a new title and Enter.
    screen(centre(lists.edited, 3, 0));
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return lists.edited->isRowSelected(3); }));
    // A second click, or a double click, on the selected row edits its cell.
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return lists.edited->isEditing(); }));
    // Typing replaces the selected text; keys sent before the selection is there could be added to
    // the old title, "A3".
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return lists.edited->textEditor()->hasSelection(); }));
    for (KeySym k : {XK_Z, XK_e, XK_d}) {
        // A tap presses the bare key, so the capital needs Shift held around it.
        if (k == XK_Z) hand.down(XK_Shift_L);
        hand.tap(k);
        if (k == XK_Z) hand.up(XK_Shift_L);
    }
    hand.tap(XK_Return);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !lists.edited->isEditing(); }));
    EXPECT_EQ(std::u16string(lists.edited->getRow(3)->getCellValue(0).text()), u"Zed");
    // The states build on each other: `hidden` begins with this one and `moved` with `hidden`, as
    // the window keeps what earlier steps did.
    auto edited = [](Lists l) {
        l.edited->selectCell(3, 0, false, false, false);
        l.edited->getRow(3)->setCellText(0, u"Zed", 2);
        l.edited->cellsChanged();
    };
    EXPECT_EQ(screenShows(window, *expected(edited)), (std::vector<std::pair<int, int>>{}));

    // 2. A right press on the second list's header opens its column menu;
    // the user chooses "BPM", which hides that column.
    screen(centre(lists.columns, -1, 1));
    hand.click(3);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return columnMenu->isOpen(); }));
    ASSERT_EQ(columnMenu->itemCount(), 4u);
    const Rect bpm = columnMenu->itemRect(2);
    screen(Point{(bpm.left + bpm.right) / 2, (bpm.top + bpm.bottom) / 2});
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !lists.columns->isColumnVisible(2); }));
    // The column may be hidden while the menu is still up, and the menu would then be in the
    // picture.
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !columnMenu->isOpen(); }));
    auto hidden = [&](Lists l) {
        edited(l);
        l.columns->setColumnVisible(2, false);
    };
    EXPECT_EQ(screenShows(window, *expected(hidden)), (std::vector<std::pair<int, int>>{}));

    // 3. The "Title" header cell dragged onto "Key": Title goes before Key.
    const Point from = centre(lists.columns, -1, 0);
    const Point to = centre(lists.columns, -1, 2);
    screen(from);
    // Only the press; the release comes from the other thread.
    hand.button(1, true);
    const std::string name = display();
    std::atomic<bool> released{false};
    // The second hand opens its own connection from a copy of the display's name, so the threads
    // share no hand.
    std::thread user([&, name] {
        TestSupport::XTestHand other(name);
        // The drag holds the GUI thread; this hand moves on until the list
        // shows the drop place, then lets go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Place 2 is where "Key" stands. The deadline makes sure the button is let go even if that
        // place never shows, for otherwise the drag would not end.
        for (int step = 0; std::chrono::steady_clock::now() < deadline && lists.columns->seenDropColumn.load() != 2;
             ++step) {
            // A pixel to and fro, so that the drag keeps hearing motion.
            other.moveTo(kWindowX + to.x + step % 2, kWindowY + to.y);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        other.button(1, false);
        released = true;
    });
    screen(Point{from.x + 12, from.y});
    // This bound of 30 seconds is longer than the thread's 20, leaving it time to let go first.
    WindowTests::pumpUntil([&] { return released.load(); }, std::chrono::seconds(30));
    // Joined before the next ASSERT: leaving the test with the thread still joinable would end the
    // whole program.
    user.join();
    ASSERT_TRUE(WindowTests::pumpUntil(
        [&] { return lists.columns->visibleKeys() == std::vector<uint32_t>{1, 0, 3}; }, std::chrono::seconds(10)));
    auto moved = [&](Lists l) {
        hidden(l);
        // Key 0 goes before place 2, the same place the drag waited for: 0, 1, 3 becomes 1, 0, 3.
        l.columns->moveColumn(0, 2);
    };
    EXPECT_EQ(screenShows(window, *expected(moved)), (std::vector<std::pair<int, int>>{}));

    window.close();
    // The form is declared after the window and so is destroyed first; it is taken out while both
    // still exist.
    window.formManager()->removeAllForms();
}

} // namespace ListControl2WindowTests
