#pragma once
// The main window's content as a tree of rectangular cells. A leaf cell (a
// slot) shows one panel form, named by its form id; an inner cell (a
// container) stacks its children side by side (horizontal) or one above the
// other (vertical). Cells are addressed by name: the layout properties show
// and hide them that way.
//
// Sizes: MinX/MinY -2 are computed from the children (the visible level-0
// ones, each at least 1 pixel), MaxX/MaxY -2 likewise from every visible
// child, and a maximum of -1 means no limit (a child without limit makes a
// computed maximum unlimited too). Sizes read from a document are clamped to
// 0 .. kMaxSize, so no sum over the children can overflow.
//
// Placement (place): mandatory cells (level 0) always get their minimum and
// make the container grow (false) when it is too small; optional cells
// (levels 1, 2, 3) are served in that order while space remains; other
// levels are never placed. What is left is shared among the flexible
// children (those whose Min and Max differ as written); what they cannot
// take becomes gaps spread over all placed cells. The cells' minimum and
// maximum sizes are computed once per placement, bottom-up, so a placement
// costs time in proportion to the number of cells.
//
// GUI thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class Layout;
class LayoutFormTarget;
class XmlNodeRef;

struct LayoutRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct LayoutSize {
    int32_t width = 0, height = 0;
    bool operator==(const LayoutSize&) const = default;
};

class LayoutSlot {
public:
    static constexpr int32_t kVertical = 0;
    static constexpr int32_t kHorizontal = 1;
    static constexpr int32_t kSlot = 2;
    static constexpr int32_t kComputed = -2;
    static constexpr int32_t kUnlimited = -1;
    static constexpr int32_t kMaxSize = 1 << 24;
    // Cells nested deeper than this are refused when read.
    static constexpr int32_t kMaxDepth = 64;

    LayoutSlot() = default;
    virtual ~LayoutSlot() = default;
    LayoutSlot(const LayoutSlot&) = default;
    LayoutSlot& operator=(const LayoutSlot&) = default;
    LayoutSlot(LayoutSlot&&) = default;
    LayoutSlot& operator=(LayoutSlot&&) = default;

    bool placed = false;
    int32_t alignX = 0;
    int32_t alignY = 0;
    bool occupySpaceIfInvisible = false;
    int32_t order = 0;
    int32_t level = 0;
    bool visible = false;
    int32_t minX = 0, minY = 0;
    int32_t maxX = 0, maxY = 0;
    int32_t width = 0, height = 0;
    int32_t x = 0, y = 0;
    int32_t kind = kVertical;
    int32_t formId = -1;
    Hcy::GP::String name;
    std::vector<LayoutSlot> children; // sorted by order (addChild)

    // Reads the element at the node (Slot, HContainer, VContainer,
    // HMainContainer, VMainContainer or TemplateInstance) into this cell;
    // false for any other element, a missing required attribute, an
    // unusable instance or nesting deeper than kMaxDepth. `depth` is the
    // cell's depth in its tree (the root's is 1).
    bool readXml(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth = 1);
    bool readSlotElement(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth);
    bool readContainerElement(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t kind, bool main,
                              int32_t depth);
    bool readTemplateInstance(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth);

    // Inserts a copy before the first child whose order is not below the
    // child's: a child goes before its siblings of the same order.
    void addChild(const LayoutSlot& slot);

    LayoutSize getMinimumSize() const;
    LayoutSize getMaximumSize() const;

    // Lays the children out in rect {x, y, width, height} (stored as left,
    // top, right = width, bottom = height); on return it holds the width and
    // height the children really needed. False when mandatory children did
    // not fit.
    bool place(LayoutRect& rect);

    // Hands every cell with a form to the target (depth first, a cell before
    // its children), visible only when it and every cell above it are
    // placed and visible.
    void applyToForms(LayoutFormTarget& target, bool parentVisible) const;

    // Every cell of that name, not searching below a match.
    void setVisibleByName(const Hcy::GP::String& name, bool visible);
    // The first cell of that name, depth first; false when none has it.
    bool findVisibleByName(const Hcy::GP::String& name, bool& visible) const;
    const LayoutSlot* findByName(const Hcy::GP::String& name) const;

    // The depth of the subtree (1 for a cell without children).
    int32_t depth() const;
    // Calls `each(cell)` for this cell and every cell below it, depth first.
    template <class Each>
    void forEach(Each&& each) const
    {
        each(*this);
        for (const LayoutSlot& child : children) child.forEach(each);
    }

    // The computed sizes of the subtree, bottom-up (place does it first).
    void updateSizes();
    // What updateSizes computed last.
    LayoutSize computedMinimum() const { return {m_minW, m_minH}; }
    LayoutSize computedMaximum() const { return {m_maxW, m_maxH}; }
    // place without computing the sizes again (after updateSizes).
    bool placeComputed(LayoutRect& rect) { return placeChildren(rect); }

private:
    bool readOptional(const XmlNodeRef& node);
    bool readChildren(const XmlNodeRef& node, const std::vector<Layout>& templates, bool container, int32_t depth);
    bool placeChildren(LayoutRect& rect);
    int32_t computeMin(bool horizontalAxis) const;
    int32_t computeMax(bool horizontalAxis) const;

    // Filled by updateSizes: minimum and maximum width and height.
    int32_t m_minW = 0, m_minH = 0, m_maxW = 0, m_maxH = 0;
    // Scratch of the parent's placement: flexible, and still to be given
    // its share.
    bool m_flexible = false, m_pending = false;
};
