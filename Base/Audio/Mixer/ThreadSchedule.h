#pragma once
// A thread's scheduling as the kernel holds it: the policy, the real-time
// priority and the nice value, read from one thread and applied to another.
// The render threads run each pass at exactly the audio thread's
// scheduling: a SCHED_FIFO audio thread at priority 70 gets workers at
// FIFO 70, neither above it (they would starve it) nor below (it would
// preempt the very workers it spins for). The base library's saved
// priority maps every real-time policy to one level, so it cannot carry
// this.
//
// Threads: read on the audio thread (its only system calls are reading
// its own scheduling); applied on a render thread.

#include <cstdint>

struct ThreadSchedule {
    bool valid = false;
    int32_t policy = 0;
    int32_t realTimePriority = 0;
    int32_t nice = 0;

    // The calling thread's scheduling; invalid when the kernel will not say.
    static ThreadSchedule ofCallingThread();
    // Gives the calling thread this scheduling; false when the kernel
    // refused any part (the thread carries on as it was). Nothing for an
    // invalid schedule.
    bool applyToCallingThread() const;

    // One word, so that a snapshot passes between threads atomically.
    uint64_t pack() const;
    static ThreadSchedule unpack(uint64_t word);

    friend bool operator==(const ThreadSchedule& a, const ThreadSchedule& b)
    {
        return a.valid == b.valid && a.policy == b.policy && a.realTimePriority == b.realTimePriority &&
               a.nice == b.nice;
    }
};
