// A first start in a root that holds no data of this version looks for an
// earlier version's data and offers to copy it (VersionManager.h,
// UserDataConverter.h), behind a progress dialog that Escape stops.
#include "Base/App/ProgressTasks.h"
#include "Base/App/SorvaneApp.h"
#include "Base/App/UserDataConverter.h"
#include "Base/App/VersionManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "libs/uia/FileDialog.h"

#include <string>

UserDataConverterQuestions SorvaneApp::copyQuestions()
{
    UserDataConverterQuestions questions;
    // The buttons from left to right; the message box puts its first button
    // at the right, where Return and Escape answer it.
    questions.ask = [](const Hcy::GP::String& text, const std::vector<Hcy::GP::String>& buttons) {
        if (buttons.size() != 3) return -1;
        const int32_t pressed = showMessageDialogText(text, buttons[2], buttons[1], buttons[0]);
        return 2 - pressed;
    };
    questions.tell = [](const Hcy::GP::String& text) { showMessageDialogDefault(text); };
    questions.chooseFolder = [this](Hcy::GP::FileName& folder) {
        return showFileDialog(Hcy::UIA::FileDialog::ModeFolder, folder, nullptr);
    };
    return questions;
}

bool SorvaneApp::runCopyPreviousInstallation()
{
    if (m_rootHeldThisVersion) return true;
    const Hcy::GP::FileName root = m_folders->path(SorvanePaths::Root);
    m_previousInstallation = std::make_shared<VersionManager>(root);
    if (!m_previousInstallation->anyFound()) return true;
    std::unique_ptr<UserDataConverter> converter = m_previousInstallation->createConverter();
    if (!converter) return true;
    m_copyTarget = root;
    // This start's own log is open in the root already.
    converter->addExcludedName(u"Sorvane.log");
    writeLog(kLogInfo, u"An earlier version's data was found in \"" +
                           m_previousInstallation->previous()->rootFolder.fullPath() + u"\".");
    converter->confirmCopy(m_copyTarget, copyQuestions());
    if (converter->cancelled() || m_copyTarget.isEmpty()) {
        writeLog(kLogInfo, std::string_view("The earlier version's data is not copied."));
        return true;
    }
    bool stopped = false;
    const bool copied = m_progressTasks->runCopyPreviousInstallationStage(*converter, m_copyTarget, stopped);
    if (stopped) {
        writeLog(kLogWarning, std::string_view("The copy of the earlier version's data was stopped."));
        return false;
    }
    if (!copied) {
        writeLog(kLogError, u"The earlier version's data could not be copied: " + converter->failure());
        showMessageDialogDefault(u"The earlier version's data could not be copied: " + converter->failure());
        return true;
    }
    writeLog(kLogInfo, u"The earlier version's data was copied into \"" + m_copyTarget.fullPath() + u"\".");
    m_conversionRan = true;
    if (!converter->skipped().empty()) {
        // Named in the log in full; the message shows the first few.
        constexpr size_t kShown = 5;
        Hcy::GP::String shown;
        for (size_t i = 0; i < converter->skipped().size(); ++i) {
            writeLog(kLogWarning, u"Not copied, it could not be read: \"" + converter->skipped()[i] + u"\"");
            if (i < kShown) shown += u"\n" + converter->skipped()[i];
        }
        if (converter->skipped().size() > kShown)
            shown += u"\n(" + Hcy::GP::toWideString(std::to_string(converter->skipped().size() - kShown)) +
                     u" more in the log)";
        showMessageDialogDefault(u"Some of the earlier version's data could not be read and was not copied:" + shown);
    }
    // A folder the user chose becomes the root, and the root is read again.
    if (m_copyTarget.fullPath() != root.fullPath()) {
        const Hcy::GP::FileName chosen = m_copyTarget;
        SorvaneStartup::storeRootDirectory(*m_folders, &chosen);
        auto show = [this](const Hcy::GP::String& message) { showStartMessage(message); };
        closeLog();
        SorvaneStartup::applyRootFromRegistry(*m_folders);
        if (!SorvaneStartup::checkRoot(*m_folders, show) || !SorvaneStartup::openLogFile(*m_folders, show))
            return false;
        loadRegistryValues();
    }
    return true;
}
