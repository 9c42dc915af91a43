#include "Base/App/SorvaneApp.h"

#include "Base/App/ApplicationJobs.h"
#include "Base/App/MixRecording.h"
#include "Base/App/RegistryValues.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/Settings/SettingsFile.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/Timer.h"

#include <cstdlib>
#include <ctime>

SorvaneApp::SorvaneApp()
    : m_collectionFileName(u"collection.kxl"), m_recordingFilePrefix(u"Recording_")
{
    std::srand(unsigned(std::time(nullptr)));
    // Objects the audio thread lets go are freed here, at idle priority.
    startDeferredDeletion();
    // Kind 1: the program's windows resolve keyboard shortcuts through the
    // application's shortcut map.
    setKind(1);
    m_jobThread = std::make_unique<ASyncJobThread>();
    m_jobs = std::make_unique<ApplicationJobs>(this);
    m_mixRecording = std::make_unique<MixRecording>(this);
    m_appSinks = std::make_unique<CallbackSink>(true);
    m_settings = std::make_unique<SettingsStore>();
    m_folders = std::make_unique<SorvanePaths>();
    m_registry = std::make_unique<RegistryValues>();
    // Whenever the settings are collected for writing, "Version" is stamped.
    m_settingsVersion = std::make_unique<SettingsVersion>();
    m_appSinks->addSink(static_cast<IAppBaseSink*>(m_settingsVersion.get()));
    m_dialogs = std::make_unique<ToolkitDialogs>();
    setAppBase(this);
}

SorvaneApp::~SorvaneApp()
{
    setAppBase(nullptr);
    m_dialogs.reset();
    m_settingsFile.reset();
    m_folders.reset();
    m_controlCenter.reset();
    m_mixRecording.reset();
    m_jobs.reset();
    if (m_jobThread) m_jobThread->stop();
    m_jobThread.reset();
    stopDeferredDeletion();
}

Scheduler* SorvaneApp::getScheduler() { return m_jobs->scheduler(); }

bool SorvaneApp::init()
{
    if (!Hcy::TKL::App::init()) return false;
    // From here on the program's dialogs and the base library's message
    // boxes are drawn.
    m_dialogs->install();
    installQuitSignals();
    // Refused only while other timers run, which then keep their tick.
    setBaseTick(kTickMs);
    m_tick = startTimer(kTickMs);
    if (!startFoldersAndSettings()) return false;
    m_jobs->startRunning(nullptr);
    m_running = true;
    return true;
}

void SorvaneApp::exit(bool initSucceeded)
{
    // Queued tag writes are completed, the rest of the queue dropped.
    // Only a start that completed writes its settings and collection back.
    if (m_running) {
        m_jobs->shutDown(nullptr);
        storeFoldersAndSettings();
    }
    m_running = false;
    if (m_tick) stopTimer(m_tick);
    m_tick = nullptr;
    m_dialogs->uninstall();
    Hcy::TKL::App::exit(initSucceeded);
}

bool SorvaneApp::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && m_tick && static_cast<Hcy::UIA::TimerEvent*>(event)->handle == m_tick) {
        // A signal to end quits as the quit command does.
        // A question open then (a folder prompt during the start) is closed
        // and its answer dropped.
        if (quitSignalled()) {
            if (!isQuitRequested()) markQuit();
            m_dialogs->closeRunning();
        }
        pumpCollections();
        pollInstanceBlock();
        return true;
    }
    return Hcy::TKL::App::handleEvent(type, event);
}
