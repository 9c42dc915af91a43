#pragma once
// The extended switch, type "SwitchControlEx": the skin's most used button,
// a switch that draws an optional icon in the middle of its area (the
// icon's next frame when highlighted), chooses when it is highlighted and
// tells its listeners of double clicks.
//
// Highlight modes: 1 while the switch is on, 2 while it is disabled, any
// other value never. An icon is drawn only with an icon picture and a first
// icon frame of 0 or more.
//
// Its record part is the toolkit switch's; the extended switch adds nothing
// to it. Its caption does not move while pressed.
//
// GUI thread only.

#include "libs/tkl/SwitchControl.h"

namespace Hcy::TKL {

class SwitchControlEx : public SwitchControl {
public:
    static constexpr int32_t EventDoubleClick = 100100;
    static constexpr int32_t kModeWhileOn = 1;
    static constexpr int32_t kModeWhileDisabled = 2;

    SwitchControlEx() : SwitchControl(FactoryMade{}, registeredTypeName())
    {
        setTextOffsetX(0);
        setTextOffsetY(0);
    }
    ~SwitchControlEx() override;
    // A copy (a button cloned from a template) names the same icon but does
    // not hold it; it takes its own use when it joins a form.
    SwitchControlEx(const SwitchControlEx& other);

    static const char* registeredTypeName() { return "SwitchControlEx"; }
    static Control* create() { return new SwitchControlEx; }

    // Gives back the icon held until now and takes the new one (above 0;
    // 0 or -1 show none); a new icon clears the caption. The switch's own
    // picture becomes the same id. Repaints.
    void setIconPicture(int32_t pictureId);
    int32_t iconPicture() const { return m_iconId; }
    void setIconMode(int32_t mode) { update(m_highlightMode, mode); }
    int32_t iconMode() const { return m_highlightMode; }
    void setIconFrame(int32_t frame) { update(m_firstIconFrame, frame); }
    int32_t iconFrame() const { return m_firstIconFrame; }
    bool highlighted() const;

    // A double click of the left or right button is told (100100 with a
    // ValueEvent carrying the mouse event) before the switch's own handling.
    bool handleEvent(int32_t type, void* event) override;
    // The switch's frame and caption (highlighted by the mode), then the
    // icon centred in the caption area, one pixel above the middle.
    void paint(UIA::Picture& picture) override;
    // Takes the icon from the new form's picture manager.
    void setForm(Form* form) override;
    // Gives the icon back and forgets its id and the switch's picture.
    void detachFromForm() override;

private:
    void releaseIcon();

    int32_t m_iconId = -1;
    int32_t m_firstIconFrame = -1;
    int32_t m_highlightMode = kModeWhileOn;
    UIA::Picture* m_icon = nullptr;
};

} // namespace Hcy::TKL
