#pragma once
// A 64-bit millisecond clock on the monotonic system clock: it never runs
// backwards, never wraps, and does not jump when the wall clock is set.
// Times of it are compared with each other only; its zero is arbitrary.
//
// Threads: any, the audio thread included (the monotonic clock is read
// through the vDSO, without entering the kernel; no allocation, no lock).

#include <cstdint>

namespace Hcy::UIA {

class MillisecondClock {
public:
    // Milliseconds since an arbitrary fixed point of this boot.
    static int64_t now();
    // now() x 0.001: the clock in seconds, as decks store their start times.
    static double nowSeconds() { return double(now()) * 0.001; }
};

} // namespace Hcy::UIA
