#pragma once
// What the application hands to the engine's stream readers when settings
// are applied. Readers start with the key-lock range flag set (the
// setting's default), before any settings are applied.
//
// Threads: the thread applying settings (the GUI thread at start and after
// the preferences); the readers pick the flag up on their next block.

class SettingsStore;
class SorvaneEngine;

namespace EngineSettings {

// "TimeStretch.KeyLockRange" = 1 sets the readers' key-lock range flag
// (key lock from 0.4x to 2x speed); any other value clears it (up to 3x).
// An unregistered key leaves the flag as it is.
void applyKeyLockRange(const SettingsStore& settings);

// The timecode settings into the process-wide values every timecode input
// reads: "Scratch.Leadin.Mode" (minutes, kept as whole turns of 1800.0001
// ms), "Scratch.Mode.45RpM" (also handed to each of the engine's inputs),
// "Transport.Scratch.RecordFlip", "Transport.Scratch.VinylLoad",
// "Transport.Scratch.SwitchAbsolute", "Loading.Timecode.SwitchAbsolute" and
// "Deck.DustDetect.Show" (switches the dust detectors of every input's
// decoders). The engine's inputs take the 45 rpm and dust values on their
// next block. An unregistered key leaves its value as it is. engine may be
// null.
void applyTimecode(const SettingsStore& settings, SorvaneEngine* engine);

} // namespace EngineSettings
