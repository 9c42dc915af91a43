#pragma once
// The toolkit's simple list, type "List": a header row of column titles
// over rows of text cells, with selected and marked rows, grid lines and
// two optional icons per row; the application's dialogs fill it row by row
// and the browser's track list is built on it.
//
// The rows scroll on the list's pane (ScrollablePaneControl): the header
// row stays at the viewport's top while the rows move under it, and
// sideways both move together. Geometry and hit tests follow the offset.
//
// Input: a click selects (single mode: one row; multiple mode: Shift for a
// range from the anchor, Ctrl to toggle, a press below the rows starts a
// rubber band), a header click sorts by its column (a stable sort by the
// user's collation ignoring case, sort keys when both rows have one; rows
// before the first sortable row stay), a header separator is dragged to
// resize its column (never below its minimum), a press on an editable cell
// of a selected row opens the in-place editor (a TextEditControl the list
// adds to its form over the cell), and rows can be dragged out and drops
// taken, scrolling while the pointer is held near the top or bottom of the
// rows. Listeners hear the events below with a ListEventRecord.
//
// An opaque list (its background colour, the vertical track's, has full
// alpha) keeps the picture of its rows area between paints: a scroll moves
// that picture and draws only the rows it uncovers.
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
// The track colour goes to both scroll-bar tracks, the thumb colour to the
// thumbs and arrows; the writer takes them from the vertical bar.
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <cstdint>
#include <vector>

namespace Hcy::TKL {

class TextEditControl;

// The record of the list's events. sourceType and event are the input that
// caused it (1000 press, 1002 move, 1300-1302 drag and drop) where there
// is one.
struct ListEventRecord {
    int32_t sourceType = 0;
    const void* event = nullptr;
    int32_t row = -1;
    int32_t column = -1;
    bool inHeader = false;
    bool onIcon = false;
    // 100106: the caller's value.
    int32_t value = 0;
};

class ListControl : public ScrollablePaneControl, public ControlListener {
public:
    static constexpr int32_t kColumns = 48;
    static constexpr uint32_t kPartVersion = 9;
    // The drop target row's bar.
    static constexpr uint32_t kDropBarColour = 0x80FF0000;
    static constexpr int32_t kDropBarHeight = 3;
    // The tick that drives scrolling while a drag is held near an edge.
    static constexpr int32_t kAutoScrollTick = 1;
    // Within this many pixels of the rows area's top or bottom a drag scrolls.
    static constexpr int32_t kAutoScrollZone = 16;
    // The in-place editor's id: the list's with this bit set.
    static constexpr uint32_t kEditorIdBit = 0x80000000u;
    // The largest rows area whose picture is kept (pixels).
    static constexpr int64_t kMaxKeptPixels = 4096 * 2304;

    // Events to listeners; the record is a ListEventRecord.
    enum Event : int32_t {
        EventListMouse = 100101,       // a mouse button (no resize or band running)
        EventRowDrag = 100102,         // rows draggable: moved after an armed press
        EventListDragEnter = 100103,   // drops accepted: row = the drag-over row
        EventListDragOver = 100104,    // the answer decides acceptance
        EventListDrop = 100105,        // row = the drop target row
        EventRowSelected = 100106,     // row, value
        EventRowDeselected = 100107,   // row; or the press below the rows
        EventSelectedRowPressed = 100108,
        EventCellEditEnded = 100109,   // row, column, the input that ended it
        EventColumnResized = 100111,   // column
        EventSorted = 100112,          // a header click sorted by column
    };
    // The drag-and-drop layer's drag enter.
    static constexpr int32_t EventDragEnter = 1302;

    enum SelectionMode : int32_t { SelectNone = 0, SelectSingle = 1, SelectMultiple = 2 };

    struct Column {
        int32_t width = -1; // -1: the column does not exist
        int32_t minimumWidth = 0;
        int32_t sortDirection = 1; // 1 ascending, -1 descending
        GP::String title;
        bool editable = false;
    };
    struct Row {
        // Both grow to the highest column set; an empty key is no key.
        std::vector<GP::String> cells;
        std::vector<GP::String> sortKeys;
        int32_t data = 0;
        bool selected = false;
        bool marked = false;
        int32_t selectionOrder = 0;
        int32_t iconA = -1;
        int32_t iconB = -1;

        const GP::String& text(int32_t column) const;
        const GP::String& sortKey(int32_t column) const;
    };

    ListControl();
    ~ListControl() override;

    static const char* registeredTypeName() { return "List"; }
    static Control* create() { return new ListControl; }

    // ---- rows; every change repaints ----
    int32_t addRow();
    // Negative counts as 0; the anchor goes with a deleted row.
    void setRowCount(int32_t count);
    void clear();
    int32_t rowCount() const { return int32_t(m_rows.size()); }
    // A row changed through this shows after invalidate(), which the
    // setters here call themselves.
    Row* getRow(int32_t index);
    const Row* getRow(int32_t index) const;
    // False for a row or column out of range. Null text clears the cell;
    // null or empty key: none. An edited cell's editor shows the text too.
    bool setCellText(int32_t row, int32_t column, const char16_t* text, const char16_t* sortKey = nullptr);
    GP::String getCellText(int32_t row, int32_t column) const;
    bool setRowData(int32_t row, int32_t data);
    int32_t findRowByData(int32_t data) const;
    void setRowMarked(int32_t row, bool marked);
    void setRowIcons(int32_t row, int32_t frameA, int32_t frameB);

    // ---- selection ----
    // Ignored for a bad row and in mode 0. Outside multiple mode selecting
    // clears the selection first. A change of the flag notifies when asked
    // (100106 with the value, 100107).
    void selectRow(int32_t row, bool select = true, bool notify = false, int32_t value = 0);
    void clearSelection(bool notify = false);
    // Single mode only: the selected row, else -1.
    int32_t getSelectedRow() const;
    std::vector<int32_t> getSelectedRows() const;
    void getSelectedRows(std::vector<int32_t>& out) const;
    int32_t selectionMode() const { return m_selectionMode; }
    void setSelectionMode(int32_t mode) { update(m_selectionMode, mode); }
    int32_t rangeAnchor() const { return m_rangeAnchor; }
    // With centre the row goes to the middle of the rows area; otherwise
    // the list scrolls only as far as to show it.
    void scrollToRow(int32_t row, bool centre);

    // ---- columns: the owner defines them ----
    // Width -1 removes the column; 0 keeps it (with its gap) but shows
    // nothing.
    void setColumn(int32_t index, int32_t width, const GP::String& title);
    void setColumnWidth(int32_t index, int32_t width);
    void setColumnMinimumWidth(int32_t index, int32_t width);
    void setColumnEditable(int32_t index, bool editable);
    void setColumnSortDirection(int32_t index, int32_t direction);
    const Column& column(int32_t index) const { return m_columns[size_t(index)]; }
    // The title as the header draws it: while wider than the column, its
    // last character goes and the new last one becomes "~" (down to one).
    GP::String shortenedTitle(int32_t index) const;

    // ---- sorting ----
    // A stable sort of the rows from the first sortable one by the column's
    // texts (its sort keys where both rows have one) in its direction.
    void sortByColumn(int32_t column);
    void setSortable(bool on) { m_sortable = on; }
    void setFirstSortableRow(int32_t row) { m_firstSortableRow = row; }
    int32_t firstSortableRow() const { return m_firstSortableRow; }
    // The order compare of sortByColumn: < 0, 0, > 0.
    static int32_t compareRows(const Row& a, const Row& b, int32_t column);

    // ---- dragging ----
    void setRowsDraggable(bool on) { m_rowsDraggable = on; }
    void setAcceptsDrops(bool on) { m_acceptsDrops = on; }
    int32_t dropTargetRow() const { return m_dropTarget; }
    int32_t dragOverRow() const { return m_dragOver; }
    int32_t autoScrollSpeed() const { return m_autoScrollSpeed; }
    // It scrolls on the ticks while a drag holds it at an edge, and a held
    // scroll arrow repeats.
    bool wantsTicks() const override { return m_autoScrollSpeed != 0 || scrollPart() != DETAIL::ScrollNone; }

    // ---- in-place editing ----
    // Opens the editor over the cell; false (editor hidden) when it does
    // not open. A running edit ends first, without notification.
    bool beginCellEdit(int32_t row, int32_t column);
    // Hides the editor (keeping what was typed), 100109 when notifying.
    void endCellEdit(bool notify, int32_t sourceType = 0, const void* event = nullptr);
    int32_t editingRow() const { return m_editRow; }
    int32_t editingColumn() const { return m_editColumn; }
    // Null outside a form.
    TextEditControl* editor() const;

    // ---- look ----
    void setHeaderColour(uint32_t argb);
    void setHeaderHidden(bool hidden);
    void setGridLines(bool on) { update(m_gridLines, on); }
    void setHighlightUnderText(bool on) { update(m_highlightUnderText, on); }
    void setRowGap(int32_t gap) { setLayoutValue(m_rowGap, gap); }
    void setColumnGap(int32_t gap) { setLayoutValue(m_columnGap, gap); }
    void setIconGap(int32_t gap) { setLayoutValue(m_iconGap, gap); }
    // The pictures whose frames rows show as icons (0: none); acquired
    // again in a form.
    void setIconPictures(uint32_t a, uint32_t b);
    void setSelectedColour(uint32_t argb) { update(m_selectedColour, argb); }
    void setMarkedColour(uint32_t argb) { update(m_markedColour, argb); }
    void setBandColour(uint32_t argb) { update(m_bandColour, argb); }
    void setGridColour(uint32_t argb) { update(m_gridColour, argb); }
    bool gridLines() const { return m_gridLines; }
    bool sortable() const { return m_sortable; }
    bool headerHidden() const { return m_headerHidden; }
    bool highlightUnderText() const { return m_highlightUnderText; }
    int32_t rowGap() const { return m_rowGap; }
    int32_t columnGap() const { return m_columnGap; }
    int32_t iconGap() const { return m_iconGap; }
    uint32_t selectedColour() const { return m_selectedColour; }
    uint32_t markedColour() const { return m_markedColour; }
    uint32_t gridColour() const { return m_gridColour; }
    uint32_t bandColour() const { return m_bandColour; }
    // The list's background: the vertical track's colour.
    uint32_t trackColour() const;
    uint32_t iconPictureA() const { return m_iconIdA; }
    uint32_t iconPictureB() const { return m_iconIdB; }
    // Changes made through these show after invalidate().
    DETAIL::TextPanelItem& headerPanel() { return m_header; }
    DETAIL::TextPanelItem& cellPanel() { return m_cell; }

    // ---- geometry (form coordinates, the pane's offset applied) ----
    int32_t getRowWidth() const;
    int32_t getIconHeight() const;
    int32_t getIconWidth() const;
    // The larger of the cell text's and the icons' heights, plus the row
    // gap; at least 1.
    int32_t rowHeight() const;
    // The viewport less the header row.
    UIA::Rect rowsArea() const;
    UIA::Rect getCellRect(int32_t row, int32_t column) const;
    // The column whose separator zone in the header holds the point; -1.
    int32_t columnSeparatorAt(UIA::Point point) const;
    // The column whose header cell holds the point; -1.
    int32_t headerColumnAt(UIA::Point point) const;
    // The row under the point (-1 for none or the header).
    int32_t listHitTest(UIA::Point point, int32_t& column, bool& onIcon, bool& inHeader) const;
    // Scrolls by how far the point lies outside the rows area.
    void ensurePointVisible(UIA::Point point);
    bool bandActive() const { return m_bandActive; }
    int32_t resizingColumn() const { return m_resizeColumn; }
    bool rowDragArmed() const { return m_rowDragArmed; }
    // The band's corners in form coordinates.
    UIA::Rect bandRect() const;

    // ---- the pane ----
    void getContentSize(int32_t& width, int32_t& height) override;
    int32_t getLineStep() override { return rowHeight(); }
    void repaint() override;

    // ---- Control ----
    // The editor's id follows.
    void setId(int32_t id) override;
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void invalidate(uint32_t mask = 0) override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // ---- the editor's events ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // How many rows were drawn since the list was made (for tests and
    // benchmarks of the scroll cache).
    uint64_t rowsPainted() const { return m_rowsPainted; }

protected:
    bool handleControlEvent(int32_t type, void* event) override;
    virtual void paintRow(UIA::Picture& picture, int32_t x, int32_t y, int32_t row, const UIA::Rect& clip);
    virtual void paintCell(UIA::Picture& picture, const UIA::Rect& cell, int32_t column, const GP::String& text,
                           bool highlighted);

private:
    // The x of a column's cell (the offset applied).
    int32_t columnLeft(int32_t column) const;
    int32_t headerStep() const { return m_headerHidden ? 0 : rowHeight(); }
    void paintHeader(UIA::Picture& picture);
    // The rows meeting the clip, drawn with row 0 at rowsTop.
    void paintRows(UIA::Picture& picture, int32_t rowsLeft, int32_t rowsTop, const UIA::Rect& clip);
    void paintBand(UIA::Picture& picture);
    // Paints the rows area from the kept picture, bringing it up to date.
    bool paintRowsCached(UIA::Picture& picture, const UIA::Rect& area);
    GP::String shortened(const DETAIL::TextPanelItem& panel, const GP::String& text, int32_t width) const;
    int32_t textWidth(const DETAIL::TextPanelItem& panel, const GP::String& text) const;
    void releaseIcons();
    void setLayoutValue(int32_t& field, int32_t value);

    bool onMouseButton(const UIA::MouseEvent& mouse, void* event);
    bool onMouseMove(UIA::Point point, uint32_t modifiers, int32_t type, void* event);
    bool onDrag(int32_t type, void* event);
    void pressOnRow(int32_t row, int32_t column, bool onIcon, uint32_t modifiers, const UIA::MouseEvent& mouse,
                    void* event, bool& consumed);
    void selectRowsInBand(bool adding);
    bool endListDrag();
    void setPointer(int32_t kind);
    void setAutoScrollSpeed(int32_t speed);
    void setDropTarget(int32_t row);
    // The point in the rows' own coordinates (row 0 at y 0, column 0 at x 0).
    UIA::Point toContent(UIA::Point point) const;
    UIA::Point fromContent(UIA::Point point) const;

    DETAIL::TextPanelItem m_header;
    DETAIL::TextPanelItem m_cell;
    int32_t m_selectionMode = SelectSingle;
    bool m_gridLines = false;
    bool m_highlightUnderText = false;
    bool m_sortable = true;
    bool m_headerHidden = false;
    bool m_rowsDraggable = false;
    bool m_acceptsDrops = false;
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
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    int32_t m_rangeAnchor = -1;
    int32_t m_selectionCounter = 0;

    // ---- interaction ----
    int32_t m_editRow = -1, m_editColumn = -1;
    int32_t m_dropTarget = -1, m_dragOver = -1;
    int32_t m_resizeColumn = -1, m_resizeStartWidth = 0;
    UIA::Point m_resizeStart;
    int32_t m_autoScrollSpeed = 0;
    bool m_rowDragArmed = false;
    bool m_bandActive = false;
    UIA::Point m_bandStart, m_bandEnd; // the rows' own coordinates
    int32_t m_pointer = 0;
    TextEditControl* m_editor = nullptr;
    int32_t m_editorId = 0;
    bool m_endingEdit = false;

    // ---- the kept picture of the rows area: a ring of rows ----
    UIA::Picture m_cache;
    bool m_cacheValid = false;
    UIA::Rect m_cacheArea;     // the rows area it was drawn for
    int32_t m_cacheOffsetX = 0;
    int32_t m_cacheTop = 0;    // the first content line it holds
    int32_t m_cacheRowHeight = 0;
    uint32_t m_cacheBackground = 0;
    uint64_t m_rowsPainted = 0;
};

} // namespace Hcy::TKL
