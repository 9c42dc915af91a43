#include "libs/xml/XmlReadGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/libs/xml/XmlTestLimits.h"

using HcyXmlInternal::XmlReadGuard;

namespace {

using XmlTest::kSmall;
using XmlTest::repeat;

struct Result {
    size_t passed = 0;
    std::string refusal;
    bool operator==(const Result&) const = default;
    friend void PrintTo(const Result& r, std::ostream* os) { *os << r.passed << " bytes, \"" << r.refusal << "\""; }
};

// Feeds the document in reads of `chunk` bytes, as a parser's input would.
Result feed(const std::string& doc, size_t chunk)
{
    XmlReadGuard guard(kSmall);
    Result r;
    for (size_t at = 0; at < doc.size(); at += chunk) {
        const size_t n = std::min(chunk, doc.size() - at);
        const size_t passed = guard.pass(reinterpret_cast<const uint8_t*>(doc.data()) + at, n);
        r.passed += passed;
        if (passed < n) break;
    }
    r.refusal = guard.refusal();
    return r;
}

std::string encode(const std::u32string& text, unsigned width, bool bigEndian, bool byteOrderMark)
{
    std::u32string units = byteOrderMark ? U"\uFEFF" + text : text;
    std::string out;
    for (char32_t u : units) {
        for (unsigned j = 0; j < width; ++j) {
            const unsigned shift = bigEndian ? 8 * (width - 1 - j) : 8 * j;
            out.push_back(char((u >> shift) & 0xFF));
        }
    }
    return out;
}

TEST(XmlReadGuardTest, StopsAtTheFirstByteOverALimitInEveryEncodingAndEveryReadSize)
{
    const std::string tooLong = "XML text, name or attribute value longer than 64 bytes";
    const std::u32string value65 = U"<r x=\"" + std::u32string(65, U'v') + U"\"/>";
    const std::u32string value32 = U"<r x=\"" + std::u32string(32, U'\u00e9') + U"\"/>";
    const std::u32string value33 = U"<r x=\"" + std::u32string(33, U'\u00e9') + U"\"/>";
    const std::u32string value16 = U"<r x=\"" + std::u32string(16, U'v') + U"\"/>";
    const std::u32string value17 = U"<r x=\"" + std::u32string(17, U'v') + U"\"/>";
    struct Case {
        const char* what;
        std::string doc;
        size_t width; // bytes per unit
        Result expected;
    } cases[] = {
        {"UTF-8", encode(value65, 1, false, false), 1, {6 + 64, tooLong}},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + encode(value65, 1, false, false), 1, {3 + 6 + 64, tooLong}},
        {"UTF-16LE, read", encode(value32, 2, false, true), 2, {encode(value32, 2, false, true).size(), ""}},
        {"UTF-16LE", encode(value33, 2, false, true), 2, {2 + 12 + 64, tooLong}},
        {"UTF-16BE", encode(value33, 2, true, true), 2, {2 + 12 + 64, tooLong}},
        {"UTF-16LE without a byte-order mark", encode(U"<?xml version=\"1.0\"?>" + value33, 2, false, false), 2,
         {2 * 21 + 12 + 64, tooLong}},
        {"UCS-4BE, read", encode(value16, 4, true, false), 4, {encode(value16, 4, true, false).size(), ""}},
        {"UCS-4LE", encode(value17, 4, false, false), 4, {24 + 64, tooLong}},
        {"a start tag one level too deep", "<r>" + repeat("<e>", 8), 1,
         {3 + 7 * 3 + 1, "XML elements nested deeper than 8 levels"}},
        {"empty elements do not nest", "<r>" + repeat("<e/>", 10) + "</r>", 1, {3 + 40 + 4, ""}},
        {"an end tag's name over the limit", "<r>" + repeat("<e>", 2) + "</" + std::string(70, 'n') + ">", 1,
         {3 + 6 + 64, tooLong}},
        {"the ninth attribute", "<r a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\"/>", 1,
         {3 + 8 * 5 + 1, "XML element with more than 8 attributes"}},
    };
    for (const Case& c : cases) {
        // A read that ends inside a wide unit has passed that unit's first
        // bytes before the guard sees the whole unit.
        for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(4096)}) {
            const Result r = feed(c.doc, chunk);
            EXPECT_EQ(r.refusal, c.expected.refusal) << c.what << ", reads of " << chunk;
            EXPECT_GE(r.passed, c.expected.passed) << c.what << ", reads of " << chunk;
            EXPECT_LT(r.passed, c.expected.passed + (c.expected.refusal.empty() ? 1 : c.width))
                << c.what << ", reads of " << chunk;
        }
    }
}

TEST(XmlReadGuardTest, DocumentSizeIsCountedAcrossReadsAndRefusedUpFrontWhenKnown)
{
    // Short elements: blanks between them would be a text run over the
    // token limit.
    std::string doc = "<r>" + repeat("<e/>", 1022) + " </r>";
    ASSERT_EQ(doc.size(), 4096u);
    EXPECT_EQ(feed(doc, 1000), (Result{4096, ""}));
    EXPECT_EQ(feed(doc + " ", 1000), (Result{4096, "XML document larger than 4096 bytes"}));

    XmlReadGuard guard(kSmall);
    EXPECT_TRUE(guard.admitSize(4096));
    EXPECT_FALSE(guard.admitSize(4097));
    EXPECT_EQ(guard.refusal(), "XML document larger than 4096 bytes");
    const uint8_t bytes[] = {'<', 'r', '/', '>'};
    EXPECT_EQ(guard.pass(bytes, 4), 0u); // nothing passes once refused
}

// Random start and end tags (names, blanks, attributes and their values
// of every length up to past the limits, empty elements, nesting up to past
// the depth). Read a byte at a time, the scanner goes unit by unit; in
// larger reads it steps over names eight bytes at once: both must stop at
// the same byte for the same reason, or both read the whole document.
TEST(XmlReadGuardTest, TheByteScannerAgreesWithTheUnitScannerOnRandomTags)
{
    const XmlLimits limits{1u << 20, 8, 64, 8};
    const auto feedWith = [&](const std::string& doc, size_t chunk) {
        XmlReadGuard guard(limits);
        Result r;
        for (size_t at = 0; at < doc.size(); at += chunk) {
            const size_t n = std::min(chunk, doc.size() - at);
            const size_t passed = guard.pass(reinterpret_cast<const uint8_t*>(doc.data()) + at, n);
            r.passed += passed;
            if (passed < n) break;
        }
        r.refusal = guard.refusal();
        return r;
    };
    uint32_t state = 99;
    const auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    const auto name = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) out.push_back(char('A' + next(26)));
        return out;
    };
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::string doc = "<r>";
        std::vector<std::string> open;
        for (int step = 0; step < 30; ++step) {
            const std::string blanks(next(4) == 0 ? next(12) : 0, ' ');
            if (!open.empty() && next(open.size() < 4 ? 4 : 2) == 0) {
                doc += "</" + open.back() + blanks + ">";
                open.pop_back();
                continue;
            }
            // Mostly short names, now and then one near or past the limit.
            const std::string element = name(next(100) == 0 ? 55 + next(20) : 1 + next(12));
            doc += "<" + element;
            const uint32_t attributes = next(100) == 0 ? 9 : next(6);
            for (uint32_t a = 0; a < attributes; ++a) {
                const char quote = next(2) ? '"' : '\'';
                doc += " " + name(1 + next(next(100) == 0 ? 80 : 14)) + "=" + quote +
                       std::string(next(100) == 0 ? 60 + next(10) : next(20), 'v') + quote;
            }
            if (next(3) == 0) {
                doc += blanks + "/>";
            } else {
                doc += blanks + ">";
                open.push_back(element);
            }
        }
        while (!open.empty()) {
            doc += "</" + open.back() + ">";
            open.pop_back();
        }
        doc += "</r>";
        const Result single = feedWith(doc, 1);
        refused += !single.refusal.empty();
        for (size_t chunk : {size_t(13), size_t(4096)})
            ASSERT_EQ(feedWith(doc, chunk), single) << "round " << round << ", reads of " << chunk << ": " << doc;
    }
    // Both outcomes were met many times.
    EXPECT_GT(refused, 50);
    EXPECT_LT(refused, 350);
}

} // namespace
