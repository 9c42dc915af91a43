#include "Base/Analysis/DualLock.h"

#include "libs/gp/Thread.h"

#include <gtest/gtest.h>

namespace {

// Marks the calling thread as the audio thread for a scope.
struct AudioThreadMark {
    AudioThreadMark()
    {
        Hcy::GP::initThreadFlagSlot();
        Hcy::GP::markAudioThread();
    }
    ~AudioThreadMark() { Hcy::GP::unmarkAudioThread(); }
};

} // namespace

// Each half is recursive for its holder: a guard inside a guard on one
// thread neither waits nor leaves the lock early.
TEST(DualLock, HalvesAreRecursiveForTheirHolder)
{
    DualLock lock;
    {
        DualLockBothGuard outer(lock);
        DualLockBothGuard inner(lock);
        SpinLockGuard control(lock);
        DualLockTryGuard again(lock);
        EXPECT_TRUE(again.acquired());
    }
    // Everything was released: a fresh try succeeds and leaves it free.
    { DualLockTryGuard once(lock); EXPECT_TRUE(once.acquired()); }
}

// Without the audio mark a thread's own half is the control half; with it,
// the audio half. Both can be held at once by the two kinds of thread.
TEST(DualLock, TheMarkChoosesTheHalf)
{
    DualLock lock;
    lock.lock(); // the control half, this thread
    bool audioTry = false;
    bool otherTry = true;
    Hcy::GP::initThreadFlagSlot();
    std::thread audio([&] {
        AudioThreadMark mark;
        DualLockTryGuard guard(lock);
        audioTry = guard.acquired();
    });
    audio.join();
    std::thread other([&] {
        DualLockTryGuard guard(lock);
        otherTry = guard.acquired();
    });
    other.join();
    lock.unlockOwnHalf();
    EXPECT_TRUE(audioTry);  // the control half does not block the audio thread
    EXPECT_FALSE(otherTry); // but it does block other ordinary threads
}
