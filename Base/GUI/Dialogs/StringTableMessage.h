#pragma once
// Messages for the user taken from the string tables by id.
//
// Any thread (see MessageAnswers.h).

// Shows the text of the string table's `id` in a plain message dialog with
// its OK button; an id the tables lack shows nothing (and is logged).
void showStringTableMessage(const char* id);
