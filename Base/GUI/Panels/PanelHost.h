#pragma once
// What the panel form manager needs of the panels and of the form that
// hosts them, as interfaces of this library: the main form itself lives
// with the main window, a layer above.
//
// - PanelFormIdentity: a panel form's form id (its resource id plus its
//   deck, slot or unit index). A form without it is known by its resource
//   id.
// - PanelHostForm: the main window's root form (form id 117), which hosts
//   every other panel form in a control of its own, places the hosts as a
//   layout walk asks and applies their visibility in one batch at the end
//   of the walk.
//
// GUI thread.

#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>

class PanelFormIdentity {
public:
    virtual int32_t panelFormId() const = 0;

protected:
    ~PanelFormIdentity() = default;
};

// The form's id as the layout names it: a panel's own, the main form's
// 117, else the form's resource id.
int32_t panelFormIdOf(const Hcy::TKL::Form& form);

class PanelHostForm : public Hcy::TKL::Form {
public:
    static constexpr int32_t kMainFormId = 117;

    // The panel is hosted from now on (a panel of the same id before it is
    // deleted with its host) and stays hidden until a layout walk shows
    // it. False for a null form.
    virtual bool addPanelForm(std::unique_ptr<Hcy::TKL::Form> form) = 0;
    // One placement of a walk: a visible placement moves the panel's host
    // to (left, top) at width by height; the visibility waits for
    // applyPendingVisibility, ORed over the placements of one walk.
    virtual void queuePlacement(int32_t formId, int32_t left, int32_t top, int32_t width, int32_t height,
                                bool visible) = 0;
    // The end of a walk: every queued visibility applied, in form-id order.
    virtual void applyPendingVisibility() = 0;
    // The layout placed (or looked at) the main form's own cell.
    virtual void refreshLayout() { invalidateAll(); }
};
