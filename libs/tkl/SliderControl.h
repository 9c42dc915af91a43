#pragma once
// The knob and fader control of the panel forms: either a knob (a strip of
// frames whose shown frame follows the value) or a fader (a handle moved
// along a track). Drawing uses these properties; a change that alters what is
// drawn asks for a repaint, the others take effect at the next repaint.
//
// Its value: a position in 0 .. range (the range given to setup), typed
// minimum, maximum and default of what it shows, a value text, and the
// resolution index the user chose for fine or coarse moves. Which of its
// step events it sends is chosen by its event flags.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/PanelItem.h" // TextPanelType
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <string>

namespace Hcy::TKL {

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

class SliderControl : public Control {
public:
    // Which step events the slider sends (ControlEvents.h).
    enum EventFlags : uint32_t {
        SendsStep = 0x01,    // EventSliderStep
        SendsPress = 0x02,   // EventSliderPress
        SendsForward = 0x04, // EventSliderForward
        SendsBack = 0x08,    // EventSliderBack
        SendsWheel = 0x10,   // EventSliderWheel
    };

    explicit SliderControl(std::string typeName = "Slider", int32_t key = 0) : Control(std::move(typeName), key) {}
    // As the factory makes sliders: neither enabled nor visible until a form
    // adds it.
    struct FactoryMade {};
    SliderControl(FactoryMade, std::string typeName) { setTypeName(std::move(typeName)); }

    // The name forms give sliders, and the factory's maker. A slider from a
    // form reads its record (below); its own drawing and mouse and keyboard
    // handling are not built: the plain slider draws nothing.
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
    // version!"); any version but 12 and 13 fails the read.
    static constexpr uint32_t kPartVersion = 13;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;
    uint32_t backgroundType() const { return m_backgroundType; }
    uint32_t backgroundColour() const { return m_backgroundColour; }
    uint32_t backgroundPicture() const { return m_backgroundPicture; }
    bool keyboardEnabled() const { return m_keyboardEnabled; }
    float sensitivity() const { return m_sensitivity; }
    void setSensitivity(float sensitivity) { m_sensitivity = sensitivity; }
    float fineFactor() const { return m_fineFactor; }
    uint32_t resetMode() const { return m_resetMode; }

    // ---- value ----
    // Prepares the slider for `range` positions (the panels pass 255).
    void setup(int32_t range);
    float range() const { return m_range; }
    // Position from a normalised value (0..1 of the range); repaints.
    virtual void setNormalizedPosition(float n);
    // Position in 0 .. range, as a drag leaves it.
    virtual void setPosition(float position);
    float position() const { return m_position; }
    virtual void setValueTextString(const GP::String& text);
    const GP::String& valueTextString() const { return m_valueTextString; }
    virtual void setMinimum(const SliderValue& v) { m_minimum = v; }
    virtual void setMaximum(const SliderValue& v) { m_maximum = v; }
    virtual void setDefaultValue(const SliderValue& v) { m_default = v; }
    const SliderValue& minimum() const { return m_minimum; }
    const SliderValue& maximum() const { return m_maximum; }
    const SliderValue& defaultValue() const { return m_default; }
    // The user's resolution choice (0 finest .. 4 switch steps; 2 default).
    virtual void setResolution(int32_t index) { m_resolution = index; }
    int32_t resolution() const { return m_resolution; }
    void setEventFlags(uint32_t flags) { m_eventFlags |= flags; }
    void clearEventFlags(uint32_t flags) { m_eventFlags &= ~flags; }
    uint32_t eventFlags() const { return m_eventFlags; }
    bool sends(uint32_t flag) const { return (m_eventFlags & flag) != 0; }

    // Geometry within the form.
    void setBounds(const Rect& r) { m_bounds = r; }
    const Rect& bounds() const { return m_bounds; }
    int32_t width() const { return m_bounds.right - m_bounds.left; }
    int32_t height() const { return m_bounds.bottom - m_bounds.top; }

    // Setters: an unchanged value changes nothing. Those marked "repaint"
    // request a repaint when the value changes.
    virtual void setMarkPopup(bool on);                      // stored
    virtual void setKnobMode(bool on);                       // repaint
    virtual void setMainPicture(int32_t id);                 // repaint
    virtual void setMainPictureOffset(Point offset);         // repaint
    virtual void setDisabledPicture(int32_t id);             // repaint
    virtual void setSecondValuePicture(int32_t id);          // repaint
    virtual void setRightMarkPicture(int32_t id);            // repaint
    virtual void setRightMarkRect(const Rect& r);            // repaint
    virtual void setLeftMarkPicture(int32_t id);             // repaint
    virtual void setLeftMarkRect(const Rect& r);             // repaint
    virtual void setTrackRect(const Rect& r);                // repaint
    virtual void setFillPicture(int32_t id);                 // repaint
    virtual void setHandleLength(int32_t length);            // repaint
    virtual void setHandleOffset(Point offset);              // repaint
    virtual void setVertical(bool on);                       // repaint
    virtual void setValueText(bool on);                      // stored
    virtual void setTextPanelPicture(int32_t id);            // repaint
    virtual void setTextPanelType(int32_t type);             // repaint
    virtual void setTextPanelColour(uint32_t argb);          // repaint
    virtual void setTextTopMargin(int32_t margin);           // stored
    virtual void setTextLeftMargin(int32_t margin);          // stored
    virtual void setHoverDisabled(bool on);                  // stored

    bool markPopup() const { return m_markPopup; }
    bool knobMode() const { return m_knobMode; }
    int32_t mainPicture() const { return m_mainPicture; }
    Point mainPictureOffset() const { return m_mainPictureOffset; }
    int32_t disabledPicture() const { return m_disabledPicture; }
    int32_t secondValuePicture() const { return m_secondValuePicture; }
    int32_t rightMarkPicture() const { return m_rightMarkPicture; }
    const Rect& rightMarkRect() const { return m_rightMarkRect; }
    int32_t leftMarkPicture() const { return m_leftMarkPicture; }
    const Rect& leftMarkRect() const { return m_leftMarkRect; }
    const Rect& trackRect() const { return m_trackRect; }
    int32_t fillPicture() const { return m_fillPicture; }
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

private:
    Rect m_bounds;
    bool m_markPopup = false;
    bool m_knobMode = false;
    int32_t m_mainPicture = 0;
    Point m_mainPictureOffset;
    int32_t m_disabledPicture = 0;
    int32_t m_secondValuePicture = 0;
    int32_t m_rightMarkPicture = 0;
    Rect m_rightMarkRect;
    int32_t m_leftMarkPicture = 0;
    Rect m_leftMarkRect;
    Rect m_trackRect;
    int32_t m_fillPicture = 0;
    int32_t m_handleLength = 0;
    Point m_handleOffset;
    bool m_vertical = true;
    bool m_valueText = true;
    int32_t m_textPanelPicture = 0;
    int32_t m_textPanelType = TextPanelNone;
    uint32_t m_textPanelColour = 0;
    int32_t m_textTopMargin = 0;
    int32_t m_textLeftMargin = 0;
    bool m_hoverDisabled = false;
    float m_range = 1.0f;
    float m_position = 0.0f;
    GP::String m_valueTextString;
    SliderValue m_minimum = SliderValue::fromFloat(0.0f);
    SliderValue m_maximum = SliderValue::fromFloat(1.0f);
    SliderValue m_default = SliderValue::fromFloat(0.0f);
    int32_t m_resolution = 2;
    uint32_t m_eventFlags = 0;
    // The record's background panel, kept as its fields.
    uint32_t m_backgroundType = TextPanelNone;
    uint32_t m_backgroundColour = 0xFFB0B0B0;
    uint32_t m_backgroundPicture = 0;
    bool m_keyboardEnabled = false;
    uint8_t m_reservedByte = 0;
    uint32_t m_reservedWord = 0;
    uint32_t m_reservedEight = 8;
    float m_sensitivity = 1.0f;
    float m_fineFactor = 0.2f;
    uint32_t m_resetMode = 0;
};

} // namespace Hcy::TKL
