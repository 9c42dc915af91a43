#pragma once
// The events widgets send to their listeners (Control::notifyListeners) and
// the records that come with them.

#include <cstdint>

namespace Hcy::TKL {

enum ControlEventType : int32_t {
    // The widget's value changed; the record is a ValueEvent.
    EventValueChanged = 100001,
    // The widget took or lost the keyboard focus; a FocusEvent.
    EventKeyboardFocus = 100002,
    // An edit field's value was entered; no record.
    EventEditingFinished = 100005,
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
};

} // namespace Hcy::TKL
