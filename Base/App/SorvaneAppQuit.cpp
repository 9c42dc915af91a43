// Quitting and exit: whether the program may quit, the quit that saves and
// stops while the GUI still exists, and the exit after the message loop.

#include "Base/App/SorvaneApp.h"
#include "Base/App/SorvaneMidi.h"

#include "Base/App/AnalysisFolders.h"
#include "Base/App/ApplicationJobs.h"
#include "Base/App/CalibrationAssistant.h"
#include "Base/App/MainMenu.h"
#include "Base/App/MixRecording.h"
#include "Base/App/ProgressTasks.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/App/RegistryValues.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/CollectionFileSteps.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOManagerModel.h"
#include "Base/DeviceIO/DeviceIOMidiPorts.h"
#include "Base/DeviceIO/DeviceMonitor.h"
#include "Base/GUI/Dialogs/DialogModule.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DateTime.h"
#include "libs/tkl/SplashDialog.h"

#include <string>
#include <utility>
#include <vector>

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

constexpr uint32_t kAllCategories = 0xFFFFFFFFu;

} // namespace

void SorvaneApp::onShutDownStep(const char* step) { writeLog(kLogTrace, std::string("Shut-down: ") + step); }

// ---- may the program quit ----

bool SorvaneApp::isSomethingPlaying()
{
    if (auto* mixer = dynamic_cast<MixerDeck*>(mixerDeck()); mixer && mixer->isLoopRecorderPlaying()) return true;
    const Control* play = SorvaneEngine::getControls()->control(EngineControl::kDeckPlay);
    if (!play) return false;
    for (int32_t deck = 0; deck < deckCount(); ++deck)
        if (play->currentValue(deck).toBool()) return true;
    return false;
}

bool SorvaneApp::askQuitWhilePlaying()
{
    const String text = StringTable::lookup("IDS_MSG_QUIT_PLAYING") + u"\n\n" + StringTable::lookup("IDS_MSG_REALLY_QUIT");
    MessageDialog question(text, MessageDialog::TypeYesNo);
    // A question that cannot be shown keeps the program running: quitting
    // while decks play needs the user's word.
    return question.run(kDisplayName) && question.result() == MessageDialog::ResultYes;
}

bool SorvaneApp::requestQuit(bool force)
{
    if (!force) {
        bool mayQuit = true;
        m_appSinks->notify([&mayQuit](void* sink) { static_cast<IAppBaseSink*>(sink)->queryQuit(mayQuit); });
        if (!mayQuit) return false;
    }
    const bool playing = !force && isSomethingPlaying();
    if (m_liveMode) {
        showMessageDialogDefault(kLiveModeQuitMessage);
        return false;
    }
    if (playing && !askQuitWhilePlaying()) return false;
    // During the start its own steps run in loops of their own (a prompt,
    // the collection's progress): stopping underneath them would pull their
    // objects away. They end once quitting is decided, and exit quits.
    if (m_started) {
        quit();
        // The user hears of a loss before the program ends, not only the log.
        if (!m_notSavedAtQuit.empty()) showMessageDialogDefault(std::exchange(m_notSavedAtQuit, String()));
    }
    return true;
}

// ---- quit ----

void SorvaneApp::quit()
{
    if (m_quitDone) return;
    m_quitDone = true;
    writeLog(kLogInfo, std::string_view("Quitting."));
    // How much of its life the engine rested (the idle cost's measure).
    writeLog(kLogInfo, "Engine blocks: " + std::to_string(restedEngineBlocks()) + " rested, " +
                           std::to_string(fullEngineBlocks()) + " rendered in full.");
    if (const SorvaneAudio* audio = getAudio())
        writeLog(kLogInfo, "Device blocks rested whole: " + std::to_string(audio->restedDeviceBlocks()) + ".");
    if (const FrameWindow* frame = mainFrame())
        writeLog(kLogInfo, "Window ticks: " + std::to_string(frame->restedTicks()) + " rested, " +
                               std::to_string(frame->fullTicks()) + " in full.");

    onShutDownStep("full screen left");
    setFullscreen(false, 0);

    onShutDownStep("sinks told");
    m_appSinks->notify([](void* sink) { static_cast<IAppBaseSink*>(sink)->onAppQuit(); });

    // A "Load into Stopped Deck" still waiting would load the selection
    // into the first deck the unload below silences, on the audio thread,
    // while the collection is being stored.
    onShutDownStep("pending load into a stopped deck cancelled");
    setLoadNextRequest(false);
    for (int32_t deck = 0; deck < deckCount(); ++deck) clearLoadRefusedCountdown(deck);
    m_lastLoadedEntry = SmartPtr<ContentEntry>();
    m_lastLoadDeck = -1;

    // What the decks' players still hold (cues, the played state) is
    // written back to the collection before it is stored.
    if (dynamic_cast<MixerDeck*>(mixerDeck())) {
        onShutDownStep("decks unloaded");
        unloadAllDecks();
    }

    if (m_deviceIO) {
        onShutDownStep("controller input off");
        m_deviceIO->setInputActive(false);
    }

    // The engine is quiet while its state is read for the settings.
    SorvaneAudio* audio = getAudio();
    if (audio) {
        onShutDownStep("audio suspended");
        audio->interface().suspendProcessing(true);
    }

    // Only a start that read the settings writes them back: anything else
    // would replace the user's file with defaults.
    if (m_filesStarted) {
        onShutDownStep("settings written");
        // The window's place belongs in the file written now; closing the
        // window comes later, when the settings are already on disk.
        if (m_mainWindow) m_mainWindow->prepareClose();
        writeSettingsBeforeSave(*m_settings);
        if (!serializeSettings(true, kAllCategories)) {
            writeLog(kLogError, std::string_view("Settings could not be serialized"));
            noteNotSaved(SorvaneStartup::formatMessage("IDS_MSG_SETTINGS_NOT_SAVED",
                                                       m_settingsFile ? m_settingsFile->file().fullPath() : String()));
        }
        // From here on the listeners are going: a later collection of the
        // settings leaves them out.
        m_settingsWrittenAtQuit = true;
    }

    onShutDownStep("settings version sink removed");
    m_appSinks->removeSink(m_settingsVersion.get());

    if (m_jobs) {
        onShutDownStep("background tasks flushed");
        runFlushStage();
    }

    if (m_started) {
        onShutDownStep("collection stored");
        storeCollection();
        // A store that was tried and failed; one the load forbade (a file
        // it could not read whole stays as it is) was said at the start.
        const CollectionShutdown& store = m_progressTasks->lastStore();
        if (!store.stored && !store.problems.empty())
            noteNotSaved(SorvaneStartup::formatMessage("IDS_MSG_COLLECTION_NOT_SAVED",
                                                       m_progressTasks->collectionFile().fullPath()));
    }

    // The engine's list accessor holds the collection's lists: it lets them
    // go before the managers do, and no command walks it any more.
    onShutDownStep("list accessor stopped");
    if (const RefPtr<ContentListAccessorBase> accessor = activeListAccessor()) accessor->detach();
    setActiveListAccessor(RefPtr<ContentListAccessorBase>());

    // The background thread and the scheduler stop before the collection
    // managers go: a job must not commit into a released manager.
    if (m_jobs) {
        onShutDownStep("background jobs released");
        m_progressTasks->setJobs(nullptr);
        m_jobs.reset();
    }

    if (m_mainWindow) {
        onShutDownStep("main window closing");
        m_mainWindow->prepareClose();
    }

    if (audio) {
        onShutDownStep("audio suspended again");
        audio->interface().suspendProcessing(true);
    }

    releaseCollectionsAtQuit();

    onShutDownStep("tick disabled");
    m_tickEnabled = false;

    if (m_filesStarted) {
        onShutDownStep("registry values written");
        // A root chosen for the next start becomes the root first (save
        // does), so that the registry values name it.
        if (!saveRegistryValues()) writeLog(kLogError, std::string_view("The registry values could not be written"));
    }
}

void SorvaneApp::noteNotSaved(const String& text)
{
    writeLog(kLogError, text);
    if (!m_notSavedAtQuit.empty()) m_notSavedAtQuit += u"\n\n";
    m_notSavedAtQuit += text;
}

SmartPtr<ContentCollectionMgr> SorvaneApp::getHistoryCollectionMgr()
{
    return m_collections ? m_collections->history : SmartPtr<ContentCollectionMgr>();
}

void SorvaneApp::releaseCollectionsAtQuit()
{
    if (!m_collections) return;
    if (m_collections->history) {
        onShutDownStep("history written");
        // Only a start that completed loaded the history it would write.
        if (m_started && m_folders) {
            Hcy::GP::DateTime now;
            Hcy::GP::DateTime::now(now);
            const FileName historyFile(m_folders->path(SorvanePaths::History).fullPath() + u"history_" +
                                       now.toFileStamp() + u".kxl");
            std::vector<String> problems;
            storeHistoryFile(m_collections->history, historyFile, problems);
        }
        m_collections->history->processCommits();
    }
    onShutDownStep("collections released");
    if (m_collections->main) m_collections->main->processCommits();
    m_progressTasks->setCollection(SmartPtr<ContentCollectionMgr>());
    releaseApplicationCollections(*m_collections, &m_collectionListener);
    m_collections.reset();
}

// ---- exit ----

void SorvaneApp::releaseAudioAtExit()
{
    if (m_audio) {
        onShutDownStep("audio device stopped");
        m_audio->stopAudioDevice();
    }
    onShutDownStep("engine workers stopped");
    stopEngineCallbacks();
    // Nothing hears of USB arrivals or removals while the devices go.
    if (m_deviceMonitor) {
        onShutDownStep("device monitor deleted");
        m_deviceMonitor.reset();
    }
    if (m_deviceIO) {
        onShutDownStep("device-I/O devices shut down");
        if (auto* midiPorts = dynamic_cast<Hcy::UIA::EventTarget*>(m_deviceIO->midiPorts()))
            removeAudioEventListener(midiPorts);
        m_controllerModel.reset();
        m_deviceIO->shutDownDevices();
        m_deviceIO.reset();
    }
    // The controllers reached it until they were gone.
    if (m_calibration) {
        onShutDownStep("calibration assistant deleted");
        m_calibration.reset();
    }
    // The send thread reaches the outputs through the audio object.
    if (m_midi) {
        onShutDownStep("MIDI stopped");
        m_midi->stop();
        m_appSinks->removeSink(static_cast<IAppBaseSink*>(m_midi.get()));
        m_midi.reset();
    }
    if (m_audio) {
        onShutDownStep("audio object closed");
        m_audio->stopInterface();
        m_audio.reset();
    }
    if (m_controlCenter) {
        onShutDownStep("control centre stopped");
        m_controlCenter->stop();
    }
}

void SorvaneApp::releaseRecordingAtExit()
{
    onShutDownStep("file recorder stopped");
    m_mixRecording->stopRecording();
    // The thread drains both recorders: it ends before either goes.
    if (m_mixRecording->thread().isRunning()) {
        onShutDownStep("recorder thread stopped");
        m_mixRecording->stopThread();
    }
    if (m_mixRecording->broadcast()) {
        onShutDownStep("broadcast recorder deleted");
        m_mixRecording->deleteBroadcastRecorder();
    }
    onShutDownStep("file recorder released");
    m_mixRecording->releaseRecorder();
}

void SorvaneApp::releaseFailedStart()
{
    stopApplicationTimer();
    if (m_audio) m_audio->stopInterface();
    m_deviceMonitor.reset();
    // No controller reaches the assistant: making the device-I/O manager is
    // the last step of the start that can fail.
    m_calibration.reset();
    m_splash.reset();
    m_mainWindow.reset();
    if (LayoutManager* layouts = LayoutManager::instance(); layouts && m_mainMenu) layouts->removeSink(m_mainMenu.get());
    LayoutManager::destroyInstance();
    if (m_analysisFolders) releaseAnalysisFolders();
    m_analysisFolders = false;
    m_dialogs->uninstall();
    exitDialogs();
}

void SorvaneApp::exit(bool full)
{
    // The GUI thread's loop has ended: a worker's question from here on
    // would wait for ever for a dialog nobody shows.
    setGuiTakesNoMoreDialogs(true);
    if (full) {
        // The loop ended without an agreed quit: a signal to end (a
        // session's end, Ctrl+C) or the window taken away. Whoever ended it
        // does not wait for an answer, so the program saves as a quit does,
        // without asking and whatever the "LIVE" mode says.
        if (!m_quitDone && m_running) {
            writeLog(kLogWarning, std::string_view("The program ends without a quit from the GUI: quitting now."));
            quit();
        }
        m_running = false;
        if (m_jobThread) {
            onShutDownStep("job thread queue stopped");
            m_jobThread->stop();
        }
        releaseAudioAtExit();
        releaseRecordingAtExit();
        if (m_tick) onShutDownStep("tick timer stopped");
        stopApplicationTimer();
        if (m_jobThread) {
            onShutDownStep("job thread deleted");
            m_jobThread.reset();
        }
        // The threads that write analysis files and read tags have stopped.
        if (m_analysisFolders) {
            onShutDownStep("analysis folders released");
            releaseAnalysisFolders();
            m_analysisFolders = false;
        }
        onShutDownStep("layout manager shut down");
        if (Control* select = SorvaneEngine::getControls()->control(kSelectLayoutControl)) select->unregisterSink(this);
        if (LayoutManager* layouts = LayoutManager::instance(); layouts && m_mainMenu)
            layouts->removeSink(m_mainMenu.get());
        LayoutManager::destroyInstance();
        onShutDownStep("dialogs uninstalled");
        m_dialogs->uninstall();
        exitDialogs();
        // The windows' forms hold the toolkit's pictures and fonts: they go
        // before the toolkit's resources.
        onShutDownStep("main window shut down");
        m_splash.reset();
        m_mainWindow.reset();
        if (m_folders) {
            onShutDownStep("folder table released");
            m_folders.reset();
        }
    } else {
        releaseFailedStart();
    }
    onShutDownStep("toolkit resources released");
    if (Hcy::TKL::ResourceManager* resources = getResourceManager()) resources->release();
    onShutDownStep("toolkit exit");
    Hcy::TKL::App::exit(full);
}
