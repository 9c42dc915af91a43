/*
 * Gives each mapped command a named compile-time id, so code can ask for one without a bare
 * number. The ids run without gaps from 0 to 105 in blocks: deck 0..64, mixer 65..71, unified
 * 72..79, filter 80..81, sample slots 82..98, global 99..103 and debug log 104..105. Each number
 * is written out rather than counted by an enum, so moving a line changes no id, but the compiler
 * does not notice two names with the same number.
 */
#pragma once
// The ids of the mapped commands, in registry order (buildMappedControlRegistry
// numbers them 0..105 in exactly this order). Mappings, layouts and the
// owners of the commands refer to these numbers; they never change.

#include <cstdint>

namespace MappedCommand {

constexpr int32_t kDeckSyncState = 0;
constexpr int32_t kDeckTempoSyncSlave = 1;
constexpr int32_t kDeckSyncMaster = 2;
constexpr int32_t kDeckLoadFromList = 3;
constexpr int32_t kDeckLoadNextTrack = 4;
constexpr int32_t kDeckAutoLoadNextTrack = 5;
constexpr int32_t kDeckPlay = 6;
constexpr int32_t kDeckStartStop = 7;
constexpr int32_t kDeckRunning = 8;
// Lies inside the deck block although its name lacks the Deck prefix, so a test for 0..64 includes
// it.
constexpr int32_t kTransportMode = 9;
constexpr int32_t kDeckTempo = 10;
constexpr int32_t kDeckTempoBend = 11;
constexpr int32_t kDeckTempoBendFwdBack = 12;
constexpr int32_t kDeckScratchOn = 13;
constexpr int32_t kDeckScratch = 14;
constexpr int32_t kDeckScratchExternal = 15;
constexpr int32_t kDeckJogTouch = 16;
constexpr int32_t kDeckJogTurn = 17;
constexpr int32_t kDeckUnload = 18;
constexpr int32_t kDeckPhaseSync = 19;
constexpr int32_t kDeckMatchTempo = 20;
constexpr int32_t kDeckSyncroStart = 21;
constexpr int32_t kDeckTimeStretchMatch = 22;
constexpr int32_t kDeckTimeStretchOn = 23;
constexpr int32_t kDeckKey = 24;
constexpr int32_t kDeckCuePointSetIn = 25;
constexpr int32_t kDeckCuePointSetOut = 26;
constexpr int32_t kDeckCueLoopActive = 27;
constexpr int32_t kDeckIsInActiveLoop = 28;
constexpr int32_t kDeckResetSyncFactor = 29;
constexpr int32_t kDeckSetFastLoop = 30;
constexpr int32_t kDeckFastLoopMode = 31;
constexpr int32_t kDeckCueSetLoopsizeBeats = 32;
constexpr int32_t kDeckLoopSizeSeconds = 33;
constexpr int32_t kDeckJumpIntoActiveLoop = 34;
constexpr int32_t kDeckStartPosIsCue = 35;
constexpr int32_t kDeckSnapBeat = 36;
constexpr int32_t kDeckQuant = 37;
constexpr int32_t kDeckCueSelect = 38;
constexpr int32_t kDeckCueSelectJump = 39;
constexpr int32_t kDeckJumpToActiveCueDirect = 40;
constexpr int32_t kDeckJumpToActiveCueQuant = 41;
constexpr int32_t kDeckCueSetCue = 42;
constexpr int32_t kDeckCuePlay = 43;
constexpr int32_t kDeckCupMode = 44;
constexpr int32_t kDeckCueStore = 45;
constexpr int32_t kDeckCueDelete = 46;
constexpr int32_t kDeckCueMove = 47;
constexpr int32_t kDeckCueMoveMode = 48;
constexpr int32_t kDeckCueQuantization = 49;
constexpr int32_t kDeckCueBeatjump = 50;
constexpr int32_t kDeckCueBeatjumpStayInLoop = 51;
constexpr int32_t kDeckBaseBpm = 52;
constexpr int32_t kDeckStartedTimestamp = 53;
constexpr int32_t kDeckResetStartTimestamp = 54;
constexpr int32_t kDeckBeatTap = 55;
constexpr int32_t kDeckBeatTapEngaged = 56;
constexpr int32_t kDeckSeek = 57;
constexpr int32_t kDeckTrackEndWarning = 58;
constexpr int32_t kDeckMapHotcue = 59;
constexpr int32_t kDeckAssignHotcue = 60;
constexpr int32_t kDeckDeleteHotcue = 61;
constexpr int32_t kDeckSelectHotcue = 62;
constexpr int32_t kDeckStoreCueAsHotcue = 63;
constexpr int32_t kDeckLoadLoopPlayState = 64;
// First id after the deck block: id < kMixerCue holds for 0..64 and fails from 65 on.
constexpr int32_t kMixerCue = 65;
constexpr int32_t kMixerGain = 66;
constexpr int32_t kMixerVolume = 67;
constexpr int32_t kMixerMute = 68;
constexpr int32_t kMixerPreFaderLevelL = 69;
constexpr int32_t kMixerPreFaderLevelR = 70;
constexpr int32_t kMixerOnAir = 71;
// Primaries and secondaries follow each other in two runs of four, so primary n (1..4) is
// kUnifiedAdaptivePrimary1 + n - 1 and the secondary of the same number lies 4 higher: for n = 3
// that is 74 and 78. Arithmetic of this kind holds only while both runs stay unbroken.
constexpr int32_t kUnifiedAdaptivePrimary1 = 72;
constexpr int32_t kUnifiedAdaptivePrimary2 = 73;
constexpr int32_t kUnifiedAdaptivePrimary3 = 74;
constexpr int32_t kUnifiedAdaptivePrimary4 = 75;
constexpr int32_t kUnifiedAdaptiveSecondary1 = 76;
constexpr int32_t kUnifiedAdaptiveSecondary2 = 77;
constexpr int32_t kUnifiedAdaptiveSecondary3 = 78;
constexpr int32_t kUnifiedAdaptiveSecondary4 = 79;
constexpr int32_t kFxFilterAmt = 80;
constexpr int32_t kFxFilterOn = 81;
// Starts the sample slot block, 17 ids from 82 to 98; a position within it is id - 82, so
// kSampleSlotLoopSize gives 16.
constexpr int32_t kSampleSlotLoadFromLoopRecorder = 82;
constexpr int32_t kSampleSlotLoadFromSlot = 83;
constexpr int32_t kSampleSlotLoadFromDefaultDeck = 84;
constexpr int32_t kSampleSlotLoadFromDeck = 85;
constexpr int32_t kSampleSlotExport = 86;
constexpr int32_t kSampleSlotUpdateTag = 87;
constexpr int32_t kSampleSlotFxEnable = 88;
constexpr int32_t kSampleSlotRetrigger = 89;
constexpr int32_t kSampleSlotPlayPrimary = 90;
constexpr int32_t kSampleSlotPlaySecondary = 91;
constexpr int32_t kSampleSlotRetriggerPlay = 92;
constexpr int32_t kSampleSlotPlayMode = 93;
constexpr int32_t kSampleSlotState = 94;
constexpr int32_t kSampleSlotLoopDouble = 95;
constexpr int32_t kSampleSlotLoopHalf = 96;
constexpr int32_t kSampleSlotLoopReset = 97;
constexpr int32_t kSampleSlotLoopSize = 98;
constexpr int32_t kGlobalLoopAutoDetectSize = 99;
constexpr int32_t kGlobalSampleSlotAutosave = 100;
constexpr int32_t kGlobalTempoBendProgressive = 101;
constexpr int32_t kGlobalTempoBendSensitivity = 102;
constexpr int32_t kGlobalTrackEndWarningTime = 103;
constexpr int32_t kDebugLogLog = 104;
constexpr int32_t kDebugLogExport = 105;

// One past the last id, so a valid id satisfies 0 <= id < kCount, and an array of kCount entries
// can be indexed by id directly, with 105 as its last slot. It is a literal and does not follow
// the list: a command appended as 106 needs 107 here and a registry record at the same position.
constexpr int32_t kCount = 106;

} // namespace MappedCommand
