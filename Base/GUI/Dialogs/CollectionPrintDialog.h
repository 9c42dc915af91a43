#pragma once
// The print dialog: the options of a list printed as a web page (its
// title, the folder it goes to, whether to open it afterwards, whether cued
// tracks are left out) and which of the 29 track-list columns it shows, in
// which order. A double click on a column's row marks or unmarks it; a row
// dragged onto another moves its column there.
//
// The column table keeps for every column whether it is printed and its
// place in the shown order; setColumns and getColumns exchange the printed
// columns' ids in order with the caller.
//
// Showing it is the GUI toolkit's business (setCollectionPrintPresenter);
// tests register a scripted presenter. Without one it counts as cancelled.
//
// GUI thread.

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <array>
#include <cstdint>
#include <vector>

class CollectionPrintDialog {
public:
    static constexpr int32_t kFormId = 5005;
    static constexpr int32_t kColumnCount = 29;
    // The form's controls.
    static constexpr int32_t kTitleKey = 5, kFolderKey = 4, kBrowseKey = 3, kOpenKey = 28, kIgnoreCuedKey = 29,
                             kListKey = 6, kOkKey = 1, kCancelKey = 2;
    struct Column {
        const char16_t* name;
        int32_t id;
    };
    // The columns by table index: their names and the track-list column ids.
    static const std::array<Column, kColumnCount>& columns();

    CollectionPrintDialog();

    // Marks the columns of these ids, in this order, first; the others
    // follow unmarked in table order. Unknown ids are passed over.
    void setColumns(const std::vector<int32_t>& ids);
    // The marked columns' ids in the shown order.
    std::vector<int32_t> getColumns() const;

    // The shown rows: the table index of the column in each row.
    std::vector<int32_t> rowOrder() const;
    bool isMarked(int32_t row) const;
    // A double click on a row: its column is marked or unmarked.
    void toggleRow(int32_t row);
    // A drag of row `source` onto row `target`: that column moves there and
    // the rows between shift by one. Nothing for a row outside 0..28.
    void moveRow(int32_t source, int32_t target);

    Hcy::GP::String title = u"Playlist";
    Hcy::GP::FileName folder;
    bool openAfterExport = true;
    bool ignoreCuedTracks = false;

    // Runs the dialog modally under the window title; true when accepted
    // (then the options and columns are the dialog's).
    bool run(const Hcy::GP::String& windowTitle);

private:
    struct Entry {
        bool selected = false;
        int32_t order = 0;
    };
    int32_t indexAtRow(int32_t row) const;
    std::array<Entry, kColumnCount> m_entries;
};

// What the GUI toolkit (or a test) does to show the dialog: works on
// `dialog` (its options and columns) and answers whether it was accepted;
// false when it cannot be shown.
class CollectionPrintPresenter {
public:
    virtual bool present(CollectionPrintDialog& dialog, const Hcy::GP::String& windowTitle, bool& accepted) = 0;

protected:
    ~CollectionPrintPresenter() = default;
};

void setCollectionPrintPresenter(CollectionPrintPresenter* presenter);
