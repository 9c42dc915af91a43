#pragma once
// The text edit, type "TextEdit": the toolkit's text field, single-line or
// multi-line, on a skinned background; the base of the application's search
// field ("Sorvane.TextEditControlEx").
//
// What is built: its record (every version), its settings (multi-line,
// read-only, password, skip leading blanks, disabled frame), the breaking
// of its text into lines and their drawing with the caption font (aligned,
// "*" per character in password mode). Not built: editing (caret,
// selection, keys, clipboard, drag and drop) and the scrolling pane of long
// multi-line texts; the field shows its text from the top.
//
// Text edit part (after the common control record, Control.h):
//   u32 version: 0 fails the read; above 6 is fatal
//   1: u32 font id, record string text, u8 horizontal, u8 vertical alignment
//   2: u32 font id, u32 selected-glyphs picture, u32 colour, u32 caret
//      picture, text, two alignment bytes
//   3: u32 (ignored), u32 font id, text, two alignment bytes
//   4: text panel record (TextPanelItem.h)
//   5: text panel record, u8 multi-line, u8 read-only, u8 password, u8 skip
//      leading blanks
//   6: as 5, then u8 disabled frame
// The text panel's margins become the field's inner margins once read
// (the panel's own margins 0); the writer puts them back into the panel
// record, so a field written and read again keeps them. The version
// written follows the resource-writing version: 4 for 0x3000000, 5 for
// 0x3000004 and 0x3000005, else 6.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/TextPanelItem.h"

#include <cstdint>

namespace Hcy::TKL {

class TextEditControl : public Control {
public:
    static constexpr int32_t EventTextChanged = 100006;
    static constexpr int32_t kSpacingFontHeight = -999;

    TextEditControl();
    ~TextEditControl() override;

    static const char* registeredTypeName() { return "TextEdit"; }
    static Control* create() { return new TextEditControl; }
    static uint32_t partVersionFor(uint32_t writingVersion);

    // ---- text and look; each repaints ----
    void setText(const char16_t* text);
    void setTextString(const GP::String& text);
    const GP::String& getText() const { return m_panel.text(); }
    void setFont(uint32_t fontId);
    uint32_t getFont() const { return m_panel.fontId(); }
    void setMultiLine(bool on) { update(m_multiLine, on); }
    bool multiLine() const { return m_multiLine; }
    void setReadOnly(bool on) { update(m_readOnly, on); }
    bool readOnly() const { return m_readOnly; }
    void setPassword(bool on) { update(m_password, on); }
    bool password() const { return m_password; }
    void setSkipLeadingBlanks(bool on) { update(m_skipLeadingBlanks, on); }
    bool hasDisabledFrame() const { return m_disabledFrame; }
    // 0 automatic; otherwise the panel frame shown.
    void setFrameIndex(int32_t frame) { update(m_frameIndex, frame); }
    // 0 automatic, kSpacingFontHeight exactly the font height, else added
    // to the font height.
    void setLineSpacing(int32_t spacing) { update(m_lineSpacing, spacing); }
    DETAIL::TextPanelItem& textPanel() { return m_panel; }
    const DETAIL::TextPanelItem& textPanel() const { return m_panel; }
    // Left, right, top, bottom: the space between the field's edge and its
    // text.
    int32_t margin(int side) const { return m_margins[side]; }

    // ---- lines ----
    struct Line {
        int32_t start = 0;
        int32_t length = 0; // the consumed separator included
        int32_t width = 0;
    };
    // The line starting at `start` within `width` (the text area's when
    // 0 or less); `next` is -1 when nothing follows.
    Line nextLine(int32_t start, int32_t width, int32_t& next) const;
    // 1 for an empty text.
    int32_t lineCount() const;
    // Without a font 8; else by the spacing.
    int32_t lineHeight() const;
    // The frame the state shows.
    int32_t currentFrame() const;

    // ---- Control ----
    bool isTransparent() const override { return m_panel.isTransparent(); }
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    UIA::Rect textArea() const;
    GP::String shownText() const;
    void takeMarginsFromPanel();

    DETAIL::TextPanelItem m_panel;
    int32_t m_margins[4] = {0, 0, 0, 0};
    bool m_multiLine = false;
    bool m_readOnly = false;
    bool m_password = false;
    bool m_skipLeadingBlanks = false;
    bool m_disabledFrame = false;
    int32_t m_frameIndex = 0;
    int32_t m_lineSpacing = 0;
    // A version-2 record's font looks, applied once the font is loaded.
    bool m_pendingLooks = false;
    uint32_t m_pendingSelectedGlyphs = 0;
    uint32_t m_pendingColour = 0;
    uint32_t m_pendingCaret = 0;
};

} // namespace Hcy::TKL
