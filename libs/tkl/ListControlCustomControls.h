#pragma once
// The column list with extras inside its cells: small pictures placed from
// the left or the right edge (a status icon, a sort arrow in a header cell)
// and real controls (a button, a rating) drawn in every cell of a column
// and made live in place when the pointer comes over one. The cell text
// keeps the room between the extras.
//
// Pictures are not stored: the subclass answers getCellItems per cell (row
// -1 for the header cell). Controls are numbered by an index range the
// subclass gives; per index it names the column key whose cells show it,
// its alignment (0 left, else right) and makes two instances: a template,
// only drawn (never in a form's control list), and a live instance in the
// content form with the index as its id, hidden and disabled until the
// pointer comes over its place in a cell. At most one live instance is
// shown at a time; it is parked again (moved to the corner, hidden,
// disabled) when the pointer leaves it, and hidden at the next paint when
// its row is gone. While a cell edit is open no control goes live.
//
// Extras in a cell: controls first, in index order, then pictures in the
// subclass's order; a right-aligned one takes its width at the right edge
// of what is left, a left-aligned one at the left edge; each is centred
// vertically.
//
// The live controls' ids are their indexes: a range that meets the
// editors' ids (123, 124) is the subclass's mistake.
//
// GUI thread only.

#include "libs/tkl/ListControlCustomColumns.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::TKL {
class PopupMenu;
}

namespace Hcy::TKL::DETAIL {

class ListControlCustomControls : public ListControlCustomColumns {
public:
    enum ItemKind : int32_t { ItemFromLeft = 0, ItemFromRight = 2 };
    struct CellItem {
        int32_t kind = ItemFromLeft;
        UIA::Picture* picture = nullptr;
        int32_t frame = 0;
    };
    struct CellControl {
        std::unique_ptr<Control> templateControl;
        int32_t alignment = 2;
    };

    ListControlCustomControls(std::string typeName, uint32_t totalColumns, int32_t key = 0);
    ~ListControlCustomControls() override;

    // ---- the subclass's ----------------------------------------------------------------
    virtual void getCellItems(int32_t row, int32_t key, std::vector<CellItem>& items);
    virtual GP::String getColumnName(int32_t key);
    virtual void getControlRange(int32_t& first, int32_t& last);
    virtual std::vector<int32_t> getControlKeys();
    virtual std::unique_ptr<Control> createCellControl(int32_t index, bool asTemplate);
    virtual int32_t getControlAlignment(int32_t index);
    virtual bool acceptControl(Control& control, int32_t row, int32_t key);
    virtual void onControlChanged(int32_t index, void* record, int32_t row, int32_t key);

    // One entry per key with a name: checked (1) when visible, checkable
    // (2) when hidden, its data the key.
    void fillColumnMenu(PopupMenu& menu);

    // (leftWidth, totalWidth) of the extras of a cell.
    void measureCell(int32_t row, int32_t key, int32_t& leftWidth, int32_t& totalWidth);
    // The rectangles of the cell's controls (by index) and pictures inside
    // `cell`, as painting and going live place them.
    struct Placed {
        int32_t index = -1; // a control's index, -1 for a picture
        CellItem item;
        UIA::Rect rect;
    };
    std::vector<Placed> placeExtras(int32_t row, int32_t key, const UIA::Rect& cell, bool withControls = true);

    // The first live instance, in index order, that is enabled; null for none.
    Control* activeControl() const;
    Control* liveControl(int32_t index) const;
    int32_t activeRow() const { return m_activeRow; }
    const std::vector<CellControl>& cellControls() const { return m_cellControls; }

    // ---- overrides -------------------------------------------------------------------
    int32_t getPreferredColumnWidth(int32_t position) override;
    void paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect) override;
    void paintHeaderCell(UIA::Picture& picture, int32_t column, const UIA::Rect& rect) override;
    bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    bool handleEvent(int32_t type, void* event) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void setVisible(bool on) override;
    void setEnabled(bool on) override;

private:
    void park(Control* control);
    int32_t keyOfIndex(int32_t index);

    std::vector<CellControl> m_cellControls;
    std::vector<int32_t> m_controlKeys;
    int32_t m_first = 0;
    int32_t m_last = 0;
    int32_t m_activeRow = -1;
};

} // namespace Hcy::TKL::DETAIL
