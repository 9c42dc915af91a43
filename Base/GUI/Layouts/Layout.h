#pragma once
// One layout of the main window: a tree of cells (LayoutSlot) with a name,
// an id (factory layouts -1, -2, ...; user layouts 0, 1, ...), a factory
// flag, named integer attributes and its own copy of the layout-property
// table with the values stored with it. Templates are Layout records too
// (only the name and the tree count).
//
// A copy takes the attributes, name, flag, id, tree and the property
// values (not applied to the tree).
//
// GUI thread.

#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <vector>

class LayoutFormTarget;
class XmlNodeRef;

class Layout : public LayoutPropertySet {
public:
    Layout() = default;
    ~Layout() override = default;
    Layout(const Layout&) = default;
    Layout& operator=(const Layout&) = default;

    std::map<Hcy::GP::String, int32_t> attributes;
    Hcy::GP::String name;
    bool factory = false;
    int32_t id = -1;
    bool busy = false;
    LayoutSlot root;

    // A LayoutEntry element: Name (not empty), Factory, ID, Attr1.. and the
    // first HMainContainer or VMainContainer as the tree.
    bool readXml(const XmlNodeRef& node, const std::vector<Layout>& templates);
    // A Template element: Name and its first Slot, HContainer or VContainer.
    bool readTemplateXml(const XmlNodeRef& node, const std::vector<Layout>& templates);

    void setAttribute(const Hcy::GP::String& attribute, int32_t value) { attributes[attribute] = value; }
    // 0 when absent.
    int32_t getAttribute(const Hcy::GP::String& attribute) const;
    void setSlotVisible(const Hcy::GP::String& cell, bool visible) { root.setVisibleByName(cell, visible); }
    // False when no cell has that name.
    bool isSlotVisible(const Hcy::GP::String& cell) const;
    // The value in the layout's own property set; -1 for an id not in it.
    int32_t getPropertyValue(int32_t propertyId) const;

    // rect {left, top, right, bottom} in and out: clamped to the tree's
    // minimum and maximum size, the size used written back.
    bool arrange(LayoutRect& rect);
    // Walks the placed tree into the target; at once when already walking.
    bool applyToForms(LayoutFormTarget& target);
    LayoutSize getMinimumSize() const { return root.getMinimumSize(); }
    LayoutSize getSize() const { return {root.width, root.height}; }
    // 1 factory, 2 user.
    int32_t kindMask() const { return factory ? 1 : 2; }
};
