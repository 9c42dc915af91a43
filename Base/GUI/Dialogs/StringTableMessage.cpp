/*
 * Shows a one-button notice through the overload that returns an answer, and logs when none comes
 * back.
 */
#include "Base/GUI/Dialogs/StringTableMessage.h"

#include "Base/GUI/Dialogs/MessageAnswers.h"
#include "Base/Utils/Log.h"

#include <string>

void showStringTableMessage(const char* id)
{
    // A null id is logged as "(none)", since std::string must not be built from null.
    if (showStringTableMessage(id, ButtonSet::Ok, AnswerOk, 0, false, nullptr) == AnswerNone)
        writeLog(kLogWarning, "No text to show for the message " + std::string(id ? id : "(none)") + ".");
}
