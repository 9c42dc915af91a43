#pragma once
// The counting semaphore the render threads sleep on. Posting never blocks
// and never takes a lock (the base library's Semaphore::release takes a
// mutex), so the audio thread may wake workers; at most it makes the one
// system call that wakes a sleeper.
//
// Threads: post from any thread, the audio thread included; wait only on a
// thread that may sleep.

#include <cstdint>

class WakeSemaphore {
public:
    WakeSemaphore();
    ~WakeSemaphore();
    WakeSemaphore(const WakeSemaphore&) = delete;
    WakeSemaphore& operator=(const WakeSemaphore&) = delete;

    // Adds one; false when the count is at its maximum.
    bool post();
    // Sleeps until the count is above 0, then takes one.
    void wait();

private:
    // The platform's semaphore, kept out of this header.
    alignas(16) unsigned char m_storage[64];
};
