// The timer service on Linux: a doubly linked list of subscriptions and one
// timerfd, periodic at the base tick, watched by the GUI thread's poll loop
// while the list is not empty.

#include "libs/uia/Timer.h"

#include "libs/gp/LibraryLog.h"
#include "libs/uia/MillisecondClock.h"
#include "libs/uia/UnhandledException.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Hcy::UIA {

namespace {

struct TimerService {
    int32_t baseTick = 40;
    TimerNode* head = nullptr;
    TimerNode* tail = nullptr;
    size_t count = 0;
    int fd = -1;
    uint32_t watchId = 0;
    // The list wants the operating-system timer: set when the first
    // subscription starts it, cleared when it is stopped on purpose. While
    // set and the timer is missing, every dispatch and start tries again.
    bool wanted = false;
    // Start of the starvation stopwatch (ms of MillisecondClock); 0, the
    // cleared stopwatch, makes the first check dispatch.
    int64_t starvationStart = 0;
};

TimerService& service()
{
    static TimerService s;
    return s;
}

void onTimerReady(short)
{
    TimerService& s = service();
    if (s.fd < 0) return;
    // Expirations missed while the loop was busy are coalesced into one
    // dispatch: a tick is a tick, not a measure of elapsed time.
    uint64_t expirations = 0;
    ssize_t r;
    do {
        r = ::read(s.fd, &expirations, sizeof expirations);
    } while (r < 0 && errno == EINTR);
    if (r != sizeof expirations) return;
    s.starvationStart = MillisecondClock::now();
    dispatchTimers();
}

void logTimerFailure(const char* step)
{
    const int error = errno;
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                             Hcy::GP::W(std::string("The GUI timer could not be ") + step + ": " +
                                        std::strerror(error) + "; trying again at the next tick or timer start"));
}

void startOsTimer()
{
    TimerService& s = service();
    s.wanted = true;
    if (s.fd >= 0) return;
    // Without the timer the interface would stop ticking for good: the
    // failure is logged and every dispatch and start tries again.
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        logTimerFailure("created");
        return;
    }
    itimerspec timing{};
    timing.it_interval.tv_sec = s.baseTick / 1000;
    timing.it_interval.tv_nsec = long(s.baseTick % 1000) * 1000000L;
    timing.it_value = timing.it_interval;
    if (::timerfd_settime(fd, 0, &timing, nullptr) != 0) {
        logTimerFailure("started");
        ::close(fd);
        return;
    }
    s.fd = fd;
    s.watchId = addLoopWatch(fd, POLLIN, &onTimerReady);
    setLoopWatchQuiet(s.watchId);
}

void stopOsTimer()
{
    TimerService& s = service();
    s.wanted = false;
    if (s.fd < 0) return;
    removeLoopWatch(s.watchId);
    ::close(s.fd);
    s.fd = -1;
    s.watchId = 0;
}

void unlink(TimerNode* node)
{
    TimerService& s = service();
    (node->previous ? node->previous->next : s.head) = node->next;
    (node->next ? node->next->previous : s.tail) = node->previous;
    --s.count;
}

// Counts one tick on a node; fires it when its time is up.
void tick(TimerNode* node, int32_t dt)
{
    ++node->busy;
    node->remaining -= dt;
    if (node->remaining <= 0) {
        node->remaining = node->interval;
        TimerEvent event{node, node->interval};
        node->target->dispatchEvent(EventTimer, &event);
    }
    --node->busy;
}

} // namespace

int32_t getBaseTick() { return service().baseTick; }

bool setBaseTick(int32_t milliseconds)
{
    TimerService& s = service();
    if (s.head || milliseconds <= 0) return false;
    s.baseTick = milliseconds;
    return true;
}

int32_t roundTimerInterval(int32_t requested, int32_t baseTick)
{
    if (requested <= baseTick) return baseTick;
    const int32_t d = baseTick * (requested / baseTick);
    return d + baseTick / 2 >= requested ? d : d + baseTick;
}

TimerNode* addTimer(EventTarget* target, int32_t interval, int32_t order)
{
    TimerService& s = service();
    const bool wasEmpty = s.head == nullptr;
    auto* node = new TimerNode;
    node->interval = interval;
    node->remaining = interval;
    node->order = order;
    node->target = target;
    TimerNode* before = s.head;
    while (before && before->order >= order) before = before->next;
    if (before) {
        node->next = before;
        node->previous = before->previous;
        (before->previous ? before->previous->next : s.head) = node;
        before->previous = node;
    } else {
        node->previous = s.tail;
        (s.tail ? s.tail->next : s.head) = node;
        s.tail = node;
    }
    ++s.count;
    if (wasEmpty || (s.wanted && s.fd < 0)) startOsTimer();
    return node;
}

void removeTimer(TimerNode* node)
{
    if (!node) return;
    if (node->busy > 0) {
        node->removed = true;
        return;
    }
    unlink(node);
    delete node;
    if (!service().head) stopOsTimer();
}

void dispatchTimers()
{
    TimerService& s = service();
    if (s.wanted && s.fd < 0 && s.head) startOsTimer();
    const int32_t dt = s.baseTick;
    try {
        for (TimerNode* node = s.head; node;) {
            tick(node, dt);
            // The successor is read after the tick: the handler may have
            // stopped it (then it is freed at once, being idle) or started
            // new ones behind this node.
            TimerNode* next = node->next;
            if (node->removed) removeTimer(node);
            node = next;
        }
    } catch (...) {
        DETAIL::reportUnhandledException("timer dispatch");
        throw;
    }
}

bool dispatchTimersIfStarved()
{
    TimerService& s = service();
    const int64_t now = MillisecondClock::now();
    if (s.starvationStart != 0 && now - s.starvationStart <= 2 * int64_t(s.baseTick)) return false;
    // This dispatch is the tick for the expiries the descriptor holds now:
    // left there, the loop would read them in the same pass and run every
    // handler a second time for them (a nested dialog loop, which starts
    // after a busy stretch, met this at once).
    if (s.fd >= 0) {
        uint64_t expirations = 0;
        ssize_t r;
        do {
            r = ::read(s.fd, &expirations, sizeof expirations);
        } while (r < 0 && errno == EINTR);
    }
    dispatchTimers();
    s.starvationStart = MillisecondClock::now();
    return true;
}

void stopSystemTimer() { stopOsTimer(); }

void clearTimers()
{
    TimerService& s = service();
    for (TimerNode* node = s.head; node;) {
        TimerNode* next = node->next;
        delete node;
        node = next;
    }
    s.head = s.tail = nullptr;
    s.count = 0;
}

size_t timerCount() { return service().count; }

bool isTimerRunning() { return service().fd >= 0; }

TimerNode* EventTarget::startTimer(int32_t intervalMs, int32_t order)
{
    return addTimer(this, roundTimerInterval(intervalMs, getBaseTick()), order);
}

void EventTarget::stopTimer(TimerNode* handle)
{
    if (!handle || handle->target != this || handle->removed) return;
    removeTimer(handle);
}

} // namespace Hcy::UIA
