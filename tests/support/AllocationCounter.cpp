#include "tests/support/AllocationCounter.h"

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Every test executable that links this library gets its own malloc family
// and global operator new/delete. The dynamic linker binds every caller in
// the process to the executable's definitions (the C library's own internal
// calls included), and each forwards to the next definition in the search
// order: the C library's allocator, or the sanitizer's where one is linked.
// An unmarked thread pays one thread-local read per call.
//
// This file is built without sanitizer instrumentation: the functions below
// run inside the sanitizer's own start-up.

using TestSupport::AllocationCounts;
using TestSupport::HeapCall;

namespace {

// Plain data with constant initialisation in the executable's static TLS
// block: reading it from inside malloc never calls a TLS initialiser nor
// __tls_get_addr, so it can never recurse into the allocator.
struct ThreadCounts {
    bool marked;
    AllocationCounts counts;
};
constinit thread_local ThreadCounts t_thread __attribute__((tls_model("initial-exec"))) = {};

inline void noteAllocation(HeapCall call, size_t bytes) noexcept
{
    ThreadCounts& t = t_thread;
    if (!t.marked) return;
    ++t.counts.allocations;
    t.counts.bytes += bytes;
    ++t.counts.heapCalls[int(call)];
}

inline void noteRelease(HeapCall call) noexcept
{
    ThreadCounts& t = t_thread;
    if (!t.marked) return;
    ++t.counts.deallocations;
    ++t.counts.heapCalls[int(call)];
}

void noteBlockingWait(Hcy::GP::BlockingWait what)
{
    ThreadCounts& t = t_thread;
    if (!t.marked) return;
    ++t.counts.blockingWaits;
    ++t.counts.waits[int(what)];
}

// ---- the next allocator in the search order ------------------------------------

struct NextAllocator {
    void* (*malloc)(size_t);
    void (*free)(void*);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    int (*posix_memalign)(void**, size_t, size_t);
    void* (*aligned_alloc)(size_t, size_t);
    void* (*memalign)(size_t, size_t);
};
NextAllocator g_next;
std::atomic<int> g_nextState{0}; // 0 unknown, 1 being looked up, 2 known
constinit thread_local bool t_lookingUp __attribute__((tls_model("initial-exec"))) = false;

// dlsym itself may allocate while it looks the functions up: those calls are
// served from here and never given back.
alignas(64) unsigned char g_bootstrap[64 * 1024];
std::atomic<size_t> g_bootstrapUsed{0};
constexpr size_t kBootstrapHeader = 16; // keeps the block's size, and 16-byte alignment

bool isBootstrap(const void* p)
{
    return p >= static_cast<const void*>(g_bootstrap) && p < static_cast<const void*>(g_bootstrap + sizeof g_bootstrap);
}

void* bootstrapAllocate(size_t size)
{
    const size_t need = kBootstrapHeader + ((size + 15) & ~size_t(15));
    const size_t at = g_bootstrapUsed.fetch_add(need);
    if (need > sizeof g_bootstrap || at > sizeof g_bootstrap - need) return nullptr;
    std::memcpy(g_bootstrap + at, &size, sizeof size);
    return g_bootstrap + at + kBootstrapHeader; // zeroed: the arena is never reused
}

size_t bootstrapSize(const void* p)
{
    size_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - kBootstrapHeader, sizeof size);
    return size;
}

[[noreturn]] void missingAllocator(const char* name)
{
    static const char prefix[] = "AllocationCounter: no next definition of ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, name, std::strlen(name));
    (void)!write(2, "\n", 1);
    std::abort();
}

template <class Function>
void lookUp(Function& slot, const char* name)
{
    slot = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (!slot) missingAllocator(name);
}

// True when g_next may be used; false while this very thread is inside the
// look-up (its allocations come from the bootstrap arena then).
bool nextKnown()
{
    if (g_nextState.load(std::memory_order_acquire) == 2) [[likely]]
        return true;
    if (t_lookingUp) return false;
    int expected = 0;
    if (g_nextState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        t_lookingUp = true;
        lookUp(g_next.malloc, "malloc");
        lookUp(g_next.free, "free");
        lookUp(g_next.calloc, "calloc");
        lookUp(g_next.realloc, "realloc");
        lookUp(g_next.posix_memalign, "posix_memalign");
        lookUp(g_next.aligned_alloc, "aligned_alloc");
        lookUp(g_next.memalign, "memalign");
        t_lookingUp = false;
        g_nextState.store(2, std::memory_order_release);
        return true;
    }
    // Another thread is looking up (only ever at start-up): wait for it.
    while (g_nextState.load(std::memory_order_acquire) != 2) sched_yield();
    return true;
}

bool multiplyOverflows(size_t a, size_t b, size_t& product) { return __builtin_mul_overflow(a, b, &product); }

// ---- operator new and delete --------------------------------------------------------

void* allocate(size_t size) noexcept
{
    if (!nextKnown()) return bootstrapAllocate(size);
    noteAllocation(HeapCall::OperatorNew, size);
    return g_next.malloc(size ? size : 1);
}

void* allocateAligned(size_t size, size_t alignment) noexcept
{
    if (!nextKnown()) return nullptr; // the look-up never asks for over-aligned memory
    noteAllocation(HeapCall::OperatorNew, size);
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    if (g_next.posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

template <class Allocate>
void* allocateOrThrow(Allocate&& allocateOnce)
{
    for (;;) {
        if (void* p = allocateOnce()) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept
{
    if (!p || isBootstrap(p)) return;
    noteRelease(HeapCall::OperatorDelete);
    nextKnown();
    g_next.free(p);
}

} // namespace

// ---- the C allocator ---------------------------------------------------------------

extern "C" {

void* malloc(size_t size) noexcept
{
    if (!nextKnown()) return bootstrapAllocate(size);
    noteAllocation(HeapCall::Malloc, size);
    return g_next.malloc(size);
}

void free(void* p) noexcept
{
    if (!p || isBootstrap(p)) return;
    noteRelease(HeapCall::Free);
    nextKnown();
    g_next.free(p);
}

void* calloc(size_t count, size_t size) noexcept
{
    size_t bytes;
    if (!nextKnown()) return multiplyOverflows(count, size, bytes) ? nullptr : bootstrapAllocate(bytes);
    noteAllocation(HeapCall::Calloc, multiplyOverflows(count, size, bytes) ? SIZE_MAX : bytes);
    return g_next.calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept
{
    if (isBootstrap(p)) {
        // A block from the look-up moves to the real heap.
        void* moved = malloc(size);
        if (moved) std::memcpy(moved, p, size < bootstrapSize(p) ? size : bootstrapSize(p));
        return moved;
    }
    if (!nextKnown()) return bootstrapAllocate(size); // p is null here
    ThreadCounts& t = t_thread;
    if (t.marked) {
        ++t.counts.heapCalls[int(HeapCall::Realloc)];
        if (p) ++t.counts.deallocations;
        if (size || !p) {
            ++t.counts.allocations;
            t.counts.bytes += size;
        }
    }
    return g_next.realloc(p, size);
}

// Built on realloc rather than forwarded: a sanitizer that does not intercept
// it would let the C library's version hand out memory from a heap the
// sanitizer's free does not know.
void* reallocarray(void* p, size_t count, size_t size) noexcept
{
    size_t bytes;
    if (multiplyOverflows(count, size, bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    if (!nextKnown()) return ENOMEM;
    noteAllocation(HeapCall::PosixMemalign, size);
    return g_next.posix_memalign(out, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    if (!nextKnown()) return nullptr;
    noteAllocation(HeapCall::AlignedAlloc, size);
    return g_next.aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    if (!nextKnown()) return nullptr;
    noteAllocation(HeapCall::Memalign, size);
    return g_next.memalign(alignment, size);
}

// The page-aligned forms, on memalign for the same reason as reallocarray.
void* valloc(size_t size) noexcept { return memalign(size_t(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) noexcept
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + page - 1) & ~(page - 1);
    if (rounded < size) {
        errno = ENOMEM;
        return nullptr;
    }
    return memalign(page, rounded ? rounded : page);
}

} // extern "C"

void* operator new(size_t size)
{
    return allocateOrThrow([size] { return allocate(size); });
}
void* operator new[](size_t size)
{
    return allocateOrThrow([size] { return allocate(size); });
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(size_t size, std::align_val_t al)
{
    return allocateOrThrow([size, al] { return allocateAligned(size, size_t(al)); });
}
void* operator new[](size_t size, std::align_val_t al)
{
    return allocateOrThrow([size, al] { return allocateAligned(size, size_t(al)); });
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, size_t(al));
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, size_t(al));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

// ---- the counter ----------------------------------------------------------------------

namespace TestSupport {

const char* heapCallName(HeapCall call)
{
    static const char* const names[kHeapCallKinds] = {"operator new", "malloc", "calloc",
                                                      "realloc", "posix_memalign", "aligned_alloc",
                                                      "memalign", "operator delete", "free"};
    return names[int(call)];
}

namespace {

const char* blockingWaitName(int what)
{
    static const char* const names[Hcy::GP::kBlockingWaitKinds] = {
        "CriticalSection::enter", "ReadWriteLock read",  "ReadWriteLock write",
        "Event wait",             "Semaphore wait",      "thread wait"};
    return names[what];
}

} // namespace

std::string AllocationCounts::describe() const
{
    std::string text;
    auto add = [&text](uint64_t n, const std::string& what) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + what;
    };
    for (int i = 0; i < kHeapCallKinds; ++i) add(heapCalls[i], heapCallName(HeapCall(i)));
    if (allocations) add(bytes, "bytes asked for");
    for (int i = 0; i < Hcy::GP::kBlockingWaitKinds; ++i)
        add(waits[i], std::string(waits[i] == 1 ? "wait" : "waits") + " in " + blockingWaitName(i));
    return text.empty() ? "nothing" : text;
}

AllocationCounter::AllocationCounter()
{
    m_outerMarked = t_thread.marked;
    m_outer = t_thread.counts;
    markThisThread();
}

AllocationCounter::~AllocationCounter()
{
    const AllocationCounts mine = t_thread.counts;
    if (!m_outerMarked) {
        unmarkThisThread();
        return;
    }
    // The outer counter also saw what happened inside this one.
    AllocationCounts sum = m_outer;
    sum.allocations += mine.allocations;
    sum.deallocations += mine.deallocations;
    sum.bytes += mine.bytes;
    sum.blockingWaits += mine.blockingWaits;
    for (int i = 0; i < kHeapCallKinds; ++i) sum.heapCalls[i] += mine.heapCalls[i];
    for (int i = 0; i < Hcy::GP::kBlockingWaitKinds; ++i) sum.waits[i] += mine.waits[i];
    t_thread.counts = sum;
}

testing::AssertionResult AllocationCounter::realTimeSafe() const
{
    // What the message itself allocates is not the code's doing.
    const AllocationCounts seen = t_thread.counts;
    const bool marked = t_thread.marked;
    t_thread.marked = false;
    testing::AssertionResult result = realTimeSafe(seen);
    t_thread.marked = marked;
    return result;
}

testing::AssertionResult AllocationCounter::realTimeSafe(const AllocationCounts& counts)
{
    if (counts.none()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the marked thread called " << counts.describe();
}

uint64_t AllocationCounter::allocations() const { return t_thread.counts.allocations; }
uint64_t AllocationCounter::deallocations() const { return t_thread.counts.deallocations; }
uint64_t AllocationCounter::bytes() const { return t_thread.counts.bytes; }
uint64_t AllocationCounter::blockingWaits() const { return t_thread.counts.blockingWaits; }
AllocationCounts AllocationCounter::counts() const { return t_thread.counts; }

void AllocationCounter::reset() { t_thread.counts = {}; }

void AllocationCounter::markThisThread()
{
    Hcy::GP::setBlockingWaitHook(&noteBlockingWait);
    t_thread.counts = {};
    t_thread.marked = true;
}

AllocationCounts AllocationCounter::unmarkThisThread()
{
    t_thread.marked = false;
    return t_thread.counts;
}

bool AllocationCounter::isThisThreadMarked() { return t_thread.marked; }

AllocationCounts AllocationCounter::currentCounts() { return t_thread.counts; }

} // namespace TestSupport
