#pragma once
// The toolkit's tree view, type "Tree View": a tree of text nodes shown as
// indented rows on a scroll pane, each row an icon of a picture strip (or
// "+" for frame -1) followed by the node's text. The browser's folder tree
// is built on it.
//
// The control changes nothing but its own nodes and view: clicks expand,
// collapse and select, a press arms a drag, a drag over it may be accepted
// and scrolls near the top and bottom edges; every step is told to the
// listeners with a TreeEventRecord.
//
// Keys. The tree takes the keyboard focus with a left press (as every
// focusable control); while it has it, and no modifier is held, Up and
// Down select the row above or below the selected one (the first row when
// none is selected), Right expands a closed node or steps into an open
// one's first child, Left closes an open node or steps up to its parent,
// and Enter opens or closes the selected node. A key move selects the new
// node alone and tells 100106 for it (the node it leaves is not told
// 100107: the selection moved, it was not taken away), then scrolls it into
// view; an expansion or collapse tells 100108 or 100109 as a click on the
// icon does. Other keys are left to whoever handles them next.
//
// Display order is pre-order over the shown nodes: a node shows its
// children when it is expanded, when expandAll is set, or while it is
// selected with expandWhenSelected (then it counts as expanded everywhere:
// for row counting, hit tests, walking and the content size, so clicks land
// on the rows that are drawn). Every walk over the tree is a loop, never a
// recursion: a tree tens of thousands of levels deep costs no stack.
//
// Each node keeps the width of its text, measured once and again only when
// its text or the row font changes, so the content width costs no text
// measuring on a repaint.
//
// Tree part (after the common control record, Control.h):
//   u32 version: above 6 fatal ("Invalid Tree control resource version!")
//   0, 1: nothing more
//   2+:  u8 multiSelect, u32 rowSpacing, u32 iconGap, u32 indent,
//        u32 iconPictureId
//   2-4: u32 background colour (panel type colour when a bit above the low
//        24 is set, else none), u32 row colour (row panel and every scroll
//        bar part), u32 selection colour, u32 ignored; 3, 4: (4: u8
//        ignored) a font reference for the rows. Row height automatic, the
//        row text margins 1.
//   5, 6: u32 rowHeight (0 automatic), the row item's record
//        (SelectableTextPanelItem.h), the background's text panel record;
//        6: the pane record (ScrollablePane.h).
// Written: 4 for the writing versions 0x3000000, 0x3000004 and 0x3000005,
// else 6.
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/tkl/SelectableTextPanelItem.h"
#include "libs/tkl/TextPanelItem.h"

#include <cstdint>
#include <vector>

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

class TreeControl;

class TreeNode {
public:
    TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    const GP::String& text() const { return m_text; }
    const GP::String& displayText() const { return m_displayText; }
    // displayText when not empty, else text.
    const GP::String& shownText() const { return m_displayText.empty() ? m_text : m_displayText; }
    // Changing a text forgets the measured width.
    void setText(const GP::String& text);
    void setDisplayText(const GP::String& text);

    void* userData = nullptr;
    int32_t iconFrame = -1;
    int32_t openIconFrame = -1;
    bool expanded = false;
    bool selected = false;
    bool expandWhenSelected = false;

    int32_t depth() const { return m_depth; }
    TreeNode* parent() const { return m_parent; }
    const std::vector<TreeNode*>& children() const { return m_children; }
    bool hasChildren() const { return !m_children.empty(); }

private:
    friend class TreeControl;
    // What the sorted insertion knows of the children's order: in order
    // (non-decreasing by the sort key), not, or to be checked.
    enum class ChildrenOrder : uint8_t { InOrder, OutOfOrder, Unchecked };
    GP::String m_text;
    GP::String m_displayText;
    int32_t m_depth = 0;
    TreeNode* m_parent = nullptr;
    std::vector<TreeNode*> m_children; // owned
    ChildrenOrder m_childrenOrder = ChildrenOrder::InOrder;
    // The place among the parent's children.
    size_t m_index = 0;
    // The shown text's width and the font generation it was measured with.
    int32_t m_textWidth = 0;
    uint32_t m_measuredWith = 0;
};

// sourceType and event: the input behind the event where there is one.
struct TreeEventRecord {
    int32_t sourceType = 0;
    const void* event = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    TreeNode* node = nullptr;
};

class TreeControl : public ScrollablePaneControl {
public:
    static constexpr uint32_t kPartVersion = 6;
    static constexpr uint32_t kOldPartVersion = 4;
    // Sizes used without an icon picture or a font.
    static constexpr int32_t kFallbackSize = 10;
    static constexpr int32_t kAutoScrollZone = 16;
    static constexpr int32_t kAutoScrollTick = 1;

    enum Event : int32_t {
        EventTreeMouse = 100101,
        EventTreeDrag = 100102,
        EventTreeDragOver = 100103,
        EventTreeDrop = 100104,
        EventNodeSelected = 100106,
        EventNodeDeselected = 100107,
        EventNodeExpanded = 100108,
        EventNodeCollapsed = 100109,
    };

    TreeControl();
    ~TreeControl() override;

    static const char* registeredTypeName() { return "Tree View"; }
    static Control* create() { return new TreeControl; }

    // ---- nodes ----
    TreeNode* root() const { return m_root; }
    // A new node under parent (the root for null). Sorted: by the user's
    // collation ignoring case: first when it sorts before the first child,
    // else between the first adjacent pair (a, b) with a < node < b, else
    // at the end (so a text equal to a sibling's goes to the end).
    // Unsorted: right after `after` when it is a child of parent, else
    // appended. Appending costs the same whatever the number of nodes (the
    // content size grows by the new row; children in order are searched,
    // and one that sorts after the last is found by one comparison); a
    // node put between others moves those after it.
    TreeNode* addNode(TreeNode* parent, const GP::String& text, void* userData = nullptr, bool sorted = false,
                      TreeNode* after = nullptr);
    // The node with its subtree; false for null or the root.
    bool deleteNode(TreeNode* node);
    // The node's children and everything below them.
    void deleteSubtree(TreeNode* node);
    void expandNode(TreeNode* node);
    void collapseNode(TreeNode* node);
    void collapseAll(TreeNode* node);
    void selectNode(TreeNode* node);
    // Deselects the subtree (the whole tree for null); with a record,
    // 100107 for every node that was selected.
    void clearSelection(TreeNode* node, TreeEventRecord* record);
    TreeNode* getSelectedNode() const;
    // The display order.
    TreeNode* nextNode(TreeNode* node) const;
    TreeNode* previousNode(TreeNode* node) const;
    // Optionally expands the ancestors silently, then puts the node's row
    // in the middle of the view; false for null or a node not shown.
    bool scrollToNode(TreeNode* node, bool expandParents);
    // The texts below ancestor down to node joined by the separator.
    static bool getNodePath(const TreeNode* ancestor, const TreeNode* node, char16_t separator, GP::String& out);
    // Whether the node's children are rows when the node is shown.
    bool showsChildren(const TreeNode* node) const;
    // The first shown row (the root, or its first child without showRoot).
    TreeNode* firstRow() const;
    int32_t rowCount() const;
    // The row index of a shown node, -1 when not shown.
    int32_t rowOf(const TreeNode* node) const;
    TreeNode* nodeAtRow(int32_t row) const;

    // ---- look ----
    void setPanelType(uint32_t type);
    void setRowColour(uint32_t argb);
    void setRowFontId(uint32_t id);
    void setSelectionColour(uint32_t argb);
    void setHighlightColour(uint32_t argb);
    void setUseSelectedTextColour(bool on);
    void setIconPictureId(uint32_t id);
    void setRowHeight(int32_t height);
    void setRowSpacing(int32_t spacing);
    void setIconGap(int32_t gap);
    void setIndent(int32_t indent);
    DETAIL::SelectableTextPanelItem& rowItem() { return m_row; }
    DETAIL::TextPanelItem& background() { return m_background; }
    int32_t rowHeight() const { return m_rowHeight; }
    int32_t recordRowHeight() const { return m_recordRowHeight; }
    int32_t rowSpacing() const { return m_rowSpacing; }
    int32_t iconGap() const { return m_iconGap; }
    int32_t indent() const { return m_indent; }
    uint32_t iconPictureId() const { return m_iconId; }
    int32_t iconWidth() const;
    int32_t iconHeight() const;
    int32_t rowStep() const { return m_rowHeight + m_rowSpacing; }

    bool multiSelect = false;
    bool showRoot = true;
    bool expandAll = false;
    bool dragEnabled = false;
    bool dropEnabled = false;
    bool fullRowHit = false;
    int32_t iconHitInset = 0;

    bool dragArmed() const { return m_dragArmed; }
    TreeNode* dropHover() const { return m_dropHover; }
    int32_t autoScroll() const { return m_autoScroll; }
    TreeNode* anchor() const { return m_anchor; }

    // The node under a point (form coordinates), null for none; onIcon
    // tells whether the point is on its icon area.
    TreeNode* hitTest(UIA::Point point, bool* onIcon = nullptr) const;
    // The shown text's width with the row font (cached).
    int32_t textWidth(TreeNode& node) const;

    // ---- the pane ----
    void getContentSize(int32_t& width, int32_t& height) override;
    int32_t getLineStep() override { return rowStep() > 0 ? rowStep() : 1; }
    // The pane's own changes (scrolling, its bars) leave the content as it
    // was: a repaint without measuring the rows again.
    void repaint() override { ScrollablePaneControl::invalidate(0); }
    // How many text widths were measured (cache misses), for tests.
    uint64_t measurements() const { return m_measurements; }
    // The work of the node changes, for tests: the nodes the content-size
    // walks visited and the sibling comparisons of sorted insertions.
    uint64_t nodeVisits() const { return m_nodeVisits; }

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    bool isTransparent() const override { return m_background.isTransparent(); }
    void invalidate(uint32_t mask = 0) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

protected:
    bool handleControlEvent(int32_t type, void* event) override;
    virtual void paintRows(UIA::Picture& picture, const UIA::Rect& clip);
    virtual void paintNode(UIA::Picture& picture, TreeNode& node, int32_t x, int32_t y, const UIA::Rect& clip);

private:
    void insertNode(TreeNode* parent, TreeNode* node, bool sorted, TreeNode* after);
    static void destroyChildren(TreeNode* node);
    void forgetPointers(const TreeNode* removedRoot, bool withRoot);
    void computeAutoRowHeight();
    void fontChanged() { ++m_fontGeneration; }
    void notify(int32_t event, int32_t sourceType, const void* input, int32_t x, int32_t y, TreeNode* node);
    bool onMouseButton(int32_t type, void* event);
    bool onKey(void* event);
    void selectByKey(TreeNode* node, void* event);
    // Scrolls as little as needed for the node's row to be wholly in view.
    void scrollIntoView(const TreeNode* node);
    bool onDrag(int32_t type, void* event);
    void setAutoScroll(int32_t speed);
    void setDropHover(TreeNode* node);
    void releaseIcon();
    void updateContentSize();
    // The node's row is drawn: every node above it shows its children.
    bool isShown(const TreeNode* node) const;
    // A row's width: indent, icon, gap and text.
    int64_t rowWidth(TreeNode& node) const;

    TreeNode* m_root = nullptr;
    uint32_t m_iconId = 0;
    UIA::Picture* m_icon = nullptr;
    int32_t m_rowSpacing = 1;
    int32_t m_iconGap = 3;
    int32_t m_indent = 4;
    int32_t m_rowHeight = 10;
    // As read or set: 0 asks for the automatic height.
    int32_t m_recordRowHeight = 10;
    DETAIL::SelectableTextPanelItem m_row;
    DETAIL::TextPanelItem m_background;
    bool m_dragArmed = false;
    TreeNode* m_dropHover = nullptr;
    int32_t m_autoScroll = 0;
    TreeNode* m_anchor = nullptr;
    uint32_t m_fontGeneration = 1;
    mutable uint64_t m_measurements = 0;
    uint64_t m_nodeVisits = 0;
    // The shown rows and the widest row's width, as the last content-size
    // walk found them and the additions since kept them.
    int64_t m_shownRows = 0;
    int64_t m_widestRow = 0;
    // Set while addNode invalidates: the content size is current already.
    bool m_sizeKeptByAddition = false;
    int32_t m_contentWidth = 0, m_contentHeight = 0;
};

} // namespace Hcy::TKL
