#pragma once
// TrueType data below the TrueType renderer (GlyphRenderer.h), shared like
// every toolkit resource (ResourceManagerBase.h):
//
// - FontDataManager: the bytes of each "TTFd" resource, one copy per id;
// - SizedFontDataManager: one FreeType face per (TTFd id, pixel size), under
//   the key id (low 24 bits) | size << 24. Each face holds one use of its
//   font's bytes, so the bytes live while any size of the font is in use.
//
// A face renders each glyph once (FT_LOAD_RENDER | FT_LOAD_NO_HINTING) and
// keeps it for the face's life; drawing and measuring then copy from that
// cache. A character the face has no glyph for is rendered from the system
// font that fontconfig names for it (FontFallback.h), opened at the face's
// pixel size and kept with the face; where no font has it, the face draws
// its own missing-glyph box. A character that cannot be rendered takes the
// glyph of "?"; when "?" cannot be rendered either, the character has no
// glyph (advance 0, nothing drawn).
//
// FreeType is started by the first user and shut down by the last: every
// font-data manager and every face opened from a system font file holds
// one use of the process's FreeType library.
//
// GUI thread only: the FreeType library, the faces and the glyph caches are
// not locked.

#include "libs/tkl/ResourceManagerBase.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;

namespace Hcy::TKL::DETAIL {

// One use of the process's FreeType library; the first use starts it, the
// last one shuts it down. get() is null when FreeType could not start.
class FreeTypeUse {
public:
    FreeTypeUse();
    ~FreeTypeUse();
    FreeTypeUse(const FreeTypeUse&) = delete;
    FreeTypeUse& operator=(const FreeTypeUse&) = delete;
    FT_LibraryRec_* get() const { return m_library; }

    // The number of uses held in the process (tests).
    static uint32_t useCount();

private:
    FT_LibraryRec_* m_library = nullptr;
};

// The bytes of one TrueType file; empty for a missing resource.
struct FontData {
    std::vector<uint8_t> bytes;
    uint32_t size() const { return uint32_t(bytes.size()); }
};

// One rendered glyph: FreeType's advance (26.6 fixed point) and bitmap
// placement, and its coverage, one byte 0..255 per pixel, rows top-down,
// `pitch` bytes apart.
struct Glyph {
    int32_t advance = 0;
    int32_t top = 0;  // rows from the baseline up to the bitmap's top row
    int32_t left = 0; // columns from the pen to the bitmap's left column
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> coverage;
};

struct FallbackFontFile;

// A FreeType face at one pixel size and its glyph cache.
class SizedFontData {
public:
    // Takes the face (closed with the object).
    SizedFontData(FT_FaceRec_* face, uint32_t pixelSize);
    SizedFontData(const SizedFontData&) = delete;
    SizedFontData& operator=(const SizedFontData&) = delete;
    // Frees the cached glyphs and closes the face.
    virtual ~SizedFontData();

    // The character's glyph, rendered on its first request. A character
    // that does not render gives the glyph of "?" (and is tried again next
    // time); null when "?" does not render either.
    const Glyph* getGlyph(uint32_t character);

    FT_FaceRec_* face() const { return m_face; }
    uint32_t pixelSize() const { return m_pixelSize; }
    // The face's line height at this size (26.6 fixed point).
    int32_t lineHeight26() const;
    // How often FreeType rendered a glyph for this face (tests, benchmarks).
    uint32_t renderCount() const { return m_renders; }
    // The system fonts' faces this face has opened for glyphs it lacks.
    size_t fallbackFaceCount() const { return m_fallbacks.size(); }

protected:
    // Closes the face once; a derived face that owns the face's stream
    // closes first, while the stream still exists.
    void closeFace();

private:
    struct Slot {
        std::unique_ptr<Glyph> glyph;
        bool cached = false; // a cached slot may hold null ("?" failed)
    };
    using Page = std::array<Slot, 256>;

    Slot& slotFor(uint32_t character);
    // FreeType's rendering of the character, or null when it fails: from
    // this face, or from the fallback font's when this face has no glyph.
    std::unique_ptr<Glyph> render(uint32_t character);
    std::unique_ptr<Glyph> renderOwn(uint32_t character);
    // The face of the system font that has the character, at this size;
    // null when there is none or it does not open (remembered as such).
    SizedFontData* fallbackFor(uint32_t character);

    FT_FaceRec_* m_face = nullptr;
    uint8_t m_pixelSize = 0;
    uint32_t m_renders = 0;
    // Code units are 16 bits: 256 pages of 256 slots, made on first use.
    std::array<std::unique_ptr<Page>, 256> m_pages;
    std::map<uint32_t, Slot> m_beyond; // codes above 0xFFFF
    // Keyed by the lookup's file (it lives as long as the process); a
    // fallback face takes no fallbacks of its own.
    std::map<const FallbackFontFile*, std::unique_ptr<SizedFontData>> m_fallbacks;
    bool m_takesFallbacks = true;
};

class FontDataManager : public ResourceManagerBase<ResourceEntry<FontData>> {
public:
    FontDataManager();
    ~FontDataManager() override;

    std::unique_ptr<FontData> loadObject(ResourceEntry<FontData>& entry, uint32_t id) override;
    const char* indexTypeName() const override { return "TTFd"; }

    // The bytes of the TTFd resource of the id. A missing resource gives
    // empty data (no face can be made of it); null when the resource could
    // not be read whole.
    std::unique_ptr<FontData> loadFontData(uint32_t id);

    // The FreeType library this manager holds a use of (null when FreeType
    // could not start).
    FT_LibraryRec_* library() const { return m_freeType.get(); }

private:
    FreeTypeUse m_freeType;
};

class SizedFontDataManager : public ResourceManagerBase<ResourceEntry<SizedFontData>> {
public:
    // The key holds the id in 24 bits and the size in 8: a larger size
    // would wrap onto another (256 onto 0, 266 onto 10), so faces of sizes
    // or ids beyond these are refused, never made under a wrapped key.
    static constexpr uint32_t kMaxFontId = 0xFFFFFF;
    static constexpr uint32_t kMaxPixelSize = 255;
    static bool fitsKey(uint32_t fontId, uint32_t pixelSize) { return fontId <= kMaxFontId && pixelSize <= kMaxPixelSize; }
    static uint32_t makeKey(uint32_t fontId, uint32_t pixelSize) { return (fontId & 0xFFFFFFu) | (pixelSize << 24); }

    explicit SizedFontDataManager(FontDataManager* fontData) : m_fontData(fontData) {}
    ~SizedFontDataManager() override = default;

    std::unique_ptr<SizedFontData> loadObject(ResourceEntry<SizedFontData>& entry, uint32_t key) override;
    bool release(uint32_t key) override { return releaseSizedFontData(key); }
    const char* indexTypeName() const override { return "TTFs"; }

    // A face over the font bytes of (key & 0xFFFFFF) at size key >> 24, with
    // the Unicode character map; null (the bytes' use given back) when the
    // bytes are missing or FreeType refuses them.
    std::unique_ptr<SizedFontData> loadSizedFontData(uint32_t key);
    // The ordinary release; the release that closes the face also gives
    // back the face's use of the font bytes. True for a key without entry.
    bool releaseSizedFontData(uint32_t key);

    FontDataManager* fontData() const { return m_fontData; }

private:
    FontDataManager* m_fontData;
};

} // namespace Hcy::TKL::DETAIL
