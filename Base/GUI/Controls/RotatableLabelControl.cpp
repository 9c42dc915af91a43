/*
 * Keeps a turned copy of the label's picture and paints only that copy, so the costly turning
 * happens when the angle or form is set and not at each paint.
 */
#include "Base/GUI/Controls/RotatableLabelControl.h"

#include "Base/GUI/Controls/RotatedPicture.h"

void RotatableLabelControl::setAngle(float angle, bool force)
{
    if (!force && angle == m_angle) return;
    m_angle = angle;
    const Hcy::UIA::Picture* source = textPanel().picture();
    if (!source || !source->hasPixels()) return;
    // The copy's pixel buffer is reused until the picture's size changes.
    if (m_rotated.width() != source->width() || m_rotated.height() != source->height()) {
        if (!m_rotated.resize(source->width(), source->height(), true)) return;
        m_rotated.setHasAlpha(true);
    }
    // The copy is redrawn wholly: corners the turned picture leaves free
    // must not keep an earlier angle's pixels.
    m_rotated.fill(0);
    rotatePicture(m_rotated, *source, angle, 1.0f);
    ++m_rotations;
    invalidate();
}

void RotatableLabelControl::setForm(Hcy::TKL::Form* form)
{
    LabelControl::setForm(form);
    // Forced, because the angle is unchanged here while the picture may be new.
    setAngle(m_angle, true);
}

void RotatableLabelControl::paint(Hcy::UIA::Picture& picture)
{
    if (!m_rotated.hasPixels()) return;
    const Hcy::UIA::Rect& rect = getRect();
    picture.drawFrame(rect.left, rect.top, m_rotated, 0);
}
