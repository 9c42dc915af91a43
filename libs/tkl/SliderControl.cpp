#include "libs/tkl/SliderControl.h"

namespace Hcy::TKL {

void SliderControl::setMarkPopup(bool on) { update(m_markPopup, on, false); }
void SliderControl::setKnobMode(bool on) { update(m_knobMode, on, true); }
void SliderControl::setMainPicture(int32_t id) { update(m_mainPicture, id, true); }
void SliderControl::setMainPictureOffset(Point offset) { update(m_mainPictureOffset, offset, true); }
void SliderControl::setDisabledPicture(int32_t id) { update(m_disabledPicture, id, true); }
void SliderControl::setSecondValuePicture(int32_t id) { update(m_secondValuePicture, id, true); }
void SliderControl::setRightMarkPicture(int32_t id) { update(m_rightMarkPicture, id, true); }
void SliderControl::setRightMarkRect(const Rect& r) { update(m_rightMarkRect, r, true); }
void SliderControl::setLeftMarkPicture(int32_t id) { update(m_leftMarkPicture, id, true); }
void SliderControl::setLeftMarkRect(const Rect& r) { update(m_leftMarkRect, r, true); }
void SliderControl::setTrackRect(const Rect& r) { update(m_trackRect, r, true); }
void SliderControl::setFillPicture(int32_t id) { update(m_fillPicture, id, true); }
void SliderControl::setHandleLength(int32_t length) { update(m_handleLength, length, true); }
void SliderControl::setHandleOffset(Point offset) { update(m_handleOffset, offset, true); }
void SliderControl::setVertical(bool on) { update(m_vertical, on, true); }
void SliderControl::setValueText(bool on) { update(m_valueText, on, false); }
void SliderControl::setTextPanelPicture(int32_t id) { update(m_textPanelPicture, id, true); }
void SliderControl::setTextPanelType(int32_t type) { update(m_textPanelType, type, true); }
void SliderControl::setTextPanelColour(uint32_t argb) { update(m_textPanelColour, argb, true); }
void SliderControl::setTextTopMargin(int32_t margin) { update(m_textTopMargin, margin, false); }
void SliderControl::setTextLeftMargin(int32_t margin) { update(m_textLeftMargin, margin, false); }
void SliderControl::setHoverDisabled(bool on) { update(m_hoverDisabled, on, false); }

void SliderControl::setup(int32_t range)
{
    // A range without positions would divide every reader's position by 0.
    update(m_range, range > 0 ? float(range) : 1.0f);
}

void SliderControl::setNormalizedPosition(float n) { setPosition(n * m_range); }

void SliderControl::setPosition(float position) { update(m_position, position); }

void SliderControl::setValueTextString(const GP::String& text) { update(m_valueTextString, text, m_valueText); }

} // namespace Hcy::TKL
