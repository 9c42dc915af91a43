#pragma once
// The events of controls: those widgets send to their listeners
// (Control::notifyListeners, the listener hears the control's id first) and
// those a form or the form manager sends to a control (dispatchEvent), with
// the records that come with them. Some numbers are used in both directions
// with different meanings; each name says which.

#include "libs/gp/String.h"

#include <cstdint>

namespace Hcy::TKL {

class Control;

enum ControlEventType : int32_t {
    // ---- control to listeners ----
    // The widget's value changed; the record is a ValueEvent.
    EventValueChanged = 100001,
    // The widget took or lost the keyboard focus; a FocusEvent.
    EventKeyboardFocus = 100002,
    // Asked for a tooltip (Control::queryListenersForTooltip); a
    // TooltipQuestion. A listener that answers fills in what the question's
    // first argument points at.
    EventTooltipQuestion = 100003,
    // The user began touching the widget (a drag, an edit): sent once at the
    // outermost level of nested touches; a TouchEvent.
    EventTouchBegin = 100004,
    // The touch ended (or was cancelled); a TouchEvent, null from callers
    // that have no input event. An edit field sends it when editing ends.
    EventTouchEnd = 100005,
    EventEditingFinished = EventTouchEnd,
    // A text field's text changed; no record.
    EventTextChanged = 100006,
    // Slider events, each sent only while the slider's matching flag
    // (SliderControl::EventFlags) is set. Step and wheel carry a
    // SliderStepEvent.
    EventSliderStep = 100101,
    EventSliderPress = 100103,
    EventSliderForward = 100104,
    EventSliderBack = 100105,
    EventSliderWheel = 100106,
    // The slider's resolution index changed; no record.
    EventResolutionChanged = 100107,

    // ---- form or form manager to control ----
    // The window lost the mouse capture; no record.
    EventCaptureEnded = 100001,
    // The control stopped being the keyboard control (its editing ends).
    EventKeyboardControlLost = 100002,
    // Which tooltip to show at a point; a TooltipRequest the control fills.
    EventTooltipRequest = 100003,
    // The keyboard focus moved: the event pointer is the Control that now
    // has the focus, null for none.
    EventFocusMoved = 100004,

    // ---- drag and drop (the windowing layer's numbers; the records begin
    // with the pointer position, EventPoints.h) ----
    // Would a drop be taken at the point? Routed by position.
    EventDragOver = 1300,
    // The drop and the end of a drag: sent by the drag-and-drop layer to
    // the control that accepted the drag over, never routed by position.
    EventDrop = 1301,
    EventDragLeave = 1303,
};

// What made the value change: the event that caused it (a mouse event of
// the windowing layer, type 1000, say), or type 0 and null.
struct ValueEvent {
    int32_t causeType = 0;
    const void* cause = nullptr;
};

struct FocusEvent {
    uint8_t focused = 0;
};

struct SliderStepEvent {
    float direction = 0.0f; // > 0 up or forward, < 0 down or back
    // The input event that caused it (its type and record, or 0 and null)
    // and the slider's step index and value before the gesture.
    int32_t causeType = 0;
    const void* cause = nullptr;
    int32_t stepIndex = 0;
    float value = 0.0f;
};

// The input event a touch began or ended with: its type (1000 a mouse
// button, 1002 a move, ...) and its record.
struct TouchEvent {
    int32_t sourceType = 0;
    const void* input = nullptr;
};

// A point in form coordinates; the control under it answers with its
// tooltip text and sets needsResolving (the text is shown as it is once
// resolved by the tooltip's owner).
struct TooltipRequest {
    int32_t x = 0;
    int32_t y = 0;
    GP::String text;
    bool needsResolving = false;
};

// What Control::queryListenersForTooltip hands each listener: the two
// arguments its caller gave and the control asked.
struct TooltipQuestion {
    void* first = nullptr;
    void* second = nullptr;
    Control* control = nullptr;
};

} // namespace Hcy::TKL
