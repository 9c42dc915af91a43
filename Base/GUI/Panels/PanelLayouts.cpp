/*
 * Stands between two managers and carries calls both ways. The form manager asks for an
 * arrangement and then a walk; during the walk the layout manager calls back with each cell, which
 * is handed on to the form manager. A walk that never meets the main form's cell ends with that
 * form filling the whole area.
 */
#include "Base/GUI/Panels/PanelLayouts.h"

#include "Base/GUI/Layouts/LayoutSlot.h"
#include "Base/GUI/Panels/PanelFormManager.h"

PanelLayouts::PanelLayouts(LayoutManager& layouts, PanelFormManager& forms) : m_layouts(layouts), m_forms(forms)
{
    m_layouts.setPanelFormManager(this);
    m_layouts.addSink(this);
    m_forms.setLayout(this);
}

PanelLayouts::~PanelLayouts()
{
    // Each link is cut only while it still points here, so a layout or target registered later
    // stays in place.
    if (m_forms.layout() == this) m_forms.setLayout(nullptr);
    if (LayoutManager* layouts = live()) {
        layouts->removeSink(this);
        if (layouts->panelFormManager() == this) layouts->setPanelFormManager(nullptr);
    }
}

LayoutManager* PanelLayouts::live() const
{
    // Compares addresses only; the reference is not used to reach a manager that is gone.
    return LayoutManager::instance() == &m_layouts ? &m_layouts : nullptr;
}

void PanelLayouts::arrange(const Hcy::UIA::Rect& area)
{
    LayoutRect rect{area.left, area.top, area.right, area.bottom};
    if (LayoutManager* layouts = live()) layouts->arrange(rect);
}

void PanelLayouts::applyToForms(PanelFormManager& forms)
{
    LayoutManager* layouts = live();
    // Cleared before the walk, since placeForm sets it from inside applyToForms.
    m_mainPlaced = false;
    // Without a layout to walk, or one with no cell for the main form, the
    // main form still takes the whole area.
    if (!layouts || !layouts->applyToForms() || !m_mainPlaced) {
        const Hcy::UIA::Size area = forms.clientSize();
        forms.placeForm(PanelHostForm::kMainFormId, 0, 0, area.width, area.height, true);
        forms.finishPlacement();
    }
}

Hcy::UIA::Size PanelLayouts::arrangedSize() const
{
    LayoutManager* layouts = live();
    // No manager or no current layout demands no minimum: an empty size.
    if (!layouts || !layouts->getCurrentLayout()) return {};
    const LayoutSize size = layouts->getMinimumSize();
    return {size.width, size.height};
}

void PanelLayouts::placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible)
{
    if (slot.formId == PanelHostForm::kMainFormId) m_mainPlaced = true;
    m_forms.placeForm(slot.formId, x, y, width, height, visible);
}

void PanelLayouts::finishPlacement()
{
    m_forms.finishPlacement();
    if (m_afterWalk) m_afterWalk();
}

void PanelLayouts::layoutsReloaded()
{
    // Arranged in the panel area as it is now, then walked.
    m_forms.setLayout(this);
    m_forms.requestLayout();
}
