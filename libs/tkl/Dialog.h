#pragma once
// Dialogs that show forms: a modal dialog of the windowing library whose
// client area is one child window (a Window over ChildWindow) showing the
// dialog's forms through the dialog's form manager.
//
//     Hcy::TKL::Dialog dialog(&mainWindow, nullptr, false);
//     dialog.formManager()->addForm(&page, 0, 0, 400, 300, true);
//     dialog.createWindow(params); // returns when the dialog has ended
//
// The dialog is a manager container of its own (the child window belongs to
// it: it shares the form manager without owning it, and takes the dialog's
// resource manager). Without a size the dialog takes the extent of its
// forms; with exactly one resizable form (and the form manager handling
// sizes) it gets a sizing frame. The child window is made when the dialog's
// window is; a dialog resized by the user resizes the child window, whose
// form manager then resizes its one resizable form.
//
// AboutDialog2 is the about box built on it: one form, loaded from the
// program's resources, whose close control ends the dialog.
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Dialog.h"

#include <cstdint>

namespace Hcy::UIA {
class WindowParams;
}

namespace Hcy::TKL {

class Dialog : public UIA::Dialog, public ManagerContainer {
public:
    explicit Dialog(ManagerContainer* parent = nullptr, FormManager* formManager = nullptr, bool owns = false);
    ~Dialog() override;

    UIA::WindowBase* getNativeWindow() override { return this; }
    const UIA::WindowBase* getNativeWindow() const override { return this; }
    // Also the child window's, which never owns the manager.
    void setFormManager(FormManager* formManager, bool owns) override;
    void setResourceManager(ResourceManager* resourceManager) override;

    // The parameters the dialog is made with: the parent container's window
    // as owner when none is given; the forms' extent as client size when
    // no size is given; a sizing frame for a single resizable form when the
    // parameters ask for none.
    UIA::WindowParams prepareParams(const UIA::WindowParams& params) const;
    // Makes the dialog from prepareParams and runs it; returns when it has
    // ended (true), or false when it could not be shown.
    bool createWindow(const UIA::WindowParams& params);

    // The dialog's own handling first; then the window's creation makes the
    // child window, a size change sizes it, and the capture, focus and
    // close news and the size queries reach the form manager.
    bool handleEvent(int32_t type, void* event) override;

    Window<UIA::ChildWindow>& childWindow() { return m_child; }

private:
    Window<UIA::ChildWindow> m_child;
};

class AboutDialog2 : public Dialog, public ControlListener {
public:
    // The about form, a plain form.
    class tAboutForm : public Form {};

    // No parent and no manager: the dialog owns a new form manager.
    AboutDialog2();
    ~AboutDialog2() override;

    // Loads the about form (formResourceId) into the form manager, listens
    // to its controls and runs the dialog with the title; returns when it
    // has ended. False when the form resource is missing or the dialog
    // could not be shown.
    bool run(UIA::WindowBase* owner);

    // A click (100001) from the close control ends the dialog (true);
    // everything else is left (false).
    bool onControlEvent(int32_t controlId, int32_t eventType, void* event) override;

    tAboutForm& aboutForm() { return m_form; }

    // ---- what the program's about box supplies ----
    // The "FRM" resource of the about form.
    virtual int32_t formResourceId() const = 0;
    // The dialog's title.
    virtual GP::String title() const = 0;
    // The id of the control that closes the box.
    virtual int32_t closeControlId() const = 0;
    // The form is loaded: the program fills in its texts. Nothing here.
    virtual void onFormLoaded(tAboutForm& form);

private:
    tAboutForm m_form;
};

} // namespace Hcy::TKL
