#pragma once
// The main window's root form, loaded from form 117 of the main window's
// resources: its background, size and minimum size, and its one control
// from the resource, the template sub-form control (key 1), which hosts no
// panel. On the form's first background update after the load (the
// controls have their form by then, the template its hosted form) the
// template is made 0 by 0, hidden and disabled, and its key 1 gives way to
// kTemplateControlId: nothing finds it under key 1 any more.
//
// Every other panel form of the window is hosted here, each in a host
// control of its own (LesserRestrictedSubFormControl), so that the layout
// can place, show and hide the panels one by one:
//
// - addPanelForm: the host takes the next host id (kFirstHostControlId,
//   then up by one per panel) and the form; a panel of an id already
//   hosted replaces it (the old host and its form are deleted). A new panel
//   is hidden and its host disabled until a layout walk shows it.
// - queuePlacement: a visible placement moves the host; every placement
//   queues the visibility, ORed with what the walk queued before for that
//   panel (shown by any cell of the walk stays shown).
// - applyPendingVisibility: the queued visibilities in form-id order; the
//   repaints they cause are collected by the window's next paint.
//
// Host ids: the template keeps an id below the host range, so no host ever
// shares an id with it (the template taking the first host id would give
// the first panel's host and the template one id).
//
// GUI thread.

#include "Base/GUI/Panels/PanelHost.h"
#include "libs/tkl/SubFormControl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The main form's host of one panel form: a sub-form control made by code,
// which owns the panel it hosts.
class LesserRestrictedSubFormControl : public Hcy::TKL::SubFormControl {
public:
    static const char* registeredTypeName() { return "Sorvane.LesserRestrictedSubForm"; }
    LesserRestrictedSubFormControl() : SubFormControl(registeredTypeName()) {}
    // The panel leaves the table before it is deleted.
    ~LesserRestrictedSubFormControl() override;

    // Any panel hosted before leaves and is deleted; the form is appended
    // to this host's table and hosted.
    void hostPanel(std::unique_ptr<Hcy::TKL::Form> form);
    Hcy::TKL::Form* panel() const { return m_panel.get(); }

private:
    std::unique_ptr<Hcy::TKL::Form> m_panel;
};

class SorvaneMainForm : public PanelHostForm {
public:
    static constexpr int32_t kFormId = kMainFormId;
    // The key of the template control in form 117.
    static constexpr int32_t kTemplateKey = 1;
    // Host controls take their ids from here on, one per added panel.
    static constexpr int32_t kFirstHostControlId = 100000;
    // The template's id once it is made the template: outside the hosts'.
    static constexpr int32_t kTemplateControlId = kFirstHostControlId - 1;

    SorvaneMainForm() = default;
    // The hosts go first (each deletes its panel), then the form.
    ~SorvaneMainForm() override;

    // A new load makes the template of the new controls.
    bool loadResource(int32_t id) override;
    // The form's own update, then, the first time after a load, the
    // template's.
    void updateBackground() override;

    // The template control once the form is loaded; null before.
    Hcy::TKL::Control* templateControl() const;

    // ---- PanelHostForm ----
    bool addPanelForm(std::unique_ptr<Hcy::TKL::Form> form) override;
    // A placement for a form id not hosted is ignored (logged once per id).
    void queuePlacement(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                        bool visible) override;
    void applyPendingVisibility() override;
    void refreshLayout() override;

    // The host of a form id; null when none.
    LesserRestrictedSubFormControl* hostOf(int32_t formId) const;
    size_t hostCount() const { return m_hosts.size(); }
    size_t pendingCount() const { return m_pending.size(); }
    int32_t nextHostId() const { return m_nextHostId; }
    int32_t refreshCount() const { return m_refreshes; }

private:
    bool m_templateSet = false;
    std::map<int32_t, LesserRestrictedSubFormControl*> m_hosts;
    std::map<int32_t, bool> m_pending;
    std::set<int32_t> m_unknownLogged;
    std::vector<int32_t> m_unknownNew;
    int32_t m_nextHostId = kFirstHostControlId;
    int32_t m_refreshes = 0;
};
