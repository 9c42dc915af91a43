#pragma once
// The selector, type "Selector" (older forms: "selector.dll"): the
// toolkit's continuous value control, drawn as a knob (one frame of a
// picture strip chosen by the position) or as a fader (a handle picture
// moved along a track over the background panel).
//
// It holds a normalised position, always within 0..1, over a value range
// split into stepCount steps:
//   stepIndex = trunc(stepCount x position + 0.5)
//   value     = minimum + stepIndex x (maximum - minimum) / stepCount,
//               clamped to minimum..maximum
// The position is continuous; only the value and step index are quantised.
// setValue and setStep move the position only when it changes by more than
// 0.0001. A step count of 0 (or below) is refused (the old one stays), and
// while minimum equals maximum the value is the minimum and setValue leaves
// the position alone, so neither ever divides by zero.
//
// Input (each change reported as 100001 with a SelectorValueEvent, wrapped
// in touch begin / end, 100004 / 100005, with the source 1000 mouse button,
// 1002 mouse move, 1003 wheel, 1100 key):
//   mouse   by inputMode: 0 relative drag (dragSensitivity, times fineFactor
//           while Shift is held; past an end the value stays there until the
//           pointer comes back), 1 absolute (the handle jumps to the pointer,
//           handleMargin pixels left free at both ends), 2 rotary (the angle
//           around the knob's centre, clockwise from 0 at the bottom; without
//           endless a jump across the bottom gap is refused). The release
//           snaps the position onto its step.
//   reset   resetGesture 0: left double-click sets 0 on a bipolar range;
//           1: none; 2: left double-click sets defaultValue; 3: any button
//           with Ctrl sets it; 4: a right press or double-click sets it.
//   wheel   dragSensitivity x notches, x 0.1 unless Shift is held; the wheel
//           touch closes 25 ticks after the last notch.
//   keys    with keyboard set and the focus: Home maximum, End minimum,
//           PgUp / PgDn 10 steps, Up / Down one step.
//
// A fader repaints only the old and the new handle rectangles when its
// handle moves, and nothing when it does not; a knob repaints itself whole.
//
// Selector part (after the common control record, Control.h), little-endian:
//   u32 version: above 12 fatal ("Invalid Selector control resource
//   version!"), below 7 the read fails.
//   7: 25 u32 of an old layout keeping knob and fader settings apart.
//   8: f32 min, f32 max, u32 steps, u32 picture id, u8 knob, u32 -,
//      u32 rotary offset x, y, u8 rotary, u8 endless, u8 vertical,
//      u8 disabled frame, u32 -, u32 handle margin, u8 relative.
//   9: as 8 with a u32 mode code (0/1 absolute vertical/horizontal, 2/3
//      relative vertical/horizontal, 4 rotary; others fail) in place of the
//      rotary flag, and a f32 drag sensitivity in place of the relative flag.
//   10: picture reference, block A. 11: picture reference, panel, block A.
//   12: as 11, then f32 fine factor, f32 default value, u32 reset gesture.
//   Block A: f32 min, f32 max, u32 steps, u8 knob, u8 vertical, u8 keyboard,
//   u8 disabled frame, u32 input mode, f32 drag sensitivity, u32 handle
//   margin, u32 rotary offset x, y, u8 endless.
// A record whose bounds are not finite numbers, whose minimum equals its
// maximum or whose step count is 0 fails the read: such a selector would
// report NaN. Version 12 is always written.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/PictureManager.h"

#include <cstdint>
#include <string>

namespace Hcy::UIA {
struct KeyEvent;
struct MouseEvent;
struct WheelEvent;
} // namespace Hcy::UIA

namespace Hcy::TKL {

// The record of 100001 from a selector.
struct SelectorValueEvent : ValueEvent {
    uint32_t stepIndex = 0;
    float value = 0.0f;
};

class SelectorControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 12;
    static constexpr int32_t kSourceMouse = 1000;
    static constexpr int32_t kSourceMove = 1002;
    static constexpr int32_t kSourceWheel = 1003;
    static constexpr int32_t kSourceKey = 1100;
    static constexpr int32_t kWheelTicks = 25;
    enum InputMode : uint32_t { InputRelative = 0, InputAbsolute = 1, InputRotary = 2 };
    enum ResetGesture : uint32_t {
        ResetBipolarDoubleClick = 0,
        ResetNone = 1,
        ResetDoubleClick = 2,
        ResetCtrlClick = 3,
        ResetRightClick = 4,
    };

    // The widget kit's selector made by hand: enabled and visible.
    explicit SelectorControl(std::string typeName = "Selector", int32_t key = 0);
    // As the factory makes it: neither enabled nor visible until a form
    // adds it.
    struct FactoryMade {};
    SelectorControl(FactoryMade, std::string typeName);
    // Gives the picture and the panel's picture back while it has a form.
    ~SelectorControl() override;

    static const char* registeredTypeName() { return "Selector"; }
    static const char* legacyTypeName() { return "selector.dll"; }
    static Control* create() { return new SelectorControl(FactoryMade{}, registeredTypeName()); }

    // ---- value ----
    float getValue() const;
    // The step index of the position.
    int32_t step() const;
    // Move the position (see above) and repaint.
    void setValue(float value);
    virtual void setStep(int32_t step);
    // Refused at 0 or below; repaints on a change.
    void setStepCount(int32_t count);
    int32_t stepCount() const { return int32_t(m_stepCount); }
    // The position in steps (stepCount x the normalised position), as the
    // engine's accessors count it.
    void setPosition(float steps);
    // The step index as a float.
    float roundedPosition() const { return float(step()); }
    // The normalised position, clamped to 0..1; repaints on a change.
    void setNormalizedPosition(float position);
    float position() const { return m_position; }
    // Repaint on a change; both move defaultValue into the new range.
    void setMinimum(float value);
    void setMaximum(float value);
    // Clamped into the range; stored.
    void setDefaultValue(float value);
    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }
    float defaultValue() const { return m_default; }

    // ---- look and input settings ----
    // Acquired through the form when attached; refits and repaints.
    void setPictureId(uint32_t id);
    uint32_t pictureId() const { return m_picture.id(); }
    UIA::Picture* picture() const { return m_picture.get(); }
    // Refit and repaint on a change.
    void setKnob(bool knob);
    void setVertical(bool vertical);
    bool knob() const { return m_knob; }
    bool vertical() const { return m_vertical; }
    void setKeyboard(bool on) { m_keyboard = on; }
    bool keyboard() const { return m_keyboard; }
    void setDisabledFrame(bool on) { update(m_disabledFrame, on); }
    bool disabledFrame() const { return m_disabledFrame; }
    void setInputMode(uint32_t mode) { m_inputMode = mode; }
    uint32_t inputMode() const { return m_inputMode; }
    void setDragSensitivity(float sensitivity) { m_dragSensitivity = sensitivity; }
    float dragSensitivity() const { return m_dragSensitivity; }
    void setFineFactor(float factor) { m_fineFactor = factor; }
    float fineFactor() const { return m_fineFactor; }
    void setHandleMargin(uint32_t pixels) { m_handleMargin = pixels; }
    uint32_t handleMargin() const { return m_handleMargin; }
    void setRotaryOffsets(uint32_t x, uint32_t y)
    {
        m_rotaryOffsetX = x;
        m_rotaryOffsetY = y;
    }
    uint32_t rotaryOffsetX() const { return m_rotaryOffsetX; }
    uint32_t rotaryOffsetY() const { return m_rotaryOffsetY; }
    void setEndless(bool on) { m_endless = on; }
    bool endless() const { return m_endless; }
    void setResetGesture(uint32_t gesture) { m_resetGesture = gesture; }
    uint32_t resetGesture() const { return m_resetGesture; }
    DETAIL::PanelItem& panel() { return m_panel; }
    const DETAIL::PanelItem& panel() const { return m_panel; }
    bool wheelTickActive() const { return m_wheelTickActive; }
    int32_t wheelCountdown() const { return m_wheelCountdown; }

    // ---- drawing ----
    // The knob frame the state shows.
    int32_t knobFrame() const;
    // The fader handle's rectangle at the current position (empty without
    // a picture).
    UIA::Rect handleRect() const;
    // Knob: frame size; vertical fader: the picture's width; horizontal
    // fader: its height. Nothing without a picture.
    void fitToPicture();

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    bool isTransparent() const override;
    bool getOpaqueRect(GP::UpdateRegion& region) const override;
    bool getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const override;
    void validate() override;
    void setEnabled(bool on) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    // The dirty-mask bit of a handle move (outside kWholeControl).
    static constexpr uint32_t kHandleMoved = 0x10000;

    void initDefaults();
    // Stores a new position and asks for the repaint it needs.
    void applyPosition(float position);
    // The position the pointer asks for by the input mode; `start` on the
    // press (a relative drag only takes its grab then).
    float positionFromPointer(int32_t x, int32_t y, bool start, bool shift);
    float rotaryPosition(int32_t x, int32_t y) const;
    UIA::Point handleOrigin(float position) const;
    void tell(int32_t source, const void* input);
    bool onMouse(const UIA::MouseEvent& mouse);
    bool onMove(int32_t x, int32_t y, uint32_t modifiers, const void* input);
    bool onWheel(const UIA::WheelEvent& wheel);
    bool onKey(const UIA::KeyEvent& key, const void* input);
    void reset(float value, const void* input);
    bool readBlockA(GP::Stream& stream);

    DETAIL::PanelItem m_panel;
    DETAIL::PictureRef m_picture;
    float m_position = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
    uint32_t m_stepCount = 1;
    bool m_knob = false;
    bool m_vertical = true;
    bool m_keyboard = false;
    bool m_disabledFrame = false;
    bool m_wheelTickActive = false;
    int32_t m_wheelCountdown = -1;
    uint32_t m_inputMode = InputRelative;
    float m_dragSensitivity = 1.0f;
    uint32_t m_handleMargin = 8;
    uint32_t m_rotaryOffsetX = 2;
    uint32_t m_rotaryOffsetY = 2;
    bool m_endless = false;
    float m_fineFactor = 0.2f;
    uint32_t m_resetGesture = ResetBipolarDoubleClick;
    float m_default = 0.0f;
    // Drag: where the pointer was along the track and the position there.
    int32_t m_grabLast = 0;
    float m_grabStart = 0.0f;
    // Where the handle was drawn last; the handle area to repaint.
    bool m_drawn = false;
    UIA::Point m_drawnOrigin;
    mutable UIA::Rect m_handleDirty;
};

} // namespace Hcy::TKL
