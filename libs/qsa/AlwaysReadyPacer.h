#pragma once
// Keeps a device thread that waits in poll from serving faster than real
// time when its PCM never makes poll wait.
//
// A PCM with a clock (a sound card, or a plugin in front of one) has room
// for a period (playback) or holds one (capture) only as fast as the clock
// runs: starting from at most a whole buffer, over a time T it can offer no
// more than buffer + T / period periods, and once the thread has caught up
// the next poll waits. Some PCMs are always ready (ALSA's null PCM, plugins
// whose descriptor never blocks): poll returns at once, every time, and the
// thread would spin. The pacer tells them apart by that bound, from what
// the PCM reports after each wake-up, not from what the PCM is; so a plugin
// of that kind is caught as well as the null PCM.
//
// While the PCM lacks room after each wake-up (a clocked PCM that has
// caught up) the pacer only forgets; the clock is read only on wake-ups
// after which room was left. A clocked PCM never exceeds the bound, however
// slowly its periods are served, so its wake-ups go on exactly as before.
//
// Paced: periods fall due one period apart on the monotonic clock, from
// absolute deadlines, so a late wake-up does not push the later ones back.
// A thread woken late serves the periods that fell due meanwhile, at most
// `cap` at once; time missed beyond that is dropped, so a busy machine
// serves fewer periods and never more than the clock allows.
//
// All of it is arithmetic on members: safe on the audio thread (no
// allocation, no lock, no system call).

#include <cstdint>

namespace Hcy::QSA {

class AlwaysReadyPacer {
public:
    // periodNs: one period's length; bufferPeriods: the periods the PCM's
    // buffer holds; cap: the most periods one wake-up serves.
    AlwaysReadyPacer(int64_t periodNs, uint32_t bufferPeriods, uint32_t cap)
        : m_periodNs(periodNs > 0 ? periodNs : 1), m_cap(cap > 0 ? cap : 1),
          // A hardware pointer moves in steps: a card may offer a little
          // more than its buffer before it reports the overrun.
          m_slack(int64_t(bufferPeriods) + 1)
    {
    }

    // After a wake-up that left the PCM without room for another period.
    void lackedRoom() { m_streak = false; }

    // After a wake-up that served `served` periods and left the PCM with
    // room for another, at `nowNs`. True when the PCM has offered more
    // than any clock allows: pacing has begun, the next period falls due
    // one period from now.
    bool hadRoomLeft(uint32_t served, int64_t nowNs)
    {
        if (!m_streak) {
            // Whatever the PCM offers from here on is counted against the
            // clock from here on.
            m_streak = true;
            m_streakStartNs = nowNs;
            m_streakServed = 0;
            return false;
        }
        m_streakServed += served;
        const int64_t clockAllows = (nowNs - m_streakStartNs) / m_periodNs;
        if (m_streakServed - clockAllows <= m_slack) {
            // A long streak is counted again from the present: a card's
            // clock that runs a little fast against the monotonic one must
            // not add up to the slack over minutes on the brink of an xrun.
            if (m_streakServed > kStreakPeriods) {
                m_streakStartNs = nowNs;
                m_streakServed = 0;
            }
            return false;
        }
        m_pacing = true;
        m_streak = false;
        m_dueNs = nowNs + m_periodNs;
        return true;
    }

    // The PCM lacked room when a period fell due: it has a clock after all,
    // and the thread waits in poll again.
    void stopPacing()
    {
        m_pacing = false;
        m_streak = false;
    }
    bool pacing() const { return m_pacing; }
    // When the next period falls due (monotonic nanoseconds).
    int64_t dueNs() const { return m_dueNs; }

    // Paced: the periods to serve at `nowNs` (0 before the next one is due,
    // at most the cap), counted as served.
    uint32_t takeDue(int64_t nowNs)
    {
        if (nowNs < m_dueNs) return 0;
        const int64_t late = (nowNs - m_dueNs) / m_periodNs + 1;
        if (late > int64_t(m_cap)) {
            // Late by more than one wake-up serves: forget the rest.
            m_dueNs = nowNs + m_periodNs;
            return m_cap;
        }
        m_dueNs += late * m_periodNs;
        return uint32_t(late);
    }

private:
    static constexpr int64_t kStreakPeriods = 64;

    int64_t m_periodNs;
    uint32_t m_cap;
    int64_t m_slack;
    bool m_streak = false;
    int64_t m_streakStartNs = 0;
    int64_t m_streakServed = 0;
    bool m_pacing = false;
    int64_t m_dueNs = 0;
};

} // namespace Hcy::QSA
