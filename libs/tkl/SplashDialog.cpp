/*
 * Puts a form in a centred popup window and paints it at once, so it is visible while the starting
 * thread is still busy. The dialog's show opens the resources first, then loads the form, fills in
 * the version text and hands the form to showForm. The moment of showing, kept in m_shownAt, both
 * marks the dialog as shown and lets closeIfDue hold it open for a minimum time.
 */
#include "libs/tkl/SplashDialog.h"

#include "libs/tkl/FormManager.h"
#include "libs/tkl/LabelControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/MillisecondClock.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::TKL {

SplashWindow2::SplashWindow2() = default;

SplashWindow2::~SplashWindow2() { closeWindow(); }

bool SplashWindow2::showForm(Form& form, const UIA::WindowBase* over)
{
    const Size size = form.getSize();
    formManager()->addForm(&form, 0, 0, size.width, size.height, true);
    UIA::Rect area;
    if (over && over->getImpl())
        over->getRect(area, false);
    else
        area = UIA::getWorkArea();
    UIA::WindowParams params;
    params.styleFlags = UIA::PopupNoCaption | UIA::PopupTopmost;
    // Half the spare room goes on each side: in an area 1920 wide starting at 0, a form 400 wide
    // gets left 760. A form larger than the area gets a negative offset and sticks out evenly.
    params.setRect(area.left + (area.width() - size.width) / 2, area.top + (area.height() - size.height) / 2,
                   size.width, size.height);
    params.flags |= UIA::WindowParamClientSize;
    if (!create(params)) {
        formManager()->removeForm(&form);
        return false;
    }
    setVisible(true);
    // The start goes on on this thread right after the splash shows, and the
    // loop that would paint it runs only once the start is done: painted
    // now, or it stays blank for the whole start.
    paintOnceOnScreen(kFirstPaintWaitMs);
    return true;
}

void SplashWindow2::closeWindow()
{
    close();
    if (formManager()) formManager()->removeAllForms();
}

SplashDialog2::SplashDialog2() { setResourceManager(&m_resources); }

SplashDialog2::~SplashDialog2()
{
    // Must run here: m_form is a member of this class and is destroyed before the base destructor
    // makes its own closeWindow call.
    closeWindow();
    // The form's controls give their pictures and fonts back before the
    // managers go.
    m_form.releaseControlResources();
    m_form.deleteAllControls();
    m_resources.release();
}

void SplashDialog2::prepareForm(Form&) {}

bool SplashDialog2::show(const UIA::WindowBase* over, int32_t variant)
{
    if (isShown()) return true;
    const int32_t index = indexIdFor(resourceIndexId());
    if (index < 0 || !m_resources.init(uint32_t(index), uint32_t(index))) return false;
    m_form.setResourceManager(&m_resources);
    if (!m_form.loadResource(formResourceId(variant))) return false;
    GP::String version;
    if (UIA::Application* app = UIA::getApplication(); app && app->getModule())
        app->getModule()->readFileVersion(version);
    setLabelText(versionLabelId(), version);
    prepareForm(m_form);
    if (!showForm(m_form, over)) return false;
    // Taken after showForm has returned, so the wait for the first paint does not count towards
    // the visible time.
    m_shownAt = UIA::MillisecondClock::now();
    return true;
}

bool SplashDialog2::closeIfDue(bool startupComplete, int64_t nowMs)
{
    // Shown at 5000, it stays open at 6999 and may close from 7000 on.
    if (!isShown() || !startupComplete || nowMs - m_shownAt < kMinimumVisibleMs) return false;
    closeWindow();
    m_shownAt = -1;
    return true;
}

void SplashDialog2::setLabelText(int32_t labelId, const GP::String& text)
{
    if (labelId < 0) return;
    if (LabelControl* label = m_form.findLabelControl(labelId)) label->setTextString(text);
}

} // namespace Hcy::TKL
