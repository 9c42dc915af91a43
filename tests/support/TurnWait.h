#pragma once
// Turns passed between threads of a test thousands of times (a control
// thread and a render thread, one block each), as the audio thread's steps
// follow each other in the program.
//
// Beside busy loops on every core a thread woken from a futex waits out a
// busy loop's time slice (a few ms) before it runs, so twenty thousand
// hand-overs took minutes where they take a second quietly. The program's
// audio thread runs at a real-time priority, which a woken thread's turn
// does not wait behind: the turn-taking threads ask for it too
// (takeAudioPriority, where the process may; elsewhere they carry on at
// their priority, slower on a busy machine). A waiter spins a few tens of
// microseconds (the other side's block) before it sleeps, and not at all on
// one core, where a spin only keeps the other thread from its turn.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TestSupport {

template <class T>
void waitWhileEquals(const std::atomic<T>& value, T now, std::memory_order order = std::memory_order_acquire)
{
    static const std::chrono::microseconds spin = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const bool several = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
        return std::chrono::microseconds(several ? 50 : 0);
    }();
    const auto spinUntil = std::chrono::steady_clock::now() + spin;
    while (value.load(order) == now) {
        if (std::chrono::steady_clock::now() > spinUntil) {
            value.wait(now, order);
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// Keeps the calling thread busy for `span` without giving its core away: a
// window held open for the other threads of a test to run into (a lock
// taken, a button held). A yield there gave the core to a busy loop beside
// the test, a time slice (milliseconds) each time, on a loaded machine.
inline void spinFor(std::chrono::microseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// The calling thread at a real-time priority (SCHED_FIFO, low), as the
// program's audio thread; false where the process may not (it runs on as
// it was).
inline bool takeAudioPriority()
{
    const sched_param param{10};
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace TestSupport
