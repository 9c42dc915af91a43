#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Replaces the global allocation functions of every test executable that
// links this library. Unarmed threads pay one thread-local read.

namespace {

// Plain data only: no dynamic thread-local initialisation, so reading it from
// inside operator new can never recurse into the allocator.
struct ThreadCounts {
    bool armed;
    uint64_t allocations;
    uint64_t deallocations;
    uint64_t bytes;
};
thread_local ThreadCounts t_counts = {false, 0, 0, 0};

inline void noteAllocation(std::size_t size) noexcept
{
    ThreadCounts& c = t_counts;
    if (c.armed) {
        ++c.allocations;
        c.bytes += size;
    }
}

inline void noteRelease(void* p) noexcept
{
    if (!p) return;
    ThreadCounts& c = t_counts;
    if (c.armed) ++c.deallocations;
}

void* allocate(std::size_t size) noexcept
{
    noteAllocation(size);
    return std::malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::size_t alignment) noexcept
{
    noteAllocation(size);
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void* allocateOrThrow(std::size_t size)
{
    for (;;) {
        if (void* p = allocate(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateAlignedOrThrow(std::size_t size, std::size_t alignment)
{
    for (;;) {
        if (void* p = allocateAligned(size, alignment)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept
{
    noteRelease(p);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) { return allocateAlignedOrThrow(size, std::size_t(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return allocateAlignedOrThrow(size, std::size_t(al)); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, std::size_t(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, std::size_t(al));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace TestSupport {

AllocationCounter::AllocationCounter()
{
    m_outerArmed = t_counts.armed;
    m_outer = currentCounts();
    armThisThread();
}

AllocationCounter::~AllocationCounter()
{
    AllocationCounts mine = currentCounts();
    if (m_outerArmed) {
        // The outer counter also saw what happened inside this one.
        t_counts.allocations = m_outer.allocations + mine.allocations;
        t_counts.deallocations = m_outer.deallocations + mine.deallocations;
        t_counts.bytes = m_outer.bytes + mine.bytes;
        t_counts.armed = true;
    } else {
        disarmThisThread();
    }
}

uint64_t AllocationCounter::allocations() const { return t_counts.allocations; }
uint64_t AllocationCounter::deallocations() const { return t_counts.deallocations; }
uint64_t AllocationCounter::bytes() const { return t_counts.bytes; }
AllocationCounts AllocationCounter::counts() const { return currentCounts(); }

void AllocationCounter::reset()
{
    t_counts.allocations = 0;
    t_counts.deallocations = 0;
    t_counts.bytes = 0;
}

void AllocationCounter::armThisThread()
{
    t_counts.allocations = 0;
    t_counts.deallocations = 0;
    t_counts.bytes = 0;
    t_counts.armed = true;
}

AllocationCounts AllocationCounter::disarmThisThread()
{
    t_counts.armed = false;
    return {t_counts.allocations, t_counts.deallocations, t_counts.bytes};
}

bool AllocationCounter::isArmedOnThisThread() { return t_counts.armed; }

AllocationCounts AllocationCounter::currentCounts()
{
    return {t_counts.allocations, t_counts.deallocations, t_counts.bytes};
}

} // namespace TestSupport
