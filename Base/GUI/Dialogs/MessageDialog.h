#pragma once
// The program's message dialog as its callers see it: a text, a set of
// buttons chosen by the message type, an optional "don't show again" check
// box, run modally under a window title; afterwards the button pressed.
//
// Showing it is the GUI toolkit's business: the toolkit registers a
// presenter (setMessageDialogPresenter) that draws the dialog and answers
// for the user; tests register a scripted one. Without a presenter a dialog
// cannot run (run answers false) and a plain message goes to the log.
//
// GUI thread, but for showMessageDialogDefault.

#include "libs/gp/String.h"

#include <cstdint>

class MessageDialog {
public:
    // Message types: 0 a plain message with an OK button, 2 a question
    // with "Yes" and "No".
    enum Type : int32_t { TypeMessage = 0, TypeYesNo = 2 };
    // Results after run: the button pressed.
    enum Result : int32_t { ResultNone = 0, ResultOk = 1, ResultYes = 2, ResultNo = 3 };

    MessageDialog(const Hcy::GP::String& text, int32_t type);

    // Shows the check box with that label; its state is written into *flag
    // when the dialog closes (unchanged when it does not run).
    void setDontShowAgain(bool* flag, const Hcy::GP::String& label);
    // Runs the dialog modally; false when it cannot run (no presenter, or
    // the presenter could not show it).
    bool run(const Hcy::GP::String& title);
    int32_t result() const { return m_result; }

    const Hcy::GP::String& text() const { return m_text; }
    int32_t type() const { return m_type; }
    bool hasDontShowAgain() const { return m_dontShowAgain != nullptr; }
    const Hcy::GP::String& dontShowAgainLabel() const { return m_dontShowAgainLabel; }

private:
    Hcy::GP::String m_text;
    int32_t m_type;
    bool* m_dontShowAgain = nullptr;
    Hcy::GP::String m_dontShowAgainLabel;
    int32_t m_result = ResultNone;
};

// What the GUI toolkit (or a test) does to show a dialog.
class MessageDialogPresenter {
public:
    // Shows the dialog and waits for the user: false when it cannot be
    // shown; otherwise the button pressed and the check box's state.
    virtual bool present(const MessageDialog& dialog, const Hcy::GP::String& title, int32_t& result,
                         bool& dontShowAgain) = 0;

protected:
    ~MessageDialogPresenter() = default;
};

// Null takes the presenter away.
void setMessageDialogPresenter(MessageDialogPresenter* presenter);

// Shows the text in a plain message dialog (type 0) with an OK button and
// waits. Without a presenter the text is written to the log as an error, so
// it is not lost. Any thread: called on another thread while the GUI thread
// takes jobs (InvokeInGuiThread), it hands the dialog to the GUI thread and
// waits until it was shown.
void showMessageDialogDefault(const Hcy::GP::String& text, int32_t type = MessageDialog::TypeMessage);
