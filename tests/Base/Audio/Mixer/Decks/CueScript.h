#pragma once
// A scripted minute of a DJ's commands on a playing deck: beat jumps, quick
// loops and their sizes and moves, hotcues pressed and released, the cue
// button, quantised jumps, seeks, snapping cue points and jog touches,
// scratches and bends, ten commands a second. The test of the audio
// thread's rules and the benchmark run the same script.

#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"

#include <cstdint>
#include <vector>

namespace CuesTest {

struct CueCommand {
    int32_t id;
    ControlValue value;
};

// One command every this many blocks: ten a second at 44.1 kHz.
constexpr uint32_t kBlocksPerCommand = 34;
// A minute of 128-frame blocks.
constexpr uint32_t kMinuteBlocks = 60 * 44100 / 128;

inline std::vector<CueCommand> cueScript()
{
    return {
        {kDeckCueBeatjump, F(4.0f)},
        {kDeckFastLoopMode, I(5)},
        {kDeckSetFastLoop, I(1)},
        {kDeckCueMoveMode, I(1)},
        {kDeckCueQuantization, I(6)},
        {kDeckCueMove, F(1.0f)},
        {kDeckFastLoopMode, I(3)},
        {kDeckCueBeatjumpStayInLoop, F(1.0f)},
        {kDeckCueQuantization, I(12)},
        {kDeckCueMove, F(-1.0f)},
        {kDeckSetFastLoop, I(1)},
        {kDeckSelectHotcue, I(1)},
        {kDeckSelectHotcue, I(-1)},
        {kDeckSelectHotcue, I(6)},
        {kDeckSelectHotcue, I(-1)},
        {kDeckJogTouch, I(1)},
        {kDeckJogTurn, F(-2.0f)},
        {kDeckJogTurn, F(3.0f)},
        {kDeckJogTouch, I(0)},
        {kDeckJogTurn, F(0.5f)},
        {kDeckCueBeatjump, F(-8.0f)},
        {kDeckSnapBeat, I(1)},
        {kDeckCuePointSetIn, I(1)},
        {kDeckCuePointSetOut, I(1)},
        {kDeckCueLoopActive, I(0)},
        {kDeckSnapBeat, I(0)},
        {kDeckJumpToActiveCueQuant, I(1)},
        {kDeckCueSelect, I(2)},
        {kDeckCueSelectJump, I(1)},
        {kDeckCueSetCue, I(1)},
        {kDeckCueSetCue, I(0)},
        {kDeckPlay, I(1)},
        {kDeckSeek, F(0.3f)},
        {kDeckCueMoveMode, I(0)},
        {kDeckCueMove, F(2.0f)},
        {kDeckCueSetLoopsizeBeats, F(2.0f)},
        {kDeckCueLoopActive, I(1)},
        {kDeckJumpIntoActiveLoop, I(1)},
        {kDeckCueLoopActive, I(0)},
        {kDeckSeek, F(0.25f)},
    };
}

// The cues of the scripted track: a grid, hotcues 0..3 and a stored loop.
inline std::vector<ContentEntryTrackCue> scriptCues()
{
    return {cueRecord(4, 0.0),
            cueRecord(0, 5000.0, 0.0, 0),
            cueRecord(0, 12000.0, 0.0, 1),
            cueRecord(5, 16000.0, 2000.0, 2),
            cueRecord(0, 24000.0, 0.0, 3)};
}

// What the deck went through while the script ran.
struct ScriptSeen {
    uint32_t loopBlocks = 0, scratchBlocks = 0, bendBlocks = 0, stoppedBlocks = 0;
};

// Plays the rig for `blocks` blocks, sending the script's next command
// every kBlocksPerCommand blocks when `withCommands`.
inline void runScript(CueRig& rig, const std::vector<CueCommand>& script, uint32_t blocks, bool withCommands,
                      size_t& next, ScriptSeen* seen = nullptr)
{
    for (uint32_t b = 0; b < blocks; ++b) {
        if (withCommands && b % kBlocksPerCommand == 0) {
            const CueCommand& c = script[next++ % script.size()];
            inputOwner(rig.layer, *rig.player, c.id).setControlValue(c.id, c.value);
        }
        rig.block();
        if (!seen) continue;
        seen->loopBlocks += rig.player->isLoopEngaged() ? 1 : 0;
        seen->scratchBlocks += rig.layer.scratchHandler().isScratching() ? 1 : 0;
        seen->bendBlocks += rig.layer.scratchHandler().isBending() ? 1 : 0;
        seen->stoppedBlocks += rig.player->isMoving() ? 0 : 1;
    }
}

} // namespace CuesTest
