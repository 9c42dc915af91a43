#pragma once
// The sub-form control, type "SubForm": a control of one form that shows
// another form, the hosted form, inside its rectangle. It is at once a
// control of its parent form and the form container of the hosted form:
// events, painting and repaint regions go down into the hosted form, and
// the hosted form's requests (capture, cursor, focus, keyboard, window
// coordinates) go up through the control to the parent form. The
// application's panel, tab and multi sub-forms and its scrollable button
// bars are sub-form controls.
//
// The hosted form is made on the first attachment to a parent form that
// has a resource manager: of the record's form class (the form-class
// registry, ControlFactory.h; a plain form for a class nobody registered
// or when the name is empty), loaded from the record's FRM resource when
// it names one. A loaded form with a minimum size is stretched to the
// control; one without takes the control to its own size. The hosted form
// lives until the control is destroyed; between attachments it keeps no
// resources.
//
// Coordinates: the control's rectangle is the hosted form's place, so the
// container's coordinates are the parent form's and a hosted form's point
// is the parent's point less the control's left-top corner.
//
// Sub-form record (after the common control record, Control.h):
//   u32 version        1 (written); 0 fails the read; 2 or more is fatal
//   form class name    u32 byte count and the bytes (no conversion)
//   u32 form id        the FRM resource loaded into the hosted form; 0 none
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/FormContainer.h"

#include <memory>
#include <string>

namespace Hcy::TKL {

class Form;

class SubFormControl : public Control, public FormContainer {
public:
    static constexpr uint32_t kPartVersion = 1;

    // As the factory makes it: empty until its record is read.
    SubFormControl();
    // The widget kit's sub-form made by hand under a type name.
    explicit SubFormControl(std::string typeName, int32_t key = 0);
    // The hosted form leaves the container and is deleted with the control.
    ~SubFormControl() override;

    static const char* registeredTypeName() { return "SubForm"; }
    static Control* create() { return new SubFormControl; }

    const std::string& formClassName() const { return m_formClassName; }
    void setFormClassName(std::string name) { m_formClassName = std::move(name); }
    uint32_t formResourceId() const { return m_formResourceId; }
    // An unchanged id does nothing. Otherwise, with a hosted form, the
    // container is emptied, the form deleted and the control attached to
    // its form again, which makes and loads a new one.
    void setFormResourceId(uint32_t id);

    // A new form of the record's class: none for an empty class name, a
    // plain form for a class nobody registered. Classes override it to
    // supply a form of their own.
    virtual std::unique_ptr<Form> createHostedForm();
    Form* hostedForm() const { return m_hosted; }
    // Makes another form the hosted one without taking it over (the form
    // stays its caller's; the form the control made itself stays the
    // control's). Null hosts nothing. The container's table is not
    // touched: the caller adds or appends the form as it needs (before
    // this call, so that the form's tick subscriptions reach the control).
    void hostForm(Form* form);
    bool isTicking() const { return m_ticking; }

    // ---- Control ----
    // The mouse (1000-1099) and drag-over (1300) reach the hosted form in
    // its coordinates; drop and drag leave are not handled; a lost capture
    // goes to the form and ends the control's capture; a tooltip request
    // goes to the form at the moved point, then to the control when the
    // form does not answer; a focus move is the control's and then the
    // form's; anything else goes to the form unchanged.
    bool handleEvent(int32_t type, void* event) override;
    // Its tick is the hosted form's, whose subscriptions answer for
    // themselves.
    bool wantsTicks() const override { return false; }
    // The hosted form follows the control's size (a minimum size may make
    // it larger, and the control with it).
    void setRect(const UIA::Rect& rect) override;
    // The hosted form's transparency; true without one.
    bool isTransparent() const override;
    // Transparent: the hosted form's opaque region at the control's place.
    bool getOpaqueRect(GP::UpdateRegion& region) const override;
    bool getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const override;
    void validate() override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void containerChanged() override;
    // The hosted form at the control's place, then the control's own part.
    bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    FormContainer* getHostedContainer() const override { return const_cast<SubFormControl*>(this); }
    // A version above 1 ends the process ("Invalid SubForm control resource
    // version!"); version 0 fails.
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // ---- FormContainer: the hosted form's requests go to the parent form
    void onControlDisabled(Control* control) override;
    void onControlHidden(Control* control) override;
    void setFocusControl(Control* control, Form* form, bool on) override;
    void setKeyboardControl(Control* control, bool on) override;
    void setKeyboardControlDroppingFocus(Control* control, bool on) override;
    void onTransparentFormChanged() override;
    void onFormNeedsRepaint(Form*) override;
    bool setCaptureForm(Form* form) override;
    bool releaseCaptureForm() override;
    void setCursor(Form* form, uint32_t cursorKind) override;
    void resetCursor() override;
    UIA::Rect toContainerRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Point toContainerPoint(const Form* form, UIA::Point point) const override;
    UIA::Point fromContainerPoint(const Form* form, UIA::Point point) const override;
    // Unchanged without a parent form.
    UIA::Rect toWindowRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Rect fromWindowRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Point toWindowPoint(const Form* form, UIA::Point point) const override;
    UIA::Point fromWindowPoint(const Form* form, UIA::Point point) const override;
    Control* findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag = nullptr) const override;
    Control* findControlByTag(int32_t tag) const override;
    // A control of the hosted form subscribed: the control joins the
    // parent's tick pass to relay it.
    void formTickAdded(Form* form) override;

    // The names both bases have: a control's are the control's.
    using Control::setCursor;

protected:
    Form* ownForm() const { return m_ownForm.get(); }
    // The form the control made leaves the table and is deleted.
    void releaseOwnForm();
    // The hosted form takes the size (through the table when it is in it).
    void sizeHostedForm(int32_t width, int32_t height);
    // Every form leaves the table and the form the control made is
    // deleted; the new one becomes the control's own, hosted form,
    // appended visible at the control's size.
    Form* adoptHostedForm(std::unique_ptr<Form> form);

private:
    // Whether the hosted form needs the parent's ticks relayed to it now.
    bool relaysTicks() const;
    // Joins the parent's tick pass when attached and the hosted form needs it.
    void updateTicking();
    UIA::Point origin() const { return UIA::Point{getRect().left, getRect().top}; }

    std::string m_formClassName;
    uint32_t m_formResourceId = 0;
    // The form the control made (createHostedForm), and the one it hosts
    // now: that one or a form another owns (hostForm).
    std::unique_ptr<Form> m_ownForm;
    Form* m_hosted = nullptr;
    bool m_ticking = false;
};

} // namespace Hcy::TKL
