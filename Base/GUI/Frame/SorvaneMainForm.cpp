#include "Base/GUI/Frame/SorvaneMainForm.h"

#include "libs/tkl/Control.h"

bool SorvaneMainForm::loadResource(int32_t id)
{
    m_templateSet = false;
    return Form::loadResource(id);
}

void SorvaneMainForm::updateBackground()
{
    Form::updateBackground();
    // The first update follows the load, once the controls have their form
    // (the template's hosted form is made then): later updates must not
    // touch whatever control took key 1's place.
    if (m_templateSet) return;
    Hcy::TKL::Control* control = findControl(kTemplateKey);
    if (!control) return;
    m_templateSet = true;
    control->setRect(Hcy::UIA::Rect{0, 0, 0, 0});
    control->setVisible(false);
    control->setEnabled(false);
    control->setId(kFirstHostControlId);
}

Hcy::TKL::Control* SorvaneMainForm::templateControl() const
{
    return m_templateSet ? findControl(kFirstHostControlId) : nullptr;
}
