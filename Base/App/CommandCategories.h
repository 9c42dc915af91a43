#pragma once
// The table of mappable commands that the mapping editor offers: one entry
// per (category, control) pair, in display order. A category name may hold
// dots ("Mixer.EQ", "Browser.List"), which the editor turns into nested
// submenus. A control may stand in several categories ("Cue" under
// "Transport" and "Cue/Loops"), and a category name may come back after
// another ("Mixer" before and after "Mixer.EQ"), so the table is a list of
// runs, not a map.
//
// The table names controls of the engine, the browser and the main window
// as well as the application's own; it only refers to them by id, and the
// editor skips ids that no control answers (ControlManager.h).
//
// GUI thread, once during start-up, after every control exists.

#include <cstdint>
#include <span>

class ControlManager;

namespace CommandCategories {

struct Run {
    const char16_t* category;
    std::span<const int32_t> controlIds;
};

// The runs in display order.
std::span<const Run> runs();
// Appends every entry of every run to the manager's category table.
void registerAll(ControlManager& controls);

} // namespace CommandCategories
