#pragma once
// Search expressions: what the user types into the browser's search field,
// or what a dynamic list stores as its query, parsed into a chain of
// conditions. Each node is one condition on one search field (or on every
// field), joined to the next node by "and" or "or"; the chain is evaluated
// strictly left to right, by the collection's attribute tables and by the
// tracks themselves (ContentEntry::matches), with one meaning for both.
//
// Grammar, by example:
//   foo bar                  two words, each on any field, joined by "and"
//   foo | bar, foo & bar     joined by "or" / "and"
//   $BPM > 120               a field key, an operator and a value
//   $TITLE = "a b"           a quoted phrase as the value
//   $ARTIST = "A \"B\" C"     inside a phrase a backslash quotes the next " or
//                            backslash
//
// Plain words and values are upper-cased by the parser (the user's locale
// rules); evaluation upper-cases the values it tests unit by unit, so
// matching ignores case.

#include <cstdint>
#include <memory>
#include <string_view>

#include "libs/gp/String.h"

class SearchExpression {
public:
    // Operators: what a node compares with. "=" and "~" give Near on a
    // numeric field and Contains on a text field; a plain word is Contains.
    enum Operator : int32_t {
        OpEqual = 0,    // "=="
        OpNotEqual = 1, // "<>"
        OpGreater = 2,  // ">"
        OpLess = 3,     // "<"
        OpNear = 4,     // within 2.5 of the number
        OpContains = 5,
    };
    enum ValueMode : int32_t {
        ValueText = 0,
        ValueNumber = 1,
    };
    enum Connective : int32_t {
        And = 0,
        Or = 1,
    };

    // Field 0, Contains, text mode, empty text, 0.0, no next node, And.
    SearchExpression() = default;
    // Destroys the nodes after this one too.
    ~SearchExpression();
    SearchExpression(const SearchExpression&) = delete;
    SearchExpression& operator=(const SearchExpression&) = delete;

    // Takes field, operator, value mode, text and number. The nodes after
    // this one are discarded; when `other` has a next node, a copy of its
    // whole chain follows this node and this node takes its connective.
    // Works when `other` is a node of this node's own chain.
    void assign(const SearchExpression& other);

    int32_t getField() const { return m_field; }
    void setField(int32_t field) { m_field = field; }
    int32_t getOperator() const { return m_operator; }
    void setOperator(int32_t op) { m_operator = op; }
    int32_t getValueMode() const { return m_valueMode; }
    void setValueMode(int32_t mode) { m_valueMode = mode; }
    const Hcy::GP::String& getText() const { return m_text; }
    // Also reads the text as a number, once, for numericReading.
    void setText(const Hcy::GP::String& text);
    float getNumber() const { return m_number; }
    void setNumber(float number) { m_number = number; }
    int32_t getConnective() const { return m_connective; }
    void setConnective(int32_t connective) { m_connective = connective; }

    const SearchExpression* getNext() const { return m_next.get(); }
    SearchExpression* getNext() { return m_next.get(); }
    // Replaces the nodes after this one (null ends the chain here).
    void setNext(std::unique_ptr<SearchExpression> next);
    // Number of nodes from this one to the end of the chain.
    size_t chainLength() const;

    // Field 0, Contains, text mode, empty text and no next node: the
    // expression of an empty search, which matches every entry.
    bool isMatchAll() const;

    // How the node is tested against a numeric attribute. A number node
    // gives its number and operator. A text node whose whole text reads as
    // a number (readSearchNumber) tests numbers near that number; any other
    // text node tests 0.0 with its own operator and does not count as
    // numeric (searches of every field then skip the numeric attributes).
    struct NumericReading {
        float number;
        int32_t op;
        bool numeric;
    };
    NumericReading numericReading() const { return numericReading(m_operator); }
    // The same as if the node's operator were `op`.
    NumericReading numericReading(int32_t op) const;

private:
    int32_t m_field = 0;
    int32_t m_operator = OpContains;
    int32_t m_valueMode = ValueText;
    Hcy::GP::String m_text;
    float m_number = 0.0f;
    std::unique_ptr<SearchExpression> m_next;
    int32_t m_connective = And;
    // The text read as a number, when it reads as one.
    bool m_textIsNumber = false;
    float m_textNumber = 0.0f;
};

// The search fields: the key typed after "$", the label the browser shows,
// the field number and whether the field is numeric.
struct SearchFieldRow {
    const char16_t* key;
    const char16_t* label;
    int32_t number;
    bool numeric;
};
inline constexpr int32_t kSearchFieldCount = 18;
extern const SearchFieldRow SearchFieldTable[kSearchFieldCount];

// Field numbers (the first column of SearchFieldTable).
enum SearchField : int32_t {
    SearchAll = 0,
    SearchArtist = 1,
    SearchBitrate = 2,
    SearchBpm = 3,
    SearchCatalogNo = 4,
    SearchComment = 5,
    SearchComment2 = 6,
    SearchFile = 7,
    SearchGenre = 8,
    SearchLyrics = 9,
    SearchLabel = 10,
    SearchMix = 11,
    SearchProducer = 12,
    SearchRelease = 13,
    SearchRemixer = 14,
    SearchTitle = 15,
    SearchTrackType = 16,
    SearchId = 17,
};

// Parses `text` into the chain starting at `first`, filling the caller's
// node in place and appending new nodes behind it. True when the whole text
// was accepted. On the first error the parse stops: the result is false,
// the nodes made so far stay in the chain, `errorPosition` is the position
// after the delimiter that ended the last token accepted (0 when the first
// token fails), and the error text is appended to `errorMessage` (an
// internal mode error replaces its content instead). `normalised` receives
// every token processed, upper-cased, separated by single blanks, quoted
// phrases in double quotation marks; parsed again, it gives the same chain.
// Blanks between tokens never change the meaning. Every output is optional.
bool parseSearchExpression(const Hcy::GP::String& text, SearchExpression& first, int32_t* errorPosition = nullptr,
                           Hcy::GP::String* normalised = nullptr, Hcy::GP::String* errorMessage = nullptr);

// Whether the unit ends a token in the parser state (0 expecting a term,
// 1 after a field key, 2 after an operator, 3 after a complete term, 4 in a
// quoted phrase).
bool isSearchDelimiter(char16_t unit, int32_t state);

// Reads the whole text as a 32-bit float the way a C++ stream extracts one
// in the classic locale: leading white space skipped, an optional sign,
// digits with an optional decimal point and exponent, nothing left over.
// Units outside 1..127 fail, as do values beyond the float range.
bool readSearchNumber(const Hcy::GP::String& text, float& value);

// ---- one meaning for the tables and the tracks --------------------------------
// A condition holds for a value the same way whether the collection's tables
// test their distinct values or a track tests its own attributes:
//
//   text operand T (upper-cased by the parser), value V, V' = V with each
//   unit upper-cased on its own (String::charAt(i, true)):
//     ==  V equals T under the user's collation, case ignored
//     <>  T empty: V is not empty; else V' does not contain T
//     >   V' is greater than T, unit by unit (ordinal)
//     <   V' is smaller than T, unit by unit (ordinal); never for an empty T
//     4   never (Near is for numbers)
//     =   T empty: V is empty; else V' contains T
//   number operand y, value x (32-bit floats):
//     == x = y, <> x != y, > x > y, < x < y, Near y - 2.5 <= x <= y + 2.5
// Any other operator holds for nothing.
//
// A search of every field (field 0) holds when the condition holds for any
// of the track's any-field texts or, when the node reads as a number, for
// its bit rate or BPM; except "<>", which holds when none of them equals
// the value: exactly the tracks that field 0 with "==" leaves out.
//
// One exception: a table keeps one text for all the values its collation
// counts as one (they differ only in units the collation ignores, such as a
// soft hyphen or a zero-width space, or after a NUL unit), and answers
// every condition but "==" from that text; a track answers from its own.

// The unit at `index` upper-cased on its own (String::charAt(index, true));
// ASCII, the same in every locale, without the library call.
inline char16_t upperCaseUnit(const Hcy::GP::String& value, uint32_t index)
{
    const char16_t unit = value[index];
    if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? char16_t(unit - (u'a' - u'A')) : unit;
    return value.charAt(index, true);
}
// `out` becomes `value` with each unit upper-cased on its own.
void upperCaseUnits(const Hcy::GP::String& value, Hcy::GP::String& out);
// Whether upperCaseUnits(value) contains `text` (true for an empty text),
// found in place unit by unit, without making the upper-cased copy.
bool upperCasedContains(const Hcy::GP::String& value, std::u16string_view text);
// `upperValue` is upperCaseUnits of `value`.
bool searchTextHolds(const Hcy::GP::String& value, std::u16string_view upperValue, const Hcy::GP::String& text,
                     int32_t op);
bool searchNumberHolds(float value, float operand, int32_t op);
