/*
 * Keeps a window host and its form manager pointing at each other. The container part holds the
 * manager and its ownership; the frame part sets or clears the manager's back pointer. On
 * destruction the frame part runs first, so an owned manager is detached before it is deleted.
 */
#include "libs/tkl/Frame.h"

#include "libs/tkl/FormManager.h"

namespace Hcy::TKL {

ManagerContainer::ManagerContainer(ManagerContainer* parent, FormManager* formManager, bool owns)
    : m_parent(parent), m_formManager(formManager), m_ownsFormManager(owns)
{
    if (!m_formManager) {
        m_formManager = new FormManager;
        m_ownsFormManager = true;
    }
    // Copied once: a later change at the parent does not reach this container.
    if (m_parent) m_resourceManager = m_parent->resourceManager();
}

ManagerContainer::~ManagerContainer()
{
    if (m_ownsFormManager) delete m_formManager;
}

void ManagerContainer::setFormManager(FormManager* formManager, bool owns)
{
    if (m_ownsFormManager && m_formManager != formManager) delete m_formManager;
    m_formManager = formManager;
    m_ownsFormManager = owns;
}

void ManagerContainer::setResourceManager(ResourceManager* resourceManager) { m_resourceManager = resourceManager; }

Frame::Frame(ManagerContainer* parent, FormManager* formManager, bool owns)
    : ManagerContainer(parent, formManager, owns)
{
    // The parameter may be null when the base made a manager, so the stored one is used.
    if (FormManager* manager = this->formManager()) manager->setFrame(this);
}

Frame::~Frame()
{
    // A manager that outlives its window must not call it.
    if (FormManager* manager = formManager(); manager && manager->getWindow() == this) manager->setFrame(nullptr);
}

void Frame::setFormManager(FormManager* formManager, bool owns)
{
    FormManager* old = this->formManager();
    // Must precede the base call, which overwrites the owns flag and may delete the old manager.
    const bool oldStays = old && old != formManager && !ownsFormManager();
    if (oldStays && old->getWindow() == this) old->setFrame(nullptr);
    ManagerContainer::setFormManager(formManager, owns);
    if (formManager) formManager->setFrame(this);
}

} // namespace Hcy::TKL
