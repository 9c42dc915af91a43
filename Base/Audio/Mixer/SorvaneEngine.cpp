#include "Base/Audio/Mixer/SorvaneEngine.h"

#include "Base/Audio/Mixer/EngineTimecode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/Log.h"

using namespace EngineControl;

namespace {

std::atomic<bool> g_keyLockAllowsEfficientMode{true};

// The controls an external mixer takes over from the deck strip.
constexpr int32_t kExternalMixingResets[] = {kEqLow,   kEqLowKill, kEqMidLow,     kEqMid,       kEqMidLowKill, kEqMidKill,
                                             kEqHigh,  kEqHighKill, kVolumeFader, kDeckBalance, kGain};

// The engine's played-time step decides on > 0.0625 of the fader (-24 dB).
constexpr float kAudibleFader = 0.0625f;

// Auto crossfades this short or shorter jump at once.
constexpr float kJumpDuration = 0.05f;

} // namespace

bool keyLockAllowsEfficientMode() { return g_keyLockAllowsEfficientMode.load(std::memory_order_relaxed); }

void SorvaneEngine::DeckSink::loadSucceeded(int32_t slot, ContentEntry* entry)
{
    m_listeners.notify([&](void* s) { static_cast<MixerDeckSink*>(s)->loadSucceeded(slot, entry); });
}

void SorvaneEngine::DeckSink::loadFailed(int32_t slot, ContentEntry* entry)
{
    m_listeners.notify([&](void* s) { static_cast<MixerDeckSink*>(s)->loadFailed(slot, entry); });
}

void SorvaneEngine::notifyDeckUnloaded(int32_t deck)
{
    m_deckSinks.notify([deck](void* s) { static_cast<MixerDeckSink*>(s)->deckUnloaded(deck); });
}

SorvaneEngine::SorvaneEngine(std::unique_ptr<MixerDeckInterface> mixerDeck) : m_mixerDeck(std::move(mixerDeck))
{
    const GlobalConfig& config = GlobalConfig::instance();
    m_deckCount = std::min(config.deckCount(), kMaxDecks);
    m_deckCountWithPreview = m_deckCount + 1;
    m_sampleSlotCount = config.sampleSlotCount();
    m_previewDeck = m_deckCount;
    registerControlTable();
    EffectsManager::instance().setSelectControls(&m_effectSelectors);
    m_callbacks.reserve(16);
    for (DeckState& deck : m_decks) {
        deck.jogPrevious = 0.0f;
        deck.jogHold = 0;
        deck.autoGain = 1.0f;
        deck.playedMs.store(0.0, std::memory_order_relaxed);
    }
    for (int32_t pair = 0; pair < kInputPairs; ++pair)
        m_timecodeControls.push_back(std::make_shared<TransportControlTimecode>(&m_controls, pair));
    m_timecode = std::make_unique<EngineTimecode>(&m_controls, m_mixerDeck.get(), m_deckCount);
    if (m_mixerDeck) {
        m_mixerDeck->setMasterClock(&m_clock);
        m_mixerDeck->addSink(&m_deckSink);
    }
    m_cruiseMode.store(0, std::memory_order_relaxed);
    m_autoGainMode = 2;
    setKeyLockMode(0);
    m_externalMixing.store(0, std::memory_order_relaxed);
}

SorvaneEngine::~SorvaneEngine()
{
    EffectsManager::instance().clearSelectControls(&m_effectSelectors);
    if (m_mixerDeck) m_mixerDeck->removeSink(&m_deckSink);
    // The timecode inputs command the mixer deck's channels.
    m_timecode.reset();
    // The mixer deck goes before the clock and the controls it reads.
    m_mixerDeck.reset();
}

// ---- the control table ----

void SorvaneEngine::registerControlTable()
{
    EngineControlTable::registerRows(m_controls, [this](int32_t id) { return tableHandler(id); });
    EngineControlTable::configure(m_controls);
    EngineControlTable::link(m_controls);
    // Change callbacks beside the handlers: a deck that starts or stops
    // following the master may change who leads.
    if (Control* started = control(kStartedTimestamp))
        started->setExtraCallback([this](int32_t, const ControlValue&) { syncToMaster(); });
    if (Control* beatSync = control(kBeatSync))
        beatSync->setExtraCallback([this](int32_t, const ControlValue&) { onMasterChanged(); });
}

ControlManager::ChangeCallback SorvaneEngine::tableHandler(int32_t id)
{
    switch (id) {
    case kSyncDummy:
        // Audio thread, every engine block: the sync step, then the control
        // marks itself again so that the next pass runs it once more.
        return [this](int32_t, const ControlValue&) {
            updateSync();
            // Only the update pass's bit: no sink listens to the dummy, and
            // its sink bits would wake the window's sink passes (a walk of
            // the whole control table each) every tick at rest. Not a
            // change for the engine's rest: a rested block runs what of the
            // step moves with time (restBlock), and the mark stays pending
            // for the next full block.
            if (Control* dummy = control(kSyncDummy))
                dummy->setChangedBits(0, ControlChange::Dispatch, Control::Counted::No);
        };
    default:
        if (ControlManager::ChangeCallback own = engineHandler(id)) return own;
        // Mixing, effect and slot controls belong to the mixer deck.
        return m_mixerDeck ? m_mixerDeck->tableHandler(id) : ControlManager::ChangeCallback{};
    }
}

// ---- control access ----

ControlValue SorvaneEngine::value(int32_t id, int32_t channel) const
{
    const Control* c = control(id);
    return c ? c->currentValue(channel) : ControlValue();
}

void SorvaneEngine::set(int32_t id, int32_t channel, const ControlValue& v)
{
    if (Control* c = control(id)) c->setValue(channel, v, true);
}

void SorvaneEngine::reset(int32_t id, int32_t channel)
{
    if (Control* c = control(id)) c->resetToDefault(channel);
}

MixerDeckChannelInterface* SorvaneEngine::channel(int32_t index) const
{
    return m_mixerDeck ? m_mixerDeck->channel(index) : nullptr;
}

// ---- engine operations ----

void SorvaneEngine::restartEngine(uint32_t sampleRate, uint32_t blockSize, int32_t flag)
{
    (void)flag;
    writeLog(kLogDebug, "SorvaneEngine::restartEngine - Samplerate " + std::to_string(sampleRate) + " Hz (Blocksize " +
                            std::to_string(blockSize) + " samples).");
    int32_t clicks = m_mixerDeck ? m_mixerDeck->clickCount() : 0;
    if (clicks == 0) clicks = m_deckCount;
    if (int32_t(sampleRate) != m_broadcastRate) {
        m_broadcastRate = int32_t(sampleRate);
        Hcy::GP::CriticalSectionGuard hold(m_callbackLock);
        for (SorvaneEngineCallback* cb : m_callbacks) cb->sampleRateChanged(m_broadcastRate);
    }
    if (int32_t(blockSize) != m_broadcastBlockSize) {
        m_broadcastBlockSize = int32_t(blockSize);
        Hcy::GP::CriticalSectionGuard hold(m_callbackLock);
        for (SorvaneEngineCallback* cb : m_callbacks) cb->blockSizeChanged(m_broadcastBlockSize);
    }
    if (m_mixerDeck) m_mixerDeck->start(this, clicks);
    updateMaster();
}

void SorvaneEngine::setExternalMixing(bool on)
{
    SorvaneAudio* audio = getAudio();
    if (audio) audio->interface().suspendProcessing(true);
    if (AudioSettings* settings = getAudioSettings()) settings->setMixerExternal(on);
    if (audio && audio->isDeviceRunning()) audio->applyChannelRouting();
    const bool was = m_externalMixing.exchange(on ? 1 : 0, std::memory_order_relaxed) != 0;
    if (audio) audio->interface().suspendProcessing(false);

    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        for (int32_t id : kExternalMixingResets) {
            Control* c = control(id);
            if (!c) continue;
            if (on && !was) c->resetToDefault(deck, false);
            c->markChannelChanged(deck);
        }
        if (Control* fader = control(kVolumeFader)) fader->setChannelEnabled(deck, !on);
    }
    reset(kGain, 0);
    if (Control* xf = control(kXFader)) {
        xf->setChannelEnabled(0, !on);
        xf->markChannelChanged(0);
    }
    if (m_mixerDeck) m_mixerDeck->switchRouting(on);
}

void SorvaneEngine::setMixerDeckCount(int32_t count)
{
    if (m_mixerDeck && count != m_mixerDeck->clickCount()) m_mixerDeck->setClickCount(count);
}

float SorvaneEngine::getMasterTempo() { return float(value(kMasterTempo, 0).toDouble()); }

void SorvaneEngine::addEngineCallback(SorvaneEngineCallback* callback)
{
    if (!callback) return;
    Hcy::GP::CriticalSectionGuard hold(m_callbackLock);
    if (std::find(m_callbacks.begin(), m_callbacks.end(), callback) == m_callbacks.end())
        m_callbacks.push_back(callback);
}

void SorvaneEngine::removeEngineCallback(SorvaneEngineCallback* callback)
{
    if (!callback) return;
    Hcy::GP::CriticalSectionGuard hold(m_callbackLock);
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), callback);
    if (it != m_callbacks.end()) m_callbacks.erase(it);
}

float SorvaneEngine::getPlayedTime(int32_t deck)
{
    return validDeck(deck) ? float(m_decks[size_t(deck)].playedMs.load(std::memory_order_relaxed) * 0.001) : 0.0f;
}

void SorvaneEngine::resetPlayedTime(int32_t deck)
{
    if (validDeck(deck)) m_decks[size_t(deck)].playedMs.store(0.0, std::memory_order_relaxed);
}

// ---- per block ----

void SorvaneEngine::processRecordingBlock(AudioWavePair& buffer)
{
    // Called once per block: the buffer keeps its storage while it holds no
    // frames (a deck loading), so that the blocks around a load neither free
    // nor allocate. Only the first block and a new block length size it.
    if (!m_mixerDeck) {
        buffer.setFrameCount(0);
        return;
    }
    m_mixerDeck->refreshElements(true);
    // A deck being loaded has no stream to render yet: the block would
    // record a gap of silence into the middle of the mix.
    if (m_mixerDeck->isAnyDeckLoading()) {
        buffer.setFrameCount(0);
        return;
    }
    SorvaneAudio* audio = getAudio();
    const uint32_t frames = audio ? audio->blockSize() : 0;
    const uint32_t rate = audio ? audio->sampleRate() : 0;
    if (frames == 0 || rate == 0) {
        buffer.setFrameCount(0);
        return;
    }
    buffer.setSampleRate(int32_t(rate));
    if (!buffer.setFrameCount(frames) && !buffer.resize(frames)) {
        buffer.resize(0);
        return;
    }
    updateBlock(int32_t(frames), double(frames) * 1000.0 / double(rate));
    const AudioWavePair& record = m_mixerDeck->recordBufferOutput();
    if (record.frames() < frames || !record.left() || !record.right()) return;
    std::copy_n(record.left(), frames, buffer.left());
    std::copy_n(record.right(), frames, buffer.right());
}

bool SorvaneEngine::updateBlock(int32_t frames, double ms)
{
    m_blockMs = ms;
    engineBlockHook(float(ms));
    updateCrossfadeTimer(float(ms));

    if (m_callbackLock.tryEnter()) {
        for (SorvaneEngineCallback* cb : m_callbacks) cb->onEngineBlock(m_broadcastRate, m_broadcastBlockSize);
        m_callbackLock.leave();
    }

    m_controls.updateControls(ControlManager::kAudioList);

    for (int32_t deck = 0; deck < m_deckCount; ++deck) updateDeckTempoFader(deck);

    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        DeckState& state = m_decks[size_t(deck)];
        if (state.jogHold <= 0) continue;
        if (--state.jogHold == 0) {
            set(kJogTouch, deck, ControlValue::fromInt(0));
            set(kTempoBendStepless, deck, ControlValue::fromFloat(0.0f));
        }
    }

    return m_mixerDeck ? m_mixerDeck->processBlock(frames, ms) : true;
}

bool SorvaneEngine::restAllowed()
{
    if (!m_mixerDeck || m_masterTransport) return false;
    if (value(kAutoXFade, 0).toBool() || value(kClockIntExt, 0).toInt() == kClockExternal) return false;
    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        if (m_decks[size_t(deck)].jogHold > 0 || isDeckRunning(deck)) return false;
        // A synced deck's sync state follows its phase against the master
        // clock's, which runs on at rest: every block reads it afresh.
        MixerDeckChannelInterface* ch = channel(deck);
        if (const Transport* transport = ch ? ch->transport() : nullptr; transport && transport->isSynced())
            return false;
    }
    return m_mixerDeck->restAllowed();
}

void SorvaneEngine::restBlock(double ms)
{
    m_blockMs = ms;
    // The listeners and the phase step read what moves with the clock (or
    // what other threads hand them): they run as in the full block. Their
    // writes are counted changes, which end the rest at the next block.
    updatePhase(float(ms));
    if (m_callbackLock.tryEnter()) {
        for (SorvaneEngineCallback* cb : m_callbacks) cb->onEngineBlock(m_broadcastRate, m_broadcastBlockSize);
        m_callbackLock.leave();
    }
    // The sync step's part that moves: with no master deck and no deck
    // running, the transports stand and the monitors read as they did.
    m_clock.advance(m_blockMs);
    m_mixerDeck->restBlock();
}

void SorvaneEngine::updateDeckTempoFader(int32_t deck)
{
    MixerDeckChannelInterface* ch = channel(deck);
    Control* fader = control(kTempoFader);
    if (!ch || !fader) return;
    double tempo;
    if (value(kTempoFaderEnabled, deck).toBool()) {
        tempo = value(kTempo, deck).toDouble();
    } else {
        Transport* t = ch->transport();
        if (!t) return;
        tempo = t->getTempoSpeed();
    }
    const double range = value(kTempoRangeValue, deck).toDouble();
    // A range of 0 shows no position (and would divide by zero).
    if (!(range > 0.0)) return;
    // Someone else's write waits for its own handler; the display must not
    // overwrite it before.
    if (fader->testChanged(deck, ControlChange::Dispatch)) return;
    fader->setValueClamped(deck, ControlValue::fromFloat(float((tempo - 1.0) / range)));
    fader->clearChangedBits(deck, ControlChange::Dispatch);
}

void SorvaneEngine::updateCrossfadeTimer(float ms)
{
    if (value(kAutoXFade, 0).toBool()) {
        // The GUI thread starts and stops the fade: each value is one atomic
        // word, taken once per block.
        float current = m_xfCurrent.load(std::memory_order_relaxed);
        const float target = m_xfTarget.load(std::memory_order_relaxed);
        float duration = m_xfDuration.load(std::memory_order_relaxed);
        bool done = false;
        if (duration < 0.0f) {
            duration += ms * 0.001f;
            m_xfDuration.store(duration, std::memory_order_relaxed);
            if (duration >= 0.0f) done = true;
        } else if (duration <= kJumpDuration) {
            done = true;
        } else {
            const float step = ms / (duration * 1000.0f);
            if (current < target) {
                current += step;
                done = current >= target;
            } else {
                current -= step;
                done = current <= target;
            }
        }
        if (done) {
            current = target;
            reset(kAutoXFade, 0);
        }
        m_xfCurrent.store(current, std::memory_order_relaxed);
        set(kXFader, 0, ControlValue::fromFloat(current));
    }

    for (int32_t deck = 0; deck < m_deckCount; ++deck) updatePlayedTime(deck, ms);

    updatePhase(ms);
    syncToMaster();
}

bool SorvaneEngine::isDeckRunning(int32_t deck) const
{
    if (value(kDeckPlay, deck).toBool()) return true;
    if (value(kPlaybackMode, deck).toInt() == kPlaybackModeInternal) return false;
    // Under timecode the deck moves with the pitch of the input pair it is
    // assigned to.
    const Control* assign = control(kAssignDeckToScratchControl);
    const int32_t pair = assign ? assign->currentValue(deck).toInt() : deck;
    if (pair < 0 || pair >= kInputPairs) return false;
    return value(kDeckScratchPitch, pair).toDouble() != 0.0;
}

void SorvaneEngine::updatePlayedTime(int32_t deck, float ms)
{
    if (!isDeckRunning(deck)) return;
    if (!isExternalMixing() && !(value(kVolumeFader, deck).toDouble() > kAudibleFader)) return;
    DeckState& state = m_decks[size_t(deck)];
    // A load's reset may come between the read and the write: the sum goes
    // in only over the value it was made from, so the reset is never lost
    // (a lost one would leave the new track past the threshold unheard).
    double before = state.playedMs.load(std::memory_order_relaxed);
    while (!state.playedMs.compare_exchange_weak(before, before + ms, std::memory_order_relaxed)) {
    }
    const double after = before + ms;
    const double threshold = double(getPlayedTimeThreshold()) * 1000.0;
    if (before <= threshold && threshold < after)
        set(kTrackPlaytimeReachedThreshold, deck, ControlValue::fromInt(1));
}

// ---- sync ----

void SorvaneEngine::updateSync()
{
    if (m_masterTransport) m_masterTransport->update();
    m_clock.advance(m_blockMs);
    set(kMasterTempoPhaseMonitor, 0, ControlValue::fromFloat(float(m_clock.compareWithMaster(true))));
    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        MixerDeckChannelInterface* ch = channel(deck);
        Transport* t = ch ? ch->transport() : nullptr;
        if (!t) continue;
        if (t != m_masterTransport) t->update();
        const bool moving = t->getControlFlag();
        set(kBeatPhaseMonitor, deck, ControlValue::fromFloat(moving ? float(t->phase()) : 0.0f));
        set(kPhaseMonitor, deck, ControlValue::fromFloat(moving ? float(t->compareWithMaster(true)) : 0.0f));
    }
    if (m_mixerDeck) m_mixerDeck->updateTransports();
}

void SorvaneEngine::updatePhase(float ms)
{
    (void)ms;
    updateExternalClock();
}

void SorvaneEngine::updateExternalClock()
{
    if (value(kClockIntExt, 0).toInt() != kClockExternal) return;
    SorvaneAudio* audio = getAudio();
    if (!audio) return;
    Hcy::AB::TransportInfo info;
    // A host without a transport record, or one standing still, gives no
    // beat to follow: a still position would drag the tempo down.
    if (!audio->interface().getTransportInfo(info)) return;
    if ((info.flags & Hcy::AB::TransportInfo::kFlagPlaying) == 0) return;
    m_clock.setPhase(SyncUnit::wrapPhase(value(kMasterClockPhase, 0).toDouble()));
    const double error = SyncUnit::wrapPhase(m_clock.phase() - audio->getHostBeatPosition());
    followExternalClock(info.tempo, error, 1);
}

void SorvaneEngine::followExternalClock(double tempo, double phaseError, int32_t mode)
{
    Control* masterTempo = control(kMasterTempo);
    if (!masterTempo) return;
    const double cur = masterTempo->currentValue(0).toDouble();
    const double target = std::clamp(tempo, SyncUnit::kMinBpm, SyncUnit::kMaxBpm);
    const double gap = target - cur;
    m_clockIntegrator += (1.0 / target) * gap * 0.002;
    const bool opposite = (m_clockIntegrator > 0.0 && gap < 0.0) || (m_clockIntegrator < 0.0 && gap > 0.0);
    m_clockIntegrator *= opposite ? 0.95 : 0.99975;

    float h = std::clamp(m_phaseFilter.apply(float(phaseError)), -0.02f, 0.02f);
    if (mode == 1) h *= 0.01f;
    else if (mode == 2) h *= 0.1f;

    double next;
    const double i = m_clockIntegrator;
    if (std::fabs(i) > 0.075 || std::fabs(cur / target - 1.0) > 0.1 || mode == 0) {
        next = cur * (1.0 + 0.002 * i);
    } else if (std::fabs(i) > 0.0001) {
        if (mode == 3 && ((i > 0.0 && h < 0.0) || (i < 0.0 && h > 0.0))) m_clockIntegrator += 12.0 * double(h);
        const double in = m_clockIntegrator;
        const double w = (std::fabs(in) - 0.0001) * 13.351134;
        next = cur * (1.0 + 0.002 * in * w) * (1.0 + (1.0 - w) * double(h));
    } else {
        next = cur * (1.0 + double(h));
    }
    masterTempo->setValueClamped(0, ControlValue::fromFloat(float(next)));
}

// ---- master selection ----

bool SorvaneEngine::isAudible(int32_t deck) const
{
    if (value(kMixerMode, 0).toInt() != 0) return true;
    if (value(kVolumeFader, deck).toDouble() == 0.0) return false;
    const double xf = value(kXFader, 0).toDouble();
    // A deck on a crossfader side is silent with the fader at the far end
    // of the other side.
    if (value(kXFaderAssignLeft, deck).toBool() && xf == 1.0) return false;
    if (value(kXFaderAssignRight, deck).toBool() && xf == 0.0) return false;
    return true;
}

bool SorvaneEngine::canBeMaster(int32_t deck)
{
    MixerDeckChannelInterface* ch = channel(deck);
    if (!ch || !ch->activeDeckIsTrackDeck() || !isAudible(deck) || !ch->activeDeckHasContent()) return false;
    Transport* t = ch->transport();
    if (!t || !t->getControlFlag() || !ch->isGraphNodeActive()) return false;
    const double bpm = t->effectiveBpm();
    return bpm >= SyncUnit::kMinBpm && bpm <= SyncUnit::kMaxBpm;
}

void SorvaneEngine::syncToMaster()
{
    const int32_t current = value(kMasterTempoSelect, 0).toInt();
    const bool autoMaster = value(kAutoMasterMode, 0).toBool();
    if (current != -1) {
        MixerDeckChannelInterface* ch = channel(current);
        if (!ch) return;
        Transport* t = ch->transport();
        if (!autoMaster && t && t->getControlFlag() && ch->activeDeckHasContent()) return;
        if (canBeMaster(current)) return;
    }
    if (!autoMaster) {
        set(kMasterTempoSelect, 0, ControlValue::fromInt(-1));
        return;
    }
    const double reference = m_clock.ownBpm() * m_clock.getTempoSpeed();
    const double clockPhase = m_clock.phase();
    double bestDifference = 300.0;
    double bestDistance = 1e8;
    int32_t chosen = -1;
    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        if (!canBeMaster(deck) || value(kStartedTimestamp, deck).toDouble() < 0.0) continue;
        const Transport* t = channel(deck)->transport();
        const double difference = std::fabs(t->ownBpm() * t->getTempoSpeed() - reference);
        if (difference > bestDifference) continue;
        if (difference < bestDifference) bestDistance = 1e8;
        bestDifference = difference;
        double h = t->phase() - clockPhase;
        if (h < -0.5) h += 1.0;
        const double distance = h >= 0.5 ? std::fabs(h - 1.0) : std::fabs(h);
        if (distance <= bestDistance) {
            bestDistance = distance;
            chosen = deck;
        }
    }
    set(kMasterTempoSelect, 0, ControlValue::fromInt(chosen));
    if (chosen == -1) return;
    set(kMasterTempoSlave, 0, ControlValue::fromInt(1));
}

void SorvaneEngine::updateMaster()
{
    m_clock.setMaster(nullptr);
    if (m_masterTransport) m_masterTransport->setMaster(&m_clock);
    const int32_t m = value(kMasterTempoSelect, 0).toInt();
    MixerDeckChannelInterface* ch = (m < 0 || m >= m_deckCountWithPreview) ? nullptr : channel(m);
    m_masterTransport = ch ? ch->transport() : nullptr;
    if (!m_masterTransport) return;
    m_masterTransport->setMaster(nullptr);
    m_clock.setMaster(m_masterTransport);
    m_clock.setPhase(m_clock.phase() - m_clock.compareWithMaster(true));
}

void SorvaneEngine::onMasterChanged()
{
    updateMaster();
    for (int32_t deck = 0; deck < m_deckCount; ++deck) {
        updateTempoFaderEnable(deck);
        MixerDeckChannelInterface* ch = channel(deck);
        Transport* t = ch ? ch->transport() : nullptr;
        if (!t || !ch->activeDeckIsTrackDeck() || t->isSynced()) continue;
        if (t->getControlFlag() && t->getTempoSpeed() >= 0.1) ch->reapplyTempo();
        else t->resetTempoFactor();
    }
}

void SorvaneEngine::updateTempoFaderEnable(int32_t deck)
{
    MixerDeckChannelInterface* ch = channel(deck);
    if (!ch) return;
    const Transport* t = ch->transport();
    const bool enabled = ch->activeDeckIsTrackDeck() && !(t && t->isSynced());
    set(kTempoFaderEnabled, deck, ControlValue::fromInt(enabled ? 1 : 0));
    if (Control* fader = control(kTempoFader)) fader->setChannelEnabled(deck, enabled);
}

// ---- auto crossfade, gain, key lock, jog ----

void SorvaneEngine::startAutoCrossfade(float seconds, float target)
{
    const float current = float(value(kXFader, 0).toDouble());
    m_xfCurrent.store(current, std::memory_order_relaxed);
    m_xfDuration.store(seconds, std::memory_order_relaxed);
    m_xfTarget.store(target, std::memory_order_relaxed);
    // Set last: the audio thread steps the fade once it sees it running.
    set(kAutoXFade, 0, ControlValue::fromInt(target < current ? 1 : 2));
}

void SorvaneEngine::stopAutoCrossfade(bool keepPosition)
{
    if (value(kAutoXFade, 0).toInt() == 0) return;
    // Stopped first, so the audio thread steps it no further.
    reset(kAutoXFade, 0);
    if (keepPosition) {
        m_xfTarget.store(m_xfCurrent.load(std::memory_order_relaxed), std::memory_order_relaxed);
    } else {
        const float target = m_xfTarget.load(std::memory_order_relaxed);
        m_xfCurrent.store(target, std::memory_order_relaxed);
        set(kXFader, 0, ControlValue::fromFloat(target));
    }
}

void SorvaneEngine::applyAutoGain(int32_t deck, bool on)
{
    if (!validDeck(deck)) return;
    float f = 1.0f;
    if (on) {
        if (m_autoGainMode != 0 && m_mixerDeck) f = m_mixerDeck->trackGainForDeck(deck);
        f = std::clamp(f, 0.25f, 4.0f);
        if (Control* gain = control(kGain))
            gain->setValueClamped(deck, ControlValue::fromFloat((std::log2(f) / 2.0f + 1.0f) * 0.5f));
    }
    m_decks[size_t(deck)].autoGain = f;
}

float SorvaneEngine::autoGainFactor(int32_t deck) const
{
    return validDeck(deck) ? m_decks[size_t(deck)].autoGain : 1.0f;
}

void SorvaneEngine::setKeyLockMode(int32_t mode)
{
    m_keyLockMode = mode;
    if (mode == 0)
        for (int32_t deck = 0; deck < m_deckCount; ++deck) set(kKeyLock, deck, ControlValue::fromInt(0));
    g_keyLockAllowsEfficientMode.store(mode != 2, std::memory_order_relaxed);
}

void SorvaneEngine::setJogHold(int32_t deck, int32_t blocks)
{
    if (validDeck(deck)) m_decks[size_t(deck)].jogHold = blocks;
}

int32_t SorvaneEngine::jogHold(int32_t deck) const { return validDeck(deck) ? m_decks[size_t(deck)].jogHold : 0; }

float SorvaneEngine::jogPreviousValue(int32_t deck) const
{
    return validDeck(deck) ? m_decks[size_t(deck)].jogPrevious : 0.0f;
}

void SorvaneEngine::setJogPreviousValue(int32_t deck, float value)
{
    if (validDeck(deck)) m_decks[size_t(deck)].jogPrevious = value;
}

TimecodeInput* SorvaneEngine::getTimecodeInput(int32_t pair) { return m_timecode->input(pair); }

TransportControlTimecode* SorvaneEngine::getTimecodeControl(int32_t pair)
{
    if (pair < 0 || pair >= int32_t(m_timecodeControls.size())) return nullptr;
    return m_timecodeControls[size_t(pair)].get();
}

// ---- pending loads ----

void SorvaneEngine::setPendingLoad(int32_t deck, ContentEntry* entry)
{
    if (deck < 0 || deck >= kPendingSlots) return;
    Hcy::GP::CriticalSectionGuard hold(m_pendingLock);
    // Looked at under the lock: two callers at once must not both take the
    // empty slot (the second would replace the first's entry and leave the
    // count one above the entries held).
    if (m_pending[size_t(deck)]) return;
    SmartPtr<ContentEntry> held(entry);
    if (!held) return;
    m_pending[size_t(deck)] = held;
    // After the entry: a tick that sees the count sees the entry.
    m_pendingCount.fetch_add(1, std::memory_order_release);
}

bool SorvaneEngine::hasPendingLoad(int32_t deck) const
{
    return deck >= 0 && deck < kPendingSlots && bool(m_pending[size_t(deck)]);
}

void SorvaneEngine::servicePendingLoads(int32_t deck)
{
    if (!hasPendingLoad(deck)) return;
    Hcy::GP::CriticalSectionGuard hold(m_pendingLock);
    SmartPtr<ContentEntry> entry = m_pending[size_t(deck)];
    m_pending[size_t(deck)] = nullptr;
    if (!entry) return;
    m_pendingCount.fetch_sub(1, std::memory_order_acq_rel);
    loadTrackChecked(deck, entry, 0);
}

// ---- shut-down ----

void SorvaneEngine::stopEngineCallbacks()
{
    {
        Hcy::GP::CriticalSectionGuard hold(m_callbackLock);
        for (SorvaneEngineCallback* cb : m_callbacks) cb->onEngineStop();
    }
    if (m_mixerDeck) m_mixerDeck->stopThreads();
}
