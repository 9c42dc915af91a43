/*
 * Turns monotonic seconds and nanoseconds into whole milliseconds: 5 s and 7900000 ns give 5007.
 */
#include "libs/uia/MillisecondClock.h"

#include <time.h>

namespace Hcy::UIA {

int64_t MillisecondClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}

} // namespace Hcy::UIA
