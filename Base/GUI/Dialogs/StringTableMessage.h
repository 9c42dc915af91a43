#pragma once
// Messages for the user taken from the string tables by id.
//
// Any thread (see showMessageDialogDefault).

// Shows the text of the string table's `id` in a plain message dialog
// ("???" for an id the tables lack).
void showStringTableMessage(const char* id);
