// The application's file dialog, message boxes and folder opener.
#include "Base/App/SorvaneApp.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/uia/FileDialog.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Answers every quit question with no while a file dialog is open: quitting
// underneath the dialog's own loop would pull the window from under it.
class DisableQuit : public IAppBaseSink {
public:
    void queryQuit(bool& mayQuit) override { mayQuit = false; }
};

// File stands for whatever exists and is not a folder; None covers both an empty path and one that
// was not found.
enum class PathKind { None, Folder, File };

// Uses the error_code overloads, so a failed file system query yields None instead of an
// exception.
PathKind kindOf(const Hcy::GP::FileName& path)
{
    if (path.isEmpty()) return PathKind::None;
    std::error_code error;
    const std::filesystem::path native(Hcy::GP::pathToNative(path.fullPath()));
    if (std::filesystem::is_directory(native, error)) return PathKind::Folder;
    if (std::filesystem::exists(native, error)) return PathKind::File;
    return PathKind::None;
}

} // namespace

// Runs the dialog modally and returns true only when something was chosen. The path is both the
// starting point and the result; an unsuitable start is emptied before the dialog opens and stays
// empty on cancel.
bool SorvaneApp::showFileDialog(int32_t kind, Hcy::GP::FileName& path, Hcy::GP::FileTypeGroup* filters)
{
    Hcy::UIA::FileDialog dialog;
    const PathKind start = kindOf(path);
    if (kind == Hcy::UIA::FileDialog::ModeFolder) {
        // Folder mode starts only from an existing folder, so the path of an existing file is
        // dropped here, while the other modes keep it.
        if (start != PathKind::Folder) path = Hcy::GP::FileName();
    } else {
        // The caller's group is added ahead of the all-files group and made the default; without
        // one, all files is the sole choice.
        if (filters) dialog.addFileTypeGroup(filters);
        dialog.addFileTypeGroup(Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AllFiles));
        if (filters) dialog.setDefaultGroup(filters);
        if (start == PathKind::None) path = Hcy::GP::FileName();
    }
    dialog.setInitialPath(path);

    DisableQuit veto;
    // The veto lives on the stack, so it has to leave the list before either return below.
    m_appSinks->addSink(&veto);
    // A count, not a flag: two nested dialogs take it through 1, 2, 1, 0, so it stays non-zero
    // until the outer one closes.
    ++m_fileDialogsOpen;
    const bool chosen = dialog.run(kind, m_mainWindow.get());
    --m_fileDialogsOpen;
    m_appSinks->removeSink(&veto);
    if (!chosen) return false;
    path = dialog.result;
    return true;
}

void SorvaneApp::exploreFolder(const Hcy::GP::FileName& folder)
{
    // Only a folder: the desktop's opener runs what it is given when that
    // is a program or a desktop entry. Its failure is not reported to the
    // user; a refusal is logged.
    const std::string path = Hcy::GP::pathToNative(folder.fullPath());
    if (path.empty()) return;
    // Tested before the file system is asked, so an existing folder with such a relative name is
    // refused too.
    if (path[0] == '-') {
        writeLog(kLogWarning, "Not opened (it would be read as an option): " + path);
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        writeLog(kLogWarning, "Not opened (no folder): " + path);
        return;
    }
    openWithDesktop(path);
}

int32_t SorvaneApp::showMessage(int32_t style, const Hcy::GP::String (&buttons)[3], bool useButtons,
                                const Hcy::GP::String& text, const char* dontShowAgainKey)
{
    MessageDialog dialog(text, style);
    if (useButtons) dialog.setCustomButtons(buttons[0], buttons[1], buttons[2]);
    SettingsStore* settings = getSettings();
    // The key counts only when it is non-null, non-empty and there is a store to keep it in.
    const bool withKey = dontShowAgainKey && dontShowAgainKey[0] && settings;
    if (withKey) {
        SettingValue hidden;
        // The dialog is built before this test because a suppressed message answers with that
        // dialog's own accept result, without being shown.
        if (settings->getValue(dontShowAgainKey, hidden) && hidden.boolValue()) return dialog.acceptResult();
    }
    bool dontShowAgain = false;
    // The dialog receives the flag's address, so the flag has to stay in scope until the run has
    // ended.
    if (withKey) dialog.setDontShowAgain(&dontShowAgain, StringTable::lookup("IDS_MSG_DO_NOT_ASK_AGAIN"));
    if (!dialog.run(kDisplayName)) return MessageDialog::ResultNone;
    // Reached only after a successful run, so a dialog that failed to run leaves the stored choice
    // alone.
    if (withKey && dontShowAgain) settings->setValue(dontShowAgainKey, SettingValue(true), true);
    return dialog.result();
}
