// Search texts and dynamic-list queries as someone else may have typed,
// pasted or stored them: valid texts put together from the grammar, then
// cut, with units flipped, quotation marks left open, operators doubled,
// numbers out of range, invalid UTF-8 and lone surrogates, NUL units; and
// texts of a megabyte. Every parse must answer (scripts/test runs this file
// under AddressSanitizer and UndefinedBehaviorSanitizer): a refusal with one
// of the parser's error texts at a position inside the text, an acceptance
// with nodes the evaluators know. Whatever chain the parser leaves (a
// refused query is kept and filters all the same), the collection's tables
// and the tracks themselves must find the same tracks with it, and an
// accepted text must mean what its normalised text means.

#include "Base/Database/SearchExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "tests/Base/Database/KxlTestSupport.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/MutationSeries.h"
#include "tests/Base/Database/SearchChains.h"
#include "tests/support/ScopedLocale.h"

using Hcy::GP::String;
using Hcy::GP::W;
using namespace std::literals;

namespace {

constexpr int32_t kSeries = 3000;

// ---- texts -----------------------------------------------------------------------------------

const char16_t* const kWords[] = {u"abba",    u"house",       u"deep",       u"beat",        u"128",
                                  u"1e2",     u"-4.5",        u"x",          u"title",       u"m83",
                                  u"loop",    u"track",       u"\u00E9lan",  u"stra\u00DFe", u"\uFB01n",
                                  u"\u0131t", u"z\u00FCrich", u"\U0001F3B5", u"groove",      u"records"};
const char16_t* const kOperators[] = {u"=", u"==", u"<>", u">", u"<", u"~"};
const char16_t* const kConnectives[] = {u" ", u" & ", u" | ", u"  ", u" &  "};
const char16_t* const kNumbers[] = {u"120", u"128", u"0", u"-5.5", u"+3", u".5", u"1e2", u"320", u"2.", u" 96"};

// Numbers no track holds and texts that only look like numbers, dates or
// times: out of the float range, at its edge, below its smallest step, signs
// doubled, hexadecimal, words a stream might read.
const char16_t* const kHostileNumbers[] = {
    u"1e39", u"-1e39", u"3.4028235e38", u"3.4028236e38", u"1e-46", u"-0", u"nan", u"NaN", u"-nan", u"inf", u"-inf",
    u"infinity", u"0x1p4", u"0x10", u"1e", u"1e+", u"+-1", u"--1", u"1.5.5", u"1,5", u"99999999999999999999999999999",
    u"-2147483649", u"4294967296", u"2026/13/45", u"31.02.2026", u"12:30:61", u"25:61:99", u"2026-02-30T24:00",
    u"0000/00/00", u"\u0661\u0662", u"\uFF11\uFF12", u"1e-2147483648", u"1e2147483648", u"."};

// Units that the grammar reads or that a decoder may have left behind:
// delimiters, brackets, NUL, lone surrogates, non-characters, letters whose
// upper case is longer or ASCII, white space the parser does not split at.
const char16_t kHostileUnits[] = {u' ',  u'=',  u'&',   u'<',   u'>',   u'|',   u'~',   u'"',   u'$',   u'(',
                                  u')',  u'!',  u'\0',  0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0xFFFE, 0xFEFF,
                                  u'\t', u'\n', 0x00A0, 0x3000, 0x00DF, 0x0130, 0xFB01, 0x017F, 0x0345, u'a',
                                  u'Z',  u'9',  u'.',   u'-',   u'e',   0x200B, 0x00AD, 0xFF02};

// Byte sequences that are not UTF-8: a lone lead byte, a lone continuation,
// an encoded surrogate, a code point past U+10FFFF, overlong forms.
const char* const kBadUtf8[] = {"\xC3", "\x80",     "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
                                "\xFF", "\xC0\xA2", "\xE0\x80\xA4", "\xF0\x9F\x8E"};

class Series {
public:
    explicit Series(uint32_t seed) : m_random(seed) {}

    uint32_t below(size_t bound) { return uint32_t(m_random() % uint32_t(bound)); }
    template <class T, size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(N)];
    }

    // Units and words of the grammar in any order.
    String soup()
    {
        String text;
        const uint32_t pieces = below(48);
        for (uint32_t i = 0; i < pieces; ++i) {
            switch (below(4)) {
            case 0: text += pick(kWords); break;
            case 1: text += pick(kOperators); break;
            case 2: text += SearchFieldTable[below(kSearchFieldCount)].key; break;
            default: text.push_back(pick(kHostileUnits)); break;
            }
        }
        return text;
    }

    // A text of the grammar: terms joined by connectives.
    String validText()
    {
        String text;
        const uint32_t terms = 1 + below(4);
        for (uint32_t i = 0; i < terms; ++i) {
            if (i > 0) text += pick(kConnectives);
            text += term();
        }
        return text;
    }

    // The text damaged one to three times, now and then up to twelve.
    String mutated(String text)
    {
        const uint32_t times = below(8) == 0 ? 4 + below(9) : 1 + below(3);
        for (uint32_t i = 0; i < times; ++i) mutateOnce(text);
        return text;
    }

private:
    String term()
    {
        const SearchFieldRow& row = SearchFieldTable[below(kSearchFieldCount)];
        switch (below(4)) {
        case 0: return pick(kWords);
        case 1: {
            // A field key (in any case), an operator and a value.
            String key(row.key);
            if (below(2)) key.toLower();
            String value = row.numeric ? String(pick(kNumbers)) : String(pick(kWords));
            if (below(4) == 0) value = u"\"" + value + u"\"";
            return key + u" " + pick(kOperators) + u" " + value;
        }
        case 2: {
            // A phrase as the value, with or without an operator.
            String key(row.key);
            if (row.numeric) return key + u" " + pick(kOperators) + u" \"" + pick(kNumbers) + u"\"";
            String phrase = String(pick(kWords)) + u" " + pick(kWords);
            return key + (below(2) ? u" " + String(pick(kOperators)) + u" " : String(u" ")) + u"\"" + phrase + u"\"";
        }
        default:
            // An empty phrase: an empty text (no number is empty).
            if (row.numeric) return String(row.key) + u" " + pick(kOperators) + u" " + pick(kNumbers);
            return String(row.key) + u" " + pick(kOperators) + u" \"\"";
        }
    }

    size_t at(const String& text) { return text.empty() ? 0 : below(text.size() + 1); }

    void mutateOnce(String& text)
    {
        switch (below(11)) {
        case 0: text.resize(at(text)); break; // cut
        case 1: {
            const size_t from = at(text);
            text.erase(from, below(text.size() - from + 1));
            break;
        }
        case 2: // a unit flipped
            if (!text.empty()) text[below(text.size())] = pick(kHostileUnits);
            break;
        case 3: text.insert(at(text), 1, pick(kHostileUnits)); break;
        case 4: text.insert(at(text), 1, u'"'); break; // a quotation mark unbalanced
        case 5: {
            // An operator doubled, or another one put behind it.
            static const char16_t ops[] = u"=<>~&|";
            const size_t found = text.find_first_of(ops, at(text));
            if (found != String::npos) text.insert(found, below(2) ? String(1, text[found]) : String(pick(kOperators)));
            break;
        }
        case 6: {
            // A number (the first run of digits from a point on) replaced.
            const size_t start = text.find_first_of(u"0123456789", at(text));
            if (start == String::npos) {
                text += u" $BPM = ";
                text += pick(kHostileNumbers);
                break;
            }
            size_t end = start;
            while (end < text.size() && ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u'.')) ++end;
            text.replace(start, end - start, pick(kHostileNumbers));
            break;
        }
        case 7: {
            // Bad bytes in the UTF-8 the text came as, decoded the way a
            // typed text is and the way a file name is.
            std::string bytes = Hcy::GP::toUtf8(text);
            bytes.insert(bytes.empty() ? 0 : below(bytes.size() + 1), pick(kBadUtf8));
            text.clear();
            if (below(2)) text.appendUtf8(bytes.data(), int32_t(bytes.size()));
            else text = Hcy::GP::pathFromNative(bytes);
            break;
        }
        case 8: {
            // A piece repeated.
            const size_t from = at(text);
            const String piece = text.substr(from, below(text.size() - from + 1));
            const uint32_t copies = 1 + below(20);
            for (uint32_t i = 0; i < copies; ++i) text.insert(from, piece);
            break;
        }
        case 9: text.insert(at(text), pick(kConnectives)); break;
        default: {
            // A key where the grammar did not put one.
            String key(SearchFieldTable[below(kSearchFieldCount)].key);
            if (below(3) == 0) key.push_back(pick(kHostileUnits));
            text.insert(at(text), key);
            break;
        }
        }
    }

    std::mt19937 m_random;
};

// ---- the answers -----------------------------------------------------------------------------

const char16_t* const kErrorTexts[] = {u"Could not allocate expression object !",
                                       u"Unknown Attribute !",
                                       u"Operator specified without expression !",
                                       u"Unknown operator !",
                                       u"Value specified without expression !",
                                       u"Invalid value-mode !",
                                       u"Could not convert to number !",
                                       u"Internal mode-error !",
                                       u"Invalid start of phrase !"};

using SearchTest::sameChain;

// Empty when every node holds what the parser can put there; else what not.
std::string strangeNode(const SearchExpression& first)
{
    size_t index = 0;
    for (const SearchExpression* n = &first; n; n = n->getNext(), ++index) {
        const std::string at = "node " + std::to_string(index) + ": ";
        if (n->getField() < 0 || n->getField() >= kSearchFieldCount) return at + "field";
        if (n->getOperator() < SearchExpression::OpEqual || n->getOperator() > SearchExpression::OpContains)
            return at + "operator";
        if (n->getValueMode() != SearchExpression::ValueText && n->getValueMode() != SearchExpression::ValueNumber)
            return at + "value mode";
        if (!std::isfinite(n->getNumber())) return at + "number";
        if (n->getConnective() != SearchExpression::And && n->getConnective() != SearchExpression::Or)
            return at + "connective";
    }
    return "";
}

std::string shown(const String& text)
{
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) out.push_back(char(unit));
        else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(unit));
            out += hex;
        }
        if (out.size() > 400) return out + "...";
    }
    return out;
}

// A small collection of tracks, held both as tracks and in the collection's
// tables.
class SearchMutationTest : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        const char16_t* const artists[] = {u"Abba", u"ABBA", u"Zed", u"\u00C9lan", u"m83", u"128", u"", u"Stra\u00DFe"};
        const char16_t* const genres[] = {u"House", u"Techno", u"Deep House", u""};
        tables = std::make_unique<CollectionTableSet>(&engine);
        tables->setKeyIndexing(true);
        for (int i = 0; i < 24; ++i) {
            const std::string file =
                "/music/f" + std::to_string(i % 4) + "/" + std::to_string(i) + (i % 3 ? ".mp3" : ".flac");
            SmartPtr<ContentEntryTrack> t = CollectionTest::makeTrack(&engine, CollectionTest::path(file));
            t->setLocation(CollectionTest::path(file), String());
            t->setArtist(artists[i % std::size(artists)]);
            t->setTitle(i % 4 ? W("Title " + std::to_string(i)) : String());
            t->setGenre(genres[i % std::size(genres)]);
            if (i % 5 == 0) t->setComment(u"offbeat groove");
            if (i % 7 == 0) t->setLabel(u"Beat Records");
            if (i % 6 == 1) t->setRemixer(u"\uFB01ne z\u00FCrich");
            t->setBitrate(int32_t(96000 + (i % 8) * 32000));
            t->setAttr24Float(i % 6 ? 115.0f + float(i) * 0.75f : 0.0f);
            t->setAttr53State(i % 9 == 0 ? 0 : -1);
            if (i % 4 == 1) {
                ByteKey256 key;
                for (uint32_t b = 0; b < ByteKey256::kSize; ++b) key.setByte(b, uint8_t(i * 7 + b));
                t->setAudioId(key);
            }
            tables->indexEntry(*t);
            tracks.push_back(t);
        }
        // Tags can be as odd as the texts that search them. None of these
        // collates equal to another track's value: a table keeps one text for
        // all values its collation counts as one (units it ignores, what
        // follows a NUL), and searches that text.
        struct Odd {
            std::u16string_view artist, title;
            float bpm;
            int32_t bitrate;
        };
        const Odd odd[] = {
            {u"A\0B"sv, u"x\0y"sv, std::nanf(""), -1000},
            {u"Ab\u00ADbaz"sv, u"$TITLE = \"x\""sv, INFINITY, 2147483000},
            {u"\xD800x"sv, u"\xDC00"sv, -INFINITY, 0},
            {u"STRASSEN"sv, u"((((NOT"sv, -0.0f, 320000},
            {u"zz\u200Bzz"sv, u"\"quoted\" & | ~"sv, 1e38f, 128000},
        };
        for (size_t i = 0; i < std::size(odd); ++i) {
            const std::string file = "/music/odd/" + std::to_string(i) + ".mp3";
            SmartPtr<ContentEntryTrack> t = CollectionTest::makeTrack(&engine, CollectionTest::path(file));
            t->setLocation(CollectionTest::path(file), String());
            t->setArtist(String(odd[i].artist));
            t->setTitle(String(odd[i].title));
            t->setAttr24Float(odd[i].bpm);
            t->setBitrate(odd[i].bitrate);
            tables->indexEntry(*t);
            tracks.push_back(t);
        }
    }
    void TearDown() override
    {
        tracks.clear();
        tables.reset();
        CollectionFixture::TearDown();
    }

    std::set<uint32_t> byTracks(const SearchExpression& first) const
    {
        std::set<uint32_t> ids;
        for (const auto& t : tracks)
            if (t->matches(&first)) ids.insert(t->getLocationId());
        return ids;
    }
    std::set<uint32_t> byTables(const SearchExpression& first) const
    {
        std::set<uint32_t> ids;
        tables->evaluate(first, ids);
        return ids;
    }

    // Parses the text and checks every answer. Empty, or what went wrong.
    std::string check(const String& text, bool* accepted = nullptr)
    {
        SearchExpression first;
        String normalised, message;
        int32_t position = -1;
        const bool ok = parseSearchExpression(text, first, &position, &normalised, &message);
        if (accepted) *accepted = ok;
        if (ok) {
            if (!message.empty()) return "accepted with a message";
            if (position != -1) return "accepted with an error position";
        } else {
            bool known = false;
            for (const char16_t* e : kErrorTexts) known = known || message == e;
            if (!known) return "refused with the message " + shown(message);
            ++refusals[Hcy::GP::toUtf8(message)];
            if (position < 0 || uint32_t(position) > text.size()) return "error position " + std::to_string(position);
            // Up to the error position every token was accepted: the text
            // cut there is accepted, or refused only at its end (after a
            // "$" that delimits, the position lies past it).
            SearchExpression before;
            int32_t beforePosition = -1;
            if (!parseSearchExpression(text.substr(0, size_t(position)), before, &beforePosition) &&
                beforePosition != position)
                return "the text before the error position " + std::to_string(position) + " is refused at " +
                       std::to_string(beforePosition);
        }
        if (std::string strange = strangeNode(first); !strange.empty()) return strange;

        // The outputs are optional: without them the same answer and chain.
        SearchExpression bare;
        if (parseSearchExpression(text, bare) != ok || !sameChain(bare, first)) return "the outputs change the chain";

        // What the parser left (all of it filters, a refused query too), the
        // tables and the tracks answer alike.
        if (!tables->evaluatesLikeTracks(first)) return "the tables cannot evaluate the chain";
        const std::set<uint32_t> found = byTracks(first);
        if (byTables(first) != found) return "the tables and the tracks disagree";
        if (!ok) return "";

        // The normalised text means what the text means, and is its own
        // normalised text.
        SearchExpression again;
        String normalisedAgain;
        if (!parseSearchExpression(normalised, again, nullptr, &normalisedAgain))
            return "the normalised text " + shown(normalised) + " is refused";
        if (!sameChain(again, first)) return "the normalised text " + shown(normalised) + " means something else";
        if (normalisedAgain != normalised) return "normalised twice: " + shown(normalisedAgain);
        if (byTracks(again) != found) return "the normalised text finds other tracks";
        return "";
    }

    std::unique_ptr<CollectionTableSet> tables;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    std::map<std::string, int32_t> refusals;
    TestSupport::ScopedLocale locale{"en_US"};
};

} // namespace

TEST_F(SearchMutationTest, GrammarTextsAndTheirMutationsAreAnsweredAndMeanTheirNormalisedText)
{
    Series series(MutationSeries::seed());
    const int32_t count = MutationSeries::count(kSeries);
    int32_t validAccepted = 0, mutatedAccepted = 0;
    std::set<std::set<uint32_t>> distinctResults;
    for (int32_t i = 0; i < count; ++i) {
        const String valid = series.validText();
        bool ok = false;
        std::string fault = check(valid, &ok);
        ASSERT_EQ(fault, "") << "valid text " << i << ": " << shown(valid);
        // Every text the grammar makes is accepted.
        ASSERT_TRUE(ok) << shown(valid);
        ++validAccepted;
        {
            SearchExpression first;
            parseSearchExpression(valid, first);
            distinctResults.insert(byTracks(first));
        }
        const String damaged = series.mutated(valid);
        fault = check(damaged, &ok);
        ASSERT_EQ(fault, "") << "mutation " << i << ": " << shown(damaged);
        if (ok) ++mutatedAccepted;
        const String soup = series.soup();
        ASSERT_EQ(check(soup), "") << "soup " << i << ": " << shown(soup);
    }
    // The series reaches far: both answers, the errors a text can lead to,
    // and searches that split the tracks in many ways.
    EXPECT_EQ(validAccepted, count);
    EXPECT_GT(mutatedAccepted, count / 10);
    EXPECT_LT(mutatedAccepted, count - count / 10);
    for (const char* error : {"Unknown Attribute !", "Unknown operator !", "Could not convert to number !",
                              "Value specified without expression !", "Invalid start of phrase !"})
        EXPECT_GT(refusals[error], 0) << error;
    EXPECT_GT(distinctResults.size(), size_t(count > 300 ? 50 : 5));
}

// Texts a paste or a damaged file can bring: a megabyte in one word, in
// words, in one phrase; a hundred thousand brackets, negations, quotation
// marks, keys or connectives. The parser keeps no stack of its own and the
// chain is freed node by node, so none of them may exhaust the stack; each
// is answered and evaluated like a short text.
TEST_F(SearchMutationTest, HugeTextsAreAnsweredAndEvaluated)
{
    const auto repeated = [](const String& piece, size_t units) {
        String text;
        text.reserve(units + piece.size());
        while (text.size() < units) text += piece;
        return text;
    };
    constexpr size_t kMegabyte = 1u << 20;
    // Texts of many nodes are a quarter as long: over a hundred thousand
    // nodes each, and the suite stays quick.
    constexpr size_t kManyNodes = kMegabyte / 4;
    struct Case {
        const char* name;
        String text;
        bool accepted;
        size_t nodes; // 0: not checked
    };
    const Case cases[] = {
        {"one word", String(kMegabyte, u'x'), true, 1},
        {"words", repeated(u"ab ", kManyNodes), true, (kManyNodes + 2) / 3},
        {"alternatives", repeated(u"abba | ", kManyNodes), true, 0},
        {"a phrase", u"$TITLE = \"" + String(kMegabyte, u'q') + u"\"", true, 1},
        {"an open phrase", u"$TITLE \"" + repeated(u"a ", kMegabyte), true, 1},
        {"digits", u"$BPM = " + String(kMegabyte, u'9'), false, 1},
        {"a long fraction", u"$BPM > 0." + String(kMegabyte, u'1'), true, 1},
        {"opening brackets", String(100000, u'('), true, 1},
        {"brackets", repeated(u"(", 100000) + u"abba" + repeated(u")", 100000), true, 1},
        {"bracketed words", repeated(u"( ", 200000) + u"abba" + repeated(u" )", 200000), true, 0},
        {"negations", repeated(u"NOT ", 400000) + u"abba", true, 100001},
        {"quotation marks", String(100000, u'"'), false, 1},
        // A key whose operator never came: the next key fills the same node.
        {"keys", repeated(u"$TITLE ", kMegabyte), true, 1},
        {"connectives", u"abba" + repeated(u" &", 200000), true, 0},
        {"terms", repeated(u"$BPM > 120 & $GENRE = house | ", kManyNodes), true, 0},
        {"NUL units", String(kMegabyte, u'\0'), true, 1},
        {"lone surrogates", repeated(String(1, char16_t(0xD800)) + u" ", kManyNodes), true, kManyNodes / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchExpression first;
        String normalised, message;
        int32_t position = -1;
        EXPECT_EQ(parseSearchExpression(c.text, first, &position, &normalised, &message), c.accepted);
        if (c.nodes) {
            EXPECT_EQ(first.chainLength(), c.nodes);
        }
        EXPECT_EQ(strangeNode(first), "");
        EXPECT_LE(position, int32_t(c.text.size()));
        if (c.accepted) {
            SearchExpression again;
            EXPECT_TRUE(parseSearchExpression(normalised, again));
            EXPECT_TRUE(sameChain(again, first));
        }
        // Evaluated by the tracks and by the tables alike; copied and freed.
        EXPECT_EQ(byTables(first), byTracks(first));
        SearchExpression copy;
        copy.assign(first);
        EXPECT_EQ(copy.chainLength(), first.chainLength());
    }
}

// Hostile numbers and units each once, without waiting for the series to
// bring them: each text is answered as the grammar says.
TEST_F(SearchMutationTest, HostileNumbersAndUnitsInValues)
{
    struct Case {
        const char16_t* text;
        bool accepted;
    };
    const Case cases[] = {
        {u"$BPM = 1e39", false},
        {u"$BPM = -1e39", false},
        {u"$BPM = 3.4028235e38", true},
        {u"$BPM = nan", false},
        {u"$BPM = inf", false},
        {u"$BPM = 1e-46", true},
        {u"$BPM = 0x10", false},
        {u"$BPM = 12:30:61", false},
        {u"$BPM = 2026/13/45", false},
        {u"$BITRATE == 4294967296", true},
        {u"$BITRATE == -2147483649", true},
        {u"$BPM = 1e2147483648", false},
        {u"$BPM = \"\"", false},
        {u"$BPM = \" \"", false},
        {u"$BPM == -0", true},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(check(c.text, &ok), "") << shown(c.text);
        EXPECT_EQ(ok, c.accepted) << shown(c.text);
    }
    // NUL units where a key, a connective or a value lies; lone surrogates;
    // letters whose upper case is longer.
    for (std::u16string_view text :
         {u"$TITLE\0 = x"sv, u"$TI\0TLE = x"sv, u"$\0"sv, u"a\0|\0b"sv, u"$TITLE = \0"sv, u"\xD800$TITLE = \xDC00"sv,
          u"$TITLE = \"\xDBFF"sv, u"\u00DF\u00DF = \u00DF"sv, u"$ARTIST == \"\0\""sv}) {
        const String units(text);
        EXPECT_EQ(check(units), "") << shown(units);
    }
}

// ---- dynamic lists ---------------------------------------------------------------------------

namespace {

class DynamicQueryMutationTest : public ListKindsTest::ListKindsFixture {
protected:
    TestSupport::ScopedLocale locale{"en_US"};
};

} // namespace

// A dynamic list made with a damaged query (as a stored one may be) is
// filled all the same, keeps the text and filters with what the parser made
// of it; the quick search on it, with any text and any field number, too.
TEST_F(DynamicQueryMutationTest, DamagedQueriesAreKeptAndTheListsFilled)
{
    for (char name : std::string("abcdef")) letter(name);
    letter('a')->setGenre(u"House");
    letter('b')->setArtist(u"Abba");
    letter('c')->setAttr24Float(128.0f);
    Series series(MutationSeries::seed() + 1);
    const int32_t count = MutationSeries::count(kSeries) / 10;
    for (int32_t i = 0; i < count; ++i) {
        const String query = series.mutated(series.validText());
        SCOPED_TRACE(shown(query));
        SmartPtr<ContentList> made = createContentList(&engine, ContentListTypeDynamic, manager, 0, query);
        ASSERT_TRUE(made);
        auto* list = static_cast<ContentListDynamic*>(made.get());
        SearchExpression expected;
        const bool ok = parseSearchExpression(query, expected);
        EXPECT_EQ(list->setQuery(query), ok);
        EXPECT_EQ(list->getQueryText(), query);
        EXPECT_EQ(namesOf(*list), "abcdef");
        EXPECT_TRUE(sameChain(list->getFilterExpression(), expected));
        EXPECT_EQ(list->hasViewConditions(), !expected.isMatchAll());

        const String typed = series.mutated(series.validText());
        const int32_t field = int32_t(series.below(kSearchFieldCount + 4)) - 2;
        EXPECT_TRUE(list->setFilter(typed, field, SearchExpression()));
        EXPECT_EQ(strangeNode(list->getFilterExpression()), "");
        EXPECT_EQ(list->getQueryText(), query);
        EXPECT_TRUE(list->setFilter(String(), field, SearchExpression()));
        EXPECT_TRUE(sameChain(list->getFilterExpression(), expected));
    }
}

// ---- a collection file -----------------------------------------------------------------------

namespace {

class DynamicListFileTest : public KxlTest::KxlFixture {
protected:
    TestSupport::ScopedLocale locale{"en_US"};
};

} // namespace

// A query list's query is not part of the collection file: a list read from
// one starts with no query, whatever its element carries (here a query
// attribute and a name full of the grammar's characters), keeps its rows,
// and the rest of the file is read whole.
TEST_F(DynamicListFileTest, AQueryListWithAHostileQueryIsReadWithNothingLost)
{
    const std::string hostile = "$BPM = 1e39 &amp;&amp; $TITLE=&quot;((((&lt;&gt;~|$$ NOT NOT "
                                "&#xFFFD;&#x1F3B5;";
    const std::string music = "//home//dj//Music//";
    std::string entries;
    for (const char* name : {"one", "two", "three"})
        entries += "<ENTRY TITLE=\"" + std::string(name) + "\" ARTIST=\"A\"><LOCATION DIR=\"" + music + "\" FILE=\"" +
                   name + ".mp3\" VOLUME=\"\" VOLUMEID=\"\"></LOCATION></ENTRY>\n";
    const auto row = [&](const char* name) {
        return "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + music + name + ".mp3\"></PRIMARYKEY></ENTRY>\n";
    };
    const std::string text = document("<COLLECTION ENTRIES=\"3\">" + entries +
                                      "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" "
                                      "NAME=\"$ROOT\"><SUBNODES COUNT=\"2\">"
                                      "<NODE TYPE=\"PLAYLIST\" NAME=\"" +
                                      hostile + "\"><PLAYLIST ENTRIES=\"2\" TYPE=\"DYNAMIC\" QUERY=\"" + hostile +
                                      "\" SEARCH=\"" + std::string(100000, '(') + "\">" + row("two") + row("three") +
                                      "</PLAYLIST></NODE>\n"
                                      "<NODE TYPE=\"PLAYLIST\" NAME=\"Set\"><PLAYLIST ENTRIES=\"1\" "
                                      "TYPE=\"LIST\">" +
                                      row("one") + "</PLAYLIST></NODE>\n</SUBNODES></NODE>\n</PLAYLISTS>\n");
    SmartPtr<ContentCollectionMgr> manager = newManager();
    ASSERT_EQ(read(manager, writeText("hostile.kxl", text)), "");
    EXPECT_EQ(manager->getCollection()->entriesInOrder().size(), 3u);

    const auto check = [](const SmartPtr<ContentCollectionMgr>& m) {
        const PlaylistTreeNode& root = m->getRootNode();
        ASSERT_EQ(root.children().size(), 2u);
        int32_t dynamicLists = 0;
        for (const auto& [name, child] : root.children()) {
            const SmartPtr<ContentList>& list = child->list();
            ASSERT_TRUE(list);
            if (list->getKind() != ContentListTypeDynamic) {
                EXPECT_EQ(list->rowCount(), 1);
                continue;
            }
            ++dynamicLists;
            const auto* dynamic = static_cast<const ContentListDynamic*>(list.get());
            EXPECT_EQ(list->rowCount(), 2);
            EXPECT_TRUE(dynamic->getQueryText().empty());
            EXPECT_TRUE(dynamic->getFilterExpression().isMatchAll());
        }
        EXPECT_EQ(dynamicLists, 1);
    };
    check(manager);

    // Written and read back: the same lists, rows and tracks.
    const std::string written = write(manager);
    SmartPtr<ContentCollectionMgr> back = newManager();
    ASSERT_EQ(read(back, file("out.kxl")), "");
    EXPECT_EQ(back->getCollection()->entriesInOrder().size(), 3u);
    check(back);
    EXPECT_EQ(write(back, "again.kxl"), written);
}
