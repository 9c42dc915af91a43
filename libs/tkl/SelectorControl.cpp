/*
 * Implements a control that picks a value from a range, drawn as a knob with one picture frame per
 * position or as a handle sliding along a track. The state is m_position, from 0 to 1; step and
 * value are worked out from it on demand. Setters and input move it through applyPosition, which
 * requests a repaint of the whole control or just the area the handle crossed, and paint records
 * where the handle was drawn for the next move. Input handlers also wrap changes in a touch and
 * tell the listeners, while the setters notify nobody. The record code at the end accepts several
 * older layouts.
 */
#include "libs/tkl/SelectorControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }
bool readFlag(GP::Stream& stream) { return stream.readInt8() != 0; }
uint32_t readWord(GP::Stream& stream) { return uint32_t(stream.readInt32()); }

// Within the two bounds whichever way round they are.
float clampBetween(float v, float a, float b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }

// Compared with the key code after KeyCodeKeyMask has removed the other bits.
enum Key : uint32_t { KeyHome = 10, KeyEnd = 11, KeyPageUp = 12, KeyPageDown = 13, KeyUp = 14, KeyDown = 15 };

} // namespace

SelectorControl::SelectorControl(std::string typeName, int32_t key) : Control(std::move(typeName), key)
{
    initDefaults();
}

SelectorControl::SelectorControl(FactoryMade, std::string typeName)
{
    setTypeName(std::move(typeName));
    initDefaults();
}

// Covers a selector destroyed while still on a form; after detachFromForm there is nothing left to
// release here.
SelectorControl::~SelectorControl()
{
    if (!form()) return;
    releasePanel(m_panel);
    m_picture.release(form()->getPictureManager());
}

void SelectorControl::initDefaults() { setFocusable(true); }

// ---- value -----------------------------------------------------------------------

int32_t SelectorControl::step() const
{
    // Adding 0.5 before the cut rounds to the nearest step, which works because the position is
    // not negative. With 4 steps, position 0.4 gives 1.6 + 0.5 = 2.1, so step 2.
    return int32_t(float(m_stepCount) * m_position + 0.5f);
}

// The value is the one at the nearest step, not at the raw position. For 0 to 10 in 4 steps,
// position 0.3 is step 1 and gives 2.5. The clamp takes off rounding error at the ends and also
// works when the maximum lies below the minimum.
float SelectorControl::getValue() const
{
    if (m_maximum == m_minimum) return m_minimum;
    const float value = m_minimum + float(step()) * (m_maximum - m_minimum) / float(m_stepCount);
    return clampBetween(value, m_minimum, m_maximum);
}

// Stores the exact position without rounding it to a step; getValue does the rounding. An empty
// range is refused because it would divide by zero, and position changes of 0.0001 or less are
// ignored. Listeners are not told.
void SelectorControl::setValue(float value)
{
    if (m_maximum == m_minimum || std::isnan(value)) return;
    const float position = std::clamp((value - m_minimum) / (m_maximum - m_minimum), 0.0f, 1.0f);
    if (std::fabs(position - m_position) > 0.0001f) applyPosition(position);
}

// Steps outside 0 to the step count end at the nearest end of the range.
void SelectorControl::setStep(int32_t step)
{
    const float position = std::clamp(float(step) / float(m_stepCount), 0.0f, 1.0f);
    if (std::fabs(position - m_position) > 0.0001f) applyPosition(position);
}

void SelectorControl::setStepCount(int32_t count)
{
    // Zero must stay out, since getValue, setStep, setPosition and onKey all divide by the step
    // count. The position is kept, so the value can change as it rounds to the new steps.
    if (count <= 0 || uint32_t(count) == m_stepCount) return;
    m_stepCount = uint32_t(count);
    invalidate();
}

// Takes a position counted in steps, fractions allowed: 2.5 of 10 steps becomes 0.25.
void SelectorControl::setPosition(float steps) { setNormalizedPosition(steps / float(m_stepCount)); }

// Unlike setValue, it applies even the smallest difference.
void SelectorControl::setNormalizedPosition(float position)
{
    if (std::isnan(position)) return;
    position = std::clamp(position, 0.0f, 1.0f);
    if (position != m_position) applyPosition(position);
}

// The position stays where it is, so the reported value shifts with the bound. At position 0.5 of
// 0 to 10, a new minimum of 4 turns 5 into 7 if the step count has a step there. The default is
// raised if it would fall below the new minimum.
void SelectorControl::setMinimum(float value)
{
    if (value == m_minimum || std::isnan(value)) return;
    m_minimum = value;
    if (m_default < value) m_default = value;
    invalidate();
}

void SelectorControl::setMaximum(float value)
{
    if (value == m_maximum || std::isnan(value)) return;
    m_maximum = value;
    if (m_default > value) m_default = value;
    invalidate();
}

void SelectorControl::setDefaultValue(float value)
{
    if (std::isnan(value)) return;
    m_default = clampBetween(value, m_minimum, m_maximum);
}

// The common path for position changes. A handle that has been drawn before needs only its old and
// new places repainted; a knob, a missing picture or a handle not yet drawn repaints the whole
// control.
void SelectorControl::applyPosition(float position)
{
    if (std::isnan(position)) return;
    m_position = std::clamp(position, 0.0f, 1.0f);
    const UIA::Picture* picture = m_picture.get();
    if (m_knob || !picture || !m_drawn) {
        invalidate();
        return;
    }
    const UIA::Rect handle = handleRect();
    // A move too small to shift the handle by a pixel needs no repaint. With an area still pending
    // the function goes on, because that area has to stay requested.
    if (handle.left == m_drawnOrigin.x && handle.top == m_drawnOrigin.y && m_handleDirty.isEmpty()) return;
    const UIA::Rect drawn = UIA::rectOfSize(m_drawnOrigin.x, m_drawnOrigin.y, handle.width(), handle.height());
    UIA::Rect area = m_handleDirty.isEmpty() ? drawn : m_handleDirty;
    // The area grows to cover the last drawn handle, the new one and whatever is still pending. A
    // handle 8 wide drawn at x 10 and now at x 25 gives 10 to 33. Several moves before one paint
    // therefore leave no trace of the old handle.
    for (const UIA::Rect& r : {drawn, handle}) {
        area.left = std::min(area.left, r.left);
        area.top = std::min(area.top, r.top);
        area.right = std::max(area.right, r.right);
        area.bottom = std::max(area.bottom, r.bottom);
    }
    m_handleDirty = area;
    invalidate(kHandleMoved);
}

// ---- look --------------------------------------------------------------------------

void SelectorControl::setPictureId(uint32_t id)
{
    PictureManager* pictures = form() ? form()->getPictureManager() : nullptr;
    m_picture.assign(id, pictures);
    // The recorded origin belongs to the old picture, whose handle may have had another size, so
    // the next move must not rely on it.
    m_drawn = false;
    fitToPicture();
    invalidate();
}

void SelectorControl::setKnob(bool knob)
{
    if (knob == m_knob) return;
    m_knob = knob;
    m_drawn = false;
    fitToPicture();
    invalidate();
}

void SelectorControl::setVertical(bool vertical)
{
    if (vertical == m_vertical) return;
    m_vertical = vertical;
    m_drawn = false;
    fitToPicture();
    invalidate();
}

// A knob takes both sizes from one frame. A slider takes only its thickness, and its length along
// the track stays as set. Without a loaded picture the rectangle is left alone.
void SelectorControl::fitToPicture()
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture || !picture->hasPixels()) return;
    UIA::Rect rect = getRect();
    if (m_knob) {
        rect.right = rect.left + picture->getFrameWidth();
        rect.bottom = rect.top + picture->getFrameHeight();
    } else if (m_vertical) {
        rect.right = rect.left + picture->getFrameWidth();
    } else {
        rect.bottom = rect.top + picture->getFrameHeight();
    }
    // Skipping an equal rectangle avoids a needless setRect.
    if (!(rect == getRect())) setRect(rect);
}

// With a disabled frame the last frame is kept out of the turning range. Of 65 frames, 0 to 63
// show the position, 0.5 gives 31.5 + 0.5 = frame 32, and frame 64 appears only while the control
// is disabled.
int32_t SelectorControl::knobFrame() const
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture) return 0;
    const int32_t frames = int32_t(picture->effectiveFrameCount());
    if (!isEnabled() && m_disabledFrame) return frames - 1;
    const int32_t last = std::max(0, frames - 1 - (m_disabledFrame ? 1 : 0));
    return int32_t(float(last) * m_position + 0.5f);
}

// Vertical sliders have their low end at the bottom, horizontal ones at the left. With a track of
// 100 and a frame of 20, free is 80: vertically, position 0 puts the handle 80 below the top and
// position 1 puts it 1 below; horizontally the offsets are 0 and 79.
UIA::Point SelectorControl::handleOrigin(float position) const
{
    const UIA::Picture* picture = m_picture.get();
    const UIA::Rect& rect = getRect();
    UIA::Point origin{rect.left, rect.top};
    if (!picture) return origin;
    if (m_vertical) {
        const int32_t free = rect.height() - picture->getFrameHeight();
        origin.y += free - int32_t(float(free - 1) * position);
    } else {
        const int32_t free = rect.width() - picture->getFrameWidth();
        origin.x += int32_t(float(free - 1) * position);
    }
    return origin;
}

// Empty for a knob, which has no moving handle, and while no picture is loaded.
UIA::Rect SelectorControl::handleRect() const
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture || m_knob) return UIA::Rect{};
    const UIA::Point origin = handleOrigin(m_position);
    return UIA::rectOfSize(origin.x, origin.y, picture->getFrameWidth(), picture->getFrameHeight());
}

// A slider's handle covers only part of the control, so an opaque picture helps only a knob.
bool SelectorControl::isTransparent() const
{
    if (!m_panel.isTransparent()) return false;
    const UIA::Picture* picture = m_picture.get();
    return !(m_knob && picture && !picture->hasAlpha());
}

// Over a transparent panel an opaque slider picture still covers its handle's rectangle, so that
// much is reported.
bool SelectorControl::getOpaqueRect(GP::UpdateRegion& region) const
{
    UIA::Rect opaque = getRect();
    if (m_panel.isTransparent()) {
        const UIA::Picture* picture = m_picture.get();
        if (!picture || picture->hasAlpha()) return false;
        if (!m_knob) opaque = handleRect();
    }
    if (opaque.isEmpty()) return false;
    region.set(DETAIL::regionRect(opaque));
    return true;
}

// Taking the region uses it up: the pending handle area is cleared even though the method is
// const, so a second call with only kHandleMoved returns false. A whole repaint includes the
// handle area, so it clears it too.
bool SelectorControl::getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const
{
    if ((mask & kWholeControl) != 0) {
        m_handleDirty = UIA::Rect{};
        return Control::getRepaintRegion(region, mask);
    }
    if ((mask & kHandleMoved) == 0 || m_handleDirty.isEmpty()) return false;
    UIA::Rect area = m_handleDirty;
    m_handleDirty = UIA::Rect{};
    if (!area.intersect(getRect())) return false;
    region.set(DETAIL::regionRect(area));
    return true;
}

void SelectorControl::validate()
{
    Control::validate();
    // Nothing is left to repaint, so a pending handle area is dropped as well.
    m_handleDirty = UIA::Rect{};
}

// Disabling in the middle of a drag or wheel turn has to end it, so the capture is given up and
// the open touch cancelled.
void SelectorControl::setEnabled(bool on)
{
    if (on == isEnabled()) return;
    Control::setEnabled(on);
    if (!on && hasMouseCapture()) releaseMouseCapture();
    if (!on) cancelTouch(0, nullptr);
}

// The clip keeps the picture inside the control even where a frame is larger than the rectangle.
// The panel goes first because the knob or handle lies on it.
void SelectorControl::paint(UIA::Picture& target)
{
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(target, rect);
    m_panel.draw(target, rect, 0, rect);
    const UIA::Picture* picture = m_picture.get();
    if (!picture || !picture->hasPixels()) return;
    if (m_knob) {
        target.drawFrame(rect.left, rect.top, *picture, knobFrame());
        return;
    }
    const UIA::Point origin = handleOrigin(m_position);
    // A slider picture uses frame 0 normally and frame 1 for the disabled look.
    target.drawFrame(origin.x, origin.y, *picture, !isEnabled() && m_disabledFrame ? 1 : 0);
    // From here on applyPosition can repaint just the handle. The knob path returns earlier
    // because a knob is repainted whole.
    m_drawn = true;
    m_drawnOrigin = origin;
}

// ---- the form ------------------------------------------------------------------------

void SelectorControl::setForm(Form* form)
{
    Control::setForm(form);
    if (!form) return;
    m_picture.acquire(form->getPictureManager());
    resolvePanel(m_panel);
    m_drawn = false;
    // Frame sizes are known only once the picture is loaded, so the fit comes after acquire.
    fitToPicture();
}

// The tick and the pictures go before the base detaches, while form() can still supply the picture
// manager.
void SelectorControl::detachFromForm()
{
    if (m_wheelTickActive) {
        removeTick(0);
        m_wheelTickActive = false;
        m_wheelCountdown = -1;
    }
    if (form()) {
        releasePanel(m_panel);
        m_picture.release(form()->getPictureManager());
    }
    m_drawn = false;
    Control::detachFromForm();
}

// ---- input ------------------------------------------------------------------------------

void SelectorControl::tell(int32_t source, const void* input)
{
    SelectorValueEvent event;
    event.causeType = source;
    event.cause = input;
    event.stepIndex = uint32_t(step());
    event.value = getValue();
    notifyListeners(EventValueChanged, &event);
}

// Turns a pointer place into a fraction of a full turn around a centre 16 pixels in from the top
// left corner, less the rotary offsets. Going clockwise from the bottom: straight below is 0, left
// 0.25, above 0.5 and right 0.75.
float SelectorControl::rotaryPosition(int32_t x, int32_t y) const
{
    const UIA::Rect& rect = getRect();
    float ey = float(y - rect.top + int32_t(m_rotaryOffsetY));
    const bool eyNegative = ey < 0.0f;
    if (eyNegative) ey = float(rect.bottom - int32_t(m_rotaryOffsetY) - y);
    const float fy = 1.0f - ey / 16.0f;
    float ex = float(x - rect.left + int32_t(m_rotaryOffsetX));
    const bool exNegative = ex < 0.0f;
    if (exNegative) ex = float(rect.right - int32_t(m_rotaryOffsetX) - x);
    const float fx = ex / 16.0f - 1.0f;
    const float r = std::sqrt(fx * fx + fy * fy);
    // The exact centre has no angle, and dividing by r would give NaN.
    if (r == 0.0f) return 0.0f;
    const float ny = fy / r, nx = fx / r;
    float a = std::acos(std::clamp(-ny / std::sqrt(ny * ny + nx * nx), -1.0f, 1.0f)) / (2.0f * std::numbers::pi_v<float>);
    // The arc cosine covers only half a turn, 0 to 0.5, so the right half is mirrored: 0.25
    // becomes 0.75.
    if (!exNegative && ex > 16.0f) a = 1.0f - a;
    if (eyNegative) {
        a = 0.5f - a;
        if (a < 0.0f) a += 1.0f;
    }
    // A full turn is the same place as 0, so the result stays below 1.
    if (a >= 1.0f) a = 0.0f;
    return a;
}

// The start flag marks the press that begins a drag; only relative mode uses it, and shift matters
// only there too.
float SelectorControl::positionFromPointer(int32_t x, int32_t y, bool start, bool shift)
{
    const UIA::Rect& rect = getRect();
    switch (m_inputMode) {
    case InputRelative: {
        const int32_t along = m_vertical ? y : x;
        // The press only records the grab, so in relative mode the value does not jump to the
        // pointer.
        if (start) {
            m_grabStart = m_position;
            m_grabLast = along;
            return m_position;
        }
        // Movement is measured against the control's length. With a width of 101, sensitivity 1
        // and no Shift, 25 pixels to the right add 25 / 100 = 0.25. Vertically, moving up raises
        // the value.
        const float s = m_dragSensitivity * (shift ? m_fineFactor : 1.0f);
        const float extent = float(std::max(1, (m_vertical ? rect.height() : rect.width()) - 1));
        const float moved = float(along - m_grabLast) * s / extent;
        const float p = m_vertical ? m_grabStart - moved : m_grabStart + moved;
        // Past an end the grab stays where it was: the value waits there
        // until the pointer comes back to where the end was reached.
        if (p > 1.0f) return 1.0f;
        if (p < 0.0f) return 0.0f;
        m_grabStart = p;
        m_grabLast = along;
        return p;
    }
    case InputAbsolute: {
        // The margin is left out at both ends of the track. With a width of 121 and a margin of 10
        // the length is 121 - 21 = 100, so a pointer 60 from the left gives 50 / 100 = 0.5.
        const int32_t margin = int32_t(m_handleMargin);
        const float length = float(std::max(1, (m_vertical ? rect.height() : rect.width()) - (2 * margin + 1)));
        const float p = m_vertical ? 1.0f - float(y - margin - rect.top) / length
                                   : float(x - margin - rect.left) / length;
        return std::clamp(p, 0.0f, 1.0f);
    }
    case InputRotary: {
        const float a = rotaryPosition(x, y);
        // Without endless turning, the knob must not jump across the bottom from one end to the
        // other. At position 0.1, a pointer angle of 0.9 is ignored and the position stays 0.1.
        if (!m_endless && ((a >= 0.75f && m_position <= 0.25f) || (a <= 0.25f && m_position >= 0.75f)))
            return m_position;
        return a;
    }
    default: return m_position;
    }
}

// Wrapped in its own touch, so listeners see a reset as one complete gesture. They are told even
// if the value was already there.
void SelectorControl::reset(float value, const void* input)
{
    beginTouch(kSourceMouse, input);
    setValue(value);
    tell(kSourceMouse, input);
    endTouch(kSourceMouse, input);
}

// The reset gesture is tested before normal dragging, so a click that resets does not also start a
// drag.
bool SelectorControl::onMouse(const UIA::MouseEvent& mouse)
{
    const bool left = mouse.button == UIA::MouseLeft;
    const bool doubleClick = mouse.action == UIA::MouseDoubleClick;
    switch (m_resetGesture) {
    case ResetBipolarDoubleClick:
        // Applies only where zero lies strictly inside the range: -12 to 12 resets to 0, while 0
        // to 10 does not react.
        if (left && doubleClick && m_minimum < 0.0f && 0.0f < m_maximum) {
            reset(0.0f, &mouse);
            return true;
        }
        break;
    case ResetDoubleClick:
        if (left && doubleClick) {
            reset(m_default, &mouse);
            return true;
        }
        break;
    case ResetCtrlClick:
        if ((mouse.modifiers & UIA::ModifierCtrl) != 0) {
            reset(m_default, &mouse);
            return true;
        }
        break;
    case ResetRightClick:
        // Leaving out the release keeps one right click from resetting twice.
        if (mouse.button == UIA::MouseRight && mouse.action != UIA::MouseUp) {
            reset(m_default, &mouse);
            return true;
        }
        break;
    default: break;
    }
    if (!left) return false;
    if (mouse.action == UIA::MouseDown) {
        // The touch opens before the position changes, so the first change already belongs to it.
        beginTouch(kSourceMouse, &mouse);
        const float p =
            positionFromPointer(mouse.x, mouse.y, true, (mouse.modifiers & UIA::ModifierShift) != 0);
        if (p != m_position) applyPosition(p);
        tell(kSourceMouse, &mouse);
        captureMouse();
        return true;
    }
    if (mouse.action == UIA::MouseUp && hasMouseCapture()) {
        // Dragging moves the position freely between steps; the release snaps it to the nearest
        // one. With 4 steps, 0.3 ends at 0.25.
        setValue(getValue());
        tell(kSourceMouse, &mouse);
        releaseMouseCapture();
        endTouch(kSourceMouse, &mouse);
        return true;
    }
    return false;
}

// Moves count only during a drag, that is while the mouse is captured, and listeners hear only of
// moves that change the position.
bool SelectorControl::onMove(int32_t x, int32_t y, uint32_t modifiers, const void* input)
{
    if (!hasMouseCapture()) return false;
    const float p = positionFromPointer(x, y, false, (modifiers & UIA::ModifierShift) != 0);
    if (p != m_position) {
        applyPosition(p);
        tell(kSourceMove, input);
    }
    return true;
}

bool SelectorControl::onWheel(const UIA::WheelEvent& wheel)
{
    // A wheel has no release, so its first turn opens a touch and the timer ticks close it later.
    // The tick stays registered until detachFromForm, which is why it is added only once.
    if (touchDepth() == 0) {
        if (!m_wheelTickActive && form()) {
            addTick(0, 0);
            m_wheelTickActive = true;
        }
        beginTouch(kSourceWheel, &wheel);
    }
    // Each further turn restarts the wait, so a run of turns forms a single touch.
    m_wheelCountdown = kWheelTicks;
    // A delta of 120 at sensitivity 1 moves the position by 0.1, or by the full 1.0 with Shift
    // held.
    float change = m_dragSensitivity * float(wheel.delta) / 120.0f;
    if ((wheel.modifiers & UIA::ModifierShift) == 0) change *= 0.1f;
    const float p = std::clamp(m_position + change, 0.0f, 1.0f);
    if (std::fabs(p - m_position) > 0.0001f) applyPosition(p);
    tell(kSourceWheel, &wheel);
    return true;
}

bool SelectorControl::onKey(const UIA::KeyEvent& key, const void* input)
{
    if (!m_keyboard || !hasFocus()) return false;
    // Becomes negative when the maximum lies below the minimum, so Up still moves towards the
    // maximum.
    const float stepSize = (m_maximum - m_minimum) / float(m_stepCount);
    const float current = getValue();
    float value = current;
    switch (key.keyCode & UIA::KeyCodeKeyMask) {
    case KeyHome: value = m_maximum; break;
    case KeyEnd: value = m_minimum; break;
    case KeyPageUp: value += 10.0f * stepSize; break;
    case KeyPageDown: value -= 10.0f * stepSize; break;
    case KeyUp: value += stepSize; break;
    case KeyDown: value -= stepSize; break;
    default: return false;
    }
    value = clampBetween(value, m_minimum, m_maximum);
    // A key that cannot move the value, such as Up at the maximum, is not taken and opens no
    // touch.
    if (value == current) return false;
    beginTouch(kSourceKey, input);
    setValue(value);
    tell(kSourceKey, input);
    endTouch(kSourceKey, input);
    return true;
}

// The base sees every event first. Its answer still counts for mouse buttons and for types not
// listed here, while the other cases return their own result.
bool SelectorControl::handleEvent(int32_t type, void* event)
{
    const bool handled = Control::handleEvent(type, event);
    switch (type) {
    case EventCaptureEnded:
        // The capture was ended from elsewhere, so the drag cannot finish with a release and its
        // touch is cancelled instead.
        releaseMouseCapture();
        cancelTouch(EventCaptureEnded, nullptr);
        return true;
    case UIA::EventTimer:
        // The countdown runs to 0 and the tick after that ends the wheel's touch. With 2 left, the
        // third tick cancels it. A value of -1 means no wheel touch is waiting.
        if (m_wheelCountdown > 0) {
            --m_wheelCountdown;
        } else if (m_wheelCountdown == 0) {
            m_wheelCountdown = -1;
            cancelTouch(UIA::EventTimer, event);
        }
        return true;
    case UIA::EventMouse:
        if (!event) return handled;
        return onMouse(*static_cast<const UIA::MouseEvent*>(event)) || handled;
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove: {
        if (!event) return false;
        const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
        return onMove(move->x, move->y, move->modifiers, event);
    }
    case UIA::EventMouseWheel:
        if (!event) return false;
        return onWheel(*static_cast<const UIA::WheelEvent*>(event));
    case UIA::EventKeyDown:
        if (!event) return false;
        return onKey(*static_cast<const UIA::KeyEvent*>(event), event);
    default: return handled;
    }
}

// ---- records ---------------------------------------------------------------------------

bool SelectorControl::readBlockA(GP::Stream& stream)
{
    m_minimum = stream.readFloat();
    m_maximum = stream.readFloat();
    m_stepCount = readWord(stream);
    m_knob = readFlag(stream);
    m_vertical = readFlag(stream);
    m_keyboard = readFlag(stream);
    m_disabledFrame = readFlag(stream);
    m_inputMode = readWord(stream);
    m_dragSensitivity = stream.readFloat();
    m_handleMargin = readWord(stream);
    m_rotaryOffsetX = readWord(stream);
    m_rotaryOffsetY = readWord(stream);
    m_endless = readFlag(stream);
    return streamGood(stream);
}

bool SelectorControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = readWord(stream);
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("SelectorControl_TKL", __LINE__, "Invalid Selector control resource version!");
    if (version < 7) return false;
    // Older layouts do not carry all of these, so they start from fixed values instead of keeping
    // those of an earlier read.
    m_inputMode = InputRelative;
    m_resetGesture = ResetBipolarDoubleClick;
    m_vertical = true;
    // The readers take released references.
    if (form()) {
        releasePanel(m_panel);
        m_picture.release(form()->getPictureManager());
    }
    m_drawn = false;
    bool hasDefault = false;
    uint32_t pictureId = 0;
    if (version == 7) {
        // The words are numbered from 1, leaving w[0] unused, and all are read before any is used.
        // Knob and slider take their picture and step count from different words. The bounds are
        // not set here, so they keep the values they had.
        uint32_t w[26] = {};
        for (int i = 1; i <= 25; ++i) w[i] = readWord(stream);
        if (!streamGood(stream)) return false;
        m_rotaryOffsetX = w[9];
        m_rotaryOffsetY = w[10];
        m_endless = w[17] != 0;
        m_disabledFrame = w[21] != 0;
        m_handleMargin = w[23];
        m_knob = w[1] != 0;
        if (m_knob) {
            pictureId = w[3];
            m_stepCount = w[5];
            m_vertical = true;
            if (w[16] != 0) m_inputMode = InputRotary;
        } else {
            pictureId = w[18];
            m_stepCount = w[22];
            m_vertical = w[20] != 0;
            if (w[25] == 0) m_inputMode = InputAbsolute;
        }
    } else if (version == 8 || version == 9) {
        m_minimum = stream.readFloat();
        m_maximum = stream.readFloat();
        m_stepCount = readWord(stream);
        pictureId = readWord(stream);
        m_knob = readFlag(stream);
        // Read only to move past a word that is not used; the same goes for the second such read
        // below.
        stream.readInt32();
        m_rotaryOffsetX = readWord(stream);
        m_rotaryOffsetY = readWord(stream);
        // Version 8 stores one byte here and version 9 a whole word, so the wrong width would
        // shift every later field.
        const uint32_t mode = version == 8 ? uint32_t(readFlag(stream)) : readWord(stream);
        m_endless = readFlag(stream);
        const bool vertical = readFlag(stream);
        m_disabledFrame = readFlag(stream);
        stream.readInt32();
        m_handleMargin = readWord(stream);
        if (version == 8) {
            const bool relative = readFlag(stream);
            m_vertical = vertical;
            if (m_knob) {
                m_vertical = true;
                if (mode != 0) m_inputMode = InputRotary;
            } else if (!relative) {
                m_inputMode = InputAbsolute;
            }
        } else {
            m_dragSensitivity = stream.readFloat();
            const auto setModeAndAxis = [this](uint32_t input, bool axis) {
                m_inputMode = input;
                m_vertical = axis;
            };
            // One number gives both input mode and axis in version 9; only the rotary mode uses
            // the separate vertical flag. An unknown number fails the read.
            switch (mode) {
            case 0: setModeAndAxis(InputAbsolute, true); break;
            case 1: setModeAndAxis(InputAbsolute, false); break;
            case 2: setModeAndAxis(InputRelative, true); break;
            case 3: setModeAndAxis(InputRelative, false); break;
            case 4: setModeAndAxis(InputRotary, vertical); break;
            default: return false;
            }
        }
        if (!streamGood(stream)) return false;
    } else {
        if (!m_picture.read(stream)) return false;
        pictureId = m_picture.id();
        // The panel record exists from version 11 on; a version 10 stream goes straight to the
        // shared block.
        if (version >= 11 && !m_panel.read(stream)) return false;
        if (!readBlockA(stream)) return false;
        if (version == 12) {
            m_fineFactor = stream.readFloat();
            m_default = stream.readFloat();
            m_resetGesture = readWord(stream);
            hasDefault = true;
            if (!streamGood(stream)) return false;
        }
    }
    // Bounds a selector cannot divide by: its value would be NaN.
    if (!std::isfinite(m_minimum) || !std::isfinite(m_maximum) || m_minimum == m_maximum || m_stepCount == 0)
        return false;
    // Without a stored default, 0 is used and moved into the range: for 5 to 10 it becomes 5.
    if (!hasDefault || std::isnan(m_default)) m_default = 0.0f;
    m_default = clampBetween(m_default, m_minimum, m_maximum);
    m_position = std::clamp(m_position, 0.0f, 1.0f);
    // Every layout ends here with just a picture id. On a form the picture is acquired at once;
    // otherwise setForm does it later.
    m_picture.assign(pictureId, nullptr);
    if (form()) {
        m_picture.acquire(form()->getPictureManager());
        resolvePanel(m_panel);
    }
    // Has to follow the acquire, since the frame size comes from the loaded picture.
    fitToPicture();
    return true;
}

// Always writes the newest layout, whatever version was read. The field order is the one read
// expects, and each write runs even after an earlier one failed.
bool SelectorControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = m_picture.write(stream) && good;
    good = m_panel.write(stream) && good;
    good = stream.writeFloat(m_minimum) == 4 && good;
    good = stream.writeFloat(m_maximum) == 4 && good;
    good = stream.writeInt32(int32_t(m_stepCount)) == 4 && good;
    // One byte per flag, in the order readBlockA takes them.
    for (bool flag : {m_knob, m_vertical, m_keyboard, m_disabledFrame})
        good = stream.writeInt8(int8_t(flag ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_inputMode)) == 4 && good;
    good = stream.writeFloat(m_dragSensitivity) == 4 && good;
    good = stream.writeInt32(int32_t(m_handleMargin)) == 4 && good;
    good = stream.writeInt32(int32_t(m_rotaryOffsetX)) == 4 && good;
    good = stream.writeInt32(int32_t(m_rotaryOffsetY)) == 4 && good;
    good = stream.writeInt8(int8_t(m_endless ? 1 : 0)) == 1 && good;
    good = stream.writeFloat(m_fineFactor) == 4 && good;
    good = stream.writeFloat(m_default) == 4 && good;
    good = stream.writeInt32(int32_t(m_resetGesture)) == 4 && good;
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
