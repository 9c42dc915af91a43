/*
 * Checks the cue points of a track, first as single records, then as the ordered list a track
 * keeps, then as XML elements on disk. The helpers build cues and reduce a track to its names or
 * hotcue slots, so one comparison covers both content and order. The list tests work on tracks
 * bound to the fixture's engine, whose settings decide whether grid markers take hotcue slots. The
 * file tests send cues through a small document node that writes records from a vector and reads
 * them back into a track, and compare exact bytes, parsed values and exception messages.
 */
#include "Base/Database/ContentEntryTrackCue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace CollectionTest;
using Cue = ContentEntryTrackCue;

namespace {

// Length, repeats and display order keep their defaults. The start goes through setStart, which
// ignores negative values and NaN, so a cue asked for at such a position would sit at 0.
Cue cueAt(double start, int32_t type = Cue::TypeCue, const char* name = "Cue", int32_t hotcue = Cue::kNoHotcue)
{
    Cue cue;
    cue.setStart(start);
    cue.setType(type);
    cue.setName(W(name));
    cue.setHotcue(hotcue);
    return cue;
}

// Names come out in the track's own order, so comparing the result checks the sorting as well as
// the content.
std::vector<std::string> namesOf(const ContentEntryTrack& track)
{
    std::vector<std::string> names;
    for (const Cue& cue : track.getCues()) names.push_back(Hcy::GP::toUtf8(cue.getName()));
    return names;
}

std::vector<int32_t> hotcuesOf(const ContentEntryTrack& track)
{
    std::vector<int32_t> slots;
    for (const Cue& cue : track.getCues()) slots.push_back(cue.getHotcue());
    return slots;
}

// Each call of track() makes a new track on the shared engine. A setting changed on that engine
// therefore affects the tracks made before the change too.
class CueTest : public CollectionFixture {
protected:
    SmartPtr<ContentEntryTrack> track() { return makeTrack(&engine); }
};

TEST(ContentEntryTrackCueRecord, DefaultsTypeNamesAndNeverNegativePositions)
{
    Cue cue;
    EXPECT_EQ(cue.getName(), W("Unnamed"));
    EXPECT_EQ(cue.getDisplayOrder(), 0);
    EXPECT_EQ(cue.getType(), Cue::TypeCue);
    EXPECT_EQ(cue.getStart(), 0.0);
    EXPECT_EQ(cue.getLength(), 0.0);
    EXPECT_EQ(cue.getRepeats(), -1);
    EXPECT_EQ(cue.getHotcue(), -1);

    // Types outside 0 to 5 share one name: 6, -1 and 99 all give "Floating", so an unknown type
    // number still has a text.
    const std::pair<int32_t, const char16_t*> names[] = {
        {0, u"Cue"},      {1, u"Fade-In"},  {2, u"Fade-Out"}, {3, u"Load"},     {4, u"Grid"},
        {5, u"Loop"},     {6, u"Floating"}, {-1, u"Floating"}, {99, u"Floating"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(String(Cue::typeName(type)), String(name)) << type;

    // Start and length get values other than 0 first. Otherwise a rejected value could not be told
    // from one clamped to 0.
    cue.setStart(1500.5);
    cue.setLength(250.0);
    // NaN needs its own case because every ordered comparison with it is false: a test for "less
    // than 0" alone would let it through. -0.001 checks that values just below zero are not
    // rounded up to it.
    for (double bad : {-5.0, -0.001, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        cue.setStart(bad);
        cue.setLength(bad);
    }
    EXPECT_EQ(cue.getStart(), 1500.5);
    EXPECT_EQ(cue.getLength(), 250.0);
    // Zero is the lowest position accepted, and it must replace the 1500.5 set before.
    cue.setStart(0.0);
    EXPECT_EQ(cue.getStart(), 0.0);

    // Equality is field by field, the name ordinal and case-sensitive.
    Cue copy(cue);
    EXPECT_TRUE(copy == cue);
    // Each entry alters one field to a value that differs from cue, which now has start 0 and
    // length 250. A field left out of the comparison would make its entry fail.
    const std::function<void(Cue&)> changes[] = {
        [](Cue& c) { c.setName(W("UNNAMED")); }, [](Cue& c) { c.setDisplayOrder(1); },
        [](Cue& c) { c.setType(5); },             [](Cue& c) { c.setStart(1500.25); },
        [](Cue& c) { c.setLength(250.5); },       [](Cue& c) { c.setRepeats(2); },
        [](Cue& c) { c.setHotcue(0); },
    };
    for (const auto& change : changes) {
        Cue other(cue);
        change(other);
        EXPECT_TRUE(other != cue);
    }
    // The copy still has length 250 here, so equality with a new Cue shows that init() really
    // resets the record.
    copy.init();
    EXPECT_TRUE(copy == Cue());
    copy = cue;
    EXPECT_TRUE(copy == cue);
}

// insertCue returns the index the cue ended up at. A lands at 0, C at 500 goes before it and also
// returns 0, and B, with the same start as A, goes behind it at index 2. The second argument is
// false so that no hotcue slots are handed out.
TEST_F(CueTest, InsertKeepsTheVectorOrderedAndEqualStartsInInsertionOrder)
{
    SmartPtr<ContentEntryTrack> t = track();
    EXPECT_EQ(t->insertCue(cueAt(1000, 0, "A"), false), 0);
    EXPECT_EQ(t->insertCue(cueAt(500, 0, "C"), false), 0);
    EXPECT_EQ(t->insertCue(cueAt(1000, 0, "B"), false), 2);
    EXPECT_EQ(namesOf(*t), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(t->insertCue(cueAt(0, 0, "D"), false), 0);
    EXPECT_EQ(t->insertCue(cueAt(5000, 0, "E"), false), 4);
    EXPECT_EQ(namesOf(*t), (std::vector<std::string>{"D", "C", "A", "B", "E"}));
    EXPECT_EQ(t->getCueCount(), 5);
}

TEST_F(CueTest, SearchesByPositionAndType)
{
    const double p = 60000.0;
    // The same two cues are set in both orders, and the answers must not depend on which came
    // first.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        SmartPtr<ContentEntryTrack> t = track();
        std::vector<Cue> cues = {cueAt(p - 5, 0, "p-5"), cueAt(p - 1, 0, "p-1")};
        if (reversed) std::swap(cues[0], cues[1]);
        t->setCues(cues);
        ASSERT_NE(t->findCueBefore(p, Cue::TypeAny), nullptr);
        EXPECT_EQ(t->findCueBefore(p, Cue::TypeAny)->getName(), W("p-1"));
        // Cues lie 5 and 1 before the position, yet nothing is found: findNearestCue looks at the
        // position and after it, while findCueBefore covers the position and what precedes it.
        EXPECT_EQ(t->findNearestCue(p, Cue::TypeAny), nullptr);
    }

    SmartPtr<ContentEntryTrack> t = track();
    // Two grid markers share p + 3 to test the tie, and the plain cue at p + 1 is nearer than
    // both, so the type filter changes the answer from "cue after" to "grid after".
    t->setCues({cueAt(p - 10, Cue::TypeGrid, "grid before"), cueAt(p + 1, Cue::TypeCue, "cue after"),
                cueAt(p + 3, Cue::TypeGrid, "grid after"), cueAt(p + 3, Cue::TypeGrid, "second grid after")});
    EXPECT_EQ(t->findNearestCue(p, Cue::TypeGrid)->getName(), W("grid after")); // first of the equally near
    EXPECT_EQ(t->findNearestCue(p, Cue::TypeAny)->getName(), W("cue after"));
    EXPECT_EQ(t->findCueBefore(p, Cue::TypeGrid)->getName(), W("grid before"));
    t->insertCue(cueAt(p - 10, Cue::TypeGrid, "second grid before"), false);
    EXPECT_EQ(t->findCueBefore(p, Cue::TypeGrid)->getName(), W("grid before")); // first of the equally near
    EXPECT_EQ(t->findNearestCue(p, Cue::TypeLoop), nullptr);
    EXPECT_EQ(t->findCueBefore(p - 11, Cue::TypeAny), nullptr);

    // A grid marker exactly at the position is found by both searches.
    t->insertCue(cueAt(p, Cue::TypeGrid, "grid at"), false);
    EXPECT_EQ(t->findNearestCue(p, Cue::TypeGrid)->getName(), W("grid at"));
    EXPECT_EQ(t->findCueBefore(p, Cue::TypeGrid)->getName(), W("grid at"));

    // Index searches.
    // grid before, second grid before, grid at, cue after, grid after, second grid after
    EXPECT_EQ(t->findCue(Cue::TypeGrid, 0), 0);
    // The second argument is the index where the search starts, and that index is included: from 1
    // the marker at 1 is found, while from 3, a plain cue, the search moves on to 4. A negative
    // start such as -7 searches from the beginning, and a start at or past the count gives -1.
    EXPECT_EQ(t->findCue(Cue::TypeGrid, 1), 1);
    EXPECT_EQ(t->findCue(Cue::TypeGrid, 3), 4);
    EXPECT_EQ(t->findCue(Cue::TypeCue, -7), 3);
    EXPECT_EQ(t->findCue(Cue::TypeLoop, 0), -1);
    EXPECT_EQ(t->findCue(Cue::TypeGrid, t->getCueCount()), -1);
    EXPECT_EQ(t->findCue(Cue::TypeGrid, 1000), -1);
    const Cue* third = t->getCue(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getName(), W("grid at"));
    EXPECT_EQ(t->indexOfCue(third), 2);
    // An equal copy is not found, so indexOfCue goes by the address of the record and not by its
    // value.
    Cue outside = *third;
    EXPECT_EQ(t->indexOfCue(&outside), -1);
    EXPECT_EQ(t->indexOfCue(nullptr), -1);
    // Valid indices run from 0 to the count minus 1, so the count itself is the first one refused
    // at the upper end.
    for (int32_t index : {-1, t->getCueCount(), 99}) {
        EXPECT_EQ(t->getCue(index), nullptr) << index;
        EXPECT_FALSE(t->isValidCueIndex(index)) << index;
    }
}

TEST_F(CueTest, HotcueSlotsMoveClearAndStayUnique)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setCues({cueAt(10, 0, "a", 3), cueAt(20, 0, "b"), cueAt(30, 0, "c", 5)});

    t->assignHotcue(1, 3); // moves slot 3 from a to b
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{-1, 3, 5}));
    t->assignHotcue(2, 9); // above 7: c loses its slot
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{-1, 3, -1}));
    t->assignHotcue(1, -2); // negative counts as above 7
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{-1, -1, -1}));
    // 7 is the highest slot a cue can hold.
    t->assignHotcue(0, 7);
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{7, -1, -1}));

    // Invalid indices change nothing and mark nothing.
    t->clearChangedAttributes();
    // The track has three cues, so 3 is the first index past the end.
    for (int32_t index : {-1, 3, 1000}) t->assignHotcue(index, 1);
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{7, -1, -1}));
    EXPECT_FALSE(t->isAttributeChanged(kAttrCues));
}

TEST_F(CueTest, FreeHotcuesGoToTheLowestFreeSlotsAndGridMarkersFollowTheSetting)
{
    setGridmarkerAsHotcue(false);
    SmartPtr<ContentEntryTrack> t = track();
    // Slots 0, 1 and 3 are held. The free ones go out in list order, so d gets 2 and e gets 4, and
    // the grid marker is passed over while the setting is off.
    t->setCues({cueAt(10, 0, "a", 0), cueAt(20, 0, "b", 1), cueAt(30, 0, "c", 3), cueAt(40, Cue::TypeGrid, "grid"),
                cueAt(50, 0, "d"), cueAt(60, 0, "e")});
    t->assignFreeHotcues();
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{0, 1, 3, -1, 2, 4}));

    setGridmarkerAsHotcue(true);
    // With the setting on, the grid marker is the one cue still without a slot and takes 5, the
    // lowest one free. Slots already given stay where they are.
    t->assignFreeHotcues();
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{0, 1, 3, 5, 2, 4}));

    // All eight held: the rest stay without.
    for (int32_t n = 0; n < 4; ++n) t->insertCue(cueAt(100 + n), true);
    EXPECT_EQ(hotcuesOf(*t), (std::vector<int32_t>{0, 1, 3, 5, 2, 4, 6, 7, -1, -1}));

    // Without an engine (or a settings store) the setting counts as off.
    SmartPtr<ContentEntryTrack> loose = makeTrack(nullptr);
    loose->setCues({cueAt(0, Cue::TypeGrid), cueAt(1)});
    loose->assignFreeHotcues();
    EXPECT_EQ(hotcuesOf(*loose), (std::vector<int32_t>{-1, 0}));
    engine.store = nullptr;
    SmartPtr<ContentEntryTrack> storeless = track();
    storeless->setCues({cueAt(0, Cue::TypeGrid), cueAt(1)});
    // After this insert the cue at 1 holds slot 0 and the new one slot 1, while the grid marker
    // has none.
    storeless->insertCue(cueAt(2), true);
    EXPECT_EQ(hotcuesOf(*storeless), (std::vector<int32_t>{-1, 0, 1}));
}

TEST_F(CueTest, GridMarkersAreLockedWithTheBpm)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setCues({cueAt(0, Cue::TypeGrid), cueAt(10, Cue::TypeCue)});
    EXPECT_TRUE(t->isCueEditable(0));
    t->setFlags(ContentEntryTrack::kFlagBpmLocked);
    EXPECT_FALSE(t->isCueEditable(0));
    EXPECT_TRUE(t->isCueEditable(1));
    // Indices outside the list count as editable, so a true result does not prove that the cue
    // exists.
    EXPECT_TRUE(t->isCueEditable(-1));
    EXPECT_TRUE(t->isCueEditable(2));
    t->setBpmLocked(false);
    EXPECT_TRUE(t->isCueEditable(0));
}

TEST_F(CueTest, EveryCueChangeMarksTheCuesAndInvalidIndicesChangeNothing)
{
    TestSupport::LogCapture log;
    using Operation = std::function<void(ContentEntryTrack&)>;
    // Each operation runs on its own new track with cues a and b, so the entries do not depend on
    // one another. setCues is given the track's present cues: it must mark the change even when
    // the content is the same.
    const std::pair<const char*, Operation> changes[] = {
        {"setCue", [](ContentEntryTrack& t) { EXPECT_TRUE(t.setCue(1, cueAt(15, 0, "new"))); }},
        {"removeCue", [](ContentEntryTrack& t) { EXPECT_TRUE(t.removeCue(0)); }},
        {"insertCue", [](ContentEntryTrack& t) { t.insertCue(cueAt(5), false); }},
        {"assignHotcue", [](ContentEntryTrack& t) { t.assignHotcue(0, 2); }},
        {"assignFreeHotcues", [](ContentEntryTrack& t) { t.assignFreeHotcues(); }},
        {"setCues", [](ContentEntryTrack& t) { EXPECT_TRUE(t.setCues(t.getCues())); }},
        {"clearCues", [](ContentEntryTrack& t) {
             t.clearCues();
             EXPECT_EQ(t.getCueCount(), 0);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        SmartPtr<ContentEntryTrack> t = track();
        t->setCues({cueAt(10, 0, "a"), cueAt(20, 0, "b")});
        // The setCues call above has already marked the cues and put the tags out of sync. Both
        // states are reset so that what is checked afterwards comes from the operation alone.
        t->clearChangedAttributes();
        t->setTagsInSync(true);
        change(*t);
        // The whole mask is compared, so an operation that also marked another attribute would
        // fail here.
        EXPECT_EQ(t->getChangedMask(), uint64_t(1) << kAttrCues);
        EXPECT_FALSE(t->areTagsInSync());
    }
    EXPECT_EQ(log.count("RTCheck failed: "), 0u);

    // A change made through getCue's pointer is not marked.
    SmartPtr<ContentEntryTrack> t = track();
    t->setCues({cueAt(10, 0, "a"), cueAt(20, 0, "b")});
    const std::vector<Cue> before = t->getCues();
    t->clearChangedAttributes();
    t->getCue(0)->setName(W("renamed"));
    EXPECT_FALSE(t->isAttributeChanged(kAttrCues));
    // The name is put back because the list is compared with the earlier copy below.
    t->getCue(0)->setName(W("a"));

    EXPECT_FALSE(t->removeCue(-1));
    EXPECT_FALSE(t->removeCue(2));
    EXPECT_FALSE(t->setCue(2, cueAt(0)));
    EXPECT_FALSE(t->setCue(-1, cueAt(0)));
    // Four calls are refused but just two failed checks are logged. The count starts from zero, as
    // the check after the loop found none.
    EXPECT_EQ(log.count("RTCheck failed: "), 2u);
    EXPECT_EQ(t->getCues(), before);
    EXPECT_EQ(t->getChangedMask(), 0u);
}

// ---- the CUE_V2 element in real files --------------------------------------------

// A document root holding cue records: writes the records given to it, and
// reads each CUE_V2 into the track the way the collection file's reader does.
class CueDocument : public SaxNode {
public:
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes&) override {}
    void writeChildren(SaxWriter& writer) override
    {
        for (const Cue& cue : toWrite) {
            // Each cue is wrapped in its own writer node, which lives for one pass of the loop.
            ContentEntryTrackCueWriter node(cue);
            writer.writeNode(&node);
        }
    }
    SaxNodeRead* childNode(const char16_t* name) override
    {
        // Returning null declines the child. Without a target track this applies to CUE_V2
        // elements as well.
        if (String(name) != u"CUE_V2" || !readInto) return nullptr;
        // The record is added to the track first and then serves as the parser's target, so the
        // attributes are read straight into it.
        return &readInto->appendCueForReading();
    }

    std::vector<Cue> toWrite;
    // Not owned. It has to be set before a read and must outlive it.
    ContentEntryTrack* readInto = nullptr;

private:
    // Kept as a member because nodeName() returns a reference, which a temporary string could not
    // back.
    const String m_name = u"CUES";
};

class CueFileTest : public CueTest {
protected:
    // Runs once before the first test of the suite, so the XML library is ready before a document
    // is parsed.
    static void SetUpTestSuite() { ensureXMLPlatform(); }

    FileName file(const std::string& leaf) { return FileName(W((dir / leaf).string())); }
    FileName document(const std::string& body)
    {
        // The counter gives each document its own file name, so a test can write several without
        // overwriting an earlier one.
        auto p = dir.write("doc" + std::to_string(++m_count) + ".xml",
                           std::string(SaxSerializationHelper::kXmlHeaderLine) + "<CUES>" + body + "</CUES>\n");
        return FileName(W(p.string()));
    }
    // The message of the read's exception, "" when it read.
    std::string readError(const FileName& name, ContentEntryTrack& into)
    {
        CueDocument root;
        root.readInto = &into;
        try {
            SaxSerializationHelper::readNodeTree(name, &root);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    TestSupport::TempDir dir;
    int m_count = 0;
};

TEST_F(CueFileTest, AllSevenAttributesAreWrittenInOrderAndReadBackUnchanged)
{
    // The name holds characters that need escaping in an attribute. The ampersand, quotes and
    // less-than sign are written as entities, while the greater-than sign stays as it is.
    Cue loop = cueAt(1234.5, Cue::TypeLoop, "Drop & \"go\" <here>", 3);
    loop.setDisplayOrder(2);
    loop.setLength(500.0);
    loop.setRepeats(4);
    Cue plain; // every default, HOTCUE -1 included
    // The tab must be written as a character reference: an XML parser turns a raw tab inside an
    // attribute value into a space, and the name would not survive the round trip.
    Cue grid = cueAt(0.25, Cue::TypeGrid, "Beat\tone", Cue::kNoHotcue);

    CueDocument root;
    root.toWrite = {loop, plain, grid};
    const FileName name = file("cues.xml");
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(name, &root));
    // Comparing the whole file fixes the attribute order, the number format (500 without decimals,
    // 1234.5 with one), the separate end tag and the line break after each cue.
    EXPECT_EQ(TestSupport::TempDir::read(dir / "cues.xml"),
              std::string(SaxSerializationHelper::kXmlHeaderLine) +
                  "<CUES>"
                  "<CUE_V2 NAME=\"Drop &amp; &quot;go&quot; &lt;here>\" DISPL_ORDER=\"2\" TYPE=\"5\" START=\"1234.5\" "
                  "LEN=\"500\" REPEATS=\"4\" HOTCUE=\"3\"></CUE_V2>\n"
                  "<CUE_V2 NAME=\"Unnamed\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"0\" LEN=\"0\" REPEATS=\"-1\" "
                  "HOTCUE=\"-1\"></CUE_V2>\n"
                  "<CUE_V2 NAME=\"Beat&#x9;one\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"0.25\" LEN=\"0\" REPEATS=\"-1\" "
                  "HOTCUE=\"-1\"></CUE_V2>\n"
                  "</CUES>\n");

    // Read back as the collection file's reader appends them: in file order
    // (not sorted), no slots assigned, nothing marked.
    setGridmarkerAsHotcue(true);
    SmartPtr<ContentEntryTrack> t = track();
    t->setTagsInSync(true);
    EXPECT_EQ(readError(name, *t), "");
    EXPECT_EQ(t->getCues(), root.toWrite);
    EXPECT_EQ(t->getChangedMask(), 0u);
    EXPECT_TRUE(t->areTagsInSync());
}

TEST_F(CueFileTest, OptionalHotcueNegativePositionsAndSkippedChildren)
{
    SmartPtr<ContentEntryTrack> t = track();
    // The first and third cues leave out HOTCUE, the one optional attribute. The second has an
    // unknown child with a child of its own, and the third must still be read after that subtree
    // is skipped.
    EXPECT_EQ(readError(document("<CUE_V2 NAME=\"a\" DISPL_ORDER=\"1\" TYPE=\"0\" START=\"-5\" LEN=\"-3\" "
                                 "REPEATS=\"2\"/>"
                                 "<CUE_V2 NAME=\"b\" DISPL_ORDER=\"x\" TYPE=\"4\" START=\"1.5e+006\" LEN=\"  7.5kg\" "
                                 "REPEATS=\"\" HOTCUE=\"7\"><FUTURE a=\"1\"><DEEPER/></FUTURE></CUE_V2>"
                                 "<CUE_V2 NAME=\"c\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"\xD9\xA1\" LEN=\"0\" "
                                 "REPEATS=\"-1\"/>"),
                        *t),
              "");
    ASSERT_EQ(t->getCueCount(), 3);
    const Cue& a = t->getCues()[0];
    EXPECT_EQ(a.getHotcue(), -1);
    // The file's -5 and -3 are not taken over, and the new record keeps its default of 0.
    EXPECT_EQ(a.getStart(), 0.0);
    EXPECT_EQ(a.getLength(), 0.0);
    EXPECT_EQ(a.getRepeats(), 2);
    EXPECT_EQ(a.getDisplayOrder(), 1);
    const Cue& b = t->getCues()[1];
    EXPECT_EQ(b.getDisplayOrder(), 0); // no number reads as 0
    EXPECT_EQ(b.getStart(), 1500000.0);
    // Leading blanks are skipped and reading stops at the first character that is not part of the
    // number, so "  7.5kg" gives 7.5.
    EXPECT_EQ(b.getLength(), 7.5);
    // An attribute that is present but empty reads as 0 and does not fall back to the default of
    // -1.
    EXPECT_EQ(b.getRepeats(), 0);
    EXPECT_EQ(b.getHotcue(), 7);
    EXPECT_EQ(t->getCues()[2].getStart(), 0.0); // a non-ASCII digit is no number
}

TEST_F(CueFileTest, EachMissingRequiredAttributeRefusesTheElement)
{
    // The messages use different words from the attributes, for example StartPos for START, so
    // each pair is spelled out.
    const std::pair<const char*, const char*> required[] = {
        {"NAME", "missing Name in ContentEntryTrackCue"},
        {"DISPL_ORDER", "missing DisplayOrder in ContentEntryTrackCue"},
        {"TYPE", "missing Type in ContentEntryTrackCue"},
        {"START", "missing StartPos in ContentEntryTrackCue"},
        {"LEN", "missing Length in ContentEntryTrackCue"},
        {"REPEATS", "missing Repeats in ContentEntryTrackCue"},
    };
    for (const auto& [left, message] : required) {
        SCOPED_TRACE(left);
        std::string element = "<CUE_V2";
        // Builds an element with every required attribute except the one under test. For LEN it
        // has NAME, DISPL_ORDER, TYPE, START and REPEATS, each with the value 1, plus HOTCUE, so
        // just one thing can be missing.
        for (const auto& [attribute, unused] : required)
            if (std::string(attribute) != left) element += std::string(" ") + attribute + "=\"1\"";
        element += " HOTCUE=\"2\"></CUE_V2>";
        SmartPtr<ContentEntryTrack> t = track();
        EXPECT_EQ(readError(document(element), *t), message);
    }
    // Names are case-sensitive: "len" is not LEN.
    SmartPtr<ContentEntryTrack> t = track();
    // Every other required attribute is present, so the message can only come from the lower-case
    // spelling.
    EXPECT_EQ(readError(document("<CUE_V2 NAME=\"a\" DISPL_ORDER=\"1\" TYPE=\"0\" START=\"1\" len=\"1\" "
                                 "REPEATS=\"1\"/>"),
                        *t),
              "missing Length in ContentEntryTrackCue");
}

} // namespace
