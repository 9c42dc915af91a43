#pragma once
// The browser operations' questions and messages: texts of the string
// tables by id, shown in the program's message dialog. A question proceeds
// only on Yes; a dialog that cannot be shown answers No, so nothing is
// deleted or cleared unasked.
//
// GUI thread.

#include <cstdint>

namespace BrowserMessages {

// A plain message (OK).
void tell(const char* id);
// A yes/no question; true on Yes.
bool ask(const char* id);
// A yes/no question that offers not asking again: once answered Yes with
// the box ticked, later calls answer Yes without showing it (for the life
// of the process).
bool askRemembered(const char* id);
// A plain message that offers not showing it again.
void tellRemembered(const char* id);
// Forgets the remembered answers (tests).
void forgetRemembered();

} // namespace BrowserMessages
