#pragma once
// Toolkit fonts. A font is a skin resource ("FNT"), not a system font: it
// says how text of one style is drawn, either from a picture holding the
// glyphs side by side (kind 0) or from a TrueType font carried in the
// program's "TTFd" resources (kind 2), with the colours of normal text,
// selected text, the selection background and the caret, and an optional
// caret picture. A font can also be switched to a TrueType file of the
// system (the user's font choice; SystemFonts.h).
//
// A font turns its description into one or two glyph renderers
// (GlyphRenderer.h): the main one draws normal text and does all measuring;
// a second one, when present, draws selected text. It borrows its pictures
// and TrueType faces from the managers it was loaded with and gives them
// back when unloaded or destroyed. A font without a main renderer measures
// 0 and draws nothing.
//
// FNT record (little-endian, no gaps; 40 bytes, 56 for a version-2 TrueType
// font):
//   u32 version (0 and 1 read alike; above 2 is fatal), u32 kind,
//   3 x picture reference (u32 version, u32 id): glyphs, selected glyphs,
//   caret; u32 selection background, u32 caret colour;
//   version 2 and kind 2 only: u32 TrueType font id, u32 pixel size,
//   u32 text colour, u32 selected-text colour.
// Colours are 0xAARRGGBB.
//
// The font manager shares fonts by FNT id and owns the managers of the
// TrueType bytes and faces below them.
//
// GUI thread only.

#include "libs/tkl/FontData.h"
#include "libs/tkl/GlyphRenderer.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManagerBase.h"
#include "libs/tkl/SystemFonts.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Hcy::TKL {

class FontManager;

class Font {
public:
    enum Kind : uint32_t { KindPicture = 0, KindNone = 1, KindTrueType = 2 };
    static constexpr uint32_t kRecordVersion = 2;
    // A font file's renderer takes this size when the font's is below 1.
    static constexpr uint32_t kDefaultFileFontSize = 12;

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // Gives everything borrowed back to the managers.
    virtual ~Font();

    // Unloads, then reads the FNT record; whether the stream is good. A
    // version above 2 ends the process ("Invalid Font resource version!").
    bool read(GP::Stream& stream);

    // Unloads, remembers the managers and builds the renderers: from the
    // font file when one is set (always true then); kind 0 from the glyph
    // pictures; kind 1 none; kind 2 from the TrueType font ids (false
    // without a main renderer). Then takes the caret picture. A failed load
    // leaves the font unloaded and attached to no manager.
    bool load(PictureManager* pictures, FontManager* fonts);
    // Gives the pictures and TrueType faces back and deletes the renderers.
    void unload();
    // Loaded with at least one manager.
    bool isAttached() const { return m_pictureManager != nullptr || m_fontManager != nullptr; }

    // ---- description -------------------------------------------------------
    // Reloads with the same managers; the main renderer keeps its rounding.
    void setKind(uint32_t kind);
    // Each reloads a loaded kind-0 font when the reference changes.
    void setGlyphsPicture(uint32_t id);
    void setSelectedGlyphsPicture(uint32_t id);
    void setCaretPicture(uint32_t id);
    // Reloads a loaded kind-2 font when either id changes.
    void setTrueTypeFontIds(uint32_t regularId, uint32_t selectedId);
    // Reloads a kind-2 font when the size changes. A size above 255 pixels
    // is refused (false, nothing changed): the face key holds 8 bits of it.
    bool setPixelSize(uint32_t pixels);
    // The rounding mode of the renderers (BasicFont::Rounding).
    void setRounding(int32_t mode);
    // A system font file in place of the description: the main renderer is
    // rebuilt from it. An empty entry goes back to the description.
    void setFontFile(const FontFileEntry& entry);

    // Plain state, used at the next drawing.
    void setTextColour(uint32_t argb) { m_textColour = argb; }
    void setSelectedTextColour(uint32_t argb) { m_selectedTextColour = argb; }
    void setSelectionBackground(uint32_t argb) { m_selectionBackground = argb; }
    void setCaretColour(uint32_t argb) { m_caretColour = argb; }

    uint32_t kind() const { return m_kind; }
    uint32_t glyphsPicture() const { return m_glyphs.id(); }
    uint32_t selectedGlyphsPicture() const { return m_selectedGlyphs.id(); }
    uint32_t caretPicture() const { return m_caret.id(); }
    uint32_t trueTypeFontId() const { return m_trueTypeFontId; }
    uint32_t selectedTrueTypeFontId() const { return m_selectedTrueTypeFontId; }
    uint32_t pixelSize() const { return m_pixelSize; }
    uint32_t textColour() const { return m_textColour; }
    uint32_t selectedTextColour() const { return m_selectedTextColour; }
    uint32_t selectionBackground() const { return m_selectionBackground; }
    uint32_t caretColour() const { return m_caretColour; }
    const FontFileEntry& fontFile() const { return m_fontFile; }
    PictureManager* pictureManager() const { return m_pictureManager; }
    FontManager* fontManager() const { return m_fontManager; }
    DETAIL::BasicFont* mainRenderer() const { return m_main.get(); }
    DETAIL::BasicFont* secondRenderer() const { return m_second.get(); }
    const UIA::Picture* caretPictureObject() const { return m_caret.get(); }

    // ---- text ----------------------------------------------------------------
    // Measuring stops at the end of the text or a line feed; 0 without a
    // main renderer. maxChars -1: the whole text.
    int32_t measureText(std::u16string_view text, int32_t maxChars = -1) const;
    int32_t charIndexAtWidth(std::u16string_view text, int32_t width, bool wholeOnly) const;
    int32_t lineHeight() const;

    // Normal text in the text colour, clipped to the box.
    void drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                  std::u16string_view text);
    // The same in another colour (a greyed caption).
    void drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                  std::u16string_view text, uint32_t colour);
    // With a second renderer: that one, in the selected-text colour. Without:
    // the box filled with the selection background (unless its alpha is 0),
    // then the main renderer in the selected-text colour, or in the text
    // colour when the selected colour's alpha is 0.
    void drawSelectedText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                          std::u16string_view text);
    // The caret picture's first frame with its top-left corner at (x, y), or
    // else a vertical line of one line height in the caret colour.
    void drawCaret(UIA::Picture& picture, int32_t x, int32_t y);

private:
    // A renderer over the face of (font id, pixel size) from the font
    // manager; null without a face or for a size below 1 (the face's use
    // then given back).
    std::unique_ptr<DETAIL::BasicFont> makeTrueTypeRenderer(uint32_t fontId, uint32_t& heldKey);
    // The main renderer from the font file; the old one (and the face it
    // used) given back.
    void buildFileRenderer();
    void releaseMainRenderer();
    void releaseSecondRenderer();
    void reload() { load(m_pictureManager, m_fontManager); }

    uint32_t m_kind = KindPicture;
    PictureManager* m_pictureManager = nullptr;
    FontManager* m_fontManager = nullptr;
    DETAIL::PictureRef m_glyphs;
    DETAIL::PictureRef m_selectedGlyphs;
    DETAIL::PictureRef m_caret;
    uint32_t m_trueTypeFontId = 1;
    uint32_t m_selectedTrueTypeFontId = 0;
    uint32_t m_pixelSize = 10;
    uint32_t m_textColour = 0xFF000000;
    uint32_t m_selectedTextColour = 0x00000000;
    uint32_t m_selectionBackground = 0xFFFFFFFF;
    uint32_t m_caretColour = 0xFF000000;
    std::unique_ptr<DETAIL::BasicFont> m_main;
    std::unique_ptr<DETAIL::BasicFont> m_second;
    // The face keys the two renderers hold in the font manager (0: none).
    uint32_t m_mainKey = 0;
    uint32_t m_secondKey = 0;
    // The face of the font file, which no manager shares.
    std::unique_ptr<DETAIL::SizedFontData> m_fileFace;
    FontFileEntry m_fontFile;
};

class FontManager : public DETAIL::ResourceManagerBase<DETAIL::ResourceEntry<Font>> {
public:
    // The data managers are made here when not given; owned either way.
    explicit FontManager(PictureManager* pictures, DETAIL::FontDataManager* fontData = nullptr,
                         DETAIL::SizedFontDataManager* sizedFontData = nullptr);
    // Closes (fonts first give their faces back), then deletes the data
    // managers.
    ~FontManager() override;

    // The FM index; when it opened, also the data managers (without index).
    bool open(uint32_t indexId) override;
    // The faces, the font bytes, then the fonts.
    void close() override;
    std::unique_ptr<Font> loadObject(DETAIL::ResourceEntry<Font>& entry, uint32_t id) override
    {
        return loadFont(entry, id);
    }
    const char* indexTypeName() const override { return "FM"; }

    // The FNT resource of the id as a font loaded with the picture manager
    // and this manager (also when that load failed: such a font has no
    // renderer); null without a picture manager, for a missing resource or
    // an unreadable record.
    std::unique_ptr<Font> loadFont(DETAIL::ResourceEntry<Font>& entry, uint32_t id);

    // The face of a TTFd id at a pixel size, shared under the key
    // id | size << 24.
    DETAIL::SizedFontData* acquireSizedFontData(uint32_t fontId, uint32_t pixelSize);
    void releaseSizedFontData(uint32_t fontId, uint32_t pixelSize);

    PictureManager* pictureManager() const { return m_pictureManager; }
    DETAIL::FontDataManager* fontDataManager() const { return m_fontData.get(); }
    DETAIL::SizedFontDataManager* sizedFontDataManager() const { return m_sizedFontData.get(); }

private:
    PictureManager* m_pictureManager;
    std::unique_ptr<DETAIL::FontDataManager> m_fontData;
    std::unique_ptr<DETAIL::SizedFontDataManager> m_sizedFontData;
};

namespace DETAIL {
using FontRef = ResourceRef<Font, FontManager>;
} // namespace DETAIL

} // namespace Hcy::TKL
