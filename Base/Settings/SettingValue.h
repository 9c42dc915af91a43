#pragma once
// One typed setting: a type tag, a 32-bit payload for the scalar types, a
// wide text for the text and list types, and a valid flag that tells whether
// the value came from a settings file or was confirmed by the store.
//
// The three list types keep their elements in the text, joined with ";" after
// escaping "\" as "\b" and ";" as "\s". A list of exactly one empty string is
// written as the empty text and therefore reads back as the empty list.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class SettingValue {
public:
    // The type tags. Tags 3 to 7 are the text kinds and behave alike
    // everywhere; the list tags only say how the text is built and parsed.
    enum Type : int32_t {
        TypeNone = -1,      // about to receive the result of a read
        TypeBool = 0,
        TypeInt = 1,
        TypeFloat = 2,
        TypeText = 3,
        TypeText2 = 4,      // a second text tag, handled exactly like 3
        TypeIntList = 5,
        TypeFloatList = 6,
        TypeStringList = 7,
    };

    // A value of the given tag with payload 0 and empty text.
    SettingValue(Type type = TypeNone);
    SettingValue(bool value);
    SettingValue(int32_t value);
    SettingValue(float value);
    SettingValue(const Hcy::GP::String& text);
    SettingValue(const char16_t* text);          // null gives the empty text
    SettingValue(const char* narrowText);        // one unit per byte
    SettingValue(const std::vector<Hcy::GP::String>& list);
    SettingValue(const std::vector<int32_t>& list);
    SettingValue(const std::vector<float>& list);

    // Copies valid and type, then the text for the text kinds, else the payload.
    SettingValue(const SettingValue& other);
    // Copies valid and type, then only the part the type uses: the low payload
    // byte for bool, the payload for int and float, the text for text kinds;
    // nothing more for any other tag.
    SettingValue& operator=(const SettingValue& other);

    // Same type and: bool/int payloads equal, floats closer than 0.00001,
    // texts equal unit for unit. Text comparison is exact on purpose: a path
    // that differs only in letter case names another file on Linux, so it is
    // a change. Valid flags take no part; any other tag is never equal.
    bool operator==(const SettingValue& other) const;
    bool operator!=(const SettingValue& other) const { return !(*this == other); }

    int32_t type() const { return m_type; }
    static bool isTextType(int32_t type) { return type >= TypeText && type <= TypeStringList; }
    bool isTextType() const { return isTextType(m_type); }

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }

    // Plain payload access, no conversion: a reader that expects one type and
    // meets another reads whatever the payload holds.
    bool boolValue() const { return m_payload.b != 0; }
    int32_t intValue() const { return m_payload.i; }
    float floatValue() const { return m_payload.f; }
    const Hcy::GP::String& text() const { return m_text; }

    // Text kinds keep their tag; any other tag becomes text (3).
    void setText(const Hcy::GP::String& text);
    // Replaces the text; the tag stays.
    void assignText(const Hcy::GP::String& text) { m_text = text; }

    void setIntList(const std::vector<int32_t>& list);      // tag becomes 5
    void setFloatList(const std::vector<float>& list);      // tag becomes 6
    void setStringList(const std::vector<Hcy::GP::String>& list);   // tag stays

    // Empty the output, then append the elements parsed from the text,
    // whatever the tag. A field without a number reads as 0.
    void getIntList(std::vector<int32_t>& out) const;
    void getFloatList(std::vector<float>& out) const;
    void getStringList(std::vector<Hcy::GP::String>& out) const;

    // The list encoding on its own.
    static Hcy::GP::String joinList(const std::vector<Hcy::GP::String>& elements);
    static std::vector<Hcy::GP::String> splitList(const Hcy::GP::String& text);
    // A float as a default-formatted stream writes it, with the exponent
    // widened to at least three digits ("1e+006", "0.123457").
    static std::string formatFloat(float value);

private:
    int32_t m_type;
    union Payload {
        uint8_t b;
        int32_t i;
        float f;
        uint32_t raw;
    } m_payload;
    Hcy::GP::String m_text;
    bool m_valid = false;
};
