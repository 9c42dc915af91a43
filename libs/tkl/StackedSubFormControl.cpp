/*
 * Puts a stacked form inside a sub-form control and fits the control's rectangle to that form's
 * size.
 */
#include "libs/tkl/StackedSubFormControl.h"

#include "libs/tkl/Form.h"
#include "libs/tkl/StackedForm.h"

namespace Hcy::TKL {

StackedSubFormControl::StackedSubFormControl() { setTypeName(registeredTypeName()); }

StackedForm* StackedSubFormControl::stackedForm() const { return dynamic_cast<StackedForm*>(hostedForm()); }

std::unique_ptr<Form> StackedSubFormControl::createHostedForm()
{
    // SubFormControl::setForm tests the id after this call, so 0 makes it append the form without
    // loading a resource.
    setFormResourceId(0);
    return std::make_unique<StackedForm>();
}

void StackedSubFormControl::updateFormSize(Form* form)
{
    SubFormControl::updateFormSize(form);
    if (!form || form != hostedForm()) return;
    const UIA::Rect& rect = getRect();
    const Size size = form->getSize();
    if (size.width == rect.width() && size.height == rect.height()) return;
    // The inherited setRect would size the hosted form again. At (10, 20), a 300 by 200 form gives
    // (10, 20, 310, 220).
    Control::setRect(UIA::Rect{rect.left, rect.top, rect.left + size.width, rect.top + size.height});
}

} // namespace Hcy::TKL
