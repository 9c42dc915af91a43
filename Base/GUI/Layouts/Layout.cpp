/*
 * Builds a named tree of cells from XML, fits it into a rectangle and hands the result to a form
 * target. The two readers fill the name and root, resolving cells against the templates passed in.
 * arrange computes the sizes, clamps the rectangle and stores positions in the tree; applyToForms
 * then walks that tree, so it shows whatever the last arrange placed. The busy flag keeps one walk
 * from starting inside another.
 */
#include "Base/GUI/Layouts/Layout.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "libs/xml/XmlDocument.h"

#include <algorithm>

using Hcy::GP::String;

bool Layout::readXml(const XmlNodeRef& node, const std::vector<Layout>& templates)
{
    if (!node.isNamed("LayoutEntry")) return false;
    XmlValue text;
    // A layout without a name could not survive its settings text.
    if (!node.getAttribute("Name", text) || text.empty()) return false;
    name = text;
    factory = node.getAttribute("Factory", text) && text.toInt() != 0;
    if (node.getAttribute("ID", text)) id = text.toInt();
    // The numbering must have no gap: the first missing, empty or malformed AttrN ends the loop.
    // "Width,12" stores Width as 12, while ",12" and "Width," both stop the reading.
    for (int32_t n = 1;; ++n) {
        const std::string key = "Attr" + std::to_string(n);
        if (!node.getAttribute(key.c_str(), text) || text.empty()) break;
        const size_t comma = text.find(u',');
        if (comma == String::npos || comma == 0 || comma + 1 >= text.size()) break;
        setAttribute(String(text.substr(0, comma)), XmlValue(String(text.substr(comma + 1))).toInt());
    }
    XmlNodeRef child = node;
    if (!child.firstChildElement()) return false;
    do {
        if (child.isNamed("HMainContainer") || child.isNamed("VMainContainer")) {
            // Read into a local tree, so a failure leaves root as it was; the name, flag, id and
            // attributes are already overwritten by then.
            LayoutSlot tree;
            if (!tree.readXml(child, templates)) return false;
            root = std::move(tree);
            return true;
        }
    } while (child.nextElement());
    return false;
}

bool Layout::readTemplateXml(const XmlNodeRef& node, const std::vector<Layout>& templates)
{
    if (!node.isNamed("Template")) return false;
    XmlValue text;
    if (!node.getAttribute("Name", text) || text.empty()) return false;
    name = text;
    XmlNodeRef child = node;
    if (!child.firstChildElement()) return false;
    do {
        if (child.isNamed("Slot") || child.isNamed("HContainer") || child.isNamed("VContainer")) {
            LayoutSlot tree;
            if (!tree.readXml(child, templates)) return false;
            root = std::move(tree);
            return true;
        }
    } while (child.nextElement());
    return false;
}

int32_t Layout::getAttribute(const String& attribute) const
{
    const auto it = attributes.find(attribute);
    return it == attributes.end() ? 0 : it->second;
}

bool Layout::isSlotVisible(const String& cell) const
{
    bool visible = false;
    return root.findVisibleByName(cell, visible) && visible;
}

int32_t Layout::getPropertyValue(int32_t propertyId) const
{
    return hasProperty(propertyId) ? getValue(propertyId) : -1;
}

// Returns true only when the tree was placed and the size needed no clamping. A rect 500 wide with
// a minimum of 600 is still placed, at 600, but the result is false.
bool Layout::arrange(LayoutRect& rect)
{
    // The sizes of every cell once, bottom-up; the placement reads them.
    root.updateSizes();
    const LayoutSize minimum = root.computedMinimum();
    const LayoutSize maximum = root.computedMaximum();
    int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    bool fits = true;
    root.placed = true;
    auto clampAxis = [&fits](int32_t& v, int32_t lo, int32_t hi) {
        if (v < lo) {
            v = lo;
            fits = false;
        }
        // A negative maximum means no upper limit. The maximum is tested last, so it wins if it
        // lies below the minimum.
        if (hi >= 0 && v > hi) {
            v = hi;
            fits = false;
        }
    };
    clampAxis(width, minimum.width, maximum.width);
    clampAxis(height, minimum.height, maximum.height);
    root.width = width;
    root.height = height;
    if (!fits) {
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
    }
    root.x = rect.left;
    root.y = rect.top;
    LayoutRect inner{rect.left, rect.top, width, height};
    const bool placed = root.placeComputed(inner);
    return placed && fits;
}

bool Layout::applyToForms(LayoutFormTarget& target)
{
    // A target that calls back into this layout during the walk or finishPlacement gets true at
    // once and nothing is placed twice. Release clears the flag on every way out, an exception
    // included; a flag left set would block all later walks.
    if (busy) return true;
    busy = true;
    struct Release {
        bool& flag;
        ~Release() { flag = false; }
    } release{busy};
    root.applyToForms(target, true);
    target.finishPlacement();
    return true;
}
