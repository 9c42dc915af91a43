#pragma once
// The text edit, type "TextEdit": the toolkit's text field, single-line or
// multi-line, on a skinned background; the base of the application's search
// field ("Sorvane.TextEditControlEx").
//
// What is built: its record (every version), its settings (multi-line,
// read-only, password, skip leading blanks, disabled frame), the breaking
// of its text into lines and their drawing with the caption font (aligned,
// "*" per character in password mode), and editing: caret and selection,
// keys, typed characters, the mouse, the clipboard (copy, cut, paste).
// A multi-line field scrolls its lines on its pane (ScrollablePaneControl)
// with a vertical bar when they do not fit; a single-line field scrolls
// sideways to keep the caret in view. A selection can be dragged out as
// text (its line feeds dropped, never from a password) and text dropped in
// goes where it is let go. Asked to (setShowFocusFrame), the field shows
// its panel picture's focus frame while it holds the keyboard.
//
// Editing states: 0 idle, 1 editing (keyboard), 2 selecting (mouse button
// down). Listeners hear 100004 when editing starts, 100001 (a
// TextCommitEvent with the text) when it is accepted, 100005 when it ends
// and 100006 whenever typing, deleting or pasting changed the text.
// Positions (caret, selection) count UTF-16 units, but the caret, BkSp, Del
// and selections step by whole code points: a surrogate pair is never cut,
// so listeners and the clipboard never get half a character.
//
// The line starts are kept between paints: an edit breaks lines again only
// from the line before the change, so typing into a long text costs about
// the lines it touches and the lines in view. The caret blinks on tick 1
// (the pane's held-arrow repeat has tick 0).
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
// (the panel's own margins 0, the pane's outer margins the field's, its bar
// insets and inner margins 0); the writer puts them back into the panel
// record, so a field written and read again keeps them. The version
// written follows the resource-writing version: 4 for 0x3000000, 5 for
// 0x3000004 and 0x3000005, else 6.
//
// GUI thread only.

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/Picture.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace Hcy::UIA {
struct KeyEvent;
}

namespace Hcy::TKL {

class Font;

// The record of 100001 from a text field: what ended the edit and the text.
struct TextCommitEvent : ValueEvent {
    GP::String text;
};

class TextEditControl : public ScrollablePaneControl, public UIA::DropSource {
public:
    static constexpr int32_t EventTextChanged = 100006;
    static constexpr int32_t kSpacingFontHeight = -999;
    static constexpr int32_t kBlinkTick = 1;

    enum State : int32_t { Idle = 0, Editing = 1, Selecting = 2 };
    // Key codes of the key events' low bits.
    enum Key : uint32_t {
        KeyEsc = 1, KeyBackspace = 2, KeyTab = 3, KeyEnter = 5, KeyDelete = 9,
        KeyHome = 10, KeyEnd = 11, KeyUp = 14, KeyDown = 15, KeyLeft = 16, KeyRight = 17,
    };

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
    // Read-only mode 1; setting it while editing commits the edit.
    void setReadOnly(bool on) { setReadOnlyMode(on ? 1 : 0); }
    bool readOnly() const { return m_readOnlyMode != 0; }
    // 0 editable, 1 read-only, 2 display only (selected text can still be
    // dragged out). Other values count as 1.
    void setReadOnlyMode(int32_t mode);
    int32_t readOnlyMode() const { return m_readOnlyMode; }
    void setPassword(bool on) { update(m_password, on); }
    bool password() const { return m_password; }
    void setSkipLeadingBlanks(bool on) { update(m_skipLeadingBlanks, on); }
    bool hasDisabledFrame() const { return m_disabledFrame; }
    // While the field holds the keyboard its panel shows the picture's
    // focus frame: the last, or the one before the last when the last is
    // the disabled frame (frame 0 when the picture has no frame to spare).
    void setShowFocusFrame(bool on) { update(m_showFocusFrame, on); }
    bool showFocusFrame() const { return m_showFocusFrame; }
    // Whether editing took the keyboard and has not given it back or lost it.
    bool holdsKeyboard() const { return m_holdsKeyboard; }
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
    // Sets one of them (side as margin()); the lines are laid out again.
    void setMargin(int side, int32_t pixels);
    // The same four given at once (left, top, right, bottom), as a field
    // made in code rather than read from a record sets them.
    void setTextMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);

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
    // The start of each line, from the text's start. Kept between paints;
    // an edit lays out again only from the line before the change, another
    // width, font or display mode from the start.
    const std::vector<int32_t>& lineStarts() const;
    // Line n (clamped to the lines); the line under a form y (the viewport
    // top plus the offset, one line height each), -1 below the last.
    Line lineAt(int32_t n) const;
    int32_t lineAtY(int32_t y) const;
    // Lines x line height (the font height for a single line) plus the
    // panel's top and bottom margins, the lines broken at `width`.
    int32_t textHeight(int32_t width) const;
    // The size the text wants within the bounds (a bound of 0 or less is
    // none); without a font the current size.
    UIA::Size preferredSize(int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight) const;
    // How many lines were broken for the kept layout so far (for tests).
    uint64_t linesBroken() const { return m_linesBroken; }
    // Without a font 8; else by the spacing.
    int32_t lineHeight() const;
    // The frame the state shows.
    int32_t currentFrame() const;

    // ---- editing ----
    using Control::beginEdit;
    // A point inside the field starts editing with everything selected.
    bool beginEdit(UIA::Point point);
    void commitEdit(int32_t sourceType, const void* input);
    // Back to the text editing began with; sends nothing itself.
    void cancelEdit();
    int32_t state() const { return m_state; }
    // The caret blinks while it edits; a held scroll arrow repeats.
    bool wantsTicks() const override { return m_state != Idle || scrollPart() != DETAIL::ScrollNone; }
    int32_t caret() const { return m_caret; }
    int32_t selectionAnchor() const { return m_anchor; }
    int32_t selectionEnd() const { return m_selectionEnd; }
    bool caretAfterLineEnd() const { return m_afterLineEnd; }
    // The caret's blink phase: drawn (while editing) or not; each blink
    // tick turns it, a key or a click shows it.
    bool caretVisible() const { return m_caretShown; }
    bool hasSelection() const { return m_anchor >= 0 && m_anchor != m_selectionEnd; }
    // (start, end) ascending; relative to the first visible character when
    // asked.
    std::pair<int32_t, int32_t> getSelection(bool relative = false) const;
    void setCaret(int32_t index);
    void setSelection(int32_t anchor, int32_t end);
    void clearSelection() { m_anchor = m_selectionEnd = -1; }
    void selectAll();
    void selectWordAt(int32_t index);
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void replaceSelection(const GP::String& text);
    // Inserts at index (clamped to the text) and answers the index after
    // the insertion.
    virtual int32_t insertText(const GP::String& text, int32_t index);
    // Tells the listeners (100006).
    virtual void textChanged();
    // The character index under a form point.
    virtual int32_t hitTest(UIA::Point point, bool* afterLineEnd = nullptr) const;
    // 0 double click selects all, 1 the word.
    void setDoubleClickMode(int32_t mode) { m_doubleClickMode = mode; }
    // Cleared: commits are told even while idle.
    void setNotifyOnlyWhileEditing(bool on) { m_notifyOnlyWhileEditing = on; }
    // The line (from 0) holding the caret.
    int32_t caretLine() const;
    // Scrolls a multi-line field so the line is in view.
    void scrollToLine(int32_t line);
    void scrollToCaret() { scrollToLine(caretLine()); }
    // The first character the single-line field shows.
    int32_t firstVisible() const { return m_firstVisible; }
    // Previous / next code point boundary.
    int32_t previousIndex(int32_t index) const;
    int32_t nextIndex(int32_t index) const;

    // The control's enabled state, not the drag tracker's.
    using Control::isEnabled;
    using Control::setEnabled;

    // ---- dragging text out ----
    // Whether a press at the point may start dragging the selection out.
    bool canDragAt(UIA::Point point);
    bool canStartDrag(const UIA::MouseEvent& event) override;
    // Drags the selected text out; false when there is nothing to drag.
    bool startTextDrag();
    void setDragOutEnabled(bool on) { m_dragOut = on; }
    // The image of the last drag started (as wide as its text).
    const UIA::Picture& dragImage() const { return m_dragImage; }

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    void keyboardControlLost() override;
    bool isTransparent() const override { return m_panel.isTransparent(); }
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    // ---- the pane: one line a step, no sideways scrolling ----
    void getContentSize(int32_t& width, int32_t& height) override;
    int32_t getLineStep() override { return lineHeight(); }
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

protected:
    virtual bool onMouse(int32_t type, void* event);
    virtual bool onKey(int32_t type, void* event);

private:
    bool onKeyDown(const UIA::KeyEvent& key, void* event);
    bool onChar(const char16_t* typed);
    void saveBackup();
    void resetEditing();
    // The form's keyboard, taken for editing and given back at its end.
    void takeKeyboard();
    void giveKeyboardBack();
    void replaceText(GP::String text, int32_t changedAt);
    void invalidateLinesFrom(int32_t index);
    int32_t xInLine(int32_t lineStart, int32_t index) const;
    int32_t indexAtX(int32_t lineStart, int32_t lineLength, int32_t x) const;
    UIA::Rect textArea() const;
    std::u16string_view shownText() const;
    void takeMarginsFromPanel();
    // The field's margins become the pane's outer margins.
    void preparePane();

    DETAIL::TextPanelItem m_panel;
    int32_t m_margins[4] = {0, 0, 0, 0};
    bool m_multiLine = false;
    int32_t m_readOnlyMode = 0;
    bool m_password = false;
    bool m_skipLeadingBlanks = false;
    bool m_disabledFrame = false;
    bool m_showFocusFrame = false;
    bool m_holdsKeyboard = false;
    int32_t m_frameIndex = 0;
    int32_t m_lineSpacing = 0;
    // A version-2 record's font looks, applied once the font is loaded.
    bool m_pendingLooks = false;
    uint32_t m_pendingSelectedGlyphs = 0;
    uint32_t m_pendingColour = 0;
    uint32_t m_pendingCaret = 0;

    int32_t m_state = Idle;
    int32_t m_caret = -1;
    int32_t m_anchor = -1;
    int32_t m_selectionEnd = -1;
    int32_t m_firstVisible = 0;
    int32_t m_doubleClickMode = 1;
    bool m_afterLineEnd = false;
    bool m_enteredByClick = false;
    bool m_notifyOnlyWhileEditing = true;
    bool m_caretShown = true;
    GP::String m_backup;
    bool m_dragOut = true;
    mutable GP::String m_stars;
    mutable std::vector<int32_t> m_lines;
    mutable bool m_linesComplete = false;
    mutable const Font* m_linesFont = nullptr;
    mutable int32_t m_linesWidth = -1;
    mutable uint32_t m_linesFlags = 0;
    mutable uint64_t m_linesBroken = 0;
    UIA::Picture m_dragImage;
};

} // namespace Hcy::TKL
