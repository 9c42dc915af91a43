#pragma once
// The base of the dialogs that stay open beside the main window (the
// preferences): a popup window owned by the main window showing the
// dialog's forms, made once (create) and then only shown and hidden; its
// close box hides it, so showing it again needs no create.
//
// While its window is the active window the computer-keyboard mappings are
// off, as during a modal run. While a modal dialog runs it is hidden (when
// hideDuringModalDialogs is on) and shown again once the last modal dialog
// has ended, if it was shown when the first began.
//
// Keys: Return closes and applies, Escape closes without applying, each
// while its switch is on; a key used here goes no further. With a dialog
// key form registered the keys go through it (which leaves them to the
// forms while the dialog keys are off).
//
// GUI thread.

#include "Base/GUI/Dialogs/DialogKeys.h"
#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "libs/tkl/Window.h"

#include <memory>

namespace Hcy::UIA {
class WindowParams;
}

class SorvaneModelessDialogBase : public Hcy::TKL::Window<Hcy::UIA::PopupWindow>,
                                  public DialogKeyCallback,
                                  public SorvaneDialogBaseSink {
public:
    static constexpr const char* kApplyLogLine = "Applying modeless dialog data.";

    // Listens to the modal runs from here to the destructor.
    SorvaneModelessDialogBase();
    ~SorvaneModelessDialogBase() override;

    // Makes the window (hidden) with the record's title and style, at the
    // main window's top-left, as large as the forms. True; false when the
    // window could not be made.
    virtual bool create(const DialogCreationRecord& record);
    // Destroys the window when there is one. True.
    virtual bool destroy();
    // Shows or hides the window when it exists and is not so already, and
    // brings it to the top. The base ignores `forced` (derived dialogs skip
    // their own questions with it). True.
    virtual bool show(bool visible, bool forced);
    // Takes over what the dialog edits; the base only logs.
    virtual void apply();
    // apply, hide, and the main window has the keyboard again. True.
    virtual bool closeAndApply();
    // Hides, and the main window has the keyboard again. True.
    virtual bool closeWithoutApply();

    bool isCreated() const { return m_created; }
    bool isShown() const { return m_shown; }
    void setHideDuringModalDialogs(bool on) { m_hideDuringModal = on; }
    void setCloseAndApplyOnReturn(bool on) { m_applyOnReturn = on; }
    void setCloseWithoutApplyOnEscape(bool on) { m_discardOnEscape = on; }

    // Destroyed: forgets the window. Activated and deactivated: a modal
    // phase begins and ends. Close box: hides (the window stays). Keys as
    // the header's opening says. Then the window's own handling.
    bool handleEvent(int32_t type, void* event) override;

    // ---- the modal runs ----
    void onModalBegin(SorvaneDialogBase* dialog) override;
    void onModalEnd(SorvaneDialogBase* dialog) override;

    // ---- keys ----
    bool onReturn() override;
    bool onEscape() override;
    bool onTab(bool shift) override;
    bool onCharacter(const char16_t* character) override;

protected:
    // Makes the native window; tests make none.
    virtual bool makeWindow(const Hcy::UIA::WindowParams& params);
    // Shows or hides the native window.
    virtual void showWindow(bool visible);
    // The keyboard back to the main window.
    virtual void focusMainWindow();

private:
    bool m_created = false;
    bool m_shown = false;
    bool m_shownWhenModalBegan = false;
    bool m_hideDuringModal = true;
    bool m_applyOnReturn = false;
    bool m_discardOnEscape = false;
    // The window holds a modal phase while it is active.
    bool m_holdsPhase = false;
    // Modal runs heard of and not yet ended.
    int32_t m_modalNesting = 0;
    bool m_keyFormAsked = false;
    std::unique_ptr<Hcy::TKL::Form> m_keyForm;
};
