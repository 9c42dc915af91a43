#pragma once
// The GUI thread's timer service. Every periodic activity of the user
// interface (the program's 20 ms interface tick among them) is a
// subscription of an event target, and all subscriptions are driven by one
// operating-system timer (a timerfd watched by the GUI thread's loop) whose
// period is the base tick. Each dispatch counts as exactly one base tick,
// whatever time really passed, so every subscription fires in phase with it.
//
// Intervals are rounded to whole ticks: t = base tick, a = requested; a <= t
// gives t (0 means every tick); else d = t * floor(a / t) and the interval is
// d when d + floor(t / 2) >= a, else d + t (ties go down: 30 -> 20, 31 -> 40
// on a 20 ms tick).
//
// Subscriptions fire in descending order; equal orders in the order they
// were started. A handler may start and stop timers (its own included)
// during a dispatch: a subscription stopped while it fires is freed after
// its tick.
//
// A busy loop must not starve the tick: while posted events keep the GUI
// thread from reading its timer, the application's loop asks
// dispatchTimersIfStarved before each posted event, which dispatches at
// once when more than two base ticks have passed since the operating-system
// timer's last callback (or the last such catch-up dispatch). The catch-up
// is the tick for the expiries the operating-system timer holds by then:
// the timer's next callback brings only later ones.
//
// An exception escaping a timer handler is written to the crash report and
// then propagates.
//
// GUI thread only; nothing is locked. Other threads reach the GUI thread
// through its event queue (AsyncEvent.h), never through the timer list.

#include "libs/uia/AsyncEvent.h"

#include <cstddef>
#include <cstdint>

namespace Hcy::UIA {

// Event type of a timer expiry; the event is a TimerEvent.
constexpr int32_t EventTimer = 2;

// One subscription; its address is the handle given to the subscriber.
struct TimerNode {
    TimerNode* previous = nullptr;
    TimerNode* next = nullptr;
    int32_t interval = 0;  // ms, a whole multiple of the base tick
    int32_t remaining = 0; // ms until the next firing
    int32_t order = 0;
    EventTarget* target = nullptr;
    int32_t busy = 0;      // dispatches running on this node
    bool removed = false;  // removal asked for while busy
};

// The record a target receives with EventTimer.
struct TimerEvent {
    TimerNode* handle;
    int32_t interval; // ms
};

// The base tick in ms (40 until set; the program sets 20).
int32_t getBaseTick();
// Takes effect only while no subscription exists and for a value above 0;
// returns whether it did.
bool setBaseTick(int32_t milliseconds);
// The interval a request of `requested` ms becomes on a tick of `baseTick`.
int32_t roundTimerInterval(int32_t requested, int32_t baseTick);

// The service's operations behind EventTarget::startTimer and stopTimer.
// addTimer takes the interval as it is (a whole multiple of the base tick).
TimerNode* addTimer(EventTarget* target, int32_t interval, int32_t order);
void removeTimer(TimerNode* node);
// One base tick: ticks every subscription in list order. The operating-
// system timer calls it; tests call it to step time.
void dispatchTimers();
// The starvation check: dispatches when more than 2 x base tick ms have
// passed since the operating-system timer's last callback or the last
// dispatch of this check; true when it dispatched. Until the first callback
// it always dispatches.
bool dispatchTimersIfStarved();
// Subscriptions in the list.
size_t timerCount();
// Whether the operating-system timer runs (it runs while subscriptions
// exist). When it cannot be made, the failure is logged and the next
// dispatch or subscription tries again.
bool isTimerRunning();
// Stops the operating-system timer and leaves the subscriptions (the
// application's exit); it starts again with the first subscription made
// after the list has emptied.
void stopSystemTimer();
// Frees every subscription without telling its target (the application's
// destruction); the operating-system timer is left as it is.
void clearTimers();

} // namespace Hcy::UIA
