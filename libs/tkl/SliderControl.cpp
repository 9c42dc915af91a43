/*
 * Draws a value control as a picture knob, a handle on a track or a plain bar, and turns pointer,
 * wheel, key and timer events into moves of one position in 0..1. handleEvent passes events on by
 * type, and m_state, which says what the pointer is over or dragging, decides what a press or move
 * does. New positions end in applyPosition, which repaints and shows the value label for a while.
 * Listeners that asked for it may take a step, drag or wheel move over through askFirst; otherwise
 * sendChanged reports the change. Pictures are acquired in setForm and given back in
 * detachFromForm.
 */
#include "libs/tkl/SliderControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/LibraryLog.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace Hcy::TKL {

namespace {

// A stream without storage counts as failed too, so reading stops before its values are used.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// Every slider, for the program-wide flags; GUI thread only.
std::vector<SliderControl*>& allSliders()
{
    static std::vector<SliderControl*> sliders;
    return sliders;
}
bool g_showAllValueLabels = false;
bool g_showValuePreference = true;

// 0..1; NaN counts as 0.
float unit(float p)
{
    if (!(p >= 0.0f)) return 0.0f;
    return p > 1.0f ? 1.0f : p;
}

// Applied to floats from the record and to the drag sensitivity: a NaN there would run through
// dragStep into unit and throw the position to 0.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Halves round away from zero: 63.5 becomes 64.
int32_t roundToInt(float x) { return int32_t(std::lround(double(x))); }

// The marker drag counts as well, so the hidden pointer and the mouse capture survive a change
// from one drag state to the other.
bool isDragState(int32_t s) { return s == SliderControl::StateDragging || s == SliderControl::StateDraggingMarker; }

} // namespace

// The resolution menu. While open it belongs to the form, which may delete
// it (a form deletes its controls when it goes): it tells the slider, which
// then no longer reaches for it.
class SliderResolutionMenu : public PopupMenu {
public:
    // The slot is the slider's own m_menu pointer, which this menu clears when it is deleted. It
    // has to stay valid until forget is called or the menu is gone.
    explicit SliderResolutionMenu(PopupMenu*& slot) : m_slot(&slot) {}
    ~SliderResolutionMenu() override
    {
        // The slider clears m_menu before it deletes a menu it owns; the comparison then fails and
        // nothing is written.
        if (m_slot && *m_slot == this) *m_slot = nullptr;
    }
    // The slider goes first.
    void forget() { m_slot = nullptr; }

private:
    PopupMenu** m_slot;
};

// ---- construction ----------------------------------------------------------------------------

SliderControl::SliderControl(std::string typeName, int32_t key) : Control(std::move(typeName), key) { init(); }

// Passes no type name or key to the base class; the name is set afterwards.
SliderControl::SliderControl(FactoryMade, std::string typeName)
{
    setTypeName(std::move(typeName));
    init();
}

// Copies settings and the position, but not what belongs to a slider in use, such as timers,
// pointer state and marker. The picture slots take over the ids alone, since an acquired picture
// is given back by the slider that acquired it; setForm fetches the copy's own. The copy also gets
// a menu of its own from init.
SliderControl::SliderControl(const SliderControl& other)
    : Control(other), ControlListener(), m_markPopup(other.m_markPopup), m_knobMode(other.m_knobMode),
      m_mainPictureOffset(other.m_mainPictureOffset), m_firstIncrementId(other.m_firstIncrementId),
      m_firstDecrementId(other.m_firstDecrementId), m_rightMarkRect(other.m_rightMarkRect),
      m_leftMarkRect(other.m_leftMarkRect), m_trackRect(other.m_trackRect), m_handleLength(other.m_handleLength),
      m_handleOffset(other.m_handleOffset), m_trackMargin(other.m_trackMargin),
      m_fillFromDefault(other.m_fillFromDefault), m_vertical(other.m_vertical), m_valueText(other.m_valueText),
      m_textPanelPicture(other.m_textPanelPicture), m_textPanelType(other.m_textPanelType),
      m_textPanelColour(other.m_textPanelColour), m_textTopMargin(other.m_textTopMargin),
      m_textLeftMargin(other.m_textLeftMargin), m_textRightMargin(other.m_textRightMargin),
      m_textBottomMargin(other.m_textBottomMargin), m_hoverDisabled(other.m_hoverDisabled),
      m_labelText(other.m_labelText), m_steps(other.m_steps), m_position(other.m_position),
      m_inverted(other.m_inverted), m_valueTextString(other.m_valueTextString), m_minimum(other.m_minimum),
      m_maximum(other.m_maximum), m_default(other.m_default), m_resolution(other.m_resolution),
      m_eventFlags(other.m_eventFlags), m_menuEnabled(other.m_menuEnabled),
      m_keyboardEnabled(other.m_keyboardEnabled), m_reservedByte(other.m_reservedByte),
      m_reservedWord(other.m_reservedWord), m_reservedEight(other.m_reservedEight),
      m_sensitivity(other.m_sensitivity), m_fineFactor(other.m_fineFactor), m_resetMode(other.m_resetMode)
{
    for (auto [to, from] : {std::pair{&m_main, &other.m_main}, std::pair{&m_disabled, &other.m_disabled},
                            std::pair{&m_markerPicture, &other.m_markerPicture},
                            std::pair{&m_increment, &other.m_increment}, std::pair{&m_decrement, &other.m_decrement},
                            std::pair{&m_fill, &other.m_fill}})
        to->id = from->id;
    m_background.setType(other.m_background.type());
    m_background.setColour(other.m_background.colour());
    m_background.setPictureId(other.m_background.pictureId(), nullptr);
    init();
}

void SliderControl::init()
{
    setFocusable(true);
    // m_ownedMenu owns the menu while it is closed; m_menu keeps pointing at it when ownership
    // moves to the form. An empty m_ownedMenu with a set m_menu therefore means the menu sits in a
    // form.
    m_ownedMenu = std::make_unique<SliderResolutionMenu>(m_menu);
    m_menu = m_ownedMenu.get();
    allSliders().push_back(this);
}

// The order matters. An open menu is closed and fetched back from the form first, then the slider
// stops listening to it, and only then are the pictures given back. Leaving allSliders is needed
// because the program-wide setters call invalidate on each entry.
SliderControl::~SliderControl()
{
    stopTimers();
    if (m_menu && m_menu->isOpen()) m_menu->closeAll();
    takeMenuBack();
    if (m_menu) m_menu->removeListener(this);
    // A menu still in a form (which deletes it later) must not reach back.
    if (m_menu && !m_ownedMenu) static_cast<SliderResolutionMenu*>(m_menu)->forget();
    // Cleared before the reset, so that the menu's destructor finds a slot that no longer names
    // it.
    m_menu = nullptr;
    m_ownedMenu.reset();
    for (PictureSlot* slot : {&m_main, &m_disabled, &m_markerPicture, &m_increment, &m_decrement, &m_fill})
        release(*slot);
    releasePanel(m_background);
    releaseTextPanel(m_label);
    auto& sliders = allSliders();
    sliders.erase(std::remove(sliders.begin(), sliders.end(), this), sliders.end());
}

// ---- pictures --------------------------------------------------------------------------------

void SliderControl::acquire(PictureSlot& slot)
{
    // Does nothing without a form or when the picture is already held, so setForm and setPicture
    // can both call it without acquiring twice.
    if (slot.id != 0 && !slot.picture && form()) slot.picture = acquirePicture(uint32_t(slot.id));
}

void SliderControl::release(PictureSlot& slot)
{
    // An empty slot is not released, which keeps acquire and release in pairs. The id stays, so a
    // slider attached again acquires the same picture.
    if (!slot.picture) return;
    releasePicture(uint32_t(slot.id));
    slot.picture = nullptr;
}

void SliderControl::setPicture(PictureSlot& slot, int32_t id)
{
    if (slot.id == id) return;
    // The picture is released by its id, so this has to happen before the slot takes the new id.
    release(slot);
    slot.id = id;
    acquire(slot);
    invalidate();
    opaqueAreaMayHaveChanged();
}

void SliderControl::setMarkPopup(bool on) { update(m_markPopup, on, false); }
void SliderControl::setKnobMode(bool on)
{
    update(m_knobMode, on, true);
    opaqueAreaMayHaveChanged();
}
void SliderControl::setMainPicture(int32_t id) { setPicture(m_main, id); }
void SliderControl::setMainPictureOffset(Point offset) { update(m_mainPictureOffset, offset, true); }
void SliderControl::setDisabledPicture(int32_t id) { setPicture(m_disabled, id); }
void SliderControl::setSecondValuePicture(int32_t id) { setPicture(m_markerPicture, id); }
void SliderControl::setRightMarkPicture(int32_t id)
{
    // The first id that is not 0 is remembered for showStepButtons. Later ids change only the
    // picture shown now: after 5, then 7, then hide and show, picture 5 is back.
    if (m_firstIncrementId == 0) m_firstIncrementId = id;
    setPicture(m_increment, id);
}
void SliderControl::setRightMarkRect(const Rect& r) { update(m_rightMarkRect, r, true); }
void SliderControl::setLeftMarkPicture(int32_t id)
{
    if (m_firstDecrementId == 0) m_firstDecrementId = id;
    setPicture(m_decrement, id);
}
void SliderControl::setLeftMarkRect(const Rect& r) { update(m_leftMarkRect, r, true); }
void SliderControl::setTrackRect(const Rect& r) { update(m_trackRect, r, true); }
void SliderControl::setFillPicture(int32_t id) { setPicture(m_fill, id); }
void SliderControl::setHandleLength(int32_t length) { update(m_handleLength, length, true); }
void SliderControl::setHandleOffset(Point offset)
{
    update(m_handleOffset, offset, true);
    opaqueAreaMayHaveChanged();
}
void SliderControl::setVertical(bool on)
{
    update(m_vertical, on, true);
    opaqueAreaMayHaveChanged();
}
void SliderControl::setTrackMargin(int32_t pixels)
{
    update(m_trackMargin, pixels);
    opaqueAreaMayHaveChanged();
}
void SliderControl::setInverted(bool on)
{
    update(m_inverted, on);
    opaqueAreaMayHaveChanged();
}
void SliderControl::setValueText(bool on) { update(m_valueText, on, false); }
void SliderControl::setTextPanelPicture(int32_t id)
{
    // The id is kept here as well as in m_label, because setForm sets the panel up from the
    // m_textPanel fields again.
    if (m_textPanelPicture == id) return;
    m_textPanelPicture = id;
    setPanelPicture(m_label, uint32_t(id));
    invalidate();
}
void SliderControl::setTextPanelType(int32_t type)
{
    if (m_textPanelType == type) return;
    m_textPanelType = type;
    m_label.setType(uint32_t(type));
    invalidate();
}
void SliderControl::setTextPanelColour(uint32_t argb)
{
    if (m_textPanelColour == argb) return;
    m_textPanelColour = argb;
    m_label.setColour(argb);
    invalidate();
}
void SliderControl::setTextTopMargin(int32_t margin) { update(m_textTopMargin, margin, false); }
void SliderControl::setTextLeftMargin(int32_t margin) { update(m_textLeftMargin, margin, false); }
void SliderControl::setHoverDisabled(bool on) { update(m_hoverDisabled, on, false); }
void SliderControl::setLabelText(const GP::String& text) { update(m_labelText, text, true); }
void SliderControl::setLabelFont(uint32_t fontId)
{
    if (setTextFont(m_label, fontId)) invalidate();
}

// Leaves the remembered first ids alone, so that showStepButtons can bring the buttons back.
void SliderControl::hideStepButtons()
{
    setPicture(m_increment, 0);
    setPicture(m_decrement, 0);
}

void SliderControl::showStepButtons()
{
    setPicture(m_increment, m_firstIncrementId);
    setPicture(m_decrement, m_firstDecrementId);
}

// ---- value -----------------------------------------------------------------------------------

void SliderControl::setSteps(uint32_t steps)
{
    // m_steps is a divisor throughout, so 0 becomes 1, which leaves two places: minimum and
    // maximum.
    if (steps == 0) steps = 1;
    update(m_steps, steps);
}

void SliderControl::startLabelTimer()
{
    // A running timer is not restarted. Its next tick takes the countdown from 1 to 0 and ends the
    // label, so the label outlasts the latest change by one kLabelMs period at most.
    m_labelCountdown = 1;
    if (!m_labelTimer) m_labelTimer = startTimer(kLabelMs);
}

bool SliderControl::emptyRange() const
{
    // Equal bounds are not the only unusable range: the span of -3e38..3e38 overflows to infinity,
    // and dividing by it would put each value at 0 or NaN.
    const float span = asFloat(m_maximum) - asFloat(m_minimum);
    return !(span != 0.0f && std::isfinite(span));
}

void SliderControl::applyPosition(float p)
{
    // The callers have already dropped calls that change nothing, so the label, the repaint and
    // the area check follow real moves.
    m_position = unit(p);
    startLabelTimer();
    invalidate();
    opaqueAreaMayHaveChanged();
}

void SliderControl::setNormalizedPosition(float n)
{
    // An empty value range has one place only.
    const float p = emptyRange() ? 0.0f : unit(n);
    // Compared exactly, unlike in setStepIndex and setPositionFromValue, so that even the smallest
    // drag movement counts.
    if (p == m_position) return;
    applyPosition(p);
}

void SliderControl::setPosition(float position) { setNormalizedPosition(position / range()); }

void SliderControl::setStepIndex(int64_t k)
{
    // Steps outside 0..m_steps end at the nearer end: with 100 steps, 25 gives 0.25 and 130 gives
    // 1.
    const float p = emptyRange() ? 0.0f : unit(float(double(k) / double(m_steps)));
    // A difference of 0.0001 or less counts as no move. Setting a value that is already shown,
    // which float rounding may return slightly changed, thus neither repaints nor brings up the
    // value label. setPositionFromValue has the same tolerance.
    if (std::fabs(p - m_position) > 0.0001f) applyPosition(p);
}

void SliderControl::setPositionFromValue(float v)
{
    const float low = asFloat(m_minimum);
    const float span = asFloat(m_maximum) - low;
    // An empty (or unusable) range has one place only: 0.
    const float p = span != 0.0f && std::isfinite(span) ? unit((v - low) / span) : 0.0f;
    if (std::fabs(p - m_position) > 0.0001f) applyPosition(p);
}

int32_t SliderControl::getStepIndex() const
{
    // Rounds to the nearest step: position 0.5 with 127 steps gives 63.5 + 0.5, so step 64. The
    // sum is done in double because a float cannot count large step numbers exactly, and the
    // result is capped because m_steps is unsigned and may exceed the int32_t range.
    const double k = std::floor(double(m_position) * double(m_steps) + 0.5);
    return int32_t(std::min(k, double(std::numeric_limits<int32_t>::max())));
}

float SliderControl::getValue() const
{
    const float low = asFloat(m_minimum);
    const float high = asFloat(m_maximum);
    // The value belongs to the step, not to the raw position: for 0..10 in 4 steps, position 0.3
    // gives floor(1.2 + 0.5) = 1 and the value 2.5.
    const double k = std::floor(double(m_position) * double(m_steps) + 0.5);
    const float v = float(double(low) + k * (double(high) - double(low)) / double(m_steps));
    // Rounding may put the last step a little above the maximum.
    return v > high ? high : v;
}

float SliderControl::defaultPosition() const
{
    const float low = asFloat(m_minimum);
    const float span = asFloat(m_maximum) - low;
    // An unusable range puts the default at 0, the same place setPositionFromValue gives its
    // values.
    return span != 0.0f && std::isfinite(span) ? unit((asFloat(m_default) - low) / span) : 0.0f;
}

void SliderControl::setValueTextString(const GP::String& text) { update(m_valueTextString, text, m_valueText); }

void SliderControl::setMinimum(const SliderValue& v)
{
    // The position stays, so the value moves with the range: with 100 steps and position 0.5,
    // raising the minimum of 0..1 to 0.5 turns the value 0.5 into 0.75. Listeners are not told. A
    // default left below the new minimum is pulled up to it.
    if (v == m_minimum) return;
    m_minimum = v;
    if (asFloat(m_default) < asFloat(v)) m_default = v;
    invalidate();
}

void SliderControl::setMaximum(const SliderValue& v)
{
    if (v == m_maximum) return;
    m_maximum = v;
    if (asFloat(m_default) > asFloat(v)) m_default = v;
    invalidate();
}

void SliderControl::setDefaultValue(const SliderValue& v)
{
    if (asFloat(v) < asFloat(m_minimum))
        m_default = m_minimum;
    else if (asFloat(v) > asFloat(m_maximum))
        m_default = m_maximum;
    else
        m_default = v;
}

void SliderControl::setResolution(int32_t index)
{
    if (index == m_resolution) return;
    // An index outside kResolutionSteps is kept too; stepPosition and onWheel then use their
    // smallest step. The position does not change, so the event carries the present step and
    // value.
    m_resolution = index;
    SliderStepEvent e;
    e.stepIndex = getStepIndex();
    e.value = getValue();
    notifyListeners(EventResolutionChanged, &e);
}

float SliderControl::stepPosition(bool up) const
{
    // The smallest step is slightly more than one slider step, so that rounding reliably reaches
    // the next one. With 100 steps it is 1 / 99.5, or 1.005 steps; after 99 presses from 0 the
    // position is at 99.497 steps, which still rounds to 99, so no step is skipped on the way.
    // With one step the size is 2 and a press goes from end to end.
    const float minimum = 1.0f / (float(m_steps) - 0.5f);
    float size = m_resolution >= 0 && m_resolution < kResolutionCount ? kResolutionSteps[m_resolution] : minimum;
    // A resolution finer than one step would often change nothing. Written with a negation so that
    // a NaN also gives the smallest step.
    if (!(size >= minimum)) size = minimum;
    return unit(up ? m_position + size : m_position - size);
}

// ---- drag ------------------------------------------------------------------------------------

float SliderControl::sectorFactor(float s)
{
    // Eight sectors of 45 degrees give the sign and speed of a drag; dragStep subtracts the
    // result, so a negative factor raises the position. On a vertical slider, up is -1, down 1,
    // left 0.1 and right -0.1. Down-left and up-right ramp between these, k being 0.9 spread over
    // 45 degrees: s = 1.1780972 gives 0.3926990 x k + 0.1, or 0.55. Up-left and down-right give 0,
    // because there the two directions disagree.
    constexpr float k = 1.1459155f;
    if (s < 0.7853982f) return 0.1f;
    if (s < 1.5707964f) return (s - 0.7853982f) * k + 0.1f;
    if (s < 2.3561945f) return 1.0f;
    if (s < 3.1415927f) return 0.0f;
    if (s < 3.9269907f) return -0.1f;
    if (s < 4.712389f) return -0.1f - (s - 3.9269907f) * k;
    if (s < 5.497787f) return -1.0f;
    return 0.0f;
}

float SliderControl::dragStep(UIA::Point point, float sensitivity, float p)
{
    float dx = float(point.x - m_anchor.x);
    float dy = float(point.y - m_anchor.y);
    // Turns the movement for a horizontal slider, so that right takes the place of up and down
    // that of left; sectorFactor then serves both directions.
    if (!m_vertical) {
        const float x = dx;
        dx = -dy;
        dy = -x;
    }
    if (dx == 0.0f && dy == 0.0f) return p;
    const float distance = std::sqrt(dx * dx + dy * dy) * 0.02f;
    float angle = std::atan2(dy, -dx);
    if (angle < 0.0f) angle += 6.2831855f;
    // Turned by 22.5 degrees, so that the four straight directions lie in the middle of their
    // sectors and a slightly slanted pull still counts as straight.
    float s = angle + 0.3926991f;
    if (s >= 6.2831855f) s -= 6.2831855f;
    const float delta = sectorFactor(s) * distance * finiteOrZero(sensitivity) + m_accumulator;
    float result = p;
    // Less than half a step would not change the step, so it is saved for the next movement. With
    // 100 steps and sensitivity 0.1 one pixel up is 0.002, or 0.2 steps: the first two pixels are
    // saved, and the third brings the sum to 0.6 steps and moves the position by 0.006.
    if (std::fabs(delta) * float(m_steps) < 0.5f) {
        m_accumulator = delta;
    } else {
        m_accumulator = 0.0f;
        result = p - delta;
    }
    // The pointer returns even when the movement was only saved, since the next distance is
    // measured from the anchor again. A move reported at the anchor itself has no distance and
    // leaves through the early return above.
    warpPointer(m_anchor);
    return unit(result);
}

void SliderControl::warpPointer(UIA::Point formPoint)
{
    if (!form()) return;
    const UIA::Point screen = toScreen(formPoint);
    UIA::setCursorPosition(screen.x, screen.y);
}

// ---- state and notifications -----------------------------------------------------------------

void SliderControl::setState(State state)
{
    if (state == m_state) return;
    const bool wasDragging = isDragState(m_state);
    const bool dragging = isDragState(state);
    // Set before the capture is released, so an event that arrives during the release finds the
    // drag already over. Between the two drag states neither branch runs, and pointer and capture
    // stay as they are.
    m_state = state;
    if (dragging && !wasDragging) {
        // The pointer disappears and stays where the drag began; every
        // movement is measured from there.
        setCursor(uint32_t(UIA::Cursor::Hidden));
        captureMouse();
    } else if (!dragging && wasDragging) {
        warpPointer(m_anchor);
        resetCursor();
        if (hasMouseCapture()) releaseMouseCapture();
    }
    invalidate();
}

// Offers a change to the listeners before it happens. True means a listener has taken it over and
// the caller leaves the position alone. Without the flag nobody is asked and the answer is false,
// so the slider acts by itself.
bool SliderControl::askFirst(uint32_t flag, int32_t code, int32_t causeType, const void* cause, float delta)
{
    if (!sends(flag)) return false;
    SliderStepEvent e;
    e.direction = delta;
    e.causeType = causeType;
    e.cause = cause;
    e.stepIndex = getStepIndex();
    e.value = getValue();
    return notifyListeners(code, &e);
}

void SliderControl::sendChanged(int32_t causeType, const void* cause)
{
    ValueEvent e{causeType, cause};
    notifyListeners(EventValueChanged, &e);
}

// The program-wide preference and the slider's own m_valueText must both be on. Then the value
// shows after a change, while the pointer is over the slider or drags it, or permanently with
// g_showAllValueLabels. Otherwise paintLabel shows the plain label text.
bool SliderControl::labelShowsValue() const
{
    return g_showValuePreference && m_valueText &&
           (m_labelCountdown > 0 || m_state != StateIdle || g_showAllValueLabels);
}

void SliderControl::stopTimers()
{
    if (m_repeatTimer) stopTimer(m_repeatTimer);
    if (m_labelTimer) stopTimer(m_labelTimer);
    // Cleared so that a later call does not stop the same handle again and startLabelTimer starts
    // a new timer.
    m_repeatTimer = m_labelTimer = nullptr;
}

// ---- events ----------------------------------------------------------------------------------

void SliderControl::stepButton(bool up, int32_t causeType, const void* cause)
{
    // Taken before the listeners are asked, so a position they set without taking the step over
    // does not add to it. This works on the stored position: the increment button raises the value
    // on an inverted slider too, whereas the wheel follows what is shown.
    const float next = stepPosition(up);
    if (askFirst(up ? SendsForward : SendsBack, up ? EventSliderForward : EventSliderBack, causeType, cause,
                 up ? 1.0f : -1.0f))
        return;
    if (next == m_position) return;
    setNormalizedPosition(next);
    sendChanged(causeType, cause);
}

// What a button does depends on m_state, which onMove has set before: in StateIdle a left or right
// press starts nothing. Whatever the button, the position is snapped to its step at the end and
// the event counts as handled.
bool SliderControl::onMouse(const UIA::MouseEvent& mouse)
{
    const UIA::Point point{mouse.x, mouse.y};
    const bool press = mouse.action == UIA::MouseDown || mouse.action == UIA::MouseDoubleClick;
    if (mouse.button == UIA::MouseLeft) {
        if (mouse.action == UIA::MouseDoubleClick && m_state == StateHover) {
            // With SendsPress the slider goes idle here, so the press handling below starts no
            // drag, whoever does the reset. Without it the state stays StateHover, and the second
            // press both resets the value and starts a drag from there.
            bool takenOver = false;
            if (sends(SendsPress)) {
                takenOver = askFirst(SendsPress, EventSliderPress, UIA::EventMouse, &mouse, 0.0f);
                setState(StateIdle);
            }
            if (!takenOver) {
                setNormalizedPosition(defaultPosition());
                // The reset is the user's change: a bound value follows it.
                sendChanged(UIA::EventMouse, &mouse);
            }
        }
        if (press) {
            m_leftHeld = true;
            switch (m_state) {
            case StateDraggingMarker: {
                // The left button went down while the right one holds the marker: the shown
                // position and the marker change places. With the slider at 0.2 and the marker at
                // 0.9, it jumps to 0.9 and the marker remembers 0.2 for the way back.
                const float old = displayPosition();
                setDisplayPosition(m_marker);
                m_marker = old;
                setState(StateDragging);
                sendChanged(UIA::EventMouse, &mouse);
                break;
            }
            case StateHover:
                // Each drag starts with a fresh anchor and nothing saved, or a remainder from the
                // last drag would shift the first movement.
                m_anchor = point;
                m_accumulator = 0.0f;
                // A listener that answers true keeps the drag from starting; the slider stays in
                // StateHover.
                if (!askFirst(SendsStep, EventSliderStep, UIA::EventMouse, &mouse, 0.0f)) {
                    startLabelTimer(); // the value shows from the press on
                    setState(StateDragging);
                }
                break;
            case StateOverIncrement:
            case StateOverDecrement: {
                const bool up = m_state == StateOverIncrement;
                // The first step comes with the press itself. The timer started below then waits
                // kRepeatDelayTicks ticks before it repeats the step.
                stepButton(up, UIA::EventMouse, &mouse);
                m_repeatDelay = kRepeatDelayTicks;
                if (m_repeatTimer) stopTimer(m_repeatTimer);
                m_repeatTimer = startTimer(kRepeatMs);
                setState(up ? StateIncrementHeld : StateDecrementHeld);
                break;
            }
            default: break;
            }
        } else if (mouse.action == UIA::MouseUp) {
            m_leftHeld = false;
            switch (m_state) {
            case StateDragging:
                // With the right button still down the two positions change back, and the marker
                // again stands where the left drag ended. Holding right and tapping left thus
                // jumps to the marked place and returns.
                if (m_rightHeld) {
                    const float old = displayPosition();
                    setDisplayPosition(m_marker);
                    m_marker = old;
                    sendChanged(UIA::EventMouse, &mouse);
                    setState(StateDraggingMarker);
                } else {
                    setState(StateHover);
                }
                break;
            case StateIncrementHeld:
            case StateDecrementHeld:
                if (m_repeatTimer) stopTimer(m_repeatTimer);
                m_repeatTimer = nullptr;
                setState(m_state == StateIncrementHeld ? StateOverIncrement : StateOverDecrement);
                break;
            default: break;
            }
        }
    } else if (mouse.button == UIA::MouseRight) {
        if (press) {
            if (m_state == StateHover) {
                m_anchor = point;
                m_accumulator = 0.0f;
                // The marker starts at the shown position and moves alone from here, so a target
                // can be picked while the value stays.
                m_marker = displayPosition();
                setState(StateDraggingMarker);
                m_rightHeld = true;
            } else if ((m_state == StateOverIncrement || m_state == StateOverDecrement) && m_menuEnabled) {
                openResolutionMenu(m_state == StateOverIncrement);
            }
        } else if (mouse.action == UIA::MouseUp) {
            m_rightHeld = false;
            // A negative marker means there is none; the drawing code tests for that. If the right
            // button is released first during a left drag, the remembered position is lost and the
            // value stays with the drag.
            m_marker = -1.0f;
            if (m_state == StateDraggingMarker) setState(m_leftHeld ? StateDragging : StateHover);
        }
    }
    // The position snaps to its step.
    setPositionFromValue(getValue());
    invalidate();
    return true;
}

// Outside a drag this only chooses the state from what lies under the pointer. The two held-button
// states ignore movement, so a pressed step button keeps repeating until it is released or the
// pointer leaves the slider.
void SliderControl::onMove(UIA::Point point, uint32_t modifiers, int32_t type, const void* event)
{
    switch (m_state) {
    case StateIdle:
    case StateHover:
    case StateOverIncrement:
    case StateOverDecrement: {
        const Rect& r = getRect();
        // The pointer comes in form coordinates, while the mark rectangles count from the
        // control's own corner.
        const UIA::Point local{point.x - r.left, point.y - r.top};
        if (m_increment.picture && m_rightMarkRect.contains(local))
            setState(StateOverIncrement);
        else if (m_increment.picture && m_decrement.picture && m_leftMarkRect.contains(local))
            setState(StateOverDecrement);
        else
            setState(StateHover);
        break;
    }
    case StateDragging: {
        const float sensitivity = (modifiers & UIA::ModifierShift) ? m_sensitivity * m_fineFactor : m_sensitivity;
        const float shown = displayPosition();
        // Works on the shown position, so an upward drag moves the handle up on an inverted slider
        // as well. dragStep has put the pointer back by now, even if a listener takes the movement
        // over below.
        const float next = dragStep(point, sensitivity, shown);
        // The listeners are also asked when the movement was too small to move the slider; delta
        // is then 0.
        if (sends(SendsStep)) {
            // Up is positive for the listeners, as for the wheel.
            const float delta = next != shown ? next - shown : 0.0f;
            if (askFirst(SendsStep, EventSliderStep, type, event, delta)) break;
        }
        if (next != shown) {
            setDisplayPosition(next);
            sendChanged(type, event);
        }
        break;
    }
    // Only the marker moves, without the Shift factor and without telling the listeners; they hear
    // of it when a left press brings it into use.
    case StateDraggingMarker: m_marker = dragStep(point, m_sensitivity, m_marker); break;
    default: break;
    }
    invalidate();
}

bool SliderControl::onWheel(const UIA::WheelEvent& wheel)
{
    // A wheel notch is 120 units. Listeners get the number of notches, with the sign turned on an
    // inverted slider so that positive means a rising value. The slider's own movement uses only
    // the direction: a delta of 240 is reported as 2 but moves one step size.
    const float amount = float(wheel.delta) / 120.0f;
    const float d = m_inverted ? -amount : amount;
    if (askFirst(SendsWheel, EventSliderWheel, UIA::EventMouseWheel, &wheel, d)) return true;
    // An upward wheel moves what the user sees upwards, inverted or not.
    const bool up = amount > 0.0f;
    const float shown = displayPosition();
    // The same step sizes as in stepPosition, but applied to the shown position.
    const float minimum = 1.0f / (float(m_steps) - 0.5f);
    float size =
        m_resolution >= 0 && m_resolution < kResolutionCount ? kResolutionSteps[m_resolution] : minimum;
    if (!(size >= minimum)) size = minimum;
    setDisplayPosition(unit(up ? shown + size : shown - size));
    sendChanged(UIA::EventMouseWheel, &wheel);
    invalidate();
    return true;
}

// Works in values, not positions. For 0..50 in 100 steps one step is 0.5, so PgUp takes 10 to 15.
// The start is getValue, which already lies on a step, so the keys move from step to step.
bool SliderControl::onKey(const UIA::KeyEvent& key)
{
    const float low = asFloat(m_minimum);
    const float high = asFloat(m_maximum);
    const float step = (high - low) / float(m_steps);
    const float v = getValue();
    float target = v;
    switch (key.keyCode & UIA::KeyCodeKeyMask) {
    case UIA::KeyHome: target = high; break;
    case UIA::KeyEnd: target = low; break;
    case UIA::KeyPageUp: target = v + 10.0f * step; break;
    case UIA::KeyPageDown: target = v - 10.0f * step; break;
    case UIA::KeyUp: target = v + step; break;
    case UIA::KeyDown: target = v - step; break;
    default: return false;
    }
    // std::clamp needs its lower bound first, so the two are sorted in case the minimum lies above
    // the maximum.
    target = std::clamp(target, std::min(low, high), std::max(low, high));
    if (target != v) {
        setPositionFromValue(target);
        sendChanged(UIA::EventKeyDown, &key);
    }
    // A known key counts as handled even at an end of the range, where nothing changes, and is not
    // passed on to the base class.
    return true;
}

void SliderControl::onTimer(const void* event)
{
    const auto* timer = static_cast<const UIA::TimerEvent*>(event);
    if (!timer) return;
    // The label timer runs for one countdown and then stops itself; the repaint takes the value
    // off the label again.
    if (timer->handle == m_labelTimer) {
        if (m_labelCountdown > 0) --m_labelCountdown;
        if (m_labelCountdown == 0) {
            stopTimer(m_labelTimer);
            m_labelTimer = nullptr;
            invalidate();
        }
        return;
    }
    if (timer->handle != m_repeatTimer) return;
    // The button is no longer held, so a tick that still arrives ends the timer and makes no step.
    if (m_state != StateIncrementHeld && m_state != StateDecrementHeld) {
        stopTimer(m_repeatTimer);
        m_repeatTimer = nullptr;
        return;
    }
    // The first ticks are only counted, which separates a short press, a single step, from holding
    // the button down.
    if (m_repeatDelay > 0) {
        --m_repeatDelay;
        return;
    }
    stepButton(m_state == StateIncrementHeld, UIA::EventTimer, event);
    invalidate();
}

// Pointer and wheel events without their data are refused. Timer ticks are taken even when they
// belong to neither timer, since onTimer compares the handles itself.
bool SliderControl::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventMouse:
        if (!event) return false;
        Control::handleEvent(type, event); // the keyboard focus
        return onMouse(*static_cast<const UIA::MouseEvent*>(event));
    case UIA::EventMouseEnter:
        // Entering also counts as the first move, so the state is right before the pointer moves
        // again and a press without further movement already works.
        m_hover = true;
        [[fallthrough]];
    case UIA::EventMouseMove:
    case UIA::EventMouseDrag:
        // After a leave event, moves are ignored until the pointer enters again; otherwise a late
        // move would bring the hover state back.
        if (!event || !m_hover) return false;
        {
            const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
            onMove({move->x, move->y}, move->modifiers, type, event);
        }
        return true;
    case UIA::EventMouseLeave:
        // Leaving ends everything that depends on the pointer: the repeating button, the hover
        // look and, through setState, a drag with its hidden pointer and capture.
        m_hover = false;
        if (m_repeatTimer) stopTimer(m_repeatTimer);
        m_repeatTimer = nullptr;
        setState(StateIdle);
        return true;
    case UIA::EventMouseWheel:
        if (!event) return false;
        return onWheel(*static_cast<const UIA::WheelEvent*>(event));
    case UIA::EventKeyDown:
        // Keys reach onKey only with the keyboard switched on and the focus here; those it does
        // not know go to the base class.
        if (event && m_keyboardEnabled && hasFocus() && onKey(*static_cast<const UIA::KeyEvent*>(event)))
            return true;
        return Control::handleEvent(type, event);
    case UIA::EventTimer: onTimer(event); return true;
    case EventCaptureEnded:
        // Someone else took the mouse: a drag cannot go on without it.
        if (hasMouseCapture()) releaseMouseCapture();
        if (isDragState(m_state)) setState(m_hover ? StateHover : StateIdle);
        return true;
    default: return Control::handleEvent(type, event);
    }
}

// ---- resolution menu -------------------------------------------------------------------------

bool SliderControl::isResolutionMenuOpen() const { return m_menu && m_menu->isOpen(); }

// Gives the menu whether the slider or the form owns it at the moment; null once a form has
// deleted it.
PopupMenu* SliderControl::resolutionMenuIfAny() { return m_menu; }

void SliderControl::openResolutionMenu(bool increment)
{
    Form* host = form();
    // Only one popup can be open at a time. An empty m_ownedMenu means this menu is already in a
    // form.
    if (!host || !m_ownedMenu || !m_menu || PopupMenu::openRoot()) return;
    // The check marks are set anew at each opening, since setResolution does not touch the menu.
    for (int32_t i = 0; i < int32_t(m_menu->itemCount()); ++i)
        m_menu->setItemCheckState(i, i == m_resolution ? PopupMenu::CheckOn : PopupMenu::CheckNone);
    // While open the menu sits in the form above everything, so that the
    // form paints it and routes the pointer to it.
    m_ownedMenu->setId(kOpenMenuId);
    m_ownedMenu->setLayer(Control::kMaxLayer);
    m_ownedMenu->setRect(UIA::Rect{});
    // From here the form owns the menu and m_menu is the only way to reach it. If the form goes
    // first, the menu's destructor sets m_menu to null.
    host->addControl(std::move(m_ownedMenu));
    const Rect& r = getRect();
    const int32_t x = increment ? r.right - 5 : r.left + 5;
    const int32_t y = r.top + m_rightMarkRect.top + 5;
    // A menu that did not open is fetched back at once, or it would stay in the form and later
    // openings would fail the check above.
    if (!m_menu->popup(x, y, host, false, false)) takeMenuBack();
}

// Returns the menu from the form to the slider. May be called at any time: it does nothing when
// the slider already owns the menu, the menu is gone or it is in no form.
void SliderControl::takeMenuBack()
{
    if (m_ownedMenu || !m_menu) return;
    Form* host = m_menu->form();
    if (!host) return;
    std::unique_ptr<Control> menu = host->removeControl(kOpenMenuId);
    // The id is the same for the menus of all sliders, so the control removed may be another
    // one's; that one goes back into the form.
    if (menu.get() != m_menu) {
        if (menu) host->addControl(std::move(menu));
        return;
    }
    // Only the pointer type changes here: the object is let go as a Control and taken over through
    // m_menu, so that it never has two owners.
    menu.release();
    m_ownedMenu.reset(m_menu);
}

bool SliderControl::onControlEvent(int32_t, int32_t eventType, void* event)
{
    if (eventType == PopupMenu::kEventChosen) {
        const auto* choice = static_cast<const MenuChoiceEvent*>(event);
        // A choice from another menu is ignored, as is an index without an entry in the resolution
        // tables.
        if (choice && choice->menu == m_menu && choice->index >= 0 && choice->index < kResolutionCount) {
            setResolution(choice->index);
            invalidate();
        }
        if (hasMouseCapture()) releaseMouseCapture();
        return false;
    }
    if (eventType == PopupMenu::kEventClosed) {
        // The capture is given up while the menu is still in the form, so the form does not keep
        // sending the mouse to a control it no longer holds.
        if (Form* host = form(); host && host->captureControl() == m_menu) host->releaseMouseCapture();
        // This only moves ownership and deletes nothing, which matters because the menu's own
        // notification has led here.
        takeMenuBack();
        invalidate();
    }
    return false;
}

// ---- attaching -------------------------------------------------------------------------------

void SliderControl::setForm(Form* form)
{
    // Comes first, because acquire does nothing until form() is known.
    Control::setForm(form);
    // Filled at the first attachment only; a slider moved to another form would otherwise get each
    // entry, and this listener, twice.
    if (!m_menuFilled && m_menu) {
        m_menuFilled = true;
        for (int32_t i = 0; i < kResolutionCount; ++i) m_menu->appendItem(kResolutionNames[i], nullptr, i);
        m_menu->addListener(this);
    }
    for (PictureSlot* slot : {&m_main, &m_disabled, &m_markerPicture, &m_increment, &m_decrement, &m_fill})
        acquire(*slot);
    resolvePanel(m_background);
    // The setters keep these values in m_textPanel fields, which the copy constructor copies; here
    // they reach the panel that draws.
    m_label.setType(uint32_t(m_textPanelType));
    m_label.setColour(m_textPanelColour);
    if (m_textPanelPicture) setPanelPicture(m_label, uint32_t(m_textPanelPicture));
    resolveTextPanel(m_label);
    // The pictures and the background decide what is opaque.
    opaqueAreaMayHaveChanged();
}

void SliderControl::detachFromForm()
{
    // Menu, timers and pictures are all dealt with while the form is still attached, so the base
    // class has to detach last.
    if (m_menu && m_menu->isOpen()) m_menu->closeAll();
    takeMenuBack();
    stopTimers();
    m_labelCountdown = 0;
    // The drag is ended by hand and not through setState, so the pointer does not jump to the
    // anchor and no repaint is asked for.
    if (isDragState(m_state)) {
        resetCursor();
        if (hasMouseCapture()) releaseMouseCapture();
    }
    m_state = StateIdle;
    for (PictureSlot* slot : {&m_main, &m_disabled, &m_markerPicture, &m_increment, &m_decrement, &m_fill})
        release(*slot);
    releasePanel(m_background);
    releaseTextPanel(m_label);
    Control::detachFromForm();
    // Measured again without pictures and stored without telling a form. The next setForm compares
    // with this area and so notices when the pictures make something opaque.
    m_opaqueArea = opaqueArea();
}

void SliderControl::setEnabled(bool on)
{
    // Done before the base class switches off: a disabled slider must not keep the capture, the
    // hidden pointer or a repeating button.
    if (!on && isEnabled()) {
        if (m_repeatTimer) stopTimer(m_repeatTimer);
        m_repeatTimer = nullptr;
        setState(StateIdle);
    }
    Control::setEnabled(on);
    opaqueAreaMayHaveChanged();
}

void SliderControl::setRect(const UIA::Rect& rect)
{
    // The opaque area is kept in form coordinates, so moving the control changes it too.
    Control::setRect(rect);
    opaqueAreaMayHaveChanged();
}

// ---- program-wide ----------------------------------------------------------------------------

void SliderControl::setShowAllValueLabels(bool on)
{
    if (on == g_showAllValueLabels) return;
    g_showAllValueLabels = on;
    // Sliders without a value text look the same either way and are not repainted.
    for (SliderControl* slider : allSliders())
        if (slider->m_valueText) slider->invalidate();
}

bool SliderControl::showAllValueLabels() { return g_showAllValueLabels; }

void SliderControl::setShowValuePreference(bool on)
{
    if (on == g_showValuePreference) return;
    g_showValuePreference = on;
    for (SliderControl* slider : allSliders()) slider->invalidate();
}

bool SliderControl::showValuePreference() { return g_showValuePreference; }

size_t SliderControl::sliderCount() { return allSliders().size(); }

// ---- drawing ---------------------------------------------------------------------------------

bool SliderControl::isTransparent() const
{
    // The background panel is drawn only while enabled.
    if (!isEnabled() || m_background.isTransparent()) return true;
    // A knob picture with alpha makes the whole control transparent. A handle with alpha does not,
    // since it is drawn over an opaque panel.
    if (m_knobMode && m_main.picture && m_main.picture->hasAlpha()) return true;
    return false;
}

// The handle's place in form coordinates; paint draws it there and opaqueArea relies on the same
// place. Empty in knob mode or without a usable picture. Horizontal example: width 200, margin 10
// and a handle 20 wide leave 160 pixels of travel, so p = 0.25 puts it 10 + 40 = 50 pixels from
// the left edge, plus the offset.
Rect SliderControl::handleRect() const
{
    if (m_knobMode || !m_main.picture) return Rect{};
    const UIA::Picture& handle = *m_main.picture;
    const Rect& r = getRect();
    const float p = unit(displayPosition());
    const int32_t w = handle.getFrameWidth(), h = handle.getFrameHeight();
    if (w <= 0 || h <= 0) return Rect{};
    // The handle's travel along the track, from the control's leading edge:
    // the track margins, and clear of a step button that sits across the
    // travel at an end (the crossfader's "-" and "+" at its two ends, a
    // pitch fader's pair below its track), so that a handle at an end never
    // disappears under the button drawn over it.
    const int32_t length = m_vertical ? r.height() : r.width();
    int32_t lo = m_vertical ? 0 : m_trackMargin;
    int32_t hi = length - m_trackMargin;
    // The strip across the travel that the handle covers; only a step button reaching into it can
    // hide the handle.
    const int32_t bandFrom = m_vertical ? m_handleOffset.x : m_handleOffset.y;
    const int32_t bandTo = bandFrom + (m_vertical ? w : h);
    int32_t clearLo = lo, clearHi = hi;
    for (const auto& [slot, button] : {std::pair{&m_increment, &m_rightMarkRect}, {&m_decrement, &m_leftMarkRect}}) {
        if (!slot->picture || button->isEmpty()) continue;
        const int32_t acrossFrom = m_vertical ? button->left : button->top;
        const int32_t acrossTo = m_vertical ? button->right : button->bottom;
        if (acrossTo <= bandFrom || acrossFrom >= bandTo) continue; // beside the handle's path
        const int32_t from = m_vertical ? button->top : button->left;
        const int32_t to = m_vertical ? button->bottom : button->right;
        // A button whose middle lies in the first half blocks the start of the travel, any other
        // one the end. In a slider 200 long, a button from 0 to 30 moves the start to 30 and one
        // from 170 to 200 moves the end to 170.
        if (from + to < length) clearLo = std::max(clearLo, to);
        else clearHi = std::min(clearHi, from);
    }
    const int32_t handleLength = m_vertical ? h : w;
    // If the buttons leave less room than the handle needs, the plain margins are used and the
    // handle may run under a button.
    if (clearHi - clearLo >= handleLength) {
        lo = clearLo;
        hi = clearHi;
    }
    int32_t x = 0, y = 0;
    if (m_vertical) {
        x = r.left + m_handleOffset.x;
        // 1 is at the top, so the position is turned round; the handle's own height comes off the
        // travel to keep it inside at the low end.
        y = r.top + m_handleOffset.y + lo + roundToInt((1.0f - p) * float(hi - lo - h));
    } else {
        x = r.left + m_handleOffset.x + lo + roundToInt(p * float(hi - lo - w));
        y = r.top + m_handleOffset.y;
    }
    return Rect{x, y, x + w, y + h};
}

// The part of the control that surely covers what lies behind: all of it over an opaque panel,
// otherwise just a handle without alpha, and nothing for a knob or the plain bar. Too large an
// answer would leave places unpainted, so doubtful cases give an empty rectangle.
Rect SliderControl::opaqueArea() const
{
    const Rect& r = getRect();
    if (r.isEmpty()) return Rect{};
    if (!isTransparent()) return r;
    if (m_knobMode || !m_main.picture || m_main.picture->hasAlpha()) return Rect{};
    // Drawn within the control only.
    Rect handle = handleRect();
    handle.intersect(r);
    return handle;
}

bool SliderControl::getOpaqueRect(GP::UpdateRegion& region) const
{
    const Rect area = opaqueArea();
    if (area.isEmpty()) return false;
    region.set(GP::RegionRect{area.left, area.top, area.right, area.bottom});
    return true;
}

void SliderControl::opaqueAreaMayHaveChanged()
{
    const Rect now = opaqueArea();
    if (now == m_opaqueArea) return;
    m_opaqueArea = now;
    // The form skips painting what lies under the opaque area it last
    // collected: a handle that moved would leave its old place unpainted.
    if (Form* f = form()) f->markLayerRegionsStale();
}

void SliderControl::paintFlatBar(UIA::Picture& picture, float p, float d, bool atDefault)
{
    const Rect& r = getRect();
    const int32_t n = (m_vertical ? r.height() : r.width()) - 1;
    if (n < 0) return;
    const int32_t P = roundToInt((1.0f - p) * float(n));
    const int32_t D = roundToInt((1.0f - d) * float(n));
    // The bar ends at the default or at the low end. It may run either way from P, which is why
    // run handles both directions.
    const int32_t E = m_fillFromDefault ? D : n;
    const auto line = [&](int32_t i, uint32_t colour, int32_t length) {
        if (m_vertical)
            picture.drawHLine(r.left, r.top + i, length, colour);
        else
            picture.drawVLine(r.right - 1 - i, r.top, length, colour);
    };
    const int32_t across = m_vertical ? r.width() : r.height();
    const auto run = [&](int32_t from, int32_t to, uint32_t colour, int32_t length) {
        // From `from` towards `to`, `to` left out.
        if (from < to)
            for (int32_t i = from; i < to; ++i) line(i, colour, length);
        else
            for (int32_t i = from; i > to; --i) line(i, colour, length);
    };
    // While the marker is dragged the main bar is left out, so that only its position line and the
    // shorter marker bar are seen.
    if (m_state != StateDraggingMarker) run(P, E, atDefault ? kBarAtDefaultColour : kBarColour, across);
    // At P equal to E the bar has no length, and the line for E drawn next takes that place.
    if (E != P) line(P, atDefault ? kPositionAtDefaultColour : kPositionColour, across);
    if (m_fillFromDefault)
        line(E, kFillEndColour, across);
    else if (D != 0 && D != E)
        line(D, kDefaultLineColour, across);
    // Drawn last and with shorter lines, so the main bar stays visible beside it on a wide slider.
    if (m_marker >= 0.0f) {
        const int32_t M = roundToInt((1.0f - unit(m_marker)) * float(n));
        const int32_t length = std::min(kMarkerLineLength, across);
        run(M, E, kMarkerColour, length);
        line(M, kMarkerColour, length);
    }
}

void SliderControl::paintLabel(UIA::Picture& picture)
{
    const GP::String& text = labelShowsValue() ? m_valueTextString : m_labelText;
    // Without text the label's panel is left out too.
    if (text.empty()) return;
    const Rect& r = getRect();
    const Rect area{r.left + m_textLeftMargin, r.top + m_textTopMargin, r.right - m_textRightMargin,
                    r.bottom - m_textBottomMargin};
    if (area.width() <= 0 || area.height() <= 0) return;
    m_label.draw(picture, area, 0, area);
    m_label.drawText(picture, area, text.c_str(), false, 0);
}

// Paints from back to front: panel, then knob, handle or bar, then the step buttons, and the label
// on top. While disabled, the panel and the step buttons are left out, so what lies behind shows
// through, as isTransparent reports.
void SliderControl::paint(UIA::Picture& picture)
{
    const Rect& r = getRect();
    const bool enabled = isEnabled();
    const float p = unit(displayPosition());
    // The default is turned round on an inverted slider, to match the shown position it is drawn
    // beside.
    const float d = unit(m_inverted ? 1.0f - defaultPosition() : defaultPosition());
    const bool atDefault = std::fabs(getValue() - asFloat(m_default)) < 0.01f;
    if (enabled) {
        // Panel frames: 0 idle, 2 while the value is dragged, 1 for the other states, among them a
        // marker drag and a pointer over a step button.
        int32_t frame = m_state == StateIdle ? 0 : m_state == StateDragging ? 2 : 1;
        if (m_hoverDisabled && m_state == StateHover) frame = 0;
        m_background.draw(picture, r, frame, r);
    }
    if (m_knobMode) {
        const Point at{r.left + m_mainPictureOffset.x, r.top + m_mainPictureOffset.y};
        if (enabled && m_main.picture) {
            const int32_t frames = int32_t(m_main.picture->effectiveFrameCount());
            // The picture's frames span the whole range: with 128 frames, p = 0 shows frame 0, p =
            // 0.5 frame 64 and p = 1 frame 127.
            picture.drawFrame(at.x, at.y, *m_main.picture, roundToInt(float(frames - 1) * p));
        } else if (!enabled && m_disabled.picture) {
            picture.drawFrame(at.x, at.y, *m_disabled.picture, 0);
        }
        if (enabled && m_marker >= 0.0f && m_markerPicture.picture) {
            const UIA::Picture& marker = *m_markerPicture.picture;
            const int32_t frames = int32_t(marker.effectiveFrameCount());
            // A marker picture wider than the control is centred on it: 60 pixels over a control
            // of 40 start 10 pixels further left.
            const int32_t wider = marker.getFrameWidth() - r.width();
            picture.drawFrame(at.x - (wider > 0 ? wider / 2 : 0), at.y, marker,
                              roundToInt(float(frames - 1) * unit(m_marker)));
        }
    } else if (m_main.picture) {
        const UIA::Picture& handle = *m_main.picture;
        if (m_fill.picture && !m_trackRect.isEmpty()) {
            const UIA::Picture& bar = *m_fill.picture;
            const Rect track{r.left + m_trackRect.left, r.top + m_trackRect.top, r.left + m_trackRect.right,
                             r.top + m_trackRect.bottom};
            Rect part = track;
            if (m_vertical) {
                // The fill covers the stretch between the default and the position, whichever is
                // higher. On a track 100 high, p = 0.75 and d = 0.5 fill rows 25 to 50; at the
                // default there is nothing to fill.
                const int32_t a = roundToInt((1.0f - p) * float(track.height()));
                const int32_t b = roundToInt((1.0f - d) * float(track.height()));
                part.top = track.top + std::min(a, b);
                part.bottom = track.top + std::max(a, b);
            } else {
                const int32_t a = roundToInt(p * float(track.width()));
                const int32_t b = roundToInt(d * float(track.width()));
                part.left = track.left + std::min(a, b);
                part.right = track.left + std::max(a, b);
            }
            if (!part.isEmpty() && bar.getFrameWidth() > 0 && bar.getFrameHeight() > 0)
                picture.tile(part.left, part.top, part.width(), part.height(), bar, 0, 0, bar.getFrameWidth(),
                             bar.getFrameHeight());
        }
        const int32_t frame = enabled ? 0 : 1;
        if (handle.getFrameWidth() > 0 && handle.getFrameHeight() > 0) {
            const Rect at = handleRect();
            picture.drawFrame(at.left, at.top, handle, frame);
        }
    } else {
        paintFlatBar(picture, p, d, atDefault);
    }
    if (enabled) {
        if (m_increment.picture) {
            // Frames: 0 idle, 1 while the pointer is elsewhere on the slider, 2 held, 3 pointed
            // at. The decrement button uses the same order.
            const int32_t frame = m_state == StateIncrementHeld    ? 2
                                  : m_state == StateOverIncrement  ? 3
                                  : m_state == StateIdle           ? 0
                                                                   : 1;
            picture.drawFrame(r.left + m_rightMarkRect.left, r.top + m_rightMarkRect.top, *m_increment.picture,
                              frame);
        }
        if (m_decrement.picture) {
            const int32_t frame = m_state == StateDecrementHeld    ? 2
                                  : m_state == StateOverDecrement  ? 3
                                  : m_state == StateIdle           ? 0
                                                                   : 1;
            picture.drawFrame(r.left + m_leftMarkRect.left, r.top + m_leftMarkRect.top, *m_decrement.picture,
                              frame);
        }
    }
    paintLabel(picture);
}

// ---- record ----------------------------------------------------------------------------------

bool SliderControl::read(GP::Stream& stream)
{
    // Reads into locals and stores them only when the stream is still good after the last field,
    // so a cut-off record leaves the range, steps and pictures as they were.
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::writeLibraryLog(GP::kLogError, u"RTCheck failed: ..\\Base\\GUI\\Controls\\SliderControl (1381) ! "
                                           u"Invalid Slider control resource version!");
    // These three are set before the version is accepted, so they change even when the read then
    // fails.
    m_resetMode = 0;
    m_reservedWord = 0;
    m_vertical = true;
    // The program's forms hold version 12; the writer's own 13 (the same
    // without three fields no longer used) is read as well, so what this
    // slider writes it can read back.
    if (version != 12 && version != kPartVersion) return false;
    stream.readInt32(); // the knob reference's version
    const uint32_t knob = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    DETAIL::PanelItem background;
    if (!background.read(stream)) return false;
    const float minimum = stream.readFloat();
    const float maximum = stream.readFloat();
    const uint32_t steps = uint32_t(stream.readInt32());
    const bool knobMode = stream.readInt8() != 0;
    const bool vertical = stream.readInt8() != 0;
    const bool keyboard = stream.readInt8() != 0;
    const uint8_t reservedByte = uint8_t(stream.readInt8());
    const uint32_t reservedWord = uint32_t(stream.readInt32());
    const float sensitivity = stream.readFloat();
    const uint32_t reservedEight = uint32_t(stream.readInt32());
    // Two words and a byte that only version 12 has; they must be skipped or the fine factor and
    // all after it would be read from the wrong place.
    if (version == 12) {
        stream.readInt32();
        stream.readInt32();
        stream.readInt8();
    }
    const float fineFactor = stream.readFloat();
    const float defaultValue = stream.readFloat();
    const uint32_t resetMode = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // The old panel picture is given back before the new settings replace its id.
    releasePanel(m_background);
    m_background.setType(background.type());
    m_background.setColour(background.colour());
    setPanelPicture(m_background, background.pictureId());
    setPicture(m_main, int32_t(knob));
    // A bound that is not a finite number becomes 0. If both end up equal, the range is empty and
    // the position setters keep the slider at 0.
    m_minimum = SliderValue::fromFloat(finiteOrZero(minimum));
    m_maximum = SliderValue::fromFloat(finiteOrZero(maximum));
    m_default = SliderValue::fromFloat(finiteOrZero(defaultValue));
    // 0 steps become 1, as in setSteps, since the value is divided by them.
    m_steps = steps > 0 ? steps : 1u;
    m_knobMode = knobMode;
    m_vertical = vertical;
    m_keyboardEnabled = keyboard;
    m_reservedByte = reservedByte;
    m_reservedWord = reservedWord;
    m_sensitivity = finiteOrZero(sensitivity);
    m_reservedEight = reservedEight;
    m_fineFactor = finiteOrZero(fineFactor);
    m_resetMode = resetMode;
    return true;
}

// The field order has to match read exactly. The position, the step buttons, the track rectangle
// and the label settings are not written here.
bool SliderControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    // The reference version in front of the main picture's id, which read skips. Each write stands
    // before "&& good", so the later fields are still attempted after a failure and the result
    // remembers it.
    good = stream.writeInt32(1) == 4 && good;
    good = stream.writeInt32(m_main.id) == 4 && good;
    good = m_background.write(stream) && good;
    good = stream.writeFloat(asFloat(m_minimum)) == 4 && good;
    good = stream.writeFloat(asFloat(m_maximum)) == 4 && good;
    good = stream.writeInt32(int32_t(m_steps)) == 4 && good;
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
