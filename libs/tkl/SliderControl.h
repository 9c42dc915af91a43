#pragma once
// The knob and fader control of the panel forms: either a knob (a strip of
// frames whose shown frame follows the value) or a fader (a handle moved
// along a track). Drawing uses these properties; a change that alters what is
// drawn asks for a repaint, the others take effect at the next repaint.

#include <cstdint>

namespace Hcy::TKL {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Text panel backgrounds.
enum TextPanelType : int32_t {
    TextPanelNone = 0,
    TextPanelColour = 1,
    TextPanelPicture = 2,
    TextPanelPictureFitted = 3,
};

class SliderControl {
public:
    SliderControl() = default;
    virtual ~SliderControl() = default;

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

    // Repaint requests since the last call; the drawing pass consumes them.
    uint32_t takeRepaintRequests();
    uint32_t repaintRequests() const { return m_repaintRequests; }

protected:
    virtual void invalidate() { ++m_repaintRequests; }

private:
    template <typename T> void update(T& field, const T& value, bool repaint)
    {
        if (field == value)
            return;
        field = value;
        if (repaint)
            invalidate();
    }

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
    uint32_t m_repaintRequests = 0;
};

} // namespace Hcy::TKL
