#pragma once
// The background thread: one idle-priority thread ("BackgroundThread") that
// calls every registered BackgroundThreadSink about every 50 ms (50 ms plus
// the length of the pass). It runs on the second processor when there is
// more than one. The whole pass holds the sink list's lock, so registrations
// that must wait, and stop(), wait for a running pass to end.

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

    // Any thread; applied at the start of the next pass. A removal made while
    // a pass runs on another thread returns once the sink can no longer be
    // called.
    void addSink(BackgroundThreadSink* sink);
    void removeSink(BackgroundThreadSink* sink);

    // Tells every sink onStop, marks the thread stopped and waits for it to
    // end. Nothing on a second call.
    void stop();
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
    Hcy::GP::Event m_wake; // cuts the pause short when stopping
};
