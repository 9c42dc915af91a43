// The slot tree: element reading with its defaults and refusals, template
// expansion, minimum and maximum sizes and the placement of trees into a
// rectangle, and the walk that hands the placed forms over.

#include "Base/GUI/Layouts/Layout.h"
#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// Each test parses XML, so the XML platform has to be up first. GoogleTest calls the static hook
// once before the first test of the suite, and the fixture keeps no state between tests.
class LayoutSlotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
};

// Reads the templates (the document's Template elements) and then the
// first element of another name as a tree.
struct Read {
    // Stays false for unparsable XML, for a document without a tree element and for a refused
    // element alike. A test that expects false therefore needs well-formed input to show a
    // refusal.
    bool ok = false;
    LayoutSlot slot;
    std::vector<Layout> templates;
};

// Walks the children of the document element in order, moving one node along the siblings.
// Templates are collected until the first element of another name, which is read against them and
// ends the walk.
Read readTree(const std::string& xml)
{
    Read r;
    XmlDocument doc;
    if (!doc.parseBuffer(xml.data(), xml.size())) return r;
    XmlNodeRef node;
    if (!doc.childElement(node, -1) || !node.firstChildElement()) return r;
    do {
        if (node.isNamed("Template")) {
            Layout t;
            // A template is read against those collected so far, so it can only build on templates
            // that stand before it. One that fails to read is left out without failing the whole
            // read.
            if (t.readTemplateXml(node, r.templates)) r.templates.push_back(t);
            // In a do-while loop continue jumps to the condition, so nextElement() still advances
            // the node and the loop can't stall on a template.
            continue;
        }
        // The result of this one element decides ok. Anything after it, further templates
        // included, is not looked at.
        r.ok = r.slot.readXml(node, r.templates);
        return r;
    } while (node.nextElement());
    return r;
}

// Lists the direct children only, in the order the slot stores them, which need not be the
// document's order.
std::vector<std::string> childNames(const LayoutSlot& slot)
{
    std::vector<std::string> out;
    for (const LayoutSlot& c : slot.children) out.push_back(Hcy::GP::toUtf8(c.name));
    return out;
}

// One recorded placeForm call. The field order matters, because both the recorder and the expected
// lists fill it by position, and the defaulted comparison lets whole vectors be compared.
struct Placement {
    int32_t formId;
    int32_t x, y, width, height;
    bool visible;
    bool operator==(const Placement&) const = default;
};

// Stands in for the real form target and keeps the calls in the order they arrive, so a test can
// check both the geometry and the order of the walk.
class Recorder : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t w, int32_t h, bool visible) override
    {
        placed.push_back({slot.formId, x, y, w, h, visible});
        // Runs after the record is stored, so a nested walk that placed forms would add further
        // records behind it. The check is needed because calling an empty std::function throws.
        if (reenter) reenter();
    }
    void finishPlacement() override { ++finished; }
    std::vector<Placement> placed;
    int finished = 0;
    std::function<void()> reenter;
};

} // namespace

TEST_F(LayoutSlotTest, AttributesTakeTheirDefaultsAndEqualOrdersGoInReverseDocumentOrder)
{
    const Read r = readTree(R"(<D><HContainer Name="Top" Order="0">
        <Slot Name="Deck Cover" FormID="1" Order="0"/>
        <Slot Name="Deck NoCover" FormID="2" Order="0"/>
        <Slot Name="Later" FormID="3" Order="5" AlignX="0" Level="2" Visible="0" MinX="7" MaxY="-1"/>
        <Slot Name="Earlier" FormID="4" Order="-3"/>
      </HContainer></D>)");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.slot.kind, LayoutSlot::kHorizontal);
    EXPECT_EQ(r.slot.formId, -1);
    // Sorted by Order, giving -3, 0, 0, 5. The two cells with Order 0 come out swapped against the
    // document, so the later one, Deck NoCover, goes first.
    EXPECT_EQ(childNames(r.slot), (std::vector<std::string>{"Earlier", "Deck NoCover", "Deck Cover", "Later"}));
    const LayoutSlot& d = r.slot.children[1];
    EXPECT_EQ(d.kind, LayoutSlot::kSlot);
    EXPECT_EQ(d.alignX, 1);
    EXPECT_EQ(d.alignY, 1);
    EXPECT_EQ(d.level, 0);
    EXPECT_TRUE(d.visible);
    EXPECT_FALSE(d.occupySpaceIfInvisible);
    EXPECT_EQ(d.minX, 0);
    EXPECT_EQ(d.minY, 0);
    EXPECT_EQ(d.maxX, 99999);
    EXPECT_EQ(d.maxY, 99999);
    const LayoutSlot& later = r.slot.children[3];
    EXPECT_EQ(later.alignX, 0);
    EXPECT_EQ(later.level, 2);
    EXPECT_FALSE(later.visible);
    EXPECT_EQ(later.minX, 7);
    // A maximum of -1 is kept as the mark for unlimited, while other negative sizes such as -5 are
    // clamped to 0 in the next test.
    EXPECT_EQ(later.maxY, -1);
}

TEST_F(LayoutSlotTest, MalformedElementsAreDroppedAndAbsurdNumbersClamped)
{
    // Each bad child breaks one rule: a missing Name, FormID or Order, an unknown element, a main
    // container inside a container, or an unknown or empty template name. Refusing a child drops
    // that child alone, so the container still reads.
    const Read r = readTree(R"(<D><VContainer Name="Top" Order="0" FormID="77">
        <Slot FormID="1" Order="0"/>
        <Slot Name="no form" Order="0"/>
        <Slot Name="no order" FormID="1"/>
        <HContainer Order="1"/>
        <Unknown Name="x" FormID="1" Order="0"/>
        <HMainContainer Name="main in a container" FormID="1" Order="0"/>
        <Slot Name="junk" FormID="abc" Order=" 12xyz" MinX="2147483647" MinY="-7" MaxX="-5" MaxY="99999999999"/>
        <TemplateInstance Name="Nowhere" Postfix=" A"/>
        <TemplateInstance Name="" Postfix=" A"/>
      </VContainer></D>)");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.slot.formId, -1) << "a container's FormID attribute is ignored";
    ASSERT_EQ(childNames(r.slot), std::vector<std::string>{"junk"});
    const LayoutSlot& junk = r.slot.children[0];
    EXPECT_EQ(junk.formId, 0) << "non-numeric text reads as 0";
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 12xyz" gives 12.
    EXPECT_EQ(junk.order, 12);
    EXPECT_EQ(junk.minX, LayoutSlot::kMaxSize);
    EXPECT_EQ(junk.minY, 0);
    EXPECT_EQ(junk.maxX, 0);
    EXPECT_EQ(junk.maxY, LayoutSlot::kMaxSize);
    // The clamped sizes sum without overflow.
    std::string many = "<D><HContainer Name=\"wide\" Order=\"0\" MinX=\"-2\">";
    // The container's MinX of -2 asks for a minimum computed from its children. Each of the 300
    // cells is clamped to kMaxSize, and the total is expected to be capped there as well, not to
    // reach 300 times that value.
    for (int i = 0; i < 300; ++i) many += "<Slot Name=\"s\" FormID=\"1\" Order=\"0\" MinX=\"2147483647\"/>";
    many += "</HContainer></D>";
    const Read wide = readTree(many);
    ASSERT_TRUE(wide.ok);
    EXPECT_EQ(wide.slot.getMinimumSize().width, LayoutSlot::kMaxSize);
    // A main container without its FormID and a slot without its Name are
    // refused as the element read.
    EXPECT_FALSE(readTree(R"(<D><HMainContainer Name="m" Order="0"/></D>)").ok);
    EXPECT_FALSE(readTree(R"(<D><Slot FormID="1" Order="0"/></D>)").ok);
}

TEST_F(LayoutSlotTest, NestingDeeperThanTheLimitIsRefused)
{
    // Builds a chain of containers, one inside the other. The outermost one counts, so a chain of
    // n containers has depth n.
    auto nested = [](int depth) {
        std::string xml = "<D>";
        for (int i = 0; i < depth; ++i) xml += "<VContainer Name=\"c" + std::to_string(i) + "\" Order=\"0\">";
        for (int i = 0; i < depth; ++i) xml += "</VContainer>";
        return xml + "</D>";
    };
    const Read ok = readTree(nested(LayoutSlot::kMaxDepth));
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.slot.depth(), LayoutSlot::kMaxDepth);
    const Read deep = readTree(nested(LayoutSlot::kMaxDepth + 6));
    // The read succeeds because only the container one step past the limit is refused, and its
    // parent drops it together with everything inside. The levels above it stay intact.
    ASSERT_TRUE(deep.ok);
    EXPECT_EQ(deep.slot.depth(), LayoutSlot::kMaxDepth) << "the cells below the limit are refused";
}

TEST_F(LayoutSlotTest, TemplateInstancesRenameTheirCellsAndTakeTheirForms)
{
    // The D element is left open on purpose: each read below appends its own instance and the
    // closing tag.
    const std::string templates = R"(<D>
      <Template Name="Deck Micro"><HContainer Name="Deck Micro" Order="4" MinX="9">
        <Slot Name="Deck Micro Cover" FormID="1" Order="0"/>
        <Slot Name="Deck Micro Panel" FormID="2" Order="1"/>
      </HContainer></Template>
      <Template Name="Nested"><VContainer Name="Nested" Order="0">
        <TemplateInstance Name="Deck Micro" Postfix=" in"/>
      </VContainer></Template>)";
    // Each SlotN pairs a cell's template name, without the postfix, with the form it takes. Slot2
    // is empty, so Slot3 is not reached and the panel keeps -1 in place of the template's form 2.
    const Read a = readTree(templates + R"(<TemplateInstance Name="Deck Micro" Postfix=" A" Slot1="Deck Micro Cover,765" Slot2="" Slot3="Deck Micro Panel,9"/></D>)");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(Hcy::GP::toUtf8(a.slot.name), "Deck Micro A");
    EXPECT_EQ(a.slot.formId, -1);
    EXPECT_EQ(a.slot.order, 4) << "the template root's own attributes";
    EXPECT_EQ(a.slot.minX, 9);
    ASSERT_EQ(childNames(a.slot), (std::vector<std::string>{"Deck Micro Cover A", "Deck Micro Panel A"}));
    EXPECT_EQ(a.slot.children[0].formId, 765);
    EXPECT_EQ(a.slot.children[1].formId, -1) << "the list ends at the first empty SlotN";

    // No SlotN: every name suffixed, every form -1.
    const Read none = readTree(templates + R"(<TemplateInstance Name="Deck Micro" Postfix=" B"/></D>)");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(childNames(none.slot), (std::vector<std::string>{"Deck Micro Cover B", "Deck Micro Panel B"}));
    EXPECT_EQ(none.slot.children[0].formId, -1);
    // Templates may use earlier templates.
    const Read nested = readTree(templates + R"(<TemplateInstance Name="Nested" Postfix=" C"/></D>)");
    ASSERT_TRUE(nested.ok);
    // Postfixes add up from the inside out: reading the template Nested turns Deck Micro into
    // "Deck Micro in", and the outer instance then appends " C".
    EXPECT_EQ(childNames(nested.slot), std::vector<std::string>{"Deck Micro in C"});
    // Without a Postfix every cell must be listed.
    EXPECT_FALSE(readTree(templates + R"(<TemplateInstance Name="Deck Micro" Slot1="Deck Micro Cover,1"/></D>)").ok);
    // With no Postfix the names stay as they are, and the list here covers the template's root
    // container as well as its two slots.
    EXPECT_TRUE(readTree(templates + R"(<TemplateInstance Name="Deck Micro" Slot1="Deck Micro Cover,1" Slot2="Deck Micro Panel,2" Slot3="Deck Micro,3"/></D>)").ok);
    EXPECT_FALSE(readTree(templates + R"(<TemplateInstance Name="Unknown" Postfix=" A"/></D>)").ok);
}

TEST_F(LayoutSlotTest, MinimumAndMaximumSizesComeFromTheChildren)
{
    // A size of -2 tells the container to compute that bound from its children: the sum along its
    // own axis, the largest value across it.
    const Read r = readTree(R"(<D><HContainer Name="h" Order="0" MinX="-2" MinY="-2" MaxX="-2" MaxY="-2">
        <Slot Name="a" FormID="1" Order="0" MinX="100" MinY="20" MaxX="150" MaxY="30"/>
        <Slot Name="b" FormID="1" Order="1" MinX="0" MinY="0" MaxX="0" MaxY="0"/>
        <Slot Name="optional" FormID="1" Order="2" Level="1" MinX="50" MaxX="60"/>
        <Slot Name="hidden" FormID="1" Order="3" Visible="0" MinX="500" MaxX="500"/>
      </HContainer></D>)");
    ASSERT_TRUE(r.ok);
    // Level-0 visible children, each at least 1.
    EXPECT_EQ(r.slot.getMinimumSize(), (LayoutSize{101, 20}));
    // Every visible child for the maximum.
    EXPECT_EQ(r.slot.getMaximumSize(), (LayoutSize{150 + 1 + 60, 99999}));
    // No counting children: 0.
    const Read empty = readTree(R"(<D><VContainer Name="v" Order="0" MinX="-2" MinY="-2"><Slot Name="x" FormID="1" Order="0" Level="1" MinX="5"/></VContainer></D>)");
    // The rule of at least 1 applies to each counted child, not to the container's total, so a
    // container whose only cell is optional comes out as 0.
    EXPECT_EQ(empty.slot.getMinimumSize(), (LayoutSize{0, 0}));
    // An unlimited child makes a computed maximum unlimited on that axis,
    // not the 1 the "at least 1" rule would give.
    const Read unlimited = readTree(R"(<D><HContainer Name="h" Order="0" MaxX="-2" MaxY="-2">
        <Slot Name="a" FormID="1" Order="0" MaxX="-1" MaxY="40"/>
        <Slot Name="b" FormID="1" Order="0" MaxX="30" MaxY="-1"/>
      </HContainer></D>)");
    // One unlimited child is enough on either axis: a lifts the width although b stops at 30, and
    // b lifts the height although a stops at 40.
    EXPECT_EQ(unlimited.slot.getMaximumSize(), (LayoutSize{-1, -1}));
    // The sizes a placement computes in one pass agree.
    for (const Read* read : {&r, &empty, &unlimited}) {
        // Works on a copy because updateSizes() stores its results in the slot and the reads are
        // const. It has to run before the computed values are compared with the getters.
        LayoutSlot slot = read->slot;
        slot.updateSizes();
        EXPECT_EQ(slot.computedMinimum(), slot.getMinimumSize());
        EXPECT_EQ(slot.computedMaximum(), slot.getMaximumSize());
    }
}

namespace {

// Holds a position with width and height, unlike LayoutRect, which holds right and bottom edges.
struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints the four numbers when
// a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

} // namespace

// Leftover pixels go first to cells that can still grow. With 1000 wide and minimums of 100, 200
// and 100, the spare 600 gives the two flexible cells 300 each. A cell that reaches its maximum
// passes the rest on: of 300 spare, a takes 50 up to its 150 and b gets the other 250, ending at
// 350.
TEST_F(LayoutSlotTest, PlacementTable)
{
    struct Case {
        const char* what;
        const char* xml; // children of the container
        const char* container;
        int32_t w, h;
        // The expected return of place(): false when the mandatory cells need more than the given
        // rectangle, along or across the container, as with 160 wanted in 100. The cells are
        // placed at their minimum all the same.
        bool ok;
        // Needs an entry for every child, with zeros for one that isn't placed, because the sizes
        // of the two lists are compared.
        std::vector<Rect> rects; // per child in list order
        std::vector<bool> placed;
    };
    // When no cell can grow, the rest becomes gaps. Three cells of 30 in 100 leave 10, shared as
    // 3, 3 and 4, so the strips start at 0, 33 and 66. Left alignment keeps those positions, right
    // gives 3, 36 and 70, centred gives 1, 34 and 68. In the flexible case of 31 pixels the odd
    // one goes to the first cell instead. Centring 5 in 30 expects 13, which is 30/2 minus 5/2 in
    // whole numbers, where half of the leftover 25 would give 12.
    const Case cases[] = {
        {"two flexible and one fixed", R"(<Slot Name="a" FormID="1" Order="0" MinX="100"/><Slot Name="f" FormID="1" Order="1" MinX="200" MaxX="200"/><Slot Name="b" FormID="1" Order="2" MinX="100"/>)",
         "HContainer", 1000, 50, true, {{0, 0, 400, 50}, {400, 0, 200, 50}, {600, 0, 400, 50}}, {true, true, true}},
        {"gaps of 10 over 3 fixed cells", R"(<Slot Name="a" FormID="1" Order="0" MinX="30" MaxX="30" AlignX="0"/><Slot Name="b" FormID="1" Order="1" MinX="30" MaxX="30" AlignX="0"/><Slot Name="c" FormID="1" Order="2" MinX="30" MaxX="30" AlignX="0"/>)",
         "HContainer", 100, 10, true, {{0, 0, 30, 10}, {33, 0, 30, 10}, {66, 0, 30, 10}}, {true, true, true}},
        {"gaps aligned right", R"(<Slot Name="a" FormID="1" Order="0" MinX="30" MaxX="30" AlignX="2"/><Slot Name="b" FormID="1" Order="1" MinX="30" MaxX="30" AlignX="2"/><Slot Name="c" FormID="1" Order="2" MinX="30" MaxX="30" AlignX="2"/>)",
         "HContainer", 100, 10, true, {{3, 0, 30, 10}, {36, 0, 30, 10}, {70, 0, 30, 10}}, {true, true, true}},
        {"centred gaps", R"(<Slot Name="a" FormID="1" Order="0" MinX="30" MaxX="30"/><Slot Name="b" FormID="1" Order="1" MinX="30" MaxX="30"/><Slot Name="c" FormID="1" Order="2" MinX="30" MaxX="30"/>)",
         "HContainer", 100, 10, true, {{1, 0, 30, 10}, {34, 0, 30, 10}, {68, 0, 30, 10}}, {true, true, true}},
        {"a saturated flexible child leaves the rest to the other", R"(<Slot Name="a" FormID="1" Order="0" MinX="100" MaxX="150"/><Slot Name="b" FormID="1" Order="1" MinX="100"/>)",
         "HContainer", 500, 20, true, {{0, 0, 150, 20}, {150, 0, 350, 20}}, {true, true}},
        {"with none left the pixels become gaps", R"(<Slot Name="a" FormID="1" Order="0" MinX="100" MaxX="150" AlignX="0"/><Slot Name="b" FormID="1" Order="1" MinX="100" MaxX="120" AlignX="0"/>)",
         "HContainer", 300, 20, true, {{0, 0, 150, 20}, {165, 0, 120, 20}}, {true, true}},
        {"an optional child that does not fit", R"(<Slot Name="a" FormID="1" Order="0" MinX="80" MaxX="80"/><Slot Name="o" FormID="1" Order="1" Level="1" MinX="40" MaxX="40"/>)",
         "HContainer", 100, 20, true, {{10, 0, 80, 20}, {0, 0, 0, 0}}, {true, false}},
        {"optional levels served in order", R"(<Slot Name="l3" FormID="1" Order="0" Level="3" MinX="30" MaxX="30" AlignX="0"/><Slot Name="l1" FormID="1" Order="1" Level="1" MinX="30" MaxX="30" AlignX="0"/><Slot Name="l2" FormID="1" Order="2" Level="2" MinX="30" MaxX="30" AlignX="0"/>)",
         "HContainer", 70, 20, true, {{0, 0, 0, 0}, {0, 0, 30, 20}, {35, 0, 30, 20}}, {false, true, true}},
        {"levels 4 and -1 are never placed", R"(<Slot Name="a" FormID="1" Order="0" Level="4" MinX="10"/><Slot Name="b" FormID="1" Order="1" Level="-1" MinX="10"/><Slot Name="c" FormID="1" Order="2" MinX="10"/>)",
         "HContainer", 100, 20, true, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 100, 20}}, {false, false, true}},
        {"a mandatory child too large grows the container", R"(<Slot Name="a" FormID="1" Order="0" MinX="80" MaxX="80"/><Slot Name="b" FormID="1" Order="1" MinX="80" MaxX="80"/>)",
         "HContainer", 100, 20, false, {{0, 0, 80, 20}, {80, 0, 80, 20}}, {true, true}},
        {"vertical with cross alignment", R"(<Slot Name="a" FormID="1" Order="0" MinY="10" MaxY="10" MaxX="40" AlignX="0"/><Slot Name="b" FormID="1" Order="1" MinY="10" MaxY="10" MaxX="40" AlignX="2"/><Slot Name="c" FormID="1" Order="2" MinY="10" MaxY="10" MaxX="40"/>)",
         "VContainer", 100, 30, true, {{0, 0, 40, 10}, {60, 10, 40, 10}, {30, 20, 40, 10}}, {true, true, true}},
        {"cross minimum grows the container", R"(<Slot Name="a" FormID="1" Order="0" MinY="50" MaxX="-1" MaxY="-1"/>)",
         "HContainer", 100, 20, false, {{0, -15, 100, 50}}, {true}},
        {"an invisible cell that keeps its space", R"(<Slot Name="a" FormID="1" Order="0" MinX="20" MaxX="20" AlignX="0"/><Slot Name="i" FormID="1" Order="1" Visible="0" OccupySpaceIfInvisible="1" MinX="20" MaxX="20" AlignX="0"/><Slot Name="h" FormID="1" Order="2" Visible="0" MinX="20" MaxX="20"/>)",
         "HContainer", 40, 20, true, {{0, 0, 20, 20}, {20, 0, 20, 20}, {0, 0, 0, 0}}, {true, true, false}},
        {"one pixel over three flexible cells", R"(<Slot Name="a" FormID="1" Order="0" MinX="10"/><Slot Name="b" FormID="1" Order="1" MinX="10"/><Slot Name="c" FormID="1" Order="2" MinX="10"/>)",
         "HContainer", 31, 20, true, {{0, 0, 11, 20}, {11, 0, 10, 20}, {21, 0, 10, 20}}, {true, true, true}},
        {"an unlimited cross size takes the extent", R"(<Slot Name="a" FormID="1" Order="0" MinX="10" MaxY="-1"/><Slot Name="b" FormID="1" Order="1" MinX="10" MaxY="5"/>)",
         "HContainer", 40, 30, true, {{0, 0, 20, 30}, {20, 13, 20, 5}}, {true, true}},
    };
    for (const Case& c : cases) {
        // All cases fail on the same source lines, so the trace is what tells which table row a
        // failure belongs to.
        SCOPED_TRACE(c.what);
        const std::string xml = std::string("<D><") + c.container + " Name=\"box\" Order=\"0\">" + c.xml + "</" +
                                c.container + "></D>";
        // Not const, because place() writes position, size and the placed flag into the slots
        // themselves.
        Read r = readTree(xml);
        ASSERT_TRUE(r.ok);
        // The last two values are the right and bottom edges. They equal the width and height only
        // because the rectangle starts at 0, 0.
        LayoutRect rect{0, 0, c.w, c.h};
        EXPECT_EQ(r.slot.place(rect), c.ok);
        // Must stop the test on a mismatch, since the loop below indexes the children by the
        // length of the expected list.
        ASSERT_EQ(r.slot.children.size(), c.rects.size());
        for (size_t i = 0; i < c.rects.size(); ++i) {
            const LayoutSlot& s = r.slot.children[i];
            EXPECT_EQ(s.placed, c.placed[i]) << i;
            if (!c.placed[i]) {
                // A cell left out must have its width reset. Its position is not checked, so the
                // zero rectangle in the table is only a filler.
                EXPECT_EQ(s.width, 0) << i;
                continue;
            }
            EXPECT_EQ((Rect{s.x, s.y, s.width, s.height}), c.rects[i]) << i;
        }
    }
}

TEST_F(LayoutSlotTest, ALayoutArrangesItsRootAndHandsFormsOverDepthFirst)
{
    const std::string xml = R"(<D><LayoutEntry Name="L">
      <HMainContainer Name="Main" FormID="117" Order="0" MinX="-2" MinY="-2" MaxX="-1" MaxY="-1">
        <VContainer Name="Deck Area C" Order="0" MinX="-2" MinY="-2" MaxX="-1" MaxY="-1">
          <Slot Name="Deck C" FormID="10" Order="0" MinX="100" MinY="50"/>
        </VContainer>
        <VContainer Name="Right" Order="1" MinX="-2" MinY="-2" MaxX="-1" MaxY="-1">
          <Slot Name="Panel" FormID="11" Order="0" MinX="100" MinY="50"/>
          <Slot Name="Dropped" FormID="12" Order="1" Level="1" MinY="500"/>
        </VContainer>
      </HMainContainer></LayoutEntry></D>)";
    // Parsed by hand because readTree() reads a bare slot, while Layout::readXml() is given the
    // LayoutEntry element around the root.
    XmlDocument doc;
    ASSERT_TRUE(doc.parseBuffer(xml.data(), xml.size()));
    XmlNodeRef node;
    ASSERT_TRUE(doc.childElement(node, -1) && node.firstChildElement());
    Layout layout;
    ASSERT_TRUE(layout.readXml(node, {}));
    // The two columns add up to 100 + 100 wide and 50 high. The cell with MinY 500 is optional and
    // doesn't raise the minimum.
    EXPECT_EQ(layout.getMinimumSize(), (LayoutSize{200, 50}));

    LayoutRect small{0, 0, 150, 40};
    EXPECT_FALSE(layout.arrange(small)) << "clamped to the minimum";
    // arrange() changes the rectangle it is given: 150 by 40 is grown to 200 by 50, so the caller
    // sees the size really used.
    EXPECT_EQ(small.right, 200);
    EXPECT_EQ(small.bottom, 50);
    LayoutRect rect{0, 0, 400, 300};
    EXPECT_TRUE(layout.arrange(rect));
    EXPECT_EQ(layout.getSize(), (LayoutSize{400, 300}));

    // Changes the flag only; the new arrangement comes with the arrange() call below. The earlier
    // one gave each column 200 of the 400 pixels.
    layout.setSlotVisible(u"Deck Area C", false);
    EXPECT_TRUE(layout.isSlotVisible(u"Deck C")) << "its own flag stays";
    // An unknown name also answers false, so the result can't tell a hidden slot from one that
    // doesn't exist.
    EXPECT_FALSE(layout.isSlotVisible(u"Nobody"));
    layout.arrange(rect);
    Recorder target;
    // A walk started from inside a placement returns at once.
    int nested = 0;
    // The counter lets only the first placement start a nested walk, so the test would still end
    // if that walk did place forms. The nested call returns true but adds no records and no second
    // finishPlacement().
    target.reenter = [&] {
        if (nested++ == 0) {
            EXPECT_TRUE(layout.applyToForms(target));
        }
    };
    EXPECT_TRUE(layout.applyToForms(target));
    EXPECT_EQ(target.finished, 1);
    // The parent comes before its children, and the two inner containers are absent because they
    // carry no form. Form 10 still has the 200 wide rectangle of the first arrangement, now handed
    // over as invisible. Form 11 has taken the full 400 that its hidden neighbour freed. Form 12
    // wants 500 of 300 pixels in height, so it arrives with zero size and is hidden.
    EXPECT_EQ(target.placed, (std::vector<Placement>{{117, 0, 0, 400, 300, true},
                                                      {10, 0, 0, 200, 300, false},
                                                      {11, 0, 0, 400, 300, true},
                                                      {12, 0, 0, 0, 0, false}}))
        << "hidden below a hidden container, dropped when it does not fit";
}
