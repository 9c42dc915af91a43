/*
 * Joins a control to its embedded scrolling engine: events reach the pane first, and rectangle,
 * form and paint calls go to both parts.
 */
#include "libs/tkl/ScrollablePaneControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

namespace Hcy::TKL {

bool ScrollablePaneControl::handleEvent(int32_t type, void* event)
{
    const bool taken = handlePaneEvent(type, event);
    // A tick the pane consumed still goes on to the control, which may run ticks of its own; other
    // consumed events stop here.
    if (taken && type != UIA::EventTimer) return true;
    const bool handled = handleControlEvent(type, event);
    return taken || handled;
}

void ScrollablePaneControl::setRect(const UIA::Rect& rect)
{
    if (rect == getRect()) return;
    // Stored before the layout, which reads the host's rectangle.
    Control::setRect(rect);
    layout();
}

void ScrollablePaneControl::setForm(Form* form)
{
    Control::setForm(form);
    attachResources(form ? form->getPictureManager() : nullptr);
}

void ScrollablePaneControl::detachFromForm()
{
    // Runs first, while form() can still supply the picture manager.
    detachResources(form() ? form()->getPictureManager() : nullptr);
    Control::detachFromForm();
}

void ScrollablePaneControl::paint(UIA::Picture& picture)
{
    layout();
    Control::paint(picture);
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    const GP::UpdateRegion whole(GP::RegionRect{rect.left, rect.top, rect.right, rect.bottom});
    paintBars(picture, whole);
}

} // namespace Hcy::TKL
