#include "Base/Audio/Mixer/ThreadSchedule.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

bool isRealTime(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

} // namespace

ThreadSchedule ThreadSchedule::ofCallingThread()
{
    // On Linux, pid 0 names the calling thread. The kernel is asked rather
    // than pthread_getschedparam, whose cached copy takes the thread
    // descriptor's lock and misses changes made with sched_setscheduler.
    ThreadSchedule schedule;
    int policy = sched_getscheduler(0);
    if (policy < 0) return schedule;
    // The reset-on-fork flag says nothing about how the thread runs now.
    policy &= ~SCHED_RESET_ON_FORK;
    schedule.policy = policy;
    if (isRealTime(policy)) {
        sched_param param{};
        if (sched_getparam(0, &param) != 0) return schedule;
        schedule.realTimePriority = param.sched_priority;
    } else {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        if (nice == -1 && errno != 0) return schedule;
        schedule.nice = nice;
    }
    schedule.valid = true;
    return schedule;
}

bool ThreadSchedule::applyToCallingThread() const
{
    if (!valid) return false;
    sched_param param{};
    param.sched_priority = isRealTime(policy) ? realTimePriority : 0;
    bool ok = pthread_setschedparam(pthread_self(), policy, &param) == 0;
    if (!isRealTime(policy)) ok = setpriority(PRIO_PROCESS, 0, nice) == 0 && ok;
    return ok;
}

uint64_t ThreadSchedule::pack() const
{
    if (!valid) return 0;
    return (uint64_t(1) << 63) | (uint64_t(uint8_t(policy)) << 16) | (uint64_t(uint8_t(realTimePriority)) << 8) |
           uint64_t(uint8_t(int8_t(nice)));
}

ThreadSchedule ThreadSchedule::unpack(uint64_t word)
{
    ThreadSchedule schedule;
    if (!(word >> 63)) return schedule;
    schedule.valid = true;
    schedule.policy = int32_t((word >> 16) & 0xff);
    schedule.realTimePriority = int32_t((word >> 8) & 0xff);
    schedule.nice = int32_t(int8_t(word & 0xff));
    return schedule;
}
