/*
 * Turns bursts of device-change notices into single delayed rescans: a notice sets the countdown
 * back to its full length, timer events run it down, and the derived driver's rescanNow does the
 * work. Changes posted from other threads join through handleEvent.
 */
#include "libs/qsa/DelayedRescan.h"

#include "libs/uia/Timer.h"

namespace Hcy::QSA {

DelayedRescan::~DelayedRescan() { stopWatching(); }

// May be called again while watching: a pending countdown is dropped, but the timer, listener and
// async target aren't set up twice.
void DelayedRescan::startWatching()
{
    m_countdown = -1;
    if (!m_timer) m_timer = startTimer(kTimerInterval);
    if (!m_listening) Hcy::GP::addDeviceNotificationListener(this);
    m_listening = true;
    if (m_asyncId.load(std::memory_order_acquire) == 0)
        m_asyncId.store(Hcy::UIA::registerAsyncEventTarget(this), std::memory_order_release);
}

void DelayedRescan::stopWatching()
{
    // Once this returns no posted change is delivered.
    if (const uint32_t id = m_asyncId.exchange(0, std::memory_order_acq_rel)) Hcy::UIA::unregisterAsyncEventTarget(id);
    if (m_listening) Hcy::GP::removeDeviceNotificationListener(this);
    m_listening = false;
    if (m_timer) stopTimer(m_timer);
    m_timer = nullptr;
}

void DelayedRescan::onDeviceChange(uint32_t) { m_countdown = kRescanTicks; }

bool DelayedRescan::postChange() const
{
    const uint32_t id = m_asyncId.load(std::memory_order_acquire);
    return id != 0 && Hcy::UIA::postAsyncCommand(id, kChangeCommand);
}

bool DelayedRescan::handleEvent(int32_t type, void*)
{
    if (type == kChangeCommand) {
        onDeviceChange(0);
        return true;
    }
    if (type != Hcy::UIA::EventTimer || m_countdown < 0) return false;
    // From 3 the ticks give 2, 1, 0 and then -1, so the fourth one rescans.
    if (--m_countdown < 0 && !rescanNow()) m_countdown = kRescanTicks;
    return false;
}

} // namespace Hcy::QSA
