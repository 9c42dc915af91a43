#pragma once
// The program's message dialog, its folder prompt and the base library's
// message boxes, drawn by the GUI toolkit: a modal dialog window showing
// the message box form (5012) or the folder prompt form (5016) of the
// program's resources, their pictures and fonts (index 5000).
//
// The message dialog shows the message (long lines broken at blanks to the
// text field's width, a word wider than the field, such as a long path, where
// the field ends; the dialog as tall as its lines need, up to the screen's
// work area, where the text scrolls: layOutMessage), up to three buttons in the form's button row (right
// aligned: one button takes the right place, two the middle and right) and,
// when the caller asks, the "Do Not Show Again." check box. A click on a
// button answers it; Return answers the type's accept result, Escape and
// the close box its cancel result.
//
// The text-entry dialog shows its message, the text in a field that edits
// at once (as the prompt's does), OK and Cancel; Return is OK, Escape Cancel.
//
// The folder prompt shows the message, the folder it starts from (in a text
// field that edits: caret after the text, selection, clipboard; it has the
// look of the form's own folder field), OK and Cancel; Return is OK, Escape
// Cancel. It
// does not browse the file system: the folder is typed, and OK takes only a
// whole path (starting with "/").
//
// The file dialog lists the shown folder (its path above, folders first,
// marked by a trailing "/", then the files the chosen filter lets through),
// with the name field below (a text field that edits, as the prompt's
// does) and, in the bottom row, the filter (a click
// takes the next one) or, choosing a folder, the new-folder button while new
// folders are allowed. A click selects an entry, a double click opens a
// folder or takes a file; Up and Down move the selection; "Up" and
// Backspace in an empty name field go to the parent folder. Return or OK
// confirms: a typed folder name opens it, open needs an existing file, save
// adds the filter's extension and asks before replacing a file (the message
// dialog, Yes or No; No keeps the file dialog open). What cannot be done is
// said in a message dialog; a folder that cannot be read lists nothing and
// says why in the list. Escape, Cancel and the close box cancel.
//
// install() registers one object as the presenter of these dialogs and as
// the base library's message box; from then on base-library boxes are drawn
// too (before it they go to standard error). A message box asked for on
// another thread is handed to the GUI thread (InvokeInGuiThread) when one
// takes jobs; without one it goes to standard error as before.
//
// GUI thread.

#include "Base/GUI/Dialogs/CollectionPrintDialog.h"
#include "Base/GUI/Dialogs/DeleteTrackMessageDialog.h"
#include "Base/GUI/Dialogs/EnterStringDialog.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"
#include "libs/uia/FileDialog.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace Hcy::GP {
struct MessageBoxRequest;
}
namespace Hcy::TKL {
class Dialog;
class ResourceManager;
class TextEditControl;
} // namespace Hcy::TKL
namespace Hcy::UIA {
class Picture;
}

class ToolkitDialogs final : public MessageDialogPresenter,
                             public SelectDirectoryPresenter,
                             public EnterStringPresenter,
                             public DeleteTrackPresenter,
                             public CollectionPrintPresenter,
                             public Hcy::UIA::FileDialogPresenter {
public:
    static constexpr int32_t kMessageFormId = 5012;
    static constexpr int32_t kFolderFormId = 5016;
    static constexpr uint32_t kResourceIndex = 5000;

    ToolkitDialogs();
    // Uninstalls when installed.
    ~ToolkitDialogs();
    ToolkitDialogs(const ToolkitDialogs&) = delete;
    ToolkitDialogs& operator=(const ToolkitDialogs&) = delete;

    void install();
    void uninstall();

    bool present(const MessageDialog& dialog, const Hcy::GP::String& title, int32_t& result,
                 bool& dontShowAgain) override;
    bool present(const SelectDirectoryDlg& dialog, const Hcy::GP::String& title, bool& accepted,
                 Hcy::GP::FileName& folder) override;
    bool present(const Hcy::UIA::FileDialogRequest& request, Hcy::UIA::FileDialogAnswer& answer) override;
    // The text-entry dialog (form 5009): the message, the text in a field
    // that edits from the start (caret after the text), OK and Cancel;
    // Return is OK, Escape Cancel.
    bool present(const EnterStringDialog& dialog, const Hcy::GP::String& title, bool& accepted,
                 Hcy::GP::String& text) override;
    // The delete question (form 5148): the question, the three ways as
    // check boxes of which one is checked (a click checks it and unchecks
    // the others), confirm and cancel; the close box cancels.
    bool present(const DeleteTrackMessageDialog& dialog, const Hcy::GP::String& title, int32_t& result,
                 int32_t& option) override;
    // The print dialog (form 5005): the title in a field that edits, the
    // folder with "Browse..." (the folder picker), the two check boxes, and
    // the columns' list (kPrintRows rows at a time, the wheel scrolls; a
    // double click marks or unmarks a column, a row dragged onto another
    // moves its column there), OK and Cancel; Return is OK, Escape Cancel.
    bool present(CollectionPrintDialog& dialog, const Hcy::GP::String& title, bool& accepted) override;
    static constexpr int32_t kPrintRows = 13;
    // The file dialog's list shows this many entries at a time; a notch of
    // the wheel over it scrolls this many.
    static constexpr int32_t kFileRows = 6;
    static constexpr int32_t kWheelRows = 3;
    // A base-library message box as a message dialog of the matching type;
    // the answer is the MessageBoxButton pressed.
    int32_t showMessageBox(const Hcy::GP::MessageBoxRequest& request);

    // Ends the dialog running now, if any, as its close box does (the
    // message dialog then answers its cancel result, the prompt Cancel).
    void closeRunning();

    // The folder prompt's form as present() shows it, with the message and
    // the folder, painted whole into `out` (resized to the form) once
    // `prepare` has set its field's state (editing, caret, selection, the
    // caret's blink); false without the resources. Tests compare the screen
    // with it.
    bool drawFolderPrompt(const Hcy::GP::String& message, const Hcy::GP::String& folder,
                          const std::function<void(Hcy::TKL::TextEditControl&)>& prepare, Hcy::UIA::Picture& out);

    // The text-entry dialog's form as present() shows it, with the message
    // and the text, painted whole into `out` once `prepare` has set its
    // field's state; false without the resources.
    bool drawEnterString(const Hcy::GP::String& message, const Hcy::GP::String& text,
                         const std::function<void(Hcy::TKL::TextEditControl&)>& prepare, Hcy::UIA::Picture& out);

    // The message dialog's form as present() shows it for the message (the
    // check box unchecked), painted whole into `out`; false without the
    // resources. Tests compare the screen with it.
    bool drawMessage(const MessageDialog& message, Hcy::UIA::Picture& out);

    // Called with each dialog once its window is shown (tests look at it).
    void setShownHook(std::function<void(Hcy::TKL::Dialog&)> hook) { m_shown = std::move(hook); }

    // The message's lines as the text field shows them: the text's own line
    // breaks, and a line wider than `width` (measured by `measure`) broken
    // at its last blank that fits, or inside a word wider than the field.
    static Hcy::GP::String breakLines(const Hcy::GP::String& text, int32_t width,
                                      const std::function<int32_t(std::u16string_view)>& measure);

    // A button's caption as it fits `width` (measured by `measure`): whole
    // when it fits, else cut, whole characters (a surrogate pair kept
    // together), and ended with "…".
    static Hcy::GP::String fitCaption(const Hcy::GP::String& caption, int32_t width,
                                      const std::function<int32_t(std::u16string_view)>& measure);
    // The room a caption leaves at each side of its button.
    static constexpr int32_t kCaptionMargin = 4;

    // How the message dialog holds a message: its lines (breakLines at the
    // text field's width), how many pixels the form grows by to show them
    // all below the form's own five lines (the field, the check box and the
    // buttons moving down with it), and whether it scrolls instead: a form
    // taller than `mostHeight` (the screen's work area less the window
    // manager's frame; 0 for no limit) is held at it, and its field scrolls
    // the lines (broken narrower by the scroll bar) with the wheel, the bar
    // and the keys Up, Down, Page Up, Page Down, Home and End.
    struct MessageLayout {
        Hcy::GP::String lines;
        int32_t grow = 0;
        bool scrolls = false;
    };
    static MessageLayout layOutMessage(const Hcy::GP::String& text, int32_t formHeight, int32_t mostHeight,
                                       int32_t lineHeight,
                                       const std::function<int32_t(std::u16string_view)>& measure);
    // The width of the message's scroll bar.
    static constexpr int32_t kMessageBarThickness = 12;
    // The colour of its thumb.
    static constexpr uint32_t kMessageThumbColour = 0xFF7C8085;

private:
    bool resourcesReady();
    // The dialog module's resource manager when it is up, else the own.
    Hcy::TKL::ResourceManager* resources() const;

    std::unique_ptr<Hcy::TKL::ResourceManager> m_resources;
    std::function<void(Hcy::TKL::Dialog&)> m_shown;
    // The innermost dialog running (a dialog may run inside another's loop).
    std::vector<Hcy::TKL::Dialog*> m_running;
    bool m_installed = false;
};
