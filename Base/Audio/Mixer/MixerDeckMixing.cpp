// The mixer deck's mixing controls: volumes, gains, balances, the channel
// EQ and filter knobs, the crossfader, the tempo fader, deck kind and input
// selection, direct thru, the microphone, the beat ticks and the loop
// recorder. Each handler turns one control change into mixer state; the
// graph itself never changes here.
//
// Threads: a handler runs where its control's changes are applied: the
// audio thread for mapped controller input and the engine list, the GUI
// thread for the screen. So every handler here keeps to the audio thread's
// rules: no allocation, no lock, no log, no system call. Unloads are handed
// to the load thread as plain requests; writes to other controls only mark
// them, and their handlers run at their next update.

#include "Base/Audio/Mixer/MixerDeck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

using namespace EngineControl;
using namespace MixerControl;

namespace {

// The knob gain law: 0.25 at 0, exactly 1.0 at 0.5, 4.0 at 1.
float knobGain(float v) { return std::pow(kKnobGainBase, 2.0f * v - 1.0f); }

float floatOf(const ControlValue& value) { return float(value.toDouble()); }

// "An integer above 0": the kill buttons are kind-2 switches; a float write
// (a fader mapped onto them) does not kill.
bool isPositiveInt(const ControlValue& value) { return value.type == ControlValue::Int && value.toInt() > 0; }

// Knob or button 1..4 of the channel's EQ by control id.
int32_t eqIndex(int32_t id)
{
    switch (id) {
    case kEqLow:
    case kEqLowKill:
        return 1;
    case kEqMid:
    case kEqMidKill:
        return 2;
    case kEqMidLow:
    case kEqMidLowKill:
        return 3;
    default:
        return 4; // "EQ High", "EQ High Kill"
    }
}

// Tempo factors this close to 0 would blow the speed up: left out.
constexpr double kMinTempoFactor = 0.01;

} // namespace

// ---- the handlers ----

MixerDeck::ControlHandler MixerDeck::mixingHandler(int32_t id)
{
    switch (id) {
    case kMasterVolume:
        return [this](int32_t, const ControlValue& value) {
            const float v = std::min(floatOf(value), 1.0f);
            m_vars.masterLevel.store(v < 0.0f ? 0.0f : VolumeTable::instance().lookup(v), std::memory_order_relaxed);
        };
    case kMasterBalance:
        return [this](int32_t, const ControlValue& value) { m_masterBuffer.setBalance(floatOf(value)); };
    case kMonitorVolume:
        return [this](int32_t, const ControlValue& value) {
            m_monitorBuffer.setGain(VolumeTable::instance().lookup(floatOf(value)));
        };
    case kMonitorMix:
        return [this](int32_t, const ControlValue& value) {
            const float v = floatOf(value);
            m_vars.monitorMaster.store(XFade1Table::instance().lookup(v), std::memory_order_relaxed);
            m_vars.monitorCue.store(XFade1Table::instance().lookup(1.0f - v), std::memory_order_relaxed);
        };
    case kAudioRecorderGain:
        return [this](int32_t, const ControlValue& value) {
            const float gain = knobGain(floatOf(value));
            m_vars.recorderGain.store(gain, std::memory_order_relaxed);
            m_recordBuffer.setGain(m_vars.headroom.load(std::memory_order_relaxed) * gain);
        };
    case kGain:
        return [this](int32_t channel, const ControlValue& value) {
            if (MixerDeckChannelInterface* c = getChannel(channel)) c->stream().setGain(knobGain(floatOf(value)));
        };
    case kDeckBalance:
        return [this](int32_t channel, const ControlValue& value) {
            if (MixerDeckChannelInterface* c = getChannel(channel)) c->stream().setBalance(floatOf(value));
        };
    case kEqLow:
    case kEqMid:
    case kEqMidLow:
    case kEqHigh:
        return [this, knob = uint32_t(eqIndex(id))](int32_t channel, const ControlValue& value) {
            MixerDeckChannelInterface* c = getChannel(channel);
            if (FXUnit* eq = c ? c->stream().findEffect(kChannelEqUnit) : nullptr) eq->setSlotKnob(0, knob, floatOf(value));
        };
    case kEqLowKill:
    case kEqMidKill:
    case kEqMidLowKill:
    case kEqHighKill:
        return [this, button = uint32_t(eqIndex(id))](int32_t channel, const ControlValue& value) {
            MixerDeckChannelInterface* c = getChannel(channel);
            if (FXUnit* eq = c ? c->stream().findEffect(kChannelEqUnit) : nullptr)
                eq->setSlotButton(0, button, isPositiveInt(value) ? 1 : 0);
        };
    case kFilter:
        return [this](int32_t channel, const ControlValue& value) {
            MixerDeckChannelInterface* c = getChannel(channel);
            if (FXUnit* filter = c ? c->stream().findEffect(kChannelFilterUnit) : nullptr)
                filter->setSlotKnob(0, 0, floatOf(value));
        };
    case kFilterOn:
        return [this](int32_t channel, const ControlValue& value) {
            MixerDeckChannelInterface* c = getChannel(channel);
            if (FXUnit* filter = c ? c->stream().findEffect(kChannelFilterUnit) : nullptr)
                filter->setAllSlots(value.toDouble() == 1.0);
        };
    case kTempoFader:
        return [this](int32_t channel, const ControlValue& value) { onTempoFader(channel, floatOf(value)); };
    case kPlayPause:
        return [this](int32_t channel, const ControlValue& value) { setControl(kDeckPlay, channel, value); };
    case kDeckScratchPitch:
        return [this](int32_t pair, const ControlValue& value) { onDeckScratchPitch(pair, value); };
    case kDeckReverse:
        // Reverse play is the deck's own command; the row keeps its binding
        // so that a mapping onto it is accepted, and nothing more happens.
        return [](int32_t, const ControlValue&) {};
    case kXFader:
        return [this](int32_t, const ControlValue& value) { m_vars.crossfader.setPosition(floatOf(value)); };
    case kXFaderCurve:
        return [this](int32_t, const ControlValue& value) { m_vars.crossfader.setCurve(floatOf(value)); };

    // ---- the controls the application registers for the mixer ----
    case kMicrophoneGain:
        return [this](int32_t, const ControlValue& value) { m_microphoneIn.setGain(floatOf(value)); };
    case kBeatTick:
        return [this](int32_t channel, const ControlValue& value) {
            if (channel >= 0 && channel < kChannelCount) m_clicks[size_t(channel)].setGain(floatOf(value));
        };
    case kInputSelect:
        return [this](int32_t channel, const ControlValue& value) { onInputSelect(channel, value.toBool()); };
    case kDeckFlavor:
        return [this](int32_t channel, const ControlValue& value) { onDeckFlavor(channel, value.toInt()); };
    case kDirectThruSoftwareState:
        return [this](int32_t channel, const ControlValue& value) { onDirectThruSoftwareState(channel, value.toInt()); };
    case kDirectThruHardwareState:
        return [this](int32_t, const ControlValue&) { updateDirectThru(); };
    case kLoopRecorderRecord:
        return [this](int32_t, const ControlValue& value) {
            if (m_loopRecorder) m_loopRecorder->record(value.toBool());
        };
    case kLoopRecorderPlayPause:
        return [this](int32_t, const ControlValue& value) {
            if (m_loopRecorder) m_loopRecorder->setPlay(value.toBool());
        };
    case kLoopRecorderDel:
        return [this](int32_t, const ControlValue&) {
            if (m_loopRecorder) m_loopRecorder->deleteLoop();
        };
    case kLoopRecorderSize:
        return [this](int32_t, const ControlValue& value) {
            if (m_loopRecorder) m_loopRecorder->setSizeIndex(value.toInt());
        };
    case kSourceSelect:
        return [this](int32_t, const ControlValue& value) {
            if (m_loopRecorder) m_loopRecorder->setSource(value.toInt());
        };
    case kLoopRecorderDryWet:
        return [this](int32_t, const ControlValue& value) {
            if (m_loopRecorder) m_loopRecorder->setDryWet(floatOf(value));
        };
    case kLoopRecorderUndoRedo:
        return [this](int32_t, const ControlValue&) {
            if (m_loopRecorder) m_loopRecorder->switchBuffer();
        };
    default:
        return {};
    }
}

void MixerDeck::onTempoFader(int32_t channel, float value)
{
    Control* fader = m_engine && m_engine->getControls() ? m_engine->getControls()->control(kTempoFader) : nullptr;
    MixerDeckChannelInterface* c = getChannel(channel);
    if (!fader || !c || !fader->channelEnabled(channel)) return;
    double speed = 1.0 + controlValue(kTempoRangeValue, channel).toDouble() * double(value);
    // The speed the fader asks for is the one heard: a synced deck's factor
    // is taken out again.
    if (const Transport* transport = c->transport(); transport && std::fabs(transport->factor()) > kMinTempoFactor)
        speed /= transport->factor();
    setControl(kTempo, channel, ControlValue::fromFloat(float(speed)));
}

void MixerDeck::onDeckScratchPitch(int32_t pair, const ControlValue& value)
{
    Control* scratch = m_engine && m_engine->getControls() ? m_engine->getControls()->control(kScratch) : nullptr;
    if (!scratch) return;
    for (int32_t i = 0; i < m_channelCount && getChannel(i); ++i) {
        if (controlValue(kAssignDeckToScratchControl, i).toInt() != pair) continue;
        const ControlValue mode = controlValue(kPlaybackMode, i);
        if (mode.type != ControlValue::Int || mode.toInt() == kPlaybackModeInternal) continue;
        scratch->setValue(i, value, true);
        // Marked even when the pitch did not change: the deck follows its
        // timecode every time the input reports.
        scratch->setChangedBits(i, 0x1);
    }
}

void MixerDeck::onInputSelect(int32_t channel, bool live)
{
    MixerDeckChannelInterface* c = channel < kChannelCount ? getChannel(channel) : nullptr;
    if (!c) return;
    if (live)
        c->setDeckType(MixerDeckChannelInterface::kLiveDeckKind);
    else if (c->activeDeckKind() == MixerDeckChannelInterface::kLiveDeckKind)
        c->setDeckType(MixerDeckChannelInterface::kTrackDeckKind);
}

void MixerDeck::onDeckFlavor(int32_t channel, int32_t flavor)
{
    MixerDeckChannelInterface* c = channel < kChannelCount ? getChannel(channel) : nullptr;
    if (!c) return;
    // The layouts show each deck in the form of its flavour through a layout
    // property; this program has no layout manager, so the deck kind below
    // is all a flavour change does.
    switch (flavor) {
    case 0:
        setControl(kInputSelect, channel, ControlValue::fromInt(0));
        c->setDeckType(MixerDeckChannelInterface::kTrackDeckKind);
        return;
    case 1:
        c->setDeckType(MixerDeckChannelInterface::kSampleDeckKind);
        setControl(kInputSelect, channel, ControlValue::fromInt(0));
        stopAndUnload(channel, false);
        return;
    case 2:
        setControl(kInputSelect, channel, ControlValue::fromInt(1));
        stopAndUnload(channel, false);
        return;
    default:
        return;
    }
}

void MixerDeck::onDirectThruSoftwareState(int32_t channel, int32_t state)
{
    MixerDeckChannelInterface* c = channel < kChannelCount ? getChannel(channel) : nullptr;
    if (!c) return;
    if (m_engine && m_engine->isExternalMixing()) {
        // Without audio settings the routing is unknown: the hardware state
        // is left alone, the deck still follows.
        const InputPairs pairs = deckInputPairs(channel);
        if (pairs.count == 2 && pairs.pair[0] == -1 && pairs.pair[1] == -1) return;
        const int32_t first = pairs.pair[0];
        if (pairs.count == 2 && first != -1) {
            const int32_t hardware = controlValue(kDirectThruHardwareState, first).toInt();
            if (hardware != 2 && hardware != state)
                setControl(kDirectThruHardwareState, first, ControlValue::fromInt(state));
        }
    }
    if (state == 1) {
        setControl(kInputSelect, channel, ControlValue::fromInt(0));
        stopAndUnload(channel, false);
        return;
    }
    if (state != 0) return;
    switch (controlValue(kDeckFlavor, channel).toInt()) {
    case 2:
        setControl(kInputSelect, channel, ControlValue::fromInt(1));
        return;
    case 1:
        c->setDeckType(MixerDeckChannelInterface::kSampleDeckKind);
        return;
    case 0:
        c->setDeckType(MixerDeckChannelInterface::kTrackDeckKind);
        return;
    default:
        return;
    }
}

// ---- operations ----

void MixerDeck::stopAndUnload(int32_t index, bool keepKind)
{
    MixerDeckChannelInterface* c = getChannel(index);
    if (!c) return;
    if (keepKind) {
        c->setDeckType(MixerDeckChannelInterface::kTrackDeckKind);
        return;
    }
    // Stopped at once, so nothing more is heard; the unload itself (files
    // closed, buffers freed) is the load thread's.
    setControl(kDeckPlay, index, ControlValue::fromInt(0));
    // A track deck switched away from has handed its own unload over
    // already; unloading the active deck then would empty the sample or live
    // deck just chosen.
    if (c->activeDeckKind() == MixerDeckChannelInterface::kTrackDeckKind) postUnload(*c);
}

void MixerDeck::postUnload(MixerDeckChannelInterface& channel)
{
    LoadRequest request;
    request.kind = LoadRequestKind::Unload;
    request.requester = &channel.controllable();
    m_loadThread.postRequest(request);
}

void MixerDeck::setMixerMode(bool external)
{
    setControl(kMixerMode, 0, ControlValue::fromInt(external ? 1 : 0));
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    Control* crossfader = controls ? controls->control(kXFader) : nullptr;
    if (external && crossfader) crossfader->resetToDefault(0);
    if (Control* source = controls ? controls->control(kSourceSelect) : nullptr) {
        source->setValue(0, ControlValue::fromInt(external ? kSourceSendReturn : kSourceMix), true);
        source->setChannelEnabled(0, !external);
    }
    // Its text depends on the mode: redrawn.
    if (Control* dryWet = controls ? controls->control(kLoopRecorderDryWet) : nullptr) dryWet->markChannelChanged(0);
    updateDirectThru();
    m_vars.externalMode.store(external, std::memory_order_relaxed);
    applyHeadroom(m_vars.headroom.load(std::memory_order_relaxed));
}

Hcy::GP::String MixerDeck::formatVolumeDb(float x) { return EngineControlTable::volumeText(x); }

Hcy::GP::String MixerDeck::loopRecorderDryWetText(float v) const
{
    if (m_vars.isExternal()) return formatVolumeDb(v);
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", double(v));
    return Hcy::GP::W(text);
}

MixerDeck::InputPairs MixerDeck::deckInputPairs(int32_t deck) const
{
    InputPairs pairs;
    if (!m_audioSettings) return pairs;
    const bool external = m_engine ? m_engine->isExternalMixing() : m_vars.isExternal();
    pairs.count = 2;
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t channel =
            external ? m_audioSettings->outputChannel(2 * deck + k) : m_audioSettings->deviceEntry(k);
        // Channels 0 and 1 (and unassigned ones) have no pair of their own.
        pairs.pair[size_t(k)] = std::clamp(channel / 2 - 1, -1, 4);
    }
    return pairs;
}

void MixerDeck::updateDirectThru()
{
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const InputPairs pairs = deckInputPairs(i);
        bool thru = false;
        for (int32_t k = 0; k < pairs.count; ++k) {
            const int32_t pair = pairs.pair[size_t(k)];
            if (pair != -1 && controlValue(kDirectThruHardwareState, pair).toInt() == 1) thru = true;
        }
        setControl(kDirectThruSoftwareState, i, ControlValue::fromInt(thru ? 1 : 0));
    }
}

void MixerDeck::setMonoFlags(bool master, bool monitor)
{
    m_vars.monoMaster.store(master, std::memory_order_relaxed);
    m_vars.monoMonitor.store(monitor, std::memory_order_relaxed);
}

// ---- control access (no lock: the table is fixed once built) ----

void MixerDeck::setControl(int32_t id, int32_t channel, const ControlValue& value)
{
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    if (Control* c = controls ? controls->control(id) : nullptr) c->setValue(channel, value, true);
}

ControlValue MixerDeck::controlValue(int32_t id, int32_t channel) const
{
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    const Control* c = controls ? controls->control(id) : nullptr;
    return c ? c->currentValue(channel) : ControlValue();
}
