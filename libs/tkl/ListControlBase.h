#pragma once
// The grid view behind every multi-column list of the toolkit (the
// browser's track list, the generic list, the levels of popup menus). It
// knows nothing of what the rows hold: it owns the geometry (column widths,
// row heights, spacing, an optional header row), scrolling through its
// pane, hit testing, the selection and current cell, the cell editing
// state, drag-and-drop feedback and the order of sort keys, and asks its
// subclass for counts, selection flags and the painting of single cells.
//
// Four faces: a sub-form control (the list sits in a form and hosts one
// inner form, the content form, where editors and cell controls live), a
// scrollable pane (bars, view rectangle, scroll offset), a control listener
// (it hears the editors it hosts) and a drag source (rows can be dragged
// out).
//
// Geometry. Widths and heights are stored only where they differ from the
// defaults, so a list of many thousands of rows costs no memory per row:
// positions, hit tests and sizes come from the default pitch plus a walk
// over the (usually empty) maps. Column k starts at
//   x(k) = k * (W + cs) + sum over width entries with key < k of (w - W)
// and rows likewise; each column (row) is followed by its spacing, the
// content size has no trailing spacing. Sums are formed in 64 bits and
// held within 0 .. INT32_MAX, so heights of 0 or below and widths of
// INT32_MAX never wrap a position. A subclass reporting a negative count
// is taken as reporting 0.
//
// Coordinates: the list's rectangle and the view rectangle are its form's;
// content coordinates start at the view's top-left and move with the
// scroll offset (0 or negative): content = form - view.topLeft - offset.
// The header is drawn in the pane's top margin and scrolls sideways with
// the content. The content form has the view's size; controls placed in
// it use content coordinates and scroll with the rows. It sees mouse
// events only inside the view (a press or move outside becomes a
// mouse-leave 1005 for its controls), drag-over only inside the view and
// never a drop or drag-leave.
//
// Selection: the subclass stores each row's flag (storeRowSelected,
// isRowSelected); the list mirrors the selected rows in a bit set it keeps
// itself, so a click or a Shift-click visits the selected rows and the
// rows of the range, never every row of the list. A subclass that changes
// row flags by other ways than setRowSelected, or inserts and removes
// rows, calls selectionStoreChanged() afterwards.
//
// Notifications go to the control's listeners (notify) with a
// ListNotification; sourceEvent and sourceData are the input event being
// handled when the notification was sent (0 and null outside input).
//
// Drag over: when the listeners accept a position with an effect, the drop
// cell's rectangle in window client coordinates is stored in the drag
// record's reserved words (left, top, right, bottom), for the drag layer's
// feedback.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ListSortKey.h"
#include "libs/tkl/ScrollablePane.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/DragDrop.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Hcy::TKL::DETAIL {

// The record of every list notification.
struct ListNotification {
    int32_t sourceEvent = 0;
    const void* sourceData = nullptr;
    int32_t row = 0;
    int32_t column = 0;
};

// Notifications the list sends to its listeners.
enum ListEvent : int32_t {
    ListEditorChanged = 100001,       // an open editor's value changed; the edit cell
    ListCellPressed = 100101,         // a press on a valid cell, before the selection changes
    ListDragRequested = 100102,       // a drag gesture began on a cell that may be dragged,
                                      // or on a header cell (row -1) where canStartDrag allowed it
    ListDragOver = 100104,            // a drag hovers over an acceptable drop position
    ListDropped = 100105,             // a drop on an acceptable position; the answer is the drop's
    ListRowSelected = 100107,         // (row, 0)
    ListRowDeselected = 100108,       // (row, 0)
    ListEditRequested = 100109,       // beginEdit was called, before any test
    ListEditEnded = 100110,           // an open edit ended with notification
    ListEditCancelled = 100111,       // cancelEdit with notification while editing
    ListColumnWidthChanged = 100112,  // (-1, position)
    ListHeaderClicked = 100113,       // (0, position) of a sortable column
    ListCurrentCellChanged = 100114,  // the new current cell
};

// A hit-test result; not clamped (check it with isValidCell).
struct ListCell {
    int32_t row = -1;
    int32_t column = -1;
    friend bool operator==(const ListCell&, const ListCell&) = default;
};

class ListControlBase : public SubFormControl,
                        public ScrollablePane,
                        public ControlListener,
                        public UIA::DropSource {
public:
    // Key codes the keyboard handling knows (low 17 bits of a key code).
    enum Key : uint32_t {
        KeyEnter = 5,
        KeyHome = 10,
        KeyEnd = 11,
        KeyPageUp = 12,
        KeyPageDown = 13,
        KeyUp = 14,
        KeyDown = 15,
        KeyLeft = 16,
        KeyRight = 17,
        KeyF2 = 0x10002,
    };
    static constexpr int32_t kMinimumColumnWidth = 10;
    static constexpr uint32_t kDropColour = 0x80FF0000;
    // Distance from the band's edge in which a drag scrolls the list.
    static constexpr int32_t kAutoScrollBand = 16;

    ListControlBase();
    explicit ListControlBase(std::string typeName, int32_t key = 0);
    ~ListControlBase() override;

    // ---- geometry -----------------------------------------------------------------
    virtual int32_t getColumnWidth(int32_t position);
    virtual int32_t getRowHeight(int32_t row);
    // Left edge of the column, top edge of the row, in content coordinates.
    int32_t columnLeft(int32_t position) const;
    int32_t rowTop(int32_t row) const;
    int32_t contentWidth();
    int32_t contentHeight();
    // Content coordinates; row -1 with a header is the header cell (its top
    // in the header's own coordinates, 0).
    UIA::Rect getCellRect(int32_t row, int32_t column);
    // -1 without columns (rows) or for a negative coordinate; past the last
    // one the count goes on at the default pitch.
    int32_t columnAt(int32_t x);
    int32_t rowAt(int32_t y);
    // A form point: (-1, column) in the header band, (row, column) in the
    // view, else (-1, -1); (-1, -1) without columns.
    ListCell hitTest(UIA::Point formPoint);
    UIA::Point toContent(UIA::Point formPoint) const;
    // The header's band in form coordinates: the view's width and the
    // header's height (empty without a header).
    UIA::Rect headerRect();

    void setColumnWidth(int32_t position, int32_t width);
    void setRowHeight(int32_t row, int32_t height);
    void setMinColumnWidth(int32_t position, int32_t width);
    int32_t minColumnWidth(int32_t position) const;
    void setDefaultColumnWidth(int32_t width);
    void setDefaultRowHeight(int32_t height);
    int32_t defaultColumnWidth() const { return m_defaultColumnWidth; }
    int32_t defaultRowHeight() const { return m_defaultRowHeight; }
    const std::map<int32_t, int32_t>& columnWidths() const { return m_columnWidths; }
    const std::map<int32_t, int32_t>& rowHeights() const { return m_rowHeights; }
    void trimColumnWidths();
    void trimRowHeights();
    void setButtonMask(uint32_t mask) { m_buttonMask = mask; }
    uint32_t buttonMask() const { return m_buttonMask; }
    void setScrollRowIntoViewOnSelect(bool on) { m_scrollRowIntoViewOnSelect = on; }
    void setExtraTopMargin(int32_t margin) { m_extraTopMargin = margin; }
    int32_t extraTopMargin() const { return m_extraTopMargin; }

    void scrollRowIntoView(int32_t row);
    void scrollCellIntoView(int32_t row, int32_t column);
    void fitToContent(int32_t maxWidth, int32_t maxHeight);

    // ---- editing --------------------------------------------------------------------
    virtual bool beginEdit(int32_t row, int32_t column);
    virtual void cancelEdit(bool notify);
    virtual void endEdit(bool notify, int32_t sourceEvent = 0, const void* sourceData = nullptr);
    using Control::beginEdit;
    bool isEditing() const { return m_editing; }
    int32_t editRow() const { return m_editRow; }
    int32_t editColumn() const { return m_editColumn; }

    // ---- what the subclass tells ------------------------------------------------
    virtual int32_t getPreferredColumnWidth(int32_t position);
    virtual int32_t getColumnCount() { return 0; }
    virtual int32_t getRowCount() { return 0; }
    virtual bool cellShowsText(int32_t row, int32_t column);
    virtual bool hasHeader() { return true; }
    virtual bool canResizeColumn(int32_t position);
    virtual bool canResizeRow(int32_t row);
    virtual int32_t getHeaderHeight() { return m_defaultRowHeight; }
    virtual int32_t getHeaderGap() { return 0; }
    virtual bool isColumnSortable(int32_t position);
    virtual int32_t adjustRowHeight(int32_t row, int32_t height);
    virtual int32_t adjustColumnWidth(int32_t position, int32_t width);
    virtual bool canEditCell(int32_t row, int32_t column);
    virtual uint32_t getRowResizeCursor();
    virtual uint32_t getColumnResizeCursor();
    virtual uint32_t getNormalCursor();
    // To the control's listeners; their answer.
    virtual bool notify(int32_t event, ListNotification& record);
    virtual bool canDragCell(int32_t row, int32_t column);
    virtual bool canDropAt(int32_t row, int32_t column);
    virtual void paintRow(UIA::Picture& picture, int32_t row, int32_t firstColumn, int32_t lastColumn);
    // With the picture clipped to the cell and the origin at its top-left;
    // rect is (0, 0, width, height).
    virtual void paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect);
    // With the origin at the header's left (scrolled) and top; rect is the
    // cell in those coordinates.
    virtual void paintHeaderCell(UIA::Picture& picture, int32_t column, const UIA::Rect& rect);
    virtual int32_t getRowSpacing() { return 5; }
    virtual int32_t getColumnSpacing() { return 5; }
    virtual bool forwardToContent(int32_t event, void* data);
    virtual bool stopWhenConsumed(int32_t event, void* data);
    virtual bool selectCell(int32_t row, int32_t column, bool ctrl, bool shift, bool collapse);
    virtual void setRowSelected(int32_t row, bool selected, bool notify);
    virtual void storeRowSelected(int32_t row, bool selected) = 0;
    virtual bool isRowSelected(int32_t row) = 0;
    virtual bool isMultiSelect() { return true; }
    virtual bool isSelectable() { return true; }
    virtual void onSortKeysChanged(const std::vector<SortKey>& sortKeys);
    // 1: drops go between rows; 2: onto a whole row.
    virtual int32_t getDropKind(int32_t row, int32_t column);

    // ---- selection, current cell --------------------------------------------------
    void deselectAll(bool notify);
    int32_t countSelectedRows();
    bool hasSeveralSelectedRows();
    // The subclass changed row flags or rows behind the list's back: the
    // mirror of the selected rows is read again from isRowSelected.
    void selectionStoreChanged();
    bool isValidCell(int32_t row, int32_t column);
    bool hasCurrentCell() const { return m_currentColumn >= 0 && m_currentRow >= 0; }
    int32_t clampRow(int32_t row);
    int32_t clampColumn(int32_t column);
    int32_t currentRow() const { return m_currentRow; }
    int32_t currentColumn() const { return m_currentColumn; }
    // (-1, -1) leaves the list without a current cell.
    void setCurrentCell(int32_t row, int32_t column);
    int32_t anchorRow() const { return m_anchorRow; }
    int32_t anchorColumn() const { return m_anchorColumn; }
    void setAnchor(int32_t row, int32_t column);

    // ---- sort keys -----------------------------------------------------------------
    // The key's direction, 2 when the position is no key.
    int32_t getSortDirection(int32_t position) const;
    // Direction 2 removes the key; another puts it first. Never more keys
    // than columns.
    void setSortKey(int32_t position, int32_t direction);
    const std::vector<SortKey>& sortKeys() const { return m_sortKeys; }

    // ---- state for subclasses and tests -------------------------------------------
    int32_t resizeMode() const { return m_resizeMode; }
    int32_t resizeIndex() const { return m_resizeIndex; }
    int32_t dropRow() const { return m_dropRow; }
    int32_t dropMode() const { return m_dropMode; }
    void setDropIndicator(int32_t row, int32_t mode);
    int32_t hoverRow() const { return m_hoverRow; }
    // It scrolls on the ticks while a drag holds it at an edge, and its
    // bars repeat a held arrow.
    bool wantsTicks() const override { return m_autoScrollX != 0 || m_autoScrollY != 0 || m_paneTicking; }
    int32_t autoScrollX() const { return m_autoScrollX; }
    int32_t autoScrollY() const { return m_autoScrollY; }
    bool selectedOnPress() const { return m_selectedOnPress; }

    // ---- the pane's host services ------------------------------------------------
    bool captureMouse() override { return Control::captureMouse(); }
    bool hasMouseCapture() const override { return Control::hasMouseCapture(); }
    bool releaseMouseCapture() override { return Control::releaseMouseCapture(); }
    // The sub-form's subscription already brings every tick of the form:
    // the pane's repeat is counted down from those, so a held bar repeats
    // at the pane's own period, as it does in any other control.
    void startRepeatTick(int32_t id, int32_t period) override;
    void stopRepeatTick(int32_t id) override;
    void getContentSize(int32_t& width, int32_t& height) override;
    void repaint() override { Control::invalidate(0); }
    bool setPanelPicture(PanelItem& panel, uint32_t id) override { return Control::setPanelPicture(panel, id); }
    // The top margin for the header, the pane's layout, then the content
    // form at the view's size.
    void layout() override;

    // ---- the control face --------------------------------------------------------
    bool handleEvent(int32_t type, void* event) override;
    void setRect(const UIA::Rect& rect) override;
    void invalidate(uint32_t mask = 0) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    std::unique_ptr<Form> createHostedForm() override;
    Control* findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag = nullptr) const override;
    using Control::setCursor;
    // The control's flags, not the drag source's.
    using Control::isEnabled;
    using Control::setEnabled;

    // ---- the listener face: the editors it hosts ---------------------------------
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // ---- the drag source face ------------------------------------------------------
    bool canStartDrag(const UIA::MouseEvent& event) override;

    // The content form's offset from the list's top-left: the view's place
    // in the list plus the scroll offset.
    UIA::Point contentDelta() const;
    // The view rectangle relative to the list's top-left.
    UIA::Rect viewInList() const;

protected:
    // The rows meeting a rectangle of content coordinates, and the drop
    // indicator over them.
    void paintRows(UIA::Picture& picture, const UIA::Rect& contentRect);
    void setResizeMode(int32_t mode);
    // For subclasses that move columns about: the keys replaced without
    // telling, a width stored as it is (no minimum, no notification), the
    // drag's scrolling set.
    void setSortKeys(std::vector<SortKey> keys) { m_sortKeys = std::move(keys); }
    void storeColumnWidth(int32_t position, int32_t width);
    void setAutoScroll(int32_t x, int32_t y)
    {
        m_autoScrollX = x;
        m_autoScrollY = y;
    }

private:
    void init();
    int64_t columnLeft64(int32_t position) const;
    int64_t rowTop64(int32_t row) const;
    int32_t rowCount();
    int32_t columnCount();
    bool sendEvent(int32_t event, int32_t row, int32_t column);
    bool sendEvent(int32_t event, int32_t row, int32_t column, int32_t sourceEvent, const void* sourceData);
    int32_t headerTopInList();

    bool handleButton(void* event);
    bool handlePress(const UIA::MouseEvent& mouse);
    bool handleRelease(const UIA::MouseEvent& mouse);
    bool handleMove(void* event);
    bool handleKey(void* event);
    bool handleDragOver(UIA::DragDropEvent& drag);
    bool handleDrop(UIA::DragDropEvent& drag);
    // The drop position for a hit; false when it is not acceptable.
    bool adjustDropPosition(int32_t& row, int32_t& column, int32_t contentY);
    void autoScrollTick();
    void fillBar(UIA::Picture& picture, int32_t firstColumn, int32_t lastColumn, int32_t y, int32_t height);

    // The mirror of the selected rows, one bit per row.
    void mirrorSet(int32_t row, bool selected);
    bool mirrorTest(int32_t row) const;
    void mirrorTrim(int32_t rows);
    // The next mirrored row at or after `from`, -1 when none.
    int32_t mirrorNext(int32_t from) const;

    std::vector<SortKey> m_sortKeys;
    bool m_editing = false;
    int32_t m_editColumn = -1, m_editRow = -1;
    std::map<int32_t, int32_t> m_columnWidths;
    std::map<int32_t, int32_t> m_rowHeights;
    int32_t m_defaultColumnWidth = 100;
    int32_t m_defaultRowHeight = 20;
    int32_t m_resizeMode = 0;
    int32_t m_resizeIndex = 0;
    bool m_buttonHeld = false;
    bool m_selectedOnPress = false;
    int32_t m_anchorColumn = 0, m_anchorRow = 0;
    int32_t m_currentColumn = 0, m_currentRow = 0;
    int32_t m_hoverRow = 0;
    int32_t m_autoScrollX = 0, m_autoScrollY = 0;
    std::map<int32_t, int32_t> m_minColumnWidths;
    bool m_scrollRowIntoViewOnSelect = false;
    int32_t m_dropRow = 0;
    int32_t m_dropMode = 0;
    uint32_t m_buttonMask = 1;

protected:
    bool m_fitIncludesInnerMargins = false;

private:
    int32_t m_extraTopMargin = 0;

    std::vector<uint64_t> m_selectedBits;
    int32_t m_selectedCount = 0;
    // The input event being handled, for the notifications it causes.
    int32_t m_sourceEvent = 0;
    const void* m_sourceData = nullptr;
    bool m_layingOut = false;
    // The pane's repeat: on, its period and the ticks left until its next.
    bool m_paneTicking = false;
    int32_t m_paneTickPeriod = 0;
    int32_t m_paneTickCountdown = 0;
};

} // namespace Hcy::TKL::DETAIL
