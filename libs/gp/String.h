#pragma once
// Text of the base library: wide text (UTF-16 code units) for everything a
// user sees, every path and XML text; narrow 8-bit text for identifiers and
// URLs. Conversions never throw: invalid input is replaced, refused input
// gives an empty result.

#include <cstdint>
#include <string>
#include <string_view>

namespace Hcy::GP {

// Chooses the code page of a conversion:
//   0, 3  Windows-1252
//   1     the system's ANSI code page (Windows-1252 here)
//   2     the system's Macintosh code page (MACINTOSH)
//   4     narrow->wide: percent-decoding then UTF-8; wide->narrow: UTF-8
//   5     UTF-7 (wide->narrow turns every "+ACU-" back into "%")
//   6+    UTF-8
using TextEncoding = int32_t;

// A view of zero-terminated narrow text; the length is used only where an
// operation says so.
struct NarrowStringRef {
    const char* text = nullptr;
    uint32_t length = 0;

    NarrowStringRef() = default;
    NarrowStringRef(const char* t, uint32_t len) : text(t), length(len) {}
    NarrowStringRef(const char* t);               // length = strlen
    NarrowStringRef(const std::string& s) : text(s.c_str()), length(uint32_t(s.size())) {}
};

class String : public std::u16string {
public:
    using std::u16string::u16string;
    using std::u16string::operator=;
    String() = default;
    String(const std::u16string& s) : std::u16string(s) {}
    String(std::u16string&& s) : std::u16string(std::move(s)) {}

    static constexpr uint32_t npos32 = 0xFFFFFFFFu;

    // The unit at index (upper-cased by single-character upper-casing when
    // upper); 0 when index is not below the length.
    char16_t charAt(uint32_t index, bool upper = false) const;
    // Position of the first occurrence at or after start, or npos32.
    uint32_t findText(const String& what, uint32_t start = 0) const;
    uint32_t findNoCase(const String& what, uint32_t start = 0) const;
    uint32_t countChar(char16_t unit, uint32_t start = 0) const;

    // Whole-string case mapping in the user's locale; return *this.
    String& toLower();
    String& toUpper();

    void dropLeft(uint32_t count);
    void keepLeft(uint32_t count);
    String right(uint32_t count) const;
    void cutAtLast(char16_t separator, bool separatorGoesRight, bool keepWhenMissing);
    void keepAfterLast(char16_t separator, bool separatorGoesRight, bool keepWhenMissing);

    void appendChar(char16_t unit);
    bool startsWithChar(char16_t unit) const;

    // Appends UTF-8 text; count -1 means zero-terminated. A null pointer
    // appends nothing.
    void appendUtf8(const char* utf8, int32_t count = -1);
};

// ---- comparisons ------------------------------------------------------------
int32_t compareStringsLocale(const char16_t* a, const char16_t* b, bool caseSensitive);
// Appends the text's key under compareStringsLocale's collation, ended by
// its one zero byte: two keys compared byte by byte as unsigned (strcmp)
// order exactly as compareStringsLocale orders their texts, equal keys
// included. False, nothing appended, when the collation is not to be had.
bool appendCollationKeyLocale(const char16_t* text, bool caseSensitive, std::string& out);
// The same two for texts that are not zero-terminated (views into a longer
// buffer): each text ends at its length or at its first zero unit, as a
// zero-terminated copy of it would.
int32_t compareTextsLocale(std::u16string_view a, std::u16string_view b, bool caseSensitive);
bool appendCollationKeyOfText(std::u16string_view text, bool caseSensitive, std::string& out);
int32_t compareWide(const char16_t* a, const char16_t* b);
int32_t compareWideN(const char16_t* a, const char16_t* b, uint32_t count);
int32_t compareWideToNarrow(const char16_t* wide, const char* narrow);
int32_t compareWideToNarrowN(const char16_t* wide, const char* narrow, uint32_t count);
int32_t compareWideToNarrowNoCase(const char16_t* wide, const char* narrow, bool caseSensitive);
int32_t compareNarrow(const char* a, const char* b, bool caseSensitive);
// The ICU locale name used for the user's collation ("" is the root).
const char* collationLocale();

bool hexDigitValue(char c, uint8_t& value);

// ---- conversions ------------------------------------------------------------
String toWideString(NarrowStringRef utf8);
String wideFromAnsi(NarrowStringRef text, TextEncoding encoding);
// Each byte becomes one unit of the same value (for ASCII identifiers).
String wideFromNarrow(NarrowStringRef text);
// Same characters when every unit lies in 1-127, else empty.
std::string toNarrowString(const String& text);
std::string narrowFromWide(const char16_t* text, TextEncoding encoding, bool* lossy = nullptr);
std::string toUtf8(const String& text);

// Paths to and from the operating system. Linux file names are bytes and
// need not be valid UTF-8, so these are lossless where toUtf8/appendUtf8
// replace: valid UTF-8 decodes as usual, and each byte of an ill-formed
// sequence becomes the lone low surrogate U+DC80 + (byte - 0x80). Writing a
// path turns such a lone U+DC80..U+DCFF back into its byte, other lone
// surrogates into U+FFFD; like toUtf8 it stops at the first zero unit.
// Any byte string without a zero survives pathFromNative then pathToNative.
std::string pathToNative(const String& path);
// Appends pathToNative(path) to `out` (a run of ASCII is copied as it is).
void appendPathToNative(std::string& out, const String& path);
String pathFromNative(const char* bytes, size_t length);
String pathFromNative(const std::string& bytes);
// A zero-terminated name; a null pointer gives an empty path.
String pathFromNative(const char* bytes);
// Appends a name the system gave to `path`, as pathFromNative decodes it.
void appendPathFromNative(String& path, const char* bytes, size_t length);

// Reads a decimal unsigned number at start; returns the position after it,
// or -1 (value 0) when none can be read.
int32_t parseUnsigned(const String& text, uint32_t start, uint32_t& value);

void escapeWhitespace(String& text);
void unescapeWhitespace(String& text);

// Convenience for code and tests: UTF-8 literal to wide text.
inline String W(std::string_view utf8) {
    String s;
    s.appendUtf8(utf8.data(), int32_t(utf8.size()));
    return s;
}

} // namespace Hcy::GP
