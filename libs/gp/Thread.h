#pragma once
// Threads of the base library: the thread base class every worker derives
// from, the object that stands for the GUI thread, thread identities, the
// per-thread flag word that marks audio threads, thread priorities, and the
// performance counter (microseconds on CLOCK_MONOTONIC).
//
// Stopping a thread, done by its owner in this order: make the body leave its
// loop, Handle::waitIfOpen(identity().handle), Handle::closeIfOpen(...),
// identity().clear(), delete. Thread::join() does the middle three steps.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "libs/gp/CriticalSection.h"

namespace Hcy::GP {

// Priority classes and the OS priority values they map to. The values keep
// the numbering of the classic thread priorities; on Linux they are applied
// as: time-critical -> SCHED_FIFO (when allowed), idle -> SCHED_IDLE, the
// others -> nice values. A priority that cannot be applied is ignored.
class ThreadDefinitions {
public:
    enum PriorityClass : int32_t {
        ClassNormal = 0,
        ClassHighest = 1,
        ClassLowest = 2,
        ClassTimeCritical = 3,
        ClassTimeCriticalMidi = 4,
        ClassIdle = 5,
        ClassBelowNormal = 6,
        ClassBelowNormalAlt = 7,
    };
    enum OsPriority : int32_t {
        PriorityIdle = -15,
        PriorityLowest = -2,
        PriorityBelowNormal = -1,
        PriorityNormal = 0,
        PriorityAboveNormal = 1,
        PriorityHighest = 2,
        PriorityTimeCritical = 15,
    };

    // 0 normal, 1 highest, 2 lowest, 3 and 4 time-critical, 5 idle,
    // 6 and 7 below normal, anything else normal.
    static int32_t toOsPriority(int32_t priorityClass);

protected:
    uint32_t m_stackSize = 0; // bytes; 0 = the default
    int32_t m_priority = PriorityNormal;
};

// Applies an OS priority value to the calling thread; false when the OS
// refused (the caller carries on at the old priority).
bool setCurrentThreadPriority(int32_t osPriority);
// The calling thread's priority as an OS priority value.
int32_t currentThreadPriority();

// Process-wide: while on, an idle priority is applied as normal (SCHED_OTHER,
// nice 0) instead of SCHED_IDLE. Background readers then keep making headway
// when other work fills every processor, where SCHED_IDLE would starve them.
// Off by default; threads started before a change keep their priority. The
// program turns it on at start when SORVANE_IDLE_THREADS is "normal".
void setIdlePriorityRunsNormal(bool on);
bool idlePriorityRunsNormal();

// Identity of an OS thread.
struct ThreadId {
    OsHandle handle = nullptr; // null when there is no thread
    uint32_t id = 0;           // kernel thread id; 0 when there is no thread

    // The calling thread's pseudo-handle (closing it does nothing) and id.
    static ThreadId current();
    // Either handle null: true only when both handles are equal; otherwise
    // compares the ids.
    bool equals(const ThreadId& other) const;
    void clear()
    {
        handle = nullptr;
        id = 0;
    }
};

// The calling thread's kernel id.
uint32_t currentThreadId();

class Thread : public ThreadDefinitions {
public:
    Thread() = default;
    // Neither stops nor waits for the OS thread: the owner joins first.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body.
    virtual void run() = 0;

    // Starts the OS thread once: false, with nothing changed, while the
    // identity holds a handle. `osPriority` is an OS priority value
    // (ThreadDefinitions::toOsPriority of a class). The name is given whole to
    // the object and cut to 15 bytes for the OS.
    bool start(const std::string& name, int32_t osPriority = PriorityNormal, uint32_t stackSize = 0);

    // Creates the OS thread suspended, fills the identity, applies the
    // priority, then lets the body run. False when creation fails.
    static bool createOsThread(ThreadId& identity, Thread* thread, int32_t osPriority,
                               uint32_t stackSize);

    // Runs the body; afterwards, with auto-delete, closes the handle, clears
    // the identity and deletes the object. Runs on the new thread.
    void runGuarded();

    // Waits for the body to end, closes the handle and clears the identity;
    // false when no thread was started. Never call from the thread itself.
    bool join();
    // True while a handle is held and the body has not ended.
    bool isRunning() const;
    // True when a handle is held and the body has ended.
    bool hasEnded() const;

    ThreadId& identity() { return m_identity; }
    const ThreadId& identity() const { return m_identity; }
    const std::string& name() const { return m_name; }
    int32_t priority() const { return m_priority; }
    uint32_t stackSize() const { return m_stackSize; }
    bool autoDelete() const { return m_autoDelete; }
    // Set before start: the object deletes itself after its body returned.
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

protected:
    ThreadId m_identity;
    bool m_autoDelete = false;
    std::string m_name;
};

// The start routine of every thread: -1 for a null thread; otherwise names the
// calling thread, runs the body through runGuarded and returns 0.
int threadEntry(Thread* thread);
// Names the calling thread for debuggers and the OS (cut to 15 bytes, never
// in the middle of a UTF-8 sequence).
void setDebuggerThreadName(const std::string& name);
// The name the OS holds for the calling thread.
std::string currentOsThreadName();

// A thread whose owner asks it to stop through a flag that its body polls.
// Both flags are bytes, so the body can hand the abort flag itself to work
// that polls an abort byte of its own (a parse, a list fill).
class AbortReadyThread : public Thread {
public:
    // The shared start routine: converts the class; only when no handle is
    // held yet, starts with an empty name and the default stack size.
    bool startThread(int32_t priorityClass);

    void requestAbort() { m_abortRequested.store(1, std::memory_order_release); }
    bool isAbortRequested() const { return m_abortRequested.load(std::memory_order_acquire) != 0; }
    void clearAbort() { m_abortRequested.store(0, std::memory_order_release); }
    // The abort byte (non-zero: stop), for work the body hands it to.
    const std::atomic<uint8_t>* abortFlag() const { return &m_abortRequested; }
    // The body's last statement.
    void setFinished() { m_finished.store(1, std::memory_order_release); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire) != 0; }
    // requestAbort, then join.
    bool abortAndJoin();

protected:
    std::atomic<uint8_t> m_abortRequested{0};
    std::atomic<uint8_t> m_finished{0};
};

// The owner's end of an abortable thread it holds: when the holder holds
// one, sets its abort flag, waits without limit for its OS thread to end,
// closes the handle, deletes the thread and empties the holder.
template <class AbortableThread>
void stopAndDeleteThread(std::unique_ptr<AbortableThread>& holder)
{
    if (!holder) return;
    holder->abortAndJoin();
    holder.reset();
}

// Stands for the thread that started the base library (the GUI thread). Its
// constructor takes the calling thread and registers the object; its
// destructor unregisters it.
class MainThread : public Thread {
public:
    MainThread();
    ~MainThread() override;
    void run() override {}

    // The registered main-thread object, or null.
    static MainThread* instance();
    // True on the thread the registered object stands for.
    static bool isCurrent();
};

// Start-up step: false when it already ran; otherwise creates a MainThread
// when none is registered, and returns true.
bool createMainThreadObject();
// Exit step: deletes the main-thread object only when the library created it.
void deleteMainThreadObject();

// The calling thread's priority, saved and restored.
struct SavedThreadPriority {
    bool valid = false;
    int32_t priority = 0;
    void save();
    // Sets the calling thread's priority to the stored value, whatever
    // `valid` says.
    void restore();
};

// ---- per-thread flag words ----------------------------------------------
// Thread-local slots: index 0 means "no slot". A thread's word of a slot
// starts at 0 (also after the slot was freed and allocated again).
namespace ThreadLocal {
uint32_t allocateSlot();       // 0 when no slot is left
void freeSlot(uint32_t slot);
uint32_t get(uint32_t slot);   // 0 for slot 0 or an unallocated slot
void set(uint32_t slot, uint32_t value);
} // namespace ThreadLocal

constexpr uint32_t kAudioThreadFlag = 2;

// The process-wide flag slot (allocated by the library's start-up, freed by
// its exit). 0 while there is none.
uint32_t threadFlagSlot();
bool initThreadFlagSlot();
void exitThreadFlagSlot();

// Audio thread: one thread-local read and write; do nothing without a slot.
void markAudioThread();
void unmarkAudioThread();
// Audio thread: true when the calling thread's word has the audio flag.
bool isAudioThread();

// ---- timing ----------------------------------------------------------------
// Microseconds on CLOCK_MONOTONIC.
int64_t queryPerformanceCounter();
// Ticks per second of the counter (1000000).
uint32_t queryPerformanceFrequency();
inline int64_t performanceCounterDelta(int64_t a, int64_t b) { return b - a; }
inline uint32_t performanceCounterDelta32(int64_t a, int64_t b) { return uint32_t(uint64_t(b - a)); }
// Truncating signed divisions that cannot overflow.
int64_t ticksToMilliseconds(int64_t ticks);
int64_t elapsedMilliseconds(int64_t start, int64_t end);

struct PerfCounter {
    int64_t start = 0;
    int64_t end = 0;
    void clear() { start = end = 0; }
    int64_t sample() { return start = queryPerformanceCounter(); }
    int64_t sampleEnd() { return end = queryPerformanceCounter(); }
};

// Sleeps (not interrupted by signals).
void sleepMs(uint32_t milliseconds);
// Gives up the rest of the time slice.
void yieldThread();

} // namespace Hcy::GP

using Hcy::GP::AbortReadyThread;
using Hcy::GP::PerfCounter;
