#pragma once
// Where a glyph comes from that a font lacks: the skin's fonts are DejaVu,
// which has no CJK glyphs, yet track titles and artists may be Japanese,
// Chinese or Korean. For such a character fontconfig names an installed
// font that has it (the best of its sorted list for a sans-serif face
// holding the character); a face (FontData.h) then renders the glyph from
// that font at its own pixel size.
//
// Answers are cached for the life of the process, since drawing asks for
// every character of every line it draws:
// - each code point asked for is answered from memory after its first
//   lookup, a code point that no font has included;
// - a font found once is tried first for the code points asked for later
//   (its character set is kept), so a title in one script costs fontconfig
//   one query, not one per character.
// Control characters and lone surrogate halves are never looked up: no
// font draws them.
//
// GUI thread only: the caches are not locked.

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::TKL::DETAIL {

// A font of the system: its file (the bytes fontconfig names it by) and the
// face's index in that file (a collection holds several).
struct FallbackFontFile {
    std::string path;
    int32_t faceIndex = 0;
};

class FontFallback {
public:
    // The process's lookup.
    static FontFallback& instance();

    FontFallback();
    ~FontFallback();
    FontFallback(const FontFallback&) = delete;
    FontFallback& operator=(const FontFallback&) = delete;

    // A scalable font file with a glyph for the code point; null when no
    // installed font has one, for a code point that is never looked up, or
    // when fontconfig could not start. The file lives as long as the lookup.
    const FallbackFontFile* fontFor(uint32_t codePoint);

    // Whether a fallback is looked up for the code point at all.
    static bool isLookedUp(uint32_t codePoint);

    // The queries made to fontconfig so far (tests).
    uint32_t queryCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Hcy::TKL::DETAIL
