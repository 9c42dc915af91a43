#include "libs/tkl/EditValue.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace Hcy::TKL {

void EditValue::setFloat(float value)
{
    m_type = TypeFloat;
    // Writing the double first clears all eight payload bytes; the float then fills only four, and
    // the rest keep nothing of an earlier double.
    m_payload.d = 0.0;
    m_payload.f = value;
    m_text.clear();
}

void EditValue::setInt(int32_t value)
{
    m_type = TypeInt;
    m_payload.d = 0.0;
    m_payload.i = value;
    m_text.clear();
}

void EditValue::setDouble(double value)
{
    m_type = TypeDouble;
    m_payload.d = value;
    m_text.clear();
}

void EditValue::setString(const GP::String& text)
{
    m_type = TypeText;
    m_payload.d = 0.0;
    m_text = text;
}

void EditValue::set7Bit(int32_t value)
{
    // 200 is stored as 127, while -3 stays -3. setInt tags the value as TypeInt, so the real kind
    // has to be set after it.
    setInt(std::min(value, 127));
    m_type = Type7Bit;
}

void EditValue::setChannel(int32_t value)
{
    // 20 becomes 16 and -1 becomes 0; as in set7Bit, the tag follows setInt.
    setInt(std::clamp(value, 0, 16));
    m_type = TypeChannel;
}

void EditValue::set(uint32_t type, uint64_t rawPayload)
{
    m_text.clear();
    // This test relies on TypeText being the highest enumerator. An unknown kind such as 9 ends up
    // as float 0.
    if (type > TypeText) {
        clear();
        return;
    }
    // The raw payload bypasses the clamps: Type7Bit with an integer payload of 200 keeps 200,
    // unlike set7Bit.
    m_type = Type(type);
    if (m_type == TypeText)
        rawPayload = 0;
    // The payload's bytes as stored: f32 and i32 share the first four.
    std::memcpy(&m_payload, &rawPayload, sizeof m_payload);
}

void EditValue::clear()
{
    m_type = TypeFloat;
    m_payload.d = 0.0;
    m_text.clear();
}

namespace {

bool isNumber(EditValue::Type type) { return type != EditValue::TypeText; }

// 2.5 gives 2, 3.5 gives 4, and 3e9 gives INT32_MAX. NaN is handled first because it fails both
// range tests and would reach the cast; the range tests come before the cast because converting an
// out-of-range double to int32_t is undefined.
int32_t roundToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Ties to even, as the default rounding mode does.
    const double rounded = std::nearbyint(value);
    if (rounded <= double(INT32_MIN))
        return INT32_MIN;
    if (rounded >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(rounded);
}

} // namespace

int32_t EditValue::toInt() const
{
    switch (m_type) {
    case TypeFloat: return roundToInt(m_payload.f);
    case TypeDouble: return roundToInt(m_payload.d);
    case TypeInt:
    case Type7Bit:
    case TypeChannel: return m_payload.i;
    case TypeText: return 0;
    }
    return 0;
}

double EditValue::toDouble() const
{
    switch (m_type) {
    case TypeFloat: return m_payload.f;
    case TypeDouble: return m_payload.d;
    case TypeInt:
    case Type7Bit:
    case TypeChannel: return m_payload.i;
    case TypeText: return 0.0;
    }
    return 0.0;
}

// A float 12.6 assigned to a 7-bit value becomes 13, and 300.0 becomes 127. A text source counts
// as 0, and a text target is left unchanged.
void EditValue::assignConverted(const EditValue& other)
{
    switch (m_type) {
    case TypeFloat: setFloat(float(other.toDouble())); break;
    case TypeInt: setInt(other.toInt()); break;
    case Type7Bit: set7Bit(other.toInt()); break;
    case TypeChannel: setChannel(other.toInt()); break;
    case TypeDouble: setDouble(other.toDouble()); break;
    case TypeText: break;
    }
}

void EditValue::assignFrom(const EditValue& other)
{
    if (m_type == TypeText)
        setString(other.toText());
    else
        assignConverted(other);
}

// Meant for two values of the same kind, since the other payload is read through this kind's
// member without conversion. Use operator< for mixed numbers.
bool EditValue::greater(const EditValue& other) const
{
    switch (m_type) {
    case TypeFloat: return m_payload.f > other.m_payload.f;
    case TypeInt:
    case Type7Bit:
    case TypeChannel: return m_payload.i > other.m_payload.i;
    case TypeDouble: return m_payload.d > other.m_payload.d;
    case TypeText: return GP::compareStringsLocale(m_text.c_str(), other.m_text.c_str(), false) > 0;
    }
    return false;
}

// The mirror of greater, with the same precondition. Both return false for equal values and when a
// floating operand is NaN.
bool EditValue::less(const EditValue& other) const
{
    switch (m_type) {
    case TypeFloat: return m_payload.f < other.m_payload.f;
    case TypeInt:
    case Type7Bit:
    case TypeChannel: return m_payload.i < other.m_payload.i;
    case TypeDouble: return m_payload.d < other.m_payload.d;
    case TypeText: return GP::compareStringsLocale(m_text.c_str(), other.m_text.c_str(), false) < 0;
    }
    return false;
}

// "%g" keeps six significant digits, so 1234567.0 prints as "1.23457e+06" and the text may not
// give back the exact number. The buffer holds the longest result of these formats with room to
// spare.
GP::String EditValue::toText() const
{
    char buffer[64];
    switch (m_type) {
    case TypeFloat: std::snprintf(buffer, sizeof buffer, "%g", double(m_payload.f)); break;
    case TypeDouble: std::snprintf(buffer, sizeof buffer, "%g", m_payload.d); break;
    case TypeInt:
    case Type7Bit:
    case TypeChannel: std::snprintf(buffer, sizeof buffer, "%d", m_payload.i); break;
    case TypeText: return m_text;
    }
    return GP::wideFromNarrow(buffer);
}

std::pair<double, bool> EditValue::parseDouble(const GP::String& text)
{
    if (text.empty())
        return {0.0, false};
    // A number is ASCII; anything else cannot be part of one.
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t unit : text) {
        // Must come before the narrowing cast, which could turn a foreign character into a digit:
        // U+0131 cut to eight bits would be '1'.
        if (unit == 0 || unit > 127)
            return {0.0, false};
        narrow.push_back(char(unit));
    }
    std::istringstream in(narrow);
    // The classic locale fixes the decimal point as '.', whatever the global C++ locale is.
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    if (in.fail())
        return {value, false};
    // Whole text consumed: the read stopped at the end, not before it.
    const bool ok = in.eof() || in.peek() == std::char_traits<char>::eof();
    // "12" is accepted; "12 " yields the value 12 with false, because the trailing blank is left
    // unread.
    return {value, ok};
}

// The lower float bounds are the negated maxima, as FLT_MIN and DBL_MIN are the smallest positive
// normal values.
EditValue EditValue::minimumOf(Type type)
{
    EditValue v;
    switch (type) {
    case TypeFloat: v.setFloat(-FLT_MAX); break;
    case TypeInt: v.setInt(INT32_MIN); break;
    case Type7Bit: v.set7Bit(0); break;
    case TypeChannel: v.setChannel(1); break;
    case TypeDouble: v.setDouble(-DBL_MAX); break;
    case TypeText: v.setString(GP::String()); break;
    }
    return v;
}

EditValue EditValue::maximumOf(Type type)
{
    EditValue v;
    switch (type) {
    case TypeFloat: v.setFloat(FLT_MAX); break;
    case TypeInt: v.setInt(INT32_MAX); break;
    case Type7Bit: v.set7Bit(127); break;
    case TypeChannel: v.setChannel(16); break;
    case TypeDouble: v.setDouble(DBL_MAX); break;
    case TypeText: v.setString(GP::String()); break;
    }
    return v;
}

bool operator<(const EditValue& a, const EditValue& b)
{
    // Numbers of different kinds compare by value: every i32 and f32 is
    // exact as a double, so this orders mixed cells consistently.
    if (a.m_type != b.m_type && isNumber(a.m_type) && isNumber(b.m_type))
        return a.toDouble() < b.toDouble();
    // A text value keeps a zero payload, so a number compared with a text
    // compares with 0 rather than with stale bytes.
    switch (a.m_type) {
    // From here the kinds are equal or one side is a text. Integer -5 sorts before any text
    // because -5 < 0; with the text on the left, it is compared with the number's empty string
    // instead.
    case EditValue::TypeFloat: return a.m_payload.f < b.m_payload.f;
    case EditValue::TypeInt:
    case EditValue::Type7Bit:
    case EditValue::TypeChannel: return a.m_payload.i < b.m_payload.i;
    case EditValue::TypeDouble: return a.m_payload.d < b.m_payload.d;
    case EditValue::TypeText: return GP::compareStringsLocale(a.m_text.c_str(), b.m_text.c_str(), false) < 0;
    }
    return false;
}

} // namespace Hcy::TKL
