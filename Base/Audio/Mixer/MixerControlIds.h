#pragma once
// Ids of the controls the mixer deck's mixing handlers read and write that
// EngineControlIds.h does not name: rows of the engine table that only the
// mixer deck touches, and the controls the application registers for the
// mixer (their handlers are the mixer deck's). Layouts, mappings and stored
// settings refer to the same numbers, so they never change.

#include <cstdint>

namespace MixerControl {

// Engine table rows (one channel).
constexpr int32_t kMasterVolume = 6;
constexpr int32_t kMonitorVolume = 8;
constexpr int32_t kMasterBalance = 10;
constexpr int32_t kXFaderCurve = 14;
constexpr int32_t kAudioRecorderGain = 29;

// Engine table rows (per deck).
constexpr int32_t kDeckReverse = 109;
constexpr int32_t kScratch = 121; // adapter of the mixer channels' "Scratch"
constexpr int32_t kPlayPause = 135;
constexpr int32_t kFilterOn = 319;
constexpr int32_t kFilter = 320;

// Registered by the application, per deck.
constexpr int32_t kInputSelect = 129;              // 1: the deck plays its live input
constexpr int32_t kBeatTick = 2252;
constexpr int32_t kDeckFlavor = 2302;              // 0 track deck, 1 sample deck, 2 live input
constexpr int32_t kDirectThruSoftwareState = 2295; // 1: the deck's input goes straight through

// Registered by the application, per input pair (written by the audio
// interface's facade too).
constexpr int32_t kDirectThruHardwareState = 2296; // 0 off, 1 on, 2 not available

// Registered by the application, one channel: the microphone and the loop
// recorder.
constexpr int32_t kMicrophoneGain = 295;
constexpr int32_t kLoopRecorderSize = 281;
constexpr int32_t kLoopRecorderDryWet = 282;
constexpr int32_t kLoopRecorderPlayPause = 283;
constexpr int32_t kLoopRecorderDel = 284;
constexpr int32_t kSourceSelect = 285; // 0 mix, 1 cue, 2 send return, 3 microphone
constexpr int32_t kLoopRecorderUndoRedo = 287;

// "Source Select" values.
constexpr int32_t kSourceMix = 0;
constexpr int32_t kSourceSendReturn = 2;

// Knob gain law: 4^(2v - 1), 0.25 at 0, 1.0 at 0.5, 4.0 at 1 (-12..+12 dB).
constexpr float kKnobGainBase = 4.0f;

// Effect-unit kinds on a deck channel.
constexpr uint32_t kChannelEqUnit = 5;
constexpr uint32_t kChannelFilterUnit = 7;

} // namespace MixerControl
