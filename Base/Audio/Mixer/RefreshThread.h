#pragma once
// The mixer deck's "RefreshThread": every 20 ms lets every mixer element
// decode ahead into its stream buffers (the owner's refreshElements), then
// runs at most one job of its own queue, so queued work delays a tick by
// one job at most. Posting does not cut a tick short: a job runs within
// about 20 ms. When the load thread holds requests from the audio thread,
// the tick wakes it.
//
// Sleep: an idle program has nothing to refresh, and 50 wake-ups a second
// for nothing cost more than the rest of the idle process. After
// kQuietTicksBeforeSleep ticks in a row in which the owner's elements were
// at rest (elementsAtRest), no engine block was busy (noteBusyBlock), no job
// and no load request waited, the thread waits on a futex without time-out.
// What gives it work wakes it at once: a post, a load request of the audio
// thread, the end of a load job, a busy engine block. Waking is lock-free
// (an atomic exchange, and a futex wake, which never blocks, only when the
// thread sleeps), so the audio thread may wake it.
//
// Started by its owner (the mixer deck, at its first start) with startWith
// and stopped with stop (at its shutdown): the flag is cleared, a sleeping
// thread woken, and the thread, which otherwise wakes by its own 20 ms
// wait, is joined.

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
    // Refresh thread: whether every element rests, so that the tick has
    // nothing to do until something wakes the thread. False unless the
    // owner knows better: the thread then ticks every 20 ms for good.
    virtual bool elementsAtRest() const { return false; }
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
    // Quiet ticks before the thread sleeps: time for what the last busy
    // block left (a GUI tick asked, a write-back, a requested job) to be
    // taken by a tick first.
    static constexpr int32_t kQuietTicksBeforeSleep = 5;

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

    // Any thread but the audio thread: appends the job; wakes a sleeping
    // thread, an awake one takes it at its next tick.
    void post(const JobFunction& job)
    {
        m_jobs.pushLocked(job);
        wake();
    }
    // Any thread, the audio thread too (no lock, no allocation; a futex wake
    // only when the thread sleeps): a sleeping thread ticks at once.
    void wake();
    // Audio thread: the block just run had work for the tick (something
    // sounds, a control changed): keeps the thread awake, wakes it when it
    // sleeps. One load while the flag is already up.
    void noteBusyBlock();
    // Whether the thread waits without time-out now (any thread).
    bool isAsleep() const { return m_sleepState.load(std::memory_order_acquire) == kAsleep; }
    // How often it went to sleep (any thread).
    uint64_t sleeps() const { return m_sleeps.load(std::memory_order_relaxed); }

    void run() override;

private:
    static constexpr uint32_t kAwake = 0;
    static constexpr uint32_t kAsleep = 1;

    // Nothing to do now: no busy block since the last look, no job and no
    // load request waiting, every element at rest.
    bool nothingToDo();
    // Waits on the futex until woken or stopped.
    void sleep();

    ElementRefresher* m_owner = nullptr;
    LoadThread* m_loadThread = nullptr;
    Hcy::GP::Event m_wake{false};
    JobQueue m_jobs;
    std::atomic<bool> m_running{false};
    // The futex word: kAsleep while the thread waits without time-out.
    std::atomic<uint32_t> m_sleepState{kAwake};
    // Set by busy engine blocks, taken by each tick.
    std::atomic<bool> m_busy{false};
    std::atomic<uint64_t> m_sleeps{0};
    int32_t m_quietTicks = 0; // refresh thread
};
