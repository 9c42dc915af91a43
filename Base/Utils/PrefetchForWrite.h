#pragma once
// Asks for the cache line holding p with the intent to write it. A value
// another thread set last sits modified in that thread's cache: a plain read
// first fetches a shared copy and the write that follows must then fetch the
// line a second time to own it. Asked for up front, the line moves once, and
// while it moves the caller goes on with other work.
//
// Any thread; a hint only (no fault on any address, no effect on values).

namespace Hcy::GP {

inline void prefetchForWrite(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    // PREFETCHW; processors without it execute the encoding as a no-op.
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

} // namespace Hcy::GP
