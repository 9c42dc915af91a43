#pragma once
// The rotatable label, type "Sorvane.RotatableLabelControl": a label whose
// panel picture is shown turned by an angle (the timecode panels' platter,
// advanced on every GUI tick). Its record is the label's. Only the rotated
// copy is drawn, at the control's top-left; nothing else of the label.
//
// GUI thread only.

#include "libs/tkl/LabelControl.h"
#include "libs/uia/Picture.h"

class RotatableLabelControl : public Hcy::TKL::LabelControl {
public:
    RotatableLabelControl() { setTypeName(registeredTypeName()); }

    static const char* registeredTypeName() { return "Sorvane.RotatableLabelControl"; }
    static Hcy::TKL::Control* create() { return new RotatableLabelControl; }

    // In radians. Unless forced, an unchanged angle does nothing. Without a
    // label picture only the angle is kept; otherwise the rotated copy (as
    // large as the picture, with transparency) is drawn again and the label
    // repaints.
    void setAngle(float angle, bool force = false);
    float angle() const { return m_angle; }
    // How often the picture was turned (a rotation costs a full redraw of
    // the copy, which is why an unchanged angle is skipped).
    uint32_t rotationCount() const { return m_rotations; }
    const Hcy::UIA::Picture& rotatedPicture() const { return m_rotated; }

    // Attaches as a label (resolving the picture), then turns it again.
    void setForm(Hcy::TKL::Form* form) override;
    void paint(Hcy::UIA::Picture& picture) override;

private:
    float m_angle = 0.0f;
    uint32_t m_rotations = 0;
    Hcy::UIA::Picture m_rotated;
};
