/*
 * Runs a modal dialog whose client area is covered by one child window, with both using the same
 * form manager. createWindow fills gaps in the parameters from the manager and enters the modal
 * run; the creation event then builds the child, and later size events resize it. AboutDialog2
 * loads its form on the first run, listens to the form's controls and ends the dialog when the
 * close control reports a changed value.
 */
#include "libs/tkl/Dialog.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/FormManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>

namespace Hcy::TKL {

// The child takes this->formManager() rather than the argument: the base is constructed first and
// may have made its own manager when the argument was null.
Dialog::Dialog(ManagerContainer* parent, FormManager* formManager, bool owns)
    : ManagerContainer(parent, formManager, owns), m_child(this, this->formManager(), false)
{
    m_child.setResourceManager(resourceManager());
}

Dialog::~Dialog() = default;

void Dialog::setFormManager(FormManager* formManager, bool owns)
{
    // The child lets go first: the old manager may be deleted below.
    m_child.setFormManager(formManager, false);
    ManagerContainer::setFormManager(formManager, owns);
}

void Dialog::setResourceManager(ResourceManager* resourceManager)
{
    ManagerContainer::setResourceManager(resourceManager);
    m_child.setResourceManager(resourceManager);
}

UIA::WindowParams Dialog::prepareParams(const UIA::WindowParams& params) const
{
    UIA::WindowParams prepared(params);
    if (!(prepared.flags & UIA::WindowParamParent) && parent()) {
        if (UIA::WindowBase* owner = parent()->getNativeWindow()) prepared.setParent(owner);
    }
    FormManager* manager = formManager();
    if (!(prepared.flags & UIA::WindowParamSize) && manager) {
        // Left and top stay as given and only the far edges are derived: an extent of 400 by 300
        // at (10, 20) gives right 410 and bottom 320.
        const UIA::Size extent = manager->getExtent();
        prepared.right = prepared.left + extent.width;
        prepared.bottom = prepared.top + extent.height;
        prepared.flags |= UIA::WindowParamSize | UIA::WindowParamClientSize;
    }
    // The form count is tested before getForm(0), so an empty manager is not asked for a form.
    // With two or more forms no sizing style is added.
    if (!(prepared.styleFlags & UIA::DialogSizable) && manager && manager->formCount() == 1 &&
        manager->isResizeHandling() && manager->getForm(0)->isResizable())
        prepared.styleFlags |= UIA::DialogSizable;
    return prepared;
}

bool Dialog::createWindow(const UIA::WindowParams& params) { return runModal(prepareParams(params)); }

bool Dialog::handleEvent(int32_t type, void* event)
{
    // The base runs first, and its result is the answer for every event except the two size
    // queries below.
    const bool result = UIA::Dialog::handleEvent(type, event);
    FormManager* manager = formManager();
    switch (type) {
    case UIA::EventWindowCreated: {
        UIA::Size size = manager ? manager->getExtent() : UIA::Size{};
        UIA::Size client;
        getSize(client, true);
        // A dialog smaller or larger than its forms (a given size) shows
        // its child over the whole client area.
        if (size.width <= 0 || size.height <= 0) size = client;
        UIA::WindowParams child;
        child.setParent(this);
        // At least 1 by 1, even when both the forms' extent and the client area are empty.
        child.setRect(0, 0, std::max(size.width, 1), std::max(size.height, 1));
        // If the child cannot be made, painting and the keyboard grab are skipped and the base's
        // result is still returned.
        if (!m_child.createChild(child)) break;
        if (manager) manager->paintInto(manager->backBuffer(), false);
        m_child.grabKeyboard();
        break;
    }
    case UIA::EventWindowSized: {
        UIA::Size client;
        getSize(client, true);
        // An unchanged size is not set again, and an empty client area is ignored, so the child
        // keeps its last usable size.
        if (client != m_child.getClientSize() && client.width > 0 && client.height > 0) m_child.setClientSize(client);
        break;
    }
    case UIA::EventWindowCaptureLost:
    case UIA::EventWindowFocusLost:
    case UIA::EventQueryClose:
    case UIA::EventQueryCancelDialog:
        // The manager is only informed here; its return value is dropped.
        if (manager) manager->handleEvent(type, event);
        break;
    case UIA::EventQuerySizeLimits:
    // The manager alone answers these queries; without one the answer is false, whatever the base
    // returned.
    case UIA::EventQueryZoomSize: return manager && manager->handleEvent(type, event);
    default: break;
    }
    return result;
}

// ---- the about box ----------------------------------------------------------------

AboutDialog2::AboutDialog2() : Dialog(nullptr, nullptr, false) {}

// The form is a member and is destroyed before the Dialog base, so it must leave the manager here,
// while both still exist.
AboutDialog2::~AboutDialog2()
{
    for (const auto& control : m_form.controls()) control->removeListener(this);
    if (FormManager* manager = formManager()) manager->removeForm(&m_form);
}

bool AboutDialog2::run(UIA::WindowBase* owner)
{
    FormManager* manager = formManager();
    if (!manager) return false;
    // A form already held by this manager was loaded by an earlier run, so it is not loaded again
    // and its controls do not get this listener twice. A failed load returns before the form is
    // appended, so the next run tries again.
    if (m_form.formContainer() != manager) {
        m_form.setResourceManager(resourceManager());
        if (!m_form.loadResource(formResourceId())) return false;
        manager->appendForm(&m_form, true);
        for (const auto& control : m_form.controls()) control->addListener(this);
        // Called before the window is created, so whatever it changes in the form is in place when
        // createWindow measures the extent.
        onFormLoaded(m_form);
    }
    UIA::WindowParams params;
    params.setTitle(std::u16string_view(title()));
    if (owner) params.setParent(owner);
    return createWindow(params);
}

bool AboutDialog2::onControlEvent(int32_t controlId, int32_t eventType, void*)
{
    if (eventType != EventValueChanged || controlId != closeControlId()) return false;
    endDialog();
    return true;
}

void AboutDialog2::onFormLoaded(tAboutForm&) {}

} // namespace Hcy::TKL
