/*
 * Parses search text into a chain of condition nodes and holds the comparisons that decide whether
 * one value meets one condition. The parser splits the text into tokens with rules that depend on
 * its state, and each token either fills the current node, sets the connective on the node before
 * it, or appends a new node. Text operands are upper-cased on the way in, which is why the text
 * comparisons work on values upper-cased unit by unit. The caller owns the first node and each
 * node owns its successor, so chains are copied and released by loops, not by recursion. Parse
 * errors travel back as a false result with a message.
 */
#include "Base/Database/SearchExpression.h"

#include <unicode/uchar.h>

#include <locale>
#include <new>
#include <sstream>
#include <string>

#include "Base/Database/SearchExpressionParser.h"

using Hcy::GP::String;

namespace {

thread_local bool t_failNextAllocation = false;

// Returns null when memory runs out instead of throwing, so that processTerm can report it as a
// parse error. The test flag works once and waits for the next call here: parsing a single word
// uses only the caller's node and leaves the flag set.
SearchExpression* allocateNode()
{
    if (t_failNextAllocation) {
        t_failNextAllocation = false;
        return nullptr;
    }
    return new (std::nothrow) SearchExpression;
}

// The second loop stops at `begin`, so text made only of white space gives an empty string.
String trimmedWhiteSpace(const String& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && u_isspace(UChar32(text[begin]))) ++begin;
    while (end > begin && u_isspace(UChar32(text[end - 1]))) --end;
    return String(text.substr(begin, end - begin));
}

// A cheap filter before the stream in readSearchNumber, not a full check: "-" alone passes here
// and fails in the stream.
bool mayStartNumber(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || unit == u'+' || unit == u'-' || unit == u'.';
}

} // namespace

// ---- SearchExpression ---------------------------------------------------------

SearchExpression::~SearchExpression()
{
    // One node at a time: a long search text makes a long chain, and letting
    // each node destroy its successor would nest one call per node.
    std::unique_ptr<SearchExpression> next = std::move(m_next);
    while (next) next = std::move(next->m_next);
}

// This node changes only after the whole copy exists, so a failed node allocation, which throws
// here, leaves it as it was.
void SearchExpression::assign(const SearchExpression& other)
{
    if (&other == this) return;
    // The copy of the source's chain is built first: the source may be a
    // node of the chain that is about to be discarded.
    std::unique_ptr<SearchExpression> copy;
    SearchExpression* tail = nullptr;
    for (const SearchExpression* from = other.m_next.get(); from; from = from->m_next.get()) {
        auto node = std::make_unique<SearchExpression>();
        node->m_field = from->m_field;
        node->m_operator = from->m_operator;
        node->m_valueMode = from->m_valueMode;
        node->m_text = from->m_text;
        node->m_textIsNumber = from->m_textIsNumber;
        node->m_textNumber = from->m_textNumber;
        node->m_number = from->m_number;
        node->m_connective = from->m_connective;
        SearchExpression* made = node.get();
        // `tail` points at the last node made, which the chain already owns; appending there keeps
        // the source's order without walking the copy again.
        if (tail) tail->m_next = std::move(node);
        else copy = std::move(node);
        tail = made;
    }
    // These reads must come before setNext below, which may destroy `other` when it is a node
    // further down this chain.
    m_field = other.m_field;
    m_operator = other.m_operator;
    m_valueMode = other.m_valueMode;
    m_text = other.m_text;
    // The number reading is copied with the text, so the text needs no second parse.
    m_textIsNumber = other.m_textIsNumber;
    m_textNumber = other.m_textNumber;
    m_number = other.m_number;
    // The connective only means something towards a following node; without one this node keeps
    // its own.
    if (copy) m_connective = other.m_connective;
    setNext(std::move(copy));
}

void SearchExpression::setText(const String& text)
{
    m_text = text;
    m_textIsNumber = readSearchNumber(m_text, m_textNumber);
    // readSearchNumber leaves its output alone on failure, so without this reset a change from
    // "120" to "foo" would keep 120 here.
    if (!m_textIsNumber) m_textNumber = 0.0f;
}

void SearchExpression::setNext(std::unique_ptr<SearchExpression> next)
{
    // The old chain is detached first and then released node by node, each one after its successor
    // has been moved out, so a long chain does not nest destructor calls.
    std::unique_ptr<SearchExpression> old = std::move(m_next);
    m_next = std::move(next);
    while (old) old = std::move(old->m_next);
}

size_t SearchExpression::chainLength() const
{
    size_t n = 0;
    for (const SearchExpression* node = this; node; node = node->m_next.get()) ++n;
    return n;
}

bool SearchExpression::isMatchAll() const
{
    return m_field == SearchAll && m_operator == OpContains && m_valueMode == ValueText && m_text.empty() && !m_next;
}

// A text node that reads as a number ignores `op`: the plain word "120" gives {120, OpNear, true}
// and so matches numbers from 117.5 to 122.5. A number node keeps the operator passed in.
SearchExpression::NumericReading SearchExpression::numericReading(int32_t op) const
{
    if (m_valueMode == ValueNumber) return {m_number, op, true};
    if (m_textIsNumber) return {m_textNumber, OpNear, true};
    return {0.0f, op, false};
}

// ---- field table ----------------------------------------------------------------

const SearchFieldRow SearchFieldTable[kSearchFieldCount] = {
    {u"$ALL", u"All", SearchAll, false},
    {u"$ARTIST", u"Artist", SearchArtist, false},
    {u"$BITRATE", u"Bitrate", SearchBitrate, true},
    {u"$BPM", u"BPM", SearchBpm, true},
    {u"$CATALOG_NO", u"Catalog No.", SearchCatalogNo, false},
    {u"$COMMENT", u"Comment", SearchComment, false},
    {u"$COMMENT2", u"Comment2", SearchComment2, false},
    {u"$FILE", u"File", SearchFile, false},
    {u"$GENRE", u"Genre", SearchGenre, false},
    {u"$LYRICS", u"Key Lyrics", SearchLyrics, false},
    {u"$LABEL", u"Label", SearchLabel, false},
    {u"$MIX", u"Mix", SearchMix, false},
    {u"$PRODUCER", u"Producer", SearchProducer, false},
    {u"$RELEASE", u"Release", SearchRelease, false},
    {u"$REMIXER", u"Remixer", SearchRemixer, false},
    {u"$TITLE", u"Title", SearchTitle, false},
    {u"$TRACKTYPE", u"Track Type", SearchTrackType, false},
    {u"$ID", u"ID", SearchId, false},
};

// ---- numbers --------------------------------------------------------------------

bool readSearchNumber(const String& text, float& value)
{
    std::string narrow;
    narrow.reserve(text.size());
    size_t firstVisible = String::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Past this test every unit fits a char unchanged, so the narrowing below loses nothing.
        if (unit < 1 || unit > 127) return false;
        if (firstVisible == String::npos && !(unit == u' ' || (unit >= u'\t' && unit <= u'\r'))) firstVisible = i;
        narrow.push_back(char(unit));
    }
    // Most words cannot start a number; they fail here without a stream.
    if (firstVisible == String::npos || !mayStartNumber(text[firstVisible])) return false;
    std::istringstream in(narrow);
    // A new stream takes the global locale, which could expect another decimal mark; the classic
    // one makes "12.5" read the same everywhere.
    in.imbue(std::locale::classic());
    float read = 0.0f;
    in >> read;
    // This test has to precede the peek: reading "120" already reaches the end of the stream, and
    // a peek there sets the fail bit itself.
    if (in.fail()) return false;
    // Anything left over rejects the text, a trailing blank included: "120bpm" and "120 " both
    // fail.
    if (in.peek() != std::char_traits<char>::eof()) return false;
    value = read;
    return true;
}

// ---- parser ---------------------------------------------------------------------

bool isSearchDelimiter(char16_t unit, int32_t state)
{
    // The set depends on the state so that keys and operators separate without blanks: "=" ends
    // the key in "$TITLE=", but after a key it is an ordinary unit, which lets "==" and "<>"
    // collect into one token.
    switch (state) {
    case SearchExpressionParser::ExpectTerm:
    case SearchExpressionParser::AfterOperator:
        return unit == u' ' || unit == u'=' || unit == u'&' || unit == u'<' || unit == u'>' || unit == u'|' ||
               unit == u'~' || unit == u'"';
    case SearchExpressionParser::AfterKey:
    case SearchExpressionParser::AfterTerm: return unit == u' ' || unit == u'"' || unit == u'$';
    case SearchExpressionParser::InPhrase: return unit == u'"';
    default: return false;
    }
}

void SearchExpressionParser::failNextAllocationForTest() { t_failNextAllocation = true; }

SearchExpressionParser::SearchExpressionParser(SearchExpression& first, String* normalised, String* errorMessage)
    : m_first(first), m_normalised(normalised), m_errorMessage(errorMessage)
{
}

// Each token is handled in the state the previous one left. In "$BPM > 120" the first blank ends
// "$BPM" (now AfterKey), the second ends ">" (now AfterOperator), and the last unit ends "120",
// which completes the node (now AfterTerm). An empty text touches no node and succeeds.
bool SearchExpressionParser::parse(const String& text, int32_t* errorPosition)
{
    const uint32_t length = uint32_t(text.size());
    String token;
    // Moves forward with each step accepted. For "$BPM > abc" the key sets it to 5 and the
    // operator to 7; "abc" is no number, so 7 is reported.
    uint32_t lastGood = 0;
    // One pass over the units, then once more with an end mark (unit 0,
    // told apart from a real U+0000 by its position).
    for (uint32_t k = 0; k <= length; ++k) {
        // The extra pass is needed because the last unit can end one token and begin another: in
        // "$TITLE=" the "=" ends the key and is then itself the operator, processed only at the
        // end mark.
        const bool endMark = k == length;
        const char16_t unit = endMark ? u'\0' : text[k];
        const uint32_t after = endMark ? length : k + 1;

        // Inside a phrase a backslash takes the next quotation mark or
        // backslash as it is, so any value can be quoted: "A \"B\" C".
        if (m_state == InPhrase && !endMark && unit == u'\\' && after < length &&
            (text[after] == u'"' || text[after] == u'\\')) {
            token.push_back(text[after]);
            // Steps over the quoted unit, so that an escaped quotation mark does not end the
            // phrase.
            ++k;
            continue;
        }

        // The last unit (and the end mark) always ends the token.
        bool endedByLast = false;
        if (!isSearchDelimiter(unit, m_state)) {
            if (after != length) {
                token.push_back(unit);
                continue;
            }
            if (!endMark) token.push_back(unit);
            // The unit is already in this token, so it must not start the next one at the bottom
            // of the loop.
            endedByLast = true;
        }

        // Blanks between tokens never change what a text means: "$BPM  > 120"
        // is "$BPM > 120", as its normalised text says.
        if (token.empty() && unit == u' ') continue;

        bool ok = true;
        if (token.empty() && m_state == InPhrase && unit == u'"' && !endMark) {
            // An empty phrase is an empty value: closed here, it must not
            // open a new phrase that swallows the rest of the text
            // ("$ARTIST == \"\" | $BPM > 120").
            ++m_tokens;
            ok = processToken(token);
            appendNormalised(token, true);
        } else if (token.empty() && m_state == AfterOperator && unit != u'"' && !endMark) {
            // A second operator, or a connective, where a value belongs: read
            // as a new term it would turn the node into a search of every
            // field that its normalised text does not show.
            ok = fail(u"Unknown operator !");
        } else if (token.empty()) {
            // Reached, for example, by the "$" in "foo $BPM": it delimits after a complete term,
            // the state goes back to ExpectTerm, and there "$" is no delimiter, so it starts the
            // new key below.
            m_state = ExpectTerm;
        } else {
            ++m_tokens;
            // Text operands must be upper-case here, because searchTextHolds and
            // upperCasedContains compare them with upper-cased values without folding them again.
            token.toUpper();
            // Read before processToken, which changes the state; appendNormalised needs to know
            // whether the token was quoted.
            const bool phrase = m_state == InPhrase;
            ok = processToken(token);
            appendNormalised(token, phrase);
        }

        if (ok && unit == u'"' && !endMark) {
            // A quotation mark opens a phrase where a term or value may start. In AfterTerm it is
            // the mark that just ended the token, such as the closing one of a phrase, and opens
            // nothing. After a key the operator is still due, so it is an error.
            if (m_state == ExpectTerm || m_state == AfterOperator) m_state = InPhrase;
            else if (m_state != AfterTerm) ok = fail(u"Invalid start of phrase !");
        }

        token.clear();
        if (!ok) {
            if (errorPosition) *errorPosition = int32_t(lastGood);
            return false;
        }
        lastGood = after;
        if (endMark) return true;
        // A unit that ended one token starts the next unless it delimits in
        // the state now reached ("$TITLE=x": the "=" begins the operator).
        if (!endedByLast && !isSearchDelimiter(unit, m_state)) token.push_back(unit);
    }
    return true;
}

bool SearchExpressionParser::processToken(const String& token)
{
    switch (m_state) {
    // The state is reset first because processTerm returns early on "&" and "|" without setting
    // it, and the word after a connective must be read as a term.
    case AfterTerm: m_state = ExpectTerm; return processTerm(token);
    case ExpectTerm: return processTerm(token);
    case AfterKey: return processOperator(token);
    case AfterOperator:
    case InPhrase: return processValue(token);
    default: return fail(u"Internal mode-error !", true);
    }
}

// In "foo | bar", "foo" fills the caller's node; "|" appends an empty node, stores Or on the first
// one and returns with the new node current; "bar" then fills that node. In "foo bar" the second
// word appends its node, joins it with And and fills it in the same call. The token must not be
// empty, which parse ensures by sending empty tokens only to processValue.
bool SearchExpressionParser::processTerm(const String& token)
{
    if (!m_current) {
        if (m_nodesUsed == 0) {
            m_current = &m_first;
            m_nodesUsed = 1;
        } else {
            if (!m_previous) return fail(u"Internal mode-error !", true);
            SearchExpression* node = allocateNode();
            if (!node) return fail(u"Could not allocate expression object !");
            // The chain owns the node from here on; `m_current` only points to it.
            m_previous->setNext(std::unique_ptr<SearchExpression>(node));
            m_current = node;
            ++m_nodesUsed;
            if (token == u"&") {
                m_previous->setConnective(SearchExpression::And);
                return true;
            }
            if (token == u"|") {
                m_previous->setConnective(SearchExpression::Or);
                return true;
            }
            m_previous->setConnective(SearchExpression::And);
        }
    }
    if (token[0] == u'$') {
        for (const SearchFieldRow& row : SearchFieldTable) {
            if (Hcy::GP::compareStringsLocale(token.c_str(), row.key, false) == 0) {
                m_current->setField(row.number);
                // The mode chosen here decides how "=" is understood and whether the value must
                // convert to a number: "$BPM = 120" becomes Near 120, "$TITLE = 120" becomes
                // Contains "120".
                m_current->setValueMode(row.numeric ? SearchExpression::ValueNumber : SearchExpression::ValueText);
                m_state = AfterKey;
                return true;
            }
        }
        return fail(u"Unknown Attribute !");
    }
    // A plain word searches every field as text, also when it lands in a
    // node whose numeric field key lost its operator ("$BPM  120"): left in
    // number mode, the node could never match anything.
    m_current->setField(SearchAll);
    m_current->setOperator(SearchExpression::OpContains);
    m_current->setValueMode(SearchExpression::ValueText);
    m_current->setText(token);
    complete();
    m_state = AfterTerm;
    return true;
}

bool SearchExpressionParser::processOperator(const String& token)
{
    if (!m_current) return fail(u"Operator specified without expression !");
    int32_t op;
    if (token == u"=" || token == u"~")
        op = m_current->getValueMode() == SearchExpression::ValueNumber ? SearchExpression::OpNear
                                                                        : SearchExpression::OpContains;
    else if (token == u"==") op = SearchExpression::OpEqual;
    else if (token == u"<>") op = SearchExpression::OpNotEqual;
    else if (token == u">") op = SearchExpression::OpGreater;
    else if (token == u"<") op = SearchExpression::OpLess;
    else return fail(u"Unknown operator !");
    // The node stays current, since its value is still to come.
    m_current->setOperator(op);
    m_state = AfterOperator;
    return true;
}

bool SearchExpressionParser::processValue(const String& token)
{
    if (!m_current) return fail(u"Value specified without expression !");
    switch (m_current->getValueMode()) {
    // The phrase is trimmed in the node only; the normalised text keeps its blanks, and parsing
    // that again trims them the same way.
    case SearchExpression::ValueText: m_current->setText(trimmedWhiteSpace(token)); break;
    case SearchExpression::ValueNumber: {
        float number = 0.0f;
        if (!readSearchNumber(token, number)) return fail(u"Could not convert to number !");
        m_current->setNumber(number);
        break;
    }
    default: return fail(u"Invalid value-mode !");
    }
    complete();
    m_state = AfterTerm;
    return true;
}

// With no current node, the next term makes processTerm append a new one behind `m_previous`.
void SearchExpressionParser::complete()
{
    m_previous = m_current;
    m_current = nullptr;
}

// Returns false in every case, so callers can return its result directly.
bool SearchExpressionParser::fail(const char16_t* message, bool replaceMessage)
{
    m_failed = true;
    if (m_errorMessage) {
        if (replaceMessage) *m_errorMessage = message;
        else *m_errorMessage += message;
    }
    return false;
}

// Expects `m_tokens` to count this token already: the first gets no blank before it, later ones
// do. Quoting is undone by parse, so the token A "B" C is written as "A \"B\" C".
void SearchExpressionParser::appendNormalised(const String& token, bool phrase)
{
    if (!m_normalised) return;
    if (m_tokens > 1) m_normalised->push_back(u' ');
    if (!phrase) {
        *m_normalised += token;
        return;
    }
    m_normalised->push_back(u'"');
    for (char16_t unit : token) {
        if (unit == u'"' || unit == u'\\') m_normalised->push_back(u'\\');
        m_normalised->push_back(unit);
    }
    m_normalised->push_back(u'"');
}

bool parseSearchExpression(const String& text, SearchExpression& first, int32_t* errorPosition, String* normalised,
                           String* errorMessage)
{
    // The parser carries its state, current node and token count from token to token, so each text
    // gets a new one.
    SearchExpressionParser parser(first, normalised, errorMessage);
    return parser.parse(text, errorPosition);
}

// ---- one meaning for the tables and the tracks --------------------------------

void upperCaseUnits(const String& value, String& out)
{
    // Each unit maps to exactly one unit, so the length and the positions stay those of `value`.
    out.resize(value.size());
    for (uint32_t i = 0; i < uint32_t(value.size()); ++i) out[i] = upperCaseUnit(value, i);
}

// `text` must be upper-cased already. For "Abba" and "BA", start 1 matches "B" but not "A", and
// start 2 matches both.
bool upperCasedContains(const String& value, std::u16string_view text)
{
    const size_t length = value.size();
    const size_t wanted = text.size();
    // Must come before `text[0]` is read below.
    if (wanted == 0) return true;
    if (wanted > length) return false;
    const char16_t* units = value.data();
    // upperCaseUnit without the checked index: every index read is below
    // the length.
    const auto upperAt = [&](size_t i) {
        const char16_t unit = units[i];
        if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? char16_t(unit - (u'a' - u'A')) : unit;
        return value.charAt(uint32_t(i), true);
    };
    const char16_t first = text[0];
    for (size_t start = 0; start + wanted <= length; ++start) {
        if (upperAt(start) != first) continue;
        size_t matched = 1;
        while (matched < wanted && upperAt(start + matched) == text[matched]) ++matched;
        if (matched == wanted) return true;
    }
    return false;
}

// "<>" is not the opposite of "==": for the value "House Mix" and the text "HOUSE" both are false,
// since the value is not equal to the text but contains it. Only "==" looks at `value` with the
// locale's comparison; the ordered operators compare units, so "10" is smaller than "9".
bool searchTextHolds(const String& value, std::u16string_view upperValue, const String& text, int32_t op)
{
    switch (op) {
    case SearchExpression::OpEqual: return Hcy::GP::compareStringsLocale(value.c_str(), text.c_str(), false) == 0;
    case SearchExpression::OpNotEqual:
        return text.empty() ? !value.empty() : upperValue.find(text) == std::u16string_view::npos;
    case SearchExpression::OpGreater: return upperValue.compare(text) > 0;
    case SearchExpression::OpLess: return !text.empty() && upperValue.compare(text) < 0;
    case SearchExpression::OpContains:
        return text.empty() ? value.empty() : upperValue.find(text) != std::u16string_view::npos;
    default: return false;
    }
}

bool searchNumberHolds(float value, float operand, int32_t op)
{
    switch (op) {
    case SearchExpression::OpEqual: return value == operand;
    case SearchExpression::OpNotEqual: return value != operand;
    case SearchExpression::OpGreater: return value > operand;
    case SearchExpression::OpLess: return value < operand;
    case SearchExpression::OpNear: {
        // Both bounds count: for an operand of 120, 117.5 and 122.5 still match.
        const float low = operand - 2.5f, high = operand + 2.5f;
        return low <= value && value <= high;
    }
    default: return false;
    }
}
