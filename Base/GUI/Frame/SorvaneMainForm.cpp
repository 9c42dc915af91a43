#include "Base/GUI/Frame/SorvaneMainForm.h"

#include "Base/Utils/Log.h"
#include "libs/tkl/Control.h"

#include <string>

LesserRestrictedSubFormControl::~LesserRestrictedSubFormControl()
{
    FormContainer::removeAllForms();
    hostForm(nullptr);
    m_panel.reset();
}

void LesserRestrictedSubFormControl::hostPanel(std::unique_ptr<Hcy::TKL::Form> form)
{
    FormContainer::removeAllForms();
    hostForm(nullptr);
    m_panel = std::move(form);
    if (!m_panel) return;
    appendForm(m_panel.get(), m_panel->isVisible());
    hostForm(m_panel.get());
}

SorvaneMainForm::~SorvaneMainForm()
{
    for (auto& [formId, host] : m_hosts) deleteControl(host->getId());
    m_hosts.clear();
    m_pending.clear();
}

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
    if (!control || dynamic_cast<LesserRestrictedSubFormControl*>(control)) return;
    m_templateSet = true;
    control->setRect(Hcy::UIA::Rect{0, 0, 0, 0});
    control->setVisible(false);
    control->setEnabled(false);
    control->setId(kTemplateControlId);
}

Hcy::TKL::Control* SorvaneMainForm::templateControl() const
{
    return m_templateSet ? findControl(kTemplateControlId) : nullptr;
}

LesserRestrictedSubFormControl* SorvaneMainForm::hostOf(int32_t formId) const
{
    auto found = m_hosts.find(formId);
    return found == m_hosts.end() ? nullptr : found->second;
}

bool SorvaneMainForm::addPanelForm(std::unique_ptr<Hcy::TKL::Form> form)
{
    if (!form) return false;
    const int32_t formId = panelFormIdOf(*form);
    if (auto old = m_hosts.find(formId); old != m_hosts.end()) {
        // The host deletes the panel it hosted.
        deleteControl(old->second->getId());
        m_hosts.erase(old);
        m_pending.erase(formId);
    }
    Hcy::TKL::Form* panel = form.get();
    auto made = std::make_unique<LesserRestrictedSubFormControl>();
    made->setId(m_nextHostId++);
    made->setRect(Hcy::UIA::Rect{0, 0, 0, 0});
    // Hidden before it is hosted: the panel never shows before a layout
    // places it.
    panel->setVisible(false);
    made->hostPanel(std::move(form));
    auto* host = static_cast<LesserRestrictedSubFormControl*>(addControl(std::move(made)));
    if (!host) return false;
    // Adding shows and enables a control: hidden and disabled after it.
    host->setVisible(false);
    host->setEnabled(false);
    m_hosts[formId] = host;
    m_unknownLogged.erase(formId);
    return true;
}

void SorvaneMainForm::queuePlacement(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                                     bool visible)
{
    LesserRestrictedSubFormControl* host = hostOf(formId);
    if (!host) {
        // A layout naming a panel the window never made would log on every
        // walk (every resize): each id is named once, all of a walk's in one
        // line when the walk's visibility is applied.
        if (m_unknownLogged.insert(formId).second) m_unknownNew.push_back(formId);
        return;
    }
    auto [entry, fresh] = m_pending.emplace(formId, visible);
    if (!fresh) entry->second = entry->second || visible;
    if (visible) host->setRect(Hcy::UIA::rectOfSize(left, top, width, height));
    host->invalidate();
}

void SorvaneMainForm::applyPendingVisibility()
{
    if (!m_unknownNew.empty()) {
        std::string ids;
        for (int32_t id : m_unknownNew) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        writeLog(kLogInfo, "Panels: the layout places " + std::to_string(m_unknownNew.size()) +
                               " form(s) the main window does not hold (not built yet): " + ids);
        m_unknownNew.clear();
    }
    while (!m_pending.empty()) {
        const auto [formId, visible] = *m_pending.begin();
        m_pending.erase(m_pending.begin());
        LesserRestrictedSubFormControl* host = hostOf(formId);
        if (!host) continue;
        if (Hcy::TKL::Form* panel = host->panel()) host->showForm(panel, visible);
        host->setEnabled(visible);
        host->setVisible(visible);
    }
}

void SorvaneMainForm::refreshLayout()
{
    ++m_refreshes;
    PanelHostForm::refreshLayout();
}
