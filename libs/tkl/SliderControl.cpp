#include "libs/tkl/SliderControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/LibraryLog.h"
#include "libs/tkl/PanelItem.h"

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

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

bool SliderControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::writeLibraryLog(GP::kLogError, u"RTCheck failed: ..\\Base\\GUI\\Controls\\SliderControl (1381) ! "
                                           u"Invalid Slider control resource version!");
    m_resetMode = 0;
    m_reservedWord = 0;
    m_vertical = true;
    // The program's forms hold version 12; the writer's own 13 (the same
    // without three fields no longer used) is read as well, so what this
    // slider writes it can read back.
    if (version != 12 && version != kPartVersion) return false;
    stream.readInt32(); // the knob reference's version
    const uint32_t knob = uint32_t(stream.readInt32());
    DETAIL::PanelItem background;
    if (!background.read(stream)) return false;
    const float minimum = stream.readFloat();
    const float maximum = stream.readFloat();
    const uint32_t steps = uint32_t(stream.readInt32());
    const bool knobMode = stream.readInt8() != 0;
    const bool vertical = stream.readInt8() != 0;
    m_keyboardEnabled = stream.readInt8() != 0;
    m_reservedByte = uint8_t(stream.readInt8());
    m_reservedWord = uint32_t(stream.readInt32());
    m_sensitivity = stream.readFloat();
    m_reservedEight = uint32_t(stream.readInt32());
    if (version == 12) {
        stream.readInt32();
        stream.readInt32();
        stream.readInt8();
    }
    m_fineFactor = stream.readFloat();
    const float defaultValue = stream.readFloat();
    m_resetMode = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    m_mainPicture = int32_t(knob);
    m_backgroundType = background.type();
    m_backgroundColour = background.colour();
    m_backgroundPicture = background.pictureId();
    m_minimum = SliderValue::fromFloat(minimum);
    m_maximum = SliderValue::fromFloat(maximum);
    m_default = SliderValue::fromFloat(defaultValue);
    m_range = steps > 0 ? float(steps) : 1.0f;
    m_knobMode = knobMode;
    m_vertical = vertical;
    return true;
}

bool SliderControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const auto asFloat = [](const SliderValue& v) { return v.isFloat ? v.f : float(v.i); };
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = stream.writeInt32(1) == 4 && good;
    good = stream.writeInt32(m_mainPicture) == 4 && good;
    DETAIL::PanelItem background;
    background.setType(m_backgroundType);
    background.setColour(m_backgroundColour);
    background.setPictureId(m_backgroundPicture, nullptr);
    good = background.write(stream) && good;
    good = stream.writeFloat(asFloat(m_minimum)) == 4 && good;
    good = stream.writeFloat(asFloat(m_maximum)) == 4 && good;
    good = stream.writeInt32(int32_t(m_range)) == 4 && good;
    for (bool flag : {m_knobMode, m_vertical, m_keyboardEnabled})
        good = stream.writeInt8(int8_t(flag ? 1 : 0)) == 1 && good;
    good = stream.writeInt8(int8_t(m_reservedByte)) == 1 && good;
    good = stream.writeInt32(int32_t(m_reservedWord)) == 4 && good;
    good = stream.writeFloat(m_sensitivity) == 4 && good;
    good = stream.writeInt32(int32_t(m_reservedEight)) == 4 && good;
    good = stream.writeFloat(m_fineFactor) == 4 && good;
    good = stream.writeFloat(asFloat(m_default)) == 4 && good;
    good = stream.writeInt32(int32_t(m_resetMode)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
