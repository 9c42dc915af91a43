#pragma once
// What a form asks of the container it lives in: the form manager of a
// window or the container inside a sub-form control. Containers form a chain
// from the innermost form up to the window; a form passes its requests about
// its controls (focus, keyboard, capture, cursor, coordinates) to its own
// container, which carries them up. A form without a container skips them.
//
// Points and rectangles a form hands over are in form coordinates; the
// window conversions answer screen coordinates (toWindow...) or take and
// give window client coordinates (fromWindow... is the window client
// position of a form point).
//
// GUI thread only.

#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::TKL {

class Control;
class Form;

class FormContainer {
public:
    FormContainer() = default;
    FormContainer(const FormContainer&) = delete;
    FormContainer& operator=(const FormContainer&) = delete;
    virtual ~FormContainer() = default;

    // ---- requests of a hosted form about its controls ----
    // The control was disabled or enabled.
    virtual void onControlDisabled(Control* control) = 0;
    // The control was hidden or shown.
    virtual void onControlHidden(Control* control) = 0;
    // Gives the keyboard focus to the control of the form (on), or takes it
    // from whichever control has it (off).
    virtual void setFocusControl(Control* control, Form* form, bool on) = 0;
    // Makes the control the keyboard control (it gets keyboard events
    // first), or ends that.
    virtual void setKeyboardControl(Control* control, bool on) = 0;
    // The same, dropping the keyboard focus as well.
    virtual void setKeyboardControlDroppingFocus(Control* control, bool on) = 0;
    // A transparent form's look behind its controls may have changed: a
    // host repaints what shows through. Nothing here.
    virtual void onTransparentFormChanged() {}

    // ---- capture, cursor, keyboard control ----
    // True when the capture moved to the form.
    virtual bool setCaptureForm(Form* form) = 0;
    // True when a capture ended.
    virtual bool releaseCaptureForm() = 0;
    virtual void setCursor(Form* form, uint32_t cursorKind) = 0;
    virtual void resetCursor() = 0;
    virtual void clearKeyboardControl() = 0;
    virtual Control* getKeyboardControl() const = 0;

    // ---- layout ----
    // The form's size may differ from the place the container gave it (a
    // minimum size, a picture background): the container takes it over.
    virtual void updateFormSize(Form* form) = 0;

    // ---- coordinates ----
    virtual UIA::Rect toWindowRect(const Form* form, const UIA::Rect& rect) const = 0;
    virtual UIA::Rect fromWindowRect(const Form* form, const UIA::Rect& rect) const = 0;
    virtual UIA::Point toWindowPoint(const Form* form, UIA::Point point) const = 0;
    virtual UIA::Point fromWindowPoint(const Form* form, UIA::Point point) const = 0;
};

} // namespace Hcy::TKL
