/*
 * Builds one boost::wformat per key address from the table's translation and hands out that cached
 * object afterwards. The two converters map between UTF-16 and one wide character per code point,
 * putting U+FFFD for unpaired surrogates.
 */
#include "libs/gp/LocalisationFormat.h"

#include <memory>
#include <unordered_map>

#include <boost/format.hpp>

namespace Hcy::GP {

const boost::wformat& localisedFormat(LocalisationTable& table, const char* key)
{
    // GUI thread only, like the tables themselves.
    static std::unordered_map<const char*, std::unique_ptr<boost::wformat>> cache;
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    // Parsing may throw, so it comes before the emplace: a malformed text leaves no entry behind.
    auto format = std::make_unique<boost::wformat>(wideFromString(table.translate(key)));
    return *cache.emplace(key, std::move(format)).first->second;
}

std::wstring wideFromString(const String& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out.push_back(wchar_t(c));
    }
    return out;
}

String stringFromWide(const std::wstring& text)
{
    String out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t c = char32_t(w);
        // A negative wchar_t turns into a huge char32_t, so the upper bound catches it too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose halves 0x3D and 0x200 give D83D DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

} // namespace Hcy::GP
