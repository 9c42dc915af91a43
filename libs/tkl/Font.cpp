/*
 * Turns a font description into glyph renderers and draws, measures and selects text through them.
 * read() or the setters fill in the description, load() builds the renderers from it, and unload()
 * gives the borrowed pictures and faces back but keeps the description and the manager pointers,
 * so a setter can rebuild with the same managers. A system font file takes precedence over the
 * kind. The font manager below reads fonts from resources and passes their face requests on to the
 * sized-face manager, under keys that pack id and pixel size.
 */
#include "libs/tkl/Font.h"

#include "libs/gp/Init_GP.h"

namespace Hcy::TKL {

namespace {

// A stream without storage counts as failed too, so the storage pointer is tested before it is
// asked.
bool streamFailed(GP::Stream& stream) { return !stream.storage() || stream.storage()->hasFailed(); }

} // namespace

// ---- the font ----------------------------------------------------------------

Font::~Font() { unload(); }

// Parses into locals first and assigns the members after the last check, so a refused record
// leaves the description as it was. The renderers are gone by then in either case, since the
// unload comes first; load() has to follow before the font can draw.
bool Font::read(GP::Stream& stream)
{
    unload();
    const uint32_t version = uint32_t(stream.readInt32());
    if (version > kRecordVersion) GP::reportFatalError(__FILE__, __LINE__, "Invalid Font resource version!");
    const uint32_t kind = uint32_t(stream.readInt32());
    DETAIL::PictureRef glyphs, selectedGlyphs, caret;
    glyphs.read(stream);
    selectedGlyphs.read(stream);
    caret.read(stream);
    const uint32_t selectionBackground = uint32_t(stream.readInt32());
    const uint32_t caretColour = uint32_t(stream.readInt32());
    // Records of version 0 or 1 have no TrueType tail, even with kind 2. Their font keeps the
    // TrueType values it already had; in a new font these are id 1, 10 pixels and black text.
    const bool trueType = version == 2 && kind == KindTrueType;
    uint32_t trueTypeFontId = 0, pixelSize = 0, textColour = 0, selectedTextColour = 0;
    if (trueType) {
        trueTypeFontId = uint32_t(stream.readInt32());
        pixelSize = uint32_t(stream.readInt32());
        textColour = uint32_t(stream.readInt32());
        selectedTextColour = uint32_t(stream.readInt32());
    }
    // A record cut short changes nothing.
    if (streamFailed(stream)) return false;
    // Nor does a size the face key cannot hold: it would render another size.
    if (trueType && pixelSize > DETAIL::SizedFontDataManager::kMaxPixelSize) return false;
    m_kind = kind;
    // Just the id is taken over, into a fresh reference; the picture itself is acquired by load().
    m_glyphs = DETAIL::PictureRef(glyphs.id());
    m_selectedGlyphs = DETAIL::PictureRef(selectedGlyphs.id());
    m_caret = DETAIL::PictureRef(caret.id());
    m_selectionBackground = selectionBackground;
    m_caretColour = caretColour;
    if (trueType) {
        m_trueTypeFontId = trueTypeFontId;
        m_pixelSize = pixelSize;
        m_textColour = textColour;
        m_selectedTextColour = selectedTextColour;
    }
    return true;
}

bool Font::load(PictureManager* pictures, FontManager* fonts)
{
    // Must run before the manager pointers change: the pictures and face keys go back to the
    // managers they came from.
    unload();
    m_pictureManager = pictures;
    m_fontManager = fonts;

    // A font file needs neither manager. If it cannot be opened, the result is still true and the
    // font has no main renderer; the kind is not used as a substitute. This path leaves before the
    // caret picture is acquired.
    if (!m_fontFile.isEmpty()) {
        buildFileRenderer();
        return true;
    }

    switch (m_kind) {
    case KindPicture:
        // A missing glyph picture is no failure: the renderer stays null and the font measures 0.
        // The same holds for the selected glyphs, whose absence makes drawSelectedText() use the
        // main renderer.
        m_glyphs.acquire(m_pictureManager);
        if (UIA::Picture* picture = m_glyphs.get()) {
            auto renderer = std::make_unique<DETAIL::PictureFont>();
            renderer->init(*picture);
            m_main = std::move(renderer);
        }
        m_selectedGlyphs.acquire(m_pictureManager);
        if (UIA::Picture* picture = m_selectedGlyphs.get()) {
            auto renderer = std::make_unique<DETAIL::PictureFont>();
            renderer->init(*picture);
            m_second = std::move(renderer);
        }
        break;
    case KindNone:
        break;
    case KindTrueType:
        // Id 0 means no font, so no face is requested for it. The second renderer is optional;
        // without the main one the load fails.
        if (m_trueTypeFontId != 0) m_main = makeTrueTypeRenderer(m_trueTypeFontId, m_mainKey);
        if (m_selectedTrueTypeFontId != 0) m_second = makeTrueTypeRenderer(m_selectedTrueTypeFontId, m_secondKey);
        if (!m_main) {
            // The second renderer may already hold a face, so the unload comes before the manager
            // pointers are cleared: with a null font manager its key would be dropped without a
            // release.
            unload();
            m_pictureManager = nullptr;
            m_fontManager = nullptr;
            return false;
        }
        break;
    default:
        return false;
    }

    // A missing caret picture leaves the line caret; only a font without a
    // picture manager cannot ask for it.
    if (m_caret.id() != 0 && !m_caret.acquire(m_pictureManager)) {
        unload();
        m_pictureManager = nullptr;
        m_fontManager = nullptr;
        return false;
    }
    return true;
}

// Keeps the manager pointers, so isAttached() stays true and reload() can build again.
void Font::unload()
{
    m_glyphs.release(m_pictureManager);
    m_selectedGlyphs.release(m_pictureManager);
    m_caret.release(m_pictureManager);
    releaseMainRenderer();
    releaseSecondRenderer();
}

// On success heldKey records the face use that the release methods later give back; it stays 0 on
// every failure. For id 5 at 16 pixels it becomes 0x10000005.
std::unique_ptr<DETAIL::BasicFont> Font::makeTrueTypeRenderer(uint32_t fontId, uint32_t& heldKey)
{
    heldKey = 0;
    if (!m_fontManager) return nullptr;
    DETAIL::SizedFontData* data = m_fontManager->acquireSizedFontData(fontId, m_pixelSize);
    if (!data) return nullptr;
    auto renderer = std::make_unique<DETAIL::TrueTypeFont>();
    if (m_pixelSize > uint32_t(INT32_MAX) || !renderer->init(data, int32_t(m_pixelSize))) {
        // No key has been recorded yet, so the use just acquired must be returned here or nobody
        // would return it.
        m_fontManager->releaseSizedFontData(fontId, m_pixelSize);
        return nullptr;
    }
    heldKey = DETAIL::SizedFontDataManager::makeKey(fontId, m_pixelSize);
    return renderer;
}

void Font::buildFileRenderer()
{
    releaseMainRenderer();
    // A size of 0 becomes 12, while 16 stays 16. m_pixelSize itself is not changed.
    const uint32_t size = m_pixelSize < 1 ? kDefaultFileFontSize : m_pixelSize;
    m_fileFace = openFontFile(m_fontFile.file, size);
    if (!m_fileFace) return;
    auto renderer = std::make_unique<DETAIL::TrueTypeFont>();
    // The renderer works on a bare pointer to the face, which m_fileFace owns. The face must
    // therefore outlive m_main, and m_mainKey stays 0 because no manager counts this face.
    if (size > uint32_t(INT32_MAX) || !renderer->init(m_fileFace.get(), int32_t(size))) {
        m_fileFace.reset();
        return;
    }
    m_main = std::move(renderer);
}

void Font::releaseMainRenderer()
{
    // The renderer goes first because it points at the face released after it.
    m_main.reset();
    m_fileFace.reset();
    // Splits the key back into its parts: 0x10000005 gives id 5 and size 16. The key is used
    // instead of m_trueTypeFontId and m_pixelSize, which may have changed since the face was
    // acquired. Clearing it afterwards keeps a second call from releasing the same use twice.
    if (m_mainKey != 0 && m_fontManager) m_fontManager->releaseSizedFontData(m_mainKey & 0xFFFFFFu, m_mainKey >> 24);
    m_mainKey = 0;
}

void Font::releaseSecondRenderer()
{
    m_second.reset();
    if (m_secondKey != 0 && m_fontManager)
        m_fontManager->releaseSizedFontData(m_secondKey & 0xFFFFFFu, m_secondKey >> 24);
    m_secondKey = 0;
}

// ---- description ---------------------------------------------------------------

void Font::setKind(uint32_t kind)
{
    if (kind == m_kind) return;
    // The mode lives in the renderer that unload() deletes, so it is read beforehand. Without a
    // main renderer the new one gets RoundNearest.
    const int32_t rounding = m_main ? m_main->rounding() : DETAIL::BasicFont::RoundNearest;
    unload();
    m_kind = kind;
    reload();
    if (m_main) m_main->setRounding(rounding);
}

void Font::setGlyphsPicture(uint32_t id)
{
    if (m_glyphs.assign(id, m_pictureManager) && isAttached() && m_kind == KindPicture) reload();
}

void Font::setSelectedGlyphsPicture(uint32_t id)
{
    if (m_selectedGlyphs.assign(id, m_pictureManager) && isAttached() && m_kind == KindPicture) reload();
}

void Font::setCaretPicture(uint32_t id)
{
    if (m_caret.assign(id, m_pictureManager) && isAttached() && m_kind == KindPicture) reload();
}

void Font::setTrueTypeFontIds(uint32_t regularId, uint32_t selectedId)
{
    if (regularId == m_trueTypeFontId && selectedId == m_selectedTrueTypeFontId) return;
    // Decided before the ids change. A font that is not loaded just stores them for its next
    // load().
    const bool reloading = isAttached() && m_kind == KindTrueType;
    if (reloading) unload();
    m_trueTypeFontId = regularId;
    m_selectedTrueTypeFontId = selectedId;
    if (reloading) reload();
}

bool Font::setPixelSize(uint32_t pixels)
{
    // The face key has 8 bits for the size; 256 shifted up by 24 would fall out of its 32 bits and
    // leave size 0.
    if (pixels > DETAIL::SizedFontDataManager::kMaxPixelSize) return false;
    if (pixels == m_pixelSize) return true;
    const bool reloading = m_kind == KindTrueType;
    if (reloading) unload();
    m_pixelSize = pixels;
    if (reloading) reload();
    return true;
}

// Reaches the renderers that exist now and is not stored in the font, so a call before load() has
// no effect.
void Font::setRounding(int32_t mode)
{
    if (m_main) m_main->setRounding(mode);
    if (m_second) m_second->setRounding(mode);
}

void Font::setFontFile(const FontFileEntry& entry)
{
    m_fontFile = entry;
    // With a file, the main renderer can be built even on an unattached font. With an empty entry,
    // load() finds no file and goes by the kind again.
    if (!m_fontFile.isEmpty()) buildFileRenderer();
    else reload();
}

// ---- text ------------------------------------------------------------------------

int32_t Font::measureText(std::u16string_view text, int32_t maxChars) const
{
    return m_main ? m_main->measure(text, maxChars) : 0;
}

int32_t Font::charIndexAtWidth(std::u16string_view text, int32_t width, bool wholeOnly) const
{
    return m_main ? m_main->charIndexAtWidth(text, width, wholeOnly) : 0;
}

int32_t Font::lineHeight() const { return m_main ? m_main->lineHeight() : 0; }

void Font::drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                    std::u16string_view text)
{
    if (m_main) m_main->drawText(picture, x, y, width, height, m_textColour, text);
}

void Font::drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                    std::u16string_view text, uint32_t colour)
{
    if (m_main) m_main->drawText(picture, x, y, width, height, colour, text);
}

void Font::drawSelectedText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                            std::u16string_view text)
{
    // No background is filled on this path, and the selected colour is passed on as it is, without
    // the alpha test made below for the main renderer.
    if (m_second) {
        m_second->drawText(picture, x, y, width, height, m_selectedTextColour, text);
        return;
    }
    if ((m_selectionBackground >> 24) != 0 && width > 0 && height > 0) {
        // Kept inside the box and the picture like the text drawn over it.
        UIA::PictureClipScope clip(picture, UIA::rectOfSize(x, y, width, height));
        picture.fillRect(x, y, width, height, m_selectionBackground);
    }
    if (m_main) {
        // Alpha 0 means that no selected colour is set, whatever the other bits say: the default
        // 0x00000000 and 0x00FF0000 both give the text colour.
        const uint32_t colour = (m_selectedTextColour >> 24) != 0 ? m_selectedTextColour : m_textColour;
        m_main->drawText(picture, x, y, width, height, colour, text);
    }
}

void Font::drawCaret(UIA::Picture& picture, int32_t x, int32_t y)
{
    // Kept inside the picture even when the caller did not clip.
    UIA::PictureClipScope clip(picture, UIA::Rect{-picture.originX(), -picture.originY(),
                                                  picture.width() - picture.originX(),
                                                  picture.height() - picture.originY()});
    // The line takes its height from the main renderer, so without one it has length 0.
    if (const UIA::Picture* caret = m_caret.get()) picture.drawFrame(x, y, *caret, 0);
    else picture.drawVLine(x, y, lineHeight(), m_caretColour);
}

// ---- the font manager -------------------------------------------------------------

FontManager::FontManager(PictureManager* pictures, DETAIL::FontDataManager* fontData,
                         DETAIL::SizedFontDataManager* sizedFontData)
    : m_pictureManager(pictures), m_fontData(fontData ? fontData : new DETAIL::FontDataManager),
      m_sizedFontData(sizedFontData ? sizedFontData : new DETAIL::SizedFontDataManager(m_fontData.get()))
{
}

// The entries have to go here and not in the base class destructor, which runs after the two data
// managers have been deleted.
FontManager::~FontManager()
{
    close();
    // Fonts acquired without the manager being open go too, while the faces
    // they give back still have their manager.
    clearEntries();
}

bool FontManager::open(uint32_t indexId)
{
    // When the font index does not open, the data managers are left unopened as well.
    if (!ResourceManagerBase::open(indexId)) return false;
    m_fontData->open(0);
    m_sizedFontData->open(0);
    return true;
}

void FontManager::close()
{
    // FreeType reads a memory face from the caller's bytes without copying them, so the faces are
    // closed before the font bytes.
    m_sizedFontData->close();
    m_fontData->close();
    ResourceManagerBase::close();
}

std::unique_ptr<Font> FontManager::loadFont(DETAIL::ResourceEntry<Font>& entry, uint32_t id)
{
    (void)entry;
    if (!m_pictureManager) return nullptr;
    std::unique_ptr<GP::ResourceStream> stream = openResourceStream(id, "FNT");
    if (!stream) return nullptr;
    auto font = std::make_unique<Font>();
    if (!font->read(*stream)) return nullptr;
    // The result is ignored on purpose of sharing: a font whose face is unavailable is still
    // returned. It has cleared its manager pointers by then, so its setters cannot bring it back;
    // it takes a new load() with managers.
    font->load(m_pictureManager, this);
    return font;
}

DETAIL::SizedFontData* FontManager::acquireSizedFontData(uint32_t fontId, uint32_t pixelSize)
{
    // Without this test an id above 24 bits would run into the size: id 0x1000005 at 16 pixels
    // would give 0x11000005, which is id 5 at 17 pixels.
    if (!DETAIL::SizedFontDataManager::fitsKey(fontId, pixelSize)) return nullptr;
    return m_sizedFontData->acquire(DETAIL::SizedFontDataManager::makeKey(fontId, pixelSize));
}

void FontManager::releaseSizedFontData(uint32_t fontId, uint32_t pixelSize)
{
    if (!DETAIL::SizedFontDataManager::fitsKey(fontId, pixelSize)) return;
    m_sizedFontData->release(DETAIL::SizedFontDataManager::makeKey(fontId, pixelSize));
}

} // namespace Hcy::TKL
