#include "libs/tkl/Control.h"

#include <algorithm>

namespace Hcy::TKL {

void Control::setEnabled(bool on) { update(m_enabled, on); }

void Control::setVisible(bool on) { update(m_visible, on); }

void Control::addListener(ControlListener* listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void Control::removeListener(ControlListener* listener)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) m_listeners.erase(it);
}

bool Control::notifyListeners(int32_t eventType, void* event)
{
    bool consumed = false;
    // By index: a listener may remove itself (or another) while it runs.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        ControlListener* listener = m_listeners[i];
        consumed = listener->onControlEvent(m_key, eventType, event) || consumed;
        if (i < m_listeners.size() && m_listeners[i] != listener) --i;
    }
    return consumed;
}

uint32_t Control::takeRepaintRequests()
{
    const uint32_t n = m_repaintRequests;
    m_repaintRequests = 0;
    return n;
}

} // namespace Hcy::TKL
