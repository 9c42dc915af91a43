#include "Base/Database/KxlValueForms.h"

#include "Base/Utils/FormatText.h"
#include "libs/gp/DateTime.h"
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

String escapeKxlPath(const String& path)
{
    String out;
    out.reserve(path.size() + path.size() / 4 + 2);
    for (char16_t c : path) {
        if (c == u'/')
            out += u"//";
        else if (c == u'\\')
            out += u"/:";
        else
            out.push_back(c);
    }
    return out;
}

String unescapeKxlPath(const String& text, int32_t version)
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
        } else {
            // A lone "/" never comes from the current writer: it is kept.
            // The older writer wrote every "\" as one.
            out.push_back(current ? u'/' : u'\\');
        }
    }
    return out;
}
