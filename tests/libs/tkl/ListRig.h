/*
 * Puts a list control into a form under a test host, so that tests can check its selection,
 * painting and notifications. The fixture's set-up brings up the toolkit, the resource manager and
 * the form in that order, and add() then hands a list over to the form. The list answers the
 * control's questions from public fields that a test sets directly, and what the control does to
 * it is left in further fields. Notifications go to the recorder, while paint() draws the list on
 * demand with fresh paint logs.
 */
#pragma once
// A list view for tests: it supplies rows and columns, stores the selection
// in a plain array, counts how often its selection flags are read, logs the
// cells and header cells it paints, and paints each cell in a colour of its
// own (cellColour) so a picture shows which cell landed where. A listener
// records every notification with its cell and source event.

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace ListRig {

using Hcy::TKL::DETAIL::ListControlBase;
using Hcy::TKL::DETAIL::ListNotification;
using Hcy::UIA::Rect;

// The masks keep six varying bits per channel and set bit 0x40, so every channel lies between 0x40
// and 0x7F. Row 0, column 0 gives 0xFF404040; column 1 adds 40503 (0x9E37), of which 0x1E37
// survives, giving 0xFF405E77.
inline uint32_t cellColour(int32_t row, int32_t column)
{
    // Never black, the tests' background, and apart from cell to cell.
    return 0xFF000000u | ((uint32_t(row) * 2654435761u + uint32_t(column) * 40503u) & 0x003F3F3Fu) | 0x00404040u;
}
// Its channels 0x20 and 0xC0 lie outside the range cellColour can produce, so a header pixel
// cannot be taken for a cell.
constexpr uint32_t kHeaderColour = 0xFF2040C0;

class CountingList : public ListControlBase {
public:
    CountingList() : ListControlBase("TestList") {}

    int32_t getRowCount() override { return rows; }
    int32_t getColumnCount() override { return columns; }
    bool hasHeader() override { return header; }
    bool isMultiSelect() override { return multi; }
    bool isColumnSortable(int32_t position) override { return sortable.count(position) > 0; }
    int32_t getPreferredColumnWidth(int32_t position) override
    {
        // Columns without an entry fall back to the base class, so a test sets only the widths it
        // cares about.
        const auto it = preferred.find(position);
        return it == preferred.end() ? ListControlBase::getPreferredColumnWidth(position) : it->second;
    }
    // An unset function allows every cell; the same holds for canDragCell.
    bool canDropAt(int32_t row, int32_t column) override { return dropAllowed ? dropAllowed(row, column) : true; }
    bool canDragCell(int32_t row, int32_t column) override { return dragAllowed ? dragAllowed(row, column) : true; }
    int32_t adjustRowHeight(int32_t row, int32_t height) override
    {
        // True bypasses the base class's adjustment, so a test gets exactly the height it asked
        // for.
        return rowHeightsAsGiven ? height : ListControlBase::adjustRowHeight(row, height);
    }
    // The array grows on demand: storing row 5 into an empty one makes six entries, with rows 0 to
    // 4 unselected. Negative rows are ignored.
    void storeRowSelected(int32_t row, bool on) override
    {
        if (row < 0) return;
        if (size_t(row) >= selected.size()) selected.resize(size_t(row) + 1, 0);
        selected[size_t(row)] = on;
    }
    bool isRowSelected(int32_t row) override
    {
        // Counted before the range check, so reads of rows outside the array count too; those rows
        // read as unselected.
        ++selectionReads;
        return row >= 0 && size_t(row) < selected.size() && selected[size_t(row)];
    }
    void paintCell(Hcy::UIA::Picture& picture, int32_t row, int32_t column, const Rect& rect) override
    {
        // Switching the log off stops only the record; the cell is still filled.
        if (logPaints) painted.emplace_back(row, column);
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), cellColour(row, column));
    }
    void paintHeaderCell(Hcy::UIA::Picture& picture, int32_t column, const Rect& rect) override
    {
        if (logPaints) headerPainted.push_back(column);
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), kHeaderColour);
    }
    void onSortKeysChanged(const std::vector<Hcy::TKL::DETAIL::SortKey>& keys) override { sortChanges.push_back(keys); }

    // Reads the array directly instead of through isRowSelected, so checking the selection leaves
    // selectionReads unchanged. Rows come out in ascending order.
    std::vector<int32_t> selectedRows() const
    {
        std::vector<int32_t> out;
        for (size_t i = 0; i < selected.size(); ++i)
            if (selected[i]) out.push_back(int32_t(i));
        return out;
    }

    int32_t rows = 0;
    int32_t columns = 0;
    bool header = true;
    bool multi = true;
    bool logPaints = true;
    bool rowHeightsAsGiven = false;
    std::set<int32_t> sortable;
    std::map<int32_t, int32_t> preferred;
    std::function<bool(int32_t, int32_t)> dropAllowed;
    std::function<bool(int32_t, int32_t)> dragAllowed;
    // One entry per row up to the highest one stored so far, so it may be shorter than the row
    // count.
    std::vector<uint8_t> selected;
    int64_t selectionReads = 0;
    std::vector<std::pair<int32_t, int32_t>> painted;
    std::vector<int32_t> headerPainted;
    std::vector<std::vector<Hcy::TKL::DETAIL::SortKey>> sortChanges;
};

// Holds copies of the record's values, so entries stay valid after the notification ends; equality
// compares all four fields.
struct Heard {
    int32_t event = 0;
    int32_t row = 0;
    int32_t column = 0;
    int32_t sourceEvent = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
};

class Recorder : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t eventType, void* event) override
    {
        // The focus report carries a record of its own.
        const auto* record =
            eventType == Hcy::TKL::EventKeyboardFocus ? nullptr : static_cast<const ListNotification*>(event);
        // Stored before the answer function runs, so that function already finds its own event in
        // the list. Without a record the cell and source event stay 0.
        heard.push_back(Heard{eventType, record ? record->row : 0, record ? record->column : 0,
                              record ? record->sourceEvent : 0});
        return answer ? answer(eventType, event) : false;
    }
    std::vector<Heard> of(int32_t event) const
    {
        std::vector<Heard> out;
        for (const Heard& h : heard)
            if (h.event == event) out.push_back(h);
        return out;
    }
    size_t count(int32_t event) const { return of(event).size(); }

    std::vector<Heard> heard;
    std::function<bool(int32_t, void*)> answer;
};

// A form of 640 x 480 under a test host, with the toolkit's resources, to
// which tests add one list (id 5) heard by `recorder`.
class ListFixture : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        // A failed assertion below ends the set-up early; the test body is then skipped but
        // TearDown still runs, possibly with no form yet.
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setFormContainer(&host);
        form->setSize({640, 480});
        form->updateBackground();
    }
    void TearDown() override
    {
        // The form goes first, while the resource manager, the host and the recorder it or its
        // list refers to still exist. Left to member destruction, the recorder would go before the
        // form.
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // The form takes ownership, so the returned pointer is good only while the form keeps the
    // list, at the latest until TearDown. The default rectangle is 300 x 200 pixels.
    CountingList* add(int32_t rows, int32_t columns, Rect rect = Rect{20, 10, 320, 210})
    {
        auto made = std::make_unique<CountingList>();
        made->rows = rows;
        made->columns = columns;
        made->setId(5);
        made->setRect(rect);
        auto* list = static_cast<CountingList*>(form->addControl(std::move(made)));
        list->addListener(&recorder);
        return list;
    }
    // The list painted alone into a picture of the form's size.
    std::unique_ptr<Hcy::UIA::Picture> paint(CountingList* list, uint32_t background = 0xFF000000)
    {
        auto picture = FormRig::picture(640, 480, background);
        // Cleared so that the logs hold this paint alone; selectionReads runs on, so a test
        // counting reads has to note or reset it first.
        list->painted.clear();
        list->headerPainted.clear();
        const Rect& r = list->getRect();
        list->paintRegion(*picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom}));
        return picture;
    }

    FormRig::RegionPool pool;
    Hcy::TKL::ResourceManager manager;
    FormRig::TestHost host;
    std::unique_ptr<Hcy::TKL::Form> form;
    Recorder recorder;
};

} // namespace ListRig
