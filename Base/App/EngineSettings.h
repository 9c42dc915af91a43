#pragma once
// What the application hands to the engine's stream readers when settings
// are applied. Readers start with the key-lock range flag set (the
// setting's default), before any settings are applied.
//
// Threads: the thread applying settings (the GUI thread at start and after
// the preferences); the readers pick the flag up on their next block.

class SettingsStore;

namespace EngineSettings {

// "TimeStretch.KeyLockRange" = 1 sets the readers' key-lock range flag
// (key lock from 0.4x to 2x speed); any other value clears it (up to 3x).
// An unregistered key leaves the flag as it is.
void applyKeyLockRange(const SettingsStore& settings);

} // namespace EngineSettings
