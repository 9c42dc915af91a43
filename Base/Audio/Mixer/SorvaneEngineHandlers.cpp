// The engine object's own control handlers: the master clock and sync, the
// cue and loop commands that expand into deck commands, and the jog. A
// handler only writes other controls (with notification); their own handlers
// run when their update list next reaches them, never from inside this one.
//
// Engine-list handlers run on the audio thread once per engine block: no
// allocation, free, blocking lock or system call. What they read of a
// deck's track they read from its player's audio-thread cue copy, never from
// the collection; "Cue Type" (GUI list) hands its change to the player's
// write-back queue, which the player's GUI tick commits.

#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Utils/GlobalConfig.h"

namespace {

namespace Ids {
// Clock and sync (one channel).
constexpr int32_t kClockPhaseSync = 72;
constexpr int32_t kMasterTempoBeatTap = 2469;
constexpr int32_t kMasterTempoPitchBendUp = 2476;
constexpr int32_t kMasterTempoPitchBendDown = 2477;
constexpr int32_t kSnapMode = 2311;
// Per deck.
constexpr int32_t kTempoRange = 19;
constexpr int32_t kScratch = 121;
constexpr int32_t kPlayPause = 135;
constexpr int32_t kLoopActive = 202;
constexpr int32_t kIsInActiveLoop = 203;
constexpr int32_t kCueSetStore = 213;
constexpr int32_t kJogScratchTempoBend = 225;
constexpr int32_t kLoopSet = 2189;
constexpr int32_t kLoopSize = 2196;
constexpr int32_t kNextPrevCue = 2306;
constexpr int32_t kSelectCuePoint = 2307;
constexpr int32_t kStoreCueLoop = 2308;
constexpr int32_t kJumpToSelectedCue = 2312;
constexpr int32_t kLoopSizeSet = 2317;
constexpr int32_t kBackwardLoopSizeSet = 2318;
constexpr int32_t kCueType = 2327;
constexpr int32_t kCueLoopMoveStep = 2351;
constexpr int32_t kCueLoopMove = 2352;
constexpr int32_t kCueLoopMoveSize = 2372;
constexpr int32_t kBeatjumpStep = 2379;
constexpr int32_t kCueLoopMoveMode = 2391;
constexpr int32_t kLoopInSetCue = 2392;
} // namespace Ids

// "Tempo Range" 0..13 as the fader's range either side of unity.
constexpr float kTempoRanges[] = {0.02f, 0.04f, 0.06f, 0.08f, 0.10f, 0.12f, 0.14f,
                                  0.16f, 0.18f, 0.20f, 0.25f, 0.35f, 0.50f, 1.00f};

// "Beatjump" -13: back by the last jump size, one loop length.
constexpr int32_t kJumpSizes = 13;
constexpr int32_t kMoveModeBeatJump = 0;

// Cues closer than this to the play head (ms) count as the one it sits on.
constexpr double kOnCueMs = 0.1;

// A jog moved this far from its centre is put back to the half-way mark,
// so that a wheel resting against its end still has room to turn.
constexpr float kJogRecentreAbove = 0.75f;
constexpr float kJogRecentred = 0.5f;
// A jog step of the whole range scratches 1/16 of normal speed.
constexpr float kJogScratchScale = 0.0625f;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

} // namespace

ControlManager::ChangeCallback SorvaneEngine::engineHandler(int32_t id)
{
    using namespace Ids;
    switch (id) {
    case EngineControl::kMasterTempoSelect:
        return [this](int32_t, const ControlValue& v) { onMasterTempoSelect(v); };
    case kClockPhaseSync:
        return [this](int32_t, const ControlValue&) { onClockPhaseSync(); };
    case EngineControl::kClockIntExt:
        return [this](int32_t, const ControlValue& v) { onClockIntExt(v); };
    case EngineControl::kAutoMasterMode:
        return [this](int32_t, const ControlValue& v) { onAutoMasterMode(v); };
    case kTempoRange:
        return [this](int32_t deck, const ControlValue& v) { onTempoRange(deck, v); };
    case kSnapMode:
        return [this](int32_t, const ControlValue& v) { onSnapMode(v); };
    case kCueSetStore:
        return [this](int32_t deck, const ControlValue&) { onCueSetStore(deck); };
    case kLoopSizeSet:
        return [this](int32_t deck, const ControlValue& v) { onLoopSizeSet(deck, v, false); };
    case kBackwardLoopSizeSet:
        return [this](int32_t deck, const ControlValue& v) { onLoopSizeSet(deck, v, true); };
    case kCueLoopMoveStep:
        return [this](int32_t deck, const ControlValue& v) { onCueLoopMoveStep(deck, v); };
    case kBeatjumpStep:
        return [this](int32_t deck, const ControlValue& v) { onBeatjumpStep(deck, v); };
    case kNextPrevCue:
        return [this](int32_t deck, const ControlValue& v) { onNextPrevCue(deck, v); };
    case kCueType:
        return [this](int32_t deck, const ControlValue& v) { onCueType(deck, v); };
    case kJogScratchTempoBend:
        return [this](int32_t deck, const ControlValue& v) { onJogScratchTempoBend(deck, v); };
    default:
        return {};
    }
}

// ---- master clock and sync ----

void SorvaneEngine::onMasterTempoSelect(const ControlValue& v)
{
    const int32_t d = v.toInt();
    MixerDeckChannelInterface* ch = validDeck(d) ? channel(d) : nullptr;
    Transport* t = ch ? ch->transport() : nullptr;
    // A deck without a usable tempo (nothing loaded) leaves the clock as it
    // is: its tempo would pin the clock to the bottom of its range, and the
    // next master selection drops such a deck again anyway.
    const double bpm = t ? t->displayedBpm() : 0.0;
    if (t && bpm >= SyncUnit::kMinBpm && bpm <= SyncUnit::kMaxBpm) {
        set(EngineControl::kMasterTempo, 0, F(float(bpm)));
        set(EngineControl::kMasterClockPhase, 0, F(float(t->phase())));
    }
    onMasterChanged();
}

void SorvaneEngine::onClockPhaseSync()
{
    // Aligns the clock's beat onto the master deck's.
    m_clock.setPhase(m_clock.phase() - m_clock.compareWithMaster(true));
}

void SorvaneEngine::onClockIntExt(const ControlValue& v)
{
    // The clock's own tempo controls only act on the internal clock.
    const bool internal = v.toInt() == EngineControl::kClockInternal;
    for (int32_t id : {EngineControl::kMasterTempo, Ids::kMasterTempoPitchBendDown, Ids::kMasterTempoPitchBendUp,
                       Ids::kMasterTempoBeatTap})
        if (Control* c = control(id)) c->setChannelEnabled(0, internal);
}

void SorvaneEngine::onAutoMasterMode(const ControlValue& v)
{
    const bool autoMaster = v.toBool();
    if (Control* select = control(EngineControl::kMasterTempoSelect))
        for (uint32_t ch = 0; ch < select->channelCount(); ++ch) select->setChannelEnabled(int32_t(ch), !autoMaster);
    if (autoMaster) syncToMaster();
}

void SorvaneEngine::onTempoRange(int32_t deck, const ControlValue& v)
{
    const int32_t i = v.toInt();
    if (i < 0 || i >= int32_t(std::size(kTempoRanges))) return;
    set(EngineControl::kTempoRangeValue, deck, F(kTempoRanges[i]));
}

void SorvaneEngine::onSnapMode(const ControlValue& v)
{
    // The channels pass "Snap On" down to their decks.
    for (int32_t i = 0; i < kMaxDecks; ++i)
        if (MixerDeckChannelInterface* ch = channel(i)) ch->controllable().setControlValue(MappedCommand::kDeckSnapBeat, v);
}

// ---- cues and loops ----

void SorvaneEngine::onCueSetStore(int32_t deck)
{
    set(Ids::kLoopInSetCue, deck, I(1));
    set(Ids::kStoreCueLoop, deck, I(1));
}

void SorvaneEngine::onLoopSizeSet(int32_t deck, const ControlValue& v, bool backward)
{
    const int32_t size = v.toInt();
    if (size == -1) return;
    const bool inLoop = value(Ids::kIsInActiveLoop, deck).toInt() == 1;
    // Forward, the loop must also be switched on; a loop ending here only
    // asks that the play head sits in it.
    const bool changeActive = inLoop && (backward || value(Ids::kLoopActive, deck).toInt() == 1);
    if (changeActive) {
        // The same size again is the second press: the loop goes off.
        if (size == value(Ids::kLoopSize, deck).toInt()) set(Ids::kLoopActive, deck, I(0));
        else set(Ids::kLoopSize, deck, I(size));
    } else {
        // Back by one loop length first, so that the new loop ends here.
        if (backward) set(Ids::kBeatjumpStep, deck, I(-kJumpSizes));
        set(Ids::kLoopSet, deck, I(1));
        set(Ids::kLoopSize, deck, I(size));
    }
    set(backward ? Ids::kBackwardLoopSizeSet : Ids::kLoopSizeSet, deck, I(-1));
}

void SorvaneEngine::onCueLoopMoveStep(int32_t deck, const ControlValue& v)
{
    const int32_t m = v.toInt();
    if (m == -1 || m == 1)
        set(Ids::kCueLoopMove, deck, F(float(value(Ids::kCueLoopMove, deck).toDouble()) + float(m)));
    reset(Ids::kCueLoopMoveStep, deck);
}

void SorvaneEngine::onBeatjumpStep(int32_t deck, const ControlValue& v)
{
    const int32_t b = v.toInt();
    if (b == 0) return;
    set(Ids::kCueLoopMoveMode, deck, I(kMoveModeBeatJump));
    set(Ids::kCueLoopMoveSize, deck, I(std::abs(b) - 1));
    set(Ids::kCueLoopMoveStep, deck, I(b <= 0 ? -1 : 1));
    reset(Ids::kBeatjumpStep, deck);
}

void SorvaneEngine::onNextPrevCue(int32_t deck, const ControlValue& v)
{
    const int32_t dir = v.toInt();
    if (dir == 0) return;
    MixerDeckChannelInterface* ch = validDeck(deck) ? channel(deck) : nullptr;
    // Held while the cues are read: an unload cannot free the player under
    // this handler.
    const std::shared_ptr<TrackPlayer> player = ch ? ch->activeTrackPlayer() : nullptr;
    // Without a track nothing moves; the control still returns to "---" so
    // that the next press in the same direction is a change again.
    if (!player || !player->hasStream()) {
        reset(Ids::kNextPrevCue, deck);
        return;
    }
    const std::vector<ContentEntryTrackCue>& cues = player->getCues(TrackPlayer::kAudioCues);
    const int32_t k = int32_t(cues.size());
    const auto select = [&](int32_t index) {
        const ControlValue selected = I(std::clamp(index, 0, k - 1));
        set(Ids::kSelectCuePoint, deck, selected);
        // The deck hands its selection to the player only when that command
        // is dispatched, which in the update order comes after the jump: the
        // player's own selection is set here so that the jump goes to it.
        player->setControlValue(MappedCommand::kDeckCueSelect, selected);
        set(Ids::kJumpToSelectedCue, deck, I(1));
    };
    if (k > 0) {
        const double pos = player->positionSeconds() * 1000.0;
        const int32_t s = value(Ids::kSelectCuePoint, deck).toInt();
        if (s >= 0 && s < k && std::fabs(cues[size_t(s)].getStart() - pos) < kOnCueMs) {
            select(dir > 0 ? s + 1 : s - 1);
        } else {
            int32_t i = 0;
            while (i < k && !(cues[size_t(i)].getStart() > pos)) ++i;
            select(dir <= 0 ? i - 1 : i);
        }
    }
    reset(Ids::kNextPrevCue, deck);
}

void SorvaneEngine::onCueType(int32_t deck, const ControlValue& v)
{
    // GUI list: this runs on the GUI tick.
    const int32_t type = v.toInt();
    if (type == -1) return;
    MixerDeckChannelInterface* ch = validDeck(deck) ? channel(deck) : nullptr;
    const std::shared_ptr<TrackPlayer> player = ch ? ch->activeTrackPlayer() : nullptr;
    auto* linked = dynamic_cast<TrackPlayerWithDB*>(player.get());
    if (!linked || !linked->hasStream()) return;
    const int32_t index = value(Ids::kSelectCuePoint, deck).toInt();
    std::vector<ContentEntryTrackCue> cues;
    linked->copyCueList(cues);
    if (index < 0 || index >= int32_t(cues.size())) return;
    const ContentEntryTrackCue& cue = cues[size_t(index)];
    if (cue.getType() == type) return;
    if (type == ContentEntryTrackCue::TypeGrid && linked->isGridLocked()) {
        // A locked grid takes no new markers: the control shows the cue's
        // own type again.
        set(Ids::kCueType, deck, I(cue.getType()));
        return;
    }
    double lengthMs = -1.0;
    const double bpm = linked->bpm();
    if (type == ContentEntryTrackCue::TypeLoop && bpm >= TrackPlayer::kMinimumBpm) {
        const std::vector<float>& sizes = GlobalConfig::instance().loopSizeBeats();
        const int32_t size = value(Ids::kLoopSize, deck).toInt();
        if (size >= 0 && size < int32_t(sizes.size())) lengthMs = double(sizes[size_t(size)]) / bpm * 60000.0;
    }
    linked->postCueType(index, type, lengthMs);
}

// ---- the jog ----

void SorvaneEngine::onJogScratchTempoBend(int32_t deck, const ControlValue& v)
{
    if (!validDeck(deck)) return;
    DeckState& state = m_decks[size_t(deck)];
    state.jogHold = kJogHoldBlocks;
    const float a = float(v.toDouble());
    if (a == 0.0f) state.jogPrevious = 0.0f;
    const float d = a - state.jogPrevious;
    state.jogPrevious = a;
    if (d != 0.0f) {
        // A touched wheel or a stopped deck scratches; a playing deck bends.
        if (value(EngineControl::kJogTouch, deck).toBool() || !value(Ids::kPlayPause, deck).toBool()) {
            set(Ids::kScratch, deck, F(d * kJogScratchScale));
            set(EngineControl::kJogTouch, deck, I(1));
        } else {
            set(EngineControl::kTempoBendStepless, deck, F(d));
        }
    }
    if (a > kJogRecentreAbove || a < -kJogRecentreAbove) {
        const float centre = a > 0.0f ? kJogRecentred : -kJogRecentred;
        set(Ids::kJogScratchTempoBend, deck, F(centre));
        state.jogPrevious = centre;
    }
}
