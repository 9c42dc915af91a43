#include "Base/App/SorvaneApp.h"

#include "Base/App/AppDeviceIOHost.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"

#include "Base/App/AppBrowserCommands.h"
#include "Base/App/AppBrowserOperations.h"

#include "Base/App/AppDragDrop.h"

#include "Base/App/AnalysisFolders.h"
#include "Base/App/AudioDeviceJack.h"

#include "Base/App/AppControls.h"
#include "Base/App/AppDragDrop.h"
#include "Base/App/AppPreferenceTargets.h"
#include "Base/App/AppMixerDeck.h"
#include "Base/App/LayoutDeckControls.h"
#include "Base/App/ApplicationJobs.h"
#include "Base/App/AppDialogHost.h"
#include "Base/App/CalibrationAssistant.h"
#include "Base/App/CruiseMode.h"
#include "Base/App/MainMenu.h"
#include "Base/App/MixRecording.h"
#include "Base/App/ProgressTasks.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/App/TrackNotifications.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"

#include "Base/App/Splash.h"
#include "Base/App/StandardLists.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOManagerModel.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/Controls/ControlAccessorManager.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "Base/DeviceIO/DeviceIOMidiPortsQSA.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/DeviceIO/DeviceMonitor.h"
#include "Base/DeviceIO/SorvaneHID.h"
#include "Base/DeviceIO/SorvaneHWL.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Registry.h"
#include "libs/uia/Events.h"
#include "libs/gp/Thread.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/MillisecondClock.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/FrameFontScheme.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/App/AppPanelEngine.h"
#include "Base/App/ViewControls.h"
#include "Base/GUI/Layouts/LayoutManager.h"

#include "Base/App/RegistryValues.h"
#include "Base/App/UserSettingsFile.h"
#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Dialogs/DialogModule.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/App/AppDialogKeys.h"
#include "Base/Settings/SettingsFile.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/CallbackSink.h"

#include "Base/App/PersistentControls.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <utility>
#include <new>
#include <ctime>

SorvaneApp::SorvaneApp()
    : SorvaneEngine(AppMixerDeck::make()), m_collectionFileName(u"collection.kxl"), m_recordingFilePrefix(u"Recording_"),
      m_deviceStart([](const Hcy::GP::String& text) { showMessageDialogDefault(text); },
                    [this](int32_t command) { Hcy::UIA::Application::postCommand(command); })
{
    std::srand(unsigned(std::time(nullptr)));
    // Objects the audio thread lets go are freed here, at idle priority.
    startDeferredDeletion();
    // Kind 1: the program's windows resolve keyboard shortcuts through the
    // application's shortcut map.
    setKind(1);
    createJobThread();
    m_jobs = std::make_unique<ApplicationJobs>(this);
    m_mixRecording = std::make_unique<MixRecording>(this);
    m_progressTasks = std::make_unique<ApplicationProgressTasks>(m_jobs.get());

    m_appSinks = std::make_unique<CallbackSink>(true);
    // Volume changes come on whichever thread reports them.
    m_volumeListeners = std::make_unique<CallbackSink>(true);
    m_settings = std::make_unique<SettingsStore>();
    m_folders = std::make_unique<SorvanePaths>();
    m_registry = std::make_unique<RegistryValues>();
    // Whenever the settings are collected for writing, "Version" is stamped.
    m_settingsVersion = std::make_unique<SettingsVersion>();
    m_appSinks->addSink(static_cast<IAppBaseSink*>(m_settingsVersion.get()));
    // The fade-marker switch.
    m_appSinks->addSink(static_cast<IAppBaseSink*>(&m_blockHooks));
    m_dialogs = std::make_unique<ToolkitDialogs>();
    m_dialogKeys = std::make_unique<AppDialogKeys>();
    m_dialogHost = std::make_unique<DialogHostLink>(*this);
    // Until this application's exit, workers' questions reach its GUI
    // thread (an application made after another one ended takes them again).
    setGuiTakesNoMoreDialogs(false);

    m_channelRequests = std::make_unique<AppMixerDeck::ChannelRequests>(static_cast<MixerDeck&>(*mixerDeck()));
    AppControls::Services services;
    services.recorder = &m_mixRecording->controls();
    services.unloadDeck = [this](int32_t deck, bool force) { return unloadDeck(deck, force); };
    services.autoCrossfadeTime = [this] { return m_autoCrossfadeTime; };
    // The store runs behind its progress dialog: handed to the GUI thread's
    // queue rather than run inside the control pass.
    services.storeCollection = [this] { postStoreCollection(); };
    services.midi = [this] { return m_midi.get(); };
    m_appControls = std::make_unique<AppControls>(*this, std::move(services));
    m_appControls->registerControls();
    // After the recorder's controls: "Load Last Recording" is linked to its
    // on/off control.
    m_browserCommands = std::make_unique<AppBrowserCommands>(*this);
    m_browserOperations = std::make_unique<AppBrowserOperations>(*this);
    m_cruise = std::make_unique<CruiseMode>(*this);
    addEngineCallback(m_cruise.get());
    bindLoadCommands();
    bindDeckCommands();
    addMixerDeckSink(&m_deckLoadListener);
    // Pending duplicates complete on the audio thread, block by block.
    addEngineCallback(&m_duplicateStep);

    createTrackNotifications();
    setAppBase(this);
}

SorvaneApp::~SorvaneApp()
{
    // Nothing is saved here: quit saved what there was to save.
    unregisterVolumeNotifications();
    if (auto* midiPorts = m_deviceIO ? dynamic_cast<Hcy::UIA::EventTarget*>(m_deviceIO->midiPorts()) : nullptr)
        removeAudioEventListener(midiPorts);
    closeLog();
    removeEngineCallback(&m_duplicateStep);

    releaseTrackNotifications();
    removeMixerDeckSink(&m_deckLoadListener);
    // A collection held beyond the application must not call into it.
    if (m_collections && m_collections->main) m_collections->main->removeSink(&m_collectionListener);
    if (Control* select = SorvaneEngine::getControls()->control(kSelectLayoutControl)) select->unregisterSink(this);
    if (LayoutManager* layouts = LayoutManager::instance(); layouts && m_mainMenu) layouts->removeSink(m_mainMenu.get());
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->setDeckControls(nullptr);
    m_splash.reset();
    m_mainWindow.reset();
    // The forms have gone with the window; no form may find the host after.
    m_browserOperations.reset();
    m_browserCommands.reset();
    m_mainMenu.reset();
    m_invoker.reset();
    setAppBase(nullptr);
    m_dialogs.reset();
    m_dialogHost.reset();
    m_settingsFile.reset();
    m_folders.reset();
    m_controlCenter.reset();
    m_appControls.reset();
    m_mixRecording.reset();
    m_progressTasks.reset();

    // The mixer deck's threads end before the handler of its requests goes.
    static_cast<MixerDeck*>(mixerDeck())->shutdown();
    removeEngineCallback(m_cruise.get());
    m_cruise.reset();
    m_channelRequests.reset();
    m_jobs.reset();
    if (m_jobThread) m_jobThread->stop();
    m_jobThread.reset();
    stopDeferredDeletion();
}

namespace {

// A file in a folder; empty without the folder.
Hcy::GP::FileName joinFile(const Hcy::GP::FileName& folder, const char16_t* name)
{
    if (folder.isEmpty()) return {};
    return Hcy::GP::FileName(folderText(folder) + u"/" + name);
}

} // namespace

int32_t SorvaneApp::focusedDeckIndex() const
{
    return m_appControls->focusDeck();
}

int32_t SorvaneApp::previousFocusDeck() const
{
    return m_appControls->previousFocusDeck();
}

void SorvaneApp::registerPersistentControls()
{
    PersistentControls::registerControls(*getControls(), m_controlSettings);
}

Scheduler* SorvaneApp::getScheduler() { return m_jobs ? m_jobs->scheduler() : nullptr; }

void SorvaneApp::stepDone(const char* step)
{
    const int64_t now = Hcy::GP::queryPerformanceCounter();
    const int64_t micros = m_stepStart >= 0 ? now - m_stepStart : 0;
    m_stepTimes.push_back({step, micros});
    writeLog(kLogTrace, std::string("Start-up: ") + step + " took " + std::to_string(micros) + " us");
    m_stepStart = now;
}

bool SorvaneApp::init()
{
    m_stepTimes.clear();
    m_stepStart = Hcy::GP::queryPerformanceCounter();
    m_startMessage.clear();
    m_startRefusal.clear();
    // Known before any window is made: the windows mark a guest start.
    setMode(guestStartRequested() ? ModeGuest : ModeNormal);
    if (!Hcy::TKL::App::init()) return refuseStart(u"its pictures and fonts could not be loaded");
    copyCursorSet();
    // The tags of what the program drags between its own windows.
    registerAppDragFormats();
    stepDone("toolkit resources");
    // From here on the program's dialogs and the base library's message
    // boxes are drawn, and a signal to end is heard even while the start
    // asks the user where a folder is: the application timer runs from here
    // (interval 0: every base tick, taken before any other subscription),
    // and the tick does its other work only once enabled, last.
    installDialogs();
    installQuitSignals();
    startApplicationTimer();
    // Folders, registry values, the root and the log.
    if (!startFolders()) return refuseStart(m_startMessage);
    stepDone("folders, registry values, root and log");
    // The layouts and their files, in the root folder.
    Hcy::GP::FileName root;
    if (SorvanePaths* paths = SorvanePaths::instance()) root = paths->path(SorvanePaths::Root);
    LayoutManager::create(joinFile(root, kLayoutsFile), joinFile(root, kLayoutFactoriesFile));
    m_layoutDecks = std::make_unique<EngineLayoutDeckControls>(SorvaneEngine::getControls());
    LayoutManager::instance()->setDeckControls(m_layoutDecks.get());
    stepDone("layouts");
    // The GUI: the application's control types first, so the forms of the
    // main window find them.
    registerControlTypes();
    setName(kDisplayName);
    buildMenuBar();
    if (!createMainWindow()) return refuseStart(u"its main window could not be made");
    showSplash();
    stepDone("main window and splash");
    createInvokeInGuiThread();
    stepDone("GUI-thread invoker");
    // An earlier version's data, on a first start in this root.
    if (!runCopyPreviousInstallation()) return refuseStart(u"the copy of the earlier version's data was stopped");
    stepDone("earlier version's data");
    createCollections();
    stepDone("collections");
    m_mixRecording->createBroadcastRecorder();
    m_mainWindow->setIcon(nullptr, kIconId);
    stepDone("broadcast recorder and icon");
    createAudio();
    stepDone("audio object");
    registerEffectsSettings();
    // The kept controls are known before the settings file is read.
    registerPersistentControls();
    connectGlobalControls();
    if (!startSettings())
        return refuseStart(m_startMessage.empty() ? u"a folder it needs was not chosen" : m_startMessage);
    // The window was made before the settings file was read: the place and
    // size of the last run come now, before it is first shown.
    if (m_mainWindow) m_mainWindow->applyStoredPlace();
    stepDone("settings and folders");
    if (!resolveFoldersAndDeviceIO()) return refuseStart(m_startMessage);
    stepDone("analysis folders and device I/O");
    // The audio-interface facades and the known devices look USB devices
    // up in the monitor from here on.
    createDeviceMonitor();
    stepDone("device monitor");
    registerCommandCategories();
    applyRegistryLanguage();
    stepDone("language");
    // The settings as read take effect (the audio and loading settings
    // among them).
    applyPreferences(*m_settings, true);
    stepDone("settings applied");
    checkMp4Decoder();
    m_mixRecording->startThread();
    stepDone("MP4 decoder and recorder thread");
    // The scheduler's jobs wait until the start has completed.
    m_running = true;
    registerVolumeNotifications();
    stepDone("volume notifications");
    showMainWindow();
    stepDone("main window shown");
    enableTick();
    return true;
}

bool SorvaneApp::refuseStart(const Hcy::GP::String& why)
{
    // A quit asked for while the start waited (a signal, a prompt closed by
    // it) is no failure of the start.
    if (isShuttingDown()) return false;
    m_startRefusal = why.empty() ? Hcy::GP::String(u"the start did not complete") : why;
    writeLog(kLogError, u"The start was given up: " + m_startRefusal);
    return false;
}

void SorvaneApp::showStartMessage(const Hcy::GP::String& text)
{
    m_startMessage = text;
    showMessageDialogDefault(text);
}

void SorvaneApp::installDialogs()
{
    // Without the dialogs' resources no dialog can be drawn; initDialogs
    // has said so in the log, and the dialogs answer as unshown.
    initDialogs(m_dialogHost.get());
    m_dialogs->install();
}

void SorvaneApp::createCollections()
{
    if (m_collections) return;
    m_collections = std::make_unique<ApplicationCollections>(createApplicationCollections(this, &m_collectionListener));
    m_progressTasks->setCollection(m_collections->main);
}

void SorvaneApp::createAudio()
{
    // The mixer deck's graph is wired once, before a device start can start
    // the deck: without it the decks render into nothing.
    static_cast<MixerDeck*>(mixerDeck())->init();
    m_audio = std::make_unique<SorvaneAudio>(this);
    AudioDeviceJack::registerSettingsKeys();
    // The client library's lines go to the log from its first client on:
    // the MIDI driver may join a JACK server as the interface starts.
    AudioDeviceJack::joinJackDriver();
    if (!m_audio->startInterface()) writeLog(kLogError, "The audio interface could not be started.");
    std::vector<std::pair<Hcy::QSA::AudioDevice*, Hcy::GP::String>> cards;
    const Hcy::GP::String alsa = AudioDeviceStart::kAlsaDriver;
    m_audio->interface().listAudioDevicesInOrder(cards, &alsa);
    AudioDeviceStart::logMissingAlsaDevices(AudioDeviceStart::kSequencerPath, cards.size());
    // The outputs are the interface's ports: MIDI output starts once the
    // interface is open, before any device block runs.
    startMidi();
}

void SorvaneApp::startMidi()
{
    if (!m_midi) {
        m_midi = std::make_unique<SorvaneMidi>(*this);
        m_appSinks->addSink(static_cast<IAppBaseSink*>(m_midi.get()));
    }
    if (!m_midi->isRunning() && !m_midi->start()) writeLog(kLogError, "MIDI output could not be started.");
}

bool SorvaneApp::resolveFoldersAndDeviceIO()
{
    const auto show = [this](const Hcy::GP::String& text) { showStartMessage(text); };
    if (SorvanePaths* paths = SorvanePaths::instance()) {
        const Hcy::GP::FileName root = paths->path(SorvanePaths::Root);
        if (!root.isEmpty()) {
            if (!resolveAnalysisFolders(root, show)) return false;
            m_analysisFolders = true;
        }
    }
    createAudioInterfaceFactories();
    createCalibrationAssistant();
    return createDeviceIOManager();
}

bool SorvaneApp::createDeviceIOManager()
{
    if (m_deviceIO) return true;
    try {
        // Controller input lights the MIDI activity indicator through the
        // audio object in use when it arrives.
        m_deviceIO = std::make_unique<DeviceIOManager>(SorvaneEngine::getControls(), [this] {
            if (SorvaneAudio* audio = getAudio()) audio->noteInputActivity();
        });
        // The device classes of this program are handed over by name; the
        // manager registers them in its table's order.
        m_deviceIO->registerFactories({{DeviceIOManager::kGenericMidi, [](ControlManager* controls) {
                                            return std::make_unique<DeviceIO_GenericMIDI>(controls);
                                        }},
                                       {DeviceIOManager::kGenericKeyboard, [](ControlManager* controls) {
                                            return std::make_unique<DeviceIO_GenericKeyboard>(controls);
                                        }},
                                       {DeviceIO::Devices::SorvanePlexton::Tarn::kTypeName, [](ControlManager* controls) {
                                            return std::make_unique<DeviceIO::Devices::SorvanePlexton::Tarn>(controls);
                                        }}});
        m_deviceIO->registerKnownDevices();
        // The devices' settings and the deck snapshot come from here.
        if (!m_deviceIOHost) m_deviceIOHost = std::make_unique<AppDeviceIOHost>(*this);
        m_deviceIO->setAppHost(m_deviceIOHost.get());
        m_controllerModel = std::make_unique<DeviceIOManagerModel>(*m_deviceIO);
        // MIDI ports are the audio interface's MIDI entries; its device-list
        // events ask for a rescan (the quit removes the listener).
        auto midiPorts = std::make_unique<DeviceIOMidiPortsQSA>(
            [this]() -> Hcy::AB::InterfaceQSA* { return getAudio() ? &getAudio()->interface() : nullptr; }, *m_deviceIO);
        // Ports open and close through the MIDI object, never while its
        // send thread writes to them.
        midiPorts->setPortSwitch([this](Hcy::AB::LockedMidiDevice& entry, bool open) {
            if (!m_midi) return open ? openEngineMidiDevice(entry) : closeEngineMidiDevice(entry);
            return open ? m_midi->openMidiDevice(entry) : m_midi->closeMidiDevice(entry);
        });
        addAudioEventListener(midiPorts.get());
        m_deviceIO->setMidiPorts(std::move(midiPorts));
        // Controller output, short messages and SysEx alike, leaves through
        // the MIDI object: the engine's queue or its send thread.
        DeviceIOManager::Outputs outputs;
        outputs.midi = [this](const Hcy::AB::MidiEvent& event) { return m_midi && m_midi->send(event); };
        outputs.sysEx = [this](const Hcy::AB::SysExRecordShared& event) { return m_midi && m_midi->sendSysEx(event); };
        m_deviceIO->setOutputs(std::move(outputs));
        // MIDI devices time their input by the audio's frame position.
        m_deviceIO->setEngineClock(
            [this]() -> int64_t {
                SorvaneAudio* audio = getAudio();
                return audio ? int64_t(audio->deviceFramesTotal()) + int64_t(audio->getFrameTime()) : 0;
            },
            [this]() -> double {
                SorvaneAudio* audio = getAudio();
                return audio ? double(audio->sampleRate()) : 0.0;
            });
        m_deviceIO->setProcessedFrames([this]() -> int64_t {
            SorvaneAudio* audio = getAudio();
            return audio ? int64_t(audio->deviceFramesTotal()) : -1;
        });
        m_deviceIO->watchControls();
        // Every HID interface the user may open becomes a HID port; devices
        // plugged in later arrive through the device notification.
        m_deviceIO->setHid(std::make_unique<SorvaneHID>());
        // The maker's controllers through the hardware service, when one
        // runs (or is named to be started).
        SorvaneHWL::setLauncher(
            [](const std::string& program) { return ::startProgramWithArguments(program, {}); });
        m_deviceIO->setHwl(std::make_unique<SorvaneHWL>());
        m_deviceIO->rescanPorts();
        m_deviceIO->logTypesAndPorts();
    } catch (const std::exception& error) {
        writeLog(kLogError, std::string("The device-I/O manager could not be made: ") + error.what());
        showStartMessage(StringTable::lookup(kDeviceIOMessage));
        return false;
    }
    return true;
}

void SorvaneApp::createDeviceMonitor()
{
    if (m_deviceMonitor) return;
    // What the first scan found goes to the log: the start's record of the
    // USB devices the audio interfaces could use.
    DeviceIO::DeviceMonitoring::DeviceMonitor::setFirstScanHook(&DeviceIO::DeviceMonitoring::logUsbDevices);
    m_deviceMonitor = std::make_unique<DeviceIO::DeviceMonitoring::DeviceMonitor>();
}

void SorvaneApp::createCalibrationAssistant()
{
    if (!m_calibration) m_calibration = std::make_unique<CalibrationAssistant>(*this);
}

DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration::CalibrationWizard* SorvaneApp::calibrationAssistant() const
{
    return m_calibration ? &m_calibration->wizard : nullptr;
}

void SorvaneApp::startApplicationTimer()
{
    if (m_tick) return;
    // Interval 0: every base tick, taken before any other subscription.
    setBaseTick(kTickMs);
    m_tick = startTimer(0);
}

void SorvaneApp::stopApplicationTimer()
{
    m_tickEnabled = false;
    if (m_tick) stopTimer(m_tick);
    m_tick = nullptr;
}

void SorvaneApp::applyRegistryLanguage()
{
    SettingsStore* settings = getSettings();
    Hcy::GP::String name;
    if (!settings || !Hcy::GP::Registry::readString(kLanguageValue, u"", name, 2)) return;
    const int32_t index = StringTable::findLanguage(Hcy::GP::toUtf8(name).c_str());
    if (index >= 0) settings->setValue(kLanguageSetting, SettingValue(index), true);
}

void SorvaneApp::showMainWindow()
{
    m_mainWindow->setVisible(true);
    m_mainWindow->setFocus();
    m_mainWindow->bringToTop();
    Hcy::UIA::Size client;
    m_mainWindow->getSize(client, true);
    m_mainWindow->layoutForSize(client);
    m_mainWindow->setIcon(nullptr, kIconId);
    // The splash stays above the main window until it closes, also where
    // no window manager keeps a topmost window on top.
    if (m_splash) m_splash->bringToTop();
    setLiveMode(m_liveMode);
    if (LayoutManager* layouts = LayoutManager::instance()) layouts->addSink(m_mainMenu.get());
    if (Control* select = SorvaneEngine::getControls()->control(kSelectLayoutControl))
        select->registerSink(this, ControlChange::All, 0);
    rebuildLayoutsMenu();
}

void SorvaneApp::onStartupComplete()
{
    m_stepStart = Hcy::GP::queryPerformanceCounter();
    runSettingsUpdateStage();
    stepDone("settings files updated");
    if (SmartPtr<ContentCollectionMgr> collection = getCollectionMgr()) createStandardLists(*collection);
    stepDone("standard lists");
    if (CallbackSink* sinks = getAppBaseSinks())
        sinks->notify([](void* sink) { static_cast<IAppBaseSink*>(sink)->onCollectionLoaded(); });
    stepDone("collection loaded told");
    if (!m_started) {
        m_started = true;
        // A first run takes the defaults, once the settings-files stage has
        // installed them. A settings file without a completed set-up is kept
        // as it is: every file written before there were defaults to restore
        // says so, and its settings are the user's.
        if (settingsNeedDefaults())
            restoreDefaultSettings(0, !(m_settingsFile && m_settingsFile->noBackupBeforeDefaults()));
        stepDone("default settings");
        if (m_audio) m_deviceStart.open(*m_audio, m_audioSettings);
        enableAudioDeviceControl();
        stepDone("audio device of the start");
        openStartTrack();
        writeLog(kLogInfo, std::string_view(kStartCompletedLine));
        // What the start freed (the collection read's texts and buffers,
        // most of it in the arenas of the threads that indexed it) goes
        // back to the system instead of staying resident for the whole run:
        // about 17 MB with 100,000 tracks.
        ::malloc_trim(0);
    }
    // The preferences asked for while the program started open now.
    if (m_preferencesRequested) {
        m_preferencesRequested = false;
        const int32_t page = std::exchange(m_requestedPreferencesPage, -1);
        presentPreferences(true, page);
    }
    // The background jobs run from here on (the worker reports to no
    // indicator while the main window has none).
    if (m_jobs && !isShuttingDown()) m_jobs->startRunning(nullptr);
    // The devices take keyboard input from now until quitting begins.
    if (m_deviceIO && !isShuttingDown()) {
        m_deviceIO->setInputActive(true);
        // Known controllers plugged in get their devices from now on.
        m_deviceIO->setUpdateFlag(true);
        // Outputs held back during the start go out (or on a later tick,
        // once the audio runs).
        m_deviceIO->flushDeviceOutputs();
    }
}

ASyncJobThread& SorvaneApp::createJobThread()
{
    if (!m_jobThread) m_jobThread = std::make_unique<ASyncJobThread>();
    return *m_jobThread;
}

RefPtr<ContentListAccessorBase> SorvaneApp::createListAccessor(const SmartPtr<ContentList>& list)
{
    RefPtr<ContentListAccessorBase> accessor(new ContentListAccessorBase(this));
    accessor->setList(list, nullptr, true);
    return accessor;
}

SorvanePaths& SorvaneApp::createFolderTable()
{
    if (!m_folders) m_folders = std::make_unique<SorvanePaths>();
    return *m_folders;
}

namespace {

// The tasks work in the folders of the table as they are now.
void takeFolders(ApplicationProgressTasks& tasks)
{
    if (const SorvanePaths* paths = SorvanePaths::instance()) tasks.setFolders(ProgressTaskFolders::of(*paths));
}

} // namespace

void SorvaneApp::runCollectionLoadStage()
{
    createCollections();
    takeFolders(*m_progressTasks);
    m_progressTasks->runCollectionLoadStage();
    if (!isQuitRequested()) Hcy::UIA::postAsyncEvent(getAsyncId(), Hcy::UIA::EventCommand, kCommandCollectionLoaded);
}

void SorvaneApp::runFlushStage() { m_progressTasks->runFlushStage(); }

void SorvaneApp::runSettingsUpdateStage()
{
    takeFolders(*m_progressTasks);
    m_progressTasks->runSettingsUpdateStage();
}

void SorvaneApp::storeCollection()
{
    // A program whose start-up failed never writes its collection.
    if (!m_started) return;
    takeFolders(*m_progressTasks);
    m_progressTasks->runCollectionStoreStage();
}

void SorvaneApp::postStoreCollection()
{
    invokeInGuiThread([this] { storeCollection(); });
}

void SorvaneApp::buildMenuBar()
{
    m_mainMenu = std::make_unique<MainMenu>([this] {
        const Control* select = SorvaneEngine::getControls()->control(kSelectLayoutControl);
        return select ? select->currentValue(0).payload.i : -1;
    });
    setMenuBar(m_mainMenu->build());
}

void SorvaneApp::rebuildLayoutsMenu()
{
    if (m_mainMenu) m_mainMenu->rebuildLayoutsMenu(LayoutManager::instance());
}

FrameWindow* SorvaneApp::createMainWindow()
{
    // The window holds its view in these controls from the start, and its
    // panel forms reach the engine through the panel engine.
    ViewControls::registerControls(*SorvaneEngine::getControls());
    if (!m_panelEngine) m_panelEngine = std::make_unique<AppPanelEngine>(*this);
    auto window = std::make_unique<FrameWindow>(this, m_panelEngine.get());
    window->setCaptureOnButton(true);
    window->setResourceManager(getResourceManager());
    if (!window->setup()) return nullptr;
    // The skin's fonts in the scheme from the start: the settings' typeface
    // and list size when they are read already, else their defaults; the
    // settings applied later give the stored ones.
    Hcy::GP::String typeface;
    int32_t listSize = int32_t(FrameFontScheme::kDefaultSize);
    if (SettingsStore* settings = getSettings()) {
        SettingValue value;
        if (settings->getValue("View.Font", value)) typeface = value.text();
        if (settings->getValue("View.FontSize", value)) listSize = value.intValue();
    }
    window->applyFontScheme(typeface, listSize > 0 ? uint32_t(listSize) : 0u);
    m_mainWindow = std::move(window);
    return m_mainWindow.get();
}

FrameViewHooks SorvaneApp::frameViewHooks()
{
    FrameViewHooks hooks;
    hooks.ownerHandler = [this](int32_t id) {
        MixerDeckInterface* deck = mixerDeck();
        return deck ? deck->tableHandler(id) : Control::ChangeCallback{};
    };
    // "Fullscreen" is heard by the window itself (its control sink), which
    // takes the stored display mode into account.
    hooks.accessorSets = [this] {
        std::vector<ControlAccessorManager*> sets;
        if (m_deviceIO) {
            for (DeviceIOBase* device : m_deviceIO->devices())
                if (device) sets.push_back(&device->bridge().manager());
        }
        return sets;
    };
    return hooks;
}

void* SorvaneApp::getMainWindow()
{
    if (!m_mainWindow) return nullptr;
    return reinterpret_cast<void*>(uintptr_t(m_mainWindow->getNativeHandle()));
}

void SorvaneApp::onControlChanged(Control& control, int32_t, const ControlValue& value)
{
    if (control.id() != kSelectLayoutControl) return;
    // The main window's view controls select the layout itself.
    if (m_mainMenu) m_mainMenu->checkLayout(value.payload.i);
}

Hcy::TKL::SplashDialog2* SorvaneApp::createSplashDialog() { return new (std::nothrow) Splash(); }

bool SorvaneApp::showSplash()
{
    m_splash.reset(createSplashDialog());
    if (m_splash && m_splash->show(m_mainWindow.get())) return true;
    m_splash.reset();
    return false;
}

InvokeInGuiThread& SorvaneApp::createInvokeInGuiThread()
{
    m_invoker = std::make_unique<InvokeInGuiThread>();
    return *m_invoker;
}
