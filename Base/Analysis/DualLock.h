#pragma once
// A lock for data that ordinary threads change and the audio thread reads,
// built so that the audio thread never waits. It has two halves:
//   - the control half, taken by ordinary threads among themselves;
//   - the audio half, which the audio thread only ever tries to take.
// An ordinary thread that changes what the audio thread uses takes both
// halves (control first, then audio); the audio thread tries its half and,
// when that fails, skips this block's work (its caller decides whether the
// work is dropped or deferred). Which half a thread calls its own is decided
// by the audio-thread mark (Hcy::GP::markAudioThread).
//
//     DualLockBothGuard change(lock);        // GUI thread: edits the lists
//     DualLockTryGuard input(lock);          // any input thread
//     if (!input.acquired()) return false;   // busy: drop, never wait
//
// Both halves are recursive for the thread that holds them. Lock order:
// the control half before the audio half, always; the audio thread holds at
// most the audio half, and only through a try.

#include "libs/gp/CriticalSection.h"

class DualLock {
public:
    DualLock() = default;
    DualLock(const DualLock&) = delete;
    DualLock& operator=(const DualLock&) = delete;

    // Enters the control half (blocking). Never on the audio thread.
    void lock();
    // Tries the audio half on a thread with the audio-thread mark, the
    // control half on any other; never waits.
    bool tryLockOwnHalf();
    // Leaves the half chosen by the same rule.
    void unlockOwnHalf();
    // Enters the control half, then the audio half (blocking). Never on the
    // audio thread.
    void lockBoth();
    // Leaves the audio half, then the control half.
    void unlockBoth();

private:
    Hcy::GP::CriticalSection& ownHalf();

    // Destroyed in reverse: the audio half, then the control half.
    Hcy::GP::CriticalSection m_control;
    Hcy::GP::CriticalSection m_audio;
};

// Ordinary threads: holds the control half for its scope. Not on the audio
// thread (its destructor leaves the caller's own half, which there would be
// the audio half).
class SpinLockGuard {
public:
    explicit SpinLockGuard(DualLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~SpinLockGuard() { m_lock.unlockOwnHalf(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    DualLock& m_lock;
};

// Holds both halves for its scope.
class DualLockBothGuard {
public:
    explicit DualLockBothGuard(DualLock& lock) : m_lock(lock) { m_lock.lockBoth(); }
    ~DualLockBothGuard() { m_lock.unlockBoth(); }
    DualLockBothGuard(const DualLockBothGuard&) = delete;
    DualLockBothGuard& operator=(const DualLockBothGuard&) = delete;

private:
    DualLock& m_lock;
};

// Tries the calling thread's own half; the owner tests acquired(). Leaves
// the half only when it was taken. Any thread, the audio thread included.
class DualLockTryGuard {
public:
    explicit DualLockTryGuard(DualLock& lock) : m_lock(lock), m_acquired(lock.tryLockOwnHalf()) {}
    ~DualLockTryGuard()
    {
        if (m_acquired) m_lock.unlockOwnHalf();
    }
    DualLockTryGuard(const DualLockTryGuard&) = delete;
    DualLockTryGuard& operator=(const DualLockTryGuard&) = delete;

    bool acquired() const { return m_acquired; }

private:
    DualLock& m_lock;
    const bool m_acquired;
};
