/*
 * Holds a tree of nodes and shows it as a scrolling column of rows of equal height. The rows are
 * not stored: firstRow and nextNode derive them from the nodes' open flags, and the size, the
 * painting, the hit test and the keys follow that same order, so a row number and a y offset
 * convert into each other through rowStep. A change to the nodes or the look ends in invalidate,
 * which recounts the shown rows and their widest width before the pane is laid out; adding one
 * node updates these totals directly. Mouse, key and drag events change the flags and reach
 * listeners as TreeEventRecords. Positions are computed in 64 bits and clamped when handed on.
 */
#include "libs/tkl/TreeControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL {

namespace {

// Lets a group of reads or writes be checked once at its end; a stream without storage counts as
// failed.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// Half the int32 range, so that adding or subtracting two clamped values still fits: 1073741823 -
// (-1073741824) is exactly INT32_MAX.
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// Fills the fourth colour of the old record layout, a value read() takes from the stream and
// drops.
constexpr uint32_t kOldWriterColour = 0x80800000u;
constexpr uint32_t kRowSelectionColour = 0x80FFFFFFu;

} // namespace

// ---- nodes ---------------------------------------------------------------------------

void TreeNode::setText(const GP::String& text)
{
    m_text = text;
    // Makes the cached width stale: textWidth measures again when this differs from
    // m_fontGeneration. The control is not told, so the content size follows at its next
    // invalidate.
    m_measuredWith = 0;
    // The sort key changed: the siblings' order is checked again.
    if (m_parent) m_parent->m_childrenOrder = ChildrenOrder::Unchecked;
}

// Siblings are sorted by m_text, not by this text, so their order needs no new check here.
void TreeNode::setDisplayText(const GP::String& text)
{
    m_displayText = text;
    m_measuredWith = 0;
}

// The root exists for the control's whole life: deleteNode refuses it, and the walks below use it
// without a null check.
TreeControl::TreeControl() : m_root(new TreeNode)
{
    setTypeName(registeredTypeName());
    m_root->m_text = u"<root>";
    // With the root's row hidden, firstRow yields the top-level nodes only while the root shows
    // its children.
    m_root->expanded = true;
    setMargins(3);
    copyLookFrom();
    // Without a panel type the selection is drawn on a box around the text, not across the row;
    // see paintNode.
    m_row.setType(TextPanelNone);
    m_row.setSelectionColour(kRowSelectionColour);
    m_background.setType(TextPanelNone);
    setFocusable(true);
    updateContentSize();
}

// destroyChildren leaves the node it is given alive, so the root needs its own delete.
TreeControl::~TreeControl()
{
    destroyChildren(m_root);
    delete m_root;
}

void TreeControl::destroyChildren(TreeNode* node)
{
    if (!node) return;
    // Depth first with an explicit stack of nodes whose children still
    // need deleting: no recursion however deep the tree.
    std::vector<TreeNode*> pending(node->m_children.begin(), node->m_children.end());
    // The node outlives this call when it comes from deleteSubtree, so its list must not keep
    // pointers to deleted children.
    node->m_children.clear();
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        // The children move to the stack before their parent goes; after the delete nothing else
        // here would lead to them.
        pending.insert(pending.end(), n->m_children.begin(), n->m_children.end());
        n->m_children.clear();
        delete n;
    }
}

// A null parent means the root. The tree owns the returned node, and the pointer holds until the
// node or one of its ancestors is deleted.
TreeNode* TreeControl::addNode(TreeNode* parent, const GP::String& text, void* userData, bool sorted, TreeNode* after)
{
    auto* node = new TreeNode;
    node->m_text = text;
    node->userData = userData;
    insertNode(parent ? parent : m_root, node, sorted, after);
    // The content size grows by the new row when it is shown (a leaf adds
    // one row and its width): no walk over the rows shown already.
    if (isShown(node)) {
        // A node under a closed branch leaves the totals alone. A shown one adds a row: with a
        // step of 18, four rows grow from 72 to 90 pixels.
        ++m_shownRows;
        // Taking the maximum is enough because an added row cannot make the others narrower; a
        // removal needs the full walk.
        m_widestRow = std::max(m_widestRow, rowWidth(*node));
        m_contentWidth = clamp32(m_widestRow);
        m_contentHeight = clamp32(m_shownRows * rowStep());
    }
    // The usual invalidation (a subclass may hold it back for a batch),
    // without the walk when it comes now.
    m_sizeKeptByAddition = true;
    invalidate();
    // Cleared right after the call, so an invalidation that a subclass held back does the full
    // walk when it comes later.
    m_sizeKeptByAddition = false;
    return node;
}

// Looks at the ancestors alone, so the cost is the node's depth and not the number of rows.
bool TreeControl::isShown(const TreeNode* node) const
{
    if (node == m_root) return showRoot;
    for (const TreeNode* p = node->m_parent; p; p = p->m_parent)
        if (!showsChildren(p)) return false;
    return true;
}

// The same sum by which hitTest finds the end of the text. Depth 2 with an indent of 16, an icon
// of 8, a gap of 4 and a text of 50 gives 50 + 32 + 4 + 8 = 94.
int64_t TreeControl::rowWidth(TreeNode& node) const
{
    return int64_t(textWidth(node)) + int64_t(m_indent) * node.m_depth + int64_t(m_iconGap) + iconWidth();
}

// Links the node in without touching the size totals or repainting; addNode does both. A sorted
// node goes before the first sibling greater than it if its predecessor there is smaller, else to
// the end.
void TreeControl::insertNode(TreeNode* parent, TreeNode* node, bool sorted, TreeNode* after)
{
    node->m_parent = parent;
    // Depth is set for this one node, which is enough because it arrives without children.
    node->m_depth = parent->m_depth + 1;
    std::vector<TreeNode*>& kids = parent->m_children;
    size_t at = kids.size();
    if (sorted) {
        auto less = [this](const TreeNode* a, const TreeNode* b) {
            ++m_nodeVisits;
            return GP::compareStringsLocale(a->m_text.c_str(), b->m_text.c_str(), false) < 0;
        };
        using Order = TreeNode::ChildrenOrder;
        if (parent->m_childrenOrder == Order::Unchecked) {
            // Checked once; kept up to date by the sorted insertions after.
            bool ordered = true;
            // Asks whether the later sibling is less than the earlier one, so neighbours with
            // equal texts count as in order.
            for (size_t i = 0; ordered && i + 1 < kids.size(); ++i) ordered = !less(kids[i + 1], kids[i]);
            parent->m_childrenOrder = ordered ? Order::InOrder : Order::OutOfOrder;
        }
        // Has to come first: the branches below read kids.back() and kids.front().
        if (kids.empty()) {
            at = 0;
        } else if (parent->m_childrenOrder == Order::InOrder) {
            // Children in order: the first pair (a, b) with a < node < b is
            // found by a binary search, and a node that sorts after the last
            // child (the usual case) by one comparison. A text equal to a
            // sibling's has no such pair and goes to the end, as the rule
            // says.
            if (!less(node, kids.back())) {
                at = kids.size();
            } else {
                const auto j = size_t(std::upper_bound(kids.begin(), kids.end(), node, less) - kids.begin());
                // Equal texts fail the strict test. Adding c to a, c, e: upper_bound stops at e (j
                // = 2), but kids[1] is c, not less than c, so the node goes to the end, index 3.
                // Adding d passes, as c < d, and lands at 2.
                if (j == 0 || less(kids[j - 1], node)) at = j;
                else at = kids.size();
            }
            // Still in order when the node sorts between its neighbours.
            const bool afterPrevious = at == 0 || !less(node, kids[at - 1]);
            const bool beforeNext = at == kids.size() || !less(kids[at], node);
            // The c appended after e in that case breaks the order. Later sorted insertions then
            // take the linear walk, since a binary search needs ordered children.
            if (!afterPrevious || !beforeNext) parent->m_childrenOrder = Order::OutOfOrder;
        } else if (less(node, kids.front())) {
            // Children out of order: the rule's own walk.
            at = 0;
        } else {
            // Takes the first neighbouring pair that encloses the node, else the end set above.
            // Adding d to c, a, e: the pair c, a fails, a, e fits, so the index is 2.
            for (size_t i = 0; i + 1 < kids.size(); ++i) {
                if (less(kids[i], node) && less(node, kids[i + 1])) {
                    at = i + 1;
                    break;
                }
            }
        }
    } else {
        // A sibling hint from another parent is ignored and the node is appended.
        if (after && after->m_parent == parent) at = after->m_index + 1;
        // Unsorted: the order is checked again at the next sorted insertion.
        if (!kids.empty()) parent->m_childrenOrder = TreeNode::ChildrenOrder::Unchecked;
    }
    kids.insert(kids.begin() + std::ptrdiff_t(at), node);
    // Later siblings moved by one. deleteNode, nextNode and previousNode trust m_index to be the
    // position in the parent's list.
    for (size_t i = at; i < kids.size(); ++i) kids[i]->m_index = i;
}

// Has to run while the parent links still stand, before nodes are unlinked or deleted. withRoot
// tells whether the removed node goes too or just what lies below it.
void TreeControl::forgetPointers(const TreeNode* removed, bool withRoot)
{
    // Anything that points into the removed part is dropped.
    auto inside = [&](const TreeNode* n) {
        if (!n) return false;
        if (n == removed) return withRoot;
        for (const TreeNode* p = n->m_parent; p; p = p->m_parent)
            if (p == removed) return true;
        return false;
    };
    if (inside(m_anchor)) m_anchor = nullptr;
    if (inside(m_dropHover)) m_dropHover = nullptr;
}

// Removes the node with its whole subtree. Listeners get no event for it, not even when a selected
// node goes.
bool TreeControl::deleteNode(TreeNode* node)
{
    if (!node || node == m_root || !node->m_parent) return false;
    forgetPointers(node, true);
    TreeNode* parent = node->m_parent;
    std::vector<TreeNode*>& kids = parent->m_children;
    // Erasing by m_index avoids a search and relies on the numbering that insertNode and the next
    // line keep.
    kids.erase(kids.begin() + std::ptrdiff_t(node->m_index));
    for (size_t i = node->m_index; i < kids.size(); ++i) kids[i]->m_index = i;
    // Children in order stay in order; others may have become so.
    if (parent->m_childrenOrder == TreeNode::ChildrenOrder::OutOfOrder)
        parent->m_childrenOrder = TreeNode::ChildrenOrder::Unchecked;
    destroyChildren(node);
    delete node;
    invalidate();
    return true;
}

// Empties the node but keeps it, with its flags; pointers to the node itself stay valid, hence the
// false.
void TreeControl::deleteSubtree(TreeNode* node)
{
    if (!node || node->m_children.empty()) return;
    forgetPointers(node, false);
    destroyChildren(node);
    invalidate();
}

void TreeControl::expandNode(TreeNode* node)
{
    if (!node) return;
    if (!node->expanded) {
        node->expanded = true;
        // The flag is set before listeners run, so children they add here count as shown if the
        // node's ancestors are open. The node is not used after this call.
        notify(EventNodeExpanded, 0, nullptr, 0, 0, node);
    }
    invalidate();
}

void TreeControl::collapseNode(TreeNode* node)
{
    if (!node || !node->expanded) return;
    node->expanded = false;
    notify(EventNodeCollapsed, 0, nullptr, 0, 0, node);
    invalidate();
}

// Closes the node itself last, and reports just the nodes that were open. For a (with a1) and b
// under the node, the order is a1, a, b, node. Nodes must stay in place while listeners run: the
// stack holds plain pointers.
void TreeControl::collapseAll(TreeNode* node)
{
    if (!node) return;
    // Post-order without recursion: children before their parent.
    std::vector<std::pair<TreeNode*, size_t>> stack{{node, 0}};
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next < n->m_children.size()) {
            // Copied out because emplace_back may move the stack's storage and leave n and next
            // dangling; the loop then starts again with fresh references.
            TreeNode* child = n->m_children[next++];
            stack.emplace_back(child, 0);
            continue;
        }
        // n refers into the stack entry that pop_back removes, so the pointer is copied first.
        TreeNode* done = n;
        stack.pop_back();
        if (done->expanded) {
            done->expanded = false;
            notify(EventNodeCollapsed, 0, nullptr, 0, 0, done);
        }
    }
    invalidate();
}

// Selects without telling listeners: the null record keeps clearSelection quiet too. A null node
// just clears the selection.
void TreeControl::selectNode(TreeNode* node)
{
    clearSelection(nullptr, nullptr);
    if (node) node->selected = true;
    invalidate();
}

// Walks the given subtree, or the whole tree for null, closed branches included. With a record,
// each deselected node is reported; without one the change is silent. Listeners must leave the
// nodes in place, as pending holds plain pointers.
void TreeControl::clearSelection(TreeNode* node, TreeEventRecord* record)
{
    TreeNode* top = node ? node : m_root;
    std::vector<TreeNode*> pending{top};
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        if (n->selected) {
            n->selected = false;
            if (record) {
                // A copy per node leaves the caller's record as it was, ready to be the pattern
                // for the next one.
                TreeEventRecord r = *record;
                r.node = n;
                notifyListeners(EventNodeDeselected, &r);
            }
        }
        // Reversed, so the walk meets the nodes in display order.
        for (auto it = n->m_children.rbegin(); it != n->m_children.rend(); ++it) pending.push_back(*it);
    }
    invalidate();
}

// With several nodes selected, the first in display order wins. Closed branches are searched too,
// so the result may have no row; onKey allows for that.
TreeNode* TreeControl::getSelectedNode() const
{
    std::vector<TreeNode*> pending{m_root};
    while (!pending.empty()) {
        TreeNode* n = pending.back();
        pending.pop_back();
        if (n->selected) return n;
        for (auto it = n->m_children.rbegin(); it != n->m_children.rend(); ++it) pending.push_back(*it);
    }
    return nullptr;
}

// The one test for an open branch. expandAll overrides a closed flag, so closing a node then
// changes no rows.
bool TreeControl::showsChildren(const TreeNode* node) const
{
    return node && (expandAll || node->expanded || (node->expandWhenSelected && node->selected));
}

// Goes down into an open branch, else climbs until an ancestor has a following sibling. With a
// open (a1, a2) and then b: a, a1, a2, b, null. The node is assumed to be shown itself.
TreeNode* TreeControl::nextNode(TreeNode* node) const
{
    if (!node) return nullptr;
    if (showsChildren(node) && node->hasChildren()) return node->m_children.front();
    for (TreeNode* n = node; n && n->m_parent; n = n->m_parent) {
        const std::vector<TreeNode*>& siblings = n->m_parent->m_children;
        if (n->m_index + 1 < siblings.size()) return siblings[n->m_index + 1];
    }
    return nullptr;
}

// The way back through nextNode's order: from b to a2 in that example, from a1 to a. It stops
// below the root, even when the root has a row.
TreeNode* TreeControl::previousNode(TreeNode* node) const
{
    if (!node || !node->m_parent) return nullptr;
    TreeNode* parent = node->m_parent;
    if (node->m_index == 0) return parent == m_root ? nullptr : parent;
    // The last shown node of the previous sibling's subtree.
    TreeNode* n = parent->m_children[node->m_index - 1];
    while (showsChildren(n) && n->hasChildren()) n = n->m_children.back();
    return n;
}

// Start of the row walks; null means that there are no rows.
TreeNode* TreeControl::firstRow() const
{
    if (showRoot) return m_root;
    return showsChildren(m_root) && m_root->hasChildren() ? m_root->m_children.front() : nullptr;
}

int32_t TreeControl::rowCount() const
{
    int32_t count = 0;
    for (TreeNode* n = firstRow(); n; n = nextNode(n)) ++count;
    return count;
}

// Gives -1 for a node without a row. Testing the ancestors first spares a walk over the rows for a
// node in a closed branch.
int32_t TreeControl::rowOf(const TreeNode* node) const
{
    if (!node) return -1;
    // Shown only when every ancestor shows its children.
    for (const TreeNode* p = node->m_parent; p; p = p->m_parent)
        if (!showsChildren(p)) return -1;
    if (node == m_root && !showRoot) return -1;
    int32_t row = 0;
    for (TreeNode* n = firstRow(); n; n = nextNode(n), ++row)
        if (n == node) return row;
    return -1;
}

// Counts from the first row, so the cost grows with the row number. A row past the end gives null.
TreeNode* TreeControl::nodeAtRow(int32_t row) const
{
    if (row < 0) return nullptr;
    TreeNode* n = firstRow();
    for (int32_t i = 0; n && i < row; ++i) n = nextNode(n);
    return n;
}

bool TreeControl::scrollToNode(TreeNode* node, bool expandParents)
{
    if (!node) return false;
    // Opens the branches without EventNodeExpanded, so listeners that fill nodes on that event are
    // not called.
    if (expandParents)
        for (TreeNode* p = node->m_parent; p; p = p->m_parent) p->expanded = true;
    // The newly opened rows must be in the content size before scrollTo moves within it.
    invalidate();
    const int32_t row = rowOf(node);
    if (row < 0) return false;
    const int64_t step = rowStep();
    const int64_t middle = int64_t(row) * step + step / 2;
    // Centres the row; offsets go negative as the view moves down. With a step of 20, row 10 has
    // its middle at 210; in a view of 100 the offset is 50 - 210 = -160, which puts the row at 40
    // to 60.
    scrollTo(offsetX(), clamp32(int64_t(viewport().height()) / 2 - middle));
    invalidate();
    return true;
}

// Joins the texts below the ancestor down to the node, the ancestor left out: a, b and '/' give
// "a/b". The same node for both gives true and an empty path.
bool TreeControl::getNodePath(const TreeNode* ancestor, const TreeNode* node, char16_t separator, GP::String& out)
{
    out.clear();
    if (!ancestor || !node) return false;
    std::vector<const TreeNode*> chain;
    const TreeNode* n = node;
    for (; n && n != ancestor; n = n->m_parent) chain.push_back(n);
    // The climb ran past the root without meeting the ancestor.
    if (n != ancestor) return false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) out.push_back(separator);
        out += (*it)->m_text;
    }
    return true;
}

// ---- look ----------------------------------------------------------------------------

void TreeControl::setPanelType(uint32_t type)
{
    m_row.setType(type);
    invalidate();
}

void TreeControl::setRowColour(uint32_t argb)
{
    m_row.setColour(argb);
    invalidate();
}

void TreeControl::setRowFontId(uint32_t id)
{
    setTextFont(m_row, id);
    // Before invalidate, whose walk over the rows reads the cached text widths.
    fontChanged();
    // A record height of 0 stands for an automatic height, which depends on the font and the icon.
    if (m_recordRowHeight == 0) computeAutoRowHeight();
    invalidate();
}

void TreeControl::setSelectionColour(uint32_t argb)
{
    if (m_row.setSelectionColour(argb)) invalidate();
}

void TreeControl::setHighlightColour(uint32_t argb)
{
    if (m_row.setHighlightColour(argb)) invalidate();
}

void TreeControl::setUseSelectedTextColour(bool on)
{
    if (m_row.setUseSelectedTextColour(on)) invalidate();
}

void TreeControl::setIconPictureId(uint32_t id)
{
    if (id == m_iconId) return;
    // The old picture is released by m_iconId, so this has to come before the new id is stored.
    releaseIcon();
    m_iconId = id;
    // Without a form just the id is kept, and setForm acquires the picture.
    if (id && form()) m_icon = acquirePicture(id);
    if (m_recordRowHeight == 0) computeAutoRowHeight();
    invalidate();
}

void TreeControl::setRowHeight(int32_t height)
{
    // This is the setting that write() stores; m_rowHeight is the height in use. Zero or less asks
    // for the automatic height.
    m_recordRowHeight = std::max(0, height);
    if (m_recordRowHeight == 0) computeAutoRowHeight();
    else m_rowHeight = m_recordRowHeight;
    invalidate();
}

// The spacing stops at 0, while the gap and the indent may be negative and pull the text or the
// deeper rows to the left.
void TreeControl::setRowSpacing(int32_t spacing) { update(m_rowSpacing, std::max(0, spacing)); }
void TreeControl::setIconGap(int32_t gap) { update(m_iconGap, gap); }
void TreeControl::setIndent(int32_t indent) { update(m_indent, indent); }

// Without a picture the space stays reserved; a node with a negative frame gets its "+" there.
int32_t TreeControl::iconWidth() const { return m_icon ? m_icon->getFrameWidth() : kFallbackSize; }

int32_t TreeControl::iconHeight() const { return m_icon ? m_icon->getFrameHeight() : kFallbackSize; }

// The larger of text line and icon: a line of 14 with an icon of 16 gives rows of 16. The row's
// margins are not added.
void TreeControl::computeAutoRowHeight()
{
    const Font* font = m_row.fontRef().get();
    const int32_t line = font ? font->lineHeight() : kFallbackSize;
    m_rowHeight = std::max(line, iconHeight());
}

// Measures a text once per font generation and keeps the result in the node, which is why the node
// is not const. Without a font the width is 0.
int32_t TreeControl::textWidth(TreeNode& node) const
{
    if (node.m_measuredWith != m_fontGeneration) {
        const Font* font = m_row.fontRef().get();
        node.m_textWidth = font ? font->measureText(node.shownText()) : 0;
        node.m_measuredWith = m_fontGeneration;
        ++m_measurements;
    }
    return node.m_textWidth;
}

// ---- the pane ------------------------------------------------------------------------

void TreeControl::updateContentSize()
{
    // Hidden rows count neither for the height nor for the width. The cost is one step per shown
    // row, plus a measurement where the cached width is stale.
    int64_t width = 0, rows = 0;
    for (TreeNode* n = firstRow(); n; n = nextNode(n)) {
        ++m_nodeVisits;
        ++rows;
        width = std::max(width, rowWidth(*n));
    }
    // Kept unclamped as the base from which addNode grows the size.
    m_shownRows = rows;
    m_widestRow = width;
    m_contentWidth = clamp32(width);
    m_contentHeight = clamp32(rows * rowStep());
}

void TreeControl::getContentSize(int32_t& width, int32_t& height)
{
    width = m_contentWidth;
    height = m_contentHeight;
}

void TreeControl::invalidate(uint32_t mask)
{
    // Size first, then layout: laying out with the old totals would leave the pane with a wrong
    // scroll range.
    if (!m_sizeKeptByAddition) updateContentSize();
    layout();
    ScrollablePaneControl::invalidate(mask);
}

// ---- attachment ----------------------------------------------------------------------

void TreeControl::releaseIcon()
{
    // Runs while m_iconId still names the acquired picture; clearing m_icon makes a second call
    // harmless.
    if (m_icon) releasePicture(m_iconId);
    m_icon = nullptr;
}

void TreeControl::setForm(Form* form)
{
    ScrollablePaneControl::setForm(form);
    if (form) {
        m_row.acquire(form->getPictureManager(), form->getFontManager());
        resolveTextPanel(m_background);
        // The test on m_icon keeps a picture that is already held from being acquired twice.
        if (!m_icon && m_iconId) m_icon = acquirePicture(m_iconId);
    }
    // Also done when the form is null, since row height and text widths depend on which font and
    // icon are at hand.
    fontChanged();
    if (m_recordRowHeight == 0) computeAutoRowHeight();
    invalidate();
}

void TreeControl::detachFromForm()
{
    // The icon, font and panel pictures go back before the base call, while form() still leads to
    // the managers they came from.
    releaseIcon();
    if (Form* f = form()) m_row.release(f->getPictureManager(), f->getFontManager());
    releaseTextPanel(m_background);
    ScrollablePaneControl::detachFromForm();
}

// ---- painting ------------------------------------------------------------------------

void TreeControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    {
        UIA::PictureClipScope clip(picture, rect);
        m_background.draw(picture, rect, 0, rect);
    }
    ScrollablePaneControl::paint(picture);
    // Rows scrolled halfway out reach past the viewport, so they are clipped to it and to the area
    // being repainted.
    UIA::Rect clip = viewport();
    if (picture.isClipping() && !clip.intersect(picture.clipRect())) return;
    if (clip.isEmpty()) return;
    UIA::PictureClipScope inView(picture, clip);
    paintRows(picture, clip);
}

void TreeControl::paintRows(UIA::Picture& picture, const UIA::Rect& clip)
{
    const UIA::Rect& view = viewport();
    const int64_t step = rowStep();
    int64_t y = int64_t(view.top) + offsetY();
    const int64_t left = int64_t(view.left) + offsetX();
    TreeNode* n = firstRow();
    // Rows above the clip: skipped by counting, never measured or drawn.
    if (step > 0 && y + step <= clip.top) {
        // With the first row at y = -100, a step of 20 and a clip starting at 50, skip is 150 / 20
        // = 7 and y becomes 40: row 7 covers 40 to 60 and is the first one needed.
        const int64_t skip = (int64_t(clip.top) - y) / step;
        for (int64_t i = 0; n && i < skip; ++i) n = nextNode(n);
        y += skip * step;
    }
    // Advancing by at least 1 ends the loop even if the step is 0.
    for (; n && y < clip.bottom; n = nextNode(n), y += std::max<int64_t>(step, 1)) {
        // The row ends above the clip and just the spacing below it reaches in, so there is
        // nothing to draw.
        if (y + m_rowHeight <= clip.top) continue;
        paintNode(picture, *n, clamp32(left + int64_t(m_indent) * n->m_depth), clamp32(y), clip);
    }
}

void TreeControl::paintNode(UIA::Picture& picture, TreeNode& node, int32_t x, int32_t y, const UIA::Rect& clip)
{
    const UIA::Rect& view = viewport();
    // A selected node with expandWhenSelected gets the open icon even if it has no children.
    const bool open = (showsChildren(&node) && node.hasChildren()) || (node.expandWhenSelected && node.selected);
    const int32_t frame = open ? node.openIconFrame : node.iconFrame;
    const bool rowHasType = m_row.type() != TextPanelNone;
    const UIA::Rect row{view.left, y, view.right, clamp32(int64_t(y) + m_rowHeight)};
    // Paired with endRow below. Selection is passed on for a row with a panel type; without one,
    // the text box further down shows it.
    m_row.beginRow(picture, row, node.selected && rowHasType, &node == m_dropHover);
    // A colour panel fills what it is given to update: the row only.
    const UIA::Rect update = row.intersected(clip);
    if (!update.isEmpty()) m_row.draw(picture, row, m_row.look(), update);
    const bool selectedLook = m_row.useSelectedTextColour() && m_row.look() == DETAIL::SelectableTextPanelItem::LookSelected;
    const int32_t iconW = iconWidth();
    const UIA::Rect iconBox{x, y, clamp32(int64_t(x) + iconW), row.bottom};
    // A frame of 0 or more needs the picture; a negative one asks for the "+" text instead,
    // picture or not.
    if (frame >= 0 && m_icon) picture.drawFrame(x, y, *m_icon, frame);
    else if (frame < 0) m_row.drawText(picture, iconBox, u"+", selectedLook, 0);
    const int64_t textLeft = int64_t(x) + iconW + m_iconGap;
    const GP::String& text = node.shownText();
    if (node.selected && !rowHasType) {
        // drawText takes the margins off its box again: a text of 50 with margins of 1 needs 52 to
        // keep its full width.
        const int64_t width = int64_t(textWidth(node)) + m_row.leftMargin() + m_row.rightMargin();
        const UIA::Rect box{clamp32(textLeft), y, clamp32(textLeft + width), row.bottom};
        m_row.drawText(picture, box, text.c_str(), true, 0);
    } else {
        // Text starting beyond the right edge would give a box with right less than left; the
        // maximum makes it empty instead.
        const UIA::Rect box{clamp32(textLeft), y, std::max(view.right, clamp32(textLeft)), row.bottom};
        m_row.drawText(picture, box, text.c_str(), selectedLook, 0);
    }
    m_row.endRow(picture, row);
}

// ---- hit test ------------------------------------------------------------------------

TreeNode* TreeControl::hitTest(UIA::Point point, bool* onIcon) const
{
    // Set at once so that the caller gets a defined value on the early returns too.
    if (onIcon) *onIcon = false;
    const UIA::Rect& view = viewport();
    if (!view.contains(point)) return nullptr;
    const int64_t step = rowStep();
    if (step <= 0) return nullptr;
    const int64_t dy = int64_t(point.y) - (int64_t(view.top) + offsetY());
    // Needed before the division, which rounds towards zero: -5 / 20 is 0 and would hit the first
    // row.
    if (dy < 0) return nullptr;
    // With a view top of 10, an offset of -40 and a step of 20, a point at y = 35 gives dy = 65
    // and row 3. The spacing below a row belongs to that row.
    TreeNode* node = nodeAtRow(clamp32(dy / step));
    if (!node) return nullptr;
    const int64_t x = int64_t(view.left) + offsetX() + int64_t(m_indent) * node->m_depth;
    const int64_t iconEnd = x + iconWidth() + m_iconGap;
    int64_t from = x, to = iconEnd + textWidth(*node);
    if (fullRowHit) {
        // The whole line hits the node, but the icon test below stays the same, so a point in the
        // indent left of the icon counts as on the icon.
        from = view.left;
        to = view.right;
    }
    if (point.x < from || point.x >= to) return nullptr;
    if (onIcon) *onIcon = point.x < iconEnd - iconHitInset;
    return node;
}

// ---- input ---------------------------------------------------------------------------

void TreeControl::notify(int32_t event, int32_t sourceType, const void* input, int32_t x, int32_t y, TreeNode* node)
{
    // The record lives on the stack, so listeners may use it during the call but not keep its
    // address.
    TreeEventRecord record{sourceType, input, x, y, node};
    notifyListeners(event, &record);
}

bool TreeControl::handleEvent(int32_t type, void* event) { return ScrollablePaneControl::handleEvent(type, event); }

bool TreeControl::handleControlEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventTimer:
        // The timer moves the offset by the current speed while a drag stays near an edge; the
        // base class still gets the tick.
        if (m_autoScroll != 0) {
            scrollTo(offsetX(), clamp32(int64_t(offsetY()) + m_autoScroll));
            invalidate();
        }
        return ScrollablePaneControl::handleControlEvent(type, event);
    case UIA::EventMouse: return onMouseButton(type, event);
    case UIA::EventKeyDown: return onKey(event) || ScrollablePaneControl::handleControlEvent(type, event);
    case UIA::EventMouseMove:
    case UIA::EventMouseDrag:
        // A press on a node arms the drag and the first move reports it. Disarming before the call
        // limits this to one EventTreeDrag per press.
        if (m_dragArmed) {
            m_dragArmed = false;
            TreeEventRecord record;
            record.sourceType = UIA::EventMouseMove;
            record.event = event;
            notifyListeners(EventTreeDrag, &record);
            return true;
        }
        return false;
    case UIA::EventMouseLeave:
        m_dragArmed = false;
        setDropHover(nullptr);
        return false;
    case UIA::EventDragOver:
    case UIA::EventDrop:
    case UIA::EventDragLeave: return onDrag(type, event);
    default: return ScrollablePaneControl::handleControlEvent(type, event);
    }
}

bool TreeControl::onMouseButton(int32_t type, void* event)
{
    if (!event) return false;
    const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
    const UIA::Point point{mouse.x, mouse.y};
    bool onIcon = false;
    TreeNode* node = hitTest(point, &onIcon);
    // Listeners hear of the event first, whatever the button or action and also when no node was
    // hit.
    notify(EventTreeMouse, type, event, mouse.x, mouse.y, node);
    if (mouse.button != UIA::MouseLeft) return true;
    if (mouse.action == UIA::MouseUp) {
        m_dragArmed = false;
        return true;
    }
    // The keyboard focus goes with a press as for every control.
    ScrollablePaneControl::handleControlEvent(type, event);
    if (!node) return true;
    if (mouse.action == UIA::MouseDoubleClick) {
        // On the icon a double click changes nothing more, so the second press does not toggle the
        // node back.
        if (!onIcon) {
            // Here listeners run before the flag flips and still see the old state; after a click
            // on the icon they see the new one.
            notify(node->expanded ? EventNodeCollapsed : EventNodeExpanded, type, event, mouse.x, mouse.y, node);
            node->expanded = !node->expanded;
            invalidate();
        }
        return true;
    }
    if (onIcon) {
        node->expanded = !node->expanded;
        notify(node->expanded ? EventNodeExpanded : EventNodeCollapsed, type, event, mouse.x, mouse.y, node);
        invalidate();
        return true;
    }
    // The node stays null because clearSelection fills it in for each node it reports.
    TreeEventRecord record{type, event, mouse.x, mouse.y, nullptr};
    // A press on the root's row clears the selection and does not select the root.
    if (node == m_root) {
        clearSelection(nullptr, &record);
        return true;
    }
    const bool was = node->selected;
    // A plain press on a node already selected keeps the other selected nodes, so with a and b
    // selected, pressing b leaves both for a drag and sends no selection event.
    if (multiSelect && (mouse.modifiers & UIA::ModifierShift)) {
        node->selected = !node->selected;
    } else if (!node->selected) {
        // Clearing comes before the flag is set, or the new selection would be wiped with the old.
        clearSelection(nullptr, &record);
        node->selected = true;
    }
    m_anchor = node;
    if (node->selected != was) notify(node->selected ? EventNodeSelected : EventNodeDeselected, type, event, mouse.x,
                                      mouse.y, node);
    if (dragEnabled) m_dragArmed = true;
    invalidate();
    return true;
}

bool TreeControl::onKey(void* event)
{
    if (!event || !hasFocus()) return false;
    const auto& key = *static_cast<const UIA::KeyEvent*>(event);
    // A key held with a modifier is someone else's (a mapping's, a menu's).
    if (key.keyCode & UIA::KeyCodeModifierMask) return false;
    const uint32_t code = key.keyCode & UIA::KeyCodeKeyMask;
    if (code != UIA::KeyUp && code != UIA::KeyDown && code != UIA::KeyLeft && code != UIA::KeyRight &&
        code != UIA::KeyEnter)
        return false;
    TreeNode* selected = getSelectedNode();
    // A selection inside a closed branch is not a row: the keys start at
    // its nearest shown ancestor.
    while (selected && rowOf(selected) < 0) selected = selected->m_parent;
    if (selected == m_root && !showRoot) selected = nullptr;
    if (!selected) {
        TreeNode* first = firstRow();
        // The root's row, when shown, stands for the whole tree: the first
        // node below it is the first to select.
        if (first == m_root) first = nextNode(m_root);
        // Enter has nothing to open without a selection, yet the key still counts as handled.
        if (first && code != UIA::KeyEnter) selectByKey(first, event);
        return true;
    }
    switch (code) {
    case UIA::KeyUp:
        if (TreeNode* previous = previousNode(selected)) selectByKey(previous, event);
        break;
    case UIA::KeyDown:
        if (TreeNode* next = nextNode(selected)) selectByKey(next, event);
        break;
    case UIA::KeyRight:
        if (!showsChildren(selected)) {
            // As a click on its icon: a node whose children are read when
            // it opens has none yet.
            selected->expanded = true;
            notify(EventNodeExpanded, UIA::EventKeyDown, event, 0, 0, selected);
            invalidate();
        } else if (selected->hasChildren()) {
            // An open branch: Right moves into it. An open node without children stays selected.
            selectByKey(selected->m_children.front(), event);
        }
        break;
    case UIA::KeyLeft:
        // With expandAll set, closing would change no rows, so Left goes straight to the parent.
        // Otherwise the first Left closes the node and the next one moves up.
        if (selected->expanded && !expandAll) {
            selected->expanded = false;
            notify(EventNodeCollapsed, UIA::EventKeyDown, event, 0, 0, selected);
            invalidate();
        } else if (selected->m_parent && (selected->m_parent != m_root || showRoot)) {
            selectByKey(selected->m_parent, event);
        }
        break;
    default: // Enter
        selected->expanded = !selected->expanded;
        notify(selected->expanded ? EventNodeExpanded : EventNodeCollapsed, UIA::EventKeyDown, event, 0, 0, selected);
        invalidate();
        break;
    }
    return true;
}

// The previous nodes are deselected without an event; listeners hear just of the new selection,
// after it has been scrolled into view.
void TreeControl::selectByKey(TreeNode* node, void* event)
{
    clearSelection(nullptr, nullptr);
    node->selected = true;
    m_anchor = node;
    scrollIntoView(node);
    invalidate();
    notify(EventNodeSelected, UIA::EventKeyDown, event, 0, 0, node);
    // A listener may have changed the nodes: the selection is looked up
    // again, not the node kept.
    if (TreeNode* now = getSelectedNode()) scrollIntoView(now);
}

void TreeControl::scrollIntoView(const TreeNode* node)
{
    const int32_t row = rowOf(node);
    if (row < 0) return;
    const int64_t step = rowStep();
    const int64_t top = int64_t(row) * step;
    const int64_t bottom = top + m_rowHeight;
    const int64_t shownTop = -int64_t(offsetY());
    const int64_t height = viewport().height();
    // Scrolls no further than needed, and not at all for a row in full view. With a view of 100,
    // an offset of 0 and a row from 120 to 138, the offset becomes 100 - 138 = -38 and the row
    // ends at the lower edge.
    if (top < shownTop) scrollTo(offsetX(), clamp32(-top));
    else if (bottom > shownTop + height) scrollTo(offsetX(), clamp32(height - bottom));
    else return;
    invalidate();
}

void TreeControl::setAutoScroll(int32_t speed)
{
    if (speed == m_autoScroll) return;
    // The tick subscription lasts exactly as long as the speed is not 0; going from one such speed
    // to another leaves it alone.
    if (m_autoScroll == 0) addTick(kAutoScrollTick, 0);
    if (speed == 0) removeTick(kAutoScrollTick);
    m_autoScroll = speed;
}

void TreeControl::setDropHover(TreeNode* node)
{
    // Drag events repeat over the same node, and each invalidate walks the shown rows.
    if (node == m_dropHover) return;
    m_dropHover = node;
    invalidate();
}

bool TreeControl::onDrag(int32_t type, void* event)
{
    auto* drag = static_cast<UIA::DragDropEvent*>(event);
    switch (type) {
    case UIA::EventDragOver: {
        if (!dropEnabled || !drag) return false;
        const UIA::Point point{drag->x, drag->y};
        TreeNode* node = hitTest(point);
        TreeEventRecord record{type, event, drag->x, drag->y, node};
        const bool accepted = notifyListeners(EventTreeDragOver, &record);
        // A refused node gets no hover mark, but scrolling near the edges goes on so that the drag
        // can reach other rows.
        if (!accepted) node = nullptr;
        const UIA::Rect& view = viewport();
        int32_t speed = 0;
        // Faster towards the edge, within the zone: 5 pixels below the top gives -5 + 20 = 15, 5
        // above the bottom gives 5 - 20 = -15. A positive speed raises the offset and brings
        // earlier rows into view.
        if (point.y < view.top + kAutoScrollZone) speed = view.top - point.y + 20;
        else if (point.y > view.bottom - kAutoScrollZone) speed = view.bottom - point.y - 20;
        setAutoScroll(speed);
        setDropHover(node);
        if (accepted) drag->setResult(this, UIA::DropEffectCopy);
        // The form keeps a scrolling control as the target.
        if (m_autoScroll != 0) drag->acceptingTarget = static_cast<UIA::EventTarget*>(static_cast<Control*>(this));
        return accepted;
    }
    case UIA::EventDrop: {
        // The target is the node marked by the last drag-over, null if that was refused; the
        // position is not tested again.
        TreeEventRecord record{type, event, drag ? drag->x : 0, drag ? drag->y : 0, m_dropHover};
        const bool taken = notifyListeners(EventTreeDrop, &record);
        setAutoScroll(0);
        return taken;
    }
    case UIA::EventDragLeave:
        setDropHover(nullptr);
        setAutoScroll(0);
        return true;
    default: return false;
    }
}

// ---- records -------------------------------------------------------------------------

bool TreeControl::read(GP::Stream& stream)
{
    // The plain control part comes first; the pane's own part follows much later, and just from
    // version 6 on.
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("TreeControl_TKL", 1, "Invalid Tree control resource version!");
    // Versions 0 and 1 carry nothing more, so the current settings stay.
    if (version < 2) return true;
    // Held in locals until the rest has been read: a record that breaks off leaves these five
    // settings as they were.
    const bool multi = stream.readInt8() != 0;
    const int32_t spacing = stream.readInt32();
    const int32_t gap = stream.readInt32();
    const int32_t indentValue = stream.readInt32();
    const uint32_t iconId = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    Form* f = form();
    PictureManager* pictures = f ? f->getPictureManager() : nullptr;
    FontManager* fonts = f ? f->getFontManager() : nullptr;
    if (version <= 4) {
        const uint32_t backgroundColour = uint32_t(stream.readInt32());
        const uint32_t rowColour = uint32_t(stream.readInt32());
        const uint32_t selection = uint32_t(stream.readInt32());
        // Read and dropped to keep the position; the same goes for the byte in version 4.
        stream.readInt32();
        if (version == 4) stream.readInt8();
        DETAIL::FontRef font;
        if (version >= 3 && !font.read(stream)) return false;
        if (!streamGood(stream)) return false;
        m_row.setLeftMargin(1);
        m_row.setRightMargin(1);
        m_row.setTopMargin(1);
        m_row.setBottomMargin(1);
        m_background.setColour(backgroundColour);
        // These versions have no panel type, so the alpha decides: 0x00FFFFFF gives no background,
        // 0x80FFFFFF a coloured one.
        m_background.setType((backgroundColour & 0xFF000000u) ? TextPanelColour : TextPanelNone);
        m_row.setColour(rowColour);
        // The record has no colours for the pane's own parts, so they take the row's.
        setPanelsColour(rowColour);
        setTracksColour(rowColour);
        setPart9Colour(rowColour);
        m_row.setSelectionColour(selection);
        if (version >= 3) setTextFont(m_row, font.id());
        m_recordRowHeight = 0;
    } else {
        const int32_t height = stream.readInt32();
        if (!streamGood(stream)) return false;
        // What the panels hold is given back before read replaces the ids behind it, and acquired
        // anew below if there is a form.
        m_row.release(pictures, fonts);
        m_background.release(pictures, fonts);
        if (!m_row.read(stream) || !m_background.read(stream)) return false;
        if (version >= 6 && !readPane(stream)) return false;
        m_recordRowHeight = std::max(0, height);
        if (f) {
            m_row.acquire(pictures, fonts);
            m_background.acquire(pictures, fonts);
        }
    }
    multiSelect = multi;
    m_rowSpacing = spacing;
    m_iconGap = gap;
    m_indent = indentValue;
    if (iconId != m_iconId) {
        // As in setIconPictureId, the release needs the old id.
        releaseIcon();
        m_iconId = iconId;
        if (iconId && f) m_icon = acquirePicture(iconId);
    }
    // Font, icon and spacing are settled by now; widths and row height have to be renewed before
    // invalidate adds them up.
    fontChanged();
    if (m_recordRowHeight == 0) computeAutoRowHeight();
    else m_rowHeight = m_recordRowHeight;
    invalidate();
    return true;
}

bool TreeControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const uint32_t writing = getResourceWritingVersion();
    // For these writing versions the layout is the one read() expects of version 4: four colours,
    // a byte and a font. Row height, margins and panel types are not stored, so the height reads
    // back as automatic.
    const bool old = writing == 0x3000000u || writing == 0x3000004u || writing == 0x3000005u;
    bool good = stream.writeInt32(int32_t(old ? kOldPartVersion : kPartVersion)) == 4;
    // The write stands left of "&& good", so it is carried out even after an earlier one failed.
    good = stream.writeInt8(int8_t(multiSelect ? 1 : 0)) == 1 && good;
    for (int32_t v : {m_rowSpacing, m_iconGap, m_indent, int32_t(m_iconId)}) good = stream.writeInt32(v) == 4 && good;
    if (old) {
        for (uint32_t v : {m_background.colour(), m_row.colour(), m_row.selectionColour(), kOldWriterColour})
            good = stream.writeInt32(int32_t(v)) == 4 && good;
        good = stream.writeInt8(0) == 1 && good;
        good = m_row.fontRef().write(stream) && good;
    } else {
        // Stores the setting, not the height in use, so an automatic height stays automatic. The
        // order here has to match the last branch of read().
        good = stream.writeInt32(m_recordRowHeight) == 4 && good;
        good = m_row.write(stream) && good;
        good = m_background.write(stream) && good;
        good = writePane(stream) && good;
    }
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
