#pragma once
// A driver's watch on device arrivals: any arrival or removal (the system's
// notification does not say which device) starts a countdown of three ticks
// of a 160 ms timer, and the rescan runs on the tick that takes it below
// zero, 480 to 640 ms after the last notification; a burst of notifications
// costs one rescan. A rescan that answers false (one is running already) is
// tried again after another countdown.
//
// A driver's own system may tell of changes the device notification never
// sees (a JACK client registering a MIDI port, a sequencer client of
// software): postChange, from any thread, starts the same countdown on the
// GUI thread.
//
// GUI thread: the notifications and the timer are delivered there.

#include <atomic>
#include <cstdint>

#include "libs/gp/DeviceNotification.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::QSA {

class DelayedRescan : public Hcy::GP::DeviceNotificationListener, public Hcy::UIA::EventTarget {
public:
    static constexpr int32_t kRescanTicks = 3;
    static constexpr int32_t kTimerInterval = 160;
    // The command postChange sends this target.
    static constexpr int32_t kChangeCommand = 1001;

    void onDeviceChange(uint32_t removed) override;
    // The timer (event 2) counts down; the event is never consumed. The
    // change command starts the countdown.
    bool handleEvent(int32_t type, void* event) override;
    // Any thread, without a lock or an allocation: a change for the GUI
    // thread's countdown. False while not watching, or when the GUI
    // thread's queue does not take it (none, or full).
    bool postChange() const;
    int32_t countdown() const { return m_countdown; }

protected:
    DelayedRescan() = default;
    ~DelayedRescan();
    // Countdown idle, timer started, notifications on.
    void startWatching();
    // Notifications off, timer stopped.
    void stopWatching();
    virtual bool rescanNow() = 0;

private:
    Hcy::UIA::TimerNode* m_timer = nullptr;
    int32_t m_countdown = -1;
    bool m_listening = false;
    // The id other threads post to while watching (0: none).
    std::atomic<uint32_t> m_asyncId{0};
};

} // namespace Hcy::QSA
