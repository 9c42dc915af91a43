// The application's event dispatcher and its menu commands, and the
// preferences requests. GUI thread.

#include "Base/App/SorvaneApp.h"
#include "Base/App/AppBrowserCommands.h"

#include "Base/App/AudioDeviceControlSetup.h"
#include "Base/App/CalibrationAssistant.h"
#include "Base/App/MainMenu.h"
#include "Base/App/PreferencesPresenter.h"
#include "Base/App/Splash.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/MillisecondClock.h"
#include "libs/uia/Timer.h"

#include <malloc.h>

namespace {

constexpr const char* kRadioNotPossible = "IDS_RADIO_NOT_POSSIBLE";
constexpr const char* kProductUrl = "IDS_URL_SORVANE";
constexpr const char* kBeatportUrl = "IDS_URL_BEATPORT";
constexpr const char* kDownloadsUrl = "IDS_URL_SORVANE_DOWNLOADS";
constexpr const char* kManualFile = "IDS_DOC_FILENAME";
constexpr const char* kManualNotFound = "IDS_MSG_MANUAL_NOT_FOUND";
constexpr const char* kOpenerNotFound = "IDS_MSG_OPENER_NOT_FOUND";
constexpr const char* kAboutTitle = "IDS_ABOUT";
constexpr const char* kAboutText = "IDS_ABOUT_TEXT";

} // namespace

bool SorvaneApp::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventTimer:
        if (m_tick && event && static_cast<Hcy::UIA::TimerEvent*>(event)->handle == m_tick) {
            // A signal to end quits as the quit command does, also during the
            // start. A question open then (a folder prompt) is closed and its
            // answer dropped.
            if (quitSignalled()) {
                if (!isQuitRequested()) markQuit();
                m_dialogs->closeRunning();
            }
            if (m_tickEnabled) {
                onTick();
                if (m_splash && m_splash->closeIfDue(m_started, Hcy::UIA::MillisecondClock::now())) {
                    m_splash.reset();
                    // The splash's pictures and what the first paints freed
                    // after the start completed go back to the system.
                    ::malloc_trim(0);
                }
            }
            Hcy::TKL::App::handleEvent(type, event);
            return true;
        }
        break;
    case Hcy::UIA::EventKeyDown:
    case Hcy::UIA::EventKeyUp:
        // Keyboard mappings: only while the manager takes input (from the
        // end of the start until quitting begins), and no press while a
        // field edits text: a text edit takes its letters as characters, so
        // their key-downs come here unhandled, and a mapping taking one
        // would both act and swallow the character typed. The release of a
        // key a mapping took still reaches it.
        if (event && m_deviceIO && m_deviceIO->isInputActive()) {
            const auto* key = static_cast<const Hcy::UIA::KeyEvent*>(event);
            const bool down = type == Hcy::UIA::EventKeyDown;
            if (isTextInput() && (down || !m_deviceIO->tookKey(key->keyCode))) break;
            if (m_deviceIO->handleKey(down, key->keyCode, key->firstPress)) return true;
        }
        break;
    case Hcy::UIA::EventCommand:
        if (event && handleCommand(*static_cast<const int32_t*>(event))) return true;
        break;
    case Hcy::UIA::EventMenuItemUpdate:
        if (event) {
            auto* update = static_cast<Hcy::UIA::MenuUpdateEvent*>(event);
            bool available = true;
            if (commandAvailability(update->commandId, available)) {
                update->setEnabled(available);
                return true;
            }
        }
        break;
    case Hcy::UIA::EventAppDeactivated:
        // The main window hears of it first (its drags and captures end).
        if (m_mainWindow) m_mainWindow->handleEvent(type, event);
        break;
    case Hcy::UIA::EventQueryQuit: {
        // The close request (the quit command, the window's close box): the
        // answer goes back in the event's flag.
        const bool agreed = requestQuit(m_forcedQuit);
        if (event) *static_cast<bool*>(event) = agreed;
        return true;
    }
    default:
        break;
    }
    return Hcy::TKL::App::handleEvent(type, event);
}

bool SorvaneApp::commandAvailability(int32_t command, bool& available)
{
    // A menu item whose work nothing in the program does yet is greyed
    // rather than left to do nothing when chosen.
    if (command >= kCommandFirstLayout && command <= kCommandLastLayout) {
        available = SorvaneEngine::getControls()->control(kSelectLayoutControl) != nullptr;
        return true;
    }
    switch (command) {
    case kCommandPreferences:
    case kCommandAudioSetup:
    case kCommandControllerManager:
    case kCommandSetupWizard:
        available = !MainMenu::awaitsItsDialog(command, m_preferencesPresenter != nullptr);
        return true;
    case kCommandOpenManual: {
        Hcy::GP::FileName folder;
        const SorvanePaths* paths = SorvanePaths::instance();
        available = paths && paths->getPath(SorvanePaths::Documentation, folder);
        return true;
    }
    default:
        return false;
    }
}

void SorvaneApp::showAbout()
{
    Hcy::GP::String version;
    Hcy::UIA::readModuleVersion(nullptr, version);
    MessageDialog about(SorvaneStartup::formatMessage(kAboutText, version), MessageDialog::TypeMessage);
    if (!about.run(StringTable::lookup(kAboutTitle))) writeLog(kLogWarning, about.text());
}

void SorvaneApp::toggleFullscreen()
{
    if (Control* fullscreen = SorvaneEngine::getControls()->control(kFullscreenControl)) {
        fullscreen->setValue(0, ControlValue::fromInt(1 - fullscreen->currentValue(0).toInt()), true);
        return;
    }
    // Until the main window registers its view controls, the command takes
    // the screen itself.
    setFullscreen(!isFullscreen(), 0);
}

bool SorvaneApp::handleCommand(int32_t command)
{
    if (m_browserCommands && m_browserCommands->runApplicationCommand(command)) return true;
    ControlManager* controls = SorvaneEngine::getControls();
    if (command >= kCommandFirstLayout && command <= kCommandLastLayout) {
        if (Control* select = controls->control(kSelectLayoutControl))
            select->setValue(0, ControlValue::fromInt(command - kCommandFirstLayout), true);
        return true;
    }
    switch (command) {
    case kCommandRadioNotPossible:
        showMessageDialogDefault(StringTable::lookup(kRadioNotPossible));
        return true;
    case kCommandCollectionLoaded:
        onStartupComplete();
        return true;
    case kCommandLoadCollection:
        runCollectionLoadStage();
        return true;
    case kCommandStoreCollection:
        storeCollection();
        return true;
    case kCommandAudioSetup:
        showPreferencesPage(kPageAudioSetup);
        return true;
    case kCommandControllerManager:
        showPreferencesPage(kPageControllerManager);
        return true;
    case kCommandOutputRouting:
        showPreferencesPage(kPageOutputRouting);
        return true;
    case kCommandPreferences:
        showPreferences();
        return true;
    case kCommandFullscreen:
        toggleFullscreen();
        return true;
    case kCommandAbout:
    case kCommandAboutBox:
        showAbout();
        return true;
    case kCommandVisitProductSite:
        openStringTableUrl(kProductUrl);
        return true;
    case kCommandVisitBeatport:
        openStringTableUrl(kBeatportUrl);
        return true;
    case kCommandDownloads:
        openStringTableUrl(kDownloadsUrl);
        return true;
    case kCommandOpenManual:
        return openManual();
    case kCommandDeviceCheck:
        runAudioDeviceCommand(*this, command);
        return true;
    case kCommandNoEffectFirst:
    case kCommandNoEffectLast:
        return true;
    case kCommandCalibrationDone:
    case kCommandCalibrationFailed:
        if (m_calibration) m_calibration->wizard.quickCalibrate(command == kCommandCalibrationDone);
        return true;
    default:
        return false;
    }
}

void SorvaneApp::openStringTableUrl(const char* id)
{
    const std::string url = Hcy::GP::toUtf8(StringTable::lookup(id));
    if (openWithDesktop(url)) return;
    writeLog(kLogWarning, "The address " + url + " could not be opened.");
    showMessageDialogDefault(SorvaneStartup::formatMessage(kOpenerNotFound, StringTable::lookup(id)));
}

bool SorvaneApp::openManual()
{
    Hcy::GP::FileName folder;
    const SorvanePaths* paths = SorvanePaths::instance();
    if (!paths || !paths->getPath(SorvanePaths::Documentation, folder)) return false;
    const Hcy::GP::String manual = folderText(folder) + u"/" + StringTable::lookup(kManualFile);
    const std::string path = Hcy::GP::toUtf8(manual);
    // The opener would start a viewer only to have it say the file is
    // missing, or say nothing at all.
    if (!Hcy::GP::fileExists(Hcy::GP::FileName(manual))) {
        writeLog(kLogWarning, "The manual " + path + " is missing.");
        showMessageDialogDefault(SorvaneStartup::formatMessage(kManualNotFound, manual));
        return true;
    }
    if (!openWithDesktop(path)) {
        writeLog(kLogWarning, "The manual " + path + " could not be opened.");
        showMessageDialogDefault(SorvaneStartup::formatMessage(kOpenerNotFound, manual));
    }
    return true;
}

// ---- the preferences ----------------------------------------------------------

bool SorvaneApp::showPreferences()
{
    const Control* visible = SorvaneEngine::getControls()->control(kPreferencesVisibleControl);
    if (!visible || visible->currentValue(0).toInt() == 0) {
        if (!m_started) {
            m_preferencesRequested = true;
            return true;
        }
        presentPreferences(true, -1);
    } else {
        presentPreferences(false, -1);
    }
    return true;
}

void SorvaneApp::showPreferencesPage(int32_t page)
{
    const Control* visible = SorvaneEngine::getControls()->control(kPreferencesVisibleControl);
    if (visible && visible->currentValue(0).toInt() != 0) {
        presentPreferences(true, page);
        return;
    }
    if (!m_started) {
        m_preferencesRequested = true;
        m_requestedPreferencesPage = page;
        return;
    }
    presentPreferences(true, page);
}

void SorvaneApp::presentPreferences(bool show, int32_t page)
{
    if (!m_preferencesPresenter) {
        writeLog(kLogWarning, show ? "The preferences were asked for, but there is no preferences dialog."
                                   : "The preferences were asked to close, but there is no preferences dialog.");
        return;
    }
    m_preferencesPresenter->show(show);
    if (show && page >= 0) m_preferencesPresenter->selectPage(page);
}
