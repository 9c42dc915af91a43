/*
 * Builds small trees of test nodes in memory, has the serialization helper write them, and
 * compares the bytes with golden files, literal strings or what the reader gives back. Paths lead
 * through a temporary folder; a few cases write to memory storages instead. Below the
 * whole-document tests, others check the single steps: cleaning values, escaping to UTF-8 against
 * the Xerces formatter, and holding attributes. The rest cover failures, which come back as false
 * except for an exception thrown by a node during a direct write, and elements formatted apart and
 * then handed to the writer.
 */
#include "libs/xml/SaxWriter.h"

#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriterImpl.h"
#include "tests/libs/xml/TestNodes.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using namespace XmlTest;
namespace fs = std::filesystem;

namespace {

// Golden files are looked up beside this source through __FILE__, so the tests need the source
// tree at run time.
const fs::path kData = fs::path(__FILE__).parent_path() / "data";

std::string golden(const char* name)
{
    return TestSupport::TempDir::read(kData / name);
}

FileName fileName(const fs::path& p)
{
    return FileName(W(p.string()));
}

// The XML platform is set up once, before the first test of the suite. The fixture object itself
// is new for each test, so files of the same name in two tests do not meet.
class SaxWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }
    TestSupport::TempDir dir;
};

TEST_F(SaxWriterTest, NodeTreeMatchesTheGoldenFileByteForByte)
{
    Tree t;
    RecNode* r = t.make(u"R");
    r->toWrite = {{u"A", u"1"}};
    r->add(t.make(u"C"));
    r->add(t.make(u"C"));
    auto path = dir / "tree.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(path), r));
    std::string bytes = TestSupport::TempDir::read(path);
    EXPECT_EQ(bytes, golden("tree.xml"));
    // The first check ties the output to the constant, the second pins the constant to its literal
    // text, which is 56 bytes with the line feed. Other tests here count on that length.
    EXPECT_EQ(bytes.substr(0, 56), std::string(SaxSerializationHelper::kXmlHeaderLine));
    EXPECT_EQ(bytes.substr(0, 56), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n");
}

TEST_F(SaxWriterTest, DocumentWritesVersionEscapesAndNameOrder)
{
    Tree t;
    SaxNodeMap map;
    // Added out of order: the map orders by UTF-16 units ("B" < "a").
    RecNode* lower = t.make(u"beta");
    RecNode* beta = t.make(u"Beta");
    beta->toWrite = {{u"n", u"2"}};
    RecNode* alpha = t.make(u"Alpha");
    alpha->toWrite = {{u"v", u"a&b<c\"d\te\nf\rg>h'i"}};
    SaxSerializationHelper::addNode(map, lower);
    SaxSerializationHelper::addNode(map, beta);
    SaxSerializationHelper::addNode(map, alpha);
    auto path = dir / "doc.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeDocument(map, fileName(path), u"HcyXML", 14));
    EXPECT_EQ(TestSupport::TempDir::read(path), golden("document.xml"));

    // The same path is written a second time, so the comparison also fails if anything of the
    // first document stays behind.
    SaxNodeMap empty;
    ASSERT_TRUE(SaxSerializationHelper::writeDocument(empty, fileName(path), u"HcyXML", 0));
    EXPECT_EQ(TestSupport::TempDir::read(path), golden("empty-document.xml"));
}

TEST_F(SaxWriterTest, AddNodeReplacesANodeOfTheSameName)
{
    Tree t;
    SaxNodeMap map;
    RecNode* first = t.make(u"X");
    RecNode* second = t.make(u"X");
    SaxSerializationHelper::addNode(map, first);
    SaxSerializationHelper::addNode(map, second);
    // The node's name is the key: a second node named X takes the place of the first instead of
    // being ignored or added beside it.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second, second);
}

TEST_F(SaxWriterTest, ValuesAreCleanedOfNonXmlUnits)
{
    Tree t;
    RecNode* n = t.make(u"T");
    // Together the two halves are the single character U+1F3B5; the attributes below use them
    // joined, apart and in front of other text.
    String high(1, char16_t(0xD83C)), low(1, char16_t(0xDFB5));
    n->toWrite = {
        {u"a", String(u"x") + char16_t(1) + u"y"},
        {u"b", high + low + u"\u00e9"}, // a valid pair stays one character
        {u"c", high + u"A"},            // a lone high surrogate: only it goes
        {u"d", low},
        {u"e", String(1, char16_t(0xFFFE)) + u"z"},
        {u"f", high},
    };
    auto path = dir / "cleaned.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(path), n));
    EXPECT_EQ(TestSupport::TempDir::read(path), golden("cleaned.xml"));
}

// Each unit XML does not allow becomes one '?', so the length stays the same. In {H, H, L} the
// first H is followed by another high half and is replaced, while the second pairs with L and
// stays. In {L, H} neither half has its partner in the right place, so both go.
TEST_F(SaxWriterTest, CleaningTable)
{
    const char16_t H = 0xD800, L = 0xDC00;
    struct Case {
        String in, out;
    } cases[] = {
        {String{u'a', H, L, u'b'}, String{u'a', H, L, u'b'}},
        {String{H, H, L}, String{u'?', H, L}}, // the second high starts a valid pair
        {String{L, H}, u"??"},
        {String{char16_t(0x0B), char16_t(0x0C), char16_t(0x1F), char16_t(0xFFFF)}, u"????"},
        {String{char16_t(0x09), char16_t(0x0A), char16_t(0x0D), char16_t(0xE000), char16_t(0xFFFD)},
         String{char16_t(0x09), char16_t(0x0A), char16_t(0x0D), char16_t(0xE000), char16_t(0xFFFD)}},
        {String(1, char16_t(0)), u"?"},
    };
    for (auto& c : cases) {
        String v = c.in;
        // The value is cleaned in place; working on a copy keeps the input for the failure
        // message.
        SaxSerializationHelper::cleanAttributeValue(v);
        EXPECT_EQ(v, c.out) << Hcy::GP::toUtf8(c.in);
    }
}

TEST_F(SaxWriterTest, EncodingMatchesTheXercesFormatter)
{
    // Random texts over ASCII (with every escaped character), two- and
    // three-byte characters and surrogate pairs, in both modes.
    uint32_t seed = 12345;
    // The comma expression first steps the generator, then returns bits 8 to 23 of the new state,
    // a value from 0 to 65535. The lowest bits of such a generator repeat after very few steps,
    // hence the shift. The fixed seed gives the same texts on each run, so a failure can be
    // repeated.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    // The units sit on the edges of the encoding: 0x7F is the last one-byte character, 0x80 and
    // 0x7FF the first and last of two bytes, 0x800 the first of three. 0xD7FF and 0xE000 lie on
    // either side of the surrogates. Lone surrogates are kept out, since encoding them fails.
    const char16_t pool[] = {u'a', u'&', u'<', u'>', u'"', u'\'', u'\t', u'\n', u'\r', u' ', u'~', 0x7F,
                             0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFD};
    for (int round = 0; round < 2000; ++round) {
        String text;
        // This counts 0 to 23 draws, not units: a draw that gives a surrogate pair adds two.
        int len = int(next() % 24);
        for (int i = 0; i < len; ++i) {
            if (next() % 8 == 0) {
                text.push_back(char16_t(0xD800 + next() % 0x400));
                text.push_back(char16_t(0xDC00 + next() % 0x400));
            } else {
                text.push_back(pool[next() % (sizeof pool / sizeof pool[0])]);
            }
        }
        // The text is passed without a length and ends at its zero unit; nothing drawn above is
        // zero, so the whole text is compared.
        const XMLCh* x = reinterpret_cast<const XMLCh*>(text.c_str());
        for (bool attribute : {true, false}) {
            std::string ours;
            ASSERT_TRUE(SaxSerializationHelper::appendUtf8Escaped(ours, x, attribute));
            ASSERT_EQ(ours, SaxSerializationHelper::formatWithXerces(x, attribute)) << Hcy::GP::toUtf8(text);
        }
    }
    std::string out = "keep";
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The 'a' before the lone surrogate could be encoded, yet it must not show up in the output: a
    // failed append leaves the string as it was.
    EXPECT_FALSE(SaxSerializationHelper::appendUtf8Escaped(out, reinterpret_cast<const XMLCh*>(lone), true));
    EXPECT_EQ(out, "keep");

    // An element name that cannot be encoded fails the write.
    struct BadName : SaxNodeWrite {
        String name{String(u"E") + char16_t(0xDC00)};
        const String& nodeName() const override { return name; }
        void writeAttributes(SaxNodeAttributes&) override {}
    } bad;
    // A lone surrogate in a value is cleaned and the write succeeds; in an element name it is not
    // replaced, and the write fails.
    EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(dir / "bad.xml"), &bad));
}

TEST_F(SaxWriterTest, RepeatedAttributeNamesAreWrittenOnce)
{
    SaxSerializationHelper::SaxNodeAttrsImplVector list;
    list.setAttribute(u"k", u"first");
    list.setAttribute(u"other", u"o");
    list.setAttribute(u"k", u"second");
    XmlValue typed;
    typed.setInt(7);
    list.setAttribute(u"n", typed);
    // Four calls leave three entries, because the second k overwrites the value of the first. It
    // also keeps the first one's place, as the name at index 0 shows below.
    ASSERT_EQ(list.getLength(), 3u);
    String v;
    ASSERT_TRUE(list.getAttribute(u"k", v));
    EXPECT_EQ(v, String(u"second"));
    // Names are compared with case, so K does not find k.
    EXPECT_FALSE(list.getAttribute(u"K", v));
    XmlValue back;
    ASSERT_TRUE(list.getAttribute(u"n", back));
    EXPECT_EQ(back.toInt(), 7);
    EXPECT_EQ(String(reinterpret_cast<const char16_t*>(list.getName(0))), String(u"k"));
    // An index past the three entries gives null.
    EXPECT_EQ(list.getValue(XMLSize_t(5)), nullptr);
    EXPECT_EQ(list.getType(XMLSize_t(0)), nullptr);
    // The lookup by a narrow-character name gives null although k is set; values are reached
    // through getAttribute or by index.
    EXPECT_EQ(list.getValue("k"), nullptr);

    Tree t;
    RecNode* n = t.make(u"E");
    n->toWrite = {{u"k", u"1"}, {u"k", u"2"}};
    auto path = dir / "dup.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(path), n));
    EXPECT_EQ(TestSupport::TempDir::read(path),
              std::string(SaxSerializationHelper::kXmlHeaderLine) + "<E k=\"2\"></E>\n");
}

TEST_F(SaxWriterTest, WriteFailuresAreReported)
{
    Tree t;
    RecNode* r = t.make(u"R");
    for (int i = 0; i < 2000; ++i) r->add(t.make(u"Child"));
    // A full disk: every buffered byte fails at the latest on the flush.
    {
        TestSupport::FileSizeLimit full(0);
        ASSERT_TRUE(full.ok());
        auto path = dir / "full.xml";
        {
            // The file opens: the failure must come from the writes.
            Hcy::GP::FileStorage probe;
            // The inner block destroys the probe before the same path is opened for the real
            // write.
            ASSERT_TRUE(probe.open(fileName(path), Hcy::GP::StorageModeWrite));
        }
        EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(path), r));
        // A document small enough to sit in the buffers until the end.
        EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(path), t.make(u"S")));
        SaxNodeMap none;
        EXPECT_FALSE(SaxSerializationHelper::writeDocument(none, fileName(path), u"HcyXML", 0));
    }
    // A folder that does not exist: nothing can be opened, nothing written.
    auto missing = dir / "no-such-folder" / "out.xml";
    EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(missing), r));
    EXPECT_FALSE(fs::exists(missing));

    // A storage that refuses writes (a read-only memory block of 10 bytes).
    char small[10] = {};
    Hcy::GP::MemoryStorage fixed;
    // The header line alone takes 56 bytes, so the document cannot fit in this block.
    fixed.attach(Hcy::GP::StorageModeWrite, small, sizeof small);
    EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fixed, r));
    // A closed storage.
    Hcy::GP::MemoryStorage closed;
    EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(closed, r));

    // In memory with room, the same tree succeeds.
    Hcy::GP::MemoryStorage grow;
    ASSERT_TRUE(grow.allocate(Hcy::GP::StorageModeWrite, 1024, 4096));
    EXPECT_TRUE(SaxSerializationHelper::writeNodeTree(grow, r));
    // The sum is the header, "<R>", "</R>" with its line feed, and 2000 times "<Child></Child>"
    // with a line feed: 56 + 3 + 5 + 32000 = 32064 bytes. That is well past the 1024 first asked
    // for, so the storage has to grow on the way.
    EXPECT_EQ(grow.position(), 56u + 3u + 5u + 2000u * 16u);
}

TEST_F(SaxWriterTest, NodeExceptionsPassOutAndKeepWhatWasWritten)
{
    Tree t;
    RecNode* r = t.make(u"R");
    r->add(t.make(u"C"));
    r->throwInChildren = true;
    auto path = dir / "partial.xml";
    EXPECT_THROW((void)SaxSerializationHelper::writeNodeTree(fileName(path), r), std::runtime_error);
    // The child is complete but "</R>" is missing: the exception leaves before the end tag, and
    // the bytes written until then still reach the file.
    EXPECT_EQ(TestSupport::TempDir::read(path), std::string(SaxSerializationHelper::kXmlHeaderLine) + "<R><C></C>\n");
}

TEST_F(SaxWriterTest, WrittenValuesReadBackUnchanged)
{
    Tree w;
    RecNode* root = w.make(u"ROOT");
    RecNode* item = root->add(w.make(u"ITEM"));
    // A parser turns a raw tab or line break inside an attribute value into a space, so this value
    // only comes back unchanged if the writer puts them down as character references. The spaces
    // at both ends and in pairs must survive too.
    const String tricky = String(u"  a&b<c>\"d'\te\nf\r  g \u00e9 \U0001F3B5 ") + char16_t(0x7F);
    item->toWrite = {{u"V", tricky}, {u"EMPTY", u""}};
    auto path = dir / "round.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(path), root));

    Tree r;
    RecNode* rroot = r.make(u"ROOT");
    RecNode* ritem = rroot->add(r.make(u"ITEM"));
    ritem->readNames = {u"V", u"EMPTY"};
    SaxSerializationHelper::readNodeTree(fileName(path), rroot);
    EXPECT_EQ(ritem->read[u"V"], tricky);
    // An empty attribute must be reported as present, not left out. The count is taken before the
    // subscript below, which could itself create the entry.
    ASSERT_EQ(ritem->read.count(u"EMPTY"), 1u);
    EXPECT_TRUE(ritem->read[u"EMPTY"].empty());
}

TEST_F(SaxWriterTest, AValueItsReaderWouldRefuseFailsTheWrite)
{
    const uint32_t limit = XmlLimits::collection().maxTokenBytes;
    // Quotation marks take six bytes each when written.
    const uint32_t fits = limit / 6;
    struct Case {
        String value;
        bool written;
    } cases[] = {
        {String(std::u16string(fits, u'"')), true},
        {String(std::u16string(fits + 1, u'"')), false},
        {String(std::u16string(limit, u'x')), true},
        {String(std::u16string(limit + 1, u'x')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        Tree w;
        RecNode* root = w.make(u"ROOT");
        root->toWrite = {{u"V", c.value}};
        const auto path = dir / "long.xml";
        ASSERT_EQ(SaxSerializationHelper::writeNodeTree(fileName(path), root), c.written);
        if (!c.written) continue;
        // What is written reads back whole.
        Tree r;
        RecNode* read = r.make(u"ROOT");
        read->readNames = {u"V"};
        SaxSerializationHelper::readNodeTree(fileName(path), read);
        EXPECT_EQ(read->read[u"V"].size(), c.value.size());
    }
}

} // namespace

namespace {

// A root whose children are written as elements formatted beforehand (as
// a writer formatting them on other threads hands them over).
class PreformattedRoot : public SaxNodeWrite {
public:
    // Only the pointers are kept, so the nodes must outlive the write. Name and attribute match
    // the plain root in the test below; otherwise the two files could not be equal.
    explicit PreformattedRoot(std::vector<RecNode*> children) : m_children(std::move(children)) {}
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override { attributes.setAttribute(u"V", u"1"); }
    void writeChildren(SaxWriter& writer) override
    {
        for (RecNode* child : m_children) {
            std::string bytes;
            const bool whole = SaxSerializationHelper::formatNode(child, bytes);
            // The result of formatting goes along with the bytes, as this is how the writer learns
            // that an element is not whole and the document has to fail.
            writer.writeFormatted(bytes, whole);
        }
    }

private:
    String m_name = u"ROOT";
    std::vector<RecNode*> m_children;
};

} // namespace

TEST_F(SaxWriterTest, ElementsFormattedApartAreTheBytesTheWriterWritesAndAFailedOneFailsTheDocument)
{
    Tree t;
    RecNode* root = t.make(u"ROOT");
    root->toWrite = {{u"V", u"1"}};
    std::vector<RecNode*> children;
    // The values cover plain text, the escaped characters, two-, three- and four-byte characters,
    // and a control unit that has to be cleaned. The last escape ends before y, which is not a hex
    // digit.
    for (const char16_t* value : {u"plain", u"a&b<c\"d\te\nf\rg>h'i", u"Caf\x00E9 \x6771 \xD83C\xDFB5", u"x\x0001y"}) {
        RecNode* child = root->add(t.make(u"ITEM"));
        // Each of the 70000 ampersands is written as five bytes, so this one value takes 350000
        // bytes.
        child->toWrite = {{u"NAME", value}, {u"LONG", String(std::u16string(70000, u'&'))}};
        child->add(t.make(u"SUB"))->toWrite = {{u"N", u"2"}};
        children.push_back(child);
    }
    const auto whole = dir / "whole.xml", parts = dir / "parts.xml";
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(whole), root));
    PreformattedRoot preformatted(children);
    ASSERT_TRUE(SaxSerializationHelper::writeNodeTree(fileName(parts), &preformatted));
    // Compared inside EXPECT_TRUE so that a difference does not print two files of more than a
    // megabyte each.
    EXPECT_TRUE(TestSupport::TempDir::read(parts) == TestSupport::TempDir::read(whole));

    // A name that cannot be encoded (half a surrogate pair) or a node that
    // throws: that element is not whole, and neither is the document.
    RecNode* broken = t.make(u"BAD\xD800");
    ASSERT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(dir / "plain.xml"), broken));
    std::string bytes;
    EXPECT_FALSE(SaxSerializationHelper::formatNode(broken, bytes));
    RecNode* throwing = t.make(u"THROWS");
    throwing->throwInChildren = true;
    // Here the node's exception is caught and turned into false, while writeNodeTree lets it pass
    // out to the caller.
    EXPECT_FALSE(SaxSerializationHelper::formatNode(throwing, bytes));
    for (RecNode* bad : {broken, throwing}) {
        // The bad element stands between two good ones: a whole element after it must not make the
        // document count as written.
        PreformattedRoot failing({children[0], bad, children[1]});
        EXPECT_FALSE(SaxSerializationHelper::writeNodeTree(fileName(parts), &failing));
    }
}
