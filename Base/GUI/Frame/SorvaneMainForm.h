#pragma once
// The main window's root form, loaded from form 117 of the main window's
// resources: its background, size and minimum size, and its one control,
// the template sub-form control (key 1), which hosts no panel. On the
// form's first background update after the load (the controls have their
// form by then, the template its hosted form) the template is made 0 by 0,
// hidden and disabled, and its key 1 gives way to the first host-control
// id (kFirstHostControlId): nothing finds it under key 1 any more.
//
// GUI thread.

#include "libs/tkl/Form.h"

#include <cstdint>

class SorvaneMainForm : public Hcy::TKL::Form {
public:
    static constexpr int32_t kFormId = 117;
    // The key of the template control in form 117.
    static constexpr int32_t kTemplateKey = 1;
    // Host controls take their ids from here on; the template takes the
    // first.
    static constexpr int32_t kFirstHostControlId = 100000;

    // A new load makes the template of the new controls.
    bool loadResource(int32_t id) override;
    // The form's own update, then, the first time after a load, the
    // template's.
    void updateBackground() override;

    // The template control once the form is loaded; null before.
    Hcy::TKL::Control* templateControl() const;

private:
    bool m_templateSet = false;
};
