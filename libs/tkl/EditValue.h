#pragma once
// The value of one list cell or edit field: a number of one of four kinds or
// a wide text. A default-constructed value is an empty text. List views sort
// their rows with the less-than below, so the value decides how its column
// orders: numbers numerically (by value, whatever their kinds), texts by the
// user's collation ignoring case.
//
// Natural ranges (minimumOf / maximumOf): float and double their largest
// finite values, integer the i32 range, 7-bit 0..127, channel 1..16 (0, the
// stored "every channel", lies below it), text none (both give an empty
// text). The 7-bit kind clamps only from above: negative numbers name
// extra values.

#include <cstdint>
#include <utility>

#include "libs/gp/String.h"

namespace Hcy::TKL {

class EditValue {
public:
    enum Type : uint32_t {
        TypeFloat = 0,
        TypeInt = 1,
        Type7Bit = 2,    // MIDI note and controller numbers
        TypeChannel = 3, // MIDI channels, 0 for every channel
        TypeDouble = 4,
        TypeText = 5,
    };

    EditValue() = default;

    static EditValue minimumOf(Type type);
    static EditValue maximumOf(Type type);
    // (value, ok): ok only when the whole text is a number by the standard
    // stream rules, leading blanks allowed; an empty text gives (0, false).
    static std::pair<double, bool> parseDouble(const GP::String& text);

    void setFloat(float value);
    void setInt(int32_t value);
    void setDouble(double value);
    // A text value; its numeric payload is 0.
    void setString(const GP::String& text);
    void setText(const GP::String& text) { setString(text); }
    // Stores min(value, 127); there is no lower clamp.
    void set7Bit(int32_t value);
    // Clamped to 0..16, 0 meaning every channel.
    void setChannel(int32_t value);
    // The kind with a raw 8-byte payload (f32 and i32 in its low four
    // bytes); a text kind gets an empty text and payload 0, an unknown kind
    // clears.
    void set(uint32_t type, uint64_t rawPayload);
    // Float 0.
    void clear();

    // Floats rounded to the nearest integer, ties to even, saturated to
    // the i32 range (NaN 0); a text 0.
    int32_t toInt() const;
    double toDouble() const;
    // Keeps this kind and takes other's number, clamped as the setters do.
    void assignConverted(const EditValue& other);
    // A text takes other's text form, a number assignConverted.
    void assignFrom(const EditValue& other);
    // Payloads compared as this value's kind; texts by the user's collation
    // ignoring case.
    bool greater(const EditValue& other) const;
    bool less(const EditValue& other) const;
    // "%g" for the floating kinds, decimal for the integer kinds, the text
    // itself for a text.
    GP::String toText() const;

    Type type() const { return m_type; }
    bool isText() const { return m_type == TypeText; }
    // The payload read as the kind asks; 0 for a text.
    float floatValue() const { return m_type == TypeText ? 0.0f : m_payload.f; }
    int32_t intValue() const { return m_type == TypeText ? 0 : m_payload.i; }
    double doubleValue() const { return m_type == TypeText ? 0.0 : m_payload.d; }
    // The text of a text value; empty for numbers.
    const GP::String& text() const { return m_text; }

    // Two numbers compare by value whatever their kinds (a float cell
    // beside an integer cell sorts by its number, not by reading the
    // integer's bits as a float); texts by compareStringsLocale ignoring
    // case; a number against a text compares with the text's payload 0, a
    // text against a number with the number's empty text.
    friend bool operator<(const EditValue& a, const EditValue& b);

private:
    union Payload {
        float f;
        int32_t i;
        double d;
    };

    Type m_type = TypeText;
    Payload m_payload{.d = 0.0};
    GP::String m_text;
};

} // namespace Hcy::TKL
