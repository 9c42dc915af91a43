#pragma once
// The text-entry dialog: a message above one line of text, OK and Cancel,
// run modally under a window title. The browser names new playlists and
// folders with it and renames them; the initial text is the current name.
// Return in the field accepts, Escape cancels. The text is read back after
// the run also when it was cancelled (what the user had typed).
//
// DynamicPlaylistDialog is the same dialog for the name of a new dynamic
// playlist: it starts with no message and no text, and the caller gives
// the prompt as its title.
//
// Showing it is the GUI toolkit's business, as for the folder prompt: the
// toolkit registers a presenter (setEnterStringPresenter) that draws it and
// answers for the user; tests register a scripted one. Without a presenter
// the dialog cannot run and counts as cancelled.
//
// GUI thread.

#include "libs/gp/String.h"

class EnterStringDialog {
public:
    // The form of the dialog (410 x 99) and its controls.
    static constexpr int32_t kFormId = 5009;
    static constexpr int32_t kMessageKey = 40;
    static constexpr int32_t kTextKey = 2;
    static constexpr int32_t kOkKey = 1;
    static constexpr int32_t kCancelKey = 3;

    EnterStringDialog(const Hcy::GP::String& message, const Hcy::GP::String& text);
    virtual ~EnterStringDialog() = default;

    // Runs the dialog modally: true when the user accepted (OK or Return),
    // false for Cancel, Escape, the close box and a dialog that could not
    // be shown. text() is what the field held at the end.
    bool run(const Hcy::GP::String& title);

    const Hcy::GP::String& message() const { return m_message; }
    const Hcy::GP::String& text() const { return m_text; }
    void setMessage(const Hcy::GP::String& message) { m_message = message; }
    void setText(const Hcy::GP::String& text) { m_text = text; }

private:
    Hcy::GP::String m_message;
    Hcy::GP::String m_text;
};

class DynamicPlaylistDialog : public EnterStringDialog {
public:
    DynamicPlaylistDialog() : EnterStringDialog({}, {}) {}
};

// What the GUI toolkit (or a test) does to show the dialog.
class EnterStringPresenter {
public:
    // Shows the dialog with its message and text and waits for the user:
    // false when it cannot be shown; otherwise `accepted` and the text the
    // field held when the dialog ended.
    virtual bool present(const EnterStringDialog& dialog, const Hcy::GP::String& title, bool& accepted,
                         Hcy::GP::String& text) = 0;

protected:
    ~EnterStringPresenter() = default;
};

// Null takes the presenter away.
void setEnterStringPresenter(EnterStringPresenter* presenter);
