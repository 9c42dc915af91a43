#pragma once
// The program's dialogs take their keys through the panels' dialog keyboard
// form (FormKeyboard): registered at start-up as the dialogs' key form, so
// that Return, Escape, Tab and typed characters reach a dialog only while
// the dialog keys are on (a controller mapping learning a key turns them
// off). Registration is process-wide; the destructor of the holder takes it
// back.
//
// GUI thread.

class AppDialogKeys {
public:
    AppDialogKeys();
    ~AppDialogKeys();
    AppDialogKeys(const AppDialogKeys&) = delete;
    AppDialogKeys& operator=(const AppDialogKeys&) = delete;
};
