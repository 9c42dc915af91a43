#pragma once
// The toolkit's simple list, type "List": a header row of column titles
// over rows of text cells, with selected and marked rows, grid lines and
// two optional icons per row; the application's dialogs fill it row by row
// and the browser's track list is built on it.
//
// What is built: its record (every version), its columns and rows, its
// geometry (row height, cell rectangles, the header's column separators,
// hit testing) and its drawing (header, cells shortened with "~", grid,
// icons, selected and marked tints). Not built: the scrolling pane (the
// list shows its rows from the top, unscrolled), the mouse and keyboard
// input (selection by clicks, rubber band, column dragging, sorting by
// header clicks, the in-place editor, drag and drop).
//
// List part (after the common control record, Control.h):
//   u32 version: 0 fails; above 9 fatal
//   2-4: header text panel, a text item record whose font and alignments
//        go to the cell panel; 3 and 4: selection mode; 4: column gap,
//        row gap
//   5: header panel, text item, selection mode, column gap, row gap, track
//      colour, thumb colour, selected colour, marked colour, one word
//      ignored, rubber band colour, u8 grid lines, grid colour
//   6: as 5 with a cell text panel in place of the text item
//   7: as 6 with the icon gap after the row gap and the two icon picture
//      ids at the end
//   8: as 7 without the ignored word, then u8 sortable
//   9: as 8, then u8 highlight under text (written)
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/TextPanelItem.h"

#include <array>
#include <optional>
#include <vector>

namespace Hcy::TKL {

class ListControl : public Control {
public:
    static constexpr int32_t kColumns = 48;
    static constexpr uint32_t kPartVersion = 9;

    struct Column {
        int32_t width = -1; // -1: the column does not exist
        int32_t minimumWidth = 0;
        int32_t sortDirection = 1;
        GP::String title;
        bool editable = false;
    };
    struct Row {
        std::array<GP::String, kColumns> cells;
        std::array<std::optional<GP::String>, kColumns> sortKeys;
        int32_t data = 0;
        bool selected = false;
        bool marked = false;
        int32_t selectionOrder = 0;
        int32_t iconA = -1;
        int32_t iconB = -1;
    };

    ListControl();
    ~ListControl() override;

    static const char* registeredTypeName() { return "List"; }
    static Control* create() { return new ListControl; }

    // ---- rows; every change repaints ----
    int32_t addRow();
    // Negative counts as 0.
    void setRowCount(int32_t count);
    void clear();
    int32_t rowCount() const { return int32_t(m_rows.size()); }
    Row* getRow(int32_t index);
    // False for a row or column out of range. Null text clears the cell.
    bool setCellText(int32_t row, int32_t column, const char16_t* text, const char16_t* sortKey = nullptr);
    GP::String getCellText(int32_t row, int32_t column) const;
    bool setRowData(int32_t row, int32_t data);
    int32_t findRowByData(int32_t data) const;
    void setRowMarked(int32_t row, bool marked);
    void setRowIcons(int32_t row, int32_t frameA, int32_t frameB);

    // ---- selection (mode 0 none, 1 single, 2 multiple) ----
    void selectRow(int32_t row);
    void clearSelection();
    int32_t getSelectedRow() const;
    std::vector<int32_t> getSelectedRows() const;
    int32_t selectionMode() const { return m_selectionMode; }

    // ---- columns: the owner defines them ----
    // Width -1 removes the column; 0 keeps it (with its gap) but shows
    // nothing.
    void setColumn(int32_t index, int32_t width, const GP::String& title);
    const Column& column(int32_t index) const { return m_columns[size_t(index)]; }
    // The title as the header draws it: while wider than the column, its
    // last character goes and the new last one becomes "~" (down to one).
    GP::String shortenedTitle(int32_t index) const;

    // ---- look ----
    void setHeaderColour(uint32_t argb);
    void setHeaderHidden(bool hidden) { update(m_headerHidden, hidden); }
    void setGridLines(bool on) { update(m_gridLines, on); }
    void setHighlightUnderText(bool on) { update(m_highlightUnderText, on); }
    bool gridLines() const { return m_gridLines; }
    bool sortable() const { return m_sortable; }
    bool highlightUnderText() const { return m_highlightUnderText; }
    int32_t rowGap() const { return m_rowGap; }
    int32_t columnGap() const { return m_columnGap; }
    int32_t iconGap() const { return m_iconGap; }
    uint32_t selectedColour() const { return m_selectedColour; }
    uint32_t markedColour() const { return m_markedColour; }
    uint32_t gridColour() const { return m_gridColour; }
    uint32_t trackColour() const { return m_trackColour; }
    uint32_t iconPictureA() const { return m_iconIdA; }
    uint32_t iconPictureB() const { return m_iconIdB; }
    DETAIL::TextPanelItem& headerPanel() { return m_header; }
    DETAIL::TextPanelItem& cellPanel() { return m_cell; }

    // ---- geometry (control coordinates of the form) ----
    int32_t getRowWidth() const;
    int32_t getIconHeight() const;
    int32_t getIconWidth() const;
    // The larger of the cell text's and the icons' heights, plus the row gap.
    int32_t rowHeight() const;
    UIA::Rect getCellRect(int32_t row, int32_t column) const;
    // The column whose separator zone in the header holds the point; -1.
    int32_t columnSeparatorAt(UIA::Point point) const;
    // The column whose header cell holds the point; -1.
    int32_t headerColumnAt(UIA::Point point) const;
    // The row under the point (-1 for none or the header).
    int32_t listHitTest(UIA::Point point, int32_t& column, bool& onIcon, bool& inHeader) const;

    // ---- Control ----
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    // The x of a column's cell and whether the column exists.
    int32_t columnLeft(int32_t column) const;
    void paintHeader(UIA::Picture& picture);
    void paintRow(UIA::Picture& picture, int32_t x, int32_t y, int32_t row, const UIA::Rect& clip);
    void paintCell(UIA::Picture& picture, const UIA::Rect& cell, int32_t column, const GP::String& text,
                   bool highlighted);
    // The text cut (last character replaced by "~") until it fits.
    GP::String shortened(const DETAIL::TextPanelItem& panel, const GP::String& text, int32_t width) const;
    int32_t textWidth(const DETAIL::TextPanelItem& panel, const GP::String& text) const;
    void releaseIcons();

    DETAIL::TextPanelItem m_header;
    DETAIL::TextPanelItem m_cell;
    int32_t m_selectionMode = 1;
    bool m_gridLines = false;
    bool m_highlightUnderText = false;
    bool m_sortable = true;
    bool m_headerHidden = false;
    int32_t m_firstSortableRow = 0;
    int32_t m_rowGap = 2;
    int32_t m_columnGap = 3;
    int32_t m_iconGap = 1;
    uint32_t m_iconIdA = 0;
    uint32_t m_iconIdB = 0;
    UIA::Picture* m_iconA = nullptr;
    UIA::Picture* m_iconB = nullptr;
    uint32_t m_markedColour = 0x80000080;
    uint32_t m_selectedColour = 0x80FFFFFF;
    uint32_t m_bandColour = 0xC0000000;
    uint32_t m_gridColour = 0xFF808080;
    uint32_t m_trackColour = 0;
    uint32_t m_thumbColour = 0;
    std::array<Column, kColumns> m_columns{};
    std::vector<Row> m_rows;
    int32_t m_rangeAnchor = -1;
    int32_t m_selectionCounter = 0;
};

} // namespace Hcy::TKL
