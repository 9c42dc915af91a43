#pragma once
// Locks, events, semaphores and the handle operations of the base library.
//
// A CriticalSection is recursive for the thread that holds it and can be
// try-entered (the only form the audio thread may use). Events are auto-reset:
// one `set` releases exactly one waiter. Every kernel-like object (thread,
// event, semaphore) is reached through an OsHandle that Handle:: can wait on
// and close.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Hcy::GP {

// Kernel-like object behind a handle (thread, event, semaphore). Opaque;
// reference counted so that a wait in progress keeps it alive across close.
class KernelObject;
using OsHandle = KernelObject*;

namespace Handle {
// Closes a handle (drops the caller's reference). True when it was closed.
bool close(OsHandle handle);
// False for a null handle, else whether it was closed.
bool closeIfOpen(OsHandle handle);
// Waits without limit on a non-null handle: a thread until its body ended,
// an event until it is set, a semaphore until it can be taken.
void waitIfOpen(OsHandle handle);
// Waits at most `milliseconds` (negative: without limit); true when the object
// was signalled, false on timeout or a null handle.
bool waitFor(OsHandle handle, int32_t milliseconds);
} // namespace Handle

// ---- blocking waits, for tests ------------------------------------------------
// Every call that may wait for another thread first tells the installed hook:
// CriticalSection and EmbeddedCriticalSection enter, ReadWriteLock lock (and
// its sections), and waits on events, semaphores and threads with a timeout
// other than 0. The try forms (tryEnter, waitFor(0)) do not. Tests install a
// hook to prove that the audio thread never blocks; the product installs
// none, and then each such call pays one relaxed load of the hook pointer.
enum class BlockingWait : int32_t {
    CriticalSectionEnter,
    ReadWriteLockRead,
    ReadWriteLockWrite,
    EventWait,
    SemaphoreWait,
    ThreadWait,
};
constexpr int32_t kBlockingWaitKinds = 6;
using BlockingWaitHook = void (*)(BlockingWait what);
// Installs the hook (null removes it). It may be called on any thread, inside
// the waiting call, before it waits.
void setBlockingWaitHook(BlockingWaitHook hook);

// Recursive lock. Owners may construct it unlocked-and-uninitialised
// (CriticalSection(false)) and call init() later, from any number of threads
// at once; the default constructor initialises at once. Blocks come from the
// process-wide critical-section pool.
class CriticalSection {
public:
    CriticalSection();
    explicit CriticalSection(bool initNow);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // True at once when the lock exists; otherwise takes a block from the pool
    // (std::bad_alloc from the pool passes to the caller). Threads that race
    // here all end on the one block installed first; the others' go back.
    bool init();
    // Deletes the lock and returns its block; no thread may hold it or be
    // inside init.
    void destroy();
    bool isInitialised() const { return m_block.load(std::memory_order_acquire) != nullptr; }

    void enter();
    void leave();
    // Audio thread: allowed (never waits).
    bool tryEnter();

    struct Block;

private:
    friend class ReadWriteLock; // its inner waits are part of the one it reports
    void enterUnreported();

    std::atomic<Block*> m_block{nullptr};
};

// Enters in the constructor, leaves in the destructor. A null pointer is
// accepted and does nothing (lists built without a lock).
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection* section) : m_section(section)
    {
        if (m_section) m_section->enter();
    }
    explicit CriticalSectionGuard(CriticalSection& section) : CriticalSectionGuard(&section) {}
    ~CriticalSectionGuard()
    {
        if (m_section) m_section->leave();
    }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection* m_section;
};

// A recursive lock held inside its owner, for owners that create and delete
// the lock in their own open and close operations.
class EmbeddedCriticalSection {
public:
    EmbeddedCriticalSection() = default;
    ~EmbeddedCriticalSection() { destroy(); }
    EmbeddedCriticalSection(const EmbeddedCriticalSection&) = delete;
    EmbeddedCriticalSection& operator=(const EmbeddedCriticalSection&) = delete;

    // Marks the lock as not created (does not delete a created one).
    void clear() { m_initialised = false; }
    // Creates the lock; true.
    bool init();
    // Deletes the lock when it was created.
    void destroy();
    bool isInitialised() const { return m_initialised; }
    void enter();
    void leave();
    bool tryEnter();

private:
    alignas(std::max_align_t) unsigned char m_storage[64];
    bool m_initialised = false;
};

// Auto-reset event, initially not signalled, unnamed.
class Event {
public:
    Event();                       // creates the event
    explicit Event(bool createNow);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // True when the event exists afterwards (an open event stays as it is).
    bool create();
    // Closes the event; false when there was nothing to close.
    bool close();
    bool isOpen() const { return m_handle != nullptr; }

    void set();
    // Waits without limit.
    void wait();
    // Negative: without limit. True only when the event was signalled.
    bool waitFor(int32_t milliseconds);
    OsHandle handle() const { return m_handle; }

private:
    friend class ReadWriteLock;
    void waitUnreported();

    OsHandle m_handle = nullptr;
    uintptr_t m_reserved = 0;
};

// Counting semaphore, unnamed, with a maximum count of 1000000.
class Semaphore {
public:
    static constexpr int32_t kMaximumCount = 1000000;

    explicit Semaphore(int32_t initialCount = 0); // creates the semaphore
    Semaphore(bool createNow, int32_t initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Creates the semaphore with the count (an open one is closed first).
    bool create(int32_t initialCount);
    bool close();
    bool isOpen() const { return m_handle != nullptr; }
    // Adds `count` (by one by default); false when the maximum would be passed.
    bool release(int32_t count = 1);
    void wait();
    bool waitFor(int32_t milliseconds);
    OsHandle handle() const { return m_handle; }
    // Forgets the handle without closing it (after Handle::close on it).
    void detach() { m_handle = nullptr; }

private:
    OsHandle m_handle = nullptr;
};

// The process-wide pool of critical-section blocks. Created on the first
// CriticalSection::init when start-up has not created it yet; the exit frees
// it only when no block is in use any more (locks of static objects may live
// longer than the library).
bool initCriticalSectionPool();
void exitCriticalSectionPool();
// Blocks currently handed out (for tests and diagnostics).
uint32_t criticalSectionPoolBlocksInUse();

} // namespace Hcy::GP

using Hcy::GP::CriticalSectionGuard;
