#pragma once
// The knob and fader control of the panel forms: one value in a range with a
// fixed number of steps, drawn as a knob (a strip of frames whose shown
// frame follows the value), a fader (a handle moved along a track) or, for
// a fader without a handle picture, a flat bar of lines. The user changes it
// by dragging with a hidden pointer (Shift for fine control), the wheel, two
// step buttons with auto-repeat, a double click that resets it to its
// default, a ghost marker dragged with the right button, and the keys
// (where the form enabled them). After every change it shows its value
// text in a small label for a second, then its caption again.
//
// Its value: a normalised position 0..1 with N steps (setup / setSteps; the
// panels pass 255), typed minimum, maximum and default of what it shows, a
// value text, and the resolution index the user chose for the step
// buttons and the wheel ("Min", "Fine", "Default", "Coarse", "Switch").
// position() and setPosition() speak in 0..N (N = range()), the rest in
// 0..1. An empty value range (minimum = maximum) puts the position at 0;
// no NaN reaches a drawing.
//
// Listeners hear 100001 (EventValueChanged with a ValueEvent) for every
// change the user made; for each gesture whose event flag is set they are
// asked first (100101 drag, 100103 double-click reset, 100104 increment,
// 100105 decrement, 100106 wheel, each with a SliderStepEvent) and a
// listener that answers true takes the gesture over: the slider then leaves
// its position alone. A change of the resolution sends 100107.
//
// Program-wide: every slider is in one set, so that the show-all-values
// flag (the engine control "Show Slider Values") and the preference
// "UltraControl.ShowValue", which the application hands down through the
// static setters, repaint every slider at once.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/PanelItem.h" // TextPanelType
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::UIA {
struct TimerNode;
struct MouseEvent;
struct WheelEvent;
struct KeyEvent;
}

namespace Hcy::TKL {

class PopupMenu;

// The widget kit draws and lays out with the windowing library's rectangle
// and point.
using Rect = UIA::Rect;
using Point = UIA::Point;

// A minimum, maximum or default as the bound value has it.
struct SliderValue {
    bool isFloat = true;
    float f = 0.0f;
    int32_t i = 0;
    static SliderValue fromFloat(float v) { return SliderValue{true, v, 0}; }
    static SliderValue fromInt(int32_t v) { return SliderValue{false, 0.0f, v}; }
    friend bool operator==(const SliderValue&, const SliderValue&) = default;
};

class SliderControl : public Control, public ControlListener {
public:
    // Which gestures the slider asks its listeners about first
    // (ControlEvents.h).
    enum EventFlags : uint32_t {
        SendsStep = 0x01,    // EventSliderStep: a drag starting or stepping
        SendsPress = 0x02,   // EventSliderPress: a double-click reset
        SendsForward = 0x04, // EventSliderForward: the increment button
        SendsBack = 0x08,    // EventSliderBack: the decrement button
        SendsWheel = 0x10,   // EventSliderWheel: a wheel step
    };
    // What the pointer is doing with the slider.
    enum State : int32_t {
        StateIdle = 0,
        StateHover = 1,
        StateDragging = 2,     // left button, the pointer hidden
        StateDraggingMarker = 3, // right button: the ghost marker
        StateOverIncrement = 4,
        StateIncrementHeld = 5,
        StateOverDecrement = 6,
        StateDecrementHeld = 7,
    };
    static constexpr int32_t kResolutionCount = 5;
    static constexpr float kResolutionSteps[kResolutionCount] = {0.0f, 1.0f / 64, 1.0f / 16, 1.0f / 8, 0.5f};
    static constexpr const char* kResolutionNames[kResolutionCount] = {"Min", "Fine", "Default", "Coarse", "Switch"};
    static constexpr int32_t kRepeatMs = 60;
    static constexpr int32_t kRepeatDelayTicks = 3;
    static constexpr int32_t kLabelMs = 1000;
    // The resolution menu's id while it sits in the form (open).
    static constexpr int32_t kOpenMenuId = -151;
    // Flat bar colours.
    static constexpr uint32_t kBarColour = 0xFF9D8925;
    static constexpr uint32_t kBarAtDefaultColour = 0xC4808080;
    static constexpr uint32_t kPositionColour = 0xFFF3BA15;
    static constexpr uint32_t kPositionAtDefaultColour = 0xD4808080;
    static constexpr uint32_t kFillEndColour = 0x80FFFFFF;
    static constexpr uint32_t kDefaultLineColour = 0x20FFFFFF;
    static constexpr uint32_t kMarkerColour = 0x80FF4040;
    static constexpr int32_t kMarkerLineLength = 8;

    explicit SliderControl(std::string typeName = "Slider", int32_t key = 0);
    // As the factory makes sliders: neither enabled nor visible until a form
    // adds it.
    struct FactoryMade {};
    SliderControl(FactoryMade, std::string typeName);
    ~SliderControl() override;
    // A copy is a new slider with the same properties: no form, no
    // pictures acquired, idle, no listeners.
    SliderControl(const SliderControl& other);
    SliderControl& operator=(const SliderControl&) = delete;

    static const char* registeredTypeName() { return "Slider"; }
    static Control* create() { return new SliderControl(FactoryMade{}, registeredTypeName()); }

    // ---- record ----
    // Slider part (after the common control record), little-endian:
    //   u32 version (12 in the program's forms; 13 written), knob picture
    //   reference (u32 version, u32 id), background panel record
    //   (PanelItem.h), f32 minimum, f32 maximum, u32 steps, u8 knob mode,
    //   u8 vertical, u8 keyboard enabled, u8 reserved, u32 reserved, f32
    //   drag sensitivity, u32 reserved (8), version 12 only: u32, u32, u8
    //   no longer used; then f32 fine factor, f32 default value, u32 reset
    //   mode. The reserved fields are kept and written back.
    // A version above 13 is logged ("Invalid Slider control resource
    // version!"); any version but 12 and 13 fails the read. Steps of 0 count
    // as 1; a NaN minimum, maximum or default is read as 0.
    static constexpr uint32_t kPartVersion = 13;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;
    uint32_t backgroundType() const { return m_background.type(); }
    uint32_t backgroundColour() const { return m_background.colour(); }
    uint32_t backgroundPicture() const { return m_background.pictureId(); }
    bool keyboardEnabled() const { return m_keyboardEnabled; }
    void setKeyboardEnabled(bool on) { m_keyboardEnabled = on; }
    float sensitivity() const { return m_sensitivity; }
    void setSensitivity(float sensitivity) { m_sensitivity = sensitivity; }
    float fineFactor() const { return m_fineFactor; }
    void setFineFactor(float factor) { m_fineFactor = factor; }
    uint32_t resetMode() const { return m_resetMode; }

    // ---- value ----
    // N steps (0 counts as 1). setup is the panels' name for it.
    void setup(int32_t range) { setSteps(range > 0 ? uint32_t(range) : 1u); }
    virtual void setSteps(uint32_t steps);
    uint32_t steps() const { return m_steps; }
    float range() const { return float(m_steps); }
    // The normalised position 0..1 (clamped; NaN counts as 0). Each applied
    // change shows the value label for a second and repaints; none tells
    // the listeners.
    virtual void setNormalizedPosition(float n);
    float normalizedPosition() const { return m_position; }
    // Position in 0 .. range(), as the engine binding speaks.
    virtual void setPosition(float position);
    float position() const { return m_position * range(); }
    // Display direction: 1 - position when inverted.
    void setDisplayPosition(float p) { setNormalizedPosition(m_inverted ? 1.0f - p : p); }
    float displayPosition() const { return m_inverted ? 1.0f - m_position : m_position; }
    // k / N, applied only when it moves the position by more than 0.0001.
    void setStepIndex(int64_t k);
    // (v - minimum) / (maximum - minimum), likewise; 0 for an empty range.
    void setPositionFromValue(float v);
    // round(position x N) (ties up), at most N.
    int32_t getStepIndex() const;
    // minimum + step index x (maximum - minimum) / N, at most the maximum.
    float getValue() const;
    // The default value's position (0 for an empty range).
    float defaultPosition() const;
    void setInverted(bool on);
    bool inverted() const { return m_inverted; }

    virtual void setValueTextString(const GP::String& text);
    const GP::String& valueTextString() const { return m_valueTextString; }
    // A minimum above the default raises the default, a maximum below it
    // lowers it; both repaint on a change. The default is clamped to the
    // range.
    virtual void setMinimum(const SliderValue& v);
    virtual void setMaximum(const SliderValue& v);
    virtual void setDefaultValue(const SliderValue& v);
    const SliderValue& minimum() const { return m_minimum; }
    const SliderValue& maximum() const { return m_maximum; }
    const SliderValue& defaultValue() const { return m_default; }
    // The user's resolution choice (0 finest .. 4 switch steps; 2 default);
    // a change tells the listeners (100107). An index outside 0..4 (from a
    // settings file) is kept and steps by one step.
    virtual void setResolution(int32_t index);
    int32_t resolution() const { return m_resolution; }
    // One step up or down at the current resolution, clamped to 0..1 (the
    // position the step would give; nothing is changed).
    float stepPosition(bool up) const;
    void setEventFlags(uint32_t flags) { m_eventFlags |= flags; }
    void clearEventFlags(uint32_t flags) { m_eventFlags &= ~flags; }
    uint32_t eventFlags() const { return m_eventFlags; }
    bool sends(uint32_t flag) const { return (m_eventFlags & flag) != 0; }

    // ---- interaction ----
    State state() const { return m_state; }
    float ghostMarker() const { return m_marker; }
    float accumulator() const { return m_accumulator; }
    bool labelShowsValue() const;
    int32_t labelCountdown() const { return m_labelCountdown; }
    void setResolutionMenuEnabled(bool on) { m_menuEnabled = on; }
    // The menu of resolutions (filled on the first attach to a form).
    PopupMenu& resolutionMenu() { return *m_menu; }
    // Null once a form that held the open menu deleted it.
    PopupMenu* resolutionMenuIfAny();
    bool isResolutionMenuOpen() const;
    // The drag step's factor for the direction s (radians, see dragStep).
    static float sectorFactor(float s);
    // The display position a drag to `point` (form coordinates) gives from
    // p: the movement from the anchor weighted by its direction. Keeps a
    // movement too small for half a step in the accumulator.
    float dragStep(UIA::Point point, float sensitivity, float p);

    // Geometry within the form.
    void setBounds(const Rect& r) { setRect(r); }
    const Rect& bounds() const { return getRect(); }
    int32_t width() const { return getRect().width(); }
    int32_t height() const { return getRect().height(); }

    // Setters: an unchanged value changes nothing. Those marked "repaint"
    // request a repaint when the value changes. Pictures are resource ids,
    // acquired from the form's picture manager while the slider has a form.
    virtual void setMarkPopup(bool on);                      // stored
    virtual void setKnobMode(bool on);                       // repaint
    virtual void setMainPicture(int32_t id);                 // repaint: knob or handle
    virtual void setMainPictureOffset(Point offset);         // repaint: the knob's place
    virtual void setDisabledPicture(int32_t id);             // repaint: knob while disabled
    virtual void setSecondValuePicture(int32_t id);          // repaint: the ghost marker's
    virtual void setRightMarkPicture(int32_t id);            // repaint: increment button
    virtual void setRightMarkRect(const Rect& r);            // repaint
    virtual void setLeftMarkPicture(int32_t id);             // repaint: decrement button
    virtual void setLeftMarkRect(const Rect& r);             // repaint
    virtual void setTrackRect(const Rect& r);                // repaint: the range bar's area
    virtual void setFillPicture(int32_t id);                 // repaint: the range bar
    virtual void setHandleLength(int32_t length);            // repaint
    virtual void setHandleOffset(Point offset);              // repaint
    virtual void setVertical(bool on);                       // repaint
    virtual void setValueText(bool on);                      // stored: the label may show the value
    virtual void setTextPanelPicture(int32_t id);            // repaint
    virtual void setTextPanelType(int32_t type);             // repaint
    virtual void setTextPanelColour(uint32_t argb);          // repaint
    virtual void setTextTopMargin(int32_t margin);           // stored
    virtual void setTextLeftMargin(int32_t margin);          // stored
    virtual void setHoverDisabled(bool on);                  // stored
    void setTrackMargin(int32_t pixels);
    void setFillFromDefault(bool on) { m_fillFromDefault = on; }
    void setTextRightMargin(int32_t margin) { m_textRightMargin = margin; }
    void setTextBottomMargin(int32_t margin) { m_textBottomMargin = margin; }
    // The caption the label shows when it shows no value; repaint.
    void setLabelText(const GP::String& text);
    void setLabelFont(uint32_t fontId);
    // The same names the panels of the step buttons use.
    void setKnobPicture(int32_t id) { setMainPicture(id); }
    void setIncrementButtonPicture(int32_t id) { setRightMarkPicture(id); }
    void setDecrementButtonPicture(int32_t id) { setLeftMarkPicture(id); }
    void setIncrementButtonRect(const Rect& r) { setRightMarkRect(r); }
    void setDecrementButtonRect(const Rect& r) { setLeftMarkRect(r); }
    void setMarkerPicture(int32_t id) { setSecondValuePicture(id); }
    void setRangeBarPicture(int32_t id) { setFillPicture(id); }
    void setRangeBarRect(const Rect& r) { setTrackRect(r); }
    void setDisabledKnobPicture(int32_t id) { setDisabledPicture(id); }
    void setKnobOffset(Point offset) { setMainPictureOffset(offset); }
    // Both step-button pictures to none, and back to the first ids set.
    void hideStepButtons();
    void showStepButtons();

    bool markPopup() const { return m_markPopup; }
    bool knobMode() const { return m_knobMode; }
    int32_t mainPicture() const { return m_main.id; }
    Point mainPictureOffset() const { return m_mainPictureOffset; }
    int32_t disabledPicture() const { return m_disabled.id; }
    int32_t secondValuePicture() const { return m_markerPicture.id; }
    int32_t rightMarkPicture() const { return m_increment.id; }
    const Rect& rightMarkRect() const { return m_rightMarkRect; }
    int32_t leftMarkPicture() const { return m_decrement.id; }
    const Rect& leftMarkRect() const { return m_leftMarkRect; }
    const Rect& trackRect() const { return m_trackRect; }
    int32_t fillPicture() const { return m_fill.id; }
    int32_t handleLength() const { return m_handleLength; }
    Point handleOffset() const { return m_handleOffset; }
    bool vertical() const { return m_vertical; }
    bool valueText() const { return m_valueText; }
    int32_t textPanelPicture() const { return m_textPanelPicture; }
    int32_t textPanelType() const { return m_textPanelType; }
    uint32_t textPanelColour() const { return m_textPanelColour; }
    int32_t textTopMargin() const { return m_textTopMargin; }
    int32_t textLeftMargin() const { return m_textLeftMargin; }
    bool hoverDisabled() const { return m_hoverDisabled; }
    int32_t trackMargin() const { return m_trackMargin; }
    bool fillFromDefault() const { return m_fillFromDefault; }
    const GP::String& labelText() const { return m_labelText; }

    // ---- program-wide ----
    // Every slider shows its value while on (repaints those whose label is
    // enabled when it changes).
    static void setShowAllValueLabels(bool on);
    static bool showAllValueLabels();
    // The preference "UltraControl.ShowValue" (on until the application
    // sets the stored one): off, no slider shows its value.
    static void setShowValuePreference(bool on);
    static bool showValuePreference();
    static size_t sliderCount();

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void setEnabled(bool on) override;
    void setRect(const UIA::Rect& rect) override;
    // Opaque only where what it draws is: with an opaque background panel
    // (in knob mode also an opaque knob) the whole control while enabled
    // (the background is drawn only then); otherwise, for a fader whose
    // handle picture is opaque, the handle within the control; else
    // nothing. A change of that area tells the form, whose occlusion
    // regions hold it.
    bool isTransparent() const override;
    bool getOpaqueRect(GP::UpdateRegion& region) const override;
    // The area getOpaqueRect reports, in form coordinates; empty when none.
    virtual Rect opaqueArea() const;
    // Where the fader's handle is drawn (form coordinates); empty without a
    // handle picture or in knob mode.
    Rect handleRect() const;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;

    // The record's background panel, drawn behind everything by state.
    DETAIL::PanelItem& backgroundPanel() { return m_background; }
    const DETAIL::PanelItem& backgroundPanel() const { return m_background; }

protected:
    // Moves the pointer to a point of the form (the drag's anchor): the
    // screen's pointer, through the form's coordinates.
    virtual void warpPointer(UIA::Point formPoint);
    // The value of a typed minimum, maximum or default.
    static float asFloat(const SliderValue& v) { return v.isFloat ? v.f : float(v.i); }

private:
    struct PictureSlot {
        int32_t id = 0;
        UIA::Picture* picture = nullptr;
    };
    void init();
    bool emptyRange() const;
    void setPicture(PictureSlot& slot, int32_t id);
    void acquire(PictureSlot& slot);
    void release(PictureSlot& slot);
    // Applies a position: label countdown, repaint.
    void applyPosition(float p);
    void setState(State state);
    // Asks the listeners first when the flag is set; true when one took it.
    bool askFirst(uint32_t flag, int32_t code, int32_t causeType, const void* cause, float delta);
    void sendChanged(int32_t causeType, const void* cause);
    bool onMouse(const UIA::MouseEvent& mouse);
    void onMove(UIA::Point point, uint32_t modifiers, int32_t type, const void* event);
    bool onWheel(const UIA::WheelEvent& wheel);
    bool onKey(const UIA::KeyEvent& key);
    void onTimer(const void* event);
    void stepButton(bool up, int32_t causeType, const void* cause);
    void openResolutionMenu(bool increment);
    void takeMenuBack();
    void stopTimers();
    void startLabelTimer();
    void paintFlatBar(UIA::Picture& picture, float p, float d, bool atDefault);
    void paintLabel(UIA::Picture& picture);
    // After anything that can move or change the opaque area.
    void opaqueAreaMayHaveChanged();

    bool m_markPopup = false;
    bool m_knobMode = false;
    PictureSlot m_main;
    Point m_mainPictureOffset;
    PictureSlot m_disabled;
    PictureSlot m_markerPicture;
    PictureSlot m_increment;
    PictureSlot m_decrement;
    PictureSlot m_fill;
    int32_t m_firstIncrementId = 0;
    int32_t m_firstDecrementId = 0;
    Rect m_rightMarkRect;
    Rect m_leftMarkRect;
    Rect m_trackRect;
    int32_t m_handleLength = 0;
    Point m_handleOffset;
    int32_t m_trackMargin = 0;
    bool m_fillFromDefault = false;
    bool m_vertical = true;
    bool m_valueText = true;
    int32_t m_textPanelPicture = 0;
    int32_t m_textPanelType = TextPanelNone;
    uint32_t m_textPanelColour = 0;
    int32_t m_textTopMargin = 0;
    int32_t m_textLeftMargin = 0;
    int32_t m_textRightMargin = 0;
    int32_t m_textBottomMargin = 0;
    bool m_hoverDisabled = false;
    GP::String m_labelText;
    DETAIL::TextPanelItem m_label;

    uint32_t m_steps = 1;
    float m_position = 0.0f;
    bool m_inverted = false;
    GP::String m_valueTextString;
    SliderValue m_minimum = SliderValue::fromFloat(0.0f);
    SliderValue m_maximum = SliderValue::fromFloat(1.0f);
    SliderValue m_default = SliderValue::fromFloat(0.0f);
    int32_t m_resolution = 2;
    uint32_t m_eventFlags = 0;

    State m_state = StateIdle;
    bool m_hover = false;
    bool m_leftHeld = false;
    bool m_rightHeld = false;
    UIA::Point m_anchor;
    float m_accumulator = 0.0f;
    float m_marker = -1.0f;
    int32_t m_repeatDelay = 0;
    UIA::TimerNode* m_repeatTimer = nullptr;
    UIA::TimerNode* m_labelTimer = nullptr;
    int32_t m_labelCountdown = 0;
    bool m_menuEnabled = true;
    PopupMenu* m_menu = nullptr;
    std::unique_ptr<PopupMenu> m_ownedMenu;
    bool m_menuFilled = false;
    // The opaque area as last told to the form.
    Rect m_opaqueArea;

    DETAIL::PanelItem m_background;
    bool m_keyboardEnabled = false;
    uint8_t m_reservedByte = 0;
    uint32_t m_reservedWord = 0;
    uint32_t m_reservedEight = 8;
    float m_sensitivity = 1.0f;
    float m_fineFactor = 0.2f;
    uint32_t m_resetMode = 0;
};

} // namespace Hcy::TKL
