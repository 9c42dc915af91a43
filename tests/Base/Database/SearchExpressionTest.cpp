#include "Base/Database/SearchExpression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Database/SearchExpressionParser.h"
#include "tests/Base/Database/SearchChains.h"
#include "tests/support/ScopedLocale.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// What one node of a parsed chain is expected to hold.
struct NodeShape {
    int32_t field;
    int32_t op;
    int32_t mode;
    const char* text;
    float number;
    int32_t connective;
};

void expectChain(const SearchExpression& first, const std::vector<NodeShape>& expected, const std::string& context)
{
    SCOPED_TRACE(context);
    ASSERT_EQ(first.chainLength(), expected.size());
    const SearchExpression* n = &first;
    for (const NodeShape& e : expected) {
        EXPECT_EQ(n->getField(), e.field);
        EXPECT_EQ(n->getOperator(), e.op);
        EXPECT_EQ(n->getValueMode(), e.mode);
        EXPECT_EQ(n->getText(), W(e.text));
        EXPECT_FLOAT_EQ(n->getNumber(), e.number);
        EXPECT_EQ(n->getConnective(), e.connective);
        n = n->getNext();
    }
}

class SearchExpressionTest : public ::testing::Test {
protected:
    TestSupport::ScopedLocale locale{"en_US"};
};

} // namespace

TEST_F(SearchExpressionTest, FieldTableHoldsEveryKeyAndEachParses)
{
    struct Row {
        const char* key;
        const char* label;
        int32_t number;
        bool numeric;
    };
    const Row rows[] = {
        {"$ALL", "All", 0, false},           {"$ARTIST", "Artist", 1, false},
        {"$BITRATE", "Bitrate", 2, true},     {"$BPM", "BPM", 3, true},
        {"$CATALOG_NO", "Catalog No.", 4, false}, {"$COMMENT", "Comment", 5, false},
        {"$COMMENT2", "Comment2", 6, false},  {"$FILE", "File", 7, false},
        {"$GENRE", "Genre", 8, false},        {"$LYRICS", "Key Lyrics", 9, false},
        {"$LABEL", "Label", 10, false},       {"$MIX", "Mix", 11, false},
        {"$PRODUCER", "Producer", 12, false}, {"$RELEASE", "Release", 13, false},
        {"$REMIXER", "Remixer", 14, false},   {"$TITLE", "Title", 15, false},
        {"$TRACKTYPE", "Track Type", 16, false}, {"$ID", "ID", 17, false},
    };
    ASSERT_EQ(std::size(rows), size_t(kSearchFieldCount));
    for (int32_t i = 0; i < kSearchFieldCount; ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(String(SearchFieldTable[i].key), W(rows[i].key));
        EXPECT_EQ(String(SearchFieldTable[i].label), W(rows[i].label));
        EXPECT_EQ(SearchFieldTable[i].number, rows[i].number);
        EXPECT_EQ(SearchFieldTable[i].numeric, rows[i].numeric);

        // Typed in lower case, the key still names its field; "=" follows
        // the field's kind.
        std::string lower = rows[i].key;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        SearchExpression first;
        ASSERT_TRUE(parseSearchExpression(W(lower + " = 7"), first));
        EXPECT_EQ(first.getField(), rows[i].number);
        EXPECT_EQ(first.getValueMode(), rows[i].numeric ? 1 : 0);
        EXPECT_EQ(first.getOperator(), rows[i].numeric ? 4 : 5);
        if (rows[i].numeric) { EXPECT_FLOAT_EQ(first.getNumber(), 7.0f); }
        else EXPECT_EQ(first.getText(), W("7"));
    }
}

TEST_F(SearchExpressionTest, DelimitersByState)
{
    const char16_t probes[] = {u' ', u'=', u'&', u'<', u'>', u'|', u'~', u'"', u'$', u'a', u'\0', u'\t'};
    // One string per state, one character per probe: D delimits.
    const char* expected[] = {
        "DDDDDDDD....", // 0
        "D......DD...", // 1
        "DDDDDDDD....", // 2
        "D......DD...", // 3
        ".......D....", // 4
        "............", // 5: no such state
        "............", // -1
    };
    const int32_t states[] = {0, 1, 2, 3, 4, 5, -1};
    for (size_t s = 0; s < std::size(states); ++s)
        for (size_t p = 0; p < std::size(probes); ++p)
            EXPECT_EQ(isSearchDelimiter(probes[p], states[s]), expected[s][p] == 'D')
                << "state " << states[s] << " unit " << int(probes[p]);
}

TEST_F(SearchExpressionTest, AcceptedTexts)
{
    struct Case {
        const char* text;
        std::vector<NodeShape> nodes;
        const char* normalised;
    };
    const Case cases[] = {
        {"", {{0, 5, 0, "", 0, 0}}, ""},
        {"foo bar", {{0, 5, 0, "FOO", 0, 0}, {0, 5, 0, "BAR", 0, 0}}, "FOO BAR"},
        {"foo | bar", {{0, 5, 0, "FOO", 0, 1}, {0, 5, 0, "BAR", 0, 0}}, "FOO | BAR"},
        {"foo & bar", {{0, 5, 0, "FOO", 0, 0}, {0, 5, 0, "BAR", 0, 0}}, "FOO & BAR"},
        {"  foo   bar  ", {{0, 5, 0, "FOO", 0, 0}, {0, 5, 0, "BAR", 0, 0}}, "FOO BAR"},
        {"$BPM > 120", {{3, 2, 1, "", 120, 0}}, "$BPM > 120"},
        {"$BITRATE = 320", {{2, 4, 1, "", 320, 0}}, "$BITRATE = 320"},
        {"$title = abc", {{15, 5, 0, "ABC", 0, 0}}, "$TITLE = ABC"},
        {"$TRACKTYPE == \"TRACK\"", {{16, 0, 0, "TRACK", 0, 0}}, "$TRACKTYPE == \"TRACK\""},
        {"$TRACKTYPE == \"LOOP\"", {{16, 0, 0, "LOOP", 0, 0}}, "$TRACKTYPE == \"LOOP\""},
        {"$TITLE = \"a b\"", {{15, 5, 0, "A B", 0, 0}}, "$TITLE = \"A B\""},
        // Inside a phrase a backslash quotes a quotation mark or a
        // backslash; before anything else it is itself.
        {"$ARTIST = \"A \\\"B\\\" C\"", {{1, 5, 0, "A \"B\" C", 0, 0}}, "$ARTIST = \"A \\\"B\\\" C\""},
        {"$FILE = \"a\\\\b\\c\"", {{7, 5, 0, "A\\B\\C", 0, 0}}, "$FILE = \"A\\\\B\\\\C\""},
        {"$ARTIST = \"x\\\"\" | y", {{1, 5, 0, "X\"", 0, 1}, {0, 5, 0, "Y", 0, 0}}, "$ARTIST = \"X\\\"\" | Y"},
        {"$TITLE \"a b\"", {{15, 5, 0, "A B", 0, 0}}, "$TITLE \"A B\""},
        {"$TITLE = \"  padded  \"", {{15, 5, 0, "PADDED", 0, 0}}, "$TITLE = \"  PADDED  \""},
        // Blanks between tokens change nothing, however many.
        {"$BPM  > 120", {{3, 2, 1, "", 120, 0}}, "$BPM > 120"},
        {"$TITLE   ==    abc  |  x", {{15, 0, 0, "ABC", 0, 1}, {0, 5, 0, "X", 0, 0}}, "$TITLE == ABC | X"},
        {"$TITLE  \"a b\"", {{15, 5, 0, "A B", 0, 0}}, "$TITLE \"A B\""},
        // An empty phrase is an empty value and ends where it is closed.
        {"$ARTIST == \"\" | $BPM > 120", {{1, 0, 0, "", 0, 1}, {3, 2, 1, "", 120, 0}},
         "$ARTIST == \"\" | $BPM > 120"},
        {"$ARTIST = \"\"", {{1, 5, 0, "", 0, 0}}, "$ARTIST = \"\""},
        {"$ARTIST ~ abba", {{1, 5, 0, "ABBA", 0, 0}}, "$ARTIST ~ ABBA"},
        {"$BPM ~ 128", {{3, 4, 1, "", 128, 0}}, "$BPM ~ 128"},
        {"$ARTIST <> x", {{1, 1, 0, "X", 0, 0}}, "$ARTIST <> X"},
        {"$ARTIST < x", {{1, 3, 0, "X", 0, 0}}, "$ARTIST < X"},
        {"$BPM == 120.5", {{3, 0, 1, "", 120.5f, 0}}, "$BPM == 120.5"},
        {"$BPM = -1e2", {{3, 4, 1, "", -100, 0}}, "$BPM = -1E2"},
        {"$BPM = \" 90\"", {{3, 4, 1, "", 90, 0}}, "$BPM = \" 90\""},
        {"a | $BPM > 3 & c",
         {{0, 5, 0, "A", 0, 1}, {3, 2, 1, "", 3, 0}, {0, 5, 0, "C", 0, 0}},
         "A | $BPM > 3 & C"},
        // "&" and "|" are connectives only after a complete term; at the
        // start they delimit and vanish.
        {"&", {{0, 5, 0, "", 0, 0}}, ""},
        {"|", {{0, 5, 0, "", 0, 0}}, ""},
        {"| foo", {{0, 5, 0, "FOO", 0, 0}}, "FOO"},
        // An unbalanced quotation mark: the phrase runs to the end.
        {"$TITLE = \"abc", {{15, 5, 0, "ABC", 0, 0}}, "$TITLE = \"ABC\""},
        // A key whose value never came stays in the chain as it is.
        {"$BPM >", {{3, 2, 1, "", 0, 0}}, "$BPM >"},
        {"foo=", {{0, 5, 0, "FOO", 0, 0}, {0, 5, 0, "=", 0, 0}}, "FOO ="},
    };
    for (const Case& c : cases) {
        SearchExpression first;
        String normalised, message;
        int32_t position = -1;
        EXPECT_TRUE(parseSearchExpression(W(c.text), first, &position, &normalised, &message)) << c.text;
        expectChain(first, c.nodes, c.text);
        EXPECT_EQ(normalised, W(c.normalised)) << c.text;
        EXPECT_TRUE(message.empty()) << c.text;
        EXPECT_EQ(position, -1) << c.text; // untouched on success
    }
}

TEST_F(SearchExpressionTest, RefusedTextsKeepTheChainBuiltSoFar)
{
    struct Case {
        const char* text;
        const char* message;
        int32_t position;
        const char* normalised;
        std::vector<NodeShape> nodes;
    };
    const Case cases[] = {
        // The key ends at "=", which then begins the operator token "=ABC".
        {"$TITLE=abc", "Unknown operator !", 7, "$TITLE =ABC", {{15, 5, 0, "", 0, 0}}},
        {"$FOO = x", "Unknown Attribute !", 0, "$FOO", {{0, 5, 0, "", 0, 0}}},
        {"$", "Unknown Attribute !", 0, "$", {{0, 5, 0, "", 0, 0}}},
        {"$BPM = fast", "Could not convert to number !", 7, "$BPM = FAST", {{3, 4, 1, "", 0, 0}}},
        {"$BPM = 12x", "Could not convert to number !", 7, "$BPM = 12X", {{3, 4, 1, "", 0, 0}}},
        {"$BPM = \"120 \"", "Could not convert to number !", 8, "$BPM = \"120 \"", {{3, 4, 1, "", 0, 0}}},
        {"\"a b\"", "Value specified without expression !", 1, "\"A B\"", {{0, 5, 0, "", 0, 0}}},
        {"foo \"bar\"", "Value specified without expression !", 5, "FOO \"BAR\"", {{0, 5, 0, "FOO", 0, 0}}},
        {"$TITLE\"a\"", "Invalid start of phrase !", 0, "$TITLE", {{15, 5, 0, "", 0, 0}}},
        // A second operator or a connective where the value belongs.
        {"$BPM > >120", "Unknown operator !", 7, "$BPM >", {{3, 2, 1, "", 0, 0}}},
        {"$TITLE =  |abc", "Unknown operator !", 9, "$TITLE =", {{15, 5, 0, "", 0, 0}}},
        {"\"\" x", "Value specified without expression !", 1, "\"\"", {{0, 5, 0, "", 0, 0}}},
        // After a term "$" is a delimiter of its own: the last good position
        // lies past it.
        {"foo $BAR = 1", "Unknown Attribute !", 5, "FOO $BAR", {{0, 5, 0, "FOO", 0, 0}, {0, 5, 0, "", 0, 0}}},
        {"a | b $X", "Unknown Attribute !", 7, "A | B $X",
         {{0, 5, 0, "A", 0, 1}, {0, 5, 0, "B", 0, 0}, {0, 5, 0, "", 0, 0}}},
    };
    for (const Case& c : cases) {
        SearchExpression first;
        String normalised;
        String message = W("earlier: ");
        int32_t position = -1;
        EXPECT_FALSE(parseSearchExpression(W(c.text), first, &position, &normalised, &message)) << c.text;
        EXPECT_EQ(message, W(std::string("earlier: ") + c.message)) << c.text; // appended
        EXPECT_EQ(position, c.position) << c.text;
        EXPECT_EQ(normalised, W(c.normalised)) << c.text;
        expectChain(first, c.nodes, c.text);
    }
    // Every output is optional.
    SearchExpression first;
    EXPECT_FALSE(parseSearchExpression(W("$FOO = x"), first));
    EXPECT_TRUE(parseSearchExpression(W("foo"), first));
}

TEST_F(SearchExpressionTest, ErrorsTheTokenizerCannotReach)
{
    // A state outside 0..4: the message is replaced, not appended to.
    {
        SearchExpression first;
        String message = W("earlier");
        SearchExpressionParser parser(first, nullptr, &message);
        parser.setState(9);
        EXPECT_FALSE(parser.processToken(W("X")));
        EXPECT_TRUE(parser.failed());
        EXPECT_EQ(message, W("Internal mode-error !"));
    }
    // An operator, or a value, with no node being filled.
    {
        SearchExpression first;
        String message;
        SearchExpressionParser parser(first, nullptr, &message);
        parser.setState(SearchExpressionParser::AfterKey);
        EXPECT_FALSE(parser.processToken(W(">")));
        EXPECT_EQ(message, W("Operator specified without expression !"));
    }
    {
        SearchExpression first;
        String message;
        SearchExpressionParser parser(first, nullptr, &message);
        parser.setState(SearchExpressionParser::AfterOperator);
        EXPECT_FALSE(parser.processToken(W("X")));
        EXPECT_EQ(message, W("Value specified without expression !"));
    }
    // A node whose value mode is neither text nor number.
    {
        SearchExpression first;
        first.setValueMode(7);
        String message;
        SearchExpressionParser parser(first, nullptr, &message);
        parser.setCurrent(&first);
        parser.setState(SearchExpressionParser::AfterOperator);
        EXPECT_FALSE(parser.processToken(W("X")));
        EXPECT_EQ(message, W("Invalid value-mode !"));
    }
    // No memory for the second node: the first one stays, complete.
    {
        SearchExpression first;
        String message, normalised;
        int32_t position = -1;
        SearchExpressionParser::failNextAllocationForTest();
        EXPECT_FALSE(parseSearchExpression(W("foo bar"), first, &position, &normalised, &message));
        EXPECT_EQ(message, W("Could not allocate expression object !"));
        EXPECT_EQ(position, 4);
        EXPECT_EQ(first.getText(), W("FOO"));
        EXPECT_EQ(first.getNext(), nullptr);
        EXPECT_EQ(normalised, W("FOO BAR"));
    }
}

TEST_F(SearchExpressionTest, AssignCopiesTheWholeChain)
{
    SearchExpression source;
    ASSERT_TRUE(parseSearchExpression(W("a | $BPM > 3 & c"), source));
    SearchExpression copy;
    ASSERT_TRUE(parseSearchExpression(W("x y z w"), copy));
    copy.assign(source);
    expectChain(copy, {{0, 5, 0, "A", 0, 1}, {3, 2, 1, "", 3, 0}, {0, 5, 0, "C", 0, 0}}, "copy");
    // Deep: changing the source afterwards leaves the copy alone.
    source.getNext()->setNumber(99.0f);
    source.getNext()->getNext()->setText(W("CHANGED"));
    source.setNext(nullptr);
    EXPECT_FLOAT_EQ(copy.getNext()->getNumber(), 3.0f);
    EXPECT_EQ(copy.getNext()->getNext()->getText(), W("C"));
    EXPECT_NE(copy.getNext(), source.getNext());

    // A single source node: the target's following nodes go, its own
    // connective stays.
    SearchExpression single;
    single.setField(SearchTitle);
    single.setText(W("T"));
    single.setConnective(SearchExpression::Or);
    copy.setConnective(7);
    copy.assign(single);
    expectChain(copy, {{15, 5, 0, "T", 0, 7}}, "single");

    // From a node of the target's own chain.
    SearchExpression own;
    ASSERT_TRUE(parseSearchExpression(W("a | b & c"), own));
    own.assign(*own.getNext());
    expectChain(own, {{0, 5, 0, "B", 0, 0}, {0, 5, 0, "C", 0, 0}}, "own chain");
    own.assign(own);
    EXPECT_EQ(own.chainLength(), 2u);
}

TEST_F(SearchExpressionTest, NumbersReadAsAStreamReadsThem)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        {"120", true, 120},   {"-5.5", true, -5.5f}, {"+3", true, 3},      {".5", true, 0.5f},
        {"1e2", true, 100},   {"2.", true, 2},       {" 7", true, 7},      {"7 ", false, 0},
        {"", false, 0},       {" ", false, 0},       {"abc", false, 0},    {"12abc", false, 0},
        {"1e", false, 0},     {"inf", false, 0},     {"nan", false, 0},    {"0x10", false, 0},
        {"1e39", false, 0},   {"--1", false, 0},     {"1,5", false, 0},    {"\xC2\xB2", false, 0},
    };
    for (const Case& c : cases) {
        float value = -1.0f;
        EXPECT_EQ(readSearchNumber(W(c.text), value), c.ok) << c.text;
        if (c.ok) { EXPECT_FLOAT_EQ(value, c.value) << c.text; }
        else EXPECT_FLOAT_EQ(value, -1.0f) << c.text;
    }
    // A unit outside 1..127 anywhere fails, U+0000 included.
    float value = 0;
    EXPECT_FALSE(readSearchNumber(String(u"12\u0000", 3), value));
    EXPECT_FALSE(readSearchNumber(String(u"1\u0663"), value));
}

TEST_F(SearchExpressionTest, NumericReadingOfANode)
{
    SearchExpression node;
    node.setValueMode(SearchExpression::ValueNumber);
    node.setOperator(SearchExpression::OpGreater);
    node.setNumber(120.0f);
    SearchExpression::NumericReading r = node.numericReading();
    EXPECT_TRUE(r.numeric);
    EXPECT_EQ(r.op, SearchExpression::OpGreater);
    EXPECT_FLOAT_EQ(r.number, 120.0f);

    // A text that reads as a number searches numbers near it.
    node.setValueMode(SearchExpression::ValueText);
    node.setText(W("128"));
    r = node.numericReading();
    EXPECT_TRUE(r.numeric);
    EXPECT_EQ(r.op, SearchExpression::OpNear);
    EXPECT_FLOAT_EQ(r.number, 128.0f);

    node.setText(W("BEAT"));
    r = node.numericReading();
    EXPECT_FALSE(r.numeric);
    EXPECT_EQ(r.op, SearchExpression::OpGreater);
    EXPECT_FLOAT_EQ(r.number, 0.0f);
}

TEST_F(SearchExpressionTest, MatchAllExpression)
{
    SearchExpression first;
    EXPECT_TRUE(first.isMatchAll());
    ASSERT_TRUE(parseSearchExpression(String(), first));
    EXPECT_TRUE(first.isMatchAll());
    ASSERT_TRUE(parseSearchExpression(W("x"), first));
    EXPECT_FALSE(first.isMatchAll());
}

TEST_F(SearchExpressionTest, HostileTextsAreAnsweredWithoutACrash)
{
    // 10,000 characters of words: one node per word.
    std::string words;
    while (words.size() < 10000) words += "ab ";
    words.resize(10000);
    SearchExpression chain;
    String normalised;
    EXPECT_TRUE(parseSearchExpression(W(words), chain, nullptr, &normalised));
    EXPECT_EQ(chain.chainLength(), 3334u);

    // 10,000 characters without a delimiter: one word.
    SearchExpression one;
    EXPECT_TRUE(parseSearchExpression(W(std::string(10000, 'x')), one));
    EXPECT_EQ(one.chainLength(), 1u);
    EXPECT_EQ(one.getText().size(), 10000u);

    // 10,000 quotation marks: the first empty phrase is a value without a
    // node to belong to.
    SearchExpression quotes;
    String message;
    int32_t position = -1;
    const bool quotesOk = parseSearchExpression(W(std::string(10000, '"')), quotes, &position, nullptr, &message);
    EXPECT_FALSE(quotesOk);
    EXPECT_EQ(message, W("Value specified without expression !"));
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(quotes.isMatchAll());

    // Operators and connectives alone, a lone dollar sign.
    for (const char* text : {"=", "==", "<>", "~", "& | &", "$", "$ $", "\"", "$TITLE \"", "$BPM = \""}) {
        SearchExpression first;
        String m;
        int32_t p = -1;
        const bool ok = parseSearchExpression(W(text), first, &p, nullptr, &m);
        EXPECT_EQ(ok, m.empty()) << text;
        if (!ok) {
            EXPECT_GE(p, 0) << text;
        }
    }

    // Surrogates (lone ones too) and U+0000 are units like any other.
    const String odd = String(u"\xD83C\xDFB5 \xD800 a\u0000b $TITLE = \xDC00", 17);
    SearchExpression first;
    String oddNormalised;
    EXPECT_TRUE(parseSearchExpression(odd, first, nullptr, &oddNormalised));
    ASSERT_EQ(first.chainLength(), 4u);
    EXPECT_EQ(first.getText(), String(u"\xD83C\xDFB5"));
    EXPECT_EQ(first.getNext()->getText(), String(u"\xD800"));
    EXPECT_EQ(first.getNext()->getNext()->getText(), String(u"A\u0000B", 3));
    EXPECT_EQ(first.getNext()->getNext()->getNext()->getField(), SearchTitle);

    // A deterministic mix of every character the grammar knows, in long
    // texts: each parse ends with a result, and a refusal names a position
    // inside the text.
    const char16_t alphabet[] = u" =&<>|~\"$aZ9.\u00E9\xD800\u0000";
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        String text;
        const size_t length = 1 + (seed % 400);
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(alphabet[(seed >> 16) % (std::size(alphabet) - 1)]);
        }
        SearchExpression node;
        String m, n;
        int32_t p = -1;
        if (!parseSearchExpression(text, node, &p, &n, &m)) {
            EXPECT_FALSE(m.empty());
            EXPECT_GE(p, 0);
            EXPECT_LE(p, int32_t(text.size()));
        }
    }
}

namespace {

using SearchTest::sameChain;

// Every run of blanks made one blank longer (for texts without phrases,
// whose blanks all lie between tokens).
std::string widenBlanks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == ' ') out.push_back(' ');
    }
    return out;
}

} // namespace

TEST_F(SearchExpressionTest, BlanksNeverChangeAMeaningAndTheNormalisedTextParsesAlike)
{
    // Texts put together from fragments of the grammar, some of them wrong.
    const char* const fragments[] = {"$BPM", "$TITLE", "$ALL", "$artist", "$FOO", "$", "abc", "x y", "120", "1e3", "-4.5",
                                  " ",    "  ",     "=",    "==",      "<>",   "<", ">", "~",   "&",   "|",   "\"",
                                  "\"\"", "\"a b\"", "\xC3\xA9t\xC3\xA9"};
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const uint32_t count = 1 + next(8);
        for (uint32_t i = 0; i < count; ++i) {
            text += fragments[next(std::size(fragments))];
            if (next(3) != 0) text += ' ';
        }
        SCOPED_TRACE(text);
        SearchExpression first;
        String normalised;
        const bool ok = parseSearchExpression(W(text), first, nullptr, &normalised);
        if (text.find('"') == std::string::npos) {
            SearchExpression wide;
            ASSERT_EQ(parseSearchExpression(W(widenBlanks(text)), wide), ok);
            if (ok) {
                ASSERT_TRUE(sameChain(wide, first));
            }
        }
        if (!ok) continue;
        ++accepted;
        SearchExpression again;
        String normalisedAgain;
        ASSERT_TRUE(parseSearchExpression(normalised, again, nullptr, &normalisedAgain))
            << Hcy::GP::toUtf8(normalised);
        ASSERT_TRUE(sameChain(again, first)) << Hcy::GP::toUtf8(normalised);
        ASSERT_EQ(normalisedAgain, normalised);
    }
    // The accepted texts are what the properties are about.
    EXPECT_GT(accepted, 5000);
}


// The in-place search finds exactly what a search of the upper-cased copy
// finds: at the start, the end, after a false start, across units outside
// ASCII that upper-case to ASCII letters (long s, dotless i) and to other
// units, never past the end.
TEST(UpperCasedContains, FindsWhatTheUpperCasedCopyHolds)
{
    const char16_t* const values[] = {u"",          u"l",          u"love",       u"Glove box", u"lolove",
                                      u"LOV",        u"abc love",   u"\u017Fun",   u"\u0131t",   u"m\u00FCde",
                                      u"M\u00DCDE",  u"x\u017FLOVE", u"lo ve",     u"LoVe\u00E9"};
    const char16_t* const texts[] = {u"LOVE", u"L", u"SUN", u"IT", u"M\u00DCDE", u"OVE\u00C9", u"E", u"VE"};
    for (const char16_t* v : values) {
        const String value(v);
        String upper;
        upperCaseUnits(value, upper);
        for (const char16_t* t : texts)
            EXPECT_EQ(upperCasedContains(value, t), upper.find(t) != String::npos)
                << Hcy::GP::toUtf8(value) << " / " << Hcy::GP::toUtf8(String(t));
        EXPECT_TRUE(upperCasedContains(value, u""));
    }
}
