#pragma once
// The value edit, type "ValueEdit": one typed number (EditValue.h) shown as
// text in a text panel. The user changes it by dragging up and down over it
// (linear, or logarithmic in decades), by the arrow and page keys while it
// has the focus, or by typing a new value after a double-click. Besides
// plain numbers it knows MIDI kinds: 7-bit note and controller numbers
// shown by name ("C-2" for 0 .. "G8" for 127, or "None", "1" .. "127"),
// with negative numbers naming extra values, and MIDI channels shown as
// "omni" or 1 to 16. Every change is clamped to minimum..maximum and told
// to the listeners: 100001 with a ValueEditEvent, inside touch begin / end
// (100004 / 100005) for drags and typing.
//
// The format (printf-like, "%g" by default) is adapted to the kind when set:
// the integer kind gets an integer conversion without precision, the float
// kinds a floating one. Only the one numeric conversion is ever formatted
// (formatNumber): any further "%" of the format is printed as it stands
// ("%%" as one "%"), so a format from a resource can never make the
// formatter read arguments that are not there.
//
// Editing states: 0 idle, 1 typing, 2 selecting text with the mouse,
// 3 dragging the value. Esc while typing restores the text typing began
// with and tells nothing; Tab, Enter and losing the focus parse the text.
// Text that does not parse leaves the value and shows its text again.
//
// Value edit part (after the common control record, Control.h):
//   u32 version: 0 fails the read; above 5 fatal ("Invalid ValueEdit control
//   resource version!").
//   1: text panel record (TextPanelItem.h) only.
//   2: text panel; f32 minimum; f32 maximum; format (u32 byte count and the
//      bytes); u8 editable; u8 empty when zero; u32 drag mode; f32 drag
//      sensitivity; u8 keyboard step.
//   3: as 2, then u32 value kind.
//   4: text panel; u8 editable; u8 empty when zero; u32 drag mode; f32 drag
//      sensitivity; u8 keyboard step; u32 value kind; minimum and maximum by
//      kind (f32 each for float, f64 for double, u32 for the integer kinds);
//      format.
//   5: as 4, then u8 disabled frame.
// The bounds keep the kind they were read in. Version 3 is written for the
// resource-writing versions 0x3000000 and 0x3000004 (bounds as f32), else 5.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/EditValue.h"
#include "libs/tkl/TextPanelItem.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Hcy::UIA {
struct KeyEvent;
struct MouseEvent;
} // namespace Hcy::UIA

namespace Hcy::TKL {

// The record of 100001 from a value edit: what caused the change, the value
// and whether it is final (a drag's moves are not; its release is).
struct ValueEditEvent : ValueEvent {
    EditValue value;
    uint32_t final = 0;
};

class ValueEditControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 5;
    static constexpr int32_t kSourceMouse = 1000;
    static constexpr int32_t kSourceDrag = 1002;
    static constexpr int32_t kSourceKey = 1100;
    enum State : int32_t { Idle = 0, Typing = 1, Selecting = 2, Dragging = 3 };
    enum DragMode : uint32_t { DragNone = 0, DragLinear = 1, DragLogarithmic = 2 };

    // The widget kit's edit made by hand: enabled and visible.
    explicit ValueEditControl(std::string typeName = "ValueEdit", int32_t key = 0);
    struct FactoryMade {};
    ValueEditControl(FactoryMade, std::string typeName);
    ~ValueEditControl() override;

    static const char* registeredTypeName() { return "ValueEdit"; }
    static Control* create() { return new ValueEditControl(FactoryMade{}, registeredTypeName()); }
    static uint32_t partVersionFor(uint32_t writingVersion);

    // ---- value ----
    // Converted and clamped to the kind and the bounds; the text follows;
    // with notify the listeners hear 100001.
    void setValue(const EditValue& value, bool notify, int32_t source = 0, const void* input = nullptr,
                  bool final = false);
    // The number setters of the engine's handlers: the value of the kind,
    // without notification.
    virtual void setValue(float value);
    float value() const { return float(m_value.toDouble()); }
    const EditValue& editValue() const { return m_value; }
    // Converted to the kind; the value is applied again (not told).
    void setMinimum(const EditValue& value);
    void setMaximum(const EditValue& value);
    virtual void setMinimum(float value);
    virtual void setMaximum(float value);
    float minimum() const { return float(m_minimum.toDouble()); }
    float maximum() const { return float(m_maximum.toDouble()); }
    const EditValue& editMinimum() const { return m_minimum; }
    const EditValue& editMaximum() const { return m_maximum; }
    // The bounds move with the kind (0..1 float becomes 0..100 integer,
    // 7-bit 0..127, channel 0..16), the format is adapted again.
    void setValueType(uint32_t kind);
    uint32_t valueType() const { return m_valueType; }
    void setFormat(const std::string& format);
    const std::string& format() const { return m_format; }
    // The number formatted by the one numeric conversion of `format`
    // (flags " #+-0", width and precision up to 64, length letters
    // skipped; d i o u x X c as an integer, e E f F g G a A as a floating
    // number). Every other "%" is printed as it stands, "%%" as "%".
    static std::string formatNumber(const std::string& format, double value);

    // ---- settings ----
    void setEditable(bool on) { m_editable = on; }
    bool editable() const { return m_editable; }
    void setEmptyWhenZero(bool on);
    bool emptyWhenZero() const { return m_emptyWhenZero; }
    void setShowUnknown(bool on);
    void setNumberNames(bool on);
    void setKeyboardStep(bool on) { m_keyboardStep = on; }
    bool keyboardStep() const { return m_keyboardStep; }
    void setDisabledFrame(bool on) { update(m_disabledFrame, on); }
    bool disabledFrame() const { return m_disabledFrame; }
    void setFocusFrame(bool on) { update(m_focusFrame, on); }
    void setEditFrame(int32_t frame) { update(m_editFrame, frame); }
    void setDragMode(uint32_t mode) { m_dragMode = mode; }
    uint32_t dragMode() const { return m_dragMode; }
    void setDragSensitivity(float sensitivity) { m_dragSensitivity = sensitivity; }
    float dragSensitivity() const { return m_dragSensitivity; }
    void setFineFactor(float factor) { m_fineFactor = factor; }
    // Names of -1, -2, ... for the 7-bit kind.
    void setExtraNames(std::vector<GP::String> names);
    // Refit the control to its text panel and clear the selection.
    void setFontId(uint32_t fontId);
    void setText(const GP::String& text);
    const GP::String& getText() const { return m_panel.text(); }
    // Pixel size and text colour (made opaque) given to the font when the
    // control is next attached.
    void setFontOverride(uint32_t pixelSize, uint32_t colour);
    DETAIL::TextPanelItem& textPanel() { return m_panel; }
    const DETAIL::TextPanelItem& textPanel() const { return m_panel; }

    // ---- editing ----
    // False when the point lies outside; true at once while typing; else
    // selects all, starts typing and repaints.
    bool beginEditAt(UIA::Point point);
    int32_t editState() const { return m_state; }
    // The caret blinks while it edits.
    bool wantsTicks() const override { return m_state != Idle; }
    int32_t caret() const { return m_caret; }
    int32_t firstVisible() const { return m_firstVisible; }
    const GP::String& backupText() const { return m_backup; }
    bool hasSelection() const { return m_anchor >= 0 && m_anchor != m_selectionEnd; }
    // (start, end) ascending; (-1, -1) without a selection.
    std::pair<int32_t, int32_t> selection() const;
    // The panel frame the state shows.
    int32_t currentFrame() const;

    // The value as text.
    virtual GP::String formatValue(const EditValue& value) const;
    // Text to value, applied (final, told); false, the text restored from
    // the value, when it does not parse.
    virtual bool parseText(const GP::String& text, int32_t source, const void* input);

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    void keyboardControlLost() override;
    bool isTransparent() const override { return m_panel.isTransparent(); }
    void setEnabled(bool on) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    void initDefaults();
    EditValue ofKind(double number) const;
    void refreshText();
    void tell(int32_t source, const void* input, bool final);
    void beginTyping(int32_t source, const void* input);
    void endTyping(int32_t source, const void* input, bool commit);
    void startSelection(UIA::Point point);
    void selectAll();
    void clearSelection() { m_anchor = m_selectionEnd = -1; }
    void replaceSelection(const GP::String& text);
    int32_t caretAt(UIA::Point point) const;
    void fitToPanel();
    bool onMouse(int32_t type, void* event);
    bool onTypingKey(const UIA::KeyEvent& key, const void* input);
    bool onValueKey(const UIA::KeyEvent& key, const void* input);
    bool onChar(const char16_t* typed);
    void dragTo(int32_t x, int32_t y, uint32_t modifiers, const void* input);
    const std::vector<GP::String>& names() const;

    DETAIL::TextPanelItem m_panel;
    std::string m_format = "%g";
    GP::String m_backup;
    int32_t m_state = Idle;
    int32_t m_caret = -1;
    int32_t m_firstVisible = 0;
    int32_t m_anchor = -1;
    int32_t m_selectionEnd = -1;
    bool m_caretVisible = false;
    bool m_keyboardStep = false;
    bool m_editable = false;
    bool m_disabledFrame = false;
    bool m_focusFrame = false;
    int32_t m_editFrame = 0;
    uint32_t m_valueType = EditValue::TypeFloat;
    EditValue m_value;
    EditValue m_minimum;
    EditValue m_maximum;
    uint32_t m_dragMode = DragLinear;
    float m_dragSensitivity = 0.2f;
    float m_fineFactor = 0.2f;
    bool m_fine = false;
    UIA::Point m_dragStart;
    double m_dragStartValue = 0.0;
    bool m_emptyWhenZero = false;
    bool m_showUnknown = false;
    bool m_numberNames = false;
    std::vector<GP::String> m_extraNames;
    bool m_fontOverride = false;
    uint32_t m_overrideSize = 0;
    uint32_t m_overrideColour = 0;
};

} // namespace Hcy::TKL
