#include "Base/App/SorvaneApp.h"

#include "Base/App/ApplicationJobs.h"
#include "Base/App/MixRecording.h"
#include "Base/App/ProgressTasks.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/JobThread.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/Events.h"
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
    createJobThread();
    m_jobs = std::make_unique<ApplicationJobs>(this);
    m_mixRecording = std::make_unique<MixRecording>(this);
    m_progressTasks = std::make_unique<ApplicationProgressTasks>(m_jobs.get());
    setAppBase(this);
}

SorvaneApp::~SorvaneApp()
{
    setAppBase(nullptr);
    m_controlCenter.reset();
    m_mixRecording.reset();
    m_progressTasks.reset();
    m_jobs.reset();
    m_collection = nullptr;
    if (m_jobThread) m_jobThread->stop();
    m_jobThread.reset();
    stopDeferredDeletion();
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
    if (m_running) runFlushStage();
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
    if (!m_folderTable) m_folderTable = std::make_unique<SorvanePaths>();
    return *m_folderTable;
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
    if (!m_collection) {
        m_collection = ContentCollectionMgr::create(this, true);
        m_progressTasks->setCollection(m_collection);
    }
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
    if (!m_startupCompleted) return;
    takeFolders(*m_progressTasks);
    m_progressTasks->runCollectionStoreStage();
}

void SorvaneApp::postStoreCollection()
{
    invokeInGuiThread([this] { storeCollection(); });
}
