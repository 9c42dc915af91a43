#include "Base/Utils/BackgroundThread.h"

#include <pthread.h>
#include <sched.h>

#include "Base/Utils/CallbackSink.h"

struct BackgroundThread::Sinks {
    CallbackSink list{true};
};

namespace {

// Background work keeps off the first processor, where the GUI and most
// interrupts run: the thread is bound to the second processor it may use.
// With a single usable processor the affinity is left as it is.
void bindToSecondProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    if (CPU_COUNT(&allowed) < 2) return;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (++seen == 2) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one); // failure is ignored
            return;
        }
    }
}

} // namespace

BackgroundThread::BackgroundThread(void* context)
    : m_sinks(std::make_unique<Sinks>()), m_context(context)
{
    start(kThreadName, toOsPriority(ClassIdle));
}

BackgroundThread::~BackgroundThread()
{
    // The owner should have called stop(); a thread still running here would
    // go on using this object after it is freed, so it is ended (without the
    // onStop pass: the sinks may be gone).
    if (!m_stopped.exchange(true)) {
        m_wake.set();
        if (!identity().equals(Hcy::GP::ThreadId::current())) join();
    }
}

void BackgroundThread::addSink(BackgroundThreadSink* sink)
{
    m_sinks->list.addSink(sink);
    wake();
}

void BackgroundThread::removeSink(BackgroundThreadSink* sink)
{
    m_sinks->list.removeSink(sink);
}

void BackgroundThread::stop()
{
    if (m_stopRequested.exchange(true)) return;
    m_sinks->list.notify([this](void* s) { static_cast<BackgroundThreadSink*>(s)->onStop(this); });
    m_stopped.store(true, std::memory_order_release);
    m_wake.set();
    join();
}

void BackgroundThread::run()
{
    // No COM here: sinks need no apartment set-up on Linux.
    bindToSecondProcessor();
    while (!m_stopped.load(std::memory_order_acquire)) {
        // The list's lock is held for the whole pass and the question after
        // it. A wake() that comes meanwhile leaves the event set, so the
        // wait below returns at once and no queued work is slept over.
        bool pending = false;
        m_sinks->list.notify([this, &pending](void* s) {
            auto* sink = static_cast<BackgroundThreadSink*>(s);
            sink->process(this);
            if (sink->hasPendingWork()) pending = true;
        });
        m_passes.fetch_add(1, std::memory_order_acq_rel);
        m_wake.waitFor(pending ? kPassIntervalMs : -1);
    }
}
