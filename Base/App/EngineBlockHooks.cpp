// The application's steps around every engine block: the device block
// (timecode in, engine block, record bus out), the engine's per-block hook,
// the master clock with the MIDI clock output, the off-device render and the
// engine restart.

#include "Base/App/EngineBlockHooks.h"

#include <algorithm>
#include <memory>

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"
#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneApp.h"
#include "Base/App/SorvaneMidi.h"
#include "Base/App/TimecodeSteps.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/ChangeCount.h"

using namespace EngineControl;

namespace {

// Beats per millisecond per BPM.
constexpr double kBeatsPerMsPerBpm = 1.6666667e-5;

Control* controlOf(SorvaneApp& app, int32_t id) { return app.SorvaneEngine::getControls()->control(id); }

ControlValue valueOf(SorvaneApp& app, int32_t id, int32_t channel)
{
    const Control* c = controlOf(app, id);
    return c ? c->currentValue(channel) : ControlValue();
}

void setControl(SorvaneApp& app, int32_t id, int32_t channel, const ControlValue& v)
{
    if (Control* c = controlOf(app, id)) c->setValue(channel, v, true);
}

// The deck's player; the channel's track deck keeps it alive for the block.
TrackPlayer* playerOf(SorvaneApp& app, int32_t deck)
{
    // Every block for every deck: no counted copies (two atomic increments
    // and decrements a deck), the channel keeps its decks and players.
    MixerDeckChannel* channel = app.getDeckChannel(deck);
    TrackDeck* trackDeck = channel ? channel->trackDeck() : nullptr;
    return trackDeck ? trackDeck->player() : nullptr;
}

bool isIntegral(const ControlValue& v) { return v.type == ControlValue::Int || v.type == ControlValue::Bool; }

} // namespace

MidiClockBlock planMidiClock(double phase, double bpm, uint32_t rate, int32_t blockFrames, float blockMs,
                             int32_t latencyMs, bool sendOn, bool outputRunning, bool startPending, bool running)
{
    MidiClockBlock plan;
    plan.startPending = startPending;
    plan.running = running;
    const double end = bpm * double(blockMs) * kBeatsPerMsPerBpm + phase;
    // Sent early by the output's latency: a negative offset.
    const int32_t latencyFrames = -int32_t(double(latencyMs) * double(rate) * 0.001);
    const int32_t toBeat = SorvaneApp::computeBeatOffset(end, bpm, rate, latencyFrames);
    const int32_t toTick = SorvaneApp::computeBeatPhaseFrames(end, bpm, rate, latencyFrames);
    if (sendOn) {
        if (!outputRunning) {
            plan.startPending = false;
        } else if (plan.startPending && blockFrames < toBeat && toBeat < 3 * blockFrames) {
            plan.startFrame = toBeat - blockFrames;
            plan.running = true;
            plan.startPending = false;
        }
    }
    if (outputRunning && plan.running && toTick >= 0 && toTick < blockFrames) plan.clockFrame = toTick;
    return plan;
}

void EngineBlockHooks::readSettings(SettingsStore& store)
{
    SettingValue value;
    if (store.getValue(kFadeMarkersKey, value) && value.isValid()) setFadeMarkers(value.boolValue());
}

// Audio thread: control writes through the table's lock-free path, atomics.
void EngineBlockHooks::onEngineBlock(float blockMs)
{
    serveLoadNext();
    TimecodeSteps::afterEngineBlock(m_app);
    if (DeviceIOManager* devices = m_app.deviceIOManager()) devices->processEngineBlock();
    stepFadeCues(blockMs);
    followPlayChanges();
}

// Audio thread: as onEngineBlock.
void EngineBlockHooks::onRestBlock()
{
    serveLoadNext();
    if (DeviceIOManager* devices = m_app.deviceIOManager()) devices->processEngineBlock();
    // No fade cue step: at rest no player holds a stream (the mixer deck's
    // rest; an install counts and ends it), and the step would only find
    // every deck without one, as the last full block left them.
    followPlayChanges();
}

void EngineBlockHooks::serveLoadNext()
{
    if (!m_app.loadNextRequest()) return;
    const int32_t decks = std::min(m_app.deckCount(), int32_t(m_lastPositionMs.size()));
    for (int32_t deck = 0; deck < decks; ++deck) {
        if (m_app.isDeckAudible(deck, true)) continue;
        setControl(m_app, kLoadSelected, deck, ControlValue::fromInt(1));
        m_app.setLoadNextRequest(false);
        for (int32_t d = 0; d < decks; ++d) m_app.clearLoadRefusedCountdown(d);
        return;
    }
}

void EngineBlockHooks::stepFadeCues(float blockMs)
{
    const bool enabled = fadeMarkers();
    const bool cruising = m_app.getCruiseMode() == 1;
    const int32_t decks = std::min(m_app.deckCount(), int32_t(m_lastPositionMs.size()));
    for (int32_t deck = 0; deck < decks; ++deck) {
        TrackPlayer* player = playerOf(m_app, deck);
        if (!player || !player->hasStream()) {
            m_lastPositionMs[size_t(deck)] = -1.0;
            continue;
        }
        const double last = m_lastPositionMs[size_t(deck)];
        const double now = player->positionSeconds() * 1000.0;
        m_lastPositionMs[size_t(deck)] = now;
        if (!enabled || last < 0.0 || now <= last || now - last > double(blockMs) * kMaxBlockSpeed) continue;
        // A stream being installed has no position the DJ heard yet, and a
        // transport that stands still was moved (a seek), not played.
        if (player->isInstallingStream() || !player->isMoving()) continue;

        // The nearest "Fade Out" cue this block crossed.
        double passed = -1.0;
        for (const ContentEntryTrackCue& cue : player->getCues(TrackPlayer::kAudioCues)) {
            if (cue.getType() != ContentEntryTrackCue::TypeFadeOut) continue;
            const double at = cue.getStart();
            if (at > last && at <= now && at > passed) passed = at;
        }
        if (passed < 0.0) continue;
        const double overshootSeconds = (now - passed) * 0.001;

        const int32_t otherDeck = deck ^ 1;
        TrackPlayer* other = otherDeck < decks ? playerOf(m_app, otherDeck) : nullptr;
        double fadeInMs = -1.0;
        if (other) {
            for (const ContentEntryTrackCue& cue : other->getCues(TrackPlayer::kAudioCues)) {
                if (cue.getType() != ContentEntryTrackCue::TypeFadeIn) continue;
                fadeInMs = cue.getStart();
                break;
            }
        }
        if (cruising) {
            if (other && fadeInMs >= 0.0) other->seekSeconds(fadeInMs * 0.001 + overshootSeconds, true, false);
            m_app.cruiseMode().fadeOutCuePassed(deck);
        } else if (other && other->hasStream() && fadeInMs >= 0.0) {
            other->seekSeconds(fadeInMs * 0.001 + overshootSeconds, true, false);
            setControl(m_app, kDeckPlay, otherDeck, ControlValue::fromInt(1));
        }
    }
}

void EngineBlockHooks::followPlayChanges()
{
    const Control* play = controlOf(m_app, MixerControl::kPlayPause);
    if (!play) return;
    const int32_t decks = std::min(m_app.deckCount(), int32_t(m_lastPositionMs.size()));
    for (int32_t deck = 0; deck < decks; ++deck) {
        if (!play->testChanged(deck, ControlChange::Dispatch)) continue;
        const ControlValue v = play->currentValue(deck);
        const ControlValue mode = valueOf(m_app, kPlaybackMode, deck);
        if (isIntegral(v) && v.toInt() != 0) {
            // Pressing play takes a timecode deck back to following the
            // record's absolute position; an internal deck stays internal.
            if (isIntegral(mode) && mode.toInt() != kPlaybackModeInternal)
                setControl(m_app, kPlaybackMode, deck, ControlValue::fromInt(0));
        } else {
            m_app.clearLoadRefusedCountdown(deck);
        }
    }
}

void EngineBlockHooks::updateMasterClock(float blockMs)
{
    SorvaneAudio* audio = m_app.getAudio();
    AppControls& controls = m_app.appControls();
    const double phase = valueOf(m_app, kMasterClockPhase, 0).toDouble();
    const double bpm = valueOf(m_app, kMasterTempo, 0).toDouble();
    const bool sendOn = valueOf(m_app, AppControls::kMasterTempoClockSend, 0).toBool();
    const SorvaneMidi* midi = m_app.getMidi();
    const bool outputRunning = audio && !audio->isStopped() && midi && midi->isRunning() && midi->sendClock();
    const uint32_t rate = audio ? audio->sampleRate() : 0;
    const int32_t blockFrames = audio ? int32_t(audio->blockSize()) : 0;
    if (rate == 0 || blockFrames == 0) {
        if (sendOn) controls.clearClockStartPending();
        return;
    }
    const MidiClockBlock plan =
        planMidiClock(phase, bpm, rate, blockFrames, blockMs, midi ? midi->clockTimeOffsetMs() : 0, sendOn, outputRunning,
                      controls.clockStartPending(), controls.clockOutputRunning());
    // Through the MIDI object (outputRunning holds only with one): on the
    // engine's queue, stamped at their frames, to every output. A Start
    // the full queue dropped leaves the start pending for the next beat:
    // no pulse goes out before a Start.
    SorvaneMidi* out = m_app.getMidi();
    if (plan.startFrame >= 0 && !out->sendClockStart(plan.startFrame)) return;
    if (!plan.startPending) controls.clearClockStartPending();
    if (plan.startFrame >= 0) controls.setClockOutputRunning(true);
    if (plan.clockFrame >= 0) out->sendClockTick(plan.clockFrame);
}

// ---- the application's overrides ----

// Audio thread: no allocation, no lock, no log.
void SorvaneApp::processAudioBlock()
{
    SorvaneAudio* audio = getAudio();
    if (!audio) return;
    const int32_t frames = int32_t(audio->blockSize());
    if (frames <= 0) return;
    const float ms = float(audio->blockMilliseconds());
    const float* channels[2 * kInputPairs];
    for (uint32_t pair = 0; pair < uint32_t(kInputPairs); ++pair) {
        channels[2 * pair] = audio->inputBuffer(pair).left();
        channels[2 * pair + 1] = audio->inputBuffer(pair).right();
    }
    const bool timecodeOn = m_audioSettings.isTCProfileCurrent();
    const bool calm = audio->blockIsCalm();
    if (m_rest.ready && calm && !timecodeOn && Hcy::GP::changeCount() == m_rest.count &&
        m_rest.allowed.load(std::memory_order_relaxed) && SorvaneEngine::canRestBlock()) {
        restedEngineBlock(ms);
        return;
    }
    m_rest.lastRested = false;
    const uint64_t before = Hcy::GP::changeCount();
    TimecodeSteps::beforeEngineBlock(*this, channels, 2 * kInputPairs, frames, ms, timecodeOn);
    updateBlock(frames, ms);
    if (m_mixRecording && mixerDeck()) m_mixRecording->push(mixerDeck()->recordBufferOutput());
    m_rest.full.store(m_rest.full.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A fixed point: the block's input was calm (as a rested block's must
    // be), it changed nothing counted, and nothing it runs is under way.
    const uint64_t after = Hcy::GP::changeCount();
    m_rest.ready = calm && !timecodeOn && after == before && SorvaneEngine::restAllowed();
    m_rest.count = after;
}

// Audio thread: what the full block would do, less what leaves everything
// as it is. Writes made here count, so the next block is a full one.
void SorvaneApp::restedEngineBlock(float ms)
{
    m_blockHooks.onRestBlock();
    SorvaneEngine::restBlock(ms);
    if (m_mixRecording && mixerDeck()) m_mixRecording->push(mixerDeck()->recordBufferOutput());
    m_rest.rested.store(m_rest.rested.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_rest.lastRested = true;
}

// Audio thread: the last block rested, so the rest's fixed point (ready)
// and the effects' rest held at this count, which still stands.
bool SorvaneApp::engineRestHolds()
{
    return m_rest.lastRested && Hcy::GP::changeCount() == m_rest.count &&
           m_rest.allowed.load(std::memory_order_relaxed) && !m_audioSettings.isTCProfileCurrent();
}

// Audio thread: no allocation, no lock, no log.
void SorvaneApp::restEngineBlock()
{
    SorvaneAudio* audio = getAudio();
    // What only a counted change moves is left as the last block found it;
    // the deck's own watch (its record gain, its running) is asked.
    if (!audio || audio->blockSize() == 0 || !SorvaneEngine::canRestBlockAgain()) {
        processAudioBlock();
        return;
    }
    restedEngineBlock(float(audio->blockMilliseconds()));
}

void SorvaneApp::engineBlockHook(float ms) { m_blockHooks.onEngineBlock(ms); }

void SorvaneApp::updatePhase(float ms)
{
    SorvaneEngine::updatePhase(ms);
    m_blockHooks.updateMasterClock(ms);
}

void SorvaneApp::restartEngine(uint32_t sampleRate, uint32_t blockSize, int32_t flag)
{
    if (m_mixRecording) m_mixRecording->prepare(sampleRate);
    TimecodeSteps::configure(*this, sampleRate);
    SorvaneEngine::restartEngine(sampleRate, blockSize, flag);
}

void SorvaneApp::audioDeviceLost()
{
    if (m_mixRecording) m_mixRecording->audioDeviceLost();
}

void SorvaneApp::audioDeviceFound(uint64_t lostMs)
{
    (void)lostMs;
    if (m_mixRecording) m_mixRecording->audioDeviceFound();
}
