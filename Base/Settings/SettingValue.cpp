/*
 * Holds one typed value as a tag plus either a 32-bit payload or a text, and packs lists into that
 * text. Numbers are formatted, escaped and joined on the way in; the getters split, unescape and
 * parse them on the way out, so both directions must change together. The tag decides which part
 * copying and comparing look at.
 */
#include "Base/Settings/SettingValue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

using Hcy::GP::String;

namespace {

// Leaves no bare semicolon in the result, which lets splitList cut at every one it finds. The
// element "a\;b" becomes "a\b;b" after the first pass and "a\b\sb" after the second.
String escapeElement(const String& element)
{
    String out;
    out.reserve(element.size() + 4);
    // Backslashes first, then semicolons: the "\" of a semicolon's escape
    // must not be escaped again.
    for (char16_t c : element) {
        if (c == u'\\') {
            out.push_back(u'\\');
            out.push_back(u'b');
        } else {
            out.push_back(c);
        }
    }
    String result;
    result.reserve(out.size() + 4);
    for (char16_t c : out) {
        if (c == u';') {
            result.push_back(u'\\');
            result.push_back(u's');
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// Undoes both escapes in a single pass from left to right, so a character already produced is not
// looked at again: "\bs" gives a backslash and an "s", not a semicolon.
String unescapeField(const String& field)
{
    String out;
    out.reserve(field.size());
    size_t i = 0;
    for (; i < field.size(); ++i) {
        char16_t c = field[i];
        if (c != u'\\') {
            out.push_back(c);
            continue;
        }
        char16_t next = i + 1 < field.size() ? field[i + 1] : char16_t(0);
        if (i + 1 < field.size() && next == u's') {
            out.push_back(u';');
            ++i;
        } else if (i + 1 < field.size() && next == u'b') {
            out.push_back(u'\\');
            ++i;
        } else {
            // An unknown escape (or a backslash standing last) ends the
            // unescaping: the rest of the field stays as it is.
            out.append(field, i, String::npos);
            return out;
        }
    }
    return out;
}

// The leading ASCII part of a field, which is all a number can be read from.
std::string numberPrefix(const String& field)
{
    std::string narrow;
    narrow.reserve(field.size());
    for (char16_t c : field) {
        if (c == 0 || c > 127) break;
        narrow.push_back(char(c));
    }
    return narrow;
}

// Reads the number at the start of the field and ignores what follows it, so "12 px" gives 12. The
// classic locale keeps the decimal point a dot whatever the global locale is.
template <typename T>
T readNumber(const String& field)
{
    std::istringstream in(numberPrefix(field));
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    if (in.fail()) {
        // An overflowing number keeps the clamped value the stream stored;
        // a field that holds no number at all reads as 0.
        if (value == std::numeric_limits<T>::max() || value == std::numeric_limits<T>::lowest())
            return value;
        return T{};
    }
    return value;
}

String widenAscii(const std::string& text)
{
    return String(text.begin(), text.end());
}

} // namespace

// ---- construction -----------------------------------------------------------

SettingValue::SettingValue(Type type) : m_type(type) { m_payload.raw = 0; }

SettingValue::SettingValue(bool value) : m_type(TypeBool)
{
    // Clears all four bytes first, because the next line sets only the lowest-addressed one and
    // intValue may read the whole payload.
    m_payload.raw = 0;
    m_payload.b = value ? 1 : 0;
}

SettingValue::SettingValue(int32_t value) : m_type(TypeInt) { m_payload.i = value; }

SettingValue::SettingValue(float value) : m_type(TypeFloat) { m_payload.f = value; }

SettingValue::SettingValue(const String& text) : m_type(TypeText), m_text(text) { m_payload.raw = 0; }

SettingValue::SettingValue(const char16_t* text) : m_type(TypeText)
{
    m_payload.raw = 0;
    if (text) m_text = text;
}

SettingValue::SettingValue(const char* narrowText) : m_type(TypeText)
{
    m_payload.raw = 0;
    if (narrowText) {
        size_t n = std::strlen(narrowText);
        m_text.resize(n);
        // Bytes are widened, not decoded: a two-byte UTF-8 character becomes two units.
        for (size_t i = 0; i < n; ++i) m_text[i] = char16_t(uint8_t(narrowText[i]));
    }
}

// The tag is set here because setStringList leaves it as it is.
SettingValue::SettingValue(const std::vector<String>& list) : m_type(TypeStringList), m_text(joinList(list))
{
    m_payload.raw = 0;
}

SettingValue::SettingValue(const std::vector<int32_t>& list) : m_type(TypeIntList)
{
    m_payload.raw = 0;
    setIntList(list);
}

SettingValue::SettingValue(const std::vector<float>& list) : m_type(TypeFloatList)
{
    m_payload.raw = 0;
    setFloatList(list);
}

SettingValue::SettingValue(const SettingValue& other) : m_type(other.m_type), m_valid(other.m_valid)
{
    // A copied text value gets payload 0, so the scalar getters never read an uninitialised union.
    m_payload.raw = 0;
    if (isTextType(m_type))
        m_text = other.m_text;
    else
        m_payload = other.m_payload;
}

SettingValue& SettingValue::operator=(const SettingValue& other)
{
    if (this == &other) return *this;
    m_valid = other.m_valid;
    m_type = other.m_type;
    // The part the new type does not use keeps its former content: assigning an int to a text
    // value leaves the old text in m_text.
    switch (m_type) {
    case TypeBool: m_payload.b = other.m_payload.b; break;
    case TypeInt:
    case TypeFloat: m_payload.raw = other.m_payload.raw; break;
    default:
        if (isTextType(m_type)) m_text = other.m_text;
        break;
    }
    return *this;
}

bool SettingValue::operator==(const SettingValue& other) const
{
    if (m_type != other.m_type) return false;
    switch (m_type) {
    case TypeBool: return m_payload.b == other.m_payload.b;
    case TypeInt: return m_payload.i == other.m_payload.i;
    // The tolerance is absolute. From 128 upwards neighbouring floats lie more than 0.00001 apart,
    // so only equal values pass there. A NaN is unequal even to itself, since the comparison with
    // it is false.
    case TypeFloat: return std::fabs(m_payload.f - other.m_payload.f) < 0.00001f;
    default:
        if (isTextType(m_type)) return m_text == other.m_text;
        return false;
    }
}

// ---- text and lists ---------------------------------------------------------

void SettingValue::setText(const String& text)
{
    if (!isTextType(m_type)) m_type = TypeText;
    m_text = text;
}

void SettingValue::setIntList(const std::vector<int32_t>& list)
{
    std::vector<String> parts;
    parts.reserve(list.size());
    for (int32_t v : list) parts.push_back(widenAscii(std::to_string(v)));
    m_type = TypeIntList;
    m_text = joinList(parts);
}

// Elements carry the six significant digits of formatFloat, so 0.1234567 reads back as 0.123457.
void SettingValue::setFloatList(const std::vector<float>& list)
{
    std::vector<String> parts;
    parts.reserve(list.size());
    for (float v : list) parts.push_back(widenAscii(formatFloat(v)));
    m_type = TypeFloatList;
    m_text = joinList(parts);
}

void SettingValue::setStringList(const std::vector<String>& list) { m_text = joinList(list); }

void SettingValue::getIntList(std::vector<int32_t>& out) const
{
    out.clear();
    // Each field yields one element, so positions are kept: "9;;x" gives 9, 0, 0.
    for (const String& field : splitList(m_text)) out.push_back(readNumber<int32_t>(field));
}

void SettingValue::getFloatList(std::vector<float>& out) const
{
    out.clear();
    for (const String& field : splitList(m_text)) out.push_back(readNumber<float>(field));
}

void SettingValue::getStringList(std::vector<String>& out) const { out = splitList(m_text); }

String SettingValue::joinList(const std::vector<String>& elements)
{
    String out;
    for (size_t i = 0; i < elements.size(); ++i) {
        // The separator stands between elements only, so two empty strings give ";" and split back
        // into two.
        if (i) out.push_back(u';');
        out += escapeElement(elements[i]);
    }
    return out;
}

std::vector<String> SettingValue::splitList(const String& text)
{
    std::vector<String> out;
    // Without this return the loop would yield one empty field, and an empty list would read back
    // with one element.
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(u';', start);
        String field = text.substr(start, semi == String::npos ? String::npos : semi - start);
        out.push_back(unescapeField(field));
        // The last field is stored before the loop ends, so "a;" gives "a" and an empty string.
        if (semi == String::npos) break;
        start = semi + 1;
    }
    return out;
}

std::string SettingValue::formatFloat(float value)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << value;
    std::string s = os.str();
    // The stream writes at least two exponent digits here; the file format
    // has always had three ("1e+006").
    size_t e = s.find_first_of("eE");
    if (e != std::string::npos && e + 1 < s.size()) {
        size_t digits = e + 2;   // after the sign
        // For "1e+06" the "e" is at 1 and the digits start at 3, so count is 2 and one zero goes
        // in: "1e+006". Text without an exponent, such as "0.5" or "inf", skips this block.
        size_t count = s.size() - digits;
        if (count < 3) s.insert(digits, 3 - count, '0');
    }
    return s;
}
