#include "Base/Database/KxlValueForms.h"

#include "Base/Utils/FormatText.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <climits>
#include "libs/xml/XmlDocument.h"

using Hcy::GP::String;

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r'; }

// Whether the text starts (after blanks and a sign) with a number that fits
// 32 bits, as a stream's extraction succeeds; a unit outside 1..127
// anywhere fails it (the value then reads as 0).
bool readsAsInt(const String& text)
{
    for (char16_t c : text)
        if (c < 1 || c > 127) return false;
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
    const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + uint64_t(text[i] - u'0');
        if (value > limit) return false;
    }
    return true;
}

} // namespace

void floatToText(float value, String& out, bool& ok)
{
    XmlValue text;
    text.setFloat(value);
    out = text;
    ok = !out.empty();
}

String makeFloatText(float value)
{
    String out;
    bool ok = false;
    floatToText(value, out, ok);
    return out;
}

void boolToText(bool value, String& out, bool& ok)
{
    out = value ? u"1" : u"0";
    ok = true;
}

String makeBoolText(bool value) { return value ? u"1" : u"0"; }

int32_t parseIntText(const String& text, bool& ok)
{
    ok = readsAsInt(text);
    // Out of range the reading gives the nearest limit, as a stream does.
    return XmlValue(text).toInt();
}

void parseBoolText(const String& text, bool& value, bool& ok)
{
    const int32_t number = parseIntText(text, ok);
    ok = ok && (number == 0 || number == 1);
    value = ok && number == 1;
}

bool parseBoolText(const String& text, bool& ok)
{
    bool value = false;
    parseBoolText(text, value, ok);
    return value;
}

String makeDateText(int32_t packedDate)
{
    const int32_t day = packedDate & 0xFF;
    const int32_t month = (packedDate >> 8) & 0xFF;
    const int32_t year = packedDate >> 16;
    String out;
    formatDate(day, month, year, out);
    return out;
}

int32_t parseDateText(const String& text)
{
    int32_t parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int32_t k = 0; k < 3; ++k) {
        const size_t slash = k < 2 ? text.find(u'/', start) : String::npos;
        if (k < 2 && slash == String::npos) return 0;
        const String piece = text.substr(start, k < 2 ? slash - start : String::npos);
        bool ok = false;
        parts[k] = parseIntText(piece, ok);
        if (!ok) return 0;
        start = slash + 1;
    }
    return Hcy::GP::DateTime::dateKey(parts[0], parts[1], parts[2]);
}

namespace {

// Whether an attribute value can carry the unit as it is (the characters of
// XML 1.0 within one unit; the halves of a surrogate pair are judged as a
// pair by the caller).
bool isDocumentUnit(char16_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether the path holds a unit that only the unit escape carries.
bool needsUnitEscape(const String& path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (isHighSurrogate(c) && i + 1 < path.size() && isLowSurrogate(path[i + 1])) {
            ++i;
            continue;
        }
        if (!isDocumentUnit(c)) return true;
    }
    return false;
}

int32_t hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The unit written as "/u" and four hexadecimal digits at text[i], or -1.
int32_t unitEscapeAt(const String& text, size_t i)
{
    if (i + 6 > text.size()) return -1;
    if (text[i + 1] != u'u') return -1;
    int32_t value = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int32_t digit = hexValue(text[k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

void appendPathForm(String& out, std::u16string_view path)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out.reserve(out.size() + path.size() + path.size() / 4 + 2);
    for (size_t i = 0; i < path.size(); ++i) {
        // The units that stay as they are, appended as one run.
        size_t run = i;
        while (run < path.size() && path[run] != u'/' && path[run] != u'\\' && path[run] >= 0x20 && path[run] < 0xD800)
            ++run;
        if (run > i) {
            out.append(path.data() + i, run - i);
            i = run;
            if (i == path.size()) break;
        }
        const char16_t c = path[i];
        if (c == u'/') {
            out += u"//";
        } else if (c == u'\\') {
            out += u"/:";
        } else if (isHighSurrogate(c) && i + 1 < path.size() && isLowSurrogate(path[i + 1])) {
            out.push_back(c);
            out.push_back(path[++i]);
        } else if (!isDocumentUnit(c)) {
            // A name byte that is no UTF-8 (kept as a lone surrogate), a
            // control character or a non-character: the document cannot
            // carry it, and writing it as "?" would make two names one.
            out += u"/u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
        } else {
            out.push_back(c);
        }
    }
}

namespace {

String writePathForm(const String& path)
{
    String out;
    appendPathForm(out, path);
    return out;
}

String readPathForm(const String& text, int32_t version)
{
    const bool current = version == 13 || version == 14;
    String out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'/') {
            out.push_back(c);
            continue;
        }
        const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
        if (next == u'/') {
            out.push_back(u'/');
            ++i;
        } else if (current && next == u':') {
            out.push_back(u'\\');
            ++i;
        } else if (const int32_t unit = current ? unitEscapeAt(text, i) : -1; unit >= 0) {
            out.push_back(char16_t(unit));
            i += 5;
        } else {
            // A lone "/" never comes from the current writer: it is kept.
            // The older writer wrote every "\\" as one.
            out.push_back(current ? u'/' : u'\\');
        }
    }
    return out;
}

} // namespace

String convertPathForm(bool toFile, int32_t form, const String& text)
{
    return toFile ? writePathForm(text) : readPathForm(text, form);
}

bool buildPathFromParts(const String& volume, const String& folder, const String& file, Hcy::GP::FileName& out,
                        int32_t form)
{
    String text = convertPathForm(false, form, volume);
    text += folder.empty() ? String(u"/") : convertPathForm(false, form, folder);
    text += convertPathForm(false, form, file);
    out.assign(text);
    return true;
}

String makeMusicFolderText(const String& path)
{
    // As stored, unless the document cannot carry it as it is, or it would
    // read as the path form; the path form of an absolute path starts with
    // "//", which no other stored folder does.
    const bool escaped = !path.empty() && path[0] == u'/' && (needsUnitEscape(path) || path.starts_with(u"//"));
    return escaped ? convertPathForm(true, 14, path) : path;
}

String parseMusicFolderText(const String& text)
{
    return text.starts_with(u"//") ? convertPathForm(false, 14, text) : text;
}
