#include "libs/tkl/FontFallback.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace Hcy::TKL::DETAIL {

namespace {

constexpr int32_t kNoFont = -1;

// Formats FreeType draws at any size; bitmap fonts (PCF and the like) are
// made for a few sizes and would refuse the others.
bool isScalableOutline(FcPattern* font)
{
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) return true;
    const char* f = reinterpret_cast<const char*>(format);
    return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

} // namespace

struct FontFallback::Impl {
    struct Known {
        FallbackFontFile file;
        FcCharSet* characters = nullptr; // a copy, held while the lookup lives
    };

    bool started = false;
    bool startFailed = false;
    uint32_t queries = 0;
    // Stable addresses: callers keep the files' pointers.
    std::vector<std::unique_ptr<Known>> known;
    std::unordered_map<uint32_t, int32_t> byCodePoint; // index into known, or kNoFont

    ~Impl()
    {
        for (auto& k : known) FcCharSetDestroy(k->characters);
    }

    bool start()
    {
        if (!started && !startFailed) {
            started = FcInit() == FcTrue;
            startFailed = !started;
        }
        return started;
    }

    // The first font fontconfig's sorted list offers that has the code
    // point; kNoFont when none has it.
    int32_t query(uint32_t codePoint)
    {
        ++queries;
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        if (!pattern || !wanted) {
            if (pattern) FcPatternDestroy(pattern);
            if (wanted) FcCharSetDestroy(wanted);
            return kNoFont;
        }
        FcCharSetAddChar(wanted, codePoint);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        // The skin's faces are sans-serif: a sans-serif fallback sits best
        // beside them where the system offers one.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        int32_t found = kNoFont;
        for (int i = 0; fonts && i < fonts->nfont && found == kNoFont; ++i) {
            FcPattern* font = fonts->fonts[i];
            FcCharSet* characters = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch
                || !FcCharSetHasChar(characters, codePoint))
                continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file || !isScalableOutline(font))
                continue;
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            auto entry = std::make_unique<Known>();
            entry->file.path = reinterpret_cast<const char*>(file);
            // The upper 16 bits of fontconfig's index name a variable
            // font's named instance; the face is the lower ones.
            entry->file.faceIndex = index & 0xFFFF;
            entry->characters = FcCharSetCopy(characters);
            found = int32_t(known.size());
            known.push_back(std::move(entry));
        }
        if (fonts) FcFontSetDestroy(fonts);
        FcCharSetDestroy(wanted);
        FcPatternDestroy(pattern);
        return found;
    }

    int32_t lookUp(uint32_t codePoint)
    {
        for (size_t i = 0; i < known.size(); ++i)
            if (FcCharSetHasChar(known[i]->characters, codePoint)) return int32_t(i);
        return start() ? query(codePoint) : kNoFont;
    }
};

FontFallback& FontFallback::instance()
{
    static FontFallback lookup;
    return lookup;
}

FontFallback::FontFallback() : m_impl(std::make_unique<Impl>()) {}

FontFallback::~FontFallback() = default;

bool FontFallback::isLookedUp(uint32_t codePoint)
{
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return false;
    if (codePoint >= 0xD800 && codePoint < 0xE000) return false;
    return codePoint <= 0x10FFFF;
}

const FallbackFontFile* FontFallback::fontFor(uint32_t codePoint)
{
    if (!isLookedUp(codePoint)) return nullptr;
    auto [slot, added] = m_impl->byCodePoint.try_emplace(codePoint, kNoFont);
    if (added) slot->second = m_impl->lookUp(codePoint);
    return slot->second == kNoFont ? nullptr : &m_impl->known[size_t(slot->second)]->file;
}

uint32_t FontFallback::queryCount() const { return m_impl->queries; }

} // namespace Hcy::TKL::DETAIL
