/*
 * Implements a text field, single-line or wrapped over several lines, that a text panel holds and
 * draws. Positions are UTF-16 indexes into the panel's text. nextLine breaks one line, lineStarts
 * caches where lines begin, and painting, hit testing and caret keys share that result. An edit
 * runs through the states Idle, Selecting and Editing: a backup is saved on leaving Idle, and the
 * edit ends in commitEdit, which notifies listeners, or cancelEdit, which restores the backup.
 * Typed, pasted and deleted text goes through replaceText, which drops the cached lines behind the
 * change.
 */
#include "libs/tkl/TextEditControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

// Indexes m_margins. The order is also the order in which write stores the margins, so changing it
// changes the record; note that setTextMargins takes its arguments in another order.
enum Side { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// A stream without storage counts as failed, so readers can test once after a group of reads.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// The two halves of a UTF-16 surrogate pair. Caret moves and deletions test both halves, so that
// one character outside the basic plane is never cut in two there.
bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isSeparator(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; }

// True when a line may end in front of this character. Kana and CJK ideographs are written without
// blanks, so a line may break before each of them; NUL stands for the end of the text.
bool isBreakChar(char16_t c)
{
    return c == 0 || c == u'\n' || c == u' ' || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)
        || (c >= 0x4E00 && c <= 0x9FBF);
}

} // namespace

TextEditControl::TextEditControl()
{
    setTypeName(registeredTypeName());
    copyLookFrom();
    preparePane();
}

// Hands m_margins to the scrolling pane, which keeps its own copy. It has to run again after
// m_margins changes, or the pane and textArea would disagree about where the text lies.
void TextEditControl::preparePane()
{
    setBarInsets(0, 0, 0, 0);
    setInnerMargins(0, 0, 0, 0);
    setMarginLeft(m_margins[Left]);
    setMarginTop(m_margins[Top]);
    setMarginRight(m_margins[Right]);
    setMarginBottom(m_margins[Bottom]);
}

// A size of 1 by 1 leaves the pane nothing to scroll, which is the answer for a single-line field
// and for a text of one line. Three lines of 19 pixels report a height of 57; the width stays 1
// because lines wrap to the field.
void TextEditControl::getContentSize(int32_t& width, int32_t& height)
{
    width = 1;
    height = 1;
    if (!m_multiLine) return;
    const int32_t lines = lineCount();
    if (lines >= 2) height = lines * lineHeight();
}

void TextEditControl::scrollToLine(int32_t line)
{
    if (!m_multiLine) return;
    layout();
    const int32_t step = lineHeight();
    const int32_t top = offsetY() + line * step;
    const int32_t visible = textArea().height();
    if (top < 0)
        scrollTo(offsetX(), -line * step);
    else if (top + step > visible)
        scrollTo(offsetX(), visible - (line + 1) * step);
}

TextEditControl::~TextEditControl() { releaseTextPanel(m_panel); }

// The first three values are matched exactly, not as ranges; a value not listed gets the newest
// layout. Part version 5 adds four flags to version 4, and version 6 adds the disabled-frame flag.
uint32_t TextEditControl::partVersionFor(uint32_t writingVersion)
{
    if (writingVersion == 0x3000000) return 4;
    if (writingVersion == 0x3000004 || writingVersion == 0x3000005) return 5;
    return 6;
}

// ---- text and look ----------------------------------------------------------------

void TextEditControl::setText(const char16_t* text)
{
    setTextString(text ? GP::String(text) : GP::String());
}

// Replaces the text without notifying listeners; the edit methods send EventTextChanged
// themselves.
void TextEditControl::setTextString(const GP::String& text)
{
    // A new text keeps an edit going, but no selection into the old one.
    clearSelection();
    // The caret is only limited from above, so the -1 that means no caret survives. A first
    // visible character beyond the new end goes back to 0, which shows the new text from its
    // start.
    if (m_caret > int32_t(text.size())) m_caret = int32_t(text.size());
    if (m_firstVisible > int32_t(text.size())) m_firstVisible = 0;
    invalidateLinesFrom(0);
    m_panel.setText(text);
    invalidate();
}

void TextEditControl::setMargin(int side, int32_t pixels)
{
    if (side < Left || side > Bottom || m_margins[side] == pixels) return;
    m_margins[side] = pixels;
    preparePane();
    clearSelection();
    invalidateLinesFrom(0);
    invalidate();
}

void TextEditControl::setFont(uint32_t fontId)
{
    // The cached lines need no explicit drop here, because lineStarts compares the font with the
    // one it last broke lines with.
    setTextFont(m_panel, fontId);
    invalidate();
}

void TextEditControl::setTextMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_margins[Left] = left;
    m_margins[Top] = top;
    m_margins[Right] = right;
    m_margins[Bottom] = bottom;
    preparePane();
    invalidateLinesFrom(0);
    invalidate();
}

// Returns a view into the panel's text or into m_stars, so it must not be kept across a text
// change. A password shows one star per UTF-16 unit, which keeps indexes into the shown and the
// real text equal.
std::u16string_view TextEditControl::shownText() const
{
    const GP::String& text = m_panel.text();
    if (!m_password) return text;
    // The stars depend on the length alone, so a change that keeps the length needs no new string.
    if (m_stars.size() != text.size()) m_stars.assign(text.size(), u'*');
    return m_stars;
}

// Drops the line starts that a change at this index may move. The index counts in the text as it
// was when the lines were broken; starts in front of the change stay valid, so lineStarts need not
// break a long text from its beginning.
void TextEditControl::invalidateLinesFrom(int32_t index)
{
    if (m_lines.empty()) return;
    // The line before the change may take back words from the changed one.
    const auto holding = std::upper_bound(m_lines.begin(), m_lines.end(), index);
    // With starts 0, 10, 20, 30 and a change at 25, upper_bound finds 30 at position 3, so two
    // starts are kept: 0 and 10. The line at 10 is then broken again and yields a new start for
    // its successor. At least the first start is kept, as it is 0 for any text.
    const size_t keep = size_t(std::max<std::ptrdiff_t>(1, (holding - m_lines.begin()) - 1));
    if (keep < m_lines.size()) m_lines.resize(keep);
    m_linesComplete = false;
}

// Returns the cache itself, valid until lines are dropped or broken again. It is never empty: even
// an empty text has the start 0. Breaking resumes at the last kept start, and it ends because
// nextLine takes at least one character per line.
const std::vector<int32_t>& TextEditControl::lineStarts() const
{
    const Font* font = m_panel.currentFont().get();
    const int32_t width = textArea().width();
    // The modes that change where lines break: stars have other widths than the text, and blanks
    // are skipped only in a multi-line field that is read-only.
    const uint32_t flags = (m_password ? 1u : 0u) | (m_skipLeadingBlanks && m_multiLine && m_readOnlyMode != 0 ? 2u : 0u);
    // The width is compared here too, so resizing the control or showing the bar breaks the lines
    // anew without a call to invalidateLinesFrom. A last start beyond the text means the cache
    // belongs to a longer text.
    if (font != m_linesFont || width != m_linesWidth || flags != m_linesFlags
        || (!m_lines.empty() && size_t(m_lines.back()) > getText().size())) {
        m_lines.clear();
        m_linesFont = font;
        m_linesWidth = width;
        m_linesFlags = flags;
        m_linesComplete = false;
    }
    if (m_linesComplete) return m_lines;
    if (m_lines.empty()) m_lines.push_back(0);
    int32_t next = 0;
    ++m_linesBroken;
    nextLine(m_lines.back(), 0, next);
    while (next >= 0) {
        m_lines.push_back(next);
        ++m_linesBroken;
        nextLine(next, 0, next);
    }
    m_linesComplete = true;
    return m_lines;
}

// The margins are subtracted without a check, so the area can be empty in a small control; paint
// tests for that before it draws text.
UIA::Rect TextEditControl::textArea() const
{
    const UIA::Rect& r = getRect();
    UIA::Rect area{r.left + m_margins[Left], r.top + m_margins[Top], r.right - m_margins[Right],
                   r.bottom - m_margins[Bottom]};
    // Lines wrap beside the pane's bar when it shows.
    if (m_multiLine && verticalBarShown()) area.right = std::min(area.right, viewport().right);
    return area;
}

// ---- lines ------------------------------------------------------------------------

int32_t TextEditControl::lineHeight() const
{
    const Font* font = m_panel.currentFont().get();
    if (!font) return 8;
    const int32_t h = font->lineHeight();
    // The default spacing is a fifth of the font height but at least 2 pixels: a height of 16
    // gives 19, a height of 8 gives 10 rather than 9. Other values of m_lineSpacing are added in
    // pixels.
    if (m_lineSpacing == 0) return std::max(h * 12 / 10, h + 2);
    if (m_lineSpacing == kSpacingFontHeight) return h;
    return h + m_lineSpacing;
}

TextEditControl::Line TextEditControl::nextLine(int32_t start, int32_t width, int32_t& next) const
{
    // Breaks off one line at start and sets next to the start of the following line, or to -1 when
    // the text ends. A positive width is that of the whole control and loses the margins here; 0
    // takes the present text area.
    next = -1;
    const std::u16string_view text = shownText();
    Line line{start, 0, 0};
    if (start < 0 || size_t(start) >= text.size()) return line;
    const std::u16string_view rest = std::u16string_view(text).substr(size_t(start));
    const int32_t available = width > 0 ? width - m_margins[Left] - m_margins[Right] : textArea().width();
    const Font* font = m_panel.currentFont().get();
    // How many characters fit, never past a line feed. Only the stretch a
    // line can hold is looked at (a character is at least a pixel wide;
    // four times that for glyphs without width): a long paragraph is not
    // searched to its end for every line.
    const size_t window = size_t(std::max(available, 1)) * 4 + 16;
    const std::u16string_view near = rest.substr(0, window);
    const std::u16string_view upToFeed = near.substr(0, near.find(u'\n'));
    // Without a font each character counts as 8 pixels wide, here as in the other measuring
    // methods.
    int32_t fit = font ? font->charIndexAtWidth(upToFeed, available, true) : available / 8;
    fit = std::min<int32_t>(fit, int32_t(upToFeed.size()));
    int32_t length = 0;
    // At least one character is taken even when none fits, so that loops over the lines advance in
    // a field that is too narrow. This is also how an empty line consumes its line feed.
    if (fit <= 0) {
        length = 1;
    } else {
        // Looks back from the last fitting character for a break; a word longer than the line
        // finds none and is cut at the full width. In "hello world" with room for 8, the blank at
        // 5 ends the line after 6 characters and "world" follows. With room for exactly 5, the
        // blank does not fit and begins the next line.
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
    // The line feed belongs to the line's length but not to its width, which alignment uses.
    const std::u16string_view measured = shown.substr(0, shown.find(u'\n'));
    line.width = font ? font->measureText(measured) : 8 * int32_t(measured.size());
    // Skipped blanks belong to neither line's length, so a line's start plus its length can be
    // less than the next start. Code that needs a line's end as a caret place uses the next start
    // instead.
    int32_t following = start + length;
    if (m_skipLeadingBlanks && m_multiLine && m_readOnlyMode != 0)
        while (size_t(following) < text.size() && text[size_t(following)] == u' ') ++following;
    if (size_t(following) < text.size()) next = following;
    return line;
}

int32_t TextEditControl::lineCount() const { return int32_t(lineStarts().size()); }

int32_t TextEditControl::currentFrame() const
{
    // A frame index other than 0 overrides the states. With four frames, of which one is for
    // disabled and one for focus, a disabled field shows frame 3, a focused one frame 2 and
    // otherwise frame 0.
    if (m_frameIndex != 0) return m_frameIndex;
    const UIA::Picture* picture = m_panel.picture();
    if (!picture) return 0;
    const int32_t frames = int32_t(picture->effectiveFrameCount());
    if (m_disabledFrame && !isEnabled()) return std::max(0, frames - 1);
    // The focus frame is the last, or the one before a disabled frame.
    if (m_showFocusFrame && m_holdsKeyboard) return std::max(0, frames - (m_disabledFrame ? 2 : 1));
    return 0;
}

// ---- Control ----------------------------------------------------------------------

void TextEditControl::setForm(Form* form)
{
    ScrollablePaneControl::setForm(form);
    preparePane();
    resolveTextPanel(m_panel);
    // The looks are applied once a font has been resolved; until then they stay pending for a
    // later call.
    if (Font* font = m_panel.currentFont().get(); font && m_pendingLooks) {
        // A version-2 record's looks: its colour serves both the selection
        // and the caret, always opaque.
        font->setSelectedGlyphsPicture(m_pendingSelectedGlyphs);
        font->setSelectionBackground(m_pendingColour | 0xFF000000u);
        font->setCaretColour(m_pendingColour | 0xFF000000u);
        font->setCaretPicture(m_pendingCaret);
        m_pendingLooks = false;
    }
    // The panel may adjust the rectangle, so it works on a copy that is then set back.
    UIA::Rect rect = getRect();
    m_panel.fitRect(rect);
    setRect(rect);
    // The caret's blink; id 1, as the pane's held-arrow repeat owns id 0.
    if (form) addTick(kBlinkTick, 10);
}

void TextEditControl::detachFromForm()
{
    removeTick(kBlinkTick);
    releaseTextPanel(m_panel);
    ScrollablePaneControl::detachFromForm();
}

// Draws the panel, then the bar, then the text clipped to the text area. In a single-line field it
// also moves m_firstVisible so that the caret is in view, so the sideways scroll position is
// settled here and not in the key handlers.
void TextEditControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    m_panel.draw(picture, rect, currentFrame(), rect);
    if (m_multiLine) {
        // The pane is laid out before textArea is asked below, because a visible bar narrows the
        // area in which lines wrap.
        layout();
        paintBars(picture, GP::UpdateRegion(GP::RegionRect{rect.left, rect.top, rect.right, rect.bottom}));
    }
    Font* font = m_panel.currentFont().get();
    if (!font) return;
    const UIA::Rect area = textArea();
    if (area.isEmpty()) return;
    UIA::PictureClipScope inside(picture, area);
    const std::u16string_view text = shownText();
    const int32_t fontHeight = font->lineHeight();
    const uint32_t horizontal = m_panel.horizontalAlignment();
    const uint32_t vertical = m_panel.verticalAlignment();
    // Centring rounds up: a text of 41 pixels in an area of 100 starts 30 pixels in.
    const auto alignedX = [&](int32_t width) {
        if (horizontal == 1) return area.left + (area.width() - width + 1) / 2;
        if (horizontal == 2) return area.left + area.width() - width;
        return area.left;
    };
    // Plain names, not a structured binding: the lambdas below capture them,
    // which clang 14 refuses for a binding.
    const auto selection = getSelection();
    const int32_t selStart = selection.first;
    const int32_t selEnd = selection.second;
    const bool editing = m_state != Idle;
    // One line in up to three runs: before, inside and after the selection.
    const auto drawLine = [&](int32_t x, int32_t y, int32_t height, int32_t start, std::u16string_view shown) {
        const int32_t end = start + int32_t(shown.size());
        // Brings the selection into this line. For a line of 8 characters starting at 10 and a
        // selection from 5 to 14, a is 0 and b is 4: nothing before, four selected characters,
        // four after. A selection wholly outside the line gives a equal to b.
        const int32_t a = std::clamp(selStart, start, end) - start;
        const int32_t b = std::clamp(selEnd, start, end) - start;
        if (selStart < 0 || a == b) {
            font->drawText(picture, x, y, area.right - x, height, shown);
            return;
        }
        const int32_t xa = x + font->measureText(shown.substr(0, size_t(a)));
        const int32_t xb = x + font->measureText(shown.substr(0, size_t(b)));
        font->drawText(picture, x, y, xa - x, height, shown.substr(0, size_t(a)));
        font->drawSelectedText(picture, xa, y, std::min(xb, area.right) - xa, height,
                               shown.substr(size_t(a), size_t(b - a)));
        font->drawText(picture, xb, y, area.right - xb, height, shown.substr(size_t(b)));
    };
    if (!m_multiLine) {
        if (!editing && m_firstVisible == 0 && !m_panel.ellipsis().empty()) {
            // A text too long for the field is shortened by the caption's
            // own rule.
            m_panel.drawText(picture, area, text.data(), false, 0);
            return;
        }
        // A single-line field shows its text only up to the first line feed, though the text
        // itself may hold more, as pasting keeps line feeds.
        const int32_t lineLength = int32_t(text.find(u'\n') == std::u16string_view::npos ? text.size() : text.find(u'\n'));
        if (editing && lineLength > 0) {
            // Keep the caret inside the field.
            const int32_t caretIndex = std::clamp(m_caret, 0, lineLength);
            if (caretIndex < m_firstVisible) m_firstVisible = caretIndex;
            if (area.left + xInLine(m_firstVisible, caretIndex) >= area.right) {
                // As many characters before the caret as the field holds,
                // counted back from the caret: stepping forward from the
                // start would measure a long text once per character.
                int32_t first = caretIndex;
                int32_t width = 0;
                while (first > m_firstVisible) {
                    const int32_t previous = previousIndex(first);
                    const int32_t w = xInLine(previous, first);
                    // With an area of 100 pixels, characters of 10 and the caret at 30, the loop
                    // stops after nine characters, since a tenth would reach 100. The first
                    // visible character becomes 21 and the caret stands at pixel 90, still inside.
                    if (width + w >= area.width()) break;
                    width += w;
                    first = previous;
                }
                m_firstVisible = first;
            }
        }
        // While no edit runs, the adjustment above is skipped, so the start is limited to the line
        // here before it is used to cut the text.
        const int32_t first = std::min(m_firstVisible, lineLength);
        const std::u16string_view line = std::u16string_view(text).substr(size_t(first), size_t(lineLength - first));
        int32_t y = area.top;
        if (vertical == 1) y += (area.height() - fontHeight) / 2;
        if (vertical == 2) y += area.height() - fontHeight;
        // Alignment holds only while the text shows from its start; a scrolled text begins at the
        // left edge. hitTest makes the same distinction.
        const int32_t x = first == 0 ? alignedX(font->measureText(line)) : area.left;
        drawLine(x, y, area.bottom - y, first, line);
        if (editing && m_caretShown && m_caret >= first)
            font->drawCaret(picture, x + font->measureText(line.substr(0, size_t(std::min(m_caret, lineLength) - first))), y);
        return;
    }
    const int32_t step = lineHeight();
    const int32_t lines = lineCount();
    int32_t y = area.top + offsetY();
    // The last line counts with the font's height, without the spacing below it: three lines at a
    // step of 19 with a font of 16 make 54.
    const int32_t block = (lines - 1) * step + fontHeight;
    if (vertical == 1) y += (area.height() - block) / 2;
    if (vertical == 2) y += area.height() - block;
    const int32_t caretAt = caretLine();
    const std::vector<int32_t>& starts = lineStarts();
    // Lines scrolled out above are skipped, not measured.
    int32_t index = 0;
    // If y lies 45 pixels above the area and a line takes 19, two lines are skipped and y moves
    // down by 38. The third line then starts 7 pixels above the area and the clip cuts its top.
    if (y < area.top && step > 0) index = std::min<int32_t>((area.top - y) / step, lines - 1);
    y += index * step;
    int32_t start = starts[size_t(index)];
    while (start >= 0 && y < area.bottom) {
        int32_t next = -1;
        const Line line = nextLine(start, 0, next);
        std::u16string_view shown = std::u16string_view(text).substr(size_t(line.start), size_t(line.length));
        shown = shown.substr(0, shown.find(u'\n'));
        const int32_t x = alignedX(line.width);
        drawLine(x, y, std::min(step, area.bottom - y), start, shown);
        // At a wrap one index is both the end of a line and the start of the next, so the index
        // alone would draw two carets. caretLine has decided which line shows it.
        if (editing && m_caretShown && index == caretAt && m_caret >= start) {
            // A caret at a line's end may lie behind the line feed or skipped blanks, which are
            // not part of the shown text.
            const int32_t inLine = std::min<int32_t>(m_caret - start, int32_t(shown.size()));
            font->drawCaret(picture, x + font->measureText(shown.substr(0, size_t(inLine))), y);
        }
        y += step;
        start = next;
        ++index;
    }
}

// ---- editing ----------------------------------------------------------------------

void TextEditControl::setReadOnlyMode(int32_t mode)
{
    // Mode 0 is editable, 2 lets the text be selected and copied but not changed, and any other
    // value becomes 1, in which mouse presses are ignored.
    if (mode != 0 && mode != 2) mode = 1;
    // A running edit is committed while the old mode still holds, so its text reaches the
    // listeners instead of staying in an edit that no longer takes keys.
    if (mode != 0 && m_state == Editing) commitEdit(0, nullptr);
    update(m_readOnlyMode, mode);
}

// Steps over a surrogate pair as one character: in a text of one letter and one pair, 3 goes to 1
// and then to 0. An index beyond the end is first brought to the end.
int32_t TextEditControl::previousIndex(int32_t index) const
{
    const GP::String& text = getText();
    if (index <= 0) return 0;
    index = std::min(index, int32_t(text.size())) - 1;
    if (index > 0 && isLow(text[size_t(index)]) && isHigh(text[size_t(index - 1)])) --index;
    return index;
}

// The counterpart of previousIndex: in the same text, 1 goes to 3. Negative input counts as 0, and
// the end stays the end.
int32_t TextEditControl::nextIndex(int32_t index) const
{
    const GP::String& text = getText();
    const int32_t length = int32_t(text.size());
    if (index >= length) return length;
    index = std::max(index, 0) + 1;
    if (index < length && isLow(text[size_t(index)]) && isHigh(text[size_t(index - 1)])) ++index;
    return index;
}

// Returns the ends in ascending order, the second one exclusive, whichever way the selection was
// made; -1 for both means there is none. Relative ends count from the first visible character and
// can be negative when the selection begins out of view.
std::pair<int32_t, int32_t> TextEditControl::getSelection(bool relative) const
{
    if (!hasSelection()) return {-1, -1};
    int32_t start = std::min(m_anchor, m_selectionEnd);
    int32_t end = std::max(m_anchor, m_selectionEnd);
    if (relative) start -= m_firstVisible, end -= m_firstVisible;
    return {start, end};
}

void TextEditControl::setCaret(int32_t index)
{
    m_caret = std::clamp(index, 0, int32_t(getText().size()));
    // Never between the halves of a pair.
    if (m_caret > 0 && size_t(m_caret) < getText().size() && isLow(getText()[size_t(m_caret)])
        && isHigh(getText()[size_t(m_caret - 1)]))
        --m_caret;
    invalidate();
}

// The ends may come in either order, and the caret stays where it is. Negative ends become 0, so
// this cannot be used to remove a selection; clearSelection does that.
void TextEditControl::setSelection(int32_t anchor, int32_t end)
{
    const GP::String& text = getText();
    const int32_t length = int32_t(text.size());
    // Ends between the halves of a pair move before it, so a copy never
    // carries half a character.
    const auto snap = [&](int32_t i) {
        i = std::clamp(i, 0, length);
        if (i > 0 && i < length && isLow(text[size_t(i)]) && isHigh(text[size_t(i - 1)])) --i;
        return i;
    };
    m_anchor = snap(anchor);
    m_selectionEnd = snap(end);
    invalidate();
}

// The caret goes to the start, not to the selection's end, so that paint shows the beginning of a
// long single-line text.
void TextEditControl::selectAll()
{
    m_anchor = 0;
    m_selectionEnd = int32_t(getText().size());
    m_caret = 0;
    invalidate();
}

// Words end at blanks, carriage returns and line feeds, so punctuation belongs to the word. In
// "one two", index 5 scans back to the blank at 3 and selects from 4 to 7.
void TextEditControl::selectWordAt(int32_t index)
{
    const GP::String& text = getText();
    const int32_t length = int32_t(text.size());
    index = std::clamp(index, 0, length);
    int32_t start = 0;
    for (int32_t i = std::min(index, length - 1); i > 0; --i) {
        if (isSeparator(text[size_t(i)])) {
            start = i + 1;
            break;
        }
    }
    auto wordEnd = [&](int32_t from) {
        for (int32_t i = from; i < length; ++i)
            if (isSeparator(text[size_t(i)])) return i;
        return length;
    };
    int32_t end = wordEnd(index);
    // A hit on the blank itself finds an end no later than the start, so the word behind the blank
    // is taken: index 3 in "one two" also selects from 4 to 7.
    if (end <= start) end = wordEnd(start);
    m_anchor = start;
    m_caret = m_selectionEnd = end;
    invalidate();
}

// Keeps the text that cancelEdit restores. Callers do this only when leaving Idle; a second call
// during an edit would replace the original with a half-edited text.
void TextEditControl::saveBackup()
{
    m_backup = getText();
    m_afterLineEnd = false;
}

// A caret of -1 means no place is set; code that inserts text treats it as 0.
void TextEditControl::resetEditing()
{
    m_caret = -1;
    clearSelection();
    m_afterLineEnd = false;
    m_firstVisible = 0;
}

// Starts an edit with the whole text selected, or returns false for a point outside the control.
// Coming from Selecting it saves no new backup, as the mouse press has done so already.
bool TextEditControl::beginEdit(UIA::Point point)
{
    if (!getRect().contains(point)) return false;
    if (m_state == Idle) {
        saveBackup();
        beginTouch(0, nullptr);
    }
    if (m_state != Editing) {
        selectAll();
        m_state = Editing;
        takeKeyboard();
        invalidate();
    }
    // Tells the mouse release that may follow to leave the selection alone; otherwise it would
    // place the caret and clear it.
    m_enteredByClick = true;
    return true;
}

// Also notifies listeners when no edit is running, unless m_notifyOnlyWhileEditing is set. The
// cause is passed on as given and may be null.
void TextEditControl::commitEdit(int32_t sourceType, const void* input)
{
    const bool editing = m_state != Idle;
    if (m_notifyOnlyWhileEditing && !editing) return;
    // Idle comes before the keyboard is given back: losing the keyboard leads to
    // keyboardControlLost, which would commit a second time if the state were still Editing.
    m_state = Idle;
    giveKeyboardBack();
    TextCommitEvent commit;
    commit.causeType = sourceType;
    commit.cause = input;
    commit.text = getText();
    // The event lives on the stack, so listeners must not keep the pointer. The caret and
    // selection are still in place at this moment and are reset only afterwards.
    notifyListeners(EventValueChanged, &commit);
    resetEditing();
    if (editing) cancelTouch(sourceType, input);
    invalidate();
}

// Puts the backup back without sending EventValueChanged or EventTextChanged. It relies on
// saveBackup having run when the edit began.
void TextEditControl::cancelEdit()
{
    invalidateLinesFrom(0);
    m_panel.setText(m_backup);
    resetEditing();
    // Idle first: giving the keyboard back tells this field it lost it,
    // which must not commit the text just thrown away.
    m_state = Idle;
    giveKeyboardBack();
    invalidate();
}

void TextEditControl::keyboardControlLost()
{
    // The flag falls before the commit, so that giveKeyboardBack, which the commit calls, does not
    // take the keyboard as still held. A selection being dragged is not committed, only a state of
    // Editing.
    if (m_holdsKeyboard) {
        m_holdsKeyboard = false;
        invalidate();
    }
    if (m_state == Editing) commitEdit(0, nullptr);
}

void TextEditControl::takeKeyboard()
{
    // Names the base class, since this class has a beginEdit of its own that takes a point and
    // would start an edit.
    Control::beginEdit();
    if (!m_holdsKeyboard) {
        m_holdsKeyboard = true;
        invalidate();
    }
}

void TextEditControl::giveKeyboardBack()
{
    // The flag is cleared before endEdit, because that call may report the loss back to this
    // control.
    const bool held = m_holdsKeyboard;
    m_holdsKeyboard = false;
    endEdit();
    if (held) invalidate();
}

// Sent for single changes during an edit, whereas EventValueChanged carries the committed text.
void TextEditControl::textChanged() { notifyListeners(EventTextChanged, nullptr); }

// changedAt must be the first index at which old and new text differ; a later one would leave
// outdated line starts in the cache. Caret, selection and notification are left to the caller.
void TextEditControl::replaceText(GP::String text, int32_t changedAt)
{
    invalidateLinesFrom(changedAt);
    m_panel.setText(text);
    invalidate();
}

// Returns the index behind the inserted text, for the caller to store as the caret: three
// characters at 5 give 8. Listeners are told before that, so they still see the old caret.
int32_t TextEditControl::insertText(const GP::String& inserted, int32_t index)
{
    GP::String text = getText();
    index = std::clamp(index, 0, int32_t(text.size()));
    text.insert(size_t(index), inserted);
    replaceText(std::move(text), index);
    textChanged();
    return index + int32_t(inserted.size());
}

// Leaves the anchor and end as they were, now naming a range that is gone, so callers follow it
// with clearSelection.
void TextEditControl::deleteSelection()
{
    if (!hasSelection()) return;
    const auto [start, end] = getSelection();
    GP::String text = getText();
    text.erase(size_t(start), size_t(end - start));
    replaceText(std::move(text), start);
    m_caret = start;
    if (!m_multiLine && m_firstVisible > m_caret) m_firstVisible = m_caret;
    textChanged();
}

// The start is read before the deletion. With a selection, listeners hear of two changes, the
// removal and the insertion, and the caller still has to clear the selection.
void TextEditControl::replaceSelection(const GP::String& inserted)
{
    const int32_t start = hasSelection() ? getSelection().first : std::max(m_caret, 0);
    deleteSelection();
    m_caret = insertText(inserted, start);
    if (!m_multiLine && m_firstVisible > m_caret) m_firstVisible = m_caret;
}

void TextEditControl::copy()
{
    if (m_password || !hasSelection()) return;
    const auto [start, end] = getSelection();
    UIA::setClipboard(UIA::TextClipBoardFormat(getText().substr(size_t(start), size_t(end - start))));
}

void TextEditControl::cut()
{
    // A password is refused here as well: copy would not store it, and the deletion would then
    // lose the text.
    if (m_password || m_state != Editing || !hasSelection()) return;
    copy();
    deleteSelection();
    clearSelection();
    invalidate();
}

void TextEditControl::paste()
{
    if (m_state != Editing) return;
    UIA::TextClipBoardFormat format;
    if (!UIA::getClipboard(format)) return;
    // Pasted text goes in as it is: line feeds and all.
    if (hasSelection()) {
        // An empty clipboard text still replaces the selection and so deletes it; without a
        // selection it does nothing.
        replaceSelection(format.text());
        clearSelection();
    } else if (!format.text().empty()) {
        m_caret = insertText(format.text(), std::max(m_caret, 0));
    }
    invalidate();
}

// ---- lines and hit testing ----------------------------------------------------------

TextEditControl::Line TextEditControl::lineAt(int32_t n) const
{
    // A number outside the text gives the first or the last line; at least one line exists even
    // for an empty text.
    const std::vector<int32_t>& starts = lineStarts();
    n = std::clamp(n, 0, int32_t(starts.size()) - 1);
    int32_t next = -1;
    return nextLine(starts[size_t(n)], 0, next);
}

// A place above the text counts as the first line, and a place below the last line gives -1.
int32_t TextEditControl::lineAtY(int32_t y) const
{
    const int32_t inside = y - textArea().top - offsetY();
    if (inside < 0) return 0;
    const int32_t line = inside / std::max(1, lineHeight());
    return line < lineCount() ? line : -1;
}

int32_t TextEditControl::textHeight(int32_t width) const
{
    // Counts lines without the cache, because the width asked for may differ from the present one.
    // One line takes the bare font height, several take the spaced height: with a font of 16, a
    // step of 19 and margins of 2 and 2, one line gives 20 and three give 61.
    int32_t lines = 1;
    int32_t next = 0;
    nextLine(0, width, next);
    while (next >= 0) {
        ++lines;
        nextLine(next, width, next);
    }
    const Font* font = m_panel.currentFont().get();
    const int32_t single = font ? font->lineHeight() : 8;
    return (lines == 1 ? single : lines * lineHeight()) + m_margins[Top] + m_margins[Bottom];
}

UIA::Size TextEditControl::preferredSize(int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                         int32_t maxHeight) const
{
    const UIA::Rect& rect = getRect();
    const Font* font = m_panel.currentFont().get();
    if (!font) return UIA::Size{rect.width(), rect.height()};
    const int32_t across = m_margins[Left] + m_margins[Right];
    const int32_t down = m_margins[Top] + m_margins[Bottom];
    int32_t width = 0, height = 0;
    if (m_multiLine) {
        // Wrapped at the maximum width, or not at all without one.
        const int32_t wrap = maxWidth > 0 ? maxWidth : INT32_MAX / 2;
        int32_t widest = 0;
        int32_t next = 0;
        int32_t start = 0;
        while (start >= 0) {
            widest = std::max(widest, nextLine(start, wrap, next).width);
            start = next;
        }
        width = widest + across;
        height = textHeight(wrap);
        if (maxWidth > 0 && width > maxWidth) {
            width = maxWidth;
            height = textHeight(maxWidth);
        }
    } else {
        const std::u16string_view text = shownText();
        width = font->measureText(text.substr(0, text.find(u'\n'))) + across;
        height = font->lineHeight() + down;
        if (maxWidth > 0) width = std::min(width, maxWidth);
    }
    // The lower limits are applied after the upper ones, so a minimum wins over a smaller maximum.
    // A limit of 0 or less is no limit.
    if (maxHeight > 0) height = std::min(height, maxHeight);
    if (minWidth > 0) width = std::max(width, minWidth);
    if (minHeight > 0) height = std::max(height, minHeight);
    return UIA::Size{width, height};
}

int32_t TextEditControl::caretLine() const
{
    if (!m_multiLine) return 0;
    const std::vector<int32_t>& starts = lineStarts();
    int32_t line = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        if (starts[i] > m_caret || (starts[i] == m_caret && m_afterLineEnd)) break;
        line = int32_t(i);
    }
    return line;
}

// index must not be less than lineStart, since their difference becomes an unsigned length. The
// shown text is measured, so a password gives the width of its stars.
int32_t TextEditControl::xInLine(int32_t lineStart, int32_t index) const
{
    const std::u16string_view text = shownText();
    const std::u16string_view part = std::u16string_view(text).substr(size_t(lineStart), size_t(index - lineStart));
    const Font* font = m_panel.currentFont().get();
    return font ? font->measureText(part) : 8 * int32_t(part.size());
}

int32_t TextEditControl::indexAtX(int32_t lineStart, int32_t lineLength, int32_t x) const
{
    const std::u16string_view text = shownText();
    std::u16string_view line = std::u16string_view(text).substr(size_t(lineStart), size_t(lineLength));
    line = line.substr(0, line.find(u'\n'));
    if (x <= 0) return lineStart;
    const Font* font = m_panel.currentFont().get();
    // The character whose left half holds x lies before the caret place.
    int32_t best = int32_t(line.size());
    for (int32_t i = 0; i < int32_t(line.size()); ++i) {
        const int32_t left = font ? font->measureText(line.substr(0, size_t(i))) : 8 * i;
        const int32_t right = font ? font->measureText(line.substr(0, size_t(i) + 1)) : 8 * (i + 1);
        // Each character is split at its middle. With characters of 8 pixels, an x of 11 lies left
        // of the second one's middle at 12 and gives place 1, while 12 gives place 2. An x behind
        // the last character gives the line's end.
        if (x < (left + right + 1) / 2) {
            best = i;
            break;
        }
    }
    int32_t index = lineStart + best;
    // The pair is looked up in the real text, because in a password the shown one holds only
    // stars.
    if (index > 0 && size_t(index) < text.size() && isLow(getText()[size_t(index)])
        && isHigh(getText()[size_t(index - 1)]))
        --index;
    return index;
}

// Turns a point into a caret index. Points above a multi-line text give 0 and points below it give
// the text's length; afterLineEnd may be null when the caller only needs the index.
int32_t TextEditControl::hitTest(UIA::Point point, bool* afterLineEnd) const
{
    if (afterLineEnd) *afterLineEnd = false;
    const UIA::Rect area = textArea();
    const int32_t length = int32_t(getText().size());
    if (m_multiLine) {
        const std::vector<int32_t>& starts = lineStarts();
        const int32_t y = point.y - area.top - offsetY();
        if (y < 0) return 0;
        const int32_t line = y / std::max(1, lineHeight());
        if (line >= int32_t(starts.size())) return length;
        const int32_t start = starts[size_t(line)];
        const int32_t end = size_t(line + 1) < starts.size() ? starts[size_t(line + 1)] : length;
        const int32_t index = indexAtX(start, end - start, point.x - area.left);
        // The end is the next line's start and so includes a line feed. In "ab" and "cd" parted by
        // a feed, a point right of "ab" gives index 2, which reaches 3 - 1, so 3 is returned with
        // afterLineEnd set.
        int32_t lineEnd = end;
        // A caret past the last character of a line that is followed by
        // another stands before that one's start, shown at this line's end.
        if (index >= lineEnd - (end > start && getText()[size_t(end - 1)] == u'\n' ? 1 : 0)) {
            if (afterLineEnd) *afterLineEnd = size_t(line + 1) < starts.size();
            return lineEnd;
        }
        return index;
    }
    int32_t x = point.x - area.left;
    if (m_firstVisible == 0) {
        // Undoes the alignment that paint applied, which matters only while the text is narrower
        // than the field. A scrolled text instead adds the width hidden on the left.
        const int32_t free = area.width() - xInLine(0, length);
        if (m_panel.horizontalAlignment() == 1 && free > 0) x -= free / 2;
        if (m_panel.horizontalAlignment() == 2 && free > 0) x -= free;
    } else {
        x += xInLine(0, m_firstVisible);
    }
    int32_t index = indexAtX(0, length, x);
    return std::clamp(index, 0, length);
}

// ---- dragging text ---------------------------------------------------------------------

bool TextEditControl::canDragAt(UIA::Point point)
{
    // A selection can be dragged out of an editable field during an edit, or out of a selectable
    // read-only one at rest. The point must be on the selected text; the place behind its last
    // character does not count.
    if (!m_dragOut || m_password || !hasSelection()) return false;
    if (!((m_readOnlyMode == 0 && m_state == Editing) || (m_readOnlyMode == 2 && m_state == Idle))) return false;
    const auto [start, end] = getSelection();
    const int32_t index = hitTest(point);
    return index >= start && index < end;
}

bool TextEditControl::canStartDrag(const UIA::MouseEvent& event) { return canDragAt(UIA::Point{event.x, event.y}); }

bool TextEditControl::startTextDrag()
{
    if (!hasSelection() || m_password) return false;
    const auto [start, end] = getSelection();
    GP::String dragged;
    // Line feeds are left out of the dragged text; a selection of nothing but line feeds starts no
    // drag.
    for (char16_t c : std::u16string_view(getText()).substr(size_t(start), size_t(end - start)))
        if (c != u'\n') dragged.push_back(c);
    if (dragged.empty()) return false;
    Font* font = m_panel.currentFont().get();
    const int32_t width = std::max(1, font ? font->measureText(dragged) : 8 * int32_t(dragged.size()));
    const int32_t height = std::max(1, lineHeight());
    UIA::DragImage image;
    // If the picture cannot be made, the drag goes ahead without one. It is a member, so the
    // pointer in the drag image stays valid after this method returns.
    if (m_dragImage.resize(width, height, true)) {
        m_dragImage.fill(0);
        if (font) font->drawText(m_dragImage, 0, 0, width, height, dragged);
        image.picture = &m_dragImage;
        image.hotSpotX = width / 2;
        image.hotSpotY = height / 2;
    }
    UIA::startDragDrop(UIA::TextClipBoardFormat(dragged), UIA::DropEffectCopy, image.picture ? &image : nullptr);
    return true;
}

// ---- input ----------------------------------------------------------------------------

bool TextEditControl::handleEvent(int32_t type, void* event)
{
    // A multi-line field's bar takes its own presses, drags and the wheel.
    if (m_multiLine && handlePaneEvent(type, event) && type != UIA::EventTimer) return true;
    // The pane has been offered the timer too, but its answer does not end the event, so that the
    // caret keeps blinking beside the repeat of a held arrow.
    if (type == UIA::EventTimer) {
        if (m_state == Idle) return Control::handleEvent(type, event);
        m_caretShown = !m_caretShown;
        invalidate();
        return true;
    }
    if (type >= 1000 && type <= 1099 && onMouse(type, event)) return true;
    if (type == UIA::EventDragOver || type == UIA::EventDrop) {
        auto* drag = static_cast<UIA::DragDropEvent*>(event);
        // Only an editable field takes drops, and only those that offer text.
        if (!drag || m_readOnlyMode != 0 || !drag->hasFormat(UIA::ClipboardFormatText)) return false;
        if (type == UIA::EventDragOver) {
            drag->setResult(this, UIA::DropEffectCopy);
            return true;
        }
        UIA::TextClipBoardFormat dropped;
        if (!drag->getData(dropped)) return false;
        // The selection goes first, as its indexes would not move along with the inserted text.
        // The drop place is worked out from the text as it was before the insertion.
        clearSelection();
        m_caret = insertText(dropped.text(), hitTest(UIA::Point{drag->x, drag->y}, &m_afterLineEnd));
        invalidate();
        return true;
    }
    if (type >= 1100 && type <= 1199) {
        if (onKey(type, event)) return true;
        return Control::handleEvent(type, event);
    }
    return Control::handleEvent(type, event);
}

bool TextEditControl::onMouse(int32_t type, void* event)
{
    if (event && type >= UIA::EventMouse && type <= UIA::EventMouseLeave) {
        // A press on the selection may become a drag of it.
        const int32_t answer = handleDragEvent(type, event);
        // While the press is undecided, the caret and selection stay untouched. A drag that does
        // not start falls through to the normal handling below.
        if (answer == Wait) return true;
        if (answer == StartDrag && startTextDrag()) return true;
    }
    if (type == UIA::EventMouseDrag || type == UIA::EventMouseMove) {
        if (m_state != Selecting || m_readOnlyMode != 0 || !event) return false;
        const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
        // The anchor is set on the first move, not on the press, so a plain click leaves no
        // selection.
        if (m_anchor < 0) m_anchor = m_caret;
        const int32_t hit = hitTest(UIA::Point{move->x, move->y}, &m_afterLineEnd);
        if (hit != m_caret) {
            m_caret = m_selectionEnd = hit;
            scrollToCaret();
            invalidate();
        }
        return true;
    }
    if (type != UIA::EventMouse || !event) return false;
    auto* mouse = static_cast<UIA::MouseEvent*>(event);
    if (mouse->button != UIA::MouseLeft || m_readOnlyMode == 1) return false;
    const UIA::Point point{mouse->x, mouse->y};
    switch (mouse->action) {
    case UIA::MouseDown:
        // A press during an edit keeps the first backup, so Esc still returns to the text before
        // the whole edit.
        if (m_state == Idle) saveBackup();
        m_state = Selecting;
        // The capture keeps moves and the release coming to this field when the pointer leaves it.
        captureMouse();
        m_caret = hitTest(point, &m_afterLineEnd);
        clearSelection();
        m_caretShown = true;
        m_enteredByClick = false;
        invalidate();
        return true;
    case UIA::MouseUp:
        if (m_state == Selecting) {
            releaseMouseCapture();
            // Without an edit to start, the selectable read-only field returns to Idle, where
            // Ctrl+C and dragging the selection out work.
            if (m_readOnlyMode == 2) {
                m_state = Idle;
            } else {
                m_state = Editing;
                takeKeyboard();
                beginTouch(UIA::EventMouse, mouse);
            }
        } else if (m_state == Editing) {
            // This release belongs to the click that began the edit or to a double click, so the
            // selection made there stays. Later releases place the caret.
            if (m_enteredByClick) {
                m_enteredByClick = false;
            } else {
                m_caret = hitTest(point, &m_afterLineEnd);
                clearSelection();
                m_caretShown = true;
                invalidate();
            }
        }
        return true;
    case UIA::MouseDoubleClick:
        if (m_state == Idle) saveBackup();
        if (m_doubleClickMode == 0)
            selectAll();
        else
            selectWordAt(hitTest(point));
        if (m_readOnlyMode == 0) {
            // Must come before the state changes, as the test for Idle decides whether a new edit
            // begins.
            if (m_state == Idle) beginTouch(UIA::EventMouse, mouse);
            m_state = Editing;
            takeKeyboard();
        }
        m_enteredByClick = true;
        invalidate();
        return true;
    default: return false;
    }
}

bool TextEditControl::onKey(int32_t type, void* event)
{
    if (!event) return false;
    if (type == UIA::EventChar) {
        if (m_state == Idle) return false;
        return onChar(static_cast<const char16_t*>(event));
    }
    if (type != UIA::EventKeyDown) return false;
    return onKeyDown(*static_cast<const UIA::KeyEvent*>(event), event);
}

// Returning false passes the key on to the base class. The text is held by reference while length
// is taken once, so neither may be relied on after a change.
bool TextEditControl::onKeyDown(const UIA::KeyEvent& key, void* event)
{
    const uint32_t code = key.keyCode & UIA::KeyCodeKeyMask;
    const bool ctrl = (key.keyCode & UIA::ModifierCtrl) != 0;
    const bool shift = (key.keyCode & UIA::ModifierShift) != 0;
    // Copying works without an edit; the other shortcuts need the state Editing.
    if (ctrl && code == 'C' && m_state == Idle && m_readOnlyMode != 1 && hasSelection()) {
        copy();
        return true;
    }
    if (m_readOnlyMode != 0 || m_state == Idle) return false;
    const GP::String& text = getText();
    const int32_t length = int32_t(text.size());
    m_caret = std::clamp(m_caret, 0, length);
    if (m_state == Editing && ctrl) {
        switch (code) {
        case 'A': selectAll(); return true;
        case 'C': copy(); return true;
        case 'V': paste(); return true;
        case 'X': cut(); return true;
        default: break;
        }
    }
    // Runs before a caret move, so that Shift fixes the anchor at the old place, and extend runs
    // after it to set the end. From caret 5, Shift and two steps right give anchor 5 and end 7.
    // Without Shift the selection is dropped.
    const auto prepare = [&] {
        if (!shift)
            clearSelection();
        else if (m_anchor < 0)
            m_anchor = m_selectionEnd = m_caret;
    };
    const auto extend = [&] {
        if (shift) m_selectionEnd = m_caret;
        scrollToCaret();
        m_caretShown = true;
        invalidate();
        return true;
    };
    switch (code) {
    case KeyEsc:
        cancelTouch(UIA::EventKeyDown, event);
        cancelEdit();
        return true;
    case KeyBackspace:
        m_afterLineEnd = false;
        if (hasSelection()) {
            deleteSelection();
            clearSelection();
        } else if (m_caret > 0) {
            const int32_t from = previousIndex(m_caret);
            GP::String changed = text;
            changed.erase(size_t(from), size_t(m_caret - from));
            replaceText(std::move(changed), from);
            m_caret = from;
            if (m_firstVisible > m_caret) m_firstVisible = m_caret;
        }
        scrollToCaret();
        invalidate();
        textChanged();
        return true;
    case KeyEnter:
        // Plain Enter is left unhandled in a multi-line field so that its character can reach
        // onChar, which inserts a line feed. Ctrl+Enter commits instead.
        if (m_multiLine && !ctrl) return false;
        [[fallthrough]];
    case KeyTab:
        commitEdit(UIA::EventKeyDown, event);
        return true;
    case KeyDelete:
        m_afterLineEnd = false;
        if (hasSelection()) {
            deleteSelection();
            clearSelection();
        } else if (m_caret < length) {
            GP::String changed = text;
            changed.erase(size_t(m_caret), size_t(nextIndex(m_caret) - m_caret));
            replaceText(std::move(changed), m_caret);
        }
        invalidate();
        textChanged();
        return true;
    default: break;
    }

    // Caret moves.
    const bool atStart = m_caret == 0 && (code == KeyHome || code == KeyLeft);
    // A caret shown at the end of the line above is not yet at the end for this purpose: the key
    // must first bring it down to its own line.
    const bool atEnd = m_caret == length && (code == KeyEnd || code == KeyRight) && !m_afterLineEnd;
    if (atStart || atEnd) {
        // Right or End with nothing to deselect is left to the base class, while the matching keys
        // at the start are always taken.
        if (atEnd && (shift || !hasSelection())) return false;
        if (!shift && hasSelection()) {
            clearSelection();
            invalidate();
        }
        return true;
    }
    // A copy, so the positions stay fixed while the caret moves. It stays empty in a single-line
    // field, where lineEnd then gives the text's length.
    std::vector<int32_t> starts;
    int32_t line = 0;
    if (m_multiLine) {
        starts = lineStarts();
        line = caretLine();
    }
    const auto lineEnd = [&](int32_t n) { return size_t(n + 1) < starts.size() ? starts[size_t(n + 1)] : length; };
    switch (code) {
    case KeyHome:
        prepare();
        m_caret = (m_multiLine && !ctrl) ? starts[size_t(line)] : 0;
        m_afterLineEnd = false;
        return extend();
    case KeyEnd:
        prepare();
        // The end of a wrapped line has the same index as the next line's start, so the flag is
        // needed to keep the caret on this line.
        if (m_multiLine && !ctrl) {
            m_caret = lineEnd(line);
            m_afterLineEnd = size_t(line + 1) < starts.size();
        } else {
            m_caret = length;
            m_afterLineEnd = false;
        }
        return extend();
    case KeyLeft:
        prepare();
        if (m_multiLine) {
            // With a line starting at 10, the first Left from there only shows the caret at the
            // end of the line above; the second moves it to 9.
            const bool atLineStart = std::find(starts.begin(), starts.end(), m_caret) != starts.end();
            if (atLineStart && !m_afterLineEnd && m_caret > 0) {
                // Shown at the end of the line above first.
                m_afterLineEnd = true;
                return extend();
            }
            m_afterLineEnd = false;
        }
        m_caret = previousIndex(m_caret);
        return extend();
    case KeyRight:
        prepare();
        if (m_multiLine && m_afterLineEnd) {
            m_afterLineEnd = false;
            return extend();
        }
        m_caret = nextIndex(m_caret);
        if (m_multiLine) {
            // The mirror of KeyLeft: stepping from 9 to 10 shows the caret at the line's end, and
            // the next Right only moves it to the line below. The start 0 is left out, as no step
            // right can reach it.
            const bool crossed = std::find(starts.begin() + 1, starts.end(), m_caret) != starts.end();
            m_afterLineEnd = crossed;
        }
        return extend();
    case KeyUp:
    case KeyDown: {
        if (!m_multiLine) return false;
        const int32_t target = code == KeyUp ? line - 1 : line + 1;
        if (target < 0) {
            invalidate();
            return true;
        }
        if (size_t(target) >= starts.size()) return false;
        prepare();
        // The column is measured anew from the present caret on each step, so passing through a
        // short line loses the wider column.
        const int32_t x = xInLine(starts[size_t(line)], m_caret);
        const int32_t start = starts[size_t(target)];
        const int32_t end = lineEnd(target);
        int32_t index = indexAtX(start, end - start, x);
        m_afterLineEnd = false;
        // Only a wrapped line can give its full end here; with a line feed, indexAtX stops in
        // front of it.
        if (size_t(target + 1) < starts.size() && index >= end) {
            index = end;
            m_afterLineEnd = true;
        }
        m_caret = index;
        return extend();
    }
    default: return false;
    }
}

bool TextEditControl::onChar(const char16_t* typed)
{
    // Takes a NUL-terminated text. Enter arrives as a carriage return and is stored as a line
    // feed; a single-line field cuts the input there, so Enter inserts nothing.
    GP::String input;
    for (const char16_t* c = typed; *c; ++c) input.push_back(*c == u'\r' ? u'\n' : *c);
    if (!m_multiLine) input = input.substr(0, input.find(u'\n'));
    // The input is kept up to the first control character and the rest is dropped: "ab", a tab and
    // "cd" insert only "ab". This also keeps the characters of Backspace and Esc out of the text.
    size_t keep = 0;
    while (keep < input.size() && (input[keep] > 31 || (m_multiLine && input[keep] == u'\n'))) ++keep;
    input.resize(keep);
    if (!input.empty()) {
        if (hasSelection()) {
            replaceSelection(input);
            clearSelection();
        } else {
            m_caret = insertText(input, std::max(m_caret, 0));
        }
        m_caretShown = true;
        invalidate();
    }
    m_afterLineEnd = false;
    scrollToCaret();
    return true;
}

// ---- records ----------------------------------------------------------------------

void TextEditControl::takeMarginsFromPanel()
{
    // Moves the margins out of the panel. The panel's own must be 0 afterwards, or they would be
    // counted twice, by the panel and by textArea.
    m_margins[Left] = m_panel.leftMargin();
    m_margins[Right] = m_panel.rightMargin();
    m_margins[Top] = m_panel.topMargin();
    m_margins[Bottom] = m_panel.bottomMargin();
    m_panel.setLeftMargin(0);
    m_panel.setRightMargin(0);
    m_panel.setTopMargin(0);
    m_panel.setBottomMargin(0);
}

// Versions 4 and up hold a whole text panel record followed by flags; earlier ones hold a font, a
// narrow text and two alignment flags. On false the control may be partly changed, as values are
// stored while they are read.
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
            // The record knows only editable or not, so the selectable mode 2 has to be set
            // through setReadOnlyMode.
            m_readOnlyMode = stream.readInt8() != 0 ? 1 : 0;
            m_password = stream.readInt8() != 0;
            m_skipLeadingBlanks = stream.readInt8() != 0;
        }
        if (version >= 6) m_disabledFrame = stream.readInt8() != 0;
    } else {
        if (version == 3) stream.readInt32();
        const uint32_t fontId = uint32_t(stream.readInt32());
        // These values belong to the font, which is resolved only in setForm, so they wait there
        // until then.
        if (version == 2) {
            m_pendingSelectedGlyphs = uint32_t(stream.readInt32());
            m_pendingColour = uint32_t(stream.readInt32());
            m_pendingCaret = uint32_t(stream.readInt32());
            m_pendingLooks = true;
        }
        const std::string text = stream.readNarrowString();
        const bool horizontal = stream.readInt8() != 0;
        const bool vertical = stream.readInt8() != 0;
        // Checked before anything is applied, so that a record that ends early does not set a
        // broken font or text.
        if (!streamGood(stream)) return false;
        setTextFont(m_panel, fontId);
        invalidateLinesFrom(0);
        m_panel.setText(GP::toWideString(text));
        m_panel.setHorizontalAlignment(horizontal ? 1 : 0);
        m_panel.setVerticalAlignment(vertical ? 1 : 0);
    }
    if (!streamGood(stream)) return false;
    takeMarginsFromPanel();
    preparePane();
    return true;
}

// Writes the layout that read expects for version 4 and later; the older ones are only read.
bool TextEditControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const uint32_t version = partVersionFor(getResourceWritingVersion());
    // The write stands before "&& good" in the lines below, so the later parts are still written
    // after a failure and the result remembers it.
    bool good = stream.writeInt32(int32_t(version)) == 4;
    // The text panel record with the field's margins, which live outside
    // the panel once read.
    good = stream.writeInt32(int32_t(DETAIL::TextPanelItem::kRecordVersion)) == 4 && good;
    // The two parts of the panel are written one by one, because the margins that follow must come
    // from m_margins; the panel's own are 0 after reading.
    good = m_panel.DETAIL::PanelItem::write(stream) && good;
    good = m_panel.DETAIL::TextItem::write(stream) && good;
    for (int32_t margin : m_margins) good = stream.writeInt32(margin) == 4 && good;
    if (version >= 5) {
        // The order must match the reads of version 5. Read-only mode 2 is stored as a plain yes
        // and comes back as 1.
        for (bool flag : {m_multiLine, m_readOnlyMode != 0, m_password, m_skipLeadingBlanks})
            good = stream.writeInt8(int8_t(flag ? 1 : 0)) == 1 && good;
    }
    if (version >= 6) good = stream.writeInt8(int8_t(m_disabledFrame ? 1 : 0)) == 1 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
