#pragma once
// The wheel over a browser tree, a notch at a time, as a hand turns it
// while watching the rows: the next notch only once the tree has taken the
// last. A busy machine takes a notch late, and notches sent on a timer pile
// up and scroll past the row looked for.

#include "tests/support/XScreenshot.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace TreeWheel {

// Whether a look at the tree (a shot of it, or the pixels of its scroll
// bar) shows it moved from the look before; and whether two looks show it
// alike. A look that could not be taken shows neither.
inline bool movedFrom(const TestSupport::XScreenshot& before, const TestSupport::XScreenshot& now)
{
    return before.differsFrom(now);
}
inline bool alike(const TestSupport::XScreenshot& a, const TestSupport::XScreenshot& b)
{
    return a.valid() && b.valid() && !a.differsFrom(b);
}
inline bool movedFrom(const std::vector<uint32_t>& before, const std::vector<uint32_t>& now)
{
    return !now.empty() && now != before;
}
inline bool alike(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) { return !a.empty() && a == b; }

// Whether `done` holds within a short wait before any notch: the row may
// yet come from a click before, and with the pointer off the tree (a row
// it lights is drawn otherwise).
template <class Done>
bool shownUnturned(Done done, std::chrono::milliseconds wait = std::chrono::seconds(2))
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The pointer over the tree (`point` moves it there) and the tree left to
// settle before the first notch: the row it lights, or a click before
// still being drawn, is no notch taken. Until two looks 300 ms apart are
// alike, or `done` holds, within the patience.
template <class Point, class Look, class Done>
void pointerRests(Point point, Look look, Done done, std::chrono::milliseconds patience)
{
    point();
    auto last = look();
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = look();
        if (alike(last, now)) return;
        last = std::move(now);
    }
}

// One notch: `turn` sends it, then waits until `done` holds or the tree,
// as `look` shows it, has moved from the look before the notch and stands
// (two looks in a row alike: a notch still on its way would move it after
// the row was found). False when neither came within the patience: the
// tree's end, or a notch lost.
template <class Turn, class Look, class Done>
bool notchTaken(Turn turn, Look look, Done done, std::chrono::milliseconds patience)
{
    const auto before = look();
    turn();
    auto last = before;
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (done()) return true;
        auto now = look();
        if (movedFrom(before, now) && alike(now, last)) return true;
        last = std::move(now);
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace TreeWheel
