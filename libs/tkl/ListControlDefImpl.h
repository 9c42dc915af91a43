#pragma once
// The default list: the grid of ListControlBase.h with a look that a form
// resource gives (a header item, a cell item drawing normal, selected and
// disabled rows, a background panel), a selection mode, up to two row
// icons in the first column and two in-place editors: a text edit (id
// 123) and a value edit (id 124) in the content form. What the rows hold
// is still the subclass's (getCellValue and the operations after it); keys
// name columns and equal positions until ListControlCustomColumns.h
// separates them.
//
// List part (after the common control record, Control.h):
//   u32 version: below 9 or above 12 fails the read.
//   12: header text panel, u8 headerShown, cell item (selectable text
//       panel), u8 legacy flag, u32 grid colour, background panel, u32
//       selection mode, u32 default column width, u32 column spacing, u8
//       sortable, u32 default row height, u32 row spacing, u32 icon picture
//       1, u32 icon picture 2, u32 icon gap, pane record.
//   9-11: header text panel, cell item (11: selectable; 9, 10: a plain text
//       panel, the selectable extras 0), u32 selection mode, column spacing,
//       row spacing, icon gap, background colour (alpha 0: no background),
//       scroll-bar thumb and arrow colour, selection colour, two words
//       ignored, u8 legacy flag, u32 grid colour, icon picture 1, icon
//       picture 2, u8 sortable, u8 selection over text. The row height
//       becomes the natural one (the cell text or the tallest icon).
// Version 11 is written for the resource-writing versions 0x3000000,
// 0x3000004 and 0x3000005, else 12. A selection mode outside 0-2 is taken
// as 1; a record whose row pitch (height plus spacing) or column pitch is
// below 1 fails the read, and the spacing setters keep both pitches at 1
// or more, so no position divides by a pitch of 0.
//
// The preferred width of a column (double-click on a header border, fit
// to content) measures every row once: the widest text per column key is
// kept until a cell, the row count or the cell look changes
// (invalidatePreferredWidths; subclasses call it when cells change).
//
// GUI thread only.

#include "libs/tkl/EditValue.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/SelectableTextPanelItem.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/tkl/ValueEditControl.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Hcy::TKL {

// The list's text editor: a text edit that behaves as any.
class ListTextEditControl : public TextEditControl {
public:
    ListTextEditControl() = default;
};

namespace DETAIL {

// 100201 (an editor opened) carries the editor, null for a column without one.
struct ListEditorNotification : ListNotification {
    Control* editor = nullptr;
};

class ListControlDefImpl : public ListControlBase {
public:
    static constexpr uint32_t kPartVersion = 12;
    static constexpr uint32_t kOldPartVersion = 11;
    static constexpr int32_t kTextEditorId = 123;
    static constexpr int32_t kValueEditorId = 124;
    static constexpr int32_t ListEditorOpened = 100201;
    enum EditorKind : int32_t { EditorText = 2, EditorValue = 3 };
    enum SelectionMode : uint32_t { SelectNone = 0, SelectSingle = 1, SelectMultiple = 2 };

    explicit ListControlDefImpl(std::string typeName, int32_t key = 0);
    ~ListControlDefImpl() override;

    // ---- the data: the subclass's ---------------------------------------------------
    virtual int32_t positionOfKey(int32_t key) { return key; }
    virtual int32_t keyAtPosition(int32_t position) { return position; }
    virtual GP::String getColumnTitle(int32_t key) = 0;
    virtual void getCellValue(int32_t row, int32_t key, EditValue& value) = 0;
    virtual int32_t getEditorKind(int32_t key) = 0;
    // Frame indexes; -1 shows no icon.
    virtual int32_t getRowIcon1(int32_t row);
    virtual int32_t getRowIcon2(int32_t row);
    virtual void setSortableFlag(bool flag);
    virtual bool isRowEnabled(int32_t row);
    virtual void prepareTextEditor(TextEditControl& editor, int32_t row, int32_t column);
    virtual void prepareValueEditor(ValueEditControl& editor, int32_t row, int32_t column);
    virtual bool setRowIcon1(int32_t row, int32_t index);
    virtual bool setRowIcon2(int32_t row, int32_t index);
    virtual TextPanelItem& getHeaderItem(int32_t column);
    virtual SelectableTextPanelItem& getCellItem(int32_t column);
    virtual std::unique_ptr<TextEditControl> createTextEditor();
    virtual std::unique_ptr<ValueEditControl> createValueEditor();
    virtual SelectableTextPanelItem& getEditorStyleItem(int32_t column);

    // ---- the grid's questions ------------------------------------------------------
    int32_t getPreferredColumnWidth(int32_t position) override;
    bool hasHeader() override { return m_headerShown != 0; }
    int32_t getHeaderHeight() override { return m_headerItem.preferredTextHeight(); }
    bool isColumnSortable(int32_t) override { return m_sortable != 0; }
    bool canResizeRow(int32_t) override { return false; }
    bool canEditCell(int32_t, int32_t) override { return false; }
    bool canDragCell(int32_t row, int32_t column) override;
    bool canDropAt(int32_t, int32_t) override { return m_dropOnRows != 0; }
    int32_t getRowSpacing() override { return m_rowSpacing; }
    int32_t getColumnSpacing() override { return m_columnSpacing; }
    bool isMultiSelect() override { return m_selectionMode == SelectMultiple; }
    bool isSelectable() override { return m_selectionMode != SelectNone; }
    bool beginEdit(int32_t row, int32_t column) override;
    void endEdit(bool notify, int32_t sourceEvent = 0, const void* sourceData = nullptr) override;
    using ListControlBase::beginEdit;
    bool cellShowsText(int32_t row, int32_t column) override;
    void paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect) override;
    void paintHeaderCell(UIA::Picture& picture, int32_t column, const UIA::Rect& rect) override;
    int32_t getLineStep() override;

    // ---- settings ------------------------------------------------------------------
    // Each repaints when the value changes. The spacings keep the row and
    // column pitches at 1 or more.
    void setSelectionMode(uint32_t mode);
    void setColumnSpacing(int32_t spacing);
    void setRowSpacing(int32_t spacing);
    void setDefaultRowHeight(int32_t height);
    void setDefaultColumnWidth(int32_t width);
    void setHeaderShown(bool on);
    void setSortable(bool on);
    void setDragEnabled(bool on) { update(m_dragEnabled, uint8_t(on ? 1 : 0)); }
    void setDropOnRows(bool on) { update(m_dropOnRows, uint8_t(on ? 1 : 0)); }
    void setIconGap(int32_t gap) { update(m_iconGap, gap); }
    void setGridColour(uint32_t argb) { update(m_gridColour, argb); }
    void setSelectionColour(uint32_t argb);
    void setHighlightColour(uint32_t argb);
    void setUseSelectedTextColour(bool on);
    void setHeaderColour(uint32_t argb);
    void setCellColour(uint32_t argb);
    void setBackgroundColour(uint32_t argb);
    void setHeaderType(uint32_t type);
    void setCellType(uint32_t type);
    void setBackgroundType(uint32_t type);
    void setHeaderAlignment(uint32_t horizontal, uint32_t vertical);
    void setCellAlignment(uint32_t horizontal, uint32_t vertical);
    void setHeaderFont(uint32_t fontId);
    void setCellFont(uint32_t fontId);
    // The picture ids of the two row icons (0: none); taken at once in a form.
    void setIconPictures(uint32_t first, uint32_t second);

    uint32_t selectionMode() const { return m_selectionMode; }
    bool headerShown() const { return m_headerShown != 0; }
    bool sortable() const { return m_sortable != 0; }
    bool dragEnabled() const { return m_dragEnabled != 0; }
    bool dropOnRows() const { return m_dropOnRows != 0; }
    uint8_t legacyFlag() const { return m_legacyFlag; }
    uint32_t gridColour() const { return m_gridColour; }
    int32_t iconGap() const { return m_iconGap; }
    uint32_t iconPicture1Id() const { return m_iconId1; }
    uint32_t iconPicture2Id() const { return m_iconId2; }
    UIA::Picture* iconPicture1() const { return m_icon1; }
    UIA::Picture* iconPicture2() const { return m_icon2; }
    TextPanelItem& headerItem() { return m_headerItem; }
    SelectableTextPanelItem& cellItem() { return m_cellItem; }
    PanelItem& background() { return m_background; }
    // max(the cell text's height, each loaded icon's height).
    int32_t naturalRowHeight() const;
    TextEditControl* textEditor() const { return m_textEditor; }
    ValueEditControl* valueEditor() const { return m_valueEditor; }

    // The cells changed: the measured widths are measured again.
    void invalidatePreferredWidths() { m_widthCache.clear(); }

    // ---- the control face ----------------------------------------------------------
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;
    // The list part's version for a resource-writing version.
    static uint32_t partVersionFor(uint32_t writingVersion);

protected:
    // The whole cell with its text cut to textWidth and moved right by
    // textIndent (room for what a subclass draws beside it).
    void paintCellText(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect, int32_t textWidth,
                       int32_t textIndent);
    void paintHeaderText(UIA::Picture& picture, int32_t column, const UIA::Rect& rect, int32_t textWidth,
                         int32_t textIndent);
    // The width of a cell's text in the font; subclasses that hold their
    // texts measure them in place.
    virtual int32_t measureCellText(int32_t row, int32_t key, const Font& font);
    bool showsIcons(int32_t row, int32_t column);

private:
    void releaseIcons();
    void acquireIcons();
    void parkEditor(Control* editor);
    void startEditor(int32_t kind);
    // The setters' rule: a spacing that would leave a pitch below 1 is raised.
    static int32_t keepPitch(int32_t size, int32_t spacing);

    TextPanelItem m_headerItem;
    SelectableTextPanelItem m_cellItem;
    PanelItem m_background;
    uint32_t m_selectionMode = SelectSingle;
    int32_t m_columnSpacing = 2;
    int32_t m_rowSpacing = 2;
    uint32_t m_gridColour = 0xFF808080;
    uint8_t m_legacyFlag = 0;
    uint8_t m_sortable = 1;
    uint8_t m_headerShown = 1;
    uint8_t m_dragEnabled = 0;
    uint8_t m_dropOnRows = 0;
    int32_t m_iconGap = 1;
    uint32_t m_iconId1 = 0, m_iconId2 = 0;
    UIA::Picture* m_icon1 = nullptr;
    UIA::Picture* m_icon2 = nullptr;
    TextEditControl* m_textEditor = nullptr;
    ValueEditControl* m_valueEditor = nullptr;
    // Input handling under way (nested), and the editor kind to start when
    // it is done (0: none).
    int32_t m_eventDepth = 0;
    int32_t m_pendingEditorStart = 0;
    // Per column key: the widest cell text and the row count it was measured at.
    struct MeasuredWidth {
        int32_t width = 0;
        int32_t rows = 0;
        const Font* font = nullptr;
    };
    std::unordered_map<int32_t, MeasuredWidth> m_widthCache;
};

} // namespace DETAIL

} // namespace Hcy::TKL
