#pragma once
// The application's sub-form hosts, all with the sub-form control's
// record:
//
// - "Sorvane.PanelSubForm": the ordinary host of one form, under a type of
//   its own (the browser panels, the preferences).
// - "MultiSubForm": a vertical stack of forms, each in a panel sub-form of
//   its own inside the control's own hosted form; forms are shown, hidden
//   and reordered one by one, and the visible ones stack top to bottom
//   without gaps (the preferences dialog's page area).
// - "Sorvane.TabSubForm": several forms of which one, the current page,
//   fills the control (the setup wizard, the browser, the preferences).
//   Appended pages stay hidden until they are made the page; pages belong
//   to whoever appended them.
//
// GUI thread only.

#include "libs/tkl/SubFormControl.h"

#include <vector>

namespace Hcy::TKL {

class PanelSubFormControl : public SubFormControl {
public:
    PanelSubFormControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.PanelSubForm"; }
    static Control* create() { return new PanelSubFormControl; }
};

class MultiSubFormControl : public PanelSubFormControl {
public:
    MultiSubFormControl() { setTypeName(registeredTypeName()); }
    ~MultiSubFormControl() override;
    static const char* registeredTypeName() { return "MultiSubForm"; }
    static Control* create() { return new MultiSubFormControl; }

    // The control's own hosted form is appended as a sub-form's. Any other
    // form gets a new panel (ids count from 1) added to that form, and is
    // shown or hidden. Without an own hosted form (not yet attached)
    // nothing happens (0).
    uint32_t appendForm(Form* form, bool visible) override;
    // Shows or hides (and enables or disables) the panel of the form and
    // stacks again; false when no panel hosts it. Null: every panel, no
    // new stacking, true.
    bool showForms(Form* form, bool visible);
    // Puts the form's panel at the index (at the end when out of range);
    // false for the own form or a form no panel hosts. The stack shows the
    // order at its next stacking.
    bool moveForm(Form* form, int32_t index);
    using FormContainer::moveForm;
    // Every panel lets its form go (the form forgets its container) and is
    // deleted; panel ids count from 1 again.
    void removeAllForms() override;
    // Stacks the visible panels top to bottom, each at its form's size.
    void formsChanged(Form* form) override;
    // The sub-form's conversion, then plus the place of the panel hosting
    // the form.
    UIA::Point fromContainerPoint(const Form* form, UIA::Point point) const override;
    // Removes every form first.
    void detachFromForm() override;

    const std::vector<PanelSubFormControl*>& panels() const { return m_panels; }
    int32_t lastPanelId() const { return m_lastPanelId; }

private:
    PanelSubFormControl* panelOf(const Form* form) const;

    std::vector<PanelSubFormControl*> m_panels;
    int32_t m_lastPanelId = 0;
};

class TabSubFormControl : public PanelSubFormControl {
public:
    TabSubFormControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.TabSubForm"; }
    static Control* create() { return new TabSubFormControl; }

    // As a sub-form's; notes whether the record named no form class, in
    // which case the control keeps an empty placeholder form of its own.
    std::unique_ptr<Form> createHostedForm() override;
    void setForm(Form* form) override;
    // Forgets the page (which stays its owner's), detaches as a sub-form
    // and deletes the placeholder.
    void detachFromForm() override;
    // Pages are appended hidden, whatever the caller asks.
    uint32_t appendForm(Form* form, bool visible) override;
    // The form becomes the hosted form at the control's size; null hosts
    // nothing. The previous page is not deleted.
    void setPage(Form* form);
    Form* currentPage() const { return m_currentPage; }
    Form* placeholder() const { return m_placeholder; }

private:
    bool m_ownPlaceholder = false;
    Form* m_placeholder = nullptr;
    Form* m_currentPage = nullptr;
};

} // namespace Hcy::TKL
