#pragma once
// The switch, type "Switch" (older forms: "switch.dll"): the toolkit's
// button. A skin picture whose frames show the value and the pressed,
// mouse-over and disabled looks, a caption over it, and a click logic
// chosen by its mode:
//   0 acts on the press only;
//   1 acts on the press and again on the release (with pressed frames and
//     toggle the value flips back on the release: a momentary button);
//   2 acts on the press, then repeats on the form's ticks while held, after
//     the repeat delay;
//   3 reports every button event as it comes (no toggling, no capture);
//   4 acts only on a release inside the button;
//   5 acts on the press and the release and, when no listener handles the
//     release, opens its link (above 5: as 5 without a link of its own).
// Listeners hear 100001 (a SwitchClickEvent) for clicks, repeats and raw
// reports, and 100004 / 100005 when a press begins and ends a touch.
//
// Frames: the picture holds one block of `frames per state` frames for the
// values, then a pressed block (pressed frames), then a mouse-over block
// (hover frames), then one disabled frame (disabled frame).
//
// Switch part (after the common control record, Control.h), version 11
// written:
//   u32 version; u32 pressed offset x; u32 pressed offset y; text panel
//   record (TextPanelItem.h); u32 value; bytes toggle, hover frames,
//   pressed frames, disabled frame, left button only; u32 mode; u32 repeat
//   interval; u32 repeat delay; byte double click presses; u32 byte count
//   and the link.
// Older versions still read: 10 without the offsets; 9 also without the
// link; 8 value, picture id, then the flags of 11; 7 and 6 (and 5, one
// word more in front) their own layouts (SwitchControl.cpp). Versions 5
// to 8 show their picture at its own size. 12 and above are fatal, below 5
// the read fails.
//
// The widget kit's switch made by hand under a type name starts enabled
// and visible; the factory's starts neither until a form adds it.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/TextPanelItem.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Hcy::TKL {

// A click's record: what caused it and the switch's value after it.
struct SwitchClickEvent : ValueEvent {
    int32_t value = 0;
};

class SwitchControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 11;
    enum Mode : uint32_t {
        ModePress = 0,
        ModePressAndRelease = 1,
        ModeRepeat = 2,
        ModeRaw = 3,
        ModeReleaseInside = 4,
        ModeLink = 5,
    };

    explicit SwitchControl(std::string typeName = "Switch", int32_t key = 0);
    // As the factory makes switches: neither enabled nor visible until a
    // form adds it.
    struct FactoryMade {};
    SwitchControl(FactoryMade, std::string typeName);
    // Gives the picture and font back while the switch has a form.
    ~SwitchControl() override;
    // A copy is a new widget (Control.h): the same settings and caption,
    // its picture and font named but not yet acquired, not pressed, not
    // hovered, not armed.
    SwitchControl(const SwitchControl& other);

    static const char* registeredTypeName() { return "Switch"; }
    static Control* create() { return new SwitchControl(FactoryMade{}, registeredTypeName()); }

    // ---- value and state; each setter repaints ----
    virtual void setValue(int32_t state);
    int32_t value() const { return m_value; }
    void setMode(uint32_t mode);
    uint32_t mode() const { return m_mode; }
    void setToggle(bool on);
    void setLeftButtonOnly(bool on);
    void setDoubleClickPresses(bool on) { m_doubleClickPresses = on; }
    bool toggle() const { return m_toggle; }
    bool leftButtonOnly() const { return m_leftButtonOnly; }
    bool doubleClickPresses() const { return m_doubleClickPresses; }
    bool hoverFrames() const { return m_hoverFrames; }
    bool pressedFrames() const { return m_pressedFrames; }
    bool disabledFrame() const { return m_disabledFrame; }
    // Listeners are not told of clicks (button menus).
    void setSilent(bool on) { m_silent = on; }
    void setLink(std::string link) { m_link = std::move(link); }
    const std::string& link() const { return m_link; }
    // Whether a link from a form may be opened: only web addresses (http://
    // or https://, the scheme in any case, something after it, no spaces or
    // control characters). Anything else (file: URLs, local paths, desktop
    // entries) would let a form run or open local things.
    static bool isOpenableLink(const std::string& link);
    // What opens an accepted link: the application module's opener unless
    // replaced; an empty function puts that back.
    using LinkOpener = std::function<bool(const std::string&)>;
    static void setLinkOpener(LinkOpener opener);
    void setRepeat(uint32_t delay, uint32_t interval)
    {
        m_repeatDelay = delay;
        m_repeatInterval = interval;
    }
    // The caption moves by these while pressed.
    void setTextOffsetX(int32_t pixels);
    void setTextOffsetY(int32_t pixels);
    // True adds a press, false takes one away (not below 0).
    void setPressed(bool pressed);
    int32_t pressedCount() const { return m_pressedCount; }
    int32_t hoverCount() const { return m_hoverCount; }
    bool armed() const { return m_armed; }
    // The caption's font while disabled; -1 keeps the caption's own.
    void setDisabledFont(int32_t fontId) { m_disabledFontId = fontId; }

    // ---- frames, picture and caption ----
    void setStateFrames(bool hoverFrames);
    void setPressedFrames(bool on);
    void setDisabledFrame(bool on);
    void setPanelType(uint32_t type);
    // Resolved at once with a form; without one the id waits for setForm.
    void setPicture(uint32_t pictureId);
    uint32_t getPictureId() const { return m_panel.pictureId(); }
    void setFont(uint32_t fontId);
    uint32_t getFontId() const { return m_panel.fontId(); }
    void setHorizontalAlignment(uint32_t alignment);
    void setVerticalAlignment(uint32_t alignment);
    void setText(const char16_t* text);
    void setTextString(const GP::String& text);
    const GP::String& getText() const { return m_panel.text(); }
    void setLeftMargin(int32_t pixels);
    void setRightMargin(int32_t pixels);
    void setTopMargin(int32_t pixels);
    void setBottomMargin(int32_t pixels);
    DETAIL::TextPanelItem& textPanel() { return m_panel; }
    const DETAIL::TextPanelItem& textPanel() const { return m_panel; }
    int32_t framesPerState() const { return m_framesPerState; }
    // The frame the state shows.
    int32_t currentFrame() const;
    // Fits the rectangle to a loaded picture, then counts the frames per
    // state again.
    void updateLayout();

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    bool isTransparent() const override { return m_panel.isTransparent(); }
    // A change clears the presses, the hover and the arming and swaps the
    // caption font for the disabled one (and back).
    void setEnabled(bool on) override;
    // Hiding clears the presses, the hover and the arming.
    void setVisible(bool on) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    // The current frame, then the caption (moved by the offsets while
    // pressed).
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;
    // Whether a press that could not take the mouse completes at once.
    virtual bool completesWithoutCapture() const { return true; }

protected:
    // The panel and caption, the caption in its highlight look when asked.
    void paintSwitch(UIA::Picture& picture, bool highlighted);
    // Ends an armed click: see SwitchControl.cpp.
    bool finishClick(int32_t causeType, void* event);

private:
    // Hiding and disabling: counts to 0, the press in progress ended.
    void abandonPress();
    void initDefaults();
    void recountFrames();
    bool tell(int32_t causeType, void* event);

    DETAIL::TextPanelItem m_panel;
    bool m_hoverFrames = false;
    bool m_pressedFrames = false;
    bool m_disabledFrame = false;
    bool m_toggle = true;
    bool m_leftButtonOnly = true;
    bool m_doubleClickPresses = true;
    bool m_silent = false;
    std::string m_link;
    uint32_t m_mode = ModePress;
    uint32_t m_repeatDelay = 1;
    uint32_t m_repeatInterval = 0;
    int32_t m_offsetX = 1;
    int32_t m_offsetY = 1;
    int32_t m_value = 0;
    int32_t m_framesPerState = 1;
    int32_t m_pressedCount = 0;
    int32_t m_hoverCount = 0;
    int32_t m_repeatCountdown = 0;
    bool m_armed = false;
    uint32_t m_savedFontId = 0;
    int32_t m_disabledFontId = -1;
};

} // namespace Hcy::TKL
