#include "libs/gp/Thread.h"

#include "libs/gp/CrashLog.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "libs/gp/KernelObject.h"

namespace Hcy::GP {

// ---- priorities ----------------------------------------------------------------

int32_t ThreadDefinitions::toOsPriority(int32_t priorityClass)
{
    switch (priorityClass) {
    case ClassNormal: return PriorityNormal;
    case ClassHighest: return PriorityHighest;
    case ClassLowest: return PriorityLowest;
    case ClassTimeCritical:
    case ClassTimeCriticalMidi: return PriorityTimeCritical;
    case ClassIdle: return PriorityIdle;
    case ClassBelowNormal:
    case ClassBelowNormalAlt: return PriorityBelowNormal;
    default: return PriorityNormal;
    }
}

namespace {

constexpr int kFifoPriority = 70; // below the JACK server's own threads

pid_t kernelThreadId() { return pid_t(::syscall(SYS_gettid)); }

int niceFor(int32_t osPriority)
{
    if (osPriority >= ThreadDefinitions::PriorityHighest) return -5;
    if (osPriority == ThreadDefinitions::PriorityAboveNormal) return -2;
    if (osPriority == ThreadDefinitions::PriorityNormal) return 0;
    if (osPriority == ThreadDefinitions::PriorityBelowNormal) return 5;
    return 10; // lowest and anything between lowest and idle
}

std::atomic<bool> g_idleRunsNormal{false};

// Best effort: whatever the OS refuses is left as it was.
bool applyPriority(pthread_t thread, pid_t tid, int32_t osPriority)
{
    if (osPriority <= ThreadDefinitions::PriorityIdle && g_idleRunsNormal.load(std::memory_order_relaxed))
        osPriority = ThreadDefinitions::PriorityNormal;
    sched_param param{};
    if (osPriority >= ThreadDefinitions::PriorityTimeCritical) {
        const int low = sched_get_priority_min(SCHED_FIFO);
        const int high = sched_get_priority_max(SCHED_FIFO);
        param.sched_priority = kFifoPriority < low ? low : (kFifoPriority > high ? high : kFifoPriority);
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) return true;
        // Not allowed to run real-time: the best an ordinary thread can get.
        ::setpriority(PRIO_PROCESS, id_t(tid), -10);
        return false;
    }
    if (osPriority <= ThreadDefinitions::PriorityIdle) {
        param.sched_priority = 0;
        return pthread_setschedparam(thread, SCHED_IDLE, &param) == 0;
    }
    param.sched_priority = 0;
    bool ok = pthread_setschedparam(thread, SCHED_OTHER, &param) == 0;
    ok = ::setpriority(PRIO_PROCESS, id_t(tid), niceFor(osPriority)) == 0 && ok;
    return ok;
}

// The object behind a thread handle. The body waits at a gate until the
// creator has stored the identity and applied the priority: the thread is
// "created suspended".
class ThreadObject final : public KernelObject {
public:
    explicit ThreadObject(Thread* t) : KernelObject(Kind::Thread), thread(t) {}
    ~ThreadObject() override
    {
        if (!joinable) return;
        // Join a thread that has ended (it is only leaving its start routine);
        // one still running, or this very thread, goes on detached.
        if (!pthread_equal(pthread, pthread_self()) && ended)
            pthread_join(pthread, nullptr);
        else
            pthread_detach(pthread);
    }

    // Waits until the OS thread has left its start routine and is gone, once
    // its body has ended (the handle is signalled): the body's end alone
    // leaves the thread running for a moment, detached when it drops the
    // last reference. Not for the thread itself.
    void joinEnded()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!joinable || !ended || pthread_equal(pthread, pthread_self())) return;
            joinable = false;
        }
        pthread_join(pthread, nullptr);
    }

    Thread* thread;
    pthread_t pthread{};
    bool joinable = false;
    bool ended = false;
    pid_t tid = 0;
    bool tidKnown = false;
    bool released = false;

    static void* trampoline(void* argument)
    {
        auto* self = static_cast<ThreadObject*>(argument);
        Thread* thread;
        {
            std::unique_lock<std::mutex> hold(self->m_mutex);
            self->tid = kernelThreadId();
            self->tidKnown = true;
            self->m_changed.notify_all();
            self->m_changed.wait(hold, [self] { return self->released; });
            thread = self->thread;
        }
        threadEntry(thread); // may delete the Thread object (auto-delete)
        {
            std::lock_guard<std::mutex> hold(self->m_mutex);
            self->ended = true;
        }
        self->signal();
        self->releaseReference(); // the running thread's own reference
        return nullptr;
    }
};

// Stands for an existing thread this library did not create (the main
// thread); waiting on it waits for ever.
class ForeignThreadObject final : public KernelObject {
public:
    ForeignThreadObject() : KernelObject(Kind::Thread) {}
};

KernelObject* currentThreadPseudoHandle()
{
    static KernelObject pseudo(KernelObject::Kind::CurrentThread);
    return &pseudo;
}

} // namespace

void setIdlePriorityRunsNormal(bool on) { g_idleRunsNormal.store(on, std::memory_order_relaxed); }

bool idlePriorityRunsNormal() { return g_idleRunsNormal.load(std::memory_order_relaxed); }

bool setCurrentThreadPriority(int32_t osPriority)
{
    return applyPriority(pthread_self(), kernelThreadId(), osPriority);
}

namespace {

// The calling thread's priority as an OS priority value; false when the OS
// could not tell.
bool readCurrentThreadPriority(int32_t& priority)
{
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        priority = ThreadDefinitions::PriorityTimeCritical;
        return true;
    }
    if (policy == SCHED_IDLE) {
        priority = ThreadDefinitions::PriorityIdle;
        return true;
    }
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(kernelThreadId()));
    if (errno != 0) return false;
    if (nice <= -5)
        priority = ThreadDefinitions::PriorityHighest;
    else if (nice < 0)
        priority = ThreadDefinitions::PriorityAboveNormal;
    else if (nice == 0)
        priority = ThreadDefinitions::PriorityNormal;
    else if (nice <= 5)
        priority = ThreadDefinitions::PriorityBelowNormal;
    else
        priority = ThreadDefinitions::PriorityLowest;
    return true;
}

} // namespace

int32_t currentThreadPriority()
{
    int32_t priority = ThreadDefinitions::PriorityNormal;
    readCurrentThreadPriority(priority);
    return priority;
}

void SavedThreadPriority::save() { valid = readCurrentThreadPriority(priority); }

void SavedThreadPriority::restore() { setCurrentThreadPriority(priority); }

// ---- identities ----------------------------------------------------------------

uint32_t currentThreadId() { return uint32_t(kernelThreadId()); }

ThreadId ThreadId::current()
{
    ThreadId id;
    id.handle = currentThreadPseudoHandle();
    id.id = currentThreadId();
    return id;
}

bool ThreadId::equals(const ThreadId& other) const
{
    if (!handle || !other.handle) return handle == other.handle;
    return id == other.id;
}

// ---- threads ---------------------------------------------------------------------

Thread::~Thread() = default;

bool Thread::start(const std::string& name, int32_t osPriority, uint32_t stackSize)
{
    if (m_identity.handle) return false;
    m_name = name;
    m_priority = osPriority;
    m_stackSize = stackSize;
    return createOsThread(m_identity, this, osPriority, stackSize);
}

bool Thread::createOsThread(ThreadId& identity, Thread* thread, int32_t osPriority, uint32_t stackSize)
{
    auto* object = new (std::nothrow) ThreadObject(thread);
    if (!object) return false;
    object->addReference(); // one for the handle, one for the running thread

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attributes, stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize);
    const int created = pthread_create(&object->pthread, &attributes, &ThreadObject::trampoline, object);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete object;
        return false;
    }
    object->joinable = true;

    pid_t tid;
    {
        std::unique_lock<std::mutex> hold(object->m_mutex);
        object->m_changed.wait(hold, [object] { return object->tidKnown; });
        tid = object->tid;
    }
    identity.handle = object;
    identity.id = uint32_t(tid);
    applyPriority(object->pthread, tid, osPriority);
    {
        // Notified under the lock: once released, the body may run to its end
        // and (with auto-delete) free the object, so nothing may touch it
        // after the lock is given up.
        std::lock_guard<std::mutex> hold(object->m_mutex);
        object->released = true;
        object->m_changed.notify_all();
    }
    return true;
}

void Thread::runGuarded()
{
    // Fatal signals inside the body reach the process's crash handler; the
    // guard gives this thread its own signal stack so that even a stack
    // overflow can be recorded. A C++ exception leaving the body ends the
    // process as an unhandled one would.
    {
        CrashGuard guard;
        run();
    }
    if (m_autoDelete) {
        Handle::closeIfOpen(m_identity.handle);
        m_identity.clear();
        delete this;
    }
}

bool Thread::join()
{
    if (!m_identity.handle) return false;
    if (m_identity.id == currentThreadId()) return false;
    Handle::waitIfOpen(m_identity.handle);
    // Joined, the thread has gone from the process when this returns: a
    // program that joins its threads before it ends has no thread left.
    if (auto* object = dynamic_cast<ThreadObject*>(m_identity.handle)) object->joinEnded();
    Handle::closeIfOpen(m_identity.handle);
    m_identity.clear();
    return true;
}

bool Thread::isRunning() const { return m_identity.handle && !m_identity.handle->isSignalled(); }

bool Thread::hasEnded() const { return m_identity.handle && m_identity.handle->isSignalled(); }

int threadEntry(Thread* thread)
{
    if (!thread) return -1;
    setDebuggerThreadName(thread->name());
    thread->runGuarded();
    return 0;
}

void setDebuggerThreadName(const std::string& name)
{
    // The OS keeps 15 bytes; cut before a UTF-8 continuation byte.
    size_t length = name.size() < 15 ? name.size() : 15;
    if (length < name.size())
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    pthread_setname_np(pthread_self(), name.substr(0, length).c_str());
}

std::string currentOsThreadName()
{
    char buffer[32] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

bool AbortReadyThread::startThread(int32_t priorityClass)
{
    if (m_identity.handle) return false;
    return start(std::string(), toOsPriority(priorityClass), 0);
}

bool AbortReadyThread::abortAndJoin()
{
    requestAbort();
    return join();
}

// ---- the main thread -------------------------------------------------------------

namespace {
std::atomic<MainThread*> g_mainThread{nullptr};
MainThread* g_createdMainThread = nullptr;
bool g_mainThreadStepDone = false;
} // namespace

MainThread::MainThread()
{
    m_identity.handle = new ForeignThreadObject;
    m_identity.id = currentThreadId();
    g_mainThread.store(this, std::memory_order_release);
}

MainThread::~MainThread()
{
    Handle::closeIfOpen(m_identity.handle);
    m_identity.clear();
    MainThread* self = this;
    g_mainThread.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

MainThread* MainThread::instance() { return g_mainThread.load(std::memory_order_acquire); }

bool MainThread::isCurrent()
{
    MainThread* main = instance();
    return main && main->identity().id == currentThreadId();
}

bool createMainThreadObject()
{
    if (g_mainThreadStepDone) return false;
    if (!MainThread::instance()) g_createdMainThread = new MainThread;
    g_mainThreadStepDone = true;
    return true;
}

void deleteMainThreadObject()
{
    if (g_createdMainThread && MainThread::instance() == g_createdMainThread) delete g_createdMainThread;
    g_createdMainThread = nullptr;
    g_mainThread.store(nullptr, std::memory_order_release);
    g_mainThreadStepDone = false;
}

// ---- thread-local flag words -----------------------------------------------------

namespace {

constexpr uint32_t kSlots = 64;

// A word is valid only while its generation matches the slot's, so a slot
// that is freed and allocated again reads 0 on every thread.
struct ThreadWords {
    uint32_t generation[kSlots];
    uint32_t word[kSlots];
};
thread_local ThreadWords t_words = {};

std::atomic<uint32_t> g_slotGeneration[kSlots] = {};
std::atomic<uint64_t> g_slotsInUse{0};
std::atomic<uint32_t> g_threadFlagSlot{0};

} // namespace

namespace ThreadLocal {

uint32_t allocateSlot()
{
    uint64_t used = g_slotsInUse.load(std::memory_order_relaxed);
    for (;;) {
        if (used == ~uint64_t(0)) return 0;
        const uint32_t i = uint32_t(std::countr_one(used));
        if (g_slotsInUse.compare_exchange_weak(used, used | (uint64_t(1) << i), std::memory_order_acq_rel)) {
            g_slotGeneration[i].fetch_add(1, std::memory_order_acq_rel);
            return i + 1;
        }
    }
}

void freeSlot(uint32_t slot)
{
    if (slot == 0 || slot > kSlots) return;
    g_slotGeneration[slot - 1].fetch_add(1, std::memory_order_acq_rel);
    g_slotsInUse.fetch_and(~(uint64_t(1) << (slot - 1)), std::memory_order_acq_rel);
}

uint32_t get(uint32_t slot)
{
    if (slot == 0 || slot > kSlots) return 0;
    const uint32_t i = slot - 1;
    const uint32_t generation = g_slotGeneration[i].load(std::memory_order_relaxed);
    return t_words.generation[i] == generation ? t_words.word[i] : 0;
}

void set(uint32_t slot, uint32_t value)
{
    if (slot == 0 || slot > kSlots) return;
    const uint32_t i = slot - 1;
    t_words.generation[i] = g_slotGeneration[i].load(std::memory_order_relaxed);
    t_words.word[i] = value;
}

} // namespace ThreadLocal

uint32_t threadFlagSlot() { return g_threadFlagSlot.load(std::memory_order_relaxed); }

bool initThreadFlagSlot()
{
    if (threadFlagSlot() != 0) return true;
    const uint32_t slot = ThreadLocal::allocateSlot();
    g_threadFlagSlot.store(slot, std::memory_order_relaxed);
    return slot != 0;
}

void exitThreadFlagSlot()
{
    const uint32_t slot = g_threadFlagSlot.exchange(0, std::memory_order_relaxed);
    ThreadLocal::freeSlot(slot);
}

// Audio thread: one thread-local read and write.
void markAudioThread()
{
    if (const uint32_t slot = threadFlagSlot()) ThreadLocal::set(slot, ThreadLocal::get(slot) | kAudioThreadFlag);
}

// Audio thread: one thread-local read and write.
void unmarkAudioThread()
{
    if (const uint32_t slot = threadFlagSlot()) ThreadLocal::set(slot, ThreadLocal::get(slot) & ~kAudioThreadFlag);
}

// Audio thread: one thread-local read.
bool isAudioThread() { return (ThreadLocal::get(threadFlagSlot()) & kAudioThreadFlag) != 0; }

// ---- timing ----------------------------------------------------------------------

int64_t queryPerformanceCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

uint32_t queryPerformanceFrequency() { return 1000000u; }

int64_t ticksToMilliseconds(int64_t ticks) { return ticks / int64_t(queryPerformanceFrequency() / 1000); }

int64_t elapsedMilliseconds(int64_t start, int64_t end) { return ticksToMilliseconds(end - start); }

void sleepMs(uint32_t milliseconds)
{
    timespec remaining{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void yieldThread() { sched_yield(); }

} // namespace Hcy::GP
