#pragma once
// The sub-form control: a control of one form that stands for a whole form
// inside its rectangle, the hosted form, named in its record by a form
// class (made through the form-class registry, ControlFactory.h) and an FRM
// resource id. The application's panel, tab and multi sub-forms and its
// scrollable button bars share this record.
//
// Sub-form record (after the common control record, Control.h):
//   u32 version        1 (written); 0 fails the read; 2 or more is fatal
//   form class name    u32 byte count and the bytes (no conversion)
//   u32 form id        the FRM resource loaded into the hosted form; 0 none
//
// This class holds what the record gives and makes the hosted form's
// object by class name; it does not yet host the form (no container role,
// no loading of the FRM resource, no painting of the hosted form, no event
// routing into it).
//
// GUI thread only.

#include "libs/tkl/Control.h"

#include <memory>
#include <string>

namespace Hcy::TKL {

class Form;

class SubFormControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 1;

    SubFormControl();
    explicit SubFormControl(std::string typeName, int32_t key = 0);
    ~SubFormControl() override;

    const std::string& formClassName() const { return m_formClassName; }
    void setFormClassName(std::string name) { m_formClassName = std::move(name); }
    uint32_t formResourceId() const { return m_formResourceId; }
    // An unchanged id does nothing; another drops the hosted form, so the
    // next attachment makes and loads a new one.
    void setFormResourceId(uint32_t id);

    // A new form of the record's class: none for an empty class name, a
    // plain form for a class nobody registered. Classes override it to
    // supply a form of their own.
    virtual std::unique_ptr<Form> createHostedForm();
    Form* hostedForm() const { return m_hostedForm.get(); }

    // Makes the hosted form on the first attachment; it stays across
    // detachments.
    void setForm(Form* form) override;
    // A version above 1 ends the process ("Invalid SubForm control resource
    // version!"); version 0 fails.
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    std::string m_formClassName;
    uint32_t m_formResourceId = 0;
    std::unique_ptr<Form> m_hostedForm;
};

// The ordinary host of one form under a type of its own
// ("Sorvane.PanelSubForm"): the browser panels and the preferences.
class PanelSubFormControl : public SubFormControl {
public:
    PanelSubFormControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.PanelSubForm"; }
    static Control* create() { return new PanelSubFormControl; }
};

// A vertical stack of forms, each shown or hidden on its own
// ("MultiSubForm"): the preferences dialog's page area. Stacking itself
// needs the hosting the base does not yet do; this keeps the order.
class MultiSubFormControl : public PanelSubFormControl {
public:
    MultiSubFormControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "MultiSubForm"; }
    static Control* create() { return new MultiSubFormControl; }
};

// Several forms of which one, the current page, fills the control
// ("Sorvane.TabSubForm"): the setup wizard, the browser and the preferences.
class TabSubFormControl : public PanelSubFormControl {
public:
    TabSubFormControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.TabSubForm"; }
    static Control* create() { return new TabSubFormControl; }
};

} // namespace Hcy::TKL
