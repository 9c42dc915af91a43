#pragma once
// Base of objects that hold packed vectors: every allocation of a derived
// object (single or array) starts on a 32-byte boundary.

#include <cstddef>
#include <new>

namespace Hcy::DSP {

class SIMDAligned {
public:
    static constexpr std::size_t kAlignment = 32;

    static void* operator new(std::size_t size) { return ::operator new(size, std::align_val_t(kAlignment)); }
    static void* operator new[](std::size_t size) { return ::operator new[](size, std::align_val_t(kAlignment)); }
    static void operator delete(void* p) noexcept { ::operator delete(p, std::align_val_t(kAlignment)); }
    static void operator delete[](void* p) noexcept { ::operator delete[](p, std::align_val_t(kAlignment)); }
    // Placement forms stay available.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

} // namespace Hcy::DSP
