#pragma once
// A point where a test stops another thread once, to open a race's window
// on purpose: the first thread to reach it waits there until the test
// releases it, or until `limit` has passed (for a thread the code under test
// may itself wait for, which must not wait for ever); every later arrival
// goes on at once. The test waits until a thread is held.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TestSupport {

class HoldPoint {
public:
    explicit HoldPoint(std::chrono::milliseconds limit = std::chrono::seconds(60)) : m_limit(limit) {}
    ~HoldPoint() { release(); }
    HoldPoint(const HoldPoint&) = delete;
    HoldPoint& operator=(const HoldPoint&) = delete;

    // On the thread to hold: true when this call was the one held.
    bool holdHere()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (m_held) return false;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(hold, m_limit, [&] { return m_released; });
        return true;
    }
    // On the test's thread: false when no thread arrived within `within`.
    bool waitHeld(std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, within, [&] { return m_held; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    const std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

} // namespace TestSupport
