#pragma once
// A form that holds several page forms at the same place and shows one of
// them at a time, like the pages of a tab view without the tabs. It is a
// form (to the container that holds it) and a form container (to its
// pages). It has no resource of its own: pages are loaded or appended
// through the container face and chosen by their form id (the resource id
// they were loaded from). Registered as the form class "TKL.StackedForm".
//
// Every request a page makes of its container (focus, keyboard, capture,
// cursor, window coordinates) goes on to the container that holds the
// stacked form, with the stacked form as the requester. Pages sit at the
// stacked form's origin: events reach the current page unmoved and it
// paints clipped to the stacked form.
//
// Removing the current page returns to the page shown before it; when that
// is gone too, to the first other page; with no page left there is none
// and events are not handled.
//
// GUI thread only.

#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"

namespace Hcy::TKL {

class StackedForm : public Form, public FormContainer {
public:
    StackedForm();
    // The pages leave the table (owned ones are deleted) before the form
    // part goes.
    ~StackedForm() override;

    static const char* registeredClassName() { return "TKL.StackedForm"; }
    static Form* create() { return new StackedForm; }

    // Shows the page whose form id is `id`: nothing when it is current
    // already or no page has it. A hidden stacked form only makes it
    // current; it is shown with the stacked form.
    virtual void showPage(int32_t id);
    Form* currentPage() const { return m_current; }
    int32_t previousPageId() const { return m_previousPageId; }

    // ---- Form ----
    // The current page's dispatch; false without one.
    bool handleEvent(int32_t type, void* event) override;
    // A stacked form has no resource of its own: always false.
    bool loadResource(int32_t id) override;
    void setSize(Size size) override;
    void setVisible(bool visible) override;
    bool isTransparent() const override;
    void setFormContainer(FormContainer* container) override;
    bool getRepaintRegion(GP::UpdateRegion& region) override;
    void validate() override;
    // Also the cursor record of the container face.
    void resetCursor() override;
    void notifyContainerChanged() override;
    bool getOpaqueRegion(GP::UpdateRegion& region) override;
    bool paintTo(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    Control* findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const override;
    // Both faces: the current page's; none without one.
    Control* findControlByTag(int32_t tag) const override;
    void controlEnabledChanged(Control* control) override;
    void controlVisibilityChanged(Control* control) override;
    // Both faces: handed on to the holding container.
    void setKeyboardControl(Control* control, bool on) override;
    void setKeyboardControlDroppingFocus(Control* control, bool on) override;

    // ---- FormContainer ----
    // Pages use the stacked form's resources; the holder's without any.
    ResourceManager* getResourceManager() const override;
    uint32_t appendForm(Form* page, bool show) override;
    void removeForm(Form* page) override;
    void removeAllForms() override;
    void showForm(Form* page, bool show) override;

    void onControlDisabled(Control* control) override;
    void onControlHidden(Control* control) override;
    void setFocusControl(Control* control, Form* form, bool on) override;
    void onTransparentFormChanged() override;
    // A page's repaint is this form's: passed on to its own container.
    void onFormNeedsRepaint(Form*) override { noteRepaintPending(); }
    bool setCaptureForm(Form* form) override;
    bool releaseCaptureForm() override;
    void setCursor(Form* form, uint32_t cursorKind) override;
    void clearKeyboardControl() override;
    Control* getKeyboardControl() const override;
    UIA::Rect toContainerRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Point toContainerPoint(const Form* form, UIA::Point point) const override;
    UIA::Point fromContainerPoint(const Form* form, UIA::Point point) const override;
    UIA::Rect toWindowRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Rect fromWindowRect(const Form* form, const UIA::Rect& rect) const override;
    UIA::Point toWindowPoint(const Form* form, UIA::Point point) const override;
    UIA::Point fromWindowPoint(const Form* form, UIA::Point point) const override;
    Control* findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag = nullptr) const override;

    // The names both faces have, each kept.
    using Form::findControlAt;
    using Form::setCursor;
    using FormContainer::setCursor;

private:
    Form* firstPageWithId(int32_t id) const;
    // The container that holds the stacked form.
    FormContainer* holder() const { return Form::formContainer(); }

    Form* m_current = nullptr;
    int32_t m_previousPageId = -1;
};

} // namespace Hcy::TKL
