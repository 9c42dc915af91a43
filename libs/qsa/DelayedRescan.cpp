#include "libs/qsa/DelayedRescan.h"

#include "libs/uia/Timer.h"

namespace Hcy::QSA {

DelayedRescan::~DelayedRescan() { stopWatching(); }

void DelayedRescan::startWatching()
{
    m_countdown = -1;
    if (!m_timer) m_timer = startTimer(kTimerInterval);
    if (!m_listening) Hcy::GP::addDeviceNotificationListener(this);
    m_listening = true;
}

void DelayedRescan::stopWatching()
{
    if (m_listening) Hcy::GP::removeDeviceNotificationListener(this);
    m_listening = false;
    if (m_timer) stopTimer(m_timer);
    m_timer = nullptr;
}

void DelayedRescan::onDeviceChange(uint32_t) { m_countdown = kRescanTicks; }

bool DelayedRescan::handleEvent(int32_t type, void*)
{
    if (type != Hcy::UIA::EventTimer || m_countdown < 0) return false;
    if (--m_countdown < 0 && !rescanNow()) m_countdown = kRescanTicks;
    return false;
}

} // namespace Hcy::QSA
