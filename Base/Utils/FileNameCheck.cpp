#include "Base/Utils/FileNameCheck.h"

#include <mutex>

namespace {

// One bit per ASCII code (0-127) per set: set bits are forbidden.
struct CharSets {
    bool forbidden[3][128] = {};
};

CharSets& sets()
{
    static CharSets s;
    return s;
}

std::once_flag& builtOnce()
{
    static std::once_flag flag;
    return flag;
}

void build()
{
    CharSets& s = sets();
    static const char16_t kSet1[] = u".:*/\\\"|<>?";
    static const char16_t kSet2Extra[] = u"'&,";
    for (const char16_t* p = kSet1; *p; ++p) {
        s.forbidden[1][*p] = true;
        s.forbidden[2][*p] = true;
    }
    for (const char16_t* p = kSet2Extra; *p; ++p) s.forbidden[2][*p] = true;
}

int32_t effectiveSet(int32_t setIndex)
{
    return (setIndex >= 0 && setIndex <= 2) ? setIndex : 2;
}

bool allowed(char16_t c, int32_t set)
{
    if (c < 32 || c > 127) return false;
    return !sets().forbidden[set][c];
}

} // namespace

void buildFileNameCharSets()
{
    std::call_once(builtOnce(), build);
}

bool isValidFileName(const char16_t* text, uint32_t count, int32_t setIndex)
{
    if (count == 0) return true;
    if (!text) return false;
    buildFileNameCharSets();
    const int32_t set = effectiveSet(setIndex);
    for (uint32_t i = 0; i < count; ++i)
        if (!allowed(text[i], set)) return false;
    return true;
}

void sanitizeFileName(Hcy::GP::String& text, int32_t setIndex)
{
    buildFileNameCharSets();
    const int32_t set = effectiveSet(setIndex);
    for (char16_t& c : text)
        if (!allowed(c, set)) c = u'_';
}

namespace {

// The bytes of the character at `unit` in a native name: a lone
// U+DC80..U+DCFF stands for one byte of a name that was not UTF-8, any
// other lone surrogate is written as U+FFFD.
size_t nativeBytes(const char16_t* unit, size_t available, size_t& units)
{
    const char16_t c = unit[0];
    units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c >= 0xD800 && c <= 0xDBFF && available > 1 && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
        units = 2;
        return 4;
    }
    if (c >= 0xDC80 && c <= 0xDCFF) return 1;
    return 3;
}

} // namespace

Hcy::GP::String fileNameComponent(const Hcy::GP::String& text, size_t maxBytes)
{
    Hcy::GP::String out = text;
    // A zero would end the name where the system reads it, a line end would
    // split it in every playlist file that lists it.
    for (char16_t& c : out)
        if (c == u'/' || c < 0x20 || c == 0x7F) c = u'_';
    size_t bytes = 0, at = 0;
    while (at < out.size()) {
        size_t units = 1;
        const size_t more = nativeBytes(out.data() + at, out.size() - at, units);
        if (bytes + more > maxBytes) break;
        bytes += more;
        at += units;
    }
    out.resize(at);
    if (out == u"." || out == u"..") out.clear();
    return out;
}
