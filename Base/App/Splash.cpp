/*
 * Sets up the splash form's fonts, background and overlay label.
 */
#include "Base/App/Splash.h"

#include "libs/tkl/LabelControl.h"

void Splash::prepareForm(Hcy::TKL::Form& form)
{
    for (int32_t id : kFontLabels)
        if (Hcy::TKL::LabelControl* label = form.findLabelControl(id)) label->setFont(kSplashFont);
    form.setBackgroundPicture(kSplashPicture);
    Hcy::TKL::LabelControl* overlay = form.findLabelControl(kOverlayLabel);
    if (!overlay) return;
    // Id 0 means no overlay: the label keeps its own picture and is hidden.
    if (m_overlay != 0) overlay->setPictureId(m_overlay);
    overlay->setVisible(m_overlay != 0);
}
