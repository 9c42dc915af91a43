#pragma once
// The application's multi-core switch for the mixer's renderer. On: the
// render worker base count becomes the physical core count - 1 and the
// application control 3051 "Multicore: Optimized Processing" is set. Off:
// the base count becomes 0 (the audio thread renders alone).
//
// Threads: the GUI thread, when settings are applied.

#include <cstdint>

class ControlManager;

constexpr int32_t kMulticoreControlId = 3051;

void applyMulticore(ControlManager& controls, bool on);
