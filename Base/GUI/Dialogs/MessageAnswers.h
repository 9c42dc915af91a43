#pragma once
// The show functions: a message dialog built from a button set, run, and
// the user's answer as a MessageAnswer; messages from the string tables by
// id, with the "Do Not Show Again." box whose answers the DialogManager
// remembers.
//
//     if (showStringTableMessageOfType("IDS_MSG_REALLY_QUIT", MessageType::Question, false, -1)) ...
//
// Every dialog's answer starts at its set's Escape answer, so a dialog that
// ends with no button pressed (closed by a quit) answers as Escape does; so
// does a dialog that cannot be shown (no presenter, the GUI thread gone),
// which is logged. While the setup wizard runs (DialogManager::setSuppressed)
// nothing is shown and every dialog answers at once.
//
// Any thread: a call from another thread is handed to the GUI thread and
// waits for the answer; calls from several threads are served one after the
// other.

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "libs/gp/String.h"

#include <cstdint>

enum MessageAnswer : int32_t {
    AnswerOk = 0,     // "OK" / "Ok", or the right button of a custom set
    AnswerCancel = 1, // "Cancel", or the middle button of a custom set
    AnswerYes = 2,    // "Yes", or the left button of a custom set
    AnswerNo = 3,
    AnswerAbort = 4,
    AnswerRetry = 5,
    AnswerIgnore = 6,
    AnswerNone = 7 // nothing was shown
};

// The captions of the three buttons and the answers of Return and Escape;
// the values are those of MessageDialog::Type.
enum class ButtonSet : int32_t {
    Ok = 0,
    OkCancel = 1,
    YesNo = 2,
    YesNoCancel = 3,
    RetryCancel = 4,
    AbortRetryIgnore = 5,
    Custom = 6
};

enum class MessageType : int32_t { Info = 0, Confirm = 1, Question = 2 };

// The one table between the dialog's results and the answers: a result's
// answer, and the result of a set that stands for an answer
// (MessageDialog::ResultNone for an answer the set has no button for).
int32_t answerForResult(int32_t result);
int32_t resultForAnswer(ButtonSet set, int32_t answer);
// What Return and Escape answer in the set.
int32_t returnAnswer(ButtonSet set);
int32_t escapeAnswer(ButtonSet set);

// Whether an answer given with the box checked is remembered under the mask:
// a mask above 0 with bit (1 << answer) set.
bool maskRemembers(int32_t mask, int32_t answer);

// The text with the set's buttons. timeout arms the timeout (its answer
// timeoutAnswer); with a mask above 0 the check box is shown, set from and
// written back to *dontShowAgain (a null flag shows no box), with the
// caption when one is given.
int32_t showMessageDialog(const Hcy::GP::String& text, ButtonSet set, int32_t timeoutAnswer, int32_t rememberMask,
                          bool timeout, bool* dontShowAgain, const Hcy::GP::String* caption);
// The custom set: the first caption at the right (always shown), the second
// in the middle and the third at the left when not empty. Return and Escape
// answer the right button (0).
int32_t showMessageDialogCustom(const Hcy::GP::String& text, const Hcy::GP::String& first,
                                const Hcy::GP::String& second, const Hcy::GP::String& third, int32_t rememberMask,
                                bool* dontShowAgain, const Hcy::GP::String* caption);

// The string table's text of the id: a remembered answer is returned without
// showing anything; an id without text answers AnswerNone, nothing shown or
// remembered; otherwise the answer, remembered when the box ended checked
// and the mask covers it.
int32_t showStringTableMessage(const char* id, ButtonSet set, int32_t timeoutAnswer, int32_t rememberMask,
                               bool timeout, const Hcy::GP::String* caption);
int32_t showStringTableMessageCustom(const char* id, const Hcy::GP::String& first, const Hcy::GP::String& second,
                                     const Hcy::GP::String& third, int32_t rememberMask,
                                     const Hcy::GP::String* caption);
// Info (OK), Confirm (Ok, Cancel), Question (Yes, No); a mask of -1 takes the
// type's own (Info and Confirm remember "OK", Question only "Yes"). True for
// the type's positive answer.
bool showStringTableMessageOfType(const char* id, MessageType type, bool timeout, int32_t rememberMask);
