/*
 * Builds a tree of layout cells from XML, works out how small and how large each cell may be, and
 * divides a rectangle among them. Reading goes through readXml, which picks a reader by element
 * name and recurses through readChildren; a template instance is replaced by a renamed copy of the
 * template's tree. place first fills the cached sizes of the tree bottom-up with updateSizes, then
 * placeChildren hands out space top-down. applyToForms must come after that, because it passes on
 * the positions and placed flags left in the cells. Visibility set by name only takes effect in
 * the geometry at the next place.
 */
#include "Base/GUI/Layouts/LayoutSlot.h"

#include "Base/GUI/Layouts/Layout.h"
#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>
#include <limits>

namespace {

using Hcy::GP::String;

// Decimal, leading blanks skipped; text that does not start with a number
// gives 0; beyond the 32-bit range the nearest end of it.
int32_t parseInt(const String& text)
{
    // For example " -12px" gives -12 and "px12" gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        any = true;
        // Digits stop being added once the value exceeds 2147483648, so a text of any length
        // cannot overflow the 64-bit value. The + 1 lets the magnitude of the smallest 32-bit
        // number through: "-2147483648" is read exactly, while "3000000000" ends at 2147483647
        // through the clamp.
        if (value <= int64_t(std::numeric_limits<int32_t>::max()) + 1) value = value * 10 + (text[i] - u'0');
    }
    if (!any) return 0;
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// False only when the attribute is missing, and out then keeps its old value. An attribute without
// a number in it counts as present and gives 0.
bool readInt(const XmlNodeRef& node, const char* name, int32_t& out)
{
    XmlValue value;
    if (!node.getAttribute(name, value)) return false;
    out = parseInt(value);
    return true;
}

// The fallback stands for a missing attribute, not for a malformed one: AlignX="abc" gives 0, not
// the default 1.
int32_t intOr(const XmlNodeRef& node, const char* name, int32_t fallback)
{
    int32_t value = fallback;
    readInt(node, name, value);
    return value;
}

// A minimum: -2 (computed) or 0 .. kMaxSize.
int32_t clampMin(int32_t v)
{
    if (v == LayoutSlot::kComputed) return v;
    return std::clamp(v, 0, LayoutSlot::kMaxSize);
}

// A maximum: -1 (no limit), -2 (computed) or 0 .. kMaxSize.
int32_t clampMax(int32_t v)
{
    if (v == LayoutSlot::kComputed || v == LayoutSlot::kUnlimited) return v;
    return std::clamp(v, 0, LayoutSlot::kMaxSize);
}

// The two child filters differ in the containers they let in: directly below a slot only the main
// kinds, which carry a form id, and inside a container only the plain ones.
bool isChildOfSlot(const XmlNodeRef& n)
{
    return n.isNamed("Slot") || n.isNamed("TemplateInstance") || n.isNamed("HMainContainer") ||
           n.isNamed("VMainContainer");
}

bool isChildOfContainer(const XmlNodeRef& n)
{
    return n.isNamed("Slot") || n.isNamed("TemplateInstance") || n.isNamed("HContainer") || n.isNamed("VContainer");
}

// The combined size on one axis of the children that count, each at least
// 1: summed along the container's own axis, else their largest. An
// unlimited child (-1) makes an unlimited result. 0 without children.
template <class Value, class Counts>
int32_t combine(const LayoutSlot& slot, bool horizontalAxis, Value value, Counts counts)
{
    const bool sum = (horizontalAxis && slot.kind == LayoutSlot::kHorizontal) ||
                     (!horizontalAxis && slot.kind == LayoutSlot::kVertical);
    // Summed in 64 bits and cut to kMaxSize at the end, so many large children cannot overflow. In
    // a horizontal container, children 40, 0 and 60 wide give 40 + 1 + 60 = 101; in a vertical one
    // the width is 60.
    int64_t result = 0;
    for (const LayoutSlot& child : slot.children) {
        if (!counts(child)) continue;
        const int32_t v = value(child);
        if (v == LayoutSlot::kUnlimited) return LayoutSlot::kUnlimited;
        const int64_t contribution = std::max<int64_t>(v, 1);
        result = sum ? result + contribution : std::max(result, contribution);
    }
    return int32_t(std::min<int64_t>(result, LayoutSlot::kMaxSize));
}

// Children above level 0 are left out of the minimum because placeChildren may drop them when
// space is short; they still count towards the maximum.
bool countsForMinimum(const LayoutSlot& c) { return c.level == 0 && c.visible; }
bool countsForMaximum(const LayoutSlot& c) { return c.visible; }

// A size given in the attributes wins over the children; only -2 descends into them. This works on
// the current attributes without the cached m_min values, so it needs no earlier updateSizes, but
// both must follow the same rules.
int32_t minimumOf(const LayoutSlot& slot, bool h)
{
    const int32_t own = h ? slot.minX : slot.minY;
    if (own != LayoutSlot::kComputed) return own;
    return combine(slot, h, [h](const LayoutSlot& c) { return minimumOf(c, h); }, countsForMinimum);
}

int32_t maximumOf(const LayoutSlot& slot, bool h)
{
    const int32_t own = h ? slot.maxX : slot.maxY;
    if (own != LayoutSlot::kComputed) return own;
    return combine(slot, h, [h](const LayoutSlot& c) { return maximumOf(c, h); }, countsForMaximum);
}

} // namespace

// The depth limit bounds the recursion on deeply nested input. On false the cell may be partly
// filled, so the caller has to discard it, as readChildren does.
bool LayoutSlot::readXml(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth)
{
    if (depth > kMaxDepth) return false;
    if (node.isNamed("Slot")) return readSlotElement(node, templates, depth);
    if (node.isNamed("HContainer")) return readContainerElement(node, templates, kHorizontal, false, depth);
    if (node.isNamed("VContainer")) return readContainerElement(node, templates, kVertical, false, depth);
    if (node.isNamed("HMainContainer")) return readContainerElement(node, templates, kHorizontal, true, depth);
    if (node.isNamed("VMainContainer")) return readContainerElement(node, templates, kVertical, true, depth);
    if (node.isNamed("TemplateInstance")) return readTemplateInstance(node, templates, depth);
    return false;
}

// Each of these attributes may be missing, so the result is always true. The sizes pass through
// the clamps: MinX="-5" becomes 0, while -2 stays as the mark for a computed size.
bool LayoutSlot::readOptional(const XmlNodeRef& node)
{
    alignX = intOr(node, "AlignX", 1);
    alignY = intOr(node, "AlignY", 1);
    level = intOr(node, "Level", 0);
    visible = intOr(node, "Visible", 1) != 0;
    occupySpaceIfInvisible = intOr(node, "OccupySpaceIfInvisible", 0) != 0;
    minX = clampMin(intOr(node, "MinX", 0));
    minY = clampMin(intOr(node, "MinY", 0));
    maxX = clampMax(intOr(node, "MaxX", 99999));
    maxY = clampMax(intOr(node, "MaxY", 99999));
    return true;
}

// A child that cannot be read is left out together with everything below it, and its siblings are
// still read; the parent does not fail because of it.
bool LayoutSlot::readChildren(const XmlNodeRef& node, const std::vector<Layout>& templates, bool container,
                              int32_t depth)
{
    XmlNodeRef child = node;
    if (!child.firstChildElement()) return true;
    do {
        // In a do-while loop, continue still evaluates the condition, so a skipped element moves
        // on to the next one.
        if (!(container ? isChildOfContainer(child) : isChildOfSlot(child))) continue;
        LayoutSlot slot;
        if (slot.readXml(child, templates, depth + 1)) addChild(slot);
    } while (child.nextElement());
    return true;
}

bool LayoutSlot::readSlotElement(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth)
{
    kind = kSlot;
    XmlValue text;
    if (!node.getAttribute("Name", text)) return false;
    name = text;
    if (!readInt(node, "FormID", formId) || !readInt(node, "Order", order)) return false;
    readOptional(node);
    return readChildren(node, templates, false, depth);
}

bool LayoutSlot::readContainerElement(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t kind_,
                                      bool main, int32_t depth)
{
    if (!node.isNamed("HContainer") && !node.isNamed("VContainer") && !node.isNamed("HMainContainer") &&
        !node.isNamed("VMainContainer"))
        return false;
    // -1 marks a cell without a form, which applyToForms passes over. Only the main containers
    // must bring a FormID of their own.
    formId = -1;
    kind = kind_;
    if (main && !readInt(node, "FormID", formId)) return false;
    XmlValue text;
    if (!node.getAttribute("Name", text)) return false;
    name = text;
    if (!readInt(node, "Order", order)) return false;
    readOptional(node);
    return readChildren(node, templates, true, depth);
}

namespace {

// Renames the copy of a template, children before their parent. False when
// a cell is neither listed nor suffixed.
bool renameCells(LayoutSlot& cell, const std::vector<String>& listed, const std::vector<String>& renamed,
                 const std::vector<int32_t>& forms, const String& postfix)
{
    // A failure leaves the tree half renamed, which is harmless only because the caller works on a
    // copy and drops it.
    for (LayoutSlot& child : cell.children)
        if (!renameCells(child, listed, renamed, forms, postfix)) return false;
    const auto at = std::find(listed.begin(), listed.end(), cell.name);
    if (at != listed.end()) {
        const size_t i = size_t(at - listed.begin());
        cell.name = renamed[i];
        cell.formId = forms[i];
        return true;
    }
    // Without a postfix, an unlisted cell would keep the template's own name, so the whole
    // instance is refused. With one, it gets the suffixed name but no form.
    if (postfix.empty()) return false;
    cell.name += postfix;
    cell.formId = -1;
    return true;
}

} // namespace

// Replaces this cell with a copy of the named template's root. Apart from Name, Postfix and the
// Slot attributes nothing is read from the element, so order, alignment and sizes come from the
// template.
bool LayoutSlot::readTemplateInstance(const XmlNodeRef& node, const std::vector<Layout>& templates, int32_t depth)
{
    XmlValue text;
    if (!node.getAttribute("Name", text) || text.empty()) return false;
    const String templateName = text;
    String postfix;
    if (node.getAttribute("Postfix", text)) postfix = text;
    std::vector<String> listed, renamed;
    std::vector<int32_t> forms;
    // Slot1, Slot2 and so on are read up to the first missing or empty one, so a gap in the
    // numbering ends the list. With the postfix "A", "Deck,12" renames the cell "Deck" to "DeckA"
    // with form 12; without a comma the form is 0.
    for (int32_t n = 1;; ++n) {
        const std::string key = "Slot" + std::to_string(n);
        if (!node.getAttribute(key.c_str(), text) || text.empty()) break;
        const size_t comma = text.find(u',');
        const String cell = comma == String::npos ? String(text) : String(text.substr(0, comma));
        listed.push_back(cell);
        renamed.push_back(cell + postfix);
        forms.push_back(comma == String::npos ? 0 : parseInt(String(text.substr(comma + 1))));
    }
    const auto found = std::find_if(templates.begin(), templates.end(),
                                    [&](const Layout& t) { return t.name == templateName; });
    if (found == templates.end()) return false;
    // The copy bypasses the depth check in readXml, so it is made here. The template's root takes
    // the instance's level: at depth 3, a template 4 levels deep reaches 3 - 1 + 4 = 6.
    if (depth - 1 + found->root.depth() > kMaxDepth) return false;
    LayoutSlot copy = found->root;
    if (!renameCells(copy, listed, renamed, forms, postfix)) return false;
    *this = std::move(copy);
    return true;
}

// Keeps the children in ascending order, which is also the order in which placeChildren lays them
// out. A child with an order already present goes in front of the earlier ones.
void LayoutSlot::addChild(const LayoutSlot& slot)
{
    const auto at = std::find_if(children.begin(), children.end(),
                                 [&](const LayoutSlot& c) { return c.order >= slot.order; });
    children.insert(at, slot);
}

LayoutSize LayoutSlot::getMinimumSize() const { return {minimumOf(*this, true), minimumOf(*this, false)}; }

LayoutSize LayoutSlot::getMaximumSize() const { return {maximumOf(*this, true), maximumOf(*this, false)}; }

// Children are updated before their sizes are read, so one call at the root prepares the tree for
// placeChildren. The results are a snapshot: a later change to visibility, level or limits needs
// another pass.
void LayoutSlot::updateSizes()
{
    // One pass over the children for all four sizes. A hidden child that
    // does not keep its space needs no sizes of its own: nothing reads them.
    const bool sumW = kind == kHorizontal, sumH = kind == kVertical;
    int64_t minW = 0, minH = 0, maxW = 0, maxH = 0;
    bool unlimitedW = false, unlimitedH = false;
    for (LayoutSlot& c : children) {
        if (!c.visible && !c.occupySpaceIfInvisible) continue;
        c.updateSizes();
        // A hidden child that keeps its space needs its own sizes, since placeChildren reserves
        // room for it, but it adds nothing to the parent's sizes.
        if (!c.visible) continue;
        auto add = [](int64_t& acc, int32_t v, bool sum, bool& unlimited) {
            if (v == kUnlimited) {
                unlimited = true;
                return;
            }
            const int64_t contribution = std::max<int64_t>(v, 1);
            acc = sum ? acc + contribution : std::max(acc, contribution);
        };
        // Only fills the parameter that add requires; the minimum has no unlimited result.
        bool never = false;
        if (c.level == 0) {
            add(minW, c.m_minW, sumW, never);
            add(minH, c.m_minH, sumH, never);
        }
        add(maxW, c.m_maxW, sumW, unlimitedW);
        add(maxH, c.m_maxH, sumH, unlimitedH);
    }
    auto fit = [](int64_t v) { return int32_t(std::min<int64_t>(v, kMaxSize)); };
    m_minW = minX != kComputed ? minX : fit(minW);
    m_minH = minY != kComputed ? minY : fit(minH);
    m_maxW = maxX != kComputed ? maxX : unlimitedW ? kUnlimited : fit(maxW);
    m_maxH = maxY != kComputed ? maxY : unlimitedH ? kUnlimited : fit(maxH);
}

// Counts levels including this one, so a cell without children gives 1.
int32_t LayoutSlot::depth() const
{
    int32_t deepest = 0;
    for (const LayoutSlot& child : children) deepest = std::max(deepest, child.depth());
    return deepest + 1;
}

// The sizes must be refreshed first, since placeChildren reads only the cached ones on every
// level. This cell's own position and placed flag are not set here, only those of the cells below
// it.
bool LayoutSlot::place(LayoutRect& rect)
{
    updateSizes();
    return placeChildren(rect);
}

// Reserves the minimums, settles the cross sizes, shares out what remains, then positions the
// children and recurses. False means that the children's minimums did not fit; rect then comes
// back enlarged to the size they need, capped at kMaxSize.
bool LayoutSlot::placeChildren(LayoutRect& rect)
{
    const bool horizontal = kind == kHorizontal;
    // right and bottom carry the width and height here, not the far edges; the recursion at the
    // end fills them the same way.
    const int32_t x0 = rect.left, y0 = rect.top, w = rect.right, h = rect.bottom;
    bool ok = true;
    int64_t extentW = w, extentH = h;
    int64_t remaining = horizontal ? w : h;
    int32_t flexibleCount = 0, count = 0;
    // Main is the axis along which the children follow one another, cross the other one. These
    // helpers let the same steps serve both directions.
    auto minMain = [&](const LayoutSlot& c) { return horizontal ? c.m_minW : c.m_minH; };
    auto maxMain = [&](const LayoutSlot& c) { return horizontal ? c.m_maxW : c.m_maxH; };
    auto minCross = [&](const LayoutSlot& c) { return horizontal ? c.m_minH : c.m_minW; };
    auto maxCross = [&](const LayoutSlot& c) { return horizontal ? c.m_maxH : c.m_maxW; };
    auto mainAttrs = [&](const LayoutSlot& c) { return horizontal ? c.minX == c.maxX : c.minY == c.maxY; };
    auto maxMainAttr = [&](const LayoutSlot& c) { return horizontal ? c.maxX : c.maxY; };
    auto maxCrossAttr = [&](const LayoutSlot& c) { return horizontal ? c.maxY : c.maxX; };
    auto setMain = [&](LayoutSlot& c, int64_t v) { (horizontal ? c.width : c.height) = int32_t(v); };
    auto setCross = [&](LayoutSlot& c, int64_t v) { (horizontal ? c.height : c.width) = int32_t(v); };
    auto mainOf = [&](const LayoutSlot& c) { return horizontal ? c.width : c.height; };
    auto crossOf = [&](const LayoutSlot& c) { return horizontal ? c.height : c.width; };

    for (LayoutSlot& c : children) {
        c.width = c.height = 0;
        c.placed = false;
        c.m_flexible = c.m_pending = false;
    }
    // Lower levels reserve their minimum first, whatever their position among the children, so
    // higher levels get only what is left. A level outside 0 to 3 is not placed at all.
    for (int32_t level_ = 0; level_ <= 3; ++level_) {
        for (LayoutSlot& c : children) {
            if (c.level != level_) continue;
            if (!c.visible && !c.occupySpaceIfInvisible) continue;
            const int64_t need = minMain(c);
            // Level 0 is mandatory and enlarges the container instead of being dropped. With a
            // width of 100 and minimums of 40, 30 and 50, the third finds 30 left, so the extent
            // grows by 20 to 120. At level 1 that third child would be left out and the 30 kept.
            if (c.level == 0 && need > remaining) {
                ok = false;
                (horizontal ? extentW : extentH) += need - remaining;
                remaining = need;
            }
            if (need <= remaining) {
                c.placed = true;
                remaining -= need;
                ++count;
                // Compares the attributes, not the computed sizes: a cell with -2 for both counts
                // as fixed and stays at its computed minimum.
                if (!mainAttrs(c)) {
                    c.m_flexible = true;
                    ++flexibleCount;
                }
            }
        }
    }

    // Cross sizes: the container grows to the largest minimum.
    int64_t cross = horizontal ? h : w;
    for (LayoutSlot& c : children) {
        if (!c.placed) continue;
        if (minCross(c) > cross) {
            ok = false;
            cross = minCross(c);
            (horizontal ? extentH : extentW) = cross;
        }
        int64_t size = cross;
        if (maxCrossAttr(c) != kUnlimited && maxCross(c) >= 0) size = std::min<int64_t>(size, maxCross(c));
        setCross(c, size);
    }

    // Fixed children take their minimum; flexible ones that cannot take a
    // share take their maximum.
    auto limited = [&](const LayoutSlot& c) { return maxMainAttr(c) != kUnlimited && maxMain(c) >= 0; };
    // What a child can grow beyond its minimum; a maximum below the minimum gives 0, so the
    // minimum wins.
    auto room = [&](const LayoutSlot& c) { return std::max<int64_t>(int64_t(maxMain(c)) - minMain(c), 0); };
    for (LayoutSlot& c : children) {
        if (!c.placed) continue;
        if (!c.m_flexible) {
            setMain(c, minMain(c));
            continue;
        }
        // The divisor cannot be 0, because a flexible child is still counted when its turn comes.
        // Children that fill up early leave more for the rest: with 90 left and three children,
        // the first with room for 10, it takes 10 and the other two get 40 each.
        int64_t share = remaining / flexibleCount;
        if (share == 0 && remaining > 0) share = remaining;
        if (limited(c) && room(c) < share) {
            setMain(c, minMain(c) + room(c));
            if (remaining > 0) remaining -= room(c);
            --flexibleCount;
        } else {
            c.m_pending = true;
        }
    }
    // The rest shared; later children absorb the rounding.
    for (LayoutSlot& c : children) {
        if (flexibleCount <= 0) break;
        if (!c.m_pending) continue;
        // Recomputed for each child from what is still left: 10 among three gives 3, 3 and 4. When
        // fewer pixels than children remain, the next child is offered all of them.
        int64_t share = remaining / flexibleCount;
        if (share == 0 && remaining > 0) share = remaining;
        // The first pass may have judged this child against a smaller share than the present one,
        // so its maximum has to be checked again.
        if (limited(c)) share = std::min(share, room(c));
        share = std::max<int64_t>(share, 0);
        setMain(c, minMain(c) + share);
        if (remaining > 0) remaining -= share;
        --flexibleCount;
    }

    rect.right = int32_t(std::min<int64_t>(extentW, kMaxSize));
    rect.bottom = int32_t(std::min<int64_t>(extentH, kMaxSize));

    // Positions: what no child took becomes gaps spread over the cells.
    int64_t pos = horizontal ? x0 : y0;
    int64_t leftover = std::max<int64_t>(remaining, 0);
    int32_t cells = count;
    const int64_t crossStart = horizontal ? y0 : x0;
    const int64_t crossExtent = horizontal ? h : w;
    for (LayoutSlot& c : children) {
        if (!c.placed) continue;
        // Each cell is the child plus its gap. Two fixed children of 30 in a width of 100 leave
        // 40, so each gets a gap of 20; centred, they start at 10 and 60.
        int64_t gap = cells > 0 ? leftover / cells : 0;
        if (gap == 0 && leftover > 0) gap = leftover;
        const int64_t main = mainOf(c);
        const int64_t cellEnd = pos + main + gap;
        const int32_t mainAlign = horizontal ? c.alignX : c.alignY;
        // Alignment 0 puts the child at the start of its cell, 1 in the middle and any other value
        // at the end; the cross axis below follows the same rule.
        int64_t at = mainAlign == 0 ? pos : mainAlign == 1 ? pos + (cellEnd - pos) / 2 - main / 2 : cellEnd - main;
        const int32_t crossAlign = horizontal ? c.alignY : c.alignX;
        const int64_t size = crossOf(c);
        int64_t crossAt = crossAlign == 0   ? crossStart
                          : crossAlign == 1 ? crossStart + crossExtent / 2 - size / 2
                                            : crossStart + crossExtent - size;
        (horizontal ? c.x : c.y) = int32_t(at);
        (horizontal ? c.y : c.x) = int32_t(crossAt);
        if (leftover > 0) leftover -= gap;
        --cells;
        pos = cellEnd;
    }

    // Runs once all siblings have their final rectangles. Positions stay in the coordinates of the
    // outermost rectangle, as each child passes on its own x and y. Children that were not placed
    // are not entered, so the cells below them keep the values of an earlier run.
    for (LayoutSlot& c : children) {
        if (!c.placed) continue;
        LayoutRect inner{c.x, c.y, c.width, c.height};
        c.placeChildren(inner);
    }
    return ok;
}

void LayoutSlot::applyToForms(LayoutFormTarget& target, bool parentVisible) const
{
    // Combining the parent's state with its own hides everything below an unplaced or hidden cell,
    // even where a placed flag is left from an earlier run. Forms of hidden cells are still passed
    // on, with shown false, so that the target hears of it.
    const bool shown = parentVisible && placed && visible;
    if (formId != -1) target.placeForm(*this, x, y, width, height, shown);
    for (const LayoutSlot& child : children) child.applyToForms(target, shown);
}

// Sets every match in separate branches, but does not look below a match, so a cell of the same
// name nested inside it keeps its state.
void LayoutSlot::setVisibleByName(const String& name_, bool visible_)
{
    if (name == name_) {
        visible = visible_;
        return;
    }
    for (LayoutSlot& child : children) child.setVisibleByName(name_, visible_);
}

// Answers for the first match only, parent before children and siblings in order. Without a match,
// out is left untouched.
bool LayoutSlot::findVisibleByName(const String& name_, bool& out) const
{
    if (const LayoutSlot* cell = findByName(name_)) {
        out = cell->visible;
        return true;
    }
    return false;
}

const LayoutSlot* LayoutSlot::findByName(const String& name_) const
{
    if (name == name_) return this;
    for (const LayoutSlot& child : children)
        if (const LayoutSlot* found = child.findByName(name_)) return found;
    return nullptr;
}
