#include "libs/tkl/TextEditControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

enum Side { Left = 0, Right = 1, Top = 2, Bottom = 3 };

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

bool isBreakChar(char16_t c)
{
    return c == 0 || c == u'\n' || c == u' ' || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)
        || (c >= 0x4E00 && c <= 0x9FBF);
}

} // namespace

TextEditControl::TextEditControl() { setTypeName(registeredTypeName()); }

TextEditControl::~TextEditControl() { releaseTextPanel(m_panel); }

uint32_t TextEditControl::partVersionFor(uint32_t writingVersion)
{
    if (writingVersion == 0x3000000) return 4;
    if (writingVersion == 0x3000004 || writingVersion == 0x3000005) return 5;
    return 6;
}

// ---- text and look ----------------------------------------------------------------

void TextEditControl::setText(const char16_t* text)
{
    if (m_panel.setText(text)) invalidate();
}

void TextEditControl::setTextString(const GP::String& text)
{
    if (m_panel.setText(text)) invalidate();
}

void TextEditControl::setFont(uint32_t fontId)
{
    setTextFont(m_panel, fontId);
    invalidate();
}

GP::String TextEditControl::shownText() const
{
    const GP::String& text = m_panel.text();
    return m_password ? GP::String(text.size(), u'*') : text;
}

UIA::Rect TextEditControl::textArea() const
{
    const UIA::Rect& r = getRect();
    return UIA::Rect{r.left + m_margins[Left], r.top + m_margins[Top], r.right - m_margins[Right],
                     r.bottom - m_margins[Bottom]};
}

// ---- lines ------------------------------------------------------------------------

int32_t TextEditControl::lineHeight() const
{
    const Font* font = m_panel.currentFont().get();
    if (!font) return 8;
    const int32_t h = font->lineHeight();
    if (m_lineSpacing == 0) return std::max(h * 12 / 10, h + 2);
    if (m_lineSpacing == kSpacingFontHeight) return h;
    return h + m_lineSpacing;
}

TextEditControl::Line TextEditControl::nextLine(int32_t start, int32_t width, int32_t& next) const
{
    next = -1;
    const GP::String text = shownText();
    Line line{start, 0, 0};
    if (start < 0 || size_t(start) >= text.size()) return line;
    const std::u16string_view rest = std::u16string_view(text).substr(size_t(start));
    const int32_t available = width > 0 ? width - m_margins[Left] - m_margins[Right] : textArea().width();
    const Font* font = m_panel.currentFont().get();
    // How many characters fit, never past a line feed.
    const size_t feed = rest.find(u'\n');
    const std::u16string_view upToFeed = rest.substr(0, feed);
    int32_t fit = font ? font->charIndexAtWidth(upToFeed, available, true) : available / 8;
    fit = std::min<int32_t>(fit, int32_t(upToFeed.size()));
    int32_t length = 0;
    if (fit <= 0) {
        length = 1;
    } else {
        length = fit;
        for (int32_t i = fit; i >= 1; --i) {
            // Past the end counts as NUL, a break.
            const char16_t c = size_t(i) < rest.size() ? rest[size_t(i)] : u'\0';
            if (!isBreakChar(c)) continue;
            if (c == u'\n')
                length = i + 1;
            else if (c == u' ')
                length = i == fit ? i : i + 1;
            else
                length = i;
            break;
        }
    }
    line.length = length;
    const std::u16string_view shown = rest.substr(0, size_t(length));
    const std::u16string_view measured = shown.substr(0, shown.find(u'\n'));
    line.width = font ? font->measureText(measured) : 8 * int32_t(measured.size());
    int32_t following = start + length;
    if (m_skipLeadingBlanks && m_multiLine && m_readOnly)
        while (size_t(following) < text.size() && text[size_t(following)] == u' ') ++following;
    if (size_t(following) < text.size()) next = following;
    return line;
}

int32_t TextEditControl::lineCount() const
{
    int32_t count = 1;
    int32_t next = 0;
    nextLine(0, 0, next);
    while (next >= 0) {
        ++count;
        nextLine(next, 0, next);
    }
    return count;
}

int32_t TextEditControl::currentFrame() const
{
    if (m_frameIndex != 0) return m_frameIndex;
    const UIA::Picture* picture = m_panel.picture();
    if (m_disabledFrame && !isEnabled() && picture) return std::max(0, int32_t(picture->effectiveFrameCount()) - 1);
    return 0;
}

// ---- Control ----------------------------------------------------------------------

void TextEditControl::setForm(Form* form)
{
    Control::setForm(form);
    resolveTextPanel(m_panel);
    if (Font* font = m_panel.currentFont().get(); font && m_pendingLooks) {
        // A version-2 record's looks: its colour serves both the selection
        // and the caret, always opaque.
        font->setSelectedGlyphsPicture(m_pendingSelectedGlyphs);
        font->setSelectionBackground(m_pendingColour | 0xFF000000u);
        font->setCaretColour(m_pendingColour | 0xFF000000u);
        font->setCaretPicture(m_pendingCaret);
        m_pendingLooks = false;
    }
    UIA::Rect rect = getRect();
    m_panel.fitRect(rect);
    setRect(rect);
}

void TextEditControl::detachFromForm()
{
    releaseTextPanel(m_panel);
    Control::detachFromForm();
}

void TextEditControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    m_panel.draw(picture, rect, currentFrame(), rect);
    Font* font = m_panel.currentFont().get();
    if (!font) return;
    const UIA::Rect area = textArea();
    if (area.isEmpty()) return;
    UIA::PictureClipScope inside(picture, area);
    const GP::String text = shownText();
    const int32_t fontHeight = font->lineHeight();
    const uint32_t horizontal = m_panel.horizontalAlignment();
    const uint32_t vertical = m_panel.verticalAlignment();
    const auto alignedX = [&](int32_t width) {
        if (horizontal == 1) return area.left + (area.width() - width + 1) / 2;
        if (horizontal == 2) return area.left + area.width() - width;
        return area.left;
    };
    if (!m_multiLine) {
        if (!m_panel.ellipsis().empty()) {
            // A text too long for the field is shortened by the caption's
            // own rule.
            m_panel.drawText(picture, area, text.c_str(), false, 0);
            return;
        }
        const std::u16string_view line = std::u16string_view(text).substr(0, text.find(u'\n'));
        int32_t y = area.top;
        if (vertical == 1) y += (area.height() - fontHeight) / 2;
        if (vertical == 2) y += area.height() - fontHeight;
        const int32_t x = alignedX(font->measureText(line));
        font->drawText(picture, x, y, area.right - x, area.bottom - y, line);
        return;
    }
    const int32_t step = lineHeight();
    const int32_t lines = lineCount();
    int32_t y = area.top;
    const int32_t block = (lines - 1) * step + fontHeight;
    if (vertical == 1) y += (area.height() - block) / 2;
    if (vertical == 2) y += area.height() - block;
    int32_t start = 0;
    while (start >= 0 && y < area.bottom) {
        int32_t next = -1;
        const Line line = nextLine(start, 0, next);
        std::u16string_view shown = std::u16string_view(text).substr(size_t(line.start), size_t(line.length));
        shown = shown.substr(0, shown.find(u'\n'));
        const int32_t x = alignedX(line.width);
        font->drawText(picture, x, y, area.right - x, std::min(step, area.bottom - y), shown);
        y += step;
        start = next;
    }
}

// ---- records ----------------------------------------------------------------------

void TextEditControl::takeMarginsFromPanel()
{
    m_margins[Left] = m_panel.leftMargin();
    m_margins[Right] = m_panel.rightMargin();
    m_margins[Top] = m_panel.topMargin();
    m_margins[Bottom] = m_panel.bottomMargin();
    m_panel.setLeftMargin(0);
    m_panel.setRightMargin(0);
    m_panel.setTopMargin(0);
    m_panel.setBottomMargin(0);
}

bool TextEditControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > 6) GP::reportFatalError("TextEditControl_TKL", 1613, "Invalid TextEdit control resource version!");
    if (version == 0) return false;
    releaseTextPanel(m_panel);
    if (version >= 4) {
        if (!m_panel.read(stream)) return false;
        if (version >= 5) {
            m_multiLine = stream.readInt8() != 0;
            m_readOnly = stream.readInt8() != 0;
            m_password = stream.readInt8() != 0;
            m_skipLeadingBlanks = stream.readInt8() != 0;
        }
        if (version >= 6) m_disabledFrame = stream.readInt8() != 0;
    } else {
        if (version == 3) stream.readInt32();
        const uint32_t fontId = uint32_t(stream.readInt32());
        if (version == 2) {
            m_pendingSelectedGlyphs = uint32_t(stream.readInt32());
            m_pendingColour = uint32_t(stream.readInt32());
            m_pendingCaret = uint32_t(stream.readInt32());
            m_pendingLooks = true;
        }
        const std::string text = stream.readNarrowString();
        const bool horizontal = stream.readInt8() != 0;
        const bool vertical = stream.readInt8() != 0;
        if (!streamGood(stream)) return false;
        setTextFont(m_panel, fontId);
        m_panel.setText(GP::toWideString(text));
        m_panel.setHorizontalAlignment(horizontal ? 1 : 0);
        m_panel.setVerticalAlignment(vertical ? 1 : 0);
    }
    if (!streamGood(stream)) return false;
    takeMarginsFromPanel();
    return true;
}

bool TextEditControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const uint32_t version = partVersionFor(getResourceWritingVersion());
    bool good = stream.writeInt32(int32_t(version)) == 4;
    // The text panel record with the field's margins, which live outside
    // the panel once read.
    good = stream.writeInt32(int32_t(DETAIL::TextPanelItem::kRecordVersion)) == 4 && good;
    good = m_panel.DETAIL::PanelItem::write(stream) && good;
    good = m_panel.DETAIL::TextItem::write(stream) && good;
    for (int32_t margin : m_margins) good = stream.writeInt32(margin) == 4 && good;
    if (version >= 5) {
        for (bool flag : {m_multiLine, m_readOnly, m_password, m_skipLeadingBlanks})
            good = stream.writeInt8(int8_t(flag ? 1 : 0)) == 1 && good;
    }
    if (version >= 6) good = stream.writeInt8(int8_t(m_disabledFrame ? 1 : 0)) == 1 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
