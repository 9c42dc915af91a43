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
#include <vector>

class MessageDialog {
public:
    // Message types, the buttons they show from left to right, and what
    // Return and Escape (or the close box) answer:
    //   0 message         "OK"                      OK      OK
    //   1 OK and Cancel   "Ok" "Cancel"             Ok      Cancel
    //   2 question        "Yes" "No"                Yes     No
    //   3 three ways      "Yes" "No" "Cancel"       Yes     Cancel
    //   4 retry           "Retry" "Cancel"          Retry   Cancel
    //   5 abort           "Abort" "Retry" "Ignore"  Retry   Abort
    //   6 custom          the captions of setCustomButtons: the first at the
    //                     right (always shown), the second in the middle and
    //                     the third at the left when not empty; Return and
    //                     Escape both answer the first.
    // Another type shows the plain message.
    enum Type : int32_t {
        TypeMessage = 0,
        TypeOkCancel = 1,
        TypeYesNo = 2,
        TypeYesNoCancel = 3,
        TypeRetryCancel = 4,
        TypeAbortRetryIgnore = 5,
        TypeCustom = 6
    };
    // Results after run: the button pressed.
    enum Result : int32_t {
        ResultNone = 0,
        ResultOk = 1,
        ResultYes = 2,
        ResultNo = 3,
        ResultCancel = 4,
        ResultAbort = 5,
        ResultRetry = 6,
        ResultIgnore = 7,
        // The custom buttons, by the order setCustomButtons takes them.
        ResultFirst = 8,
        ResultSecond = 9,
        ResultThird = 10
    };
    struct Button {
        Hcy::GP::String caption;
        int32_t result = ResultNone;
    };

    MessageDialog(const Hcy::GP::String& text, int32_t type);

    // Makes the dialog a custom one (type 6) with these captions.
    void setCustomButtons(const Hcy::GP::String& first, const Hcy::GP::String& second,
                          const Hcy::GP::String& third);
    // The buttons shown, left to right (one to three).
    std::vector<Button> buttons() const;
    // What Return answers, and what Escape and the close box answer.
    int32_t acceptResult() const;
    int32_t cancelResult() const;

    // Arms the timeout: unanswered for kTimeoutMs, the dialog ends with
    // this result (ResultNone: no button's).
    static constexpr int32_t kTimeoutMs = 6000;
    void setTimeout(int32_t result)
    {
        m_timeoutArmed = true;
        m_timeoutResult = result;
    }
    bool hasTimeout() const { return m_timeoutArmed; }
    int32_t timeoutResult() const { return m_timeoutResult; }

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
    Hcy::GP::String m_custom[3];
    int32_t m_result = ResultNone;
    bool m_timeoutArmed = false;
    int32_t m_timeoutResult = ResultNone;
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

// Shows the text in a message dialog of that type (by default a plain one
// with an OK button), waits and answers the button pressed (a Result);
// ResultNone when the dialog could not run. Without a presenter the text is
// written to the log as an error, so it is not lost. Any thread: called on
// another thread while the GUI thread takes jobs (InvokeInGuiThread), it
// hands the dialog to the GUI thread and waits until it was answered.
int32_t showMessageDialogDefault(const Hcy::GP::String& text, int32_t type = MessageDialog::TypeMessage);

// Set once the GUI thread has left its loop for good (the program is
// ending): from then on a dialog asked for on another thread is not handed
// over; it answers at once as unshown (and is logged), and a thread already
// waiting for its answer stops waiting. Any thread.
void setGuiTakesNoMoreDialogs(bool on);
bool guiTakesNoMoreDialogs();

// Shows the text with three buttons labelled by the caller and answers which
// was pressed: 0 for the first label, 1 for the second, 2 for the third.
// Closing the dialog (Escape, the close box) and a dialog that could not run
// answer 0, so the first label is the one that stands for "no". Threads as
// showMessageDialogDefault.
int32_t showMessageDialogText(const Hcy::GP::String& text, const Hcy::GP::String& first,
                              const Hcy::GP::String& second, const Hcy::GP::String& third);
