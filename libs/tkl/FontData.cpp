/*
 * Opens TrueType fonts with FreeType and turns characters into cached coverage bitmaps. A key of
 * font id and pixel size leads the sized-face manager to the font's bytes, held by the other
 * manager, and to a face opened over them. That face renders each character on first request,
 * going to a fallback font file when it lacks the glyph, and to "?" when rendering fails. The
 * bytes must outlive each face opened over them, and the shared library must outlive all faces,
 * which decides the order of the releases here.
 */
#include "libs/tkl/FontData.h"

#include "libs/tkl/FontFallback.h"
#include "libs/tkl/SystemFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

namespace Hcy::TKL::DETAIL {

// ---- the FreeType library ---------------------------------------------------

namespace {
// One library for the whole process, counted without a lock, so uses must be made and dropped on
// one thread.
FT_Library g_library = nullptr;
uint32_t g_libraryUses = 0;
} // namespace

FreeTypeUse::FreeTypeUse()
{
    // A failed start leaves g_library null, so the next use tries again. The failed use is not
    // counted, and the destructor skips it for the same reason.
    if (!g_library && FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return;
    }
    m_library = g_library;
    ++g_libraryUses;
}

FreeTypeUse::~FreeTypeUse()
{
    if (!m_library) return;
    if (--g_libraryUses == 0) {
        // This also destroys any face still open in the library, so faces have to be closed before
        // the last use ends.
        FT_Done_FreeType(g_library);
        g_library = nullptr;
    }
}

uint32_t FreeTypeUse::useCount() { return g_libraryUses; }

// ---- a face at one size -------------------------------------------------------

SizedFontData::SizedFontData(FT_FaceRec_* face, uint32_t pixelSize) : m_face(face), m_pixelSize(uint8_t(pixelSize)) {}

SizedFontData::~SizedFontData() { closeFace(); }

// Clearing the pointer makes a second call harmless and makes later rendering return null; glyphs
// already cached stay available.
void SizedFontData::closeFace()
{
    if (!m_face) return;
    FT_Done_Face(m_face);
    m_face = nullptr;
}

// In 26.6 fixed point, 64 units to the pixel: 960 means 15 pixels.
int32_t SizedFontData::lineHeight26() const { return m_face && m_face->size ? int32_t(m_face->size->metrics.height) : 0; }

// Characters up to 0xFFFF lie in pages of 256 slots, made on first use: U+0416 is slot 0x16 of
// page 4. A page stays where it is once made, so a slot reference survives the creation of other
// pages.
SizedFontData::Slot& SizedFontData::slotFor(uint32_t character)
{
    if (character > 0xFFFF) return m_beyond[character];
    std::unique_ptr<Page>& page = m_pages[character >> 8];
    if (!page) page = std::make_unique<Page>();
    return (*page)[character & 0xFF];
}

// A cached slot with a null glyph stands for a known failure. A character other than "?" that
// fails gets the glyph of "?", but its own slot stays uncached, so the next request renders it
// again. The recursion ends at "?", which has no further substitute.
const Glyph* SizedFontData::getGlyph(uint32_t character)
{
    Slot& slot = slotFor(character);
    if (slot.cached) return slot.glyph.get();
    std::unique_ptr<Glyph> glyph = render(character);
    if (!glyph) {
        if (character != '?') return getGlyph('?');
        // "?" itself failed: remembered, so it is not rendered again.
        slot.cached = true;
        return nullptr;
    }
    slot.glyph = std::move(glyph);
    slot.cached = true;
    return slot.glyph.get();
}

std::unique_ptr<Glyph> SizedFontData::render(uint32_t character)
{
    // The fallback is asked through renderOwn(), so its glyph is cached in this face's slot and no
    // "?" is substituted on the way. If it yields nothing, this face draws its own missing-glyph
    // box.
    if (!m_face) return nullptr;
    // Glyph index 0 is the face's missing-glyph box.
    if (m_takesFallbacks && FT_Get_Char_Index(m_face, character) == 0 && FontFallback::isLookedUp(character))
        if (SizedFontData* fallback = fallbackFor(character)) {
            ++m_renders;
            if (std::unique_ptr<Glyph> glyph = fallback->renderOwn(character)) return glyph;
        }
    return renderOwn(character);
}

SizedFontData* SizedFontData::fallbackFor(uint32_t character)
{
    const FallbackFontFile* file = FontFallback::instance().fontFor(character);
    if (!file) return nullptr;
    auto [slot, added] = m_fallbacks.try_emplace(file);
    // Each file is opened once per face, at the same pixel size. A failed opening stays in the map
    // as null and is not tried again.
    if (added) {
        slot->second = openFontFile(GP::FileName(GP::pathFromNative(file->path)), m_pixelSize, file->faceIndex);
        // Keeps a fallback from looking for fallbacks of its own.
        if (slot->second) slot->second->m_takesFallbacks = false;
    }
    return slot->second.get();
}

std::unique_ptr<Glyph> SizedFontData::renderOwn(uint32_t character)
{
    if (!m_face) return nullptr;
    ++m_renders;
    if (FT_Load_Char(m_face, character, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) return nullptr;
    // FreeType reuses this slot for the next character loaded, so everything needed is copied out
    // below.
    const FT_GlyphSlot slot = m_face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const bool empty = bitmap.rows == 0 || bitmap.width == 0 || !bitmap.buffer;
    // Other pixel modes do not hold one grey byte or one bit per pixel, and the copy below would
    // misread them.
    if (!empty && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return nullptr;

    auto glyph = std::make_unique<Glyph>();
    // Also 26.6 fixed point: 640 advances the pen by 10 pixels.
    glyph->advance = int32_t(slot->advance.x);
    glyph->top = slot->bitmap_top;
    glyph->left = slot->bitmap_left;
    glyph->width = int32_t(bitmap.width);
    glyph->rows = int32_t(bitmap.rows);
    glyph->pitch = int32_t(bitmap.width);
    // A space has an advance but no pixels. It must come back as a glyph, since null would make
    // getGlyph() show "?" in its place.
    if (empty) {
        glyph->width = glyph->rows = glyph->pitch = 0;
        return glyph;
    }
    // Kept top-down, one byte per pixel, whatever flow and depth FreeType
    // chose: a bottom-up bitmap starts its top row at the far end, and a
    // one-bit bitmap (a font's embedded bitmaps) has 8 pixels per byte.
    glyph->coverage.resize(size_t(bitmap.rows) * bitmap.width);
    const int32_t pitch = bitmap.pitch;
    // With pitch -8 and 10 rows the top row starts at byte 72, and each further row lies 8 bytes
    // lower, down to byte 0. There is at least one row here, so rows - 1 cannot wrap.
    const uint8_t* top = bitmap.buffer + (pitch < 0 ? ptrdiff_t(-pitch) * (bitmap.rows - 1) : 0);
    for (uint32_t r = 0; r < bitmap.rows; ++r) {
        const uint8_t* source = top + ptrdiff_t(pitch) * r;
        uint8_t* target = glyph->coverage.data() + size_t(r) * bitmap.width;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            std::memcpy(target, source, bitmap.width);
        } else {
            // The leftmost pixel is the highest bit: column 10 is in byte 1 under mask 0x20.
            for (uint32_t c = 0; c < bitmap.width; ++c) target[c] = (source[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        }
    }
    return glyph;
}

// ---- the managers ---------------------------------------------------------------

FontDataManager::FontDataManager() = default;

FontDataManager::~FontDataManager() = default;

std::unique_ptr<FontData> FontDataManager::loadObject(ResourceEntry<FontData>& entry, uint32_t id)
{
    (void)entry;
    return loadFontData(id);
}

std::unique_ptr<FontData> FontDataManager::loadFontData(uint32_t id)
{
    auto data = std::make_unique<FontData>();
    std::unique_ptr<GP::ResourceStream> stream = openResourceStream(id, "TTFd");
    // A missing resource gives an object without bytes, while an unreadable one gives null.
    // loadSizedFontData() turns both into a null face.
    if (!stream) return data;
    GP::IStorage& storage = *stream->storage();
    const int64_t size = GP::storageSize64(storage);
    // The read call takes a 32-bit count, so a larger resource is refused before the cast could
    // shorten it.
    if (size < 0 || size > int64_t(UINT32_MAX)) return nullptr;
    data->bytes.resize(size_t(size));
    if (size > 0 && stream->read(data->bytes.data(), uint32_t(size)) != uint32_t(size)) return nullptr;
    return data;
}

std::unique_ptr<SizedFontData> SizedFontDataManager::loadObject(ResourceEntry<SizedFontData>& entry, uint32_t key)
{
    (void)entry;
    return loadSizedFontData(key);
}

std::unique_ptr<SizedFontData> SizedFontDataManager::loadSizedFontData(uint32_t key)
{
    if (!m_fontData || !m_fontData->library()) return nullptr;
    const uint32_t fontId = key & 0xFFFFFFu;
    // This use of the bytes is kept as long as the face is open, because FreeType reads from them
    // in place. Each failure below gives it back; after success releaseSizedFontData() does.
    const FontData* data = m_fontData->acquire(fontId);
    if (!data) {
        m_fontData->release(fontId);
        return nullptr;
    }
    FT_Face face = nullptr;
    const FT_Error opened = data->bytes.empty()
                                ? FT_Err_Invalid_Argument
                                : FT_New_Memory_Face(m_fontData->library(), data->bytes.data(),
                                                     FT_Long(data->bytes.size()), 0, &face);
    // The order matters: face is valid only once the opening has succeeded. A font without a
    // Unicode character map is refused, as characters are looked up by Unicode value. The height
    // of 0 tells FreeType to use the width for both, so key 0x10000005 gives 16 by 16 pixels.
    if (opened != 0 || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0
        || FT_Set_Pixel_Sizes(face, key >> 24, 0) != 0) {
        // The face is closed before its bytes may be freed.
        if (opened == 0) FT_Done_Face(face);
        m_fontData->release(fontId);
        return nullptr;
    }
    return std::make_unique<SizedFontData>(face, key >> 24);
}

bool SizedFontDataManager::releaseSizedFontData(uint32_t key)
{
    // Only the release that closes the face gives its use of the bytes
    // back: a release of an entry already at 0, or of one whose face never
    // opened (its use was given back then), would take another size's use
    // and free the bytes under a live face.
    bool freed = false;
    const bool unused = releaseEntry(key, freed);
    // Each open size holds its own use of the bytes: with font 5 open at 16 and 24 pixels, closing
    // one leaves the bytes to the other.
    if (freed && m_fontData) m_fontData->release(key & 0xFFFFFFu);
    return unused;
}

} // namespace Hcy::TKL::DETAIL
