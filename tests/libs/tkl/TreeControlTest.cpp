// The tree view: its nodes (insertion, deletion, expansion, selection, the
// display order, paths, scrolling to a node), its input (clicks on icons,
// texts and the root, Shift, double clicks, drags armed, the hit area), its
// painting (indent, "+", the open icon, the selected text's highlight,
// automatic row height), drags over it with their scrolling, and its
// records.

#include "libs/tkl/TreeControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Hcy;
using Hcy::TKL::TreeControl;
using Hcy::TKL::TreeEventRecord;
using Hcy::TKL::TreeNode;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;
using ToolkitResources::Bytes;
using ToolkitResources::Writer;

namespace {

// Ids under which SetUp adds its resources. The font record kFont names kGlyphs as its glyph
// strip, while the PM index lists the two icon pictures.
constexpr uint32_t kGlyphs = 900;
constexpr uint32_t kIcon = 901;
constexpr uint32_t kFont = 902;
constexpr uint32_t kTallIcon = 903;
// The low byte is zero so that the strip can put the cell number there: cell 0x4D ('M') is painted
// 0xFF40004D. A test can therefore read which character was drawn from a single pixel, as
// kGlyphBase | u'M'.
constexpr uint32_t kGlyphBase = 0xFF400000;
constexpr uint32_t kIconColour = 0xFF00FF00;
// paint() fills the picture with this colour first, so an expectation of kCanvas means that the
// tree left the pixel alone.
constexpr uint32_t kCanvas = 0xFF000000;

// One tree event as the listener saw it. The node pointer is borrowed from the tree and dangles
// once that node is deleted, so clear or stop using the list after a deletion. The defaulted
// comparison lets a test compare a whole list of events at once.
struct Heard {
    int32_t event = 0;
    TreeNode* node = nullptr;
    int32_t sourceType = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
};

// Records the tree's events in the order they arrive and answers the drag-over question on behalf
// of a test. Tests read the numbers directly: 100101 a mouse button, 100102 a drag begun, 100104 a
// drop, 100106 selected, 100107 deselected, 100108 expanded, 100109 collapsed.
class Listener : public TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t eventType, void* event) override
    {
        // The cast comes before the type is known, which is harmless because the record is read
        // only after the range check and the null check have passed. Events outside 100101 to
        // 100109 may carry something else.
        const auto* record = static_cast<const TreeEventRecord*>(event);
        if (eventType >= 100101 && eventType <= 100109 && record)
            heard.push_back(Heard{eventType, record->node, record->sourceType});
        // The return value matters for a drag over the tree: true accepts the drop at the hovered
        // node, false refuses it. Other events are answered with false.
        return eventType == TreeControl::EventTreeDragOver ? acceptDrops : false;
    }
    // Lists the event numbers without the mouse events unless asked, because a click reports its
    // button events too and they would hide the selection or expansion events under test.
    std::vector<int32_t> events(bool withMouse = false) const
    {
        std::vector<int32_t> out;
        for (const Heard& h : heard)
            if (withMouse || h.event != TreeControl::EventTreeMouse) out.push_back(h.event);
        return out;
    }
    std::vector<Heard> heard;
    bool acceptDrops = true;
};

// A glyph font of 6 x 8 cells whose pixels name their character, an icon
// strip of one 6 x 8 frame; a form of 200 x 200 with one tree of 100 x 100
// at (0, 0), rows 12 high with a spacing of 1 (a step of 13).
class Tree : public ToolkitResources::ModuleFixture {
protected:
    // Builds the toolkit from the bottom up: module and toolkit, then the resources, then the
    // manager that reads them, then the form, and last the tree, which needs the form's manager
    // for its font.
    void SetUp() override
    {
        // table() returns the address of a member that add() refills in place, so the pointer
        // handed to the module stays valid while the resources below are added.
        install();
        ASSERT_TRUE(TKL::initToolkit(TKL::kTKLInterfaceVersion, TKL::kTKLLibraryVersion));
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 8, kGlyphBase));
        resources.add("PICTURE", kIcon, ToolkitResources::solidPng(6, 8, kIconColour));
        resources.add("PICTURE", kTallIcon, ToolkitResources::solidPng(4, 14, kIconColour));
        resources.add("PM", 1,
                      ToolkitResources::pmIndex({{kIcon, ToolkitResources::PictureRecord{}},
                                                 {kTallIcon, ToolkitResources::PictureRecord{}}}));
        // Kind 0 keeps the record to picture glyphs, without a TrueType part. Its selection
        // background keeps the default 0xFFFFFFFF, which is the white the highlight test looks
        // for.
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        // The manager is initialised after the PM, FM and FNT records are in the table. Both
        // indexes were added under id 1, the number passed here.
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(TKL::Size{200, 200});
        form->updateBackground();
        auto made = std::make_unique<TreeControl>();
        made->setId(4);
        made->setRect(Rect{0, 0, 100, 100});
        // The form takes ownership of the control; `tree` is a borrowed pointer that is valid
        // until form.reset() in TearDown.
        tree = static_cast<TreeControl*>(form->addControl(std::move(made)));
        tree->setRowFontId(kFont);
        // A fixed height keeps the geometry independent of font and icon. With the default spacing
        // of 1, row n starts at n x 13, which the pixel and hit tests below rely on.
        tree->setRowHeight(12);
        tree->addListener(&listener);
    }
    // Undoes SetUp in reverse. The listener leaves while the tree still exists, the form goes with
    // its tree before the manager it points to is released, and the toolkit ends last.
    void TearDown() override
    {
        tree->removeListener(&listener);
        form.reset();
        manager.release();
        TKL::exitToolkit();
    }
    // Music / House / 2012, 2013; Music / Techno; Films.
    void buildFixture()
    {
        // A null parent means the root, so Music and Films are at depth 1. None of these nodes is
        // expanded at first, so the rows are root, Music and Films until a test opens something.
        music = tree->addNode(nullptr, u"Music");
        house = tree->addNode(music, u"House");
        y2012 = tree->addNode(house, u"2012");
        y2013 = tree->addNode(house, u"2013");
        techno = tree->addNode(music, u"Techno");
        films = tree->addNode(nullptr, u"Films");
    }
    // Walks forward from the first row until nextNode() returns null, so the result holds the
    // shown nodes and leaves out the children of closed ones.
    std::vector<GP::String> order()
    {
        std::vector<GP::String> out;
        for (TreeNode* n = tree->firstRow(); n; n = tree->nextNode(n)) out.push_back(n->text());
        return out;
    }
    // The same walk in the other direction, starting with the given node. It ends at the first
    // node below the root: the expectations list Music last even while the root is shown.
    std::vector<GP::String> backwards(TreeNode* from)
    {
        std::vector<GP::String> out;
        for (TreeNode* n = from; n; n = tree->previousNode(n)) out.push_back(n->text());
        return out;
    }
    // The middle of a row's text or icon (rows start at y 0, x at indent x depth).
    Point textOf(const TreeNode* node) const
    {
        const int32_t row = tree->rowOf(node);
        // Four pixels of indent per level, the icon place of 10, the gap of 3, then 2 pixels into
        // the text. Music at depth 1 in row 1 gives (19, 19). The node must be shown, since
        // rowOf() returns -1 for a hidden one and the point would lie above the tree.
        return Point{4 * node->depth() + 10 + 3 + 2, row * 13 + 6};
    }
    Point iconOf(const TreeNode* node) const
    {
        const int32_t row = tree->rowOf(node);
        // Half of the 10-pixel icon place after the indent: Music gives (9, 19). This fits the
        // fixture while no icon picture is set.
        return Point{4 * node->depth() + 5, row * 13 + 6};
    }
    // Hands the event straight to the tree instead of sending it through the form. The tree sits
    // at (0, 0), so form and tree coordinates are the same here.
    void mouse(int32_t action, Point p, uint32_t modifiers = 0)
    {
        UIA::MouseEvent event;
        event.x = p.x, event.y = p.y, event.modifiers = modifiers, event.button = UIA::MouseLeft, event.action = action;
        tree->handleEvent(UIA::EventMouse, &event);
    }
    void click(Point p, uint32_t modifiers = 0)
    {
        mouse(UIA::MouseDown, p, modifiers);
        mouse(UIA::MouseUp, p, modifiers);
    }
    // Paints the tree into a fresh picture larger than the tree, with the region limited to the
    // tree's own rectangle. Each call starts from a clean canvas, so two paintings can be compared
    // without traces of the first.
    std::unique_ptr<UIA::Picture> paint()
    {
        auto picture = std::make_unique<UIA::Picture>();
        EXPECT_TRUE(picture->resize(200, 200, true));
        picture->fill(kCanvas);
        const Rect& r = tree->getRect();
        tree->paintRegion(*picture, GP::UpdateRegion(GP::RegionRect{r.left, r.top, r.right, r.bottom}));
        return picture;
    }

    // Declared before the form, so that it is destroyed after it: members go in reverse order, and
    // the form holds a pointer to the manager.
    TKL::ResourceManager manager;
    std::unique_ptr<TKL::Form> form;
    TreeControl* tree = nullptr;
    Listener listener;
    // Filled by buildFixture() and null in tests that do not call it. The tree owns the nodes.
    TreeNode *music = nullptr, *house = nullptr, *y2012 = nullptr, *y2013 = nullptr, *techno = nullptr,
             *films = nullptr;
};

// Reads the stored children whether or not the parent is expanded, unlike order(), which follows
// what is shown.
std::vector<GP::String> childTexts(const TreeNode* parent)
{
    std::vector<GP::String> out;
    for (const TreeNode* c : parent->children()) out.push_back(c->text());
    return out;
}

} // namespace

// ---- nodes ------------------------------------------------------------------------------

TEST_F(Tree, SortedAndUnsortedInsertionPlaceNodesAsTheirRulesSay)
{
    // Sorted insertion ignores case: "B" lands between "a" and "c", although its code is lower
    // than that of "a". A text equal to an existing one goes to the end, not beside its twin,
    // hence a, b, c, b. Unsorted insertion goes right behind the given sibling; with none, or with
    // a node of another parent, it appends.
    const struct {
        std::vector<const char16_t*> existing;
        const char16_t* text;
        bool sorted;
        int32_t afterIndex; // -1: none; 99: a node of another parent
        std::vector<GP::String> expected;
    } cases[] = {
        {{u"a", u"b", u"c"}, u"b", true, -1, {u"a", u"b", u"c", u"b"}},
        {{u"b", u"c"}, u"A", true, -1, {u"A", u"b", u"c"}},
        {{u"a", u"c"}, u"B", true, -1, {u"a", u"B", u"c"}},
        {{u"a", u"c"}, u"d", true, -1, {u"a", u"c", u"d"}},
        {{}, u"x", true, -1, {u"x"}},
        {{u"a", u"b", u"c"}, u"z", false, 0, {u"a", u"z", u"b", u"c"}},
        {{u"a", u"b", u"c"}, u"z", false, 2, {u"a", u"b", u"c", u"z"}},
        {{u"a", u"b", u"c"}, u"z", false, -1, {u"a", u"b", u"c", u"z"}},
        {{u"a", u"b", u"c"}, u"z", false, 99, {u"a", u"b", u"c", u"z"}},
    };
    for (const auto& c : cases) {
        TreeNode* parent = tree->addNode(nullptr, u"parent");
        TreeNode* other = tree->addNode(nullptr, u"other");
        TreeNode* stranger = tree->addNode(other, u"stranger");
        std::vector<TreeNode*> made;
        for (const char16_t* t : c.existing) made.push_back(tree->addNode(parent, t));
        TreeNode* after = c.afterIndex == 99 ? stranger : c.afterIndex >= 0 ? made[size_t(c.afterIndex)] : nullptr;
        TreeNode* node = tree->addNode(parent, c.text, nullptr, c.sorted, after);
        EXPECT_EQ(childTexts(parent), c.expected) << std::string(c.text, c.text + 1);
        EXPECT_EQ(node->depth(), 2);
        EXPECT_EQ(node->parent(), parent);
        EXPECT_EQ(node->iconFrame, -1);
        EXPECT_EQ(node->openIconFrame, -1);
        EXPECT_FALSE(node->expanded || node->selected || node->expandWhenSelected);
        // The walk follows the children's order too.
        parent->expanded = true;
        // The parent was opened because nextNode() passes over the children of a closed node. The
        // loop ends when the walk leaves the parent's children, here at "other".
        std::vector<GP::String> walked;
        for (TreeNode* n = parent->children().front(); n && n->parent() == parent; n = tree->nextNode(n))
            walked.push_back(n->text());
        EXPECT_EQ(walked, c.expected);
        // Both top-level nodes go, so the next case starts from an empty tree. The pointers in
        // `made` are dead from here on.
        tree->deleteNode(parent);
        tree->deleteNode(other);
    }
}

// Children added one by one cost a bounded amount of work each, sorted or
// not, shown or not: each addition walked every shown row again (the
// content size), and a sorted one compared with every sibling, so 40,000
// children took 3.4 s. The work is counted, not timed. The children keep
// their order, and the walks and rows follow it.
TEST_F(Tree, ChildrenAddedOneByOneCostBoundedWorkEachAndKeepTheirOrder)
{
    // Large enough to tell the costs apart: walking the shown rows for each of 3,000 additions
    // would take about 3000 x 3000 / 2 = 4.5 million visits.
    constexpr int32_t kChildren = 3000;
    // Pads the number to six digits so that text order equals number order: 41 becomes "000041".
    // Without the zeros "10" would sort before "9" and the sorted pass would expect the wrong
    // order. It holds for numbers below one million.
    auto name = [](int32_t i) {
        std::string digits = std::to_string(i);
        digits.insert(0, 6 - digits.size(), '0');
        return GP::String(digits.begin(), digits.end());
    };
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted" : "appended");
        TreeNode* shown = tree->addNode(nullptr, u"shown");
        shown->expanded = true;
        TreeNode* hidden = tree->addNode(nullptr, u"hidden");
        tree->invalidate();
        // The counter runs on over the tree's life, so the test takes the difference across the
        // additions.
        const uint64_t before = tree->nodeVisits();
        for (TreeNode* parent : {shown, hidden})
            for (int32_t i = 0; i < kChildren; ++i) tree->addNode(parent, name(i), nullptr, sorted);
        // Eight visits per addition for two parents of 3,000 children: at most 48,000.
        EXPECT_LE(tree->nodeVisits() - before, uint64_t(8) * 2 * kChildren);
        for (TreeNode* parent : {shown, hidden}) {
            ASSERT_EQ(parent->children().size(), size_t(kChildren));
            for (int32_t i = 0; i < kChildren; ++i) ASSERT_EQ(parent->children()[size_t(i)]->text(), name(i)) << i;
        }
        // Rows, walks and the content size as a full walk finds them.
        EXPECT_EQ(tree->rowOf(shown->children().back()), tree->rowOf(shown) + kChildren);
        // The added 1 skips the parent's own row: child 0 sits one row below it, child 1234 sits
        // 1,235 rows below.
        EXPECT_EQ(tree->nodeAtRow(tree->rowOf(shown) + 1 + 1234), shown->children()[1234]);
        EXPECT_EQ(tree->nextNode(shown->children()[41]), shown->children()[42]);
        EXPECT_EQ(tree->previousNode(shown->children()[42]), shown->children()[41]);
        int32_t width = 0, height = 0;
        tree->getContentSize(width, height);
        // The first size is what the additions left behind; invalidate() makes the tree work it
        // out again. The two must agree, or the cheaper bookkeeping has drifted from the rows.
        tree->invalidate();
        int32_t fullWidth = 0, fullHeight = 0;
        tree->getContentSize(fullWidth, fullHeight);
        EXPECT_EQ(width, fullWidth);
        EXPECT_EQ(height, fullHeight);
        // Sorted ones out of order still land where the rule puts them.
        if (sorted) {
            // A longer text sorts behind its own prefix, so "000000x" falls between "000000" and
            // "000001". With the empty text in front afterwards it stands at index 2.
            tree->addNode(shown, u"000000x", nullptr, true);
            tree->addNode(shown, u"", nullptr, true);
            tree->addNode(shown, u"999999", nullptr, true);
            EXPECT_EQ(shown->children()[0]->text(), GP::String(u""));
            EXPECT_EQ(shown->children()[2]->text(), GP::String(u"000000x"));
            EXPECT_EQ(shown->children().back()->text(), GP::String(u"999999"));
            EXPECT_EQ(tree->nextNode(shown->children()[1]), shown->children()[2]);
        }
        tree->deleteNode(shown);
        tree->deleteNode(hidden);
    }
}

// deleteNode() returns false for the root and for null and leaves the tree usable. deleteSubtree()
// removes what hangs below a node and keeps the node itself, with its siblings untouched.
TEST_F(Tree, DeletingRefusesTheRootAndASubtreeKeepsItsNode)
{
    buildFixture();
    EXPECT_FALSE(tree->deleteNode(tree->root()));
    EXPECT_FALSE(tree->deleteNode(nullptr));
    tree->deleteSubtree(house);
    EXPECT_TRUE(house->children().empty());
    EXPECT_EQ(childTexts(music), (std::vector<GP::String>{u"House", u"Techno"}));
    // This takes Techno and the emptied House along, so of the fixture's pointers only `films` may
    // be used below.
    EXPECT_TRUE(tree->deleteNode(music));
    EXPECT_EQ(childTexts(tree->root()), std::vector<GP::String>{u"Films"});
    // Nodes after a deleted one still walk and insert in their places.
    TreeNode* a = tree->addNode(nullptr, u"A", nullptr, false, films);
    // Films moved from second child to first when Music went. An insertion or a walk that still
    // used its earlier position would go wrong here.
    EXPECT_EQ(tree->nextNode(films), a);
    EXPECT_EQ(tree->previousNode(a), films);
}

// expandNode() reports a change of state, not a call, so the second call on an open node is
// silent. collapseAll() works from the leaves upwards, which a listener sees as House, Music,
// root.
TEST_F(Tree, ExpandingNotifiesOnlyAChangeAndCollapsingAllGoesChildrenFirst)
{
    buildFixture();
    tree->expandNode(music);
    tree->expandNode(music);
    EXPECT_EQ(listener.events(), std::vector<int32_t>{100108});
    listener.heard.clear();
    tree->expandNode(house);
    listener.heard.clear();
    // techno is collapsed: no event for it.
    tree->collapseAll(tree->root());
    // Three nodes were open: House, Music and the root, which is expanded from the start. The
    // closed ones, such as Films, add no event.
    ASSERT_EQ(listener.heard.size(), 3u);
    EXPECT_EQ(listener.heard[0].node, house);
    EXPECT_EQ(listener.heard[1].node, music);
    EXPECT_EQ(listener.heard[2].node, tree->root());
    for (const Heard& h : listener.heard) EXPECT_EQ(h.event, 100109);
}

TEST_F(Tree, TheDisplayOrderFollowsExpansionExpandAllAndShowRoot)
{
    buildFixture();
    using V = std::vector<GP::String>;
    EXPECT_EQ(order(), (V{u"<root>", u"Music", u"Films"}));
    // The flag is set directly on the node, without expandNode() and without invalidate(). The
    // walks must read it as they go for the next line to hold.
    music->expanded = true;
    EXPECT_EQ(order(), (V{u"<root>", u"Music", u"House", u"Techno", u"Films"}));
    EXPECT_EQ(backwards(films), (V{u"Films", u"Techno", u"House", u"Music"}));
    house->expanded = true;
    EXPECT_EQ(order(), (V{u"<root>", u"Music", u"House", u"2012", u"2013", u"Techno", u"Films"}));
    EXPECT_EQ(backwards(films), (V{u"Films", u"Techno", u"2013", u"2012", u"House", u"Music"}));
    // House stays open under a closed Music. With expandAll the walk disregards the individual
    // flags and shows both levels again.
    music->expanded = false;
    tree->expandAll = true;
    EXPECT_EQ(order(), (V{u"<root>", u"Music", u"House", u"2012", u"2013", u"Techno", u"Films"}));
    tree->expandAll = false;
    tree->showRoot = false;
    EXPECT_EQ(order(), (V{u"Music", u"Films"}));
    // A node without a row gives -1: the root because it is switched off, 2012 because its
    // ancestor Music is closed.
    EXPECT_EQ(tree->rowOf(tree->root()), -1);
    EXPECT_EQ(tree->rowOf(y2012), -1);
    EXPECT_EQ(tree->nextNode(nullptr), nullptr);
}

// getSelectedNode() searches in display order but goes into closed nodes as well: 2013 is found
// before Films though neither Music nor House is open.
TEST_F(Tree, TheFirstSelectedNodeIsFoundInDisplayOrderExpandedOrNot)
{
    buildFixture();
    films->selected = true;
    y2013->selected = true;
    EXPECT_EQ(tree->getSelectedNode(), y2013);
    tree->selectNode(techno);
    EXPECT_EQ(tree->getSelectedNode(), techno);
    EXPECT_FALSE(films->selected || y2013->selected);
    // selectNode() changed three nodes without a word. It is the silent way to set a selection
    // from code, in contrast to a click.
    EXPECT_TRUE(listener.events().empty());
    TreeEventRecord record;
    // With an event record passed in, clearing does notify, once for the one node that was
    // selected.
    tree->clearSelection(nullptr, &record);
    EXPECT_EQ(listener.events(), std::vector<int32_t>{100107});
    EXPECT_EQ(tree->getSelectedNode(), nullptr);
}

// The ancestor's own text is left out and the node's is included, so a node relative to itself
// gives an empty path and still succeeds. The call fails when the first node is not above the
// second, which covers both an unrelated node and swapped arguments.
TEST_F(Tree, PathsJoinTheTextsBelowTheAncestor)
{
    buildFixture();
    GP::String path;
    EXPECT_TRUE(TreeControl::getNodePath(tree->root(), y2012, u'/', path));
    EXPECT_EQ(path, u"Music/House/2012");
    EXPECT_TRUE(TreeControl::getNodePath(music, y2012, u'\\', path));
    EXPECT_EQ(path, u"House\\2012");
    EXPECT_TRUE(TreeControl::getNodePath(y2012, y2012, u'/', path));
    EXPECT_EQ(path, u"");
    EXPECT_FALSE(TreeControl::getNodePath(films, y2012, u'/', path));
    EXPECT_FALSE(TreeControl::getNodePath(y2012, music, u'/', path));
}

TEST_F(Tree, ScrollingToANodePutsItsRowInTheMiddleAndExpandsSilently)
{
    TreeNode* parent = tree->addNode(nullptr, u"many");
    std::vector<TreeNode*> kids;
    for (int i = 0; i < 40; ++i) kids.push_back(tree->addNode(parent, u"k" + GP::String(1, char16_t(u'A' + i % 26))));
    // The parent is closed and expanding is not allowed, so there is no row to scroll to and the
    // call fails.
    EXPECT_FALSE(tree->scrollToNode(kids[20], false));
    listener.heard.clear();
    ASSERT_TRUE(tree->scrollToNode(kids[20], true));
    EXPECT_TRUE(parent->expanded);
    EXPECT_TRUE(listener.events().empty());
    // Row 22 (root, many, k0 ...): its middle at 22 x 13 + 6 = 292 moved to
    // the view's middle.
    const Rect view = tree->viewport();
    // The offset is negative when the content has moved up. With a view 100 high it is 50 - 292 =
    // -242, and the view's top stands on both sides and cancels out.
    EXPECT_EQ(view.top + tree->offsetY() + 22 * 13 + 6, view.top + view.height() / 2);
    EXPECT_FALSE(tree->scrollToNode(nullptr, true));
}

// ---- input ------------------------------------------------------------------------------

TEST_F(Tree, AnIconClickOnALeafTogglesAndNotifiesThoughNoRowsAppear)
{
    buildFixture();
    // Films has no children, so opening it adds no row. The flag and the events change all the
    // same, which is what the test separates.
    const int32_t rows = tree->rowCount();
    click(iconOf(films));
    EXPECT_TRUE(films->expanded);
    EXPECT_EQ(tree->rowCount(), rows);
    click(iconOf(films));
    EXPECT_FALSE(films->expanded);
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100108, 100109}));
    EXPECT_FALSE(films->selected);
    // Every button event is heard first, with the node under the pointer.
    ASSERT_FALSE(listener.heard.empty());
    // Read from `heard` because events() leaves the mouse events out. The button event arrives
    // before the expansion it causes.
    EXPECT_EQ(listener.heard.front().event, 100101);
    EXPECT_EQ(listener.heard.front().node, films);
}

TEST_F(Tree, ARootClickClearsTheSelectionAndWithoutShowRootItIsNeverHit)
{
    buildFixture();
    music->selected = films->selected = true;
    click(textOf(tree->root()));
    // One event for each node that loses its selection, here Music and Films; the root itself is
    // not selected by the click.
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100107, 100107}));
    EXPECT_EQ(tree->getSelectedNode(), nullptr);

    tree->showRoot = false;
    // Hiding the root moves every row up by one, and the flag is a plain field, so the tree is
    // told to lay out again.
    tree->invalidate();
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; x += 3) EXPECT_NE(tree->hitTest(Point{x, y}), tree->root());
    // The first row is now Music.
    EXPECT_EQ(tree->hitTest(Point{10, 6}), music);
}

TEST_F(Tree, ClicksSelectAndShiftTogglesWithMultiSelect)
{
    buildFixture();
    click(textOf(music));
    // A full click sends a press and a release but yields one selection event.
    EXPECT_EQ(listener.events(), std::vector<int32_t>{100106});
    EXPECT_EQ(tree->anchor(), music);
    listener.heard.clear();
    click(textOf(films));
    // The old selection is given up before the new one is reported, so a listener sees a moment
    // with nothing selected.
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100107, 100106}));
    EXPECT_FALSE(music->selected);
    listener.heard.clear();
    // Without multiSelect Shift is a plain click on a selected node: nothing changes.
    click(textOf(films), UIA::ModifierShift);
    EXPECT_TRUE(listener.events().empty());
    tree->multiSelect = true;
    // With multiSelect, Shift toggles the clicked node and leaves the others as they are. Music
    // joins Films here with 100106, and the next Shift click takes Films out with 100107.
    click(textOf(music), UIA::ModifierShift);
    EXPECT_TRUE(music->selected && films->selected);
    click(textOf(films), UIA::ModifierShift);
    EXPECT_FALSE(films->selected);
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100106, 100107}));
}

namespace {

// Sends a key press to the tree and returns whether the tree took it. Modifiers are or-ed into the
// code, as in KeyDown | ModifierCtrl below.
bool key(TreeControl& tree, uint32_t code)
{
    UIA::KeyEvent event{code, 0, true};
    return tree.handleEvent(UIA::EventKeyDown, &event);
}

} // namespace

TEST_F(Tree, WithTheFocusTheArrowsAndEnterMoveTheSelectionAndOpenAndCloseNodes)
{
    buildFixture();
    // Without the focus the keys are someone else's.
    EXPECT_FALSE(key(*tree, UIA::KeyDown));
    EXPECT_EQ(tree->getSelectedNode(), nullptr);
    ASSERT_TRUE(tree->isFocusable());
    // The payload is the control that now has the focus. It travels untyped, so it is cast to
    // Control* first: the receiver must get back the same pointer type that was sent.
    tree->handleEvent(TKL::EventFocusMoved, static_cast<TKL::Control*>(tree));
    ASSERT_TRUE(tree->hasFocus());

    // Nothing selected: the first node below the shown root.
    EXPECT_TRUE(key(*tree, UIA::KeyDown));
    EXPECT_EQ(tree->getSelectedNode(), music);
    // Comparing complete records also checks that the event names the key press as its source.
    EXPECT_EQ(listener.heard, (std::vector<Heard>{{100106, music, UIA::EventKeyDown}}));
    EXPECT_TRUE(key(*tree, UIA::KeyDown));
    EXPECT_EQ(tree->getSelectedNode(), films) << "a closed node's children are passed over";
    EXPECT_FALSE(music->selected) << "the selection moved";
    // At the last row nothing moves, yet the key still counts as handled and is not passed on.
    EXPECT_TRUE(key(*tree, UIA::KeyDown)) << "the last row stays selected";
    EXPECT_EQ(tree->getSelectedNode(), films);
    EXPECT_TRUE(key(*tree, UIA::KeyUp));
    EXPECT_EQ(tree->getSelectedNode(), music);

    // Right opens, then steps into the first child; Left steps up to the
    // parent, then closes it.
    listener.heard.clear();
    EXPECT_TRUE(key(*tree, UIA::KeyRight));
    EXPECT_TRUE(music->expanded);
    EXPECT_TRUE(key(*tree, UIA::KeyRight));
    EXPECT_EQ(tree->getSelectedNode(), house);
    EXPECT_TRUE(key(*tree, UIA::KeyLeft));
    EXPECT_EQ(tree->getSelectedNode(), music);
    EXPECT_TRUE(key(*tree, UIA::KeyLeft));
    EXPECT_FALSE(music->expanded);
    // The four keys in order: Right opens Music, Right moves to House, Left moves back, Left
    // closes. Unlike a click, a move by key reports the newly selected node but sends no 100107
    // for the one it leaves.
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100108, 100106, 100106, 100109}));
    // Enter opens and closes.
    listener.heard.clear();
    EXPECT_TRUE(key(*tree, UIA::KeyEnter));
    EXPECT_TRUE(music->expanded);
    EXPECT_TRUE(key(*tree, UIA::KeyEnter));
    EXPECT_FALSE(music->expanded);
    EXPECT_EQ(listener.events(), (std::vector<int32_t>{100108, 100109}));

    // A modifier held, or another key: left to others.
    EXPECT_FALSE(key(*tree, UIA::KeyDown | UIA::ModifierCtrl));
    EXPECT_FALSE(key(*tree, u'A'));
    EXPECT_EQ(tree->getSelectedNode(), music);
}

TEST_F(Tree, AKeyMoveScrollsTheNewSelectionIntoView)
{
    // 100 pixels of view at 13 a row: seven rows and a part.
    for (int i = 0; i < 20; ++i) tree->addNode(nullptr, GP::String(u"n") + GP::String(1, char16_t(u'a' + i)));
    tree->handleEvent(TKL::EventFocusMoved, static_cast<TKL::Control*>(tree));
    // The first press selects row 1, so twelve reach row 12. Its top lies at 12 x 13 = 156 in the
    // content, outside a view of 100, so the tree has to scroll for the checks below to hold.
    for (int i = 0; i < 12; ++i) key(*tree, UIA::KeyDown);
    const TreeNode* selected = tree->getSelectedNode();
    ASSERT_NE(selected, nullptr);
    // The row's top as seen in the view. It must not be negative, and the row's 12 pixels must fit
    // above the lower edge.
    const int32_t top = tree->offsetY() + tree->rowOf(selected) * 13;
    EXPECT_GE(top, 0);
    EXPECT_LE(top + 12, tree->viewport().height());
    for (int i = 0; i < 12; ++i) key(*tree, UIA::KeyUp);
    EXPECT_GE(tree->offsetY() + tree->rowOf(tree->getSelectedNode()) * 13, 0);
}

TEST_F(Tree, ADoubleClickOnTextNotifiesThenToggles)
{
    buildFixture();
    // Starts as true so that the test also fails when the event does not come at all: only a
    // listener that finds the node still closed sets it to false.
    bool expandedWhenHeard = true;
    // A second listener that looks at the node at the moment of the event, which the recording one
    // cannot show afterwards.
    struct Peek : TKL::ControlListener {
        TreeNode* node = nullptr;
        bool* seen = nullptr;
        bool onControlEvent(int32_t, int32_t type, void*) override
        {
            if (type == 100108) *seen = node->expanded;
            return false;
        }
    } peek;
    peek.node = music;
    peek.seen = &expandedWhenHeard;
    tree->addListener(&peek);
    mouse(UIA::MouseDoubleClick, textOf(music));
    // `peek` lives on this function's stack, so the tree must forget it before the test ends.
    tree->removeListener(&peek);
    EXPECT_FALSE(expandedWhenHeard);
    EXPECT_TRUE(music->expanded);
    EXPECT_EQ(listener.events().back(), 100108);
}

TEST_F(Tree, TheFirstMoveAfterAnArmedPressStartsOneDrag)
{
    buildFixture();
    tree->dragEnabled = true;
    mouse(UIA::MouseDown, textOf(music));
    EXPECT_TRUE(tree->dragArmed());
    UIA::MouseMoveEvent move;
    // The drag begins with the first move after the press. The second, identical move must not
    // begin another one.
    move.x = 20, move.y = 20;
    tree->handleEvent(UIA::EventMouseMove, &move);
    tree->handleEvent(UIA::EventMouseMove, &move);
    int32_t drags = 0;
    for (const Heard& h : listener.heard)
        if (h.event == 100102) {
            ++drags;
            EXPECT_EQ(h.sourceType, UIA::EventMouseMove);
            // The drag event carries no node, so a listener has to take the dragged nodes from
            // elsewhere, such as the selection.
            EXPECT_EQ(h.node, nullptr);
        }
    EXPECT_EQ(drags, 1);
    // A release disarms.
    mouse(UIA::MouseDown, textOf(music));
    mouse(UIA::MouseUp, textOf(music));
    EXPECT_FALSE(tree->dragArmed());
}

TEST_F(Tree, FullRowHitAndTheIconInsetChangeTheHitArea)
{
    buildFixture();
    // Music: depth 1, x from 4; the icon place 10 wide (no icon), gap 3,
    // "Music" 30 wide: [4, 47), the icon area [4, 17).
    const struct {
        bool fullRow;
        // The inset shortens the icon area from the right: with 4 it is [4, 13), so 12 is on the
        // icon and 13 is not, though both still hit Music. With fullRow the row is hit from 0 to
        // 99, and the indent left of the icon counts as icon.
        int32_t inset;
        int32_t x;
        bool hit;
        bool onIcon;
    } cases[] = {
        {false, 0, 3, false, false}, {false, 0, 4, true, true},   {false, 0, 16, true, true},
        {false, 0, 17, true, false}, {false, 0, 46, true, false}, {false, 0, 47, false, false},
        {false, 4, 12, true, true},  {false, 4, 13, true, false}, {true, 0, 0, true, true},
        {true, 0, 80, true, false},  {true, 0, 99, true, false},
    };
    for (const auto& c : cases) {
        tree->fullRowHit = c.fullRow;
        tree->iconHitInset = c.inset;
        bool onIcon = false;
        // y 18 lies in row 1, which covers 13 to 24, so the cases vary in x alone.
        TreeNode* n = tree->hitTest(Point{c.x, 13 + 5}, &onIcon);
        EXPECT_EQ(n == music, c.hit) << c.x << " inset " << c.inset << " full " << c.fullRow;
        // The icon answer is compared only for points that should hit a row.
        if (c.hit) { EXPECT_EQ(onIcon, c.onIcon) << c.x; }
    }
}

// ---- painting ---------------------------------------------------------------------------

TEST_F(Tree, RowsAreIndentedByDepthAndFrameMinusOneDrawsPlus)
{
    buildFixture();
    music->expanded = true;
    auto picture = paint();
    // Row 0 root at x 0, row 1 Music at 4, row 2 House at 8: "+" in the
    // icon place (10 wide without an icon), the text 13 pixels on, each
    // inside the row item's margin of 1.
    const struct {
        int32_t row, x;
        char16_t first;
    } rows[] = {{0, 0, u'<'}, {1, 4, u'M'}, {2, 8, u'H'}, {3, 8, u'T'}, {4, 4, u'F'}};
    for (const auto& r : rows) {
        // The first pixel line inside the margin. A glyph cell has one colour throughout, so its
        // top left pixel is enough. House in row 2 is read at y 27: "+" at x 9, "H" at x 22, with
        // empty margins at x 8 and x 21.
        const int32_t y = r.row * 13 + 1;
        EXPECT_EQ(picture->pixel(r.x + 1, y), kGlyphBase | u'+') << r.row;
        EXPECT_EQ(picture->pixel(r.x + 14, y), kGlyphBase | r.first) << r.row;
        EXPECT_EQ(picture->pixel(r.x + 13, y), kCanvas) << r.row;
        EXPECT_EQ(picture->pixel(r.x, y), kCanvas) << r.row;
    }
}

TEST_F(Tree, TheOpenIconShowsWithChildrenOrWhileSelectedWithExpandWhenSelected)
{
    tree->setIconPictureId(kIcon);
    TreeNode* leaf = tree->addNode(nullptr, u"leaf");
    leaf->iconFrame = -1;  // "+": closed
    leaf->openIconFrame = 0; // the green icon: open
    leaf->expandWhenSelected = true;
    const int32_t y = 13 + 2;
    auto closed = paint();
    // The icon place of a depth 1 node starts at 4 and its margin is 1, so x 5 is the first pixel
    // of either the "+" glyph or the icon.
    EXPECT_EQ(closed->pixel(5, y), kGlyphBase | u'+');
    leaf->selected = true;
    auto open = paint();
    // Selection alone switches to the open frame here, because expandWhenSelected makes the node
    // count as open although it has no children.
    EXPECT_EQ(open->pixel(5, y), kIconColour);
    leaf->selected = false;
    leaf->expanded = true; // a leaf shows no children: still closed
    EXPECT_EQ(paint()->pixel(5, y), kGlyphBase | u'+');
}

TEST_F(Tree, ASelectedRowWithoutAPanelHighlightsOnlyItsTextAndMargins)
{
    TreeNode* node = tree->addNode(nullptr, u"ab");
    node->selected = true;
    auto picture = paint();
    // Text box from 4 + 10 + 3 = 17, margins 1: white (the font's
    // selection background) over 18 .. 30 under the 8-pixel glyphs.
    const int32_t y = 13 + 1 + 9;
    EXPECT_EQ(picture->pixel(18, y), 0xFFFFFFFFu);
    // Two characters of 6 pixels fill 18 to 29, so 29 is the last white pixel and 30 is canvas
    // again.
    EXPECT_EQ(picture->pixel(29, y), 0xFFFFFFFFu);
    EXPECT_EQ(picture->pixel(30, y), kCanvas);
    EXPECT_EQ(picture->pixel(60, y), kCanvas);
    EXPECT_EQ(picture->pixel(17, y), kCanvas);
    // With a row panel the row item's selection fill covers the whole row.
    tree->setPanelType(TKL::TextPanelColour);
    tree->setRowColour(0xFF000080);
    tree->setSelectionColour(0xFF808000);
    auto panelled = paint();
    EXPECT_EQ(panelled->pixel(60, y), 0xFF808000u);
    EXPECT_EQ(panelled->pixel(60, 1), 0xFF000080u); // the unselected root row
    // Rows are 12 high, 1 apart: the panel stays inside its row.
    EXPECT_EQ(panelled->pixel(60, 12), kCanvas);
    EXPECT_EQ(panelled->pixel(60, 2 * 13 + 1), kCanvas); // below the last row
}

TEST_F(Tree, AutomaticRowHeightTakesTheLargerOfLineAndIconOrTen)
{
    // Without an icon the height is 10, even though the font's glyphs are 8 high. With one, the
    // larger of line and icon decides: 8 for the 6 x 8 icon, 14 for the 4 x 14 one. Ids that no
    // resource has behave like no font and no icon.
    const struct {
        uint32_t font;
        uint32_t icon;
        int32_t expected;
    } cases[] = {{kFont, 0, 10}, {0, 0, 10}, {kFont, kIcon, 8}, {4242, 4343, 10}, {kFont, kTallIcon, 14}};
    for (const auto& c : cases) {
        tree->setRowFontId(c.font);
        tree->setIconPictureId(c.icon);
        // Zero asks for the automatic height. It has to be set here because SetUp fixed the height
        // at 12.
        tree->setRowHeight(0);
        EXPECT_EQ(tree->rowHeight(), c.expected) << c.font << " " << c.icon;
    }
    // The content's rows follow the height.
    int32_t w = 0, h = 0;
    tree->getContentSize(w, h);
    // The tree holds just its root: one row of 14 plus the spacing of 1.
    EXPECT_EQ(h, 15);
}

// ---- drag over --------------------------------------------------------------------------

TEST_F(Tree, ADragNearAnEdgeScrollsFasterTowardsIt)
{
    buildFixture();
    tree->dropEnabled = true;
    // Less than 16 pixels inside the top edge the speed is 20 - y, and towards the bottom it is
    // the same with the opposite sign, measured from 100: y 85 is 15 away and gives -5. At 16
    // pixels it drops straight to 0. A positive speed raises the offset and so moves towards the
    // first row.
    const struct {
        int32_t y;
        int32_t speed;
    } cases[] = {{0, 20}, {5, 15}, {15, 5}, {16, 0}, {50, 0}, {84, 0}, {85, -5}, {99, -19}};
    for (const auto& c : cases) {
        UIA::DragDropEvent drag;
        drag.x = 10, drag.y = c.y, drag.allowedEffects = UIA::DropEffectCopy;
        tree->handleEvent(UIA::EventDragOver, &drag);
        EXPECT_EQ(tree->autoScroll(), c.speed) << c.y;
        // At 85 and 99 the pointer is below the three rows, which end at 39, and the tree must
        // still present itself as the accepting target so that scrolling can go on.
        if (c.speed != 0) { EXPECT_EQ(drag.acceptingTarget, static_cast<UIA::EventTarget*>(tree)); }
    }
}

TEST_F(Tree, ATickScrollsByTheSpeedAndARefusedDropLeavesNoHover)
{
    TreeNode* parent = tree->addNode(nullptr, u"many");
    for (int i = 0; i < 40; ++i) tree->addNode(parent, u"k");
    tree->expandNode(parent);
    // Forty-two rows of 13 make 546 pixels of content, so there is room to scroll in both
    // directions and the limits do not interfere.
    tree->scrollTo(0, -200);
    ASSERT_EQ(tree->offsetY(), -200);
    tree->dropEnabled = true;
    UIA::DragDropEvent drag;
    drag.x = 10, drag.y = 5, drag.allowedEffects = UIA::DropEffectCopy;
    tree->handleEvent(UIA::EventDragOver, &drag);
    const int32_t speed = tree->autoScroll();
    // The speed table from the top edge: 5 pixels in gives 35 - 20 = 15.
    EXPECT_EQ(speed, 15);
    // The timer event is sent by hand, so the step is exact and the test does not wait for a real
    // timer.
    tree->handleEvent(UIA::EventTimer, nullptr);
    // -200 + 15 = -185: one tick adds the speed to the offset once.
    EXPECT_EQ(tree->offsetY(), -200 + speed);
    ASSERT_NE(tree->dropHover(), nullptr);
    listener.acceptDrops = false;
    // The same event at the same place, now refused by the listener, has to take the earlier hover
    // away.
    tree->handleEvent(UIA::EventDragOver, &drag);
    EXPECT_EQ(tree->dropHover(), nullptr);
    // An accepted one hovers; the drop reports it; leaving clears it.
    listener.acceptDrops = true;
    // Away from both edges, so no scrolling shifts the rows between the drag and the drop.
    drag.y = 50;
    tree->handleEvent(UIA::EventDragOver, &drag);
    TreeNode* hover = tree->dropHover();
    ASSERT_NE(hover, nullptr);
    listener.heard.clear();
    tree->handleEvent(UIA::EventDrop, &drag);
    // The drop sends one event, and it names the node that was hovered.
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].event, 100104);
    EXPECT_EQ(listener.heard[0].node, hover);
    tree->handleEvent(UIA::EventDragLeave, nullptr);
    EXPECT_EQ(tree->dropHover(), nullptr);
    EXPECT_EQ(tree->autoScroll(), 0);
}

// ---- faults mended ----------------------------------------------------------------------

TEST_F(Tree, ASelectedNodeThatExpandsWhenSelectedCountsItsChildrenEverywhere)
{
    buildFixture();
    music->expandWhenSelected = true;
    // The click does not set `expanded`; it selects, and expandWhenSelected then shows the
    // children. Rows are now root, Music, House, Techno, Films. Hit test, row numbers, content
    // size and painting must agree on these five, or a click would land on a different node than
    // the one drawn.
    click(textOf(music));
    ASSERT_TRUE(music->selected);
    // Its children are drawn, so they are rows: the row below Music is House.
    EXPECT_EQ(tree->hitTest(Point{20, 2 * 13 + 5}), house);
    EXPECT_EQ(tree->rowOf(films), 4);
    int32_t w = 0, h = 0;
    tree->getContentSize(w, h);
    EXPECT_EQ(h, 5 * 13);
    auto picture = paint();
    EXPECT_EQ(picture->pixel(8 + 14, 2 * 13 + 1), kGlyphBase | u'H');
}

TEST_F(Tree, TextWidthsAreMeasuredOnceUntilTheTextOrFontChanges)
{
    buildFixture();
    music->expanded = true;
    // The opened rows are laid out before the counter is read, so the comparison covers repeats.
    tree->invalidate();
    const uint64_t before = tree->measurements();
    for (int i = 0; i < 5; ++i) {
        tree->invalidate();
        paint();
    }
    // invalidate() drops the layout but not the measured text widths, so five more paintings
    // measure nothing.
    EXPECT_EQ(tree->measurements(), before);
    int32_t w = 0, h = 0;
    tree->getContentSize(w, h);
    techno->setText(u"TechnoTechnoTechno");
    tree->invalidate();
    int32_t w2 = 0;
    tree->getContentSize(w2, h);
    // Techno is at depth 2: 8 of indent, 18 characters of 6, the gap of 3 and the icon place of 10
    // make 129. A width kept from the old text would fall short.
    EXPECT_EQ(w2, 8 + 6 * 18 + 3 + 10);
    EXPECT_GT(w2, w);
    // No invalidate() follows, so changing the font must itself discard the widths. Without a font
    // the texts count as 0 wide and the deepest shown level decides: 8 + 3 + 10 = 21.
    tree->setRowFontId(0);
    tree->getContentSize(w2, h);
    EXPECT_EQ(w2, 4 * 2 + 3 + 10);
}

// ---- bad input --------------------------------------------------------------------------

TEST_F(Tree, ATreeTenThousandLevelsDeepIsBuiltWalkedPaintedAndDestroyed)
{
    TreeNode* node = nullptr;
    for (int i = 0; i < 10000; ++i) {
        node = tree->addNode(node, u"d");
        node->expanded = true;
    }
    EXPECT_EQ(node->depth(), 10000);
    // The 10,000 nodes and the root.
    EXPECT_EQ(tree->rowCount(), 10001);
    EXPECT_EQ(tree->rowOf(node), 10000);
    GP::String path;
    EXPECT_TRUE(TreeControl::getNodePath(tree->root(), node, u'/', path));
    // Ten thousand names of one letter and 9,999 separators between them.
    EXPECT_EQ(path.size(), 19999u);
    EXPECT_TRUE(tree->scrollToNode(node, false));
    paint();
    tree->collapseAll(tree->root());
    // The node has no row any more since its ancestors are closed, yet it can be selected and
    // found.
    tree->selectNode(node);
    EXPECT_EQ(tree->getSelectedNode(), node);
    EXPECT_TRUE(tree->deleteNode(tree->root()->children().front()));
    EXPECT_EQ(tree->rowCount(), 1);
    // `node` still points into the deleted chain, so the first round passes null and starts again
    // at the root. The new chain is left standing so that the control's destructor has to take it
    // down.
    for (int i = 0; i < 10000; ++i) node = tree->addNode(i ? node : nullptr, u"e");
    // The rest goes with the control.
}

TEST_F(Tree, ANodeTextOf64KiBPaintsAndMeasuresWithoutOverflow)
{
    TreeNode* node = tree->addNode(nullptr, GP::String(65536, u'W'));
    node->selected = true;
    paint();
    int32_t w = 0, h = 0;
    tree->getContentSize(w, h);
    // 4 + 393216 + 13 = 393233, far beyond what 16 bits hold, so a width kept in a short type
    // would show up here.
    EXPECT_EQ(w, 4 + 6 * 65536 + 3 + 10);
}

// ---- records ----------------------------------------------------------------------------

namespace {

// Texts read from records are translated through the module's tables: the
// module must be this test's, whatever ran before.
class TreeRecords : public ToolkitResources::ModuleFixture {
protected:
    // These tests read and write trees that stand alone, without a form or a resource manager, so
    // the module is all they need.
    void SetUp() override { install(); }
};
using TreeRecordsDeathTest = TreeRecords;

// A tree record begins with the common control record and continues with the tree's own version
// number. The offsets used below are measured from the size of these bytes.
Bytes commonRecord() { return FormRecords::common(FormRecords::Common{7, 0, 0, 120, 80}); }

// Writes a tree record of versions 0 to 4 by hand. Below 2 it ends after the version number.
// Version 2 has the multi-select byte, spacing 2, gap 5, indent 9, no icon, the three colours and
// one more word; version 3 adds the font reference, and version 4 a byte in front of it.
Bytes oldPart(uint32_t version, uint32_t background, uint32_t fontId = 7)
{
    Writer w;
    w.append(commonRecord()).u32(version);
    if (version < 2) return w.bytes;
    w.u8(1).u32(2).u32(5).u32(9).u32(0);
    // No expectation looks for the last word. The reader has to step over it, or the fields behind
    // it would be read from the wrong place.
    w.u32(background).u32(0xFF112233).u32(0xFF445566).u32(0xDEADBEEF);
    if (version == 4) w.u8(0);
    if (version >= 3) w.u32(1).u32(fontId);
    return w.bytes;
}

} // namespace

TEST_F(TreeRecords, OldVersionsTakeTheirFieldsAndTheBackgroundTypeFromTheHighBits)
{
    // In these versions the background has a colour but no type, so the type comes from the
    // colour's top byte: zero means no panel, and 0x01 is already enough for a colour panel.
    // Version 2 has no font reference, so its font id is 0.
    const struct {
        uint32_t version;
        uint32_t background;
        uint32_t expectedType;
        uint32_t expectedFont;
    } cases[] = {
        {2, 0xFF000000, TKL::TextPanelColour, 0}, {3, 0x01000000, TKL::TextPanelColour, 7},
        {4, 0x00FFFFFF, TKL::TextPanelNone, 7},   {4, 0x80FFFFFF, TKL::TextPanelColour, 7},
    };
    for (const auto& c : cases) {
        TreeControl tree;
        // Set to something other than the expected value so that the check below proves that
        // reading puts the margin to 1.
        tree.rowItem().setLeftMargin(5);
        PictureFiles::BytesStream in(oldPart(c.version, c.background));
        ASSERT_TRUE(tree.read(in.stream())) << c.version;
        EXPECT_TRUE(tree.multiSelect);
        EXPECT_EQ(tree.rowSpacing(), 2);
        EXPECT_EQ(tree.iconGap(), 5);
        EXPECT_EQ(tree.indent(), 9);
        EXPECT_EQ(tree.background().type(), c.expectedType) << c.version << " " << c.background;
        EXPECT_EQ(tree.background().colour(), c.background);
        EXPECT_EQ(tree.rowItem().colour(), 0xFF112233u);
        // The old record has one row colour, and the reader also gives it to the scroll bars'
        // track and thumb.
        EXPECT_EQ(tree.panel(TreeControl::VerticalTrack).colour(), 0xFF112233u);
        EXPECT_EQ(tree.panel(TreeControl::HorizontalThumb).colour(), 0xFF112233u);
        EXPECT_EQ(tree.rowItem().selectionColour(), 0xFF445566u);
        EXPECT_EQ(tree.rowItem().leftMargin(), 1);
        EXPECT_EQ(tree.rowItem().fontId(), c.expectedFont);
        EXPECT_EQ(tree.recordRowHeight(), 0);
        // Without a font or an icon: the automatic height falls back to 10.
        EXPECT_EQ(tree.rowHeight(), 10);
    }
    // These versions carry no tree fields at all. Reading succeeds and leaves the defaults, such
    // as the indent of 4.
    for (uint32_t v : {0u, 1u}) {
        TreeControl tree;
        PictureFiles::BytesStream in(oldPart(v, 0));
        EXPECT_TRUE(tree.read(in.stream()));
        EXPECT_EQ(tree.indent(), 4);
    }
}

TEST_F(TreeRecords, EveryTruncationOfEveryVersionFails)
{
    TKL::setResourceWritingVersion(TKL::kResourceWritingVersion);
    TreeControl source;
    source.setRowHeight(17);
    const Bytes six = ToolkitResources::written([&](GP::Stream& s) { return source.write(s); });
    // The writing version is a setting shared by all writers, so it is put back right after use;
    // otherwise later records would be written in the old form.
    TKL::setResourceWritingVersion(0x3000004);
    const Bytes four = ToolkitResources::written([&](GP::Stream& s) { return source.write(s); });
    TKL::setResourceWritingVersion(TKL::kResourceWritingVersion);
    std::vector<Bytes> records{oldPart(2, 0), oldPart(3, 0), oldPart(4, 0), four, six};
    // Version 5: version 6 without the pane record.
    {
        TreeControl five;
        Writer w;
        // The writer does not produce version 5, so it is put together here: multi-select, spacing
        // 1, gap 3, indent 4, no icon, height 12, then the row item's and the background's own
        // records.
        w.append(commonRecord()).u32(5).u8(0).u32(1).u32(3).u32(4).u32(0).u32(12);
        w.append(ToolkitResources::written([&](GP::Stream& s) { return five.rowItem().write(s); }));
        w.append(ToolkitResources::written([&](GP::Stream& s) { return five.background().write(s); }));
        records.push_back(w.bytes);
    }
    for (const Bytes& whole : records) {
        {
            // The whole record must read first; otherwise the failures below could have another
            // cause than the cut.
            TreeControl tree;
            PictureFiles::BytesStream in(whole);
            EXPECT_TRUE(tree.read(in.stream()));
        }
        // Cuts start behind the common record and the version number and go byte by byte, so they
        // fall inside fields as well as between them. A record that ends neatly after a field must
        // fail too.
        for (size_t cut = commonRecord().size() + 4; cut < whole.size(); ++cut) {
            TreeControl tree;
            PictureFiles::BytesStream in(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
            EXPECT_FALSE(tree.read(in.stream())) << "cut at " << cut << " of " << whole.size();
        }
    }
}

TEST_F(TreeRecords, TheWriterWritesFourForOldTargetsAndSixRoundTripsEveryField)
{
    TreeControl source;
    source.multiSelect = true;
    source.setRowSpacing(3);
    source.setIconGap(6);
    source.setIndent(11);
    source.setRowHeight(0);
    source.setPanelType(TKL::TextPanelColour);
    source.setRowColour(0xFF102030);
    source.setSelectionColour(0xFF405060);
    source.setHighlightColour(0xFF708090);
    source.background().setColour(0xFFABCDEF);
    source.background().setType(TKL::TextPanelColour);
    source.setBarThickness(9);
    source.setArrowStyle(2);
    for (uint32_t writing : {0x3000000u, 0x3000004u, 0x3000005u, 0x3000006u, TKL::kResourceWritingVersion}) {
        TKL::setResourceWritingVersion(writing);
        const Bytes bytes = ToolkitResources::written([&](GP::Stream& s) { return source.write(s); });
        TKL::setResourceWritingVersion(TKL::kResourceWritingVersion);
        // Targets up to 0x3000005 get the version 4 record; from 0x3000006 on it is version 6.
        const bool old = writing <= 0x3000005u;
        // The common record of version 6 has no tooltip's byte count.
        const size_t common = commonRecord().size() - (TKL::Control::recordVersionFor(writing) == 6 ? 4 : 0);
        ASSERT_GT(bytes.size(), common + 4);
        // Two of the four little-endian bytes are enough to tell 4 from 6.
        const uint32_t version = uint32_t(bytes[common]) | uint32_t(bytes[common + 1]) << 8;
        EXPECT_EQ(version, old ? 4u : 6u) << std::hex << writing;
        if (old) {
            // multiSelect .. iconPictureId, three colours, the constant, a
            // byte, the font reference.
            Writer w;
            w.u32(4).u8(1).u32(3).u32(6).u32(11).u32(0).u32(0xFFABCDEF).u32(0xFF102030).u32(0xFF405060);
            // The constant stands where oldPart() writes its filler word. The source has no font,
            // so the reference ends in 0. The highlight colour has no place in this layout and is
            // lost for old targets.
            w.u32(0x80800000).u8(0).u32(1).u32(0);
            EXPECT_EQ(Bytes(bytes.begin() + std::ptrdiff_t(common), bytes.end()), w.bytes);
            continue;
        }
        TreeControl copy;
        PictureFiles::BytesStream in(bytes);
        ASSERT_TRUE(copy.read(in.stream()));
        EXPECT_TRUE(copy.multiSelect);
        EXPECT_EQ(copy.rowSpacing(), 3);
        EXPECT_EQ(copy.iconGap(), 6);
        EXPECT_EQ(copy.indent(), 11);
        EXPECT_EQ(copy.recordRowHeight(), 0);
        EXPECT_EQ(copy.rowItem().type(), uint32_t(TKL::TextPanelColour));
        EXPECT_EQ(copy.rowItem().colour(), 0xFF102030u);
        EXPECT_EQ(copy.rowItem().selectionColour(), 0xFF405060u);
        EXPECT_EQ(copy.rowItem().highlightColour(), 0xFF708090u);
        EXPECT_EQ(copy.background().colour(), 0xFFABCDEFu);
        EXPECT_EQ(copy.arrowStyle(), 2);
        // Written again it is the same bytes.
        EXPECT_EQ(ToolkitResources::written([&](GP::Stream& s) { return copy.write(s); }), bytes);
    }
}

// GoogleTest runs suites whose name ends in DeathTest before the others, hence the alias for the
// fixture.
TEST_F(TreeRecordsDeathTest, AVersionAboveSixEndsTheProcess)
{
    Writer w;
    // The record stops right after the version number, so the process must end on the number
    // alone, before any field is read.
    w.append(commonRecord()).u32(7);
    EXPECT_DEATH(
        {
            TreeControl tree;
            PictureFiles::BytesStream in(w.bytes);
            tree.read(in.stream());
        },
        "Invalid Tree control resource version!");
}

// Uses no fixture: a tree must be constructible without a module, a form or a resource manager.
TEST(TreeDefaults, ANewTreeHasItsDocumentedLook)
{
    TreeControl tree;
    EXPECT_EQ(tree.typeName(), "Tree View");
    EXPECT_EQ(tree.root()->text(), u"<root>");
    // The root starts out open, so nodes added below it are shown without a call to expandNode().
    EXPECT_TRUE(tree.root()->expanded);
    EXPECT_EQ(tree.outerMargins(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(tree.verticalBarMode(), 1);
    EXPECT_EQ(tree.horizontalBarMode(), 1);
    EXPECT_EQ(tree.rowItem().selectionColour(), 0x80FFFFFFu);
    EXPECT_EQ(tree.rowItem().type(), uint32_t(TKL::TextPanelNone));
    EXPECT_EQ(tree.background().type(), uint32_t(TKL::TextPanelNone));
    EXPECT_EQ(tree.rowHeight(), 10);
    // The automatic height of 10 plus the default spacing of 1.
    EXPECT_EQ(tree.getLineStep(), 11);
    EXPECT_TRUE(tree.showRoot);
}
