#include "libs/gp/CriticalSection.h"

#include <chrono>
#include <mutex>
#include <new>

#include <pthread.h>

#include "libs/gp/KernelObject.h"
#include "libs/gp/RegularAllocator.h"

namespace Hcy::GP {

std::atomic<BlockingWaitHook> g_blockingWaitHook{nullptr};

void setBlockingWaitHook(BlockingWaitHook hook) { g_blockingWaitHook.store(hook, std::memory_order_relaxed); }

// ---- kernel objects ----------------------------------------------------------

void KernelObject::releaseReference()
{
    if (m_kind == Kind::CurrentThread) return;
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool KernelObject::wait(int32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    auto ready = [this] { return m_count > 0; };
    if (milliseconds < 0) {
        m_changed.wait(hold, ready);
    } else if (!m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready)) {
        return false;
    }
    if (m_kind == Kind::Event)
        m_count = 0; // auto-reset: this waiter took the signal
    else if (m_kind == Kind::Semaphore)
        --m_count;
    return true;
}

void KernelObject::signal()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_count = 1;
    if (m_kind == Kind::Event)
        m_changed.notify_one();
    else
        m_changed.notify_all();
}

bool KernelObject::add(int64_t count, int64_t maximum)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (count <= 0 || m_count + count > maximum) return false;
    m_count += count;
    if (count == 1)
        m_changed.notify_one();
    else
        m_changed.notify_all();
    return true;
}

bool KernelObject::isSignalled()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_count > 0;
}

namespace Handle {

bool close(OsHandle handle)
{
    if (!handle) return false;
    handle->releaseReference();
    return true;
}

bool closeIfOpen(OsHandle handle) { return handle ? close(handle) : false; }

void waitIfOpen(OsHandle handle)
{
    if (handle) waitFor(handle, -1);
}

namespace {

bool waitUnreported(OsHandle handle, int32_t milliseconds)
{
    if (!handle) return false;
    // The wait keeps the object alive should another thread close it meanwhile.
    handle->addReference();
    const bool signalled = handle->wait(milliseconds);
    handle->releaseReference();
    return signalled;
}

BlockingWait blockingWaitOn(const KernelObject& object)
{
    switch (object.kind()) {
    case KernelObject::Kind::Event:
        return BlockingWait::EventWait;
    case KernelObject::Kind::Semaphore:
        return BlockingWait::SemaphoreWait;
    default:
        return BlockingWait::ThreadWait;
    }
}

} // namespace

bool waitFor(OsHandle handle, int32_t milliseconds)
{
    if (handle && milliseconds != 0) reportBlockingWait(blockingWaitOn(*handle));
    return waitUnreported(handle, milliseconds);
}

} // namespace Handle

// ---- critical sections -----------------------------------------------------------

struct CriticalSection::Block {
    std::recursive_mutex mutex;
    // The C++ library never destroys a statically initialised mutex, and the
    // pool hands the same block out again: without the destroy a thread
    // checker takes the next lock made there for the old one, and joins the
    // lock orders of two unrelated objects into false deadlock reports.
    ~Block() { pthread_mutex_destroy(mutex.native_handle()); }
};

namespace {

// The pool outlives every static object that holds a lock: it is built in
// place once and never destroyed; its exit frees the chunks only when no
// block is out.
struct CriticalSectionPool {
    std::mutex lock;
    RegularAllocator blocks;
    uint32_t inUse = 0;
};

alignas(CriticalSectionPool) unsigned char g_poolStorage[sizeof(CriticalSectionPool)];
std::once_flag g_poolBuilt;

CriticalSectionPool& pool()
{
    std::call_once(g_poolBuilt, [] { new (g_poolStorage) CriticalSectionPool; });
    return *reinterpret_cast<CriticalSectionPool*>(g_poolStorage);
}

// 40 blocks in the first chunk, at most 640 in any chunk. A block holds a
// std::recursive_mutex, larger than 28 bytes on Linux, so the byte limit is
// derived from the block count rather than fixed at 20480.
constexpr uint32_t kPoolFirstChunk = 40;
constexpr uint32_t kPoolLargestChunk = 640;

bool initPoolLocked(CriticalSectionPool& p)
{
    const uint32_t blockSize = uint32_t(sizeof(CriticalSection::Block));
    return p.blocks.init(blockSize, kPoolFirstChunk, int32_t(kPoolLargestChunk * (blockSize + 4)), 0);
}

} // namespace

bool initCriticalSectionPool()
{
    CriticalSectionPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    return initPoolLocked(p);
}

void exitCriticalSectionPool()
{
    CriticalSectionPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.inUse == 0) p.blocks.freeAll();
}

uint32_t criticalSectionPoolBlocksInUse()
{
    CriticalSectionPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.inUse;
}

CriticalSection::CriticalSection() { init(); }

CriticalSection::CriticalSection(bool initNow)
{
    if (initNow) init();
}

CriticalSection::~CriticalSection() { destroy(); }

namespace {

CriticalSection::Block* takeBlock()
{
    CriticalSectionPool& p = pool();
    void* memory;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (!p.blocks.isInitialised() && !initPoolLocked(p)) throw std::bad_alloc();
        memory = p.blocks.allocate(); // std::bad_alloc passes to the caller
        ++p.inUse;
    }
    return new (memory) CriticalSection::Block;
}

void returnBlock(CriticalSection::Block* block)
{
    block->~Block();
    CriticalSectionPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    p.blocks.release(block);
    --p.inUse;
}

} // namespace

bool CriticalSection::init()
{
    if (m_block.load(std::memory_order_acquire)) return true;
    Block* made = takeBlock();
    Block* installed = nullptr;
    // The first block installed is the lock; a thread that lost the race
    // returns its own and uses the winner's.
    if (!m_block.compare_exchange_strong(installed, made, std::memory_order_acq_rel, std::memory_order_acquire))
        returnBlock(made);
    return true;
}

void CriticalSection::destroy()
{
    if (Block* block = m_block.exchange(nullptr, std::memory_order_acq_rel)) returnBlock(block);
}

void CriticalSection::enter()
{
    reportBlockingWait(BlockingWait::CriticalSectionEnter);
    enterUnreported();
}

void CriticalSection::enterUnreported() { m_block.load(std::memory_order_acquire)->mutex.lock(); }

void CriticalSection::leave() { m_block.load(std::memory_order_acquire)->mutex.unlock(); }

bool CriticalSection::tryEnter() { return m_block.load(std::memory_order_acquire)->mutex.try_lock(); }

// ---- embedded critical section ---------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= 64, "EmbeddedCriticalSection storage too small");

bool EmbeddedCriticalSection::init()
{
    if (!m_initialised) {
        new (m_storage) std::recursive_mutex;
        m_initialised = true;
    }
    return true;
}

void EmbeddedCriticalSection::destroy()
{
    if (!m_initialised) return;
    std::launder(reinterpret_cast<std::recursive_mutex*>(m_storage))->~recursive_mutex();
    m_initialised = false;
}

void EmbeddedCriticalSection::enter()
{
    reportBlockingWait(BlockingWait::CriticalSectionEnter);
    std::launder(reinterpret_cast<std::recursive_mutex*>(m_storage))->lock();
}

void EmbeddedCriticalSection::leave() { std::launder(reinterpret_cast<std::recursive_mutex*>(m_storage))->unlock(); }

bool EmbeddedCriticalSection::tryEnter()
{
    return std::launder(reinterpret_cast<std::recursive_mutex*>(m_storage))->try_lock();
}

// ---- events ----------------------------------------------------------------

Event::Event() { create(); }

Event::Event(bool createNow)
{
    if (createNow) create();
}

Event::~Event() { close(); }

bool Event::create()
{
    if (m_handle) return true;
    m_handle = new (std::nothrow) KernelObject(KernelObject::Kind::Event);
    return m_handle != nullptr;
}

bool Event::close()
{
    if (!m_handle) return false;
    const bool closed = Handle::close(m_handle);
    m_handle = nullptr;
    m_reserved = 0;
    return closed;
}

void Event::set()
{
    if (m_handle) m_handle->signal();
}

void Event::wait() { waitFor(-1); }

void Event::waitUnreported() { Handle::waitUnreported(m_handle, -1); }

bool Event::waitFor(int32_t milliseconds) { return Handle::waitFor(m_handle, milliseconds); }

// ---- semaphores ------------------------------------------------------------

Semaphore::Semaphore(int32_t initialCount) { create(initialCount); }

Semaphore::Semaphore(bool createNow, int32_t initialCount)
{
    if (createNow) create(initialCount);
}

Semaphore::~Semaphore() { close(); }

bool Semaphore::create(int32_t initialCount)
{
    close();
    if (initialCount < 0 || initialCount > kMaximumCount) return false;
    m_handle = new (std::nothrow) KernelObject(KernelObject::Kind::Semaphore);
    if (!m_handle) return false;
    if (initialCount > 0) m_handle->add(initialCount, kMaximumCount);
    return true;
}

bool Semaphore::close()
{
    if (!m_handle) return false;
    const bool closed = Handle::close(m_handle);
    m_handle = nullptr;
    return closed;
}

bool Semaphore::release(int32_t count) { return m_handle ? m_handle->add(count, kMaximumCount) : false; }

void Semaphore::wait() { waitFor(-1); }

bool Semaphore::waitFor(int32_t milliseconds) { return Handle::waitFor(m_handle, milliseconds); }

} // namespace Hcy::GP
