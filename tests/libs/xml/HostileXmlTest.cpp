// Hostile and oversized documents through every reading path of the XML
// library: the DOM document (memory, stream, file) and the SAX reads (node
// trees, the abortable read, documents through a node map, a handler of the
// caller's own, bytes in memory).

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParseHandler.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/XmlDocument.h"
#include "libs/xml/XmlLimits.h"
#include "tests/libs/xml/TestNodes.h"
#include "tests/libs/xml/XmlTestLimits.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using namespace XmlTest;

namespace {

// What one read came to, in a form shared by both families. DOM reads fill ok and reason from the
// return value and lastError(), SAX reads from the exception that saxOutcome caught. For DOM reads
// events stays empty, so a check that loops over it has nothing to look at there.
struct Outcome {
    bool ok = true;
    bool overLimit = false; // SAX: refused as SaxLimitExceeded
    // Compared word for word by the tests; saxOutcome leaves it empty when nothing was thrown.
    std::string reason;
    std::vector<std::string> events; // SAX: what the recording nodes were told
};

// One way into the library: reads the bytes under the limits.
struct ReadPath {
    const char* name;
    // Picks the expected text where the two families differ, and doubles as the expected value of
    // overLimit when a limit is broken.
    bool sax;
    std::function<Outcome(const std::string& bytes, const XmlLimits& limits)> read;
};

// Turns the way a SAX read ends into an Outcome. Catch clauses are tried in order, so the one for
// SaxLimitExceeded has to stand before the general one for overLimit to be set.
template <typename F>
Outcome saxOutcome(Tree& t, F&& read)
{
    Outcome o;
    try {
        read();
    } catch (const SaxLimitExceeded& e) {
        o = {false, true, e.what(), {}};
    } catch (const std::exception& e) {
        o = {false, false, e.what(), {}};
    }
    // Copied after the catch clauses, since each of them assigns a whole new Outcome with an empty
    // list; copied earlier, the events of a failed read would be lost.
    o.events = t.events.list;
    return o;
}

// The root "r" of the hostile documents; everything below it is skipped.
RecNode* makeRoot(Tree& t, const char16_t* name)
{
    RecNode* root = t.make(name);
    // Asking for x puts the value of that attribute into the recorded start event, which is where
    // the entity test searches for expanded text.
    root->readNames = {u"x"};
    // A child without a node of its own gets a dummy node; without this hook the read would end
    // with "no handler found" at the first e.
    root->makeUnknown = [](const char16_t* child) { return SaxSerializationHelper::createDummyNode(child); };
    return root;
}

// Builds the table of ways in. Each call of a lambda makes its own document or Tree, so the
// running file number is all that carries over from one case to the next. The lambdas that write
// files hold a reference to dir, so the table must not outlive it.
std::vector<ReadPath> readPaths(TestSupport::TempDir& dir)
{
    // The number sits behind a shared pointer because each entry below captures its own copy of
    // this lambda. Copies with a counter of their own would all begin at doc1.xml and write over
    // each other's files.
    auto file = [&dir, count = std::make_shared<int>(0)](const std::string& bytes) {
        return FileName(W(dir.write("doc" + std::to_string(++*count) + ".xml", bytes).string()));
    };
    // Reads lastError() in the body, which runs after the argument containing the read has been
    // evaluated, so the message belongs to that read.
    auto dom = [](XmlDocument& doc, bool ok) { return Outcome{ok, false, doc.lastError(), {}}; };
    return {
        {"XmlDocument::parseBuffer", false,
         [=](const std::string& b, const XmlLimits& l) {
             XmlDocument doc;
             return dom(doc, doc.parseBuffer(b.data(), b.size(), l));
         }},
        {"XmlDocument::loadFromStream", false,
         [=](const std::string& b, const XmlLimits& l) {
             // The stream form has a header before the XML: the four characters "XML ", the number
             // 1 and the byte count, both numbers as four bytes with the highest first. A document
             // of 300 bytes has the count 00 00 01 2C.
             std::string framed = "XML ";
             for (uint32_t v : {uint32_t(1), uint32_t(b.size())})
                 for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(char((v >> shift) & 0xFF));
             framed += b;
             Hcy::GP::MemoryStream in;
             // Comes after the last change to framed: appending later could move the buffer this
             // pointer refers to.
             in.memory().attach(Hcy::GP::StorageModeRead, framed.data(), uint32_t(framed.size()));
             XmlDocument doc;
             return dom(doc, doc.loadFromStream(in, 0, l));
         }},
        {"XmlDocument::loadFromFile", false,
         [=](const std::string& b, const XmlLimits& l) {
             XmlDocument doc;
             return dom(doc, doc.loadFromFile(file(b), l));
         }},
        {"readNodeTree", true,
         [=](const std::string& b, const XmlLimits& l) {
             Tree t;
             RecNode* root = makeRoot(t, u"r");
             return saxOutcome(t, [&] { SaxSerializationHelper::readNodeTree(file(b), root, l); });
         }},
        {"readNodeTreeAbortable", true,
         [=](const std::string& b, const XmlLimits& l) {
             Tree t;
             RecNode* root = makeRoot(t, u"r");
             // Stays 0, so the abortable read has to give the same outcomes as the plain one.
             volatile uint8_t flag = 0;
             return saxOutcome(t, [&] { SaxSerializationHelper::readNodeTreeAbortable(file(b), root, &flag, l); });
         }},
        {"readDocument", true,
         [=](const std::string& b, const XmlLimits& l) {
             Tree t;
             SaxNodeMap map;
             // Here the root's name goes to readDocument itself and the node stands for the e
             // elements directly below it. Documents that have to be read must therefore have no
             // other element name at that level.
             SaxSerializationHelper::addNode(map, makeRoot(t, u"e"));
             return saxOutcome(t, [&] { SaxSerializationHelper::readDocument(map, file(b), u"r", l); });
         }},
        {"parseFile with an own handler", true,
         [=](const std::string& b, const XmlLimits& l) {
             Tree t;
             // HandlerBase does nothing with elements and text, so the limits have to hold without
             // help from the library's own ParseHandler. No recording node takes part, and the
             // event list stays empty.
             XERCES_CPP_NAMESPACE::HandlerBase handler;
             return saxOutcome(t, [&] { SaxSerializationHelper::parseFile(file(b), &handler, l); });
         }},
        {"parseBytes", true,
         [=](const std::string& b, const XmlLimits& l) {
             Tree t;
             SaxSerializationHelper::ParseHandler handler(makeRoot(t, u"r"));
             return saxOutcome(t, [&] { SaxSerializationHelper::parseBytes(b.data(), b.size(), &handler, l); });
         }},
    };
}

// A document of exactly `size` bytes made of short elements.
std::string documentOfSize(size_t size)
{
    // 5 is the length of "<e/>" with its line break and 4 that of the end tag. For 4096 the loop
    // stops at 3 + 817 * 5 = 4088 bytes, 4 spaces follow, and the end tag fills the rest.
    std::string doc = "<r>";
    while (doc.size() + 5 + 4 <= size) doc += "<e/>\n";
    // size must be at least 7, the length of the empty root with both tags; below that the
    // unsigned difference would wrap round to a huge count.
    doc += std::string(size - doc.size() - 4, ' ');
    return doc + "</r>";
}

// depth counts the root, so nested(3) is r with two e elements inside one another. It must be at
// least 1, as depth - 1 is unsigned.
std::string nested(size_t depth)
{
    return "<r>" + repeat("<e>", depth - 1) + repeat("</e>", depth - 1) + "</r>";
}

// The attributes all go on the one child and are named a0, a1 and so on, because a repeated name
// is an XML error of its own and would end the read for another reason than the limit.
std::string withAttributes(size_t count)
{
    std::string doc = "<r>";
    doc += "<e";
    for (size_t i = 0; i < count; ++i) doc += " a" + std::to_string(i) + "=\"1\"";
    return doc + "/></r>";
}

// Writes each unit with its low byte first, after the byte order mark FF FE. The mark tells the
// parser the encoding, since these documents have no XML declaration. U+00E9 becomes E9 00.
std::string utf16le(const std::u16string& text)
{
    std::string out = "\xFF\xFE";
    for (char16_t u : text) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    }
    return out;
}

class HostileXmlTest : public ::testing::Test {
protected:
    // Xerces has to be initialised before its parsers are used; once for the whole suite is
    // enough.
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    TestSupport::TempDir dir;
};

// The DOCTYPE itself is the ground for refusal, whatever it holds: the last case declares nothing
// and must fail like the others.
TEST_F(HostileXmlTest, EveryReadingPathRefusesDoctypesAndEntities)
{
    TestSupport::TempDir other;
    // The file really exists, so an entity that was followed would bring its text into the events.
    // With a missing file the search below would pass for the wrong reason.
    const std::string secret = "file://" + other.write("secret.txt", "TOPSECRET").string();
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"" + secret +
                                "\">]><r x=\"&s;\">&s;</r>"},
        {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" + secret + "\"><r x=\"1\"/>"},
        {"entity expansion", "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><r x=\"&c;&c;&c;\">&c;&c;</r>"},
        {"DOCTYPE", "<!DOCTYPE r><r x=\"1\"/>"},
    };
    for (const ReadPath& path : readPaths(dir)) {
        for (const Case& c : cases) {
            Outcome o = path.read(c.xml, kSmall);
            EXPECT_FALSE(o.ok) << path.name << ": " << c.what;
            // The SAX paths report a DOCTYPE with their general parse error, while the DOM paths
            // name it.
            EXPECT_EQ(o.reason, path.sax ? "errors during parse with SAX" : "XML with a DOCTYPE refused")
                << path.name << ": " << c.what;
            for (const std::string& e : o.events) EXPECT_EQ(e.find("TOPSECRET"), std::string::npos) << path.name;
        }
    }
}

// The size, nesting, value and attribute limits are each tried at the last allowed value and one
// step beyond, which catches a limit that is off by one as well as a path that does not pass its
// limits on.
TEST_F(HostileXmlTest, EveryReadingPathHoldsTheDocumentToItsLimits)
{
    // The same text serves for names, comments, CDATA sections and processing instructions.
    // Lengths are bytes of the document: 32 units of UTF-16 are 64 bytes and pass, 33 are 66 and
    // do not.
    const std::string tooLong = "XML text, name or attribute value longer than 64 bytes";
    // The long comment, section and instruction consist of 40 start tags, so a reader that took
    // those for elements would complain about nesting instead. In the UTF-8 case the v is byte 1
    // and the two-byte characters follow, so the 32nd of them covers bytes 64 and 65 and the limit
    // falls inside it.
    struct Case {
        const char* what;
        std::string xml;
        std::string reason; // empty: the document is read
    } cases[] = {
        {"document at the size limit", documentOfSize(4096), ""},
        {"document one byte over", documentOfSize(4097), "XML document larger than 4096 bytes"},
        {"nesting at the limit", nested(8), ""},
        {"nesting one level deeper", nested(9), "XML elements nested deeper than 8 levels"},
        {"attribute value at the limit", "<r x=\"" + std::string(64, 'v') + "\"/>", ""},
        {"attribute value one byte longer", "<r x=\"" + std::string(65, 'v') + "\"/>", tooLong},
        {"text at the limit", "<r><e>" + std::string(64, 't') + "</e></r>", ""},
        {"text one byte longer", "<r><e>" + std::string(65, 't') + "</e></r>", tooLong},
        {"long comment", "<r><!--" + repeat("<a>", 40) + "--></r>", tooLong},
        {"long CDATA section", "<r><e><![CDATA[" + repeat("<a>", 40) + "]]></e></r>", tooLong},
        {"long processing instruction", "<r><?pi " + repeat("<a>", 40) + "?></r>", tooLong},
        {"long element name", "<r><" + std::string(100, 'n') + "/></r>", tooLong},
        {"attributes at the limit", withAttributes(8), ""},
        {"one attribute more", withAttributes(9), "XML element with more than 8 attributes"},
        {"UTF-16 value at the limit", utf16le(u"<r x=\"" + std::u16string(32, u'\u00e9') + u"\"/>"), ""},
        {"UTF-16 value one unit longer", utf16le(u"<r x=\"" + std::u16string(33, u'\u00e9') + u"\"/>"), tooLong},
        {"UTF-8 value cut inside a character", "<r x=\"v" + repeat("\xC3\xA9", 40) + "\"/>", tooLong},
        {"markup inside values and sections does not count",
         "<r x=\"a>b\" y='&lt;/r&gt;'><e><![CDATA[</e><e>]]></e><!-- <e><e><e> --><?pi <e?></r>", ""},
    };
    for (const ReadPath& path : readPaths(dir)) {
        for (const Case& c : cases) {
            Outcome o = path.read(c.xml, kSmall);
            if (c.reason.empty()) {
                EXPECT_TRUE(o.ok) << path.name << ": " << c.what << ": " << o.reason;
            } else {
                EXPECT_FALSE(o.ok) << path.name << ": " << c.what;
                EXPECT_EQ(o.reason, c.reason) << path.name << ": " << c.what;
                // SAX callers can tell a broken limit from a parse error by the exception type;
                // DOM callers have just the text.
                EXPECT_EQ(o.overLimit, path.sax) << path.name << ": " << c.what;
            }
            // Holds for refused reads too: a node started before the limit struck must still be
            // closed. An empty list passes.
            EXPECT_TRUE(everyStartClosedOnce(o.events)) << path.name << ": " << c.what;
        }
    }
}

TEST_F(HostileXmlTest, ARefusedDocumentCostsMemoryByTheLimitNotBySize)
{
    // Without the guard the parser builds an 8 MB value (16 MB of UTF-16 and
    // more while its buffer doubles) or 100,000 open elements before any
    // check could look at them.
    const XmlLimits limits{uint64_t(1) << 30, 8, 1024, 8};
    // The size limit of 1 GiB lies far above both documents, so the value limit of 1024 bytes has
    // to stop this one and the nesting limit of 8 the next.
    const std::string hugeValue = "<r x=\"" + std::string(8u << 20, 'v') + "\"/>";
    // The end tags are left out on purpose: the refusal has to come at the ninth level, long
    // before the end of the input is reached.
    const std::string deep = repeat("<e>", 100000);
    XmlDocument warmUp;
    // A small read outside the counters, so that what the parser allocates once on first use is
    // not charged to the first document.
    warmUp.parseBuffer("<r/>", 4);
    for (const std::string* xml : {&hugeValue, &deep}) {
        TestSupport::AllocationCounts dom, sax;
        {
            // Each read has a counter in a scope of its own, which keeps the DOM figures out of
            // the SAX ones.
            TestSupport::AllocationCounter counter;
            XmlDocument doc;
            EXPECT_FALSE(doc.parseBuffer(xml->data(), xml->size(), limits));
            dom = counter.counts();
        }
        {
            TestSupport::AllocationCounter counter;
            XERCES_CPP_NAMESPACE::HandlerBase handler;
            EXPECT_THROW(SaxSerializationHelper::parseBytes(xml->data(), xml->size(), &handler, limits),
                         SaxLimitExceeded);
            sax = counter.counts();
        }
        // 2 MiB is a quarter of the huge value, so a single copy of it would already fail here. In
        // the deep document, 21 bytes kept for each of the 100,000 elements would be enough to
        // fail.
        EXPECT_LT(dom.bytes, 2u << 20);
        EXPECT_LT(sax.bytes, 2u << 20);
    }
}

// ---- the file kinds' limits hold real files ---------------------------------------

// A track element as the collection writes it, with the long values a real
// one carries (a Base64 audio identifier, a deep path, a comment).
std::string trackElement(int i)
{
    // The number varies the titles, artist, album, directory and file name; the other attributes
    // are the same for each track.
    const std::string n = std::to_string(i);
    return "<ENTRY MODIFIED_DATE=\"2024/5/17\" MODIFIED_TIME=\"41000\" AUDIO_ID=\"" + std::string(340, 'A') +
           "==\" TITLE=\"Track title " + n + " (Extended Mix)\" ARTIST=\"Artist " + n + " feat. Somebody\">"
           "<LOCATION DIR=\"/:home/:dj/:Music/:Label/:Album " + n + "/:\" FILE=\"" + n +
           " - Track title (Extended Mix).flac\" VOLUME=\"music\" VOLUMEID=\"music\"></LOCATION>"
           "<ALBUM TRACK=\"3\" TITLE=\"Album " + n + "\"></ALBUM>"
           "<INFO BITRATE=\"1411000\" GENRE=\"Techno\" LABEL=\"Label\" COMMENT=\"Played at the opening, "
           "works well after a long break\" KEY=\"8A\" PLAYCOUNT=\"12\" PLAYTIME=\"412\" IMPORT_DATE=\"2023/1/2\" "
           "LAST_PLAYED=\"2024/5/1\" RELEASE_DATE=\"2019/1/1\" FLAGS=\"12\" FILESIZE=\"53412\"></INFO>"
           "<TEMPO BPM=\"128.000000\" BPM_QUALITY=\"100.000000\"></TEMPO>"
           "<LOUDNESS PEAK_DB=\"-0.212\" PERCEIVED_DB=\"0.340\" ANALYZED_DB=\"0.340\"></LOUDNESS>"
           "<CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"112.5\" LEN=\"0\" REPEATS=\"-1\" "
           "HOTCUE=\"0\"></CUE_V2>"
           "<CUE_V2 NAME=\"Drop\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"60112.5\" LEN=\"0\" REPEATS=\"-1\" "
           "HOTCUE=\"1\"></CUE_V2></ENTRY>\n";
}

TEST_F(HostileXmlTest, EachKindReadsFilesFarBeyondRealOnes)
{
    // A collection of 100,000 tracks with its playlist folders nested 40 deep.
    std::string collection = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<KXL VERSION=\"14\">"
                             "<COLLECTION ENTRIES=\"100000\">";
    for (int i = 0; i < 100000; ++i) collection += trackElement(i);
    // A folder is two elements, so 40 of them make 80 levels, or 82 with KXL and PLAYLISTS above
    // them.
    collection += "</COLLECTION><PLAYLISTS>" + repeat("<NODE><SUBNODES>", 40) + repeat("</SUBNODES></NODE>", 40) +
                  "</PLAYLISTS></KXL>\n";
    // Stops the test if the built text is too small to prove anything; the tracks have to average
    // about 1,049 bytes.
    ASSERT_GT(collection.size(), 100u << 20);
    struct Counter : XERCES_CPP_NAMESPACE::HandlerBase {
        int tracks = 0;
        void startElement(const XMLCh* const name, XERCES_CPP_NAMESPACE::AttributeList&) override
        {
            // Adds 1 for an ENTRY and 0 for other elements. The total shows that the read got as
            // far as the last track, which the absence of an exception would not show.
            tracks += String(reinterpret_cast<const char16_t*>(name)) == u"ENTRY";
        }
    } counter;
    SaxSerializationHelper::parseBytes(collection.data(), collection.size(), &counter, XmlLimits::collection());
    EXPECT_EQ(counter.tracks, 100000);
    collection = {};

    // A settings file of 5,000 entries and a 4 MB controller-mapping blob.
    std::string settings = "<HcyXML><SorvaneSettings>";
    for (int i = 0; i < 5000; ++i)
        settings += "<Entry Name=\"Key." + std::to_string(i) + "\" Type=\"3\" Value=\"value\"></Entry>\n";
    // All 4,194,304 characters sit in one attribute, so this tests the value limit of the kind and
    // not just its size limit.
    settings += "<Entry Name=\"Mapping\" Type=\"7\" Value=\"" + std::string(4u << 20, 'Q') + "\"></Entry>\n";
    settings += "</SorvaneSettings></HcyXML>\n";
    XERCES_CPP_NAMESPACE::HandlerBase ignore;
    EXPECT_NO_THROW(
        SaxSerializationHelper::parseBytes(settings.data(), settings.size(), &ignore, XmlLimits::settingsFile()));

    // A string table of 20,000 texts under a layout-like nesting of 60.
    std::string table = "<STRINGTABLE VERSION=\"1\">" + repeat("<G>", 60) + "<TABLE LANGUAGE=\"en\">";
    // Each STRING lies at level 63: STRINGTABLE, the 60 G elements, TABLE and the STRING itself.
    for (int i = 0; i < 20000; ++i)
        table += "<STRING ID=\"IDS_" + std::to_string(i) + "\">A text of a dialog, with a %1% placeholder</STRING>";
    table += "</TABLE>" + repeat("</G>", 60) + "</STRINGTABLE>";
    XmlDocument doc;
    EXPECT_TRUE(doc.parseBuffer(table.data(), table.size(), XmlLimits::document())) << doc.lastError();
}

// Runs each document through a DOM and a SAX read under the limits of its kind, and both must
// refuse with the same text. The numbers in the texts are the limits themselves, so changing a
// kind's limit means changing them here.
TEST_F(HostileXmlTest, EachKindRefusesWhatNoRealFileHas)
{
    // The settings case is a single level too deep. The 17 MiB attribute has 17,825,792 bytes
    // against the 16,777,216 allowed.
    struct Case {
        const char* what;
        XmlLimits limits;
        std::string xml;
        std::string reason;
    } cases[] = {
        {"a whole document with 20,000 attributes on one element", XmlLimits::document(), withAttributes(20000),
         "XML element with more than 256 attributes"},
        {"a document nested 100,000 deep", XmlLimits::document(), nested(100000),
         "XML elements nested deeper than 256 levels"},
        {"a settings file nested 33 deep", XmlLimits::settingsFile(), nested(33),
         "XML elements nested deeper than 32 levels"},
        {"a collection with a 17 MB attribute", XmlLimits::collection(),
         "<KXL><COLLECTION><ENTRY TITLE=\"" + std::string(17u << 20, 't') + "\"/></COLLECTION></KXL>",
         "XML text, name or attribute value longer than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        EXPECT_FALSE(doc.parseBuffer(c.xml.data(), c.xml.size(), c.limits)) << c.what;
        EXPECT_EQ(doc.lastError(), c.reason) << c.what;
        XERCES_CPP_NAMESPACE::HandlerBase handler;
        try {
            SaxSerializationHelper::parseBytes(c.xml.data(), c.xml.size(), &handler, c.limits);
            // Reached when nothing was thrown. The try block stands in place of EXPECT_THROW
            // because the message has to be compared; an exception of another type leaves it and
            // fails the test as well.
            ADD_FAILURE() << c.what << ": read";
        } catch (const SaxLimitExceeded& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.what;
        }
    }
}

} // namespace
