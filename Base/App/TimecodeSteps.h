#pragma once
// The application's timecode steps around the engine: what its per-block
// hook, its engine restart and its input refresh do for the four timecode
// inputs the engine holds.
//
// Threads: beforeEngineBlock and afterEngineBlock on the audio thread (no
// allocation, lock or system call); configure with block processing
// suspended; enableInputs on the thread that applies the audio set-up.

#include <cstdint>

class SorvaneEngine;

namespace TimecodeSteps {

// Before the engine's updateBlock. With timecode control on, every input
// pair that a deck is assigned to ("Assign Deck to Scratch Control") takes
// its relative mode from the first such deck's "Playback Mode Int/Rel/Abs"
// (absolute and relative only), a relative deck goes back to absolute while
// the needle is in the lead-in (negative integrated position) when
// "Transport.Scratch.SwitchAbsolute" is on, and the input runs on its two
// channels (pair p reads channels 2p and 2p + 1 of `channels`; a pair
// beyond channelCount is skipped). With timecode control off every deck's
// "Deck Scratch Pitch" is reset.
void beforeEngineBlock(SorvaneEngine& engine, const float* const* channels, int32_t channelCount, int32_t frames,
                       float ms, bool timecodeOn);

// After the engine's updateBlock: each input's end-of-play flag or a failed
// calibration sends its absolute decks to relative, its not-locked flag
// sends its decks to internal (both flags cleared), and each assigned
// deck's "Scratch Monitor Timecode Ok" shows whether the input is locked.
void afterEngineBlock(SorvaneEngine& engine);

// The engine restarted at another rate: every input is configured for it.
void configure(SorvaneEngine& engine, uint32_t sampleRate);

// The input set-up or the deck assignments changed: a pair is enabled when
// the set-up feeds timecode and at least one deck is assigned to it.
void enableInputs(SorvaneEngine& engine, bool timecodeFed);

} // namespace TimecodeSteps
