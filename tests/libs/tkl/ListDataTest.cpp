// The sorted list data: rows of typed cells sorted by sort keys, stably
// (equal rows keep their order over any number of re-sorts), texts in the
// user's collation ignoring case, numbers of mixed kinds by value, and the
// two notifications around every sort.

#include "libs/tkl/ListData.h"

#include "tests/support/ScopedLocale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ListDataTests {

using Hcy::GP::W;
using Hcy::TKL::EditValue;
using Hcy::TKL::DETAIL::ListData;
using Hcy::TKL::DETAIL::SortKey;

class TestData : public ListData {
public:
    void onSorted() override { calls.push_back("sorted"); }
    void onBeforeSort(int32_t flag) override { calls.push_back("before " + std::to_string(flag)); }
    std::vector<std::string> calls;
};

// Column 0 the row's name (a text), column 1 the value under test.
ListData::RowRef addRow(ListData& data, const char* name, const EditValue& value)
{
    ListData::RowRef row = data.appendRow();
    row->setCellText(0, W(name), ListData::EditorText);
    row->setCellValue(1, value, ListData::EditorValue);
    return row;
}

EditValue text(const char* s)
{
    EditValue v;
    v.setString(W(s));
    return v;
}

std::vector<std::string> names(const ListData& data)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < data.getRowCount(); ++i) out.push_back(Hcy::GP::toUtf8(data.getRow(i)->getCellValue(0).text()));
    return out;
}

TEST(ListData, TextsSortIgnoringCaseWithBothVariantsBeforeTheNextWord)
{
    TestSupport::ScopedLocale locale("en_US");
    TestData data;
    data.setColumnCount(2);
    for (const char* word : {"delta", "apple", "Banana", "Apple", "banana", "cherry"}) addRow(data, word, text(word));
    data.sort({{0, SortKey::Ascending}});
    // Equal under the key: the order they had before the sort.
    EXPECT_EQ(names(data), (std::vector<std::string>{"apple", "Apple", "Banana", "banana", "cherry", "delta"}));
    data.sort({{0, SortKey::Descending}});
    EXPECT_EQ(names(data), (std::vector<std::string>{"delta", "cherry", "Banana", "banana", "apple", "Apple"}));
}

TEST(ListData, ReSortingKeepsEqualRowsInTheirOrder)
{
    TestData data;
    data.setColumnCount(2);
    // Many rows with three distinct keys: an unstable sort reorders equal
    // rows of a range this long.
    for (int i = 0; i < 300; ++i) {
        EditValue key;
        key.setInt((i * 7) % 3);
        addRow(data, std::to_string(i).c_str(), key);
    }
    data.sort({{1, SortKey::Ascending}});
    const std::vector<std::string> first = names(data);
    // Within each key, ascending insertion order.
    for (size_t i = 1; i < first.size(); ++i) {
        const int32_t ka = data.getRow(uint32_t(i - 1))->getCellValue(1).intValue();
        const int32_t kb = data.getRow(uint32_t(i))->getCellValue(1).intValue();
        ASSERT_LE(ka, kb);
        if (ka == kb) { EXPECT_LT(std::stoi(first[i - 1]), std::stoi(first[i])) << i; }
    }
    for (int round = 0; round < 3; ++round) {
        data.sort({{1, SortKey::Ascending}});
        EXPECT_EQ(names(data), first) << round;
    }
}

TEST(ListData, MixedNumberKindsInOneColumnSortByValue)
{
    TestData data;
    data.setColumnCount(2);
    EditValue v;
    v.setInt(3);
    addRow(data, "int 3", v);
    v.setFloat(2.5f);
    addRow(data, "float 2.5", v);
    v.setDouble(10.0);
    addRow(data, "double 10", v);
    v.setInt(-1);
    addRow(data, "int -1", v);
    v.setFloat(1e9f);
    addRow(data, "float 1e9", v);
    v.set7Bit(7);
    addRow(data, "7bit 7", v);
    data.sort({{1, SortKey::Ascending}});
    EXPECT_EQ(names(data),
              (std::vector<std::string>{"int -1", "float 2.5", "int 3", "7bit 7", "double 10", "float 1e9"}));
    data.sort({{1, SortKey::Descending}});
    EXPECT_EQ(names(data),
              (std::vector<std::string>{"float 1e9", "double 10", "7bit 7", "int 3", "float 2.5", "int -1"}));
}

TEST(ListData, LaterKeysDecideWhereEarlierOnesAreEqual)
{
    TestData data;
    data.setColumnCount(3);
    struct Row {
        const char* name;
        int32_t a, b;
    };
    for (const Row& r : {Row{"x", 1, 5}, Row{"y", 2, 1}, Row{"z", 1, 9}, Row{"w", 2, 7}}) {
        ListData::RowRef row = data.appendRow();
        row->setCellText(0, W(r.name), 0);
        EditValue v;
        v.setInt(r.a);
        row->setCellValue(1, v, 0);
        v.setInt(r.b);
        row->setCellValue(2, v, 0);
    }
    data.sort({{1, SortKey::Descending}, {2, SortKey::Ascending}});
    EXPECT_EQ(names(data), (std::vector<std::string>{"y", "w", "x", "z"}));
    // A key beyond the columns is skipped, not read.
    data.sort({{7, SortKey::Ascending}, {2, SortKey::Descending}});
    EXPECT_EQ(names(data), (std::vector<std::string>{"z", "w", "x", "y"}));
}

TEST(ListData, EverySortIsAnnouncedAndReported)
{
    TestData data;
    data.setColumnCount(1);
    data.appendRow();
    data.sort({});
    data.sort({{0, SortKey::Ascending}});
    EXPECT_EQ(data.calls, (std::vector<std::string>{"before 1", "sorted", "before 1", "sorted"}));
}

TEST(ListData, RowsColumnsAndOutOfRangeAccess)
{
    TestData data;
    data.setColumnCount(2);
    data.setColumnTitle(1, W("Value"));
    data.setEditorKind(1, ListData::EditorValue);
    data.setColumnTitle(5, W("nowhere"));
    ListData::RowRef a = data.appendRow();
    ListData::RowRef b = data.insertRow(0);
    EXPECT_EQ(data.getRowCount(), 2u);
    EXPECT_EQ(data.getRow(0), b);
    EXPECT_EQ(data.getRow(2), nullptr);
    EXPECT_EQ(data.getRow(UINT32_MAX), nullptr);
    EXPECT_EQ(data.getColumnTitle(1), W("Value"));
    EXPECT_TRUE(data.getColumnTitle(5).empty());
    EXPECT_EQ(data.getEditorKind(1), uint32_t(ListData::EditorValue));
    EXPECT_EQ(data.getEditorKind(9), uint32_t(ListData::EditorNone));
    // Cells beyond the row's are ignored when set and empty when read.
    a->setCellText(9, W("lost"), 2);
    EXPECT_TRUE(a->getCellValue(9).text().empty());
    EXPECT_EQ(a->icon1, -1);
    EXPECT_EQ(a->enabled, 1);
    // A removed row lives on while held.
    a->setCellText(0, W("kept"), 2);
    EXPECT_TRUE(data.removeRow(1));
    EXPECT_FALSE(data.removeRow(1));
    EXPECT_EQ(a->getCellValue(0).text(), W("kept"));
    // More columns: every row grows.
    data.setColumnCount(4);
    EXPECT_EQ(data.getRow(0)->cellCount(), 4u);
    EXPECT_EQ(data.flag, 1u);
}

} // namespace ListDataTests
