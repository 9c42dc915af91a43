#pragma once
// The base of every panel form and of every dialog's inner form: a toolkit
// form that answers tooltip requests from the main window's tooltip table
// (TooltipTable::installed) and carries the form id the layouts and the
// tooltip table know it by.
//
// A request the table answers becomes title, "\n", text (the text alone
// when the title is empty), no longer marked for resolving; without a
// table, or without an answer, the toolkit's own handling runs (the widget
// under the pointer, then the form's own tooltip).
//
// Form id: the resource id once loaded; a panel that exists once per deck,
// slot or unit sets resource id plus its index (setFormId).
//
// GUI thread.

#include "Base/GUI/Panels/PanelHost.h"
#include "libs/gp/String.h"
#include "libs/tkl/Form.h"

#include <cstdint>

struct TooltipAnswer;

class TooltipFormBase : public Hcy::TKL::Form, public PanelFormIdentity {
public:
    TooltipFormBase() = default;

    bool handleEvent(int32_t type, void* event) override;
    // The handling here never acts on the tick, so a host relays it only to
    // a form with subscribers: a main window hosts hundreds of panels, most
    // of them hidden or without anything to update. A subclass whose own
    // handleEvent acts on the tick says so again (true).
    bool hearsTicksItself() const override { return false; }
    // The text of an entry the table marks dynamic; true when written.
    virtual bool getDynamicTooltip(Hcy::GP::String& text)
    {
        (void)text;
        return false;
    }
    // Looks the form's widgets up and prepares them once its resource is
    // loaded; forms that override it call it at the end of their
    // constructor.
    virtual void initControls() {}

    // The id set, else the resource id.
    int32_t panelFormId() const override { return m_formId >= 0 ? m_formId : resourceId(); }
    void setFormId(int32_t id) { m_formId = id; }

    // Title and text as a request shows them.
    static Hcy::GP::String joinTooltip(const TooltipAnswer& answer);

private:
    int32_t m_formId = -1;
};
