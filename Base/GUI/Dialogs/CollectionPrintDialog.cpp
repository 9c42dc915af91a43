/*
 * Keeps which of the 29 columns are printed and in what order, and lets a registered presenter
 * edit that choice. Each entry stores its own row, so a row's column is found by searching for its
 * order value. The constructor, setColumns and moveRow keep these values a permutation of 0..28,
 * which the row lookups rely on. run hands the presenter a copy and takes it over only on
 * acceptance.
 */
#include "Base/GUI/Dialogs/CollectionPrintDialog.h"

#include <atomic>

namespace {
std::atomic<CollectionPrintPresenter*> g_presenter{nullptr};

// The position here is also the index into m_entries, while the id is what callers exchange; the
// two differ, as for Mix at index 23 with id 18.
constexpr std::array<CollectionPrintDialog::Column, CollectionPrintDialog::kColumnCount> kColumns = {{
    {u"Entry #", 1},      {u"Title", 2},        {u"Artist", 3},     {u"Time", 4},         {u"BPM", 5},
    {u"Track", 6},        {u"Release", 7},      {u"Label", 8},      {u"Genre", 9},        {u"Key", 10},
    {u"Comment", 11},     {u"Lyrics", 12},      {u"Comment2", 13},  {u"File", 14},        {u"Analyzed", 15},
    {u"Remixer", 16},     {u"Producer", 17},    {u"Release Date", 20}, {u"Bit Rate", 21}, {u"Rating", 22},
    {u"Playcount", 23},   {u"Last Played", 26}, {u"Import Date", 27}, {u"Mix", 18},       {u"Catalog No", 19},
    {u"Start Time", 28},  {u"Duration", 29},    {u"Deck", 30},      {u"Played Public", 0},
}};
} // namespace

const std::array<CollectionPrintDialog::Column, CollectionPrintDialog::kColumnCount>& CollectionPrintDialog::columns()
{
    return kColumns;
}

CollectionPrintDialog::CollectionPrintDialog()
{
    for (int32_t i = 0; i < kColumnCount; ++i) m_entries[size_t(i)].order = i;
}

void CollectionPrintDialog::setColumns(const std::vector<int32_t>& ids)
{
    // Order -1 means not placed yet; it lets the loop below skip an id given twice, so its first
    // occurrence decides the place.
    for (Entry& entry : m_entries) entry = Entry{false, -1};
    int32_t next = 0;
    for (int32_t id : ids)
        for (int32_t i = 0; i < kColumnCount; ++i)
            if (kColumns[size_t(i)].id == id && m_entries[size_t(i)].order < 0) {
                m_entries[size_t(i)] = Entry{true, next++};
                break;
            }
    // Numbering goes on after the marked ones: for ids {3, 2}, Artist gets row 0, Title row 1 and
    // Entry # row 2.
    for (Entry& entry : m_entries)
        if (entry.order < 0) entry.order = next++;
}

std::vector<int32_t> CollectionPrintDialog::getColumns() const
{
    std::vector<int32_t> ids;
    for (int32_t row = 0; row < kColumnCount; ++row) {
        const int32_t i = indexAtRow(row);
        if (i >= 0 && m_entries[size_t(i)].selected) ids.push_back(kColumns[size_t(i)].id);
    }
    return ids;
}

int32_t CollectionPrintDialog::indexAtRow(int32_t row) const
{
    for (int32_t i = 0; i < kColumnCount; ++i)
        if (m_entries[size_t(i)].order == row) return i;
    return -1;
}

std::vector<int32_t> CollectionPrintDialog::rowOrder() const
{
    std::vector<int32_t> rows;
    for (int32_t row = 0; row < kColumnCount; ++row) rows.push_back(indexAtRow(row));
    return rows;
}

bool CollectionPrintDialog::isMarked(int32_t row) const
{
    const int32_t i = indexAtRow(row);
    return i >= 0 && m_entries[size_t(i)].selected;
}

void CollectionPrintDialog::toggleRow(int32_t row)
{
    const int32_t i = indexAtRow(row);
    if (i >= 0) m_entries[size_t(i)].selected = !m_entries[size_t(i)].selected;
}

void CollectionPrintDialog::moveRow(int32_t source, int32_t target)
{
    if (source < 0 || target < 0 || source >= kColumnCount || target >= kColumnCount || source == target) return;
    const int32_t moved = indexAtRow(source);
    if (moved < 0) return;
    // Taken out of the order first, so neither shift below touches it. Moving row 2 to 5: closing
    // the gap turns 3, 4, 5 into 2, 3, 4, and opening one at 5 puts old row 6 back at 6.
    m_entries[size_t(moved)].order = -1;
    for (Entry& entry : m_entries)
        if (entry.order > source) --entry.order;
    for (Entry& entry : m_entries)
        if (entry.order >= target) ++entry.order;
    m_entries[size_t(moved)].order = target;
}

bool CollectionPrintDialog::run(const Hcy::GP::String& windowTitle)
{
    CollectionPrintPresenter* presenter = g_presenter.load(std::memory_order_acquire);
    if (!presenter) return false;
    // The dialog works on a copy: a cancel leaves this one as it was.
    CollectionPrintDialog working(*this);
    bool accepted = false;
    if (!presenter->present(working, windowTitle, accepted) || !accepted) return false;
    *this = working;
    return true;
}

void setCollectionPrintPresenter(CollectionPrintPresenter* presenter)
{
    g_presenter.store(presenter, std::memory_order_release);
}
