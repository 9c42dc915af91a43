#pragma once
// Set-up of the job scheduler's tests: a real scheduler that the collection
// reaches as its engine's, a manager owned by the test's thread (the GUI
// thread of the program), tracks of that manager at real files (read and
// written by the title codec of TrackFileTestSupport.h), and worker steps
// run on a thread of their own while the test's thread pumps the manager's
// commits, as the background thread and the GUI tick do.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/Scheduler.h"
#include "Base/Utils/LockedCountMap.h"
#include "Base/Utils/ProgressIndicator.h"
#include "tests/Base/Database/TrackFileTestSupport.h"

namespace SchedulerTest {

using namespace TrackFileTest;

// What the worker showed, one line per setText (with the range and position
// that followed it).
class RecordingIndicator : public ProgressIndicator {
public:
    void setText(const String& text) override
    {
        std::lock_guard<std::mutex> held(lock);
        texts.push_back(Hcy::GP::toUtf8(text));
    }
    void setRange(int32_t steps) override { range = steps; }
    void setPosition(int32_t step) override { position = step; }
    std::vector<std::string> shown()
    {
        std::lock_guard<std::mutex> held(lock);
        return texts;
    }
    std::mutex lock;
    std::vector<std::string> texts;
    std::atomic<int32_t> range{-1}, position{-1};
};

// A gate a job waits at: the worker signals that it arrived and waits until
// the test opens it.
class Gate {
public:
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(held, [&] { return m_open; });
    }
    bool waitForArrival(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> held(m_lock);
        return m_changed.wait_for(held, limit, [&] { return m_arrived; });
    }
    void open()
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

inline Scheduler*& currentRealScheduler()
{
    static Scheduler* scheduler = nullptr;
    return scheduler;
}
inline Scheduler* realSchedulerOf(IAppBase*) { return currentRealScheduler(); }
// The id of the track being recorded (0: none).
inline std::atomic<uint32_t>& recordingTarget()
{
    static std::atomic<uint32_t> id{0};
    return id;
}
inline bool entryInUseOf(IAppBase* engine, uint32_t id) { return engine->isEntryInUse(id); }
inline bool entryNotRecordingOf(IAppBase*, uint32_t id) { return recordingTarget().load() != id; }

class SchedulerFixture : public WithManager<TrackFileFixture> {
protected:
    void SetUp() override
    {
        WithManager<TrackFileFixture>::SetUp();
        scheduler = RefPtr<Scheduler>(new Scheduler(&engine));
        currentRealScheduler() = scheduler.get();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getScheduler = &realSchedulerOf;
        hooks.isEntryInUse = &entryInUseOf;
        hooks.isEntryNotRecording = &entryNotRecordingOf;
        setCollectionEngineHooks(hooks);
        engine.mainCollection = manager;
        scheduler->setRunning(true);
    }
    void TearDown() override
    {
        currentRealScheduler() = nullptr;
        recordingTarget() = 0;
        scheduler.reset();
        deleteQueuedObjects(false);
        WithManager<TrackFileFixture>::TearDown();
    }

    // A stored track of the manager at a new file holding the title, as
    // loaded and checked: verified, present, its stamp stored. The live
    // entry.
    SmartPtr<ContentEntryTrack> addTrack(const std::string& name, const std::string& title = "")
    {
        const fs::path file = dir.write(name, title.empty() ? name : title);
        SmartPtr<ContentEntryTrack> track = storedTrack(file);
        manager->commitChange(track, 0);
        return live(track->getLocationId());
    }
    SmartPtr<ContentEntryTrack> live(uint32_t id)
    {
        SmartPtr<ContentEntry> entry = manager->lookupEntry(id);
        return entry ? entry->asTrack() : nullptr;
    }
    bool queue(const SmartPtr<ContentEntryTrack>& track, JobKind kind, int32_t priority = -1, bool preempt = false)
    {
        return scheduler->addJob(manager, track->getLocationId(), kind, priority, preempt);
    }
    std::string fileText(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts a worker step on a thread of its own.
    void startStep()
    {
        m_stepDone = false;
        m_step = std::thread([this] {
            scheduler->workerFunc(nullptr);
            m_stepDone = true;
        });
    }
    // Pumps the manager's commits (this is its owner thread) until the step
    // has ended.
    void finishStep()
    {
        while (!m_stepDone.load()) {
            manager->processCommits();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_step.join();
        manager->processCommits();
    }
    void stepInBackground()
    {
        startStep();
        finishStep();
    }
    bool stepRunning() const { return !m_stepDone.load(); }

    // The order in which a step (run on this thread) takes the queued jobs,
    // as (entry id, priority).
    std::vector<std::pair<uint32_t, int32_t>> drainOrder()
    {
        std::vector<std::pair<uint32_t, int32_t>> order;
        SchedulerJob job;
        while (scheduler->popNextJob(job)) order.emplace_back(job.entryId, job.priority);
        return order;
    }

    RefPtr<Scheduler> scheduler;

private:
    std::thread m_step;
    std::atomic<bool> m_stepDone{true};
};

} // namespace SchedulerTest
