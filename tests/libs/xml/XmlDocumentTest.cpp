/*
 * Checks XmlValue's conversions between text, numbers and bytes, the walk through parsed documents
 * with XmlNodeRef, and round trips of XmlDocument through bytes, streams and files. The fixture
 * sets up the XML platform once, before its first test, and its parse helper hands a string to
 * parseBuffer. An XmlNodeRef is used as a cursor: a successful move changes it in place, so the
 * order of steps within a test matters. The save tests load their own output again and look at its
 * nodes, rather than compare whole texts.
 */
#include "libs/xml/XmlDocument.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }

    static bool parse(XmlDocument& doc, const std::string& text) { return doc.parseBuffer(text.data(), text.size()); }
};

std::string bytesOf(Hcy::GP::MemoryStream& s)
{
    // The length is the stream's current position, so this must run while the stream still stands
    // at the end of what was written; after a seek to 0 it would give an empty string.
    return std::string(reinterpret_cast<const char*>(s.memory().data()), s.memory().position());
}

// ---- XmlValue ------------------------------------------------------------------

TEST_F(XmlDocumentTest, ValueToIntReadsTheLeadingNumberOnly)
{
    // Trailing ASCII letters end the number, but a non-ASCII character or an embedded zero makes
    // the whole value 0. The explicit length 4 carries the zero and the x after it into the
    // String.
    struct Case {
        String text;
        int32_t expected;
    } cases[] = {
        {u"12abc", 12},  {u"abc", 0},         {u"", 0},       {u"  -7", -7}, {u"+5", 5},
        {u"12\u00e9", 0}, {String(u"12\0x", 4), 0}, {u"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        XmlValue v;
        v = c.text;
        EXPECT_EQ(v.toInt(), c.expected) << Hcy::GP::toUtf8(c.text);
    }
    // The signed result is clamped to its range. The unsigned one wraps negative numbers modulo
    // 2^32, so -2147483649 gives 4294967296 - 2147483649 = 2147483647, and is clamped only when
    // too large. A blank after the sign leaves no number, and "0x1F" is read as the 0 before the
    // x.
    struct Range {
        const char16_t* text;
        int32_t asInt;
        uint32_t asUnsigned;
    } ranges[] = {
        {u"2147483648", INT32_MAX, 2147483648u}, {u"-2147483648", INT32_MIN, 2147483648u},
        {u"-2147483649", INT32_MIN, 2147483647u}, {u"99999999999999999999", INT32_MAX, UINT32_MAX},
        {u"-1", -1, UINT32_MAX},                  {u"\t\n 17 ", 17, 17u},
        {u"- 1", 0, 0u},                           {u"0x1F", 0, 0u},
    };
    for (const auto& r : ranges) {
        XmlValue v(r.text);
        EXPECT_EQ(v.toInt(), r.asInt) << Hcy::GP::toUtf8(r.text);
        EXPECT_EQ(v.toUnsigned(), r.asUnsigned) << Hcy::GP::toUtf8(r.text);
    }
    // The words inf and nan are not numbers here and give 0. Overflow yields the largest finite
    // double instead of infinity, and underflow yields 0.
    struct Real {
        const char16_t* text;
        double value;
    } reals[] = {
        {u" 1.5e3x", 1500.0}, {u"-.5", -0.5}, {u"+2", 2.0},  {u"inf", 0.0}, {u"nan", 0.0},
        {u".", 0.0},          {u"1e-400", 0.0}, {u"1e400", std::numeric_limits<double>::max()},
    };
    for (const auto& r : reals) EXPECT_DOUBLE_EQ(XmlValue(r.text).toDouble(), r.value) << Hcy::GP::toUtf8(r.text);
    XmlValue big(String(u"4000000000"));
    EXPECT_EQ(big.toUnsigned(), 4000000000u);
    XmlValue f(String(u"0.25xyz"));
    EXPECT_FLOAT_EQ(f.toFloat(), 0.25f);
    // This is the text setDouble produces for 1234567.0, so the three-digit exponent has to be
    // readable too.
    XmlValue d(String(u"1.23457e+006"));
    EXPECT_DOUBLE_EQ(d.toDouble(), 1234570.0);
    XmlValue nullText;
    // The cast selects the assignment from a text pointer; a null one counts as empty text.
    nullText = static_cast<const char16_t*>(nullptr);
    EXPECT_TRUE(nullText.empty());
}

TEST_F(XmlDocumentTest, ValueNumberTextsUseSixDigitsAndThreeExponentDigits)
{
    XmlValue v;
    // The nearest float is slightly above 0.1; rounding to six significant digits hides the
    // difference.
    v.setFloat(0.1f);
    EXPECT_EQ(v, String(u"0.1"));
    // Exponent form starts where the decimal exponent reaches 6, the number of digits kept, or
    // falls below -4. So 1234567 (exponent 6) is rounded to 1.23457e+006, while 123456 (exponent
    // 5) and 0.0001 (exponent -4) stay in plain form.
    v.setDouble(1234567.0);
    EXPECT_EQ(v, String(u"1.23457e+006"));
    v.setDouble(1e6);
    EXPECT_EQ(v, String(u"1e+006"));
    v.setDouble(1e-7);
    EXPECT_EQ(v, String(u"1e-007"));
    v.setDouble(0.0001);
    EXPECT_EQ(v, String(u"0.0001"));
    v.setDouble(123456.0);
    EXPECT_EQ(v, String(u"123456"));
    // An exponent that already has three digits gets no padding.
    v.setDouble(1e123);
    EXPECT_EQ(v, String(u"1e+123"));
    v.setInt(-42);
    EXPECT_EQ(v, String(u"-42"));
    // What is written reads back.
    v.setFloat(-3.5f);
    EXPECT_FLOAT_EQ(v.toFloat(), -3.5f);
}

TEST_F(XmlDocumentTest, Base64IsOneLineAndRoundTrips)
{
    uint8_t bytes[100];
    // 37 is odd, so the 100 values modulo 256 all differ, and they include bytes above 127 that
    // would show a sign mistake.
    for (int i = 0; i < 100; ++i) bytes[i] = uint8_t(i * 37 + 11);
    String text;
    encodeBase64(text, bytes, 100);
    // 100 bytes make 33 full groups of three and one padded group: 34 * 4 = 136 characters. Line
    // breaks would raise the count.
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find(u'\n'), String::npos);
    EXPECT_EQ(text.find(u'\r'), String::npos);

    XmlValue v;
    v.setBytes(bytes, 100);
    std::vector<uint8_t> back;
    v.getBytes(back);
    ASSERT_EQ(back.size(), 100u);
    EXPECT_EQ(std::memcmp(back.data(), bytes, 100), 0);

    uint8_t three[3] = {1, 2, 3};
    String abc;
    encodeBase64(abc, "abc", 3);
    EXPECT_EQ(abc, String(u"YWJj"));
    // abc still holds "YWJj" here, so the empty result shows that encoding replaces the target
    // even for zero bytes.
    encodeBase64(abc, bytes, 0);
    EXPECT_TRUE(abc.empty());
    (void)three;
}

TEST_F(XmlDocumentTest, GetBytesRefusesTooSmallBuffersAndBadText)
{
    const uint8_t four[4] = {9, 8, 7, 6};
    XmlValue v;
    v.setBytes(four, 4);
    // Distinct marker values show that a refused call writes nothing, not even the three bytes
    // that would fit.
    uint8_t small[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_FALSE(v.getBytes(small, 3));
    EXPECT_EQ(small[0], 0xAA);
    EXPECT_EQ(small[1], 0xBB);
    EXPECT_EQ(small[2], 0xCC);

    uint8_t fits[4] = {};
    EXPECT_TRUE(v.getBytes(fits, 4));
    EXPECT_EQ(std::memcmp(fits, four, 4), 0);

    XmlValue bad(String(u"!!not base64!!"));
    // Filled beforehand, so that being empty afterwards shows the call cleared it.
    std::vector<uint8_t> out{1, 2, 3};
    bad.getBytes(out);
    EXPECT_TRUE(out.empty());
    uint8_t untouched[8] = {0x55};
    EXPECT_FALSE(bad.getBytes(untouched, 8));
    EXPECT_EQ(untouched[0], 0x55);
}

// ---- walking ---------------------------------------------------------------------

TEST_F(XmlDocumentTest, WalksElementsAttributesAndTexts)
{
    XmlDocument doc;
    // The comments, the line breaks and the mixed content are nodes as well, which moves between
    // elements have to step over.
    ASSERT_TRUE(parse(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!-- leading comment -->\n"
                           "<ROOT VERSION=\"1\" a=\"x\">\n"
                           "  <A n=\"1\">first<B/>second</A>\n"
                           "  <!-- between -->\n"
                           "  <C n=\"&amp;&lt;\u00e9\"><![CDATA[cdata]]></C>\n"
                           "  <D/>\n"
                           "</ROOT>"));
    XmlNodeRef root;
    // Index -1 asks for the root element whatever stands before it, here a comment.
    ASSERT_TRUE(doc.childElement(root, -1));
    EXPECT_TRUE(root.isNamed("ROOT"));
    EXPECT_FALSE(root.isNamed("root"));
    EXPECT_EQ(root.attribute(u"VERSION"), String(u"1"));
    XmlValue missing;
    EXPECT_FALSE(root.getAttribute("nope", missing));

    XmlNodeRef n = root;
    ASSERT_TRUE(n.firstChildElement());
    EXPECT_TRUE(n.isNamed("A"));
    EXPECT_EQ(n.text(), String(u"second")); // the last text child
    ASSERT_TRUE(n.nextElement());
    EXPECT_TRUE(n.isNamed(String(u"C")));
    // Attribute values come back with their entities already resolved.
    EXPECT_EQ(n.attribute(u"n"), W("&<\u00e9"));
    // The result of text tells whether the element has children, not whether text was found. The
    // old content shows that the output is emptied when there is none.
    XmlValue t(String(u"stale"));
    EXPECT_TRUE(n.text(t)); // has a child, but only CDATA
    EXPECT_TRUE(t.empty());
    ASSERT_TRUE(n.nextElement());
    EXPECT_TRUE(n.isNamed("D"));
    EXPECT_FALSE(n.text(t)); // no children at all
    EXPECT_FALSE(n.nextElement());
    EXPECT_TRUE(n.isNamed("D")); // unchanged
    EXPECT_FALSE(n.firstChildElement());
    ASSERT_TRUE(n.parent());
    EXPECT_TRUE(n.isNamed("ROOT"));

    // The document's child 0 is the comment, not an element.
    XmlNodeRef byIndex;
    EXPECT_FALSE(doc.childElement(byIndex, 0));
    // The XML declaration takes no index, so ROOT follows the comment directly as child 1.
    EXPECT_TRUE(doc.childElement(byIndex, 1));

    // A reference that was never set answers every query with false or empty text.
    XmlNodeRef empty;
    EXPECT_FALSE(empty.firstChildElement());
    EXPECT_FALSE(empty.nextElement());
    EXPECT_FALSE(empty.parent());
    EXPECT_FALSE(empty.getAttribute("a", t));
    EXPECT_TRUE(empty.text().empty());
}

TEST_F(XmlDocumentTest, MalformedDocumentsFailTheLoad)
{
    const char* bad[] = {
        "<ROOT><A></ROOT>",         // mismatched
        "<ROOT>",                   // truncated
        "not xml at all",           //
        "<ROOT a=\"1\" a=\"2\"/>",  // repeated attribute
        "<ROOT>&undefined;</ROOT>", // unknown entity
    };
    for (const char* text : bad) {
        XmlDocument doc;
        EXPECT_FALSE(parse(doc, text)) << text;
        // A failed parse leaves no document behind, so asking for the root fails as well.
        EXPECT_FALSE(doc.hasDocument()) << text;
        XmlNodeRef r;
        EXPECT_FALSE(doc.childElement(r, -1));
    }
    XmlDocument doc;
    EXPECT_FALSE(doc.parseBuffer("", 0));
}

TEST_F(XmlDocumentTest, DoctypesAndEntitiesAreRefused)
{
    TestSupport::TempDir dir;
    // The file really exists, so the refusals below are not the result of a missing target.
    auto secret = dir.write("secret.txt", "TOPSECRET");
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" +
                                 secret.string() + "\">]>\n<r>&e;</r>";
    // Expanded, a is 10 characters, b 100 and c 1000, so r would hold 3000.
    const std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>";
    // The body uses no entity: naming an external DTD has to be enough to fail the load.
    const std::string externalDtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"file://" +
                                    secret.string() + "\"><r/>";
    for (const std::string& text : {external, bomb, externalDtd}) {
        XmlDocument doc;
        EXPECT_FALSE(parse(doc, text)) << text;
        EXPECT_FALSE(doc.hasDocument());
    }
}

// ---- building, saving, streams ------------------------------------------------------

TEST_F(XmlDocumentTest, BuildsSavesAndReloadsThroughTheStreamForm)
{
    XmlDocument doc;
    ASSERT_TRUE(doc.create("html"));
    XmlNodeRef cur;
    ASSERT_TRUE(doc.childElement(cur, -1));
    // Passing cur as the output as well moves it down onto the new body. The p elements below pass
    // nullptr, so cur stays on body and they become siblings.
    cur.appendChild("body", nullptr, &cur);
    cur.setAttribute("class", u"list \"quoted\" & <b>");
    // Setting the same name again must replace the value; a second attribute of that name would
    // make the saved text malformed.
    cur.setAttribute("class", u"replaced & <b>");
    // The last character lies outside the 16-bit range and is a surrogate pair in UTF-16, so both
    // halves must survive saving.
    cur.appendChild("p", u"caf\u00e9 \U0001F3B5", nullptr);
    cur.appendChild("p", u"second", nullptr);
    ASSERT_TRUE(cur.parent());

    Hcy::GP::MemoryStream out;
    // The stream needs storage before it can take bytes; the one named closed below gets none, and
    // saving to it fails.
    ASSERT_TRUE(out.memory().allocate(Hcy::GP::StorageModeReadWrite, 256, 256));
    ASSERT_TRUE(doc.saveToStream(out, true));
    std::string bytes = bytesOf(out);
    ASSERT_GT(bytes.size(), 12u);
    // The stream form is a 12-byte header, made of tag, version and byte count, followed by the
    // XML text.
    EXPECT_EQ(bytes.substr(0, 4), "XML ");
    EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\1", 4));
    // The count is stored with its highest byte first, so 00 00 01 2C would mean 300. The uint8_t
    // casts keep bytes above 127 from being sign-extended and spoiling the upper bits.
    uint32_t count = (uint8_t(bytes[8]) << 24) | (uint8_t(bytes[9]) << 16) | (uint8_t(bytes[10]) << 8) | uint8_t(bytes[11]);
    EXPECT_EQ(count, bytes.size() - 12);

    // Saving left the position at the end, so the stream must be rewound before loading.
    out.seek(0, Hcy::GP::SeekFromStart);
    XmlDocument back;
    ASSERT_TRUE(back.loadFromStream(out, 0));
    XmlNodeRef r;
    ASSERT_TRUE(back.childElement(r, -1));
    EXPECT_TRUE(r.isNamed("html"));
    ASSERT_TRUE(r.firstChildElement());
    EXPECT_TRUE(r.isNamed("body"));
    EXPECT_EQ(r.attribute(u"class"), String(u"replaced & <b>"));
    ASSERT_TRUE(r.firstChildElement());
    EXPECT_EQ(r.text(), String(u"caf\u00e9 \U0001F3B5"));
    ASSERT_TRUE(r.nextElement());
    EXPECT_EQ(r.text(), String(u"second"));
    EXPECT_FALSE(r.nextElement());

    // A stream that takes no bytes fails the save; an empty document too.
    Hcy::GP::MemoryStream closed;
    EXPECT_FALSE(doc.saveToStream(closed, true));
    EXPECT_FALSE(doc.saveToStream(closed, false));
    XmlDocument none;
    EXPECT_FALSE(none.saveToStream(out, false));
    EXPECT_FALSE(none.loadFromStream(closed, 0));

    // Without the header: bare XML text.
    std::vector<uint8_t> plain;
    ASSERT_TRUE(doc.saveToBytes(plain));
    std::string text(plain.begin(), plain.end());
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("\n"), std::string::npos); // pretty-printed
}

std::string utf16Bytes(const std::u16string& text, bool bigEndian, bool byteOrderMark)
{
    std::u16string units = byteOrderMark ? u"\uFEFF" + text : text;
    std::string out;
    for (char16_t u : units) {
        char high = char(u >> 8), low = char(u & 0xFF);
        // Only the two bytes within a unit change places; the units of a surrogate pair keep their
        // order. The mark U+FEFF becomes FF FE in little-endian and FE FF in big-endian.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

TEST_F(XmlDocumentTest, WhatIsLoadedAndSavedLoadsAgain)
{
    // Together with the ASCII markup, the attribute covers UTF-8 sequences of one, two, three and
    // four bytes, the last also being a surrogate pair in UTF-16.
    const std::u16string body = u"<R a=\"\u00e9\u20ac\U0001F3B5\"><C>t\u00fc</C></R>";
    const std::u16string declared16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    // The input without a mark has only its first bytes, 3C 00 3F 00, to show its unit width and
    // byte order before the declaration can be read.
    struct Case {
        const char* what;
        std::string bytes;
        bool wide; // saved as UTF-16: must carry a byte-order mark
    } cases[] = {
        {"UTF-16LE, byte-order mark, no declaration", utf16Bytes(body, false, true), true},
        {"UTF-16BE, byte-order mark, no declaration", utf16Bytes(body, true, true), true},
        {"UTF-16 declared, no byte-order mark", utf16Bytes(declared16 + body, false, false), true},
        {"UTF-16BE declared", utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>" + body, true, false), true},
        {"UTF-8, byte-order mark", "\xEF\xBB\xBF" + Hcy::GP::toUtf8(String(body)), false},
        {"UTF-8, no declaration", Hcy::GP::toUtf8(String(body)), false},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        ASSERT_TRUE(doc.parseBuffer(c.bytes.data(), c.bytes.size())) << c.what;
        std::vector<uint8_t> saved;
        ASSERT_TRUE(doc.saveToBytes(saved)) << c.what;
        ASSERT_GE(saved.size(), 2u);
        if (c.wide) {
            // Either byte order is accepted, as long as the mark announces it.
            EXPECT_TRUE((saved[0] == 0xFF && saved[1] == 0xFE) || (saved[0] == 0xFE && saved[1] == 0xFF)) << c.what;
            std::u16string text;
            const bool big = saved[0] == 0xFE;
            // Starts at 2 to skip the mark, then joins byte pairs in the order the mark gave:
            // big-endian 00 52 and little-endian 52 00 both become 0x52, the letter R.
            for (size_t i = 2; i + 1 < saved.size(); i += 2)
                text.push_back(char16_t(big ? (saved[i] << 8) | saved[i + 1] : (saved[i + 1] << 8) | saved[i]));
            // Holds for input without a declaration and for input declared as UTF-16BE too.
            EXPECT_NE(text.find(u"encoding=\"UTF-16\""), std::u16string::npos) << c.what;
        }
        XmlDocument back;
        ASSERT_TRUE(back.parseBuffer(saved.data(), saved.size())) << c.what;
        XmlNodeRef r;
        ASSERT_TRUE(back.childElement(r, -1)) << c.what;
        EXPECT_EQ(r.attribute(u"a"), String(u"\u00e9\u20ac\U0001F3B5")) << c.what;
        ASSERT_TRUE(r.firstChildElement()) << c.what;
        EXPECT_EQ(r.text(), String(u"t\u00fc")) << c.what;
    }
}

TEST_F(XmlDocumentTest, StreamHeaderVersionsAndCounts)
{
    const std::string xml = "<R/>";
    // Writes the three header words highest byte first and appends the body whatever count says,
    // so a case can announce a length that does not match.
    auto streamWith = [&](uint32_t tag, uint32_t version, uint32_t count, const std::string& body) {
        std::string s;
        for (uint32_t v : {tag, version, count})
            for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
        return s + body;
    };
    // Versions 0 and 1 are accepted, and 4 is the true length of "<R/>". Version 0xFFFFFFFF guards
    // the comparison: taken as signed it would be -1, below 2, and would pass.
    struct Case {
        std::string bytes;
        bool ok;
        const char* what;
    } cases[] = {
        {streamWith(XmlDocument::kStreamTag, 0, 4, xml), true, "version 0"},
        {streamWith(XmlDocument::kStreamTag, 1, 4, xml), true, "version 1"},
        {streamWith(XmlDocument::kStreamTag, 2, 4, xml), false, "version 2"},
        {streamWith(XmlDocument::kStreamTag, 0xFFFFFFFFu, 4, xml), false, "version -1 (unsigned)"},
        {streamWith(0x584D4C21, 1, 4, xml), false, "wrong tag"},
        {streamWith(XmlDocument::kStreamTag, 1, 0, xml), false, "count 0"},
        {streamWith(XmlDocument::kStreamTag, 1, 5000, xml), false, "count beyond the data"},
        {std::string("XML "), false, "header cut short"},
    };
    for (auto& c : cases) {
        Hcy::GP::MemoryStream in;
        in.memory().attach(Hcy::GP::StorageModeRead, c.bytes.data(), uint32_t(c.bytes.size()));
        in.setByteOrder(Hcy::GP::ByteOrderLittleEndian); // the header does not depend on it
        XmlDocument doc;
        EXPECT_EQ(doc.loadFromStream(in, 0), c.ok) << c.what;
        // The header is big-endian, yet the stream must still have the caller's byte order
        // afterwards, for refused input as well.
        EXPECT_EQ(in.byteOrder(), Hcy::GP::ByteOrderLittleEndian) << c.what;
    }
}

TEST_F(XmlDocumentTest, LoadsFromFilesAndRefusesMissingOnes)
{
    TestSupport::TempDir dir;
    auto path = dir.write("doc.xml", "<?xml version=\"1.0\"?>\n<STRINGTABLE VERSION=\"1\"><TABLE/></STRINGTABLE>\n");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadFromFile(Hcy::GP::FileName(W(path.string()))));
    XmlNodeRef r;
    ASSERT_TRUE(doc.childElement(r, -1));
    EXPECT_TRUE(r.isNamed("STRINGTABLE"));

    // doc still holds the file loaded above, so the next check shows that a failed load also drops
    // the previous document.
    EXPECT_FALSE(doc.loadFromFile(Hcy::GP::FileName(W((dir / "missing.xml").string()))));
    EXPECT_FALSE(doc.hasDocument());
    // This file can be opened but has no root element, so it fails as the empty buffer does.
    auto empty = dir.write("empty.xml", "");
    EXPECT_FALSE(doc.loadFromFile(Hcy::GP::FileName(W(empty.string()))));
}

} // namespace
