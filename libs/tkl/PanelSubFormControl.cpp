/*
 * Hosts forms inside a control in two ways: stacked, each in a panel of its own, or as pages of
 * which one is hosted at a time. The stacking host wraps each appended form in a new panel that
 * its own hosted form owns, keeps plain pointers to the panels in stacking order, and lays them
 * out again when visibility or a form changes. The paging host swaps its hosted form and keeps a
 * placeholder when its record made none. In both, forms belong to others, so containers let go of
 * them before anything is deleted.
 */
#include "libs/tkl/PanelSubFormControl.h"

#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"

#include <algorithm>

namespace Hcy::TKL {

// ---- MultiSubFormControl -------------------------------------------------------

MultiSubFormControl::~MultiSubFormControl()
{
    // The panels live in the own hosted form; their forms must forget them
    // before that form deletes them.
    for (PanelSubFormControl* panel : m_panels)
        if (Form* hosted = panel->hostedForm()) hosted->setFormContainer(nullptr);
}

PanelSubFormControl* MultiSubFormControl::panelOf(const Form* form) const
{
    // A linear search that takes the first match; a null form would match a panel that hosts
    // nothing.
    for (PanelSubFormControl* panel : m_panels)
        if (panel->hostedForm() == form) return panel;
    return nullptr;
}

uint32_t MultiSubFormControl::appendForm(Form* form, bool visible)
{
    Form* own = hostedForm();
    // The control's own form, or null, goes the ordinary sub-form way and gets no panel.
    if (!form || form == own) return PanelSubFormControl::appendForm(form, visible);
    if (!own) return 0;
    // Made by its registered name, so a program that registers another
    // panel class gets it here too.
    std::unique_ptr<Control> made = createControl(PanelSubFormControl::registeredTypeName());
    auto* panel = dynamic_cast<PanelSubFormControl*>(made.get());
    // The factory may yield nothing or a control of another class; the built-in panel then takes
    // its place.
    if (!panel) {
        made = std::make_unique<PanelSubFormControl>();
        panel = static_cast<PanelSubFormControl*>(made.get());
    }
    panel->setId(++m_lastPanelId);
    panel->hostForm(form);
    panel->invalidate();
    form->setFormContainer(panel);
    // The own form takes the panel over here; `panel` stays valid as a plain pointer, and m_panels
    // keeps it in stacking order.
    own->addControl(std::move(made));
    m_panels.push_back(panel);
    showForms(form, visible);
    return uint32_t(m_panels.size());
}

bool MultiSubFormControl::showForms(Form* form, bool visible)
{
    for (PanelSubFormControl* panel : m_panels) {
        if (form && panel->hostedForm() != form) continue;
        panel->setVisible(visible);
        panel->setEnabled(visible);
        // One form has one panel, so the search ends here after stacking again. With a null form
        // the loop runs through every panel and leaves the stacking alone.
        if (form) {
            formsChanged(nullptr);
            return true;
        }
    }
    return form == nullptr;
}

bool MultiSubFormControl::moveForm(Form* form, int32_t index)
{
    if (form == hostedForm()) return false;
    auto it = std::find_if(m_panels.begin(), m_panels.end(),
                           [form](const PanelSubFormControl* p) { return p->hostedForm() == form; });
    if (it == m_panels.end()) return false;
    PanelSubFormControl* panel = *it;
    m_panels.erase(it);
    // The index counts after the panel was taken out: in A, B, C, moving A to 1 gives B, A, C, and
    // moving it to 2 puts it last.
    if (index < 0 || size_t(index) > m_panels.size())
        m_panels.push_back(panel);
    else
        m_panels.insert(m_panels.begin() + index, panel);
    return true;
}

void MultiSubFormControl::removeAllForms()
{
    Form* own = hostedForm();
    for (PanelSubFormControl* panel : m_panels) {
        if (Form* hosted = panel->hostedForm()) {
            // The form forgets its container before the panel is deleted, or it would keep a
            // pointer to a dead panel.
            hosted->setFormContainer(nullptr);
            panel->hostForm(nullptr);
        }
        panel->invalidate();
        // The panel is deleted by its id and must not be touched afterwards; the list of pointers
        // is emptied right after the loop.
        if (own) own->deleteControl(panel->getId());
    }
    m_panels.clear();
    m_lastPanelId = 0;
}

void MultiSubFormControl::formsChanged(Form* form)
{
    PanelSubFormControl::formsChanged(form);
    int32_t y = 0;
    for (PanelSubFormControl* panel : m_panels) {
        // Hidden panels take no room. Visible forms 100 and 50 high get the rows 0 to 100 and 100
        // to 150.
        if (!panel->isVisible()) continue;
        const Form* hosted = panel->hostedForm();
        const Size size = hosted ? hosted->getSize() : Size{};
        panel->setRect(UIA::Rect{0, y, size.width, y + size.height});
        y += size.height;
    }
    invalidate();
}

UIA::Point MultiSubFormControl::fromContainerPoint(const Form* form, UIA::Point point) const
{
    UIA::Point moved = PanelSubFormControl::fromContainerPoint(form, point);
    if (const PanelSubFormControl* panel = panelOf(form)) {
        moved.x += panel->getRect().left;
        moved.y += panel->getRect().top;
    }
    return moved;
}

void MultiSubFormControl::detachFromForm()
{
    // Goes first because deleting the panels needs the own hosted form, which is still there
    // before the sub-form detaches.
    removeAllForms();
    PanelSubFormControl::detachFromForm();
}

// ---- TabSubFormControl ---------------------------------------------------------

std::unique_ptr<Form> TabSubFormControl::createHostedForm()
{
    std::unique_ptr<Form> made = PanelSubFormControl::createHostedForm();
    // No form from the record means that the control's own form is a mere placeholder; setForm()
    // reads this flag.
    m_ownPlaceholder = !made;
    return made;
}

void TabSubFormControl::setForm(Form* form)
{
    PanelSubFormControl::setForm(form);
    m_placeholder = m_ownPlaceholder ? ownForm() : nullptr;
}

void TabSubFormControl::detachFromForm()
{
    // The page is let go first, so the sub-form detaches without it and the page stays with its
    // owner.
    hostForm(nullptr);
    PanelSubFormControl::detachFromForm();
    if (m_placeholder) {
        releaseOwnForm();
        m_placeholder = nullptr;
    }
}

uint32_t TabSubFormControl::appendForm(Form* form, bool) { return PanelSubFormControl::appendForm(form, false); }

void TabSubFormControl::setPage(Form* form)
{
    m_currentPage = form;
    hostForm(form);
    if (!form) return;
    const UIA::Rect& rect = getRect();
    // The page is sized only once it is hosted, and the change is reported after it has its final
    // size.
    sizeHostedForm(rect.width(), rect.height());
    formsChanged(nullptr);
}

} // namespace Hcy::TKL
