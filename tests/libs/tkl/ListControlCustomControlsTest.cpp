// Pictures and controls inside list cells: the room the text keeps, where
// the extras land, the live control that follows the pointer, and the
// column menu.

#include "libs/tkl/ListControlCustomControls.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Hcy::TKL::Control;
using Hcy::TKL::EditValue;
using Hcy::TKL::DETAIL::ListControlCustomControls;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

// Drives a list whose cells carry a picture and an embedded control, and checks the result through
// pixels, rectangles and recorded calls. The fixture builds a form on generated resources and puts
// an ExtrasList in it; that list answers the base class's questions about items and controls with
// fixed values. Painting goes into a bare picture, while pointer events go straight to the list,
// which passes them on to its live Swatch. The Swatch turns a mouse event into a value change, and
// that returns to the list as onControlChanged. The recorded vectors are never cleared, so
// expectations on them depend on what a test did before.
constexpr uint32_t kGlyphs = 302;
constexpr uint32_t kFont = 7;
constexpr uint32_t kMark = 306; // 16 x 6, red
constexpr uint32_t kBlack = 0xFF000000;
// The low 16 bits stay free because the painted glyph pixels carry the character code there: an
// 'a' is expected as 0xFF400061. A pixel therefore tells which character was drawn.
constexpr uint32_t kInk = 0xFF400000;
constexpr uint32_t kSwatchColour = 0xFF00C0C0;
constexpr uint32_t kMarkColour = 0xFFFF0000;

// A control of a fixed size that paints one colour and tells a press as a
// value change.
class Swatch : public Control {
public:
    Swatch(int32_t width, int32_t height) : Control("Swatch") { setRect(Rect{0, 0, width, height}); }
    void paint(Hcy::UIA::Picture& picture) override
    {
        const Rect& r = getRect();
        picture.fillRect(r.left, r.top, r.width(), r.height(), kSwatchColour);
    }
    bool handleEvent(int32_t type, void*) override
    {
        // Recorded before the notification goes out, so the last entry is the latest event the
        // list passed on.
        heard.push_back(type);
        // Tests the event type alone and not the action, so a release would report a change just
        // as a press does.
        if (type == Hcy::UIA::EventMouse) {
            Hcy::TKL::ValueEvent changed;
            notifyListeners(Hcy::TKL::EventValueChanged, &changed);
        }
        return true;
    }
    std::vector<int32_t> heard;
};

// Keys: 0 "Title" (text editor), 1 "Rating" (a 20-pixel control at the
// left, a 16-pixel mark at the right), 2 no name (a mark in its header).
class ExtrasList : public ListControlCustomControls {
public:
    ExtrasList() : ListControlCustomControls("TestExtras", 3) {}

    // Painted in the header, unlike getColumnName, which feeds the column menu. Key 1 gives u'A' +
    // 1, a "B".
    Hcy::GP::String getColumnTitle(int32_t key) override { return Hcy::GP::String(1, char16_t(u'A' + key)); }
    void getCellValue(int32_t, int32_t, EditValue& value) override { value.setText(u"abcdefghijklmnopqrstuvwxyz"); }
    int32_t getEditorKind(int32_t key) override { return key == 0 ? 2 : 0; }
    // Takes a column position where most of the other overrides take a key, hence the translation
    // before comparing.
    bool canEditCell(int32_t, int32_t column) override { return keyAtPosition(column) == 0; }
    int32_t getRowCount() override { return rows; }
    void storeRowSelected(int32_t, bool) override {}
    bool isRowSelected(int32_t) override { return false; }
    Hcy::GP::String getColumnName(int32_t key) override
    {
        return key == 0 ? Hcy::GP::String(u"Title") : key == 1 ? Hcy::GP::String(u"Rating") : Hcy::GP::String();
    }
    void getCellItems(int32_t row, int32_t key, std::vector<CellItem>& items) override
    {
        // Row -1 stands for the header. Key 1 has its mark in data rows only and key 2 in the
        // header only, so each case can be checked without the other.
        if (key == 1 && row >= 0) items.push_back(CellItem{ItemFromRight, mark, 0});
        if (key == 2 && row == -1) items.push_back(CellItem{ItemFromLeft, mark, 0});
    }
    void getControlRange(int32_t& first, int32_t& last) override
    {
        // The one control key gets index 10, the number seen again in placeExtras and
        // onControlChanged. Pictures are placed with index -1 instead.
        first = 10;
        last = 11;
    }
    std::vector<int32_t> getControlKeys() override { return {1}; }
    std::unique_ptr<Control> createCellControl(int32_t, bool asTemplate) override
    {
        auto made = std::make_unique<Swatch>(20, 8);
        // Ownership leaves with the returned pointer; only a borrowed one is kept, and only for
        // the control that takes input. The template is reached through cellControls() instead.
        if (!asTemplate) live = made.get();
        return made;
    }
    int32_t getControlAlignment(int32_t) override { return 0; }
    bool acceptControl(Control&, int32_t row, int32_t) override
    {
        // Recorded before the answer is given, so a refused row shows up too. That lets a test
        // tell "asked and refused" from "never asked".
        accepted.push_back(row);
        return row != refusedRow;
    }
    void onControlChanged(int32_t index, void*, int32_t row, int32_t key) override
    {
        changes.push_back({index, row, key});
    }

    int32_t rows = 10;
    // No data row is -1, so this default refuses none.
    int32_t refusedRow = -1;
    Hcy::UIA::Picture* mark = nullptr;
    Swatch* live = nullptr;
    std::vector<int32_t> accepted;
    std::vector<std::vector<int32_t>> changes;
};

class CellExtras : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        // The font comes in three linked steps: the glyph strip, a font record naming that strip,
        // and an index naming the record. The ids must agree along the chain for text to be drawn.
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, kInk));
        resources.add("PICTURE", kMark, ToolkitResources::solidPng(16, 6, kMarkColour));
        resources.add("PM", 1, ToolkitResources::pmIndex({{kMark, {}}}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setFormContainer(&host);
        form->setSize({640, 480});
        form->updateBackground();
        auto made = std::make_unique<ExtrasList>();
        made->setId(5);
        made->setRect(Rect{20, 10, 420, 300});
        made->setCellFont(kFont);
        made->setHeaderFont(kFont);
        // The form takes ownership here, so this pointer is good only until form.reset() in
        // TearDown.
        list = static_cast<ExtrasList*>(form->addControl(std::move(made)));
        list->mark = form->getPictureManager()->acquire(kMark);
    }
    void TearDown() override
    {
        // The mark goes back first because the picture manager is reached through the form. The
        // form then goes before the resource manager it was given, and the toolkit closes last.
        form->getPictureManager()->release(kMark);
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    std::unique_ptr<Hcy::UIA::Picture> paint()
    {
        // As large as the form, so form coordinates serve directly as pixel positions.
        auto picture = FormRig::picture(640, 480, kBlack);
        const Rect& r = list->getRect();
        list->paintRegion(*picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom}));
        return picture;
    }
    // Cell rectangles are in content coordinates. The scroll offset, zero or negative, and the
    // view's origin bring them to the form: view top 30, offset -50 and cell top 100 give 80.
    Point cellOnForm(int32_t row, int32_t column)
    {
        const Rect cell = list->getCellRect(row, column);
        const Rect& view = list->viewport();
        return {view.left + list->offsetX() + cell.left, view.top + list->offsetY() + cell.top};
    }
    bool move(Point p)
    {
        Hcy::UIA::MouseMoveEvent event{p.x, p.y, 0};
        return list->handleEvent(Hcy::UIA::EventMouseMove, &event);
    }

    FormRig::RegionPool pool;
    Hcy::TKL::ResourceManager manager;
    FormRig::TestHost host;
    // Declared after the manager and the host, whose addresses it is given, so that it is
    // destroyed before them.
    std::unique_ptr<Hcy::TKL::Form> form;
    ExtrasList* list = nullptr;
};

TEST_F(CellExtras, TheTextKeepsTheRoomBetweenTheExtras)
{
    int32_t left = 0, total = 0;
    list->measureCell(0, 1, left, total);
    EXPECT_EQ(left, 20);
    EXPECT_EQ(total, 36);
    const Rect cell{0, 0, 100, 14};
    // Extras are centred vertically: in a height of 14 the 8-pixel control starts at (14 - 8) / 2
    // = 3 and the 6-pixel mark at 4. The text keeps 100 - 36 = 64 pixels, from 20 to 84, too few
    // for its 156.
    const auto placed = list->placeExtras(0, 1, cell);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].index, 10);
    EXPECT_EQ(placed[0].rect, (Rect{0, 3, 20, 11}));
    EXPECT_EQ(placed[1].index, -1);
    EXPECT_EQ(placed[1].rect, (Rect{84, 4, 100, 10}));

    auto picture = paint();
    const Point p = cellOnForm(2, 1);
    // The control's template at the left, the text from 20 (its margin 1),
    // nothing of the text from 84 on, the mark at the right.
    EXPECT_EQ(picture->pixel(p.x + 5, p.y + 5), kSwatchColour);
    EXPECT_EQ(picture->pixel(p.x + 21, p.y + 5), kInk | u'a');
    // The mask drops the character code, so ink of any letter running under the mark is caught.
    for (int32_t x = p.x + 84; x < p.x + 100; ++x) EXPECT_NE(picture->pixel(x, p.y + 1) & 0xFFFF0000u, kInk) << x;
    EXPECT_EQ(picture->pixel(p.x + 90, p.y + 6), kMarkColour);
    // Painting moved no template: it keeps its own place.
    EXPECT_EQ(list->cellControls().at(0).templateControl->getRect(), (Rect{0, 0, 20, 8}));
    // A cell without extras uses its whole width.
    const Point q = cellOnForm(2, 0);
    EXPECT_EQ(picture->pixel(q.x + 1, q.y + 5), kInk | u'a');
}

TEST_F(CellExtras, HeaderCellsDrawTheirItemsButNeverControls)
{
    auto picture = paint();
    const Rect header = list->headerRect();
    // The scroll offset is left out because nothing here has scrolled the list.
    const int32_t x1 = list->viewport().left + list->columnLeft(1);
    const int32_t x2 = list->viewport().left + list->columnLeft(2);
    for (int32_t y = header.top; y < header.bottom; ++y)
        for (int32_t x = x1; x < x1 + 100; ++x) ASSERT_NE(picture->pixel(x, y), kSwatchColour) << x << "," << y;
    // Column 2's header mark at its left; its title after it.
    EXPECT_EQ(picture->pixel(x2 + 3, header.top + header.height() / 2), kMarkColour);
    // Column 1's title leaves the control's room: it starts at 20.
    EXPECT_EQ(picture->pixel(x1 + 21, header.top + 5), kInk | u'B');
}

TEST_F(CellExtras, TheLiveControlFollowsThePointerAndIsParkedWhenItLeaves)
{
    // The live control exists, hidden, before the pointer first moves; going live shows and places
    // it rather than creating it.
    ASSERT_NE(list->live, nullptr);
    EXPECT_FALSE(list->live->isVisible());
    const Point p = cellOnForm(2, 1);
    move(Point{p.x + 5, p.y + 5});
    EXPECT_EQ(list->activeControl(), list->live);
    EXPECT_EQ(list->activeRow(), 2);
    EXPECT_TRUE(list->live->isVisible());
    const Rect cell = list->getCellRect(2, 1);
    const int32_t top = cell.top + (cell.height() - 8) / 2;
    EXPECT_EQ(list->live->getRect(), (Rect{cell.left, top, cell.left + 20, top + 8}));
    EXPECT_EQ(list->live->heard.back(), Hcy::UIA::EventMouseMove);
    EXPECT_EQ(list->accepted, std::vector<int32_t>{2});

    // A press reaches it, and its change reaches the subclass.
    Hcy::UIA::MouseEvent press{p.x + 6, p.y + 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    // The change names index 10, row 2 and key 1: the control itself knows no row, so the list
    // adds the one it is live on.
    list->handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_EQ(list->changes, (std::vector<std::vector<int32_t>>{{10, 2, 1}}));

    // Off the control, onto the cell's text: parked.
    move(Point{p.x + 50, p.y + 5});
    EXPECT_EQ(list->activeControl(), nullptr);
    EXPECT_FALSE(list->live->isVisible());
    EXPECT_EQ(list->live->getRect(), (Rect{0, 0, 20, 8}));

    // Over another row's control: live there.
    const Point r4 = cellOnForm(4, 1);
    move(Point{r4.x + 5, r4.y + 5});
    EXPECT_EQ(list->activeRow(), 4);
    EXPECT_TRUE(list->live->isVisible());

    // The rows go: hidden at the next paint.
    list->rows = 3;
    paint();
    EXPECT_FALSE(list->live->isVisible());
    EXPECT_EQ(list->activeControl(), nullptr);
}

TEST_F(CellExtras, NoControlGoesLiveWhileEditingOrWhenRefused)
{
    ASSERT_TRUE(list->beginEdit(1, 0));
    const Point p = cellOnForm(2, 1);
    move(Point{p.x + 5, p.y + 5});
    EXPECT_EQ(list->activeControl(), nullptr);
    // Still empty, so the running edit is checked before the subclass is asked.
    EXPECT_TRUE(list->accepted.empty());
    list->endEdit(false);
    list->refusedRow = 2;
    move(Point{p.x + 5, p.y + 5});
    EXPECT_EQ(list->accepted, std::vector<int32_t>{2});
    EXPECT_EQ(list->activeControl(), nullptr);
    // Hiding the list parks a live control first.
    list->refusedRow = -1;
    // The same point as the refused move: a refusal is not remembered, and the next move asks
    // again.
    move(Point{p.x + 5, p.y + 5});
    ASSERT_EQ(list->activeControl(), list->live);
    list->setVisible(false);
    EXPECT_FALSE(list->live->isVisible());
    EXPECT_EQ(list->activeControl(), nullptr);
}

TEST_F(CellExtras, ThePreferredWidthAddsTheExtras)
{
    // 26 characters of 6 pixels, the margins, the 16-pixel mark and the control.
    EXPECT_EQ(list->getPreferredColumnWidth(1), 26 * 6 + 2 + 16 + 20);
    EXPECT_EQ(list->getPreferredColumnWidth(0), 26 * 6 + 2);
}

TEST_F(CellExtras, TheColumnMenuListsNamedColumnsWithTheirVisibility)
{
    // Hidden on purpose: a hidden column must stay in the menu, here with check state 2 against 1
    // for a visible one. Key 2 has an empty name and is left out, which makes two items of three
    // columns.
    list->setColumnVisible(1, false);
    Hcy::TKL::PopupMenu menu;
    list->fillColumnMenu(menu);
    ASSERT_EQ(menu.itemCount(), 2u);
    EXPECT_EQ(std::u16string(menu.item(0)->text), u"Title");
    EXPECT_EQ(menu.getItemData(0), 0);
    EXPECT_EQ(menu.item(0)->checkState, 1u);
    EXPECT_EQ(std::u16string(menu.item(1)->text), u"Rating");
    EXPECT_EQ(menu.getItemData(1), 1);
    EXPECT_EQ(menu.item(1)->checkState, 2u);
}

} // namespace
