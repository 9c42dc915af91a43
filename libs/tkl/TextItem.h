#pragma once
// The text of a control: a font, two alignments, a text of one or more lines
// and an optional elision rule that shortens lines too wide for their
// rectangle. Labels, switches, list cells and tree rows hold one, usually
// inside a text panel (TextPanelItem.h).
//
// Texts read from resources are translated through the "resources"
// localisation table (once per distinct text for the life of the process),
// then every backslash followed by the letter n becomes a line feed. Texts
// set at run time are taken as they are.
//
// Text item record (little-endian, inside the records of the controls that
// hold text):
//   u32 version        0 or 1 (read alike; written 1; above 1 is fatal)
//   font reference     u32 version, u32 font id
//   u32 horizontal alignment, u32 vertical alignment
//   u32 byte count, bytes   Windows-1252 text, "\n" (two characters) for a
//                           line feed. Written back translated, with real
//                           line feeds.
//
// Widths are measured with the fonts of Font.h: a text's width is the sum of
// its characters' advances, so elision measures a candidate as the sum of
// its parts and builds only the result.
//
// GUI thread only; the translation cache and the folder-label table are
// process-wide, built on first use and not locked.

#include "libs/gp/String.h"
#include "libs/tkl/Font.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <map>
#include <string_view>

namespace Hcy::GP {
class Stream;
}

namespace Hcy::UIA {
class Picture;
}

namespace Hcy::TKL {

namespace DETAIL {

class TextItem {
public:
    static constexpr uint32_t kRecordVersion = 1;

    enum HorizontalAlignment : uint32_t { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };
    enum VerticalAlignment : uint32_t { AlignTop = 0, AlignMiddle = 1, AlignBottom = 2 };
    // How a line too wide is shortened; 7 and above act as ElideAtEnd.
    enum ElisionMode : uint32_t {
        ElideAtEnd = 0,                // start of the line + ellipsis
        ElideAtStart = 1,              // ellipsis + end of the line
        ElidePathMode = 2,             // first component + ellipsis + last components
        ElidePathWithLabels = 3,       // the same after known folders became labels
        ElidePathNoTrailingSlash = 4,  // the same after one trailing "/" is removed
        ElidePathLabelsNoTrailing = 5, // labels, then the trailing "/" removed
        ElideInMiddle = 6,             // start + ellipsis + end
    };
    // A path candidate this close to the width is good enough.
    static constexpr int32_t kPathSlack = 10;

    TextItem() = default;
    TextItem(const TextItem&) = delete;
    TextItem& operator=(const TextItem&) = delete;
    // Releases nothing: the owner releases the font first.
    virtual ~TextItem() = default;

    // Reads the record into a released item: translated, unescaped, lines
    // counted. Whether the stream is good; a version above 1 ends the
    // process ("Invalid Text Item resource version!").
    virtual bool read(GP::Stream& stream);
    // Version 1, the font reference, the alignments and the current text in
    // Windows-1252 ("?" for what it lacks); whether the stream took it.
    virtual bool write(GP::Stream& stream) const;
    // The item's own font: it measures for the alignment and gives the
    // line height.
    virtual const FontRef& fontRef() const { return m_font; }
    // The font that draws and elides; a selectable text overrides it.
    virtual const FontRef& currentFont() const { return m_font; }

    // Replaces the text and counts its lines; false (nothing changed) for an
    // equal text. Null stands for the empty text.
    bool setText(const char16_t* text);
    bool setText(const GP::String& text);
    // Stores the ellipsis and switches elision on for good.
    void setEllipsis(const char16_t* ellipsis);

    // As for any resource reference (ResourceManagerBase.h).
    bool acquire(FontManager* fonts) { return m_font.acquire(fonts); }
    void release(FontManager* fonts) { m_font.release(fonts); }
    bool setFontId(uint32_t id, FontManager* fonts) { return m_font.assign(id, fonts); }

    // Counts the lines again (line feeds + 1; 0 for an empty text) and
    // answers the count.
    int32_t countLines();

    void setHorizontalAlignment(uint32_t alignment) { m_horizontalAlignment = alignment; }
    void setVerticalAlignment(uint32_t alignment) { m_verticalAlignment = alignment; }
    void setElisionMode(uint32_t mode) { m_elisionMode = mode; }

    const GP::String& text() const { return m_text; }
    int32_t lineCount() const { return m_lineCount; }
    const GP::String& ellipsis() const { return m_ellipsis; }
    bool elides() const { return m_elide; }
    uint32_t elisionMode() const { return m_elisionMode; }
    uint32_t horizontalAlignment() const { return m_horizontalAlignment; }
    uint32_t verticalAlignment() const { return m_verticalAlignment; }
    uint32_t fontId() const { return m_font.id(); }

    // ---- elision (current font; without a loaded one the line is kept) -----
    // The line (up to a line feed) shortened to `width` by the item's mode.
    GP::String elide(std::u16string_view line, int32_t width) const;
    // The same into `out`; false, `out` untouched, when the line stays as it
    // is, so a caller that draws it needs no copy.
    bool elideInto(std::u16string_view line, int32_t width, GP::String& out) const;
    // Each shape on its own (they shorten whatever its width).
    GP::String elideEnd(std::u16string_view line, int32_t width) const;
    GP::String elideStart(std::u16string_view line, int32_t width) const;
    GP::String elideMiddle(std::u16string_view line, int32_t width) const;
    GP::String elidePath(std::u16string_view line, int32_t width, uint32_t mode) const;

    // One line at vertical offset `offset` inside the box, aligned
    // horizontally, drawn by the current font clipped to what is left of the
    // box right of and below its start.
    void drawLine(UIA::Picture& picture, const UIA::Rect& box, std::u16string_view line, bool highlighted,
                  int32_t offset) const;

private:
    void elideEndInto(std::u16string_view line, int32_t width, GP::String& out) const;
    void elideStartInto(std::u16string_view line, int32_t width, GP::String& out) const;
    void elideMiddleInto(std::u16string_view line, int32_t width, GP::String& out) const;
    // False when the path stays as it is.
    bool elidePathInto(std::u16string_view line, int32_t width, uint32_t mode, GP::String& out) const;

    FontRef m_font;
    uint32_t m_horizontalAlignment = AlignLeft;
    uint32_t m_verticalAlignment = AlignTop;
    GP::String m_text;
    int32_t m_lineCount = 0;
    GP::String m_ellipsis;
    bool m_elide = false;
    uint32_t m_elisionMode = ElideAtEnd;
};

// The folder labels of the path elision: each known folder of the system
// (the install prefix's lib and share folders, the home folder and the
// user's documents, music and pictures folders) without its trailing "/",
// mapped to its last component in square brackets ("[Music]"). Built on the
// first call, never refreshed.
const std::map<GP::String, GP::String>& folderLabels();
// The path with the longest known folder at its start replaced by its label
// (a folder matches whole components only, case-sensitive).
GP::String applyFolderLabel(std::u16string_view path);

} // namespace DETAIL

// Draws the item's text, or `text` instead as one line, into the rectangle:
// lines aligned and elided as the item says, in the font's selected look
// when highlighted. Nothing without a loaded font or without text.
void drawTextInRect(const DETAIL::TextItem& item, UIA::Picture& picture, const UIA::Rect& rect,
                    const char16_t* text, bool highlighted);

} // namespace Hcy::TKL
