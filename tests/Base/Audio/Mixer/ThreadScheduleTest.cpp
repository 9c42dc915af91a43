/*
 * Checks that a thread's scheduling settings survive being packed into one word, and that settings
 * read on one thread can be put on another.
 */
#include "Base/Audio/Mixer/ThreadSchedule.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <thread>

TEST(ThreadSchedule, PacksIntoOneWord)
{
    const ThreadSchedule cases[] = {{true, SCHED_FIFO, 70, 0}, {true, SCHED_OTHER, 0, -20}, {true, SCHED_IDLE, 0, 19},
                                    {true, SCHED_RR, 99, 0}};
    for (const ThreadSchedule& s : cases) {
        // Zero is what an invalid schedule packs to, so a valid one must never give it.
        EXPECT_NE(s.pack(), 0u);
        EXPECT_EQ(ThreadSchedule::unpack(s.pack()), s);
    }
    EXPECT_EQ(ThreadSchedule{}.pack(), 0u);
    EXPECT_FALSE(ThreadSchedule::unpack(0).valid);
    EXPECT_FALSE(ThreadSchedule{}.applyToCallingThread());
}

TEST(ThreadSchedule, ReadFromOneThreadAppliedToAnother)
{
    ThreadSchedule read;
    std::thread([&] {
        // On Linux this changes the calling thread alone, so the test runner keeps its own nice
        // value.
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 7), 0);
        read = ThreadSchedule::ofCallingThread();
    }).join();
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.policy, SCHED_OTHER);
    EXPECT_EQ(read.nice, 7);

    ThreadSchedule seen;
    std::thread([&] {
        EXPECT_TRUE(read.applyToCallingThread());
        seen = ThreadSchedule::ofCallingThread();
    }).join();
    EXPECT_EQ(seen, read);
}
