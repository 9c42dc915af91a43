#pragma once
// The stacked sub-form, type "StackedSubForm": a sub-form control whose
// hosted form is a stacked form (StackedForm.h). Its owner loads the pages
// into the stacked form (stackedForm(), a form container) and shows them by
// id; the record is the sub-form control's. Making the hosted form drops
// the record's form id, so the stacked form is never loaded from an FRM of
// its own. The control takes the stacked form's size when the first page
// gives the stacked form its size.
//
// GUI thread only.

#include "libs/tkl/SubFormControl.h"

namespace Hcy::TKL {

class StackedForm;

class StackedSubFormControl : public SubFormControl {
public:
    StackedSubFormControl();

    static const char* registeredTypeName() { return "StackedSubForm"; }
    static Control* create() { return new StackedSubFormControl; }

    // The hosted stacked form; null before the first attachment.
    StackedForm* stackedForm() const;

    // Resets the form id to 0 (dropping any hosted form) and makes a new
    // stacked form.
    std::unique_ptr<Form> createHostedForm() override;
    // The stacked form took another size (its first page's): the control
    // follows it.
    void updateFormSize(Form* form) override;
};

} // namespace Hcy::TKL
