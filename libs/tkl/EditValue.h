#pragma once
// The value of one list cell or edit field: a number of one of four kinds or
// a wide text. A default-constructed value is an empty text. List views sort
// their rows with the less-than below, so the value decides how its column
// orders: numbers numerically, texts by the user's collation ignoring case.

#include <cstdint>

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

    void setFloat(float value);
    void setInt(int32_t value);
    void setDouble(double value);
    // A text value; its numeric payload is 0.
    void setString(const GP::String& text);

    Type type() const { return m_type; }
    bool isText() const { return m_type == TypeText; }
    // The payload read as the kind asks; 0 for a text.
    float floatValue() const { return m_type == TypeText ? 0.0f : m_payload.f; }
    int32_t intValue() const { return m_type == TypeText ? 0 : m_payload.i; }
    double doubleValue() const { return m_type == TypeText ? 0.0 : m_payload.d; }
    // The text of a text value; empty for numbers.
    const GP::String& text() const { return m_text; }

    // By a's kind: numbers compare a's payload with b's read as the same
    // kind (both are expected to be of one kind), texts by
    // compareStringsLocale ignoring case; any other kind is never less.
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
