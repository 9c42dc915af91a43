/*
 * Attaches one control surface to a deck, in a single pass after DeckBase has registered its own
 * controls. Two id tables drive the connecting loops, so the table an id stands in decides whether
 * it is a plain value or reaches the derived deck through forwardControl. The adaptive buttons and
 * the base tempo are connected apart, as their handlers need a row and index or an extra step.
 */
#include "Base/Audio/Mixer/Decks/UnifiedDeckBase.h"

#include "Base/Controls/MappedControlIds.h"

using namespace MappedCommand;

const int32_t UnifiedDeckBase::kValueControls[6] = {kDeckPlay,       kDeckStartStop, kDeckTempo,
                                                     kDeckTempoBend,  kDeckScratch,   kDeckIsInActiveLoop};

// The size stands in the header too. Extra ids do not compile, but removed ones leave trailing
// zeros, which the loop below would connect as id 0.
const int32_t UnifiedDeckBase::kForwardedControls[41] = {
    kTransportMode,          kDeckCueSelectJump,       kDeckJumpToActiveCueDirect, kDeckJumpToActiveCueQuant,
    kDeckPhaseSync,          kDeckMatchTempo,          kDeckTempoSyncSlave,        kDeckSyncMaster,
    kDeckCuePointSetIn,      kDeckCuePointSetOut,      kDeckCueLoopActive,         kDeckSetFastLoop,
    kDeckFastLoopMode,       kDeckCueSetLoopsizeBeats, kDeckCueMove,               kDeckCueMoveMode,
    kDeckCueQuantization,    kDeckSeek,                kDeckStartPosIsCue,         kDeckSnapBeat,
    kDeckCueSelect,          kDeckCueSetCue,           kDeckCuePlay,               kDeckCupMode,
    kDeckCueStore,           kDeckCueDelete,           kDeckCueBeatjump,           kDeckCueBeatjumpStayInLoop,
    kDeckBeatTap,            kDeckBeatTapEngaged,      kDeckTimeStretchMatch,      kDeckTimeStretchOn,
    kDeckKey,                kDeckMapHotcue,           kDeckAssignHotcue,          kDeckDeleteHotcue,
    kDeckSelectHotcue,       kDeckStoreCueAsHotcue,    kDeckScratchExternal,       kDeckJogTouch,
    kDeckScratchOn,
};

bool UnifiedDeckBase::registerControls(ControlManager* controls)
{
    // Leaves before the first connect, so a failed base registration attaches none of the handlers
    // below.
    if (!DeckBase::registerControls(controls)) return false;
    // Flag 0: every value reports its changes to the parent (the channel),
    // which mirrors those of its active deck.
    for (int32_t id : kValueControls) connect(id, 0);
    for (int32_t id : kForwardedControls) connect(id, [this](MappedControlValue& v) { forwardControl(v); }, 0);
    // Relies on consecutive ids within each row: i = 2 connects kUnifiedAdaptivePrimary1 + 2 and
    // reports index 2. The handlers run after the loop has ended, hence i is captured by value.
    for (int32_t i = 0; i < kAdaptiveButtons; ++i) {
        connect(kUnifiedAdaptivePrimary1 + i, [this, i](MappedControlValue& v) { adaptiveButton(true, i, v); }, 0);
        connect(kUnifiedAdaptiveSecondary1 + i, [this, i](MappedControlValue& v) { adaptiveButton(false, i, v); }, 0);
    }
    connect(kDeckBaseBpm,
            [this](MappedControlValue& v) {
                // Set before forwarding, so that forwardControl runs with the reported tempo
                // already updated.
                setReportedValue(v.currentValue().toDouble());
                forwardControl(v);
            },
            0);
    return true;
}
