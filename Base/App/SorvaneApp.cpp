#include "Base/App/SorvaneApp.h"

#include "Base/App/AppControls.h"
#include "Base/App/AppMixerDeck.h"
#include "Base/App/ApplicationJobs.h"
#include "Base/App/MixRecording.h"
#include "Base/App/PersistentControls.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/Timer.h"

#include <cstdlib>
#include <ctime>

SorvaneApp::SorvaneApp()
    : SorvaneEngine(AppMixerDeck::make()), m_collectionFileName(u"collection.kxl"), m_recordingFilePrefix(u"Recording_")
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
    m_channelRequests = std::make_unique<AppMixerDeck::ChannelRequests>(static_cast<MixerDeck&>(*mixerDeck()));
    AppControls::Services services;
    services.recorder = &m_mixRecording->controls();
    services.unloadDeck = [this](int32_t deck, bool) {
        auto* mixer = dynamic_cast<MixerDeck*>(mixerDeck());
        return mixer && mixer->unloadDeck(deck);
    };
    services.autoCrossfadeTime = [this] { return m_autoCrossfadeTime; };
    m_appControls = std::make_unique<AppControls>(*this, std::move(services));
    m_appControls->registerControls();
    setAppBase(this);
}

SorvaneApp::~SorvaneApp()
{
    setAppBase(nullptr);
    m_controlCenter.reset();
    m_appControls.reset();
    m_mixRecording.reset();
    // The mixer deck's threads end before the handler of its requests goes.
    static_cast<MixerDeck*>(mixerDeck())->shutdown();
    m_channelRequests.reset();
    m_jobs.reset();
    if (m_jobThread) m_jobThread->stop();
    m_jobThread.reset();
    stopDeferredDeletion();
}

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

Scheduler* SorvaneApp::getScheduler() { return m_jobs->scheduler(); }

bool SorvaneApp::init()
{
    if (!Hcy::TKL::App::init()) return false;
    // Refused only while other timers run, which then keep their tick.
    setBaseTick(kTickMs);
    m_tick = startTimer(kTickMs);
    m_jobs->startRunning(nullptr);
    m_running = true;
    return true;
}

void SorvaneApp::exit(bool initSucceeded)
{
    if (m_tick) stopTimer(m_tick);
    m_tick = nullptr;
    // Queued tag writes are completed, the rest of the queue dropped.
    if (m_running) m_jobs->shutDown(nullptr);
    m_running = false;
    Hcy::TKL::App::exit(initSucceeded);
}

bool SorvaneApp::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && m_tick && static_cast<Hcy::UIA::TimerEvent*>(event)->handle == m_tick) {
        pollInstanceBlock();
        return true;
    }
    return Hcy::TKL::App::handleEvent(type, event);
}
