#include "libs/qsa/AlwaysReadyPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace {

using Hcy::QSA::AlwaysReadyPacer;

constexpr int64_t kPeriod = 1000000; // ns
constexpr uint32_t kCap = 4;

// A playback PCM with a clock, served the way the device thread serves it:
// poll returns once the PCM has room for a period, a wake-up serves while
// there is room, at most kCap periods, and each period takes `cost` periods
// of time to render. Room grows with the clock; beyond the buffer (and a
// period of pointer slack) the PCM overruns and is prepared again with a
// period queued.
struct ClockedPcm {
    uint32_t buffer;
    double cost;
    double room;
    int64_t now = 0;

    void pass(double periods)
    {
        room += periods;
        now += int64_t(periods * double(kPeriod));
    }
    // One wake-up; false when the pacer began pacing.
    bool wake(AlwaysReadyPacer& pacer, double stall)
    {
        if (room < 1) pass(1 - room); // poll waits for the clock
        pass(stall);                  // the thread ran late
        uint32_t served = 0;
        bool roomLeft = false;
        for (;;) {
            if (room > buffer + 1) {
                room = buffer - 1; // overrun: prepared again
                break;
            }
            if (room < 1) break;
            if (served == kCap) {
                roomLeft = true;
                break;
            }
            room -= 1;
            pass(cost);
            ++served;
        }
        if (!roomLeft) pacer.lackedRoom();
        else pacer.hadRoomLeft(served, now);
        return !pacer.pacing();
    }
};

// However late its thread wakes and however slowly the engine renders, a
// PCM whose room comes from a clock never offers more than the clock
// allows: its wake-ups are never paced. A rule that counted only the
// wake-ups after which room was left would pace a loaded engine catching up
// after a stall, and keep the buffer on the brink of an underrun.
TEST(AlwaysReadyPacer, APcmWithAClockIsNeverPaced)
{
    for (uint32_t buffer : {2u, 3u, 4u, 8u})
        for (double cost : {0.0, 0.25, 0.9, 0.99})
            for (double stallShare : {0.0, 0.1, 0.5}) {
                const std::string scenario = "buffer " + std::to_string(buffer) + ", cost " + std::to_string(cost) +
                                             ", stalls " + std::to_string(stallShare);
                AlwaysReadyPacer pacer(kPeriod, buffer, kCap);
                ClockedPcm pcm{buffer, cost, double(buffer)};
                std::minstd_rand random(buffer * 1000 + uint32_t(cost * 100));
                std::uniform_real_distribution<double> share(0, 1);
                std::uniform_real_distribution<double> stall(0, buffer + 0.5);
                for (int i = 0; i < 20000; ++i) {
                    const double late = share(random) < stallShare ? stall(random) : 0.0;
                    ASSERT_TRUE(pcm.wake(pacer, late)) << scenario << ", wake-up " << i;
                }
            }
}

// A PCM that always has room is paced within a few wake-ups, after little
// more than its buffer; one that then lacks room at a due period waits in
// poll again and is judged afresh.
TEST(AlwaysReadyPacer, AnAlwaysReadyPcmIsPacedAfterLittleMoreThanItsBuffer)
{
    for (uint32_t buffer : {1u, 2u, 4u, 8u})
        for (int64_t cost : {int64_t(0), kPeriod / 100}) {
            AlwaysReadyPacer pacer(kPeriod, buffer, kCap);
            int64_t now = 5 * kPeriod;
            uint32_t served = 0;
            while (!pacer.pacing()) {
                ASSERT_LT(served, 64u) << "buffer " << buffer;
                served += kCap;
                now += kCap * cost;
                pacer.hadRoomLeft(kCap, now);
            }
            EXPECT_LE(served, buffer + 1 + 2 * kCap) << "buffer " << buffer;
            EXPECT_EQ(pacer.dueNs(), now + kPeriod);

            pacer.stopPacing();
            EXPECT_FALSE(pacer.pacing());
            pacer.lackedRoom();
            EXPECT_FALSE(pacer.hadRoomLeft(kCap, now)) << "the first wake-up with room left only starts a count";
        }
}

AlwaysReadyPacer pacedAt(int64_t now)
{
    AlwaysReadyPacer pacer(kPeriod, 2, kCap);
    pacer.hadRoomLeft(kCap, now);
    for (int i = 0; i < 8 && !pacer.pacing(); ++i) pacer.hadRoomLeft(kCap, now);
    return pacer;
}

// Paced periods fall due on a fixed grid: an early wake-up serves nothing,
// a late one the periods that fell due meanwhile, up to the cap; beyond the
// cap the missed time is dropped and the grid starts again from the wake-up.
TEST(AlwaysReadyPacer, PacedPeriodsFallDueOnTheClock)
{
    struct Step {
        int64_t wakeAt; // tenths of a period after the first due one
        uint32_t served;
        int64_t nextDue; // tenths of a period after the first due one
    };
    const Step steps[] = {
        {-5, 0, 0},           // early: nothing
        {0, 1, 10},           // on time
        {13, 1, 20},          // a little late: the grid holds
        {45, 3, 50},          // 2, 3 and 4 fell due
        {49, 0, 50},          // early again
        {152, kCap, 162},     // 11 fell due: the cap, and a grid from here
        {162, 1, 172},
    };
    const int64_t start = 100 * kPeriod;
    AlwaysReadyPacer pacer = pacedAt(start);
    ASSERT_TRUE(pacer.pacing());
    const int64_t first = pacer.dueNs();
    for (const Step& step : steps) {
        EXPECT_EQ(pacer.takeDue(first + step.wakeAt * kPeriod / 10), step.served) << "at " << step.wakeAt;
        EXPECT_EQ(pacer.dueNs(), first + step.nextDue * kPeriod / 10) << "at " << step.wakeAt;
    }
}

// Over any run of wake-ups, on time, late or early, a paced PCM is served
// no more periods than the clock allows, and a thread woken a little late
// every time loses none.
TEST(AlwaysReadyPacer, PacedServingNeverRunsAheadOfTheClock)
{
    for (double lateness : {0.0, 0.3, 0.99, 3.0, 9.0}) {
        AlwaysReadyPacer pacer = pacedAt(0);
        const int64_t first = pacer.dueNs();
        std::minstd_rand random(uint32_t(lateness * 10) + 1);
        std::uniform_real_distribution<double> jitter(0, lateness);
        uint64_t served = 0;
        int64_t now = 0;
        for (int i = 0; i < 5000; ++i) {
            now = std::max(now, pacer.dueNs() + int64_t(jitter(random) * double(kPeriod)));
            served += pacer.takeDue(now);
            ASSERT_LE(int64_t(served), (now - first) / kPeriod + 1) << "lateness " << lateness << ", wake-up " << i;
        }
        if (lateness < 1) {
            EXPECT_EQ(int64_t(served), (now - first) / kPeriod + 1) << "lateness " << lateness;
        }
    }
}

} // namespace
