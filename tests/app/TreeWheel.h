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
