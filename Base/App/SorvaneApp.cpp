#include "Base/App/SorvaneApp.h"

#include "Base/App/ApplicationJobs.h"
#include "Base/App/MainMenu.h"
#include "Base/App/MixRecording.h"
#include "Base/App/Splash.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/MillisecondClock.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Frame/LayoutManager.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/Timer.h"

#include <cstdlib>
#include <new>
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
    setAppBase(this);
}

SorvaneApp::~SorvaneApp()
{
    if (Control* select = SorvaneEngine::getControls()->control(kSelectLayoutControl)) select->unregisterSink(this);
    if (LayoutManager* layouts = LayoutManager::instance(); layouts && m_mainMenu) layouts->removeSink(m_mainMenu.get());
    m_splash.reset();
    m_mainWindow.reset();
    m_mainMenu.reset();
    m_invoker.reset();
    setAppBase(nullptr);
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
    m_mixRecording->createBroadcastRecorder();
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
    m_splash.reset();
    m_mainWindow.reset();
    Hcy::TKL::App::exit(initSucceeded);
}

bool SorvaneApp::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && m_tick && static_cast<Hcy::UIA::TimerEvent*>(event)->handle == m_tick) {
        pollInstanceBlock();
        if (m_splash && m_splash->closeIfDue(m_started, Hcy::UIA::MillisecondClock::now())) m_splash.reset();
        return true;
    }
    return Hcy::TKL::App::handleEvent(type, event);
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
    auto window = std::make_unique<FrameWindow>(this);
    window->setCaptureOnButton(true);
    window->setResourceManager(getResourceManager());
    if (!window->setup()) return nullptr;
    m_mainWindow = std::move(window);
    return m_mainWindow.get();
}

void* SorvaneApp::getMainWindow()
{
    if (!m_mainWindow) return nullptr;
    return reinterpret_cast<void*>(uintptr_t(m_mainWindow->getNativeHandle()));
}

void SorvaneApp::onControlChanged(Control& control, int32_t, const ControlValue& value)
{
    if (control.id() == kSelectLayoutControl && m_mainMenu) m_mainMenu->checkLayout(value.payload.i);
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
