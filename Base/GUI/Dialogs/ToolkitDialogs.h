#pragma once
// The program's message dialog, its folder prompt and the base library's
// message boxes, drawn by the GUI toolkit: a modal dialog window showing
// the message box form (5012) or the folder prompt form (5016) of the
// program's resources, their pictures and fonts (index 5000).
//
// The message dialog shows the message (long lines broken at blanks to the
// text field's width), up to three buttons in the form's button row (right
// aligned: one button takes the right place, two the middle and right) and,
// when the caller asks, the "Do Not Show Again." check box. A click on a
// button answers it; Return answers the type's accept result, Escape and
// the close box its cancel result.
//
// The folder prompt shows the message, the folder it starts from (typed
// into; Backspace deletes), OK and Cancel; Return is OK, Escape Cancel. It
// does not browse the file system: the folder is typed, and OK takes only a
// whole path (starting with "/").
//
// install() registers one object as the presenter of both dialogs and as
// the base library's message box; from then on base-library boxes are drawn
// too (before it they go to standard error). A message box asked for on
// another thread is handed to the GUI thread (InvokeInGuiThread) when one
// takes jobs; without one it goes to standard error as before.
//
// GUI thread.

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Hcy::GP {
struct MessageBoxRequest;
}
namespace Hcy::TKL {
class Dialog;
class ResourceManager;
} // namespace Hcy::TKL

class ToolkitDialogs : public MessageDialogPresenter, public SelectDirectoryPresenter {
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
    // A base-library message box as a message dialog of the matching type;
    // the answer is the MessageBoxButton pressed.
    int32_t showMessageBox(const Hcy::GP::MessageBoxRequest& request);

    // Ends the dialog running now, if any, as its close box does (the
    // message dialog then answers its cancel result, the prompt Cancel).
    void closeRunning();

    // Called with each dialog once its window is shown (tests look at it).
    void setShownHook(std::function<void(Hcy::TKL::Dialog&)> hook) { m_shown = std::move(hook); }

    // The message's lines as the text field shows them: the text's own line
    // breaks, and a line wider than `width` (measured by `measure`) broken
    // at its last blank that fits, or inside a word wider than the field.
    static Hcy::GP::String breakLines(const Hcy::GP::String& text, int32_t width,
                                      const std::function<int32_t(std::u16string_view)>& measure);

private:
    bool resourcesReady();

    std::unique_ptr<Hcy::TKL::ResourceManager> m_resources;
    std::function<void(Hcy::TKL::Dialog&)> m_shown;
    // The innermost dialog running (a dialog may run inside another's loop).
    std::vector<Hcy::TKL::Dialog*> m_running;
    bool m_installed = false;
};
