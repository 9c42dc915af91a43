#pragma once
// Ids of the engine controls that the engine object, the transports and the
// master clock read and write. The control table registers them (with their
// names, kinds and ranges); layouts, mappings and stored settings refer to
// the same numbers, so they never change.

#include <cstdint>

namespace EngineControl {

// Clock and mixer (one channel).
constexpr int32_t kXFader = 5;
constexpr int32_t kAutoGain = 11;
constexpr int32_t kMonitorMix = 17;
constexpr int32_t kAutoMasterMode = 60;
constexpr int32_t kClockIntExt = 62;       // 3 internal clock, 2 external (host) clock
constexpr int32_t kMasterClockPhase = 63;
constexpr int32_t kMasterTempo = 64;
constexpr int32_t kMasterTempoPhaseMonitor = 67;
constexpr int32_t kMasterTempoSelect = 69; // -1 the clock, 0..3 a deck
constexpr int32_t kMasterTempoSlave = 70;
constexpr int32_t kMasterTempoPitchBend = 71;
constexpr int32_t kMixerMode = 75;

// Per deck.
constexpr int32_t kQuantOn = 2313; // adapter of "Quant On"; the global quantise reads channel 0
constexpr int32_t kTempoRangeValue = 21;
constexpr int32_t kDeckPlay = 100;
constexpr int32_t kVolumeFader = 102;
constexpr int32_t kDeckMute = 105;
constexpr int32_t kMonitorCue = 119; // adapter of the mixer channels' "Monitor Cue"
constexpr int32_t kGain = 117;
constexpr int32_t kTempoFader = 123;
constexpr int32_t kTempoFaderEnabled = 126;
constexpr int32_t kDeckBalance = 127;
constexpr int32_t kStartedTimestamp = 132;
constexpr int32_t kBeatSync = 125;
constexpr int32_t kSyncDummy = 136;
constexpr int32_t kTempo = 137;
constexpr int32_t kEqLow = 301;
constexpr int32_t kEqMid = 302;
constexpr int32_t kEqHigh = 303;
constexpr int32_t kEqLowKill = 304;
constexpr int32_t kEqMidKill = 305;
constexpr int32_t kEqHighKill = 306;
constexpr int32_t kEqMidLowKill = 307;
constexpr int32_t kEqMidLow = 316;
constexpr int32_t kKeyLock = 400;
constexpr int32_t kTempoBendStepless = 404;
constexpr int32_t kPhaseMonitor = 512;     // decks and the preview deck
constexpr int32_t kBeatPhaseMonitor = 513;

// Timecode values, one channel per input pair (written by the timecode input
// of that pair).
constexpr int32_t kDeckScratchHugeSkipping = 216;
constexpr int32_t kDeckScratchPositionOffset = 217;
constexpr int32_t kDeckScratchPitchStable = 218;
constexpr int32_t kDeckScratchPosition = 219;
constexpr int32_t kDeckScratchPitch = 220;
constexpr int32_t kDeckScratchPitchAvg = 221;
constexpr int32_t kDeckScratchDustWarning = 222;
constexpr int32_t kDeckScratchPitchAvgKeyLock = 223;
constexpr int32_t kDeckScratchRescue = 224;

// Registered by other owners (mixer deck, application), per deck unless
// noted.
constexpr int32_t kLoopRecorderRecord = 280;       // one channel
constexpr int32_t kLoopRecorderBeatPosition = 286; // one channel, float 0..1
constexpr int32_t kLoopRecorderUndoState = 288;    // one channel, 0..2
constexpr int32_t kLoopRecorderState = 289;        // one channel, 0..4
constexpr int32_t kMicrophoneSource = 297;         // one channel: 0..3 an audio input, 4 "Aux In"
constexpr int32_t kInputLevelLeft = 2686;          // six channels: the mixer deck's inputs in order
constexpr int32_t kInputLevelRight = 2687;
constexpr int32_t kMasterTempoTick = 2470;         // one channel
constexpr int32_t kAutoXFade = 2112;       // one channel: 0 off, 1 towards the left, 2 towards the right
constexpr int32_t kJogTouch = 2187;
constexpr int32_t kXFaderAssignLeft = 2408;
constexpr int32_t kXFaderAssignRight = 2409;
constexpr int32_t kTrackPlaytimeReachedThreshold = 2410;
constexpr int32_t kPlaybackMode = 5129;    // 0 absolute, 1 relative timecode, 2 internal
constexpr int32_t kAssignDeckToScratchControl = 5153; // the input pair a deck follows
constexpr int32_t kHumWarning = 2190;                  // float 0..1, per input pair
constexpr int32_t kScratchMonitorTimecodeOk = 5137;    // the deck's input pair is locked
constexpr int32_t kListSelectUpDown = 3200;            // one channel: the browser list moves by the value

// Registered by the browser and the application; the mixer deck's load
// commands set them to 1 and their owners load.
constexpr int32_t kForcedLoadNext = 2702;      // per deck
constexpr int32_t kLoadSelected = 3076;        // per deck
constexpr int32_t kPreviewLoadSelected = 3137; // one channel

// Registered by the application for the sample slots (16 channels, slot k
// is slot k mod 4 of sample deck k div 4) and the sample decks (4 channels).
constexpr int32_t kSlotDeckPlay = 241;     // adapter of the slots' "Deck Play"
constexpr int32_t kSlotLoadFromList = 244; // per slot; its owner loads the browser selection
constexpr int32_t kGroupPlay = 255;        // per sample deck
constexpr int32_t kGroupTrigger = 256;     // per sample deck
constexpr int32_t kSlotRetrigger = 260;    // adapter of the slots' "Retrigger"

// Mapped commands of the mixer channels.
constexpr int32_t kCommandMixerCue = 65;   // "Monitor Cue"
constexpr int32_t kCommandMixerOnAir = 71; // "On Air"

// Transport modes of "Playback Mode Int/Rel/Abs".
constexpr int32_t kPlaybackModeInternal = 2;
// "Clock Int/Ext" values.
constexpr int32_t kClockExternal = 2;
constexpr int32_t kClockInternal = 3;

} // namespace EngineControl
