#pragma once
// A driver's watch on device arrivals: any arrival or removal (the system's
// notification does not say which device) starts a countdown of three ticks
// of a 160 ms timer, and the rescan runs on the tick that takes it below
// zero, 480 to 640 ms after the last notification; a burst of notifications
// costs one rescan. A rescan that answers false (one is running already) is
// tried again after another countdown.
//
// GUI thread: the notifications and the timer are delivered there.

#include <cstdint>

#include "libs/gp/DeviceNotification.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::QSA {

class DelayedRescan : public Hcy::GP::DeviceNotificationListener, public Hcy::UIA::EventTarget {
public:
    static constexpr int32_t kRescanTicks = 3;
    static constexpr int32_t kTimerInterval = 160;

    void onDeviceChange(uint32_t removed) override;
    // The timer (event 2) counts down; the event is never consumed.
    bool handleEvent(int32_t type, void* event) override;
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
};

} // namespace Hcy::QSA
