#pragma once
// The folder prompt: a message, the folder currently chosen, OK and Cancel,
// run modally under a window title. The program asks with it when a folder
// it needs is missing and the user should name another one.
//
// Like the message dialog, showing it is the GUI toolkit's business: the
// toolkit registers a presenter (setSelectDirectoryPresenter) that draws it
// and answers for the user; tests register a scripted one. Without a
// presenter the prompt cannot run and counts as cancelled.
//
// GUI thread.

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class SelectDirectoryDlg {
public:
    SelectDirectoryDlg(const Hcy::GP::String& message, const Hcy::GP::FileName& startFolder);

    // Runs the prompt modally. True when the user accepted a folder (then
    // folder() is the folder chosen); false for Cancel, the close box, an
    // empty or relative choice and a prompt that could not be shown.
    bool run(const Hcy::GP::String& title);

    const Hcy::GP::String& message() const { return m_message; }
    const Hcy::GP::FileName& folder() const { return m_folder; }

private:
    Hcy::GP::String m_message;
    Hcy::GP::FileName m_folder;
};

// What the GUI toolkit (or a test) does to show the prompt.
class SelectDirectoryPresenter {
public:
    // Shows the prompt with `folder` filled in and waits for the user:
    // false when it cannot be shown; otherwise `accepted` and, when
    // accepted, the folder in `folder`.
    virtual bool present(const SelectDirectoryDlg& dialog, const Hcy::GP::String& title, bool& accepted,
                         Hcy::GP::FileName& folder) = 0;

protected:
    ~SelectDirectoryPresenter() = default;
};

// Null takes the presenter away.
void setSelectDirectoryPresenter(SelectDirectoryPresenter* presenter);
