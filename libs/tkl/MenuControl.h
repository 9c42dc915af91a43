#pragma once
// One open level of a cascading popup menu (PopupMenuControl.h): the
// default list (ListControlDefImpl.h) with one column whose rows are the
// children of one node of the menu tree (MenuEntry.h). The selection is the
// highlighted entry; hovering highlights, releasing the button over the
// highlighted entry chooses it, and the keys only move the highlight.
//
// Hover: a level that opens under a resting pointer must not highlight the
// entry there, so moves count only once the pointer has gone 5 pixels from
// the first point the level saw; from then on every move over a selectable
// entry highlights it. A highlighted entry becomes the popup's pending path,
// whose sub-menu opens after the popup's delay.
//
// The entries leading to the open sub-menus stay highlighted: before each
// repaint a level makes its parent level highlight the entry it hangs
// under (without telling anyone, which would restart the delay).
//
// A level's control id is its index in the cascade (0 the first) and its
// form is the popup's inner form, where the levels find each other by id.
//
// StandardMenuControl adds the standard look: check marks for check
// entries, arrows for sub-menu entries and a line for separators, each from
// a skin picture when one is given and otherwise drawn by inverting the
// colour bits of the pixels under it (never the alpha: a level composed
// over the window, a drag image or the overlay must stay opaque where its
// rows are).
//
// GUI thread only.

#include "libs/tkl/EditValue.h"
#include "libs/tkl/ListControlDefImpl.h"
#include "libs/tkl/MenuEntry.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::TKL {

class PopupMenuControlBase;

namespace DETAIL {

template <class ListBase> class MenuControl : public ListBase {
public:
    // The pointer must move this far (straight-line distance) before hover
    // highlights anything.
    static constexpr int32_t kHoverDistance = 5;
    // lastPoint once the pointer has moved far enough.
    static constexpr int32_t kTracking = -16;

    MenuControl(PopupMenuControlBase& popup, const MenuPath& path);
    // Tells the popup that the level closed.
    ~MenuControl() override;

    PopupMenuControlBase& popup() const { return *m_popup; }
    const MenuPath& path() const { return m_path; }
    int32_t highlighted() const { return m_highlighted; }
    // Sets the highlighted row without telling anyone.
    void setHighlightedQuietly(int32_t row);
    bool captured() const { return m_captured != 0; }
    UIA::Point lastPoint() const { return m_lastPoint; }
    // The entry of a row; null outside the node's children.
    MenuEntry* entryAt(int32_t row) const;
    // The path of a row: this level's path and the row.
    MenuPath pathOf(int32_t row) const;
    // The level with the id one more (less) in the same form; null for none.
    MenuControl* levelBelow() const;
    MenuControl* levelAbove() const;
    // The easy popup's levels carry this mark.
    bool easyMode() const { return m_easyMode; }
    void setEasyMode(bool on) { m_easyMode = on; }

    // ---- the list's questions ----
    int32_t getColumnCount() override { return 1; }
    int32_t getRowCount() override;
    bool hasHeader() override { return false; }
    bool isRowSelected(int32_t row) override { return row >= 0 && row == m_highlighted; }
    void storeRowSelected(int32_t row, bool selected) override;
    GP::String getColumnTitle(int32_t) override { return {}; }
    void getCellValue(int32_t row, int32_t key, EditValue& value) override;
    int32_t getEditorKind(int32_t) override { return 1; }
    bool isRowEnabled(int32_t row) override;
    void scrollTo(int32_t x, int32_t y, bool unclamped = false) override;
    bool releaseMouseCapture() override;
    void invalidate(uint32_t mask = 0) override;
    bool handleEvent(int32_t type, void* event) override;

private:
    void fixHighlightChain();
    bool handleMove(void* event);

    EditValue m_textBuffer;
    PopupMenuControlBase* m_popup;
    int32_t m_highlighted = -1;
    MenuPath m_path;
    uint8_t m_captured = 0;
    UIA::Point m_lastPoint{-1, -1};
    bool m_easyMode = false;
};

extern template class MenuControl<ListControlDefImpl>;

class StandardMenuControl : public MenuControl<ListControlDefImpl> {
public:
    // Without a picture a check box or arrow takes this much margin.
    static constexpr int32_t kDrawnMarkWidth = 20;
    static constexpr int32_t kMinimumColumnWidth = 20;
    enum CheckFrame : int32_t { CheckFrameOff = 0, CheckFrameOn = 1, CheckFrameOnDisabled = 2 };
    enum ArrowFrame : int32_t { ArrowFrameEnabled = 0, ArrowFrameDisabled = 1 };

    StandardMenuControl(PopupMenuControlBase& popup, const MenuPath& path);
    ~StandardMenuControl() override;

    // Picture ids (0: drawn by inversion); take effect at the next attach.
    void setCheckPicture(uint32_t id) { m_checkPictureId = id; }
    void setArrowPicture(uint32_t id) { m_arrowPictureId = id; }
    uint32_t checkPictureId() const { return m_checkPictureId; }
    uint32_t arrowPictureId() const { return m_arrowPictureId; }
    void setCheckOffset(int32_t x, int32_t y)
    {
        m_checkX = x;
        m_checkY = y;
    }
    void setArrowOffset(int32_t x, int32_t y)
    {
        m_arrowX = x;
        m_arrowY = y;
    }
    TextPanelItem& separatorItem() { return m_separatorItem; }
    bool hasCheckEntries() const { return m_hasCheckEntries != 0; }
    bool hasSubMenus() const { return m_hasSubMenus != 0; }

    // The height of the arrow drawn without a picture in a cell of the
    // height with a right margin of the width; 0 when none fits.
    static int32_t drawnArrowHeight(int32_t cellHeight, int32_t margin);

    void setForm(Form* form) override;
    void detachFromForm() override;
    void paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect) override;

private:
    void paintArrow(UIA::Picture& picture, const MenuEntry& entry, const UIA::Rect& rect);
    void paintCheck(UIA::Picture& picture, const MenuEntry& entry, const UIA::Rect& rect);

    uint32_t m_checkPictureId = 0;
    uint32_t m_arrowPictureId = 0;
    UIA::Picture* m_checkPicture = nullptr;
    UIA::Picture* m_arrowPicture = nullptr;
    TextPanelItem m_separatorItem;
    uint8_t m_hasCheckEntries = 0;
    uint8_t m_hasSubMenus = 0;
    int32_t m_checkX = 0, m_checkY = 0;
    int32_t m_arrowX = 0, m_arrowY = 0;
};

} // namespace DETAIL

} // namespace Hcy::TKL
