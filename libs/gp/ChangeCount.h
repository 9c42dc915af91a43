#pragma once
// The process's change count: one counter that every change the engine's
// block could see moves on (a control or command value stored, a change
// marked for dispatch, a deck or sample slot load, a seek or jog from another
// thread, a device or routing change). The audio thread compares it with the
// count it took after the last block it ran in full: an equal count means
// nothing the block reads was touched since, which is what lets a block at
// rest be left out (see SorvaneApp's engine rest).
//
// The count only ever grows; its value means nothing, only its equality. A
// change counted twice costs one full block; a change not counted is a block
// left out that should have run, so every writer counts after it stored.
//
// Threads: any, the audio thread included. One atomic addition per change,
// no lock, no allocation.

#include <atomic>
#include <cstdint>

namespace Hcy::GP {

namespace ChangeCountDetail {
// A line of its own: the writers' additions never bounce a line that the
// audio thread reads for something else.
struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
};
inline Counter g_counter;
} // namespace ChangeCountDetail

// Counts a change, after the change itself was stored (release: whoever sees
// the new count sees the change).
inline void countChange() { ChangeCountDetail::g_counter.value.fetch_add(1, std::memory_order_release); }

// The count now (acquire: the changes counted so far are visible).
inline uint64_t changeCount() { return ChangeCountDetail::g_counter.value.load(std::memory_order_acquire); }

} // namespace Hcy::GP
