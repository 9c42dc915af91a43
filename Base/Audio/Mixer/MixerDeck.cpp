#include "Base/Audio/Mixer/MixerDeck.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <thread>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Effects/GainKnob.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/MasterClock.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Settings/MixerSettings.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"

using namespace EngineControl;

namespace {

constexpr const char16_t* kDeckLetters[MixerDeck::kInputs] = {u"A", u"B", u"C", u"D", u"E", u"F"};
constexpr const char16_t* kOutputNames[MixerDeck::kOutputs] = {
    u"Audio Out 1 / Master", u"Audio Out 2 / Monitor", u"Audio Out 3 / Record Out",
    u"Audio Out 4",          u"Audio Out 5 / Preview", u"Audio Out 6 / Send FX Out"};

// The limiter effect type loaded into slot 0 of every limiter unit.
constexpr int32_t kLimiterEffectType = 0;

bool always() { return true; }

Hcy::GP::String channelGroup(int32_t index) { return Hcy::GP::String(u"Channel ") + kDeckLetters[index]; }

Hcy::GP::String inputName(int32_t index)
{
    if (index == MixerDeck::kSendReturnInput) return u"Send FX In";
    if (index == MixerDeck::kAuxInput) return u"Aux In";
    const std::string number = std::to_string(index + 1);
    return Hcy::GP::String(u"Audio In ") + Hcy::GP::String(number.begin(), number.end());
}

} // namespace

// ---- mixer variables ----

MixerDeck::MixerVars::MixerVars(const MixerDeck& deck) : masterMeter(std::make_shared<StereoLevelMeter>())
{
    for (uint32_t i = 0; i < uint32_t(kChannelCount); ++i) {
        channelGain[i] = {&deck, &MixerDeck::channelGain, i};
        cueClickGain[i] = {&deck, &MixerDeck::cueClickGain, i};
        externalCueClickGain[i] = {&deck, &MixerDeck::externalCueClickGain, i};
    }
    for (uint32_t i = 0; i < micSourceGain.size(); ++i) micSourceGain[i] = {&deck, &MixerDeck::micSourceGain, i};
    for (int32_t i = 0; i < int32_t(recordSourceGainOf.size()); ++i)
        recordSourceGainOf[size_t(i)] = {this, &MixerVars::recordSourceGain, i};
}

float MixerDeck::MixerVars::recordSourceGain(int32_t source) const
{
    return recordSource.load(std::memory_order_relaxed) == source ? 1.0f : 0.0f;
}

float MixerDeck::MixerVars::recordMixGain() const { return recordSource.load(std::memory_order_relaxed) == -1 ? 1.0f : 0.0f; }

float MixerDeck::MixerVars::masterOutGain() const { return isExternal() ? 0.0f : masterLevel.load(std::memory_order_relaxed); }

float MixerDeck::MixerVars::deckOutGain() const { return isExternal() ? masterLevel.load(std::memory_order_relaxed) : 0.0f; }

float MixerDeck::MixerVars::monitorMixMasterGain() const
{
    return isExternal() ? 0.0f : monitorMaster.load(std::memory_order_relaxed);
}

float MixerDeck::MixerVars::monitorMixCueGain() const { return isExternal() ? 0.0f : monitorCue.load(std::memory_order_relaxed); }

// ---- construction and destruction ----

MixerDeck::MixerDeck(const MixerDeckParts& parts)
{
    // The streams named here; the role pointers follow the order the
    // members were built in.
    for (int32_t i = 0; i < kOutputs; ++i) m_outputs[size_t(i)].setName(kOutputNames[i]);
    for (int32_t i = 0; i < kInputs; ++i) {
        WrappedMixerStream& in = m_inputs[size_t(i)];
        in.setName(inputName(i));
        in.setGroup(channelGroup(i));
        // Inputs render whatever feeds on them: their meters are the input
        // level controls.
        in.forceActive();
    }
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const Hcy::GP::String name = channelGroup(i);
        auto channel = parts.createDeckChannel(i, name.c_str());
        m_channels.push_back(channel);
        m_elements.push_back(channel);
        m_clicks[size_t(i)].setName(u"Click");
        m_clicks[size_t(i)].setGroup(name);
    }
    m_preview = parts.createPreviewChannel();
    m_channels.push_back(m_preview);
    m_elements.push_back(m_preview);
    m_loopRecorder = parts.createLoopRecorder();
    m_elements.push_back(m_loopRecorder);
    m_monitorOut = &m_outputs[1];
    m_sendReturn = &m_inputs[kSendReturnInput];
    m_auxIn = &m_inputs[kAuxInput];
    m_sendOut = &m_outputs[5];
    m_previewOut = &m_outputs[4];
    m_recordOut = &m_outputs[2];
}

MixerDeck::~MixerDeck()
{
    shutdown();
    // Never started (or shut down already): the graph may still point at
    // every node and hold gains that call into the members going next.
    m_mixer.stopRenderThreads();
    m_mixer.clear();
    m_levelFunctors.clear();
    m_loopRecorder.reset();
}

MixerDeck::EffectUnitRelease::~EffectUnitRelease() { EffectsManager::instance().releaseUnheldUnits(); }

// ---- life cycle ----

void MixerDeck::init()
{
    m_channelCount = kChannelCount;
    m_slotCount = kSlotCount;
    for (auto& loading : m_loading) loading.store(0, std::memory_order_relaxed);
    // Wired once: a cleared graph leaves every edge with its node (only its
    // gain entry goes), so wiring again would keep the old edges and their
    // gains, which point at functors the new wiring has released, and add
    // every effect a second time.
    if (m_wired) return;
    m_wired = true;
    buildGraph();
    installEffects();
}

void MixerDeck::start(IAppBaseEngine* engine, int32_t clickCount)
{
    m_engine = engine;
    uint32_t blockSize = m_mixer.blockSize();
    SorvaneAudio* audio = engine ? engine->getAudio() : nullptr;
    if (audio && audio->sampleRate() != 0 && audio->blockSize() != 0) {
        m_sampleRate = audio->sampleRate();
        blockSize = audio->blockSize();
    }

    m_mixer.setFormat(m_sampleRate, blockSize);
    if (m_loopRecorder) {
        m_loopRecorder->setSampleRate(m_sampleRate);
        m_loopRecorder->attachEngine(engine);
        m_loopRecorder->setStateCallback(&MixerDeck::onLoopRecorderState, this);
    }
    m_recordBuffer.setFormat(blockSize, m_sampleRate);
    m_recordBuffer.forceActive();

    m_clickCount.store(clickCount, std::memory_order_relaxed);

    if (!m_loadThread.isRunning()) {
        // Told before the thread runs: an engine restart (a new rate or
        // device) finds it running and reading the pointer.
        m_loadThread.setRefreshThread(&m_refreshThread);
        m_loadThreadRunning = true;
        m_loadThread.startWith(this);
    }
    if (!m_refreshThread.isRunning()) {
        m_refreshThreadRunning = true;
        m_refreshThread.setLoadThread(&m_loadThread);
        m_refreshThread.startWith(this);
    }

    for (int32_t i = 0; i < kOutputs; ++i)
        m_outputs[size_t(i)].setExternalBuffer(audio ? &audio->outputBuffer(uint32_t(i)) : nullptr);
    for (int32_t i = 0; i < kInputs; ++i)
        m_inputs[size_t(i)].setExternalBuffer(audio ? &audio->inputBuffer(uint32_t(i)) : nullptr);
    for (Metronome& click : m_clicks) click.setFormat(blockSize, m_sampleRate);
    for (BufferedMixerStream* bus : {static_cast<BufferedMixerStream*>(&m_masterClick), &m_masterPreLoopRec,
                                     &m_masterBuffer, &m_cueBuffer, &m_monitorBuffer, &m_microphoneIn})
        bus->setFormat(blockSize, m_sampleRate);

    lookUpControls(engine ? engine->getControls() : nullptr);
    registerListeners();
    connectControls();
    m_running.store(true, std::memory_order_release);
}

void MixerDeck::shutdown()
{
    if (!m_running.exchange(false, std::memory_order_seq_cst)) return;
    m_dismantling.store(true, std::memory_order_seq_cst);
    // A block that saw the deck running before the exchange may still be
    // walking the graph, its gains and the channels: everything below waits
    // until it is out. Blocks from now on see the deck stopped.
    while (m_blocksInFlight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    m_mixer.stopRenderThreads();
    if (m_loadThreadRunning) {
        m_loadThreadRunning = false;
        m_loadThread.stop();
    }
    if (m_refreshThreadRunning) {
        m_refreshThreadRunning = false;
        m_refreshThread.stop();
    }
    // The graph points at the channels and the recorder, and its gains at
    // the functors, the channels and the recorder (plain pointers): it is
    // cleared, gain table and all, before any of them goes.
    m_mixer.clear();
    m_levelFunctors.clear();
    m_channels.clear();
    m_elements.clear();
    unregisterListeners();
    m_loopRecorder.reset();
}

void MixerDeck::connectControls()
{
    // One mixer deck serves the whole run: its first start connects, later
    // restarts find the controls in place.
    if (m_controlsConnected || !m_engine) return;
    ControlManager* controls = m_engine->getControls();
    if (!controls) return;
    m_controlsConnected = true;
    for (const auto& element : m_elements) element->registerControls(controls);
    for (const auto& channel : m_channels) {
        Controllable& owner = channel->controllable();
        owner.connect(MappedCommand::kDeckLoadFromList, [this](MappedControlValue& v) { requestListLoad(v); }, 0);
        owner.connect(MappedCommand::kDeckLoadNextTrack, [this](MappedControlValue& v) { requestLoadNext(v); }, 0);
        owner.connect(MappedCommand::kDeckUnload, [this](MappedControlValue& v) { requestUnload(v); }, 0);
        channel->forEachSampleSlot([this](const std::shared_ptr<SamplePlayer>& slot) {
            if (slot) connectSamplePlayer(*slot);
        });
    }
    if (m_preview) {
        constexpr int32_t kPreviewPlayerMap = 2;
        if (Controllable* player = m_preview->trackDeckControls()) controls->bindChannel(kPreviewPlayerMap, 0, player);
        // The preview is only ever heard on the cue bus.
        m_preview->controllable().setControlValue(kCommandMixerCue, ControlValue::fromInt(1));
    }
    for (int32_t i = 0; i < kChannelCount; ++i)
        if (MixerDeckChannelInterface* channel = getChannel(i)) {
            channel->registerSlots(controls, i);
            channel->attachApplication(m_engine, i);
        }
    if (Control* dryWet = controls->control(MixerControl::kLoopRecorderDryWet))
        dryWet->setValueTextFunction([this](float v) { return loopRecorderDryWetText(v); });
    if (m_controlConnector) m_controlConnector(*this, *controls);
}

void MixerDeck::lookUpControls(ControlManager* controls)
{
    auto find = [controls](int32_t id) { return controls ? controls->control(id) : nullptr; };
    m_controls.volumeFader = find(kVolumeFader);
    m_controls.deckMute = find(kDeckMute);
    m_controls.monitorCue = find(kMonitorCue);
    m_controls.masterTempoTick = find(kMasterTempoTick);
    m_controls.microphoneSource = find(kMicrophoneSource);
    m_controls.masterTempo = find(kMasterTempo);
    m_controls.masterClockPhase = find(kMasterClockPhase);
    m_controls.beatPosition = find(kLoopRecorderBeatPosition);
    m_controls.undoState = find(kLoopRecorderUndoState);
    m_controls.recorderState = find(kLoopRecorderState);
    m_controls.loopRecorderRecord = find(kLoopRecorderRecord);
    m_controls.inputLevelLeft = find(kInputLevelLeft);
    m_controls.inputLevelRight = find(kInputLevelRight);
}

void MixerDeck::registerListeners()
{
    SmartPtr<ContentCollectionMgr> collection = m_engine ? m_engine->getCollectionMgr() : nullptr;
    if (collection.get() != m_collection.get()) {
        if (m_collection) m_collection->removeSink(this);
        m_collection = collection;
    }
    // The lists take the request on their lock-free request stacks, and an
    // add of a listener already listed changes nothing.
    if (m_collection) m_collection->addSink(this);
    AudioSettings* settings = m_engine ? m_engine->getAudioSettings() : nullptr;
    if (settings != m_audioSettings) {
        if (m_audioSettings) m_audioSettings->removeListener(this);
        m_audioSettings = settings;
    }
    if (m_audioSettings) m_audioSettings->addListener(this);
}

void MixerDeck::unregisterListeners()
{
    if (m_collection) m_collection->removeSink(this);
    m_collection = nullptr;
    if (m_audioSettings) m_audioSettings->removeListener(this);
    m_audioSettings = nullptr;
}

void MixerDeck::onAudioSettingsChanged(bool mixerModeChanged)
{
    (void)mixerModeChanged;
    updateDirectThru();
}

void MixerDeck::setMasterClock(MasterClock* clock)
{
    // Every element follows the clock until the engine picks a deck to lead.
    m_masterClock = clock;
    attachSyncMaster(clock);
}

void MixerDeck::switchRouting(bool external)
{
    // The routing itself is one atomic byte (setMixerMode sets it last):
    // the engine switches while blocks run, and every gain reads it at the
    // next block.
    setMixerMode(external);
}

void MixerDeck::applySettings(const MixerSettings& settings)
{
    applyHeadroom(settings.headroomGain());
    setRecordingSource(settings.recordingSource);
    setMonoFlags(settings.masterMono, settings.monitorMono);
    setSyncMode(settings.syncMode);
    TrackPlayerWithDB::setJumpToLoadMarker(settings.jumpToLoadMarker);
}

void MixerDeck::applyHeadroom(float gain)
{
    m_vars.headroom.store(gain, std::memory_order_relaxed);
    const bool external = m_vars.isExternal();
    for (int32_t i = 0; i < kOutputs; ++i) m_outputs[size_t(i)].setGain(external || i < 2 ? gain : 1.0f);
    m_recordBuffer.setGain(gain * m_vars.recorderGain.load(std::memory_order_relaxed));
}

void MixerDeck::setCrossfaderSide(int32_t index, int32_t side)
{
    if (MixerDeckChannelInterface* channel = getChannel(index)) channel->setCrossfaderSide(side);
}

void MixerDeck::setSyncMode(int32_t mode)
{
    for (int32_t i = 0; i < kChannelCount; ++i) {
        MixerDeckChannelInterface* channel = getChannel(i);
        if (!channel) break;
        channel->setPhaseSync(mode == 1);
    }
}

void MixerDeck::onLoopRecorderState(LoopRecorderInterface& recorder, int32_t state, void* user)
{
    // A pass that starts or ends shows on "Loop Recorder Record", whose
    // handler then starts or stops the recording on the next GUI tick.
    auto* deck = static_cast<MixerDeck*>(user);
    if (Control* record = deck->m_controls.loopRecorderRecord)
        record->setValue(0, ControlValue::fromInt(state == 3 || state == 4 ? 1 : 0), true);
    ControlManager* controls = deck->m_engine ? deck->m_engine->getControls() : nullptr;
    if (!controls) return;
    if (Control* play = controls->control(MixerControl::kLoopRecorderPlayPause))
        play->setValue(0, ControlValue::fromInt(state == 4 || recorder.playFlag() ? 1 : 0), true);
    // The loop length is chosen while nothing is recorded only.
    if (Control* size = controls->control(MixerControl::kLoopRecorderSize))
        for (uint32_t c = 0; c < size->channelCount(); ++c) size->setChannelEnabled(int32_t(c), state == 0);
}

// ---- wiring ----

void MixerDeck::buildGraph()
{
    m_mixer.clear();
    m_levelFunctors.clear();

    auto externalOnly = std::make_shared<LevelFunctor>();
    externalOnly->addSwitchFactor([this] { return m_vars.isExternal(); });
    auto internalOnly = std::make_shared<LevelFunctor>();
    internalOnly->addSwitchFactor([this] { return !m_vars.isExternal(); });
    m_levelFunctors.push_back(externalOnly);
    m_levelFunctors.push_back(internalOnly);

    MixerVars& v = m_vars;
    auto gainOf = [&v](float (MixerVars::*member)() const) -> GainFunction {
        MixerVars* vars = &v;
        return [vars, member] { return (vars->*member)(); };
    };

    for (int32_t i = 0; i < m_channelCount && i < int32_t(m_channels.size()); ++i) {
        MixerDeckChannelInterface& channel = *m_channels[size_t(i)];
        MixerStream& node = channel.stream();
        channel.attachToGraph(m_mixer, DeckNodeInfo{&m_inputs[size_t(i)], nullptr, &m_cueBuffer});
        node.forceActive();
        m_mixer.connect(&m_inputs[size_t(i)], v.recordSourceGainOf[size_t(i)].gain(), &m_recordBuffer, nullptr);
        m_mixer.connect(&m_inputs[size_t(i)], v.micSourceGain[size_t(i)].gain(), &m_microphoneIn, nullptr);
        m_mixer.connect(&node, v.channelGain[size_t(i)].gain(), &m_masterPreLoopRec, &node.inputMeter());
        m_mixer.connect(&m_clicks[size_t(i)], v.cueClickGain[size_t(i)].gain(), &m_cueBuffer, nullptr);
        m_mixer.connect(&node, gainOf(&MixerVars::deckOutGain), &m_outputs[size_t(i)], &channel.elementMeter());
        m_mixer.connect(&m_masterClick, v.externalCueClickGain[size_t(i)].gain(), &m_outputs[size_t(i)], nullptr);
        m_mixer.connect(&m_clicks[size_t(i)], externalOnly->gainFunction(), &m_outputs[size_t(i)], nullptr);
    }

    if (m_preview) {
        m_preview->attachToGraph(m_mixer, DeckNodeInfo{nullptr, nullptr, &m_cueBuffer});
        m_mixer.connect(&m_preview->stream(), externalOnly->gainFunction(), m_previewOut, nullptr);
    }

    if (LoopRecorderInterface* recorder = m_loopRecorder.get()) {
        MixerStream& in = recorder->inputStream();
        MixerStream& out = recorder->outputStream();
        m_mixer.connect(&m_masterPreLoopRec, [recorder] { return recorder->passGain(); }, &m_masterBuffer, nullptr);
        auto returnFunctor = std::make_shared<LevelFunctor>();
        returnFunctor->addFactor([recorder] { return recorder->returnGain(); });
        auto externalReturnFunctor = std::make_shared<LevelFunctor>();
        externalReturnFunctor->addSwitchFactor([this] { return m_vars.isExternal(); });
        externalReturnFunctor->addFactor([recorder] { return recorder->externalReturnGain(); });
        m_levelFunctors.push_back(returnFunctor);
        m_levelFunctors.push_back(externalReturnFunctor);
        m_mixer.connect(&out, returnFunctor->gainFunction(), &m_masterBuffer, nullptr);
        m_mixer.connect(&out, externalReturnFunctor->gainFunction(), m_sendOut, &recorder->elementMeter());
        m_mixer.connect(&m_masterPreLoopRec, [recorder] { return recorder->sourceGain(0); }, &in, nullptr);
        m_mixer.connect(&m_cueBuffer, [recorder] { return recorder->sourceGain(1); }, &in, nullptr);
        m_mixer.connect(m_sendReturn, [recorder] { return recorder->sourceGain(2); }, &in, nullptr);
        m_mixer.connect(&m_microphoneIn, [recorder] { return recorder->sourceGain(3); }, &in, nullptr);
    }

    m_mixer.connect(&m_masterBuffer, gainOf(&MixerVars::recordMixGain), &m_recordBuffer, nullptr);
    m_mixer.connect(m_sendReturn, v.recordSourceGainOf[kSendReturnInput].gain(), &m_recordBuffer, nullptr);
    m_mixer.connect(&m_recordBuffer, internalOnly->gainFunction(), m_recordOut, nullptr);

    m_mixer.connect(&m_masterBuffer, gainOf(&MixerVars::masterOutGain), &m_outputs[0], v.masterMeter.get());
    m_mixer.connect(&m_masterBuffer, gainOf(&MixerVars::monitorMixMasterGain), &m_monitorBuffer, nullptr);
    m_mixer.connect(&m_masterClick, [this] { return tickGain(); }, &m_cueBuffer, nullptr);
    m_mixer.connect(&m_cueBuffer, gainOf(&MixerVars::monitorMixCueGain), &m_monitorBuffer, nullptr);
    m_mixer.connect(&m_monitorBuffer, internalOnly->gainFunction(), m_monitorOut, nullptr);
    m_mixer.connect(m_auxIn, v.micSourceGain[kChannelCount].gain(), &m_microphoneIn, nullptr);
    m_mixer.connect(&m_microphoneIn, internalOnly->gainFunction(), &m_masterPreLoopRec, nullptr);
    if (LoopRecorderInterface* recorder = m_loopRecorder.get())
        m_mixer.connect(m_sendReturn, [recorder] { return recorder->passGain(); }, m_sendOut, nullptr);

    // The deck's own nodes make no sound in their processBlock: device ends,
    // buses, the clicks (rendered before the graph) and the loop recorder's
    // ends (filled around it). Only the players do.
    for (MixerStream* node : std::initializer_list<MixerStream*>{&m_masterPreLoopRec, &m_masterBuffer, &m_recordBuffer,
                                                                 &m_cueBuffer, &m_monitorBuffer, &m_microphoneIn,
                                                                 &m_masterClick})
        node->setMakesSound(false);
    for (WrappedMixerStream& node : m_outputs) node.setMakesSound(false);
    for (WrappedMixerStream& node : m_inputs) node.setMakesSound(false);
    for (Metronome& node : m_clicks) node.setMakesSound(false);
    if (LoopRecorderInterface* recorder = m_loopRecorder.get()) {
        recorder->inputStream().setMakesSound(false);
        recorder->outputStream().setMakesSound(false);
    }

    m_mixer.sort();

    // The edges out of each click, for its render to ask whether anyone
    // hears it (the graph is never rewired after this).
    const auto edgesFrom = [this](const MixerStream* click, std::vector<const GraphNodeBase::Edge*>& out) {
        out.clear();
        for (const GraphNodeBase* node : m_mixer.nodes())
            for (const GraphNodeBase::Edge& edge : node->inputs())
                if (edge.source == click) out.push_back(&edge);
    };
    edgesFrom(&m_masterClick, m_clickEdges[kChannelCount]);
    for (int32_t i = 0; i < kChannelCount; ++i) edgesFrom(&m_clicks[size_t(i)], m_clickEdges[size_t(i)]);
}

bool MixerDeck::clickHeard(const std::vector<const GraphNodeBase::Edge*>& edges)
{
    for (const GraphNodeBase::Edge* edge : edges) {
        // This block's gain is the function's now, reached from where the
        // edge's ramp stands.
        if (edge->gain() != 0.0f) return true;
        if (edge->entry && (edge->entry->ramp.value != 0.0f || edge->entry->ramp.steps > 0)) return true;
    }
    return false;
}

std::shared_ptr<FXUnit> MixerDeck::newLimiter()
{
    std::shared_ptr<FXUnit> unit = EffectsManager::instance().createUnit(MixerEffect::Limiter);
    unit->selectEffect(0, kLimiterEffectType);
    unit->setOn(true);
    m_effectUnits.push_back(unit);
    return unit;
}

void MixerDeck::installEffects()
{
    for (int32_t i = 0; i < m_channelCount && i < int32_t(m_channels.size()); ++i) {
        m_channels[size_t(i)]->installEffectInserts();
        m_outputs[size_t(i)].addEffect(newLimiter().get(), always);
        m_outputs[size_t(i)].addEffect(&m_vars.clip, always);
    }
    for (uint32_t kind = MixerEffect::FX1; kind <= MixerEffect::FX4; ++kind) {
        std::shared_ptr<FXUnit> unit = EffectsManager::instance().createUnit(kind);
        unit->setOn(true);
        m_effectUnits.push_back(unit);
        m_sendReturn->addEffect(unit.get(), always);
    }
    m_masterBuffer.addEffect(&m_vars.mono, [this] { return m_vars.monoMaster.load(std::memory_order_relaxed); });
    m_monitorBuffer.addEffect(&m_vars.mono, [this] { return m_vars.monoMonitor.load(std::memory_order_relaxed); });
    m_recordBuffer.addEffect(newLimiter().get(), always);
    m_recordBuffer.addEffect(&m_vars.clip, always);
}

// ---- gains of the graph (audio thread) ----

float MixerDeck::controlFloat(const Control* control, int32_t channel)
{
    return control ? float(control->currentValue(channel).toDouble()) : 0.0f;
}

float MixerDeck::channelGain(uint32_t index) const
{
    if (index >= m_channels.size()) return 0.0f;
    const int32_t i = int32_t(index);
    // Muted: nothing else, so "On Air" keeps what it showed before.
    if (m_controls.deckMute && m_controls.deckMute->currentValue(i).toBool()) return 0.0f;
    float level = FaderTable::instance().lookup(controlFloat(m_controls.volumeFader, i));
    MixerDeckChannelInterface& channel = *m_channels[index];
    const int32_t side = channel.crossfaderSide();
    if (side != MixerDeckChannelInterface::CrossfaderNone) {
        const float a = side == MixerDeckChannelInterface::CrossfaderLeft ? 1.0f : 0.0f;
        const float b = side == MixerDeckChannelInterface::CrossfaderRight ? 1.0f : 0.0f;
        level *= a * m_vars.crossfader.gainA() + b * m_vars.crossfader.gainB();
    }
    channel.controllable().setControlValue(kCommandMixerOnAir, ControlValue::fromFloat(level > kOnAirThreshold ? 1.0f : 0.0f));
    return level;
}

float MixerDeck::cueClickGain(uint32_t channel) const
{
    if (m_vars.isExternal() || !m_controls.monitorCue) return 0.0f;
    return m_controls.monitorCue->currentValue(int32_t(channel)).toBool() ? 1.0f : 0.0f;
}

float MixerDeck::externalCueClickGain(uint32_t channel) const
{
    if (!m_vars.isExternal() || !m_controls.monitorCue) return 0.0f;
    return m_controls.monitorCue->currentValue(int32_t(channel)).toInt() == 1 && tickGain() == 1.0f ? 1.0f : 0.0f;
}

float MixerDeck::tickGain() const
{
    return m_controls.masterTempoTick && m_controls.masterTempoTick->currentValue(0).toInt() == 1 ? 1.0f : 0.0f;
}

float MixerDeck::micSourceGain(uint32_t source) const
{
    return m_controls.microphoneSource && m_controls.microphoneSource->currentValue(0).toInt() == int32_t(source) ? 1.0f
                                                                                                                   : 0.0f;
}

// ---- per block (audio thread) ----

bool MixerDeck::processBlock(int32_t frames, double ms)
{
    (void)frames;
    (void)ms;
    return processBlock();
}

bool MixerDeck::processBlock()
{
    // Not started, or shut down: the graph is gone or its outputs unbound.
    const BlockScope block(*this);
    if (!block.running) return true;
    const float masterTempo = controlFloat(m_controls.masterTempo, 0);
    const float masterPhase = controlFloat(m_controls.masterClockPhase, 0);

    renderClicks(masterTempo, masterPhase);

    // The record bus carries headroom x recorder gain, whose factors come
    // from two threads (the settings on the GUI thread, the recorder gain
    // control on the audio thread), each writing the product from its own
    // factor and the other's: taken again here, no order of those writes
    // leaves an old product on the bus past this block.
    const float recordGain = this->recordGain();
    if (m_recordBuffer.gainTarget() != recordGain) m_recordBuffer.setGain(recordGain);

    m_mixer.process(masterTempo, masterPhase);
    bool restful = m_mixer.lastBlockQuiet();

    if (LoopRecorderInterface* recorder = m_loopRecorder.get()) {
        recorder->processBlock(m_mixer.blockSize());
        // The recorder's ends make no sound of their own in the graph: its
        // work is asked of it directly.
        if (restful && recorder->refreshWanted()) restful = false;
        const int32_t beats = recorder->getLoopBeats();
        const float position = beats > 0 ? recorder->getBeatPosition() / float(beats) : 0.0f;
        if (m_controls.beatPosition) m_controls.beatPosition->setValueClamped(0, ControlValue::fromFloat(position));
        if (m_controls.undoState)
            m_controls.undoState->setValueClamped(0, ControlValue::fromInt(recorder->getUndoState()));
        if (m_controls.recorderState)
            m_controls.recorderState->setValueClamped(0, ControlValue::fromInt(recorder->getState()));
    }
    // A block with work for the elements' refresh (a deck that plays reads
    // ahead) keeps it going, and wakes it from its sleep.
    m_lastBlockRestful.store(restful, std::memory_order_relaxed);
    if (!restful) m_refreshThread.noteBusyBlock();
    updateInputMeters();
    return true;
}

void MixerDeck::renderClicks(float masterTempo, float masterPhase, bool unheard)
{
    // A deck without a track reports tempo 0: its click then has no beat
    // and writes nothing (the metronome refuses tempos below 40 BPM).
    const int32_t clicks = m_clickCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < clicks && i < kChannelCount; ++i) {
        MixerDeckChannelInterface* channel = getChannel(i);
        Transport* transport = channel ? channel->transport() : nullptr;
        if (!transport) continue;
        m_clicks[size_t(i)].render(float(transport->getReportedValue()), float(transport->phase()),
                                   !unheard && clickHeard(m_clickEdges[size_t(i)]));
    }
    m_masterClick.render(masterTempo, masterPhase, !unheard && clickHeard(m_clickEdges[kChannelCount]));
}

float MixerDeck::recordGain() const
{
    return m_vars.headroom.load(std::memory_order_relaxed) * m_vars.recorderGain.load(std::memory_order_relaxed);
}

// Audio thread, right after processBlock: no allocation, no lock.
bool MixerDeck::restAllowed()
{
    m_restingEffectCount = 0;
    const BlockScope block(*this);
    if (!block.running || block.dismantling) return false;
    for (int32_t i = 0; i < kSlotCount; ++i)
        if (isLoading(i)) return false;
    LoopRecorderInterface* recorder = m_loopRecorder.get();
    if (recorder && !recorder->restAllowed()) return false;
    // A player with something loaded has positions, cues and read-ahead
    // that a rest would have to prove still; one without has none.
    for (const GraphNodeBase* node : m_mixer.nodes())
        if (static_cast<const MixerStream*>(node)->holdsContent()) return false;
    // A heard click sounds on the beats of a clock that runs on at rest;
    // an unheard one only follows them (renderClicks in the rest).
    for (const std::vector<const GraphNodeBase::Edge*>& edges : m_clickEdges)
        if (clickHeard(edges)) return false;
    return m_mixer.standsStill(m_restingEffects, m_restingEffectCount);
}

// Audio thread: no allocation, no lock.
bool MixerDeck::canRestBlock()
{
    const BlockScope block(*this);
    if (!block.running) return false;
    // A gain change of the record bus starts a ramp, and an effect that
    // left its rest would be processed: both are the full block's work.
    if (m_recordBuffer.gainTarget() != recordGain()) return false;
    return AudioMixer::effectsAtRest(m_restingEffects.data(), m_restingEffectCount);
}

// Audio thread: no allocation, no lock. An effect at rest passed silence
// stays at rest until something is handed over to it, which counts.
bool MixerDeck::canRestBlockAgain()
{
    const BlockScope block(*this);
    return block.running && m_recordBuffer.gainTarget() == recordGain();
}

// Audio thread: no allocation, no lock.
void MixerDeck::restBlock()
{
    const BlockScope block(*this);
    if (!block.running) return;
    const float masterTempo = controlFloat(m_controls.masterTempo, 0);
    const float masterPhase = controlFloat(m_controls.masterClockPhase, 0);
    // The rest began with every click unheard, and what makes one heard
    // (the cue and tick controls, the edges' ramps) counts or stands.
    renderClicks(masterTempo, masterPhase, true);
    m_mixer.restBlock(masterTempo, masterPhase, m_restingEffects.data(), m_restingEffectCount);
}

void MixerDeck::updateInputMeters()
{
    for (int32_t i = 0; i < kInputs; ++i) {
        const MixerStream::MeterLevels levels = m_inputs[size_t(i)].getMeterLevels();
        if (m_controls.inputLevelLeft) m_controls.inputLevelLeft->setValue(i, ControlValue::fromFloat(levels.left), true);
        if (m_controls.inputLevelRight)
            m_controls.inputLevelRight->setValue(i, ControlValue::fromFloat(levels.right), true);
    }
}

void MixerDeck::updateTransports()
{
    const BlockScope block(*this);
    if (!block.running) return;
    LoopRecorderInterface* recorder = m_loopRecorder.get();
    if (recorder)
        recorder->setMasterClock(controlFloat(m_controls.masterTempo, 0), controlFloat(m_controls.masterClockPhase, 0));
    if (m_preview) m_preview->update();
    if (recorder) recorder->update();
}

// ---- refresh thread ----

void MixerDeck::refreshElements(bool force)
{
    // The recording render refreshes from its own thread: the elements may
    // be going at the same time.
    const BlockScope block(*this);
    if (block.dismantling) return;
    const uint32_t elapsed = m_refreshClock.take(force);
    if (elapsed == 0) return;
    for (const auto& element : m_elements) element->refresh(elapsed);
}

bool MixerDeck::elementsAtRest() const
{
    // Read before the elements: a block that starts sounding after this
    // read wakes the thread again.
    if (!m_lastBlockRestful.load(std::memory_order_relaxed)) return false;
    for (int32_t i = 0; i < kSlotCount; ++i)
        if (isLoading(i)) return false;
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const MixerDeckChannelInterface* channel = getChannel(i);
        if (channel && channel->activeDeckHasContent()) return false;
    }
    if (m_preview && m_preview->activeDeckHasContent()) return false;
    return true;
}

// ---- loading ----

bool MixerDeck::loadTrack(MixerDeckChannelInterface* channel, Controllable* requester, ContentEntry* entry)
{
    if (!entry || !channel) return false;
    // A counted reference only while the entry is alive: one being
    // destroyed is refused here.
    const SmartPtr<ContentEntry> live(entry);
    if (!live || live->getType() != ContentEntryTypeTrack) return false;
    // Checked before the loading count is raised: a refusal that left it up
    // would keep the recording render silent for good.
    const int32_t index = indexOfChannel(channel);
    MixerDeckChannelInterface* own = getChannel(index);
    if (!own || !own->hasTrackDeck()) return false;
    setLoading(index, true);
    const uint32_t key = live->getLocationId();
    m_loadThread.post([this, own, requester, key] { executeLoad(own, requester, key); });
    return true;
}

bool MixerDeck::loadIntoDeck(int32_t index, ContentEntry* entry)
{
    if (index < 0 || index >= kChannelCount) return false;
    MixerDeckChannelInterface* channel = getChannel(index);
    return channel && loadTrack(channel, nullptr, entry);
}

bool MixerDeck::loadIntoPreview(ContentEntry* entry)
{
    MixerDeckChannelInterface* channel = getChannel(kPreviewIndex);
    return channel && loadTrack(channel, nullptr, entry);
}

bool MixerDeck::loadIntoSampleSlot(int32_t slot, ContentEntry* entry)
{
    const SmartPtr<ContentEntry> live(entry);
    if (!live) {
        writeLog(kLogWarning, std::string_view("Error while loading loop slot from collection."));
        return false;
    }
    const SmartPtr<ContentEntryTrack> track = live->asTrack();
    if (track && track->getPlayTime() > kMaxSlotSeconds) {
        writeLog(kLogWarning, std::string_view("Track is too long for being copied to loop slot (max. 48 seconds)"));
        return false;
    }
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    if (!controls || slot < 0 || slot >= kSampleSlots) return false;
    Controllable* target = controls->controllableForChannel(kSampleSlotMap, uint32_t(slot));
    const SampleSlotHit hit = findSampleSlot(target);
    if (!hit.player || !hit.channel || &hit.player->controllable() != target) return false;
    if (hit.channel->activeDeckKind() != MixerDeckChannelInterface::kSampleDeckKind) {
        writeLog(kLogWarning, std::string_view("Cannot load Sample into a non active Sample Slot."));
        return false;
    }
    return loadTrack(hit.channel, target, live.get());
}

bool MixerDeck::unloadDeck(int32_t index)
{
    MixerDeckChannelInterface* channel = getChannel(index);
    if (!channel) return false;
    m_loadThread.post([this, channel] { unloadJob(channel, nullptr); });
    return true;
}

void MixerDeck::executeLoad(MixerDeckChannelInterface* channel, Controllable* requester, uint32_t key)
{
    SmartPtr<ContentCollectionMgr> collection = m_engine ? m_engine->getCollectionMgr() : nullptr;
    SmartPtr<ContentEntry> entry = collection ? collection->lookupEntry(key) : nullptr;
    if (!channel) return;
    const int32_t index = indexOfChannel(channel);
    if (!entry) {
        writeLog(kLogWarning, std::string_view("Error loading track (!pEntry)."));
        setLoading(index, false);
        return;
    }
    const SmartPtr<ContentEntry> live(entry.get());
    if (!live) {
        if (index >= 0) {
            notifyLoaded(index, entry.get(), false);
            setLoading(index, false);
        }
        return;
    }
    SmartPtr<ContentEntryTrack> track;
    Hcy::GP::String title;
    if (live->toTrack(track) && track) title = track->getTitle();
    writeLog(kLogTrace, Hcy::GP::String(u"Execute load Deck: ") + title);
    const bool ok = channel->loadEntry(live, requester);
    if (!ok && requester && refusedAsTooLongForSlot(*channel, *requester, *live)) {
        setLoading(index, false);
        return;
    }
    // The listeners hear of a failure without the track's name, and a load
    // for a channel of no index reaches none: the log says which one failed.
    if (!ok) writeLog(kLogWarning, Hcy::GP::String(u"Loading the track failed: ") + title);
    if (index < 0) return;
    notifyLoaded(index, live.get(), ok);
    setLoading(index, false);
    if (m_engine) m_engine->onDeckLoaded(index);
}

bool MixerDeck::refusedAsTooLongForSlot(const MixerDeckChannelInterface& channel, const Controllable& requester,
                                        ContentEntry& entry)
{
    const std::shared_ptr<SamplePlayer> slot = channel.findSampleSlot(&requester);
    if (!slot || !slot->lastLoadTooLong()) return false;
    // A file that plays but is longer than a slot holds: the user is told
    // that, with the limit. The listeners do not hear of a failed load,
    // which to them means a file that cannot be played (the collection
    // would mark it missing and the message would call it corrupt).
    // A dropped file has no stored play time yet, so the length check
    // before the load could not catch it.
    writeLog(kLogWarning, formatText(StringTable::lookup(kSampleTooLongForSlotId), entry.getLocation().fullPath(),
                                     int32_t(SamplePlayer::kMaxSeconds)));
    return true;
}

void MixerDeck::unloadJob(MixerDeckChannelInterface* channel, Controllable* requester)
{
    if (!channel) return;
    channel->unloadActiveDeck(requester);
    if (m_engine) m_engine->syncToMaster();
}

// ---- load commands ----

// Audio thread: a plain record into the load thread's fixed pool.
void MixerDeck::postCommandRequest(LoadRequestKind kind, const MappedControlValue& value)
{
    LoadRequest request;
    request.kind = kind;
    request.requester = value.owner();
    m_loadThread.postRequest(request);
}

void MixerDeck::requestListLoad(MappedControlValue& value) { postCommandRequest(LoadRequestKind::ListLoad, value); }

void MixerDeck::requestLoadNext(MappedControlValue& value) { postCommandRequest(LoadRequestKind::LoadNext, value); }

void MixerDeck::requestUnload(MappedControlValue& value) { postCommandRequest(LoadRequestKind::Unload, value); }

void MixerDeck::copySlotFromLoopRecorder(MappedControlValue& value)
{
    postCommandRequest(LoadRequestKind::SlotCopyFromLoopRecorder, value);
}

void MixerDeck::saveSlot(MappedControlValue& value) { postCommandRequest(LoadRequestKind::SlotSave, value); }

// Audio thread: only the command's value is read.
void MixerDeck::copySlotFromSlot(MappedControlValue& value)
{
    const int32_t source = value.currentValue().toInt();
    if (source == -1) return;
    LoadRequest request;
    request.kind = LoadRequestKind::SlotCopyFromSlot;
    request.index = source;
    request.requester = value.owner();
    m_loadThread.postRequest(request);
}

void MixerDeck::executeCopySlotFromSlot(const Controllable* targetKey, int32_t sourceIndex)
{
    const SampleSlotHit target = findSampleSlot(targetKey);
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    if (!target.player || !target.channel || !controls) return;
    Controllable& targetControls = target.player->controllable();
    targetControls.setControlValue(MappedCommand::kSampleSlotLoadFromSlot, ControlValue::fromInt(-1));
    if (sourceIndex < 0 || sourceIndex >= kSampleSlots) return;
    const SampleSlotHit source = findSampleSlot(controls->controllableForChannel(kSampleSlotMap, uint32_t(sourceIndex)));
    if (!source.player) return;
    if (source.player == target.player) {
        writeLog(kLogWarning, std::string_view("Source and target slot cannot be the same."));
        return;
    }
    if (!source.player->hasLoopCue()) {
        writeLog(kLogWarning, std::string_view("Source loop slot needs to have a loop set in order to be copied."));
        return;
    }
    // A copy of a playing slot into a running channel starts in phase.
    if (Transport* transport = target.channel->transport();
        transport && transport->getControlFlag() && source.player->isTransportRunning())
        target.player->setPendingStartFromSlot(source.player);
    if (!source.player->holdsAudioInMemory()) {
        // Audio opened from a file: its loop is copied as from a deck (which
        // empties the target only once the copy passed its checks, so a
        // refused copy leaves the target as it was).
        if (!copyDeckLoopToSampleSlot(target.player, source.player->sourcePlayer(), source.player->sourceKey(),
                                      source.player->playsAsLoop()))
            target.player->setPendingStart(nullptr);
        return;
    }
    if (!target.player->copyFrom(*source.player)) {
        target.player->setPendingStart(nullptr);
        writeLog(kLogWarning, std::string_view("Something went wrong while copying into the sample slot."));
        return;
    }
    if (MixerStream* stream = source.player->playerStream(); stream && stream->getOwner())
        copyChannelSettingsToSlot(*target.player, *stream);
    targetControls.setControlValue(MappedCommand::kSampleSlotPlayMode,
                                   ControlValue::fromInt(source.player->playsAsLoop() ? 1 : 0));
}

void MixerDeck::copyChannelSettingsToSlot(SamplePlayer& slot, MixerStream& source)
{
    MixerStream& owner = *source.getOwner();
    Controllable& target = slot.controllable();
    target.setControlValueClamped(MappedCommand::kMixerGain,
                                  ControlValue::fromFloat(float(gainToKnob(owner.gainTarget(), 4.0))));
    constexpr uint32_t kDeckFilterKind = 7;
    if (const FXUnit* filter = owner.findEffect(kDeckFilterKind)) {
        target.setControlValue(MappedCommand::kFxFilterOn, ControlValue::fromInt(filter->isOn() ? 1 : 0));
        target.setControlValue(MappedCommand::kFxFilterAmt, ControlValue::fromFloat(filter->slotKnob(0, 0)));
    }
}

void MixerDeck::setCommandControl(int32_t id, int32_t channel)
{
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    if (Control* control = controls ? controls->control(id) : nullptr)
        control->setValue(channel, ControlValue::fromInt(1), true);
}

// Load thread.
void MixerDeck::executeLoadRequest(const LoadRequest& request)
{
    const auto owner = static_cast<const Controllable*>(request.requester);
    switch (request.kind) {
    case LoadRequestKind::ListLoad: {
        const int32_t index = indexOfChannel(findChannelByControllable(owner));
        if (index == kPreviewIndex)
            setCommandControl(kPreviewLoadSelected, 0);
        else if (index >= 0 && index < kChannelCount)
            setCommandControl(kLoadSelected, index);
        return;
    }
    case LoadRequestKind::LoadNext: {
        const int32_t index = indexOfChannel(findChannelByControllable(owner));
        if (index >= 0 && index < kChannelCount) setCommandControl(kForcedLoadNext, index);
        return;
    }
    case LoadRequestKind::Unload: {
        if (MixerDeckChannelInterface* channel = findChannelByControllable(owner)) {
            unloadJob(channel, nullptr);
            return;
        }
        // A sample slot: unloaded through its channel only while that shows
        // its sample deck.
        const SampleSlotHit hit = findSampleSlot(owner);
        if (hit.player && hit.channel && hit.channel->activeDeckKind() == MixerDeckChannelInterface::kSampleDeckKind)
            unloadJob(hit.channel, &hit.player->controllable());
        return;
    }
    case LoadRequestKind::SlotCopyFromLoopRecorder: {
        const SampleSlotHit hit = findSampleSlot(owner);
        LoopRecorderInterface* recorder = m_loopRecorder.get();
        if (!hit.player || !hit.channel || !recorder) return;
        if (!recorder->isLoopReady())
            writeLog(kLogWarning, std::string_view("Can't copy from empty loop recorder."));
        else if (!recorder->copyToSampleSlot(*hit.player))
            writeLog(kLogWarning, std::string_view("Something went wrong while copying from loop recorder to loop slot."));
        return;
    }
    case LoadRequestKind::SlotSave:
        if (const SampleSlotHit hit = findSampleSlot(owner); hit.player) hit.player->exportSample();
        return;
    case LoadRequestKind::SlotCopyFromSlot:
        executeCopySlotFromSlot(owner, request.index);
        return;
    default:
        if (executeSlotRequest(request)) return;
        if (m_loadRequestHandler) m_loadRequestHandler->executeLoadRequest(request);
        return;
    }
}

void MixerDeck::notifyLoaded(int32_t index, ContentEntry* entry, bool ok)
{
    m_sinks.notify([&](void* sink) {
        auto* listener = static_cast<MixerDeckSink*>(sink);
        if (ok)
            listener->loadSucceeded(index, entry);
        else
            listener->loadFailed(index, entry);
    });
}

bool MixerDeck::isAnyDeckLoading() const
{
    for (int32_t i = 0; i < m_channelCount && i < kChannelCount; ++i)
        if (isLoading(i)) return true;
    return false;
}

// ---- queries ----

MixerDeckChannelInterface* MixerDeck::getChannel(int32_t index) const
{
    return index >= 0 && size_t(index) < m_channels.size() ? m_channels[size_t(index)].get() : nullptr;
}

MixerDeckChannelInterface* MixerDeck::findChannelByControllable(const Controllable* controllable) const
{
    for (const auto& channel : m_channels)
        if (&channel->controllable() == controllable) return channel.get();
    return nullptr;
}

int32_t MixerDeck::indexOfChannel(const MixerDeckChannelInterface* channel) const
{
    for (size_t i = 0; i < m_channels.size(); ++i)
        if (m_channels[i].get() == channel) return int32_t(i);
    return -1;
}

SmartPtr<ContentEntry> MixerDeck::getDeckTrackEntry(int32_t index) const
{
    MixerDeckChannelInterface* channel = getChannel(index);
    return channel ? channel->loadedTrackEntry() : nullptr;
}

std::shared_ptr<TrackPlayer> MixerDeck::getChannelPlayer(int32_t index) const
{
    MixerDeckChannelInterface* channel = getChannel(index);
    return channel ? channel->activeTrackPlayer() : nullptr;
}

MixerDeck::SampleSlotHit MixerDeck::findSampleSlot(const Controllable* key) const
{
    if (!key) return {};
    for (const auto& channel : m_channels)
        if (std::shared_ptr<SamplePlayer> player = channel->findSampleSlot(key)) return {player, channel.get()};
    return {};
}

float MixerDeck::trackGainForDeck(int32_t deck)
{
    SmartPtr<ContentEntry> entry = getDeckTrackEntry(deck);
    SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
    if (!track) return 1.0f;
    // Not analysed reads 0 dB.
    return float(std::pow(10.0, double(track->getPerceivedDb()) * 0.05));
}

void MixerDeck::getChannelLevel(int32_t index, bool postMeter, float& left, float& right) const
{
    clearPair(left, right);
    MixerDeckChannelInterface* channel = getChannel(index);
    if (!channel) return;
    if (postMeter) {
        const MixerStream::MeterLevels levels = channel->stream().getMeterLevels();
        left = levels.left;
        right = levels.right;
    } else {
        const StereoLevelMeter::Values values = channel->stream().inputMeter().displayValues();
        left = values.left;
        right = values.right;
    }
}

void MixerDeck::getRecordLevel(float& left, float& right) const
{
    const MixerStream::MeterLevels levels = m_recordBuffer.getMeterLevels();
    left = levels.left;
    right = levels.right;
}

void MixerDeck::getRecordClip(int32_t& left, int32_t& right) const
{
    const MixerStream::ClipFlags clip = m_recordBuffer.getClipFlags();
    left = clip.left ? 1 : 0;
    right = clip.right ? 1 : 0;
}

void MixerDeck::getMasterClip(int32_t& left, int32_t& right) const
{
    left = right = 0;
    if (!m_vars.isExternal()) {
        const MixerStream::ClipFlags clip = m_outputs[0].getClipFlags();
        left = clip.left ? 1 : 0;
        right = clip.right ? 1 : 0;
        return;
    }
    for (const WrappedMixerStream& out : m_outputs) {
        const MixerStream::ClipFlags clip = out.getClipFlags();
        if (clip.left) left = 1;
        if (clip.right) right = 1;
    }
}

void MixerDeck::getMasterLevel(float& left, float& right) const
{
    if (!m_vars.isExternal()) {
        const StereoLevelMeter::Values values = m_vars.masterMeter->displayValues();
        left = values.left;
        right = values.right;
        return;
    }
    clearPair(left, right);
    for (const auto& element : m_elements) {
        const StereoLevelMeter::Values values = element->elementMeter().displayValues();
        left = std::max(left, values.left);
        right = std::max(right, values.right);
    }
}

void MixerDeck::getMonitorLevel(float& left, float& right) const
{
    const MixerStream::MeterLevels levels = m_monitorBuffer.getMeterLevels();
    left = levels.left;
    right = levels.right;
}

bool MixerDeck::isLoopRecorderPlaying() const { return m_loopRecorder && m_loopRecorder->isPlaying(); }

void MixerDeck::attachSyncMaster(SyncUnit* master)
{
    for (const auto& element : m_elements) element->setSyncMaster(master);
}

bool MixerDeck::isLoading(int32_t slot) const
{
    return slot >= 0 && slot < kSlotCount && m_loading[size_t(slot)].load(std::memory_order_acquire) != 0;
}

void MixerDeck::setLoading(int32_t slot, bool on)
{
    if (slot < 0 || slot >= kSlotCount) return;
    // Counted: a deck with two loads queued is loading until both have run,
    // not until the first clears a flag the second had set as well.
    std::atomic<int32_t>& loads = m_loading[size_t(slot)];
    if (on) {
        loads.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    int32_t now = loads.load(std::memory_order_acquire);
    while (now > 0 && !loads.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) {
    }
}
