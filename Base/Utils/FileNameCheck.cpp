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
