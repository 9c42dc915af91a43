#pragma once
// The mixer deck's "RefreshThread": every 20 ms lets every mixer element
// decode ahead into its stream buffers (the owner's refreshElements), then
// runs at most one job of its own queue, so queued work delays a tick by
// one job at most. Posting does not wake it: a job runs within about 20 ms.
// When the load thread holds requests from the audio thread, the tick
// wakes it.
//
// Started by its owner (the mixer deck, at its first start) with startWith
// and stopped with stop (at its shutdown): the flag is cleared and the
// thread, which wakes by its own 20 ms wait, is joined.

#include "Base/Utils/JobThread.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <cstdint>

class LoadThread;

// The owner's side: refreshes every element's stream loader.
class ElementRefresher {
public:
    virtual ~ElementRefresher() = default;
    virtual void refreshElements(bool force) = 0;
};

// The time between element refreshes (the owner's lastRefreshMs): a tick
// 10 ms or less after the last refresh does nothing and the time keeps
// counting from that refresh; a longer one refreshes with the time passed,
// at most 100 ms; a forced refresh (engine blocks run off-line) counts 20.
class ElementRefreshClock {
public:
    static constexpr uint32_t kForcedMs = 20;
    static constexpr uint32_t kMinimumMs = 10;
    static constexpr uint32_t kMaximumMs = 100;

    // The milliseconds to refresh with, or 0 for none.
    uint32_t take(bool force, uint32_t nowMs);
    // With the performance counter's millisecond clock.
    uint32_t take(bool force);
    uint32_t lastRefreshMs() const { return m_lastRefreshMs.load(std::memory_order_relaxed); }
    static uint32_t nowMs();

private:
    // The refresh thread and the recording render both take from it.
    std::atomic<uint32_t> m_lastRefreshMs{0};
};

class RefreshThread : public Hcy::GP::Thread {
public:
    static constexpr const char* kThreadName = "RefreshThread";
    static constexpr int32_t kTickMs = 20;

    RefreshThread() = default;
    ~RefreshThread() override;

    // Starts the thread unless it runs: flag set first, then the thread
    // named "RefreshThread".
    bool startWith(ElementRefresher* owner);
    // Clears the flag and waits for the thread without time-out. Not from a
    // job.
    void stop();
    bool isRunningFlagSet() const { return m_running.load(std::memory_order_acquire); }
    // The load thread this tick wakes while it holds requests. Before start.
    void setLoadThread(LoadThread* loadThread) { m_loadThread = loadThread; }

    // Any thread but the audio thread: appends the job without waking.
    void post(const JobFunction& job) { m_jobs.pushLocked(job); }

    void run() override;

private:
    ElementRefresher* m_owner = nullptr;
    LoadThread* m_loadThread = nullptr;
    Hcy::GP::Event m_wake{false};
    JobQueue m_jobs;
    std::atomic<bool> m_running{false};
};
