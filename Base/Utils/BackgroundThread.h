#pragma once
// The background thread: one idle-priority thread ("BackgroundThread") that
// calls every registered BackgroundThreadSink in passes. After a pass it
// asks the sinks whether work is left: while one says so the next pass
// follows about 50 ms later (50 ms plus the length of the pass); otherwise
// the thread sleeps until wake() (a producer that queued work) or stop(), so
// a program at rest takes no wake-ups here. It runs on the second processor
// when there is more than one. The whole pass holds the sink list's lock, so
// registrations that must wait, and stop(), wait for a running pass to end.

#include <atomic>
#include <memory>

#include "Base/Utils/RefCount.h"
#include "libs/gp/Thread.h"

class BackgroundThread;

class BackgroundThreadSink {
public:
    virtual ~BackgroundThreadSink() = default;
    // Every pass, on the background thread.
    virtual void process(BackgroundThread* thread) = 0;
    // Once, when the thread is being stopped, on the stopping thread.
    virtual void onStop(BackgroundThread* thread) = 0;
    // After each pass, on the background thread: whether another pass is
    // wanted without a wake() (work left that may only run later). A sink
    // that cannot tell keeps the thread passing every 50 ms.
    virtual bool hasPendingWork() { return true; }
};

class BackgroundThread final : public RefCount, public Hcy::GP::Thread {
public:
    static constexpr const char* kThreadName = "BackgroundThread";
    static constexpr int kPassIntervalMs = 50;

    // Starts the thread at once. `context` is kept for the owner (the
    // application passes null).
    explicit BackgroundThread(void* context);
    // Does not stop the thread: the owner calls stop() first.
    ~BackgroundThread() override;

    // Any thread; applied at the start of the next pass (an added sink wakes
    // the thread). A removal made while a pass runs on another thread
    // returns once the sink can no longer be called.
    void addSink(BackgroundThreadSink* sink);
    void removeSink(BackgroundThreadSink* sink);

    // Tells every sink onStop, marks the thread stopped and waits for it to
    // end. Nothing on a second call.
    void stop();
    // Any thread: a pass soon (at once when the thread sleeps, right after
    // the running pass otherwise). Producers call it when they queue work.
    void wake() { m_wake.set(); }
    bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }
    void* context() const { return m_context; }
    // Passes run so far.
    uint64_t passCount() const { return m_passes.load(std::memory_order_acquire); }

    void run() override;

private:
    struct Sinks;
    std::unique_ptr<Sinks> m_sinks;
    void* m_context;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<uint64_t> m_passes{0};
    Hcy::GP::Event m_wake; // wake() and stop(): ends the pause or the sleep
};
