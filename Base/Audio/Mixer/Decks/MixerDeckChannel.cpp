/*
 * Turns a channel's control changes into actions on its transport and its active deck, and mirrors
 * what that deck publishes back onto the channel. Three paths meet here: control handlers, which
 * change the transport and pass values on to the active deck; a load, which leaves its deck in
 * m_loadedDeck until update() on the audio thread settles it; and the render pass, which sets
 * phase sync and the indicators before running the deck's block. Which deck takes part follows
 * from m_deckType, shared by all threads through activeDeck(). registerControls must run before
 * the indicators, the cue gain and the seek display have values to work on, and decks must be in
 * m_decks before controls are registered and the graph is attached.
 */
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "libs/gp/ChangeCount.h"

#include <cmath>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/Decks/LiveDeck.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/LoadThread.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControlIds.h"
#include "libs/uia/MillisecondClock.h"

using namespace MappedCommand;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(double v) { return ControlValue::fromFloat(float(v)); }

// The effect units of the send path and the deck's own filter and equaliser.
constexpr uint32_t kFirstSendUnit = 1;
// Also the highest index used in m_effectInserts, which has 5 entries so that the unit number can
// index it directly; the range checks keep entry 0 out of reach. Raising this needs a larger array
// as well.
constexpr uint32_t kLastSendUnit = 4;
constexpr uint32_t kEqualiserUnit = 5;
constexpr uint32_t kFilterUnit = 7;

// The channel maps of the control adapters that address a deck index: the
// decks' own controls, and the channels'.
constexpr int32_t kDeckMap = 0;
constexpr int32_t kChannelMap = 1;

} // namespace

// registerControls connects all of these to one handler that only calls passOn. A command that
// also needs work in the channel, such as kDeckStartStop, has its own handler there and must not
// be listed here too. The size is repeated in the header: entries missing against it would become
// id 0.
const int32_t MixerDeckChannel::kPassedOn[27] = {
    kDeckCueSetCue,           kDeckPhaseSync,          kDeckTimeStretchMatch,     kDeckTimeStretchOn,
    kDeckKey,                 kDeckCuePointSetIn,      kDeckCuePointSetOut,       kDeckCueLoopActive,
    kDeckIsInActiveLoop,      kDeckSetFastLoop,        kDeckFastLoopMode,         kDeckCueSetLoopsizeBeats,
    kDeckCueMove,             kDeckCueMoveMode,        kDeckCueQuantization,      kDeckSeek,
    kDeckStartPosIsCue,       kDeckSnapBeat,           kMixerCue,                 kUnifiedAdaptivePrimary1,
    kUnifiedAdaptivePrimary2, kUnifiedAdaptivePrimary3, kUnifiedAdaptivePrimary4, kUnifiedAdaptiveSecondary1,
    kUnifiedAdaptiveSecondary2, kUnifiedAdaptiveSecondary3, kUnifiedAdaptiveSecondary4,
};

// Builds the decks first, then chooses the transport control, then links every deck to the channel
// as both master and linked transport, and only then activates the track deck. Without
// withAllDecks m_liveDeck stays null, so a later setDeckType(1) does nothing.
MixerDeckChannel::MixerDeckChannel(const Hcy::GP::String& name, Controllable* parent, bool withAllDecks,
                                   const TrackDeck::PlayerFactory& makePlayer)
    : BufferedMixerStream(name), Controllable(name, name, parent), m_fxStream(kFxStreamName),
      m_cueStream(kCueStreamName), m_tempoBend(*this)
{
    // The channel's processBlock is bookkeeping; its sound comes from its
    // decks' players through the edges.
    setMakesSound(false);
    m_fxStream.setMakesSound(false);
    m_cueStream.setMakesSound(false);
    Controllable* self = this;
    m_trackDeck = std::make_shared<TrackDeck>(name, this, self, makePlayer);
    m_decks.push_back(m_trackDeck);
    if (withAllDecks) {
        m_liveDeck = std::make_shared<LiveDeck>(name, this, self);
        m_decks.push_back(m_liveDeck);
    }
    // "Beat Sync" starts off; the transport's own flag starts on.
    SyncUnit::setSyncEnabled(false);
    // Null selects the internal control, so the channel's transport has a control before a deck is
    // linked to it.
    setTransportControl(nullptr);
    Transport* channelTransport = this;
    for (const auto& deck : m_decks) {
        deck->setMaster(channelTransport);
        deck->setLinkedTransport(channelTransport);
    }
    // The track deck is the active one from the start.
    m_trackDeck->setActive(true);
}

MixerDeckChannel::~MixerDeckChannel() = default;

// ---- decks ---------------------------------------------------------------------------

std::shared_ptr<DeckBase> MixerDeckChannel::getDeckByType(int32_t type) const
{
    switch (type) {
    case TrackDeckType: return m_trackDeck;
    case LiveDeckType: return m_liveDeck;
    case SampleDeckType: return m_sampleDeck;
    default: return nullptr;
    }
}

// Hands out a raw pointer, so the per-block callers touch no reference count. It can be null, for
// instance when setSampleDeck(nullptr) is called while type 2 is selected, so callers test it.
DeckBase* MixerDeckChannel::activeDeck() const
{
    switch (deckType()) {
    case TrackDeckType: return m_trackDeck.get();
    case LiveDeckType: return m_liveDeck.get();
    case SampleDeckType: return m_sampleDeck.get();
    default: return nullptr;
    }
}

bool MixerDeckChannel::queryActiveDeck() const
{
    const DeckBase* deck = activeDeck();
    return deck && deck->hasContent();
}

// Audio thread: no allocation, no lock (a deactivated track deck hands its
// unload to the load thread).
void MixerDeckChannel::setDeckType(int32_t type)
{
    if (type == deckType()) return;
    DeckBase* next = nullptr;
    if (type == TrackDeckType) next = m_trackDeck.get();
    if (type == LiveDeckType) next = m_liveDeck.get();
    if (type == SampleDeckType) next = m_sampleDeck.get();
    // A deck that was not built leaves the current one active and the type unchanged.
    if (!next) return;
    // Must come before the store below: activeDeck() finds the old deck through m_deckType, and
    // afterwards it would return the new one.
    if (DeckBase* current = activeDeck()) current->setActive(false);
    m_deckType.store(type, std::memory_order_release);
    // Passes the remembered control, null included, so the channel stays on the external or the
    // internal control it had before the switch.
    setTransportControl(m_externalControl);
    next->setActive(true);
    // passOn and the mirroring reach only the deck that is active at the time, so channel and new
    // deck may disagree; marking every channel value changed offers them again.
    republishControls();
    // Another deck behind the channel (its controls read it): a resting
    // engine looks again.
    Hcy::GP::countChange();
}

// ---- loading -------------------------------------------------------------------------

// Load thread.
bool MixerDeckChannel::loadTrack(const MediaReference& reference, Controllable* slotKey)
{
    // Read once, so that the check, the load and the deck noted in m_loadedDeck are the same one
    // even if the audio thread switches decks meanwhile.
    DeckBase* deck = activeDeck();
    if (!deck || !deck->canLoad(reference)) return false;
    if (!deck->load(reference, slotKey)) return false;
    // The reported tempo is the one transport value other threads may set.
    setReportedValue(deck->getReportedValue());
    // Comes last, after the tempo: the release pairs with the acquire in update(), so whoever
    // takes the deck there also sees what the load wrote. A refused or failed load returns earlier
    // and leaves the pending deck as it was.
    m_loadedDeck.store(deck, std::memory_order_release);
    return true;
}

// Load thread.
bool MixerDeckChannel::loadEntry(const SmartPtr<ContentEntry>& entry, Controllable* requester)
{
    const MediaReference reference(entry);
    return loadTrack(reference, requester);
}

// Load thread.
void MixerDeckChannel::unloadActiveDeck(Controllable* requester)
{
    if (DeckBase* deck = activeDeck()) deck->unload(requester);
}

void MixerDeckChannel::setLoadThread(LoadThread* loadThread, int32_t index)
{
    // Neither field is atomic and the audio thread reads both when it posts an unload, so they are
    // set before posting can begin.
    m_loadThread = loadThread;
    m_loadIndex = index;
}

// Audio thread: a fixed pool, no allocation, no lock.
bool MixerDeckChannel::postDeferredUnload(TrackDeck& deck, uint32_t serial)
{
    if (!m_loadThread) return false;
    LoadRequest request;
    request.kind = LoadRequestKind::UnloadDeck;
    request.index = m_loadIndex;
    // The serial travels in the key and comes back, cut to 32 bits again, in executeUnloadRequest,
    // which gives it to the track deck.
    request.key = int64_t(serial);
    // The address serves as identity. It is cast to Controllable here and in the comparison,
    // because with several bases the same object can have a different address for each base type.
    request.requester = static_cast<const Controllable*>(&deck);
    return m_loadThread->postRequest(request);
}

// Audio thread: a fixed pool, no allocation, no lock.
bool MixerDeckChannel::postSampleSlotUnload(SamplePlayer& slot)
{
    if (!m_loadThread) return false;
    LoadRequest request;
    request.kind = LoadRequestKind::UnloadSampleSlot;
    request.index = m_loadIndex;
    request.requester = static_cast<const Controllable*>(&slot.controllable());
    return m_loadThread->postRequest(request);
}

// Load thread.
bool MixerDeckChannel::executeUnloadRequest(const LoadRequest& request)
{
    if (request.kind == LoadRequestKind::UnloadSampleSlot) {
        // The counted reference keeps the slot alive until its unload has finished. A key that
        // belongs to no slot of this channel gives empty, and the request is reported as not ours.
        std::shared_ptr<SamplePlayer> slot =
            findSampleSlot(static_cast<const Controllable*>(request.requester));
        if (!slot) return false;
        slot->unload();
        return true;
    }
    if (request.kind != LoadRequestKind::UnloadDeck || !m_trackDeck ||
        request.requester != static_cast<const Controllable*>(m_trackDeck.get()))
        return false;
    // True below means that the request belonged to this channel, not that something was unloaded:
    // the deck gets the serial and its outcome is not looked at here.
    m_trackDeck->executeDeferredUnload(uint32_t(request.key));
    return true;
}

void MixerDeckChannel::registerSlots(ControlManager* registry, int32_t index)
{
    if (!registry || index < 0) return;
    registry->bindChannel(kChannelMap, uint32_t(index), this);
    if (m_trackDeck) registry->bindChannel(kDeckMap, uint32_t(index), m_trackDeck.get());
    // Each channel takes a consecutive run of slot channels: with four slots per deck, index 2
    // starts at 8 and covers 8 to 11.
    if (m_sampleDeck) m_sampleDeck->registerSlots(registry, index * SampleDeck::kSlots);
}

void MixerDeckChannel::attachApplication(IAppBaseEngine* app, int32_t deck)
{
    // The deck number goes first, so a thread that sees the new application pointer through the
    // acquire in application() also sees the number that belongs to it.
    m_applicationDeck.store(deck, std::memory_order_release);
    m_application.store(app, std::memory_order_release);
}

// ---- tempo and transport --------------------------------------------------------------

void MixerDeckChannel::setTempo(double value)
{
    if (deckType() == SampleDeckType) value = 1.0;
    setControlValue(kDeckTempo, F(value));
    // Set directly as well, rather than left to the handler of "Tempo", so the transport has the
    // new speed when the factor is reset.
    m_internalControl.setSpeed(value);
    resetTempoFactor();
}

void MixerDeckChannel::adoptControlTempo()
{
    const TransportControl* control = transportControl();
    // The present tempo speed is read before setTempo resets the factor. With an active control at
    // 1.04, "Tempo" becomes 1.04; at 0.05 the tempo stays and only the factor is reset.
    if (control && control->active() && getTempoSpeed() >= 0.1)
        setTempo(getTempoSpeed());
    else
        resetTempoFactor();
}

void MixerDeckChannel::setEffectInsert(int32_t unit, bool on)
{
    // Other unit numbers are ignored. Relaxed order is enough because the flag stands alone: no
    // other data is published through it.
    if (unit >= int32_t(kFirstSendUnit) && unit <= int32_t(kLastSendUnit))
        m_effectInserts[unit].store(on, std::memory_order_relaxed);
}

bool MixerDeckChannel::isEffectInserted(int32_t unit) const
{
    return unit >= int32_t(kFirstSendUnit) && unit <= int32_t(kLastSendUnit) &&
           m_effectInserts[unit].load(std::memory_order_relaxed);
}

void MixerDeckChannel::installEffectInserts(EffectsManager& effects)
{
    for (uint32_t unit = kFirstSendUnit; unit <= kLastSendUnit; ++unit) {
        // Units 1 to 4 are looked up first and created only when missing, so channels wired with
        // the same manager share them; each channel switches its own use through its insert flag.
        std::shared_ptr<FXUnit> fx = effects.findUnit(unit);
        if (!fx) fx = effects.createUnit(unit);
        // The unit number is captured by value, since the enable function outlives the loop. The
        // stream gets a raw pointer, so m_effectUnits has to hold the unit. A second call would
        // add every insert again.
        m_fxStream.addEffect(fx.get(), [this, unit] { return isEffectInserted(int32_t(unit)); }, unit);
        m_effectUnits.push_back(std::move(fx));
    }
    // The filter and the equaliser are the channel's own: one deck's EQ and
    // filter knobs must not move another deck's sound.
    std::shared_ptr<FXUnit> filter = effects.createUnit(kFilterUnit);
    // The group form: the filter knob is the slot's knob 0.
    filter->setMode(1);
    filter->setOn(true);
    addEffect(filter.get(), [] { return true; }, kFilterUnit);
    std::shared_ptr<FXUnit> equaliser = effects.createUnit(kEqualiserUnit);
    addEffect(equaliser.get(), [] { return true; }, kEqualiserUnit);
    m_effectUnits.push_back(std::move(filter));
    m_effectUnits.push_back(std::move(equaliser));
    if (m_sampleDeck) m_sampleDeck->installSlotInserts(effects);
}

void MixerDeckChannel::installEffectInserts() { installEffectInserts(EffectsManager::instance()); }

// Asks the track deck even while another deck is active, unlike activeTrackPlayer, which is empty
// then.
SmartPtr<ContentEntry> MixerDeckChannel::loadedTrackEntry() const
{
    return m_trackDeck ? SmartPtr<ContentEntry>(m_trackDeck->getLoadedTrackEntry()) : nullptr;
}

std::shared_ptr<TrackPlayer> MixerDeckChannel::activeTrackPlayer() const
{
    return deckType() == TrackDeckType && m_trackDeck ? m_trackDeck->getPlayer() : nullptr;
}

std::shared_ptr<SamplePlayer> MixerDeckChannel::findSampleSlot(const Controllable* key) const
{
    return m_sampleDeck && key ? m_sampleDeck->findSlot(key) : nullptr;
}

void MixerDeckChannel::forEachSampleSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const
{
    if (m_sampleDeck) m_sampleDeck->forEachSlot(visit);
}

void MixerDeckChannel::setSampleDeck(std::shared_ptr<SampleDeck> deck)
{
    // The previous sample deck leaves the list first, so replacing it does not leave two there;
    // null just removes it. registerControls and attachToGraph walk m_decks, so a deck set after
    // them would get neither controls nor edges.
    if (m_sampleDeck) std::erase(m_decks, std::static_pointer_cast<DeckBase>(m_sampleDeck));
    m_sampleDeck = std::move(deck);
    if (!m_sampleDeck) return;
    m_decks.push_back(m_sampleDeck);
    Transport* channelTransport = this;
    m_sampleDeck->setMaster(channelTransport);
    m_sampleDeck->setLinkedTransport(channelTransport);
}

double MixerDeckChannel::getDisplaySpeed() const
{
    const TransportControl* control = transportControl();
    if (!isInternalControl()) return (control ? control->speed() : 0.0) * speedRatio();
    // Stopped on the internal control, the display shows the speed the deck would have: its own
    // tempo when not synced, otherwise the master's speed scaled by the two tempos. A master at
    // speed 1.0 and 120 BPM over an own tempo of 100 BPM gives 1.2.
    if (!m_internalControl.active()) {
        if (!isSynced()) return m_internalControl.tempoSpeed();
        const double own = getReportedValue();
        // Written as a negated comparison so that a NaN tempo takes this branch as well as zero;
        // both show 1.0 instead of a useless quotient.
        if (!(own > 0.0)) return 1.0;
        return master()->getSpeed() * master()->ownBpm() / own;
    }
    return getControlSpeed() * speedRatio();
}

double MixerDeckChannel::getDisplayTempoSpeed() const
{
    const TransportControl* control = transportControl();
    if (!isInternalControl()) return (control ? control->tempoSpeed() : 0.0) * tempoRatio();
    if (!m_internalControl.active()) {
        if (!isSynced()) return m_internalControl.tempoSpeed();
        const double own = getReportedValue();
        if (!(own > 0.0)) return 1.0;
        return master()->getTempoSpeed() * master()->ownBpm() / own;
    }
    // The bend is added before the ratio is applied: tempo 1.0, bend 0.02 and ratio 1.5 give 1.53.
    return (m_internalControl.tempoSpeed() + bendOffset()) * tempoRatio();
}

void MixerDeckChannel::setCrossfaderSide(int32_t side)
{
    const int32_t assigned = side == -1 ? CrossfaderLeft : (side == 1 ? CrossfaderRight : CrossfaderNone);
    m_crossfaderSide.store(assigned, std::memory_order_relaxed);
}

// ---- graph ---------------------------------------------------------------------------

bool MixerDeckChannel::attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo)
{
    graph.connect(&m_fxStream, [] { return 1.0f; }, this);
    graph.connect(this, [this] { return cueSendGain(); }, &m_cueStream);
    // Without a cue bus the channel still feeds its cue stream, which then leads nowhere from
    // here.
    if (nodeInfo.cueBus) graph.connect(&m_cueStream, [this] { return monitorCueGain(); }, nodeInfo.cueBus);
    // The decks get the FX stream as their target, so their sound passes the send inserts before
    // it reaches the channel.
    const DeckNodeInfo forDecks{nodeInfo.liveInput, &m_fxStream, nodeInfo.cueBus};
    bool ok = true;
    // A deck that fails does not stop the others from being attached; the failure only shows in
    // the result.
    for (const auto& deck : m_decks)
        if (!deck->attachToGraph(graph, forDecks)) ok = false;
    return ok;
}

// Audio thread (the graph's gain): no allocation, no lock.
float MixerDeckChannel::cueSendGain() const
{
    if (deckType() == SampleDeckType && m_sampleDeck && !m_sampleDeck->everySlotCued()) return 0.0f;
    return 1.0f;
}

float MixerDeckChannel::monitorCueGain() const
{
    // Silent until registerControls has found the value.
    return m_monitorCue ? float(m_monitorCue->currentValue().toDouble()) : 0.0f;
}

// ---- per block -----------------------------------------------------------------------

bool MixerDeckChannel::closeToMaster() const
{
    const SyncUnit* m = master();
    // The limit itself is outside: 126.0 against 128.5 BPM is close enough, 125.0 against 128.0 is
    // not.
    return isSynced() && m && std::fabs(effectiveBpm() - m->effectiveBpm()) < kPhaseSyncBpmWindow;
}

// Render pass: no allocation, no lock.
void MixerDeckChannel::processBlock()
{
    DeckBase* deck = activeDeck();
    if (!deck) return;
    if (m_syncState) {
        // 0 is not synced, 1 is synced and in step, 2 is synced but out of step.
        const int32_t state = !isSynced() ? 0 : (isInSync() ? 1 : 2);
        m_syncState->setValue(I(state), true, true);
    }
    // Written every block, so the deck's lock drops as soon as one condition fails. It comes
    // before updateBlock, which therefore runs with this block's decision.
    deck->setPhaseSync(closeToMaster() && getReportedValue() >= SyncUnit::kMinBpm && getPhaseSync() &&
                       isInternalControl());
    if (!isInternalControl()) {
        const double speed = getControlSpeed();
        // Compares which side of the threshold the last and the present speed are on, so only a
        // crossing fires. Speeds of 0.0, 0.05, 0.4 and 1.0 write one start, at 0.4; falling back
        // to 0.1 or less writes -1.
        if ((speed > kStartedSpeed) != (m_lastControlSpeed > kStartedSpeed))
            setControlValue(kDeckResetStartTimestamp, I(speed > kStartedSpeed ? 1 : -1));
        m_lastControlSpeed = speed;
    }
    if (m_running) m_running->setValue(I(getControlFlag() ? 1 : 0), true, true);
    deck->updateBlock();
}

void MixerDeckChannel::republishControls()
{
    forEachValue([](MappedControlValue& v) { v.markChanged(); });
}

// ---- transport -----------------------------------------------------------------------

// Audio thread.
void MixerDeckChannel::update()
{
    // Taking the pointer and clearing it in one step makes each noted load settle once, even if
    // the load thread stores another deck at the same moment.
    DeckBase* loaded = m_loadedDeck.exchange(nullptr, std::memory_order_acquire);
    if (loaded) {
        // A synced channel keeps following its master: the factor is worked
        // out again for the new track's tempo.
        if (isSynced())
            SyncUnit::setSyncEnabled(true);
        else
            setFactor(1.0);
    }
    // Runs after the factor was settled, so the first sync step after a load already uses the new
    // track's tempo. The deck moves next because its transport follows this one, and its phase is
    // then copied back.
    SyncUnit::update();
    DeckBase* deck = activeDeck();
    if (deck) {
        deck->update();
        setPhase(deck->phase());
    }
    // Last, when the channel and the active deck have been moved with the settled factor. It goes
    // to the deck that was loaded, even if another one has become active since.
    if (loaded) loaded->afterLoad();
}

bool MixerDeckChannel::canSync() const
{
    // A deck that follows a record's absolute position goes where the
    // record is: a phase sync would seek against it every block. A deck
    // that merely plays is what sync is for (refusing every running deck
    // kept the continuous phase lock from ever correcting one).
    const DeckBase* deck = activeDeck();
    if (deck && !isInternalControl() && deck->getFlag()) return false;
    return SyncUnit::canSync();
}

void MixerDeckChannel::setTransportControl(TransportControl* control)
{
    // Keeps the argument itself, null included, while the base class gets the control resolved
    // from it; setDeckType relies on this to choose the same control again.
    m_externalControl = control;
    Transport::setTransportControl(control ? control : &m_internalControl);
}

void MixerDeckChannel::setReportedValue(double bpm)
{
    Transport::setReportedValue(bpm);
    setControlValue(kDeckBaseBpm, F(bpm));
}

void MixerDeckChannel::setFlag(bool flag)
{
    Transport::setFlag(flag);
    // Goes to every deck, not just the active one, so setDeckType has no flag to carry over.
    for (const auto& deck : m_decks) deck->setFlag(flag);
}

bool MixerDeckChannel::getControlFlag() const
{
    const DeckBase* deck = activeDeck();
    return deck && Transport::getControlFlag() && deck->getControlFlag();
}

// ---- element -------------------------------------------------------------------------

// Refresh thread.
void MixerDeckChannel::refresh(uint32_t elapsedMs)
{
    if (DeckBase* deck = activeDeck()) deck->refresh(elapsedMs);
}

void MixerDeckChannel::setSyncMaster(SyncUnit* syncMaster)
{
    m_syncMaster = syncMaster;
    setMaster(syncMaster);
}

bool MixerDeckChannel::isActiveDeck(const Controllable& child) const
{
    const DeckBase* deck = activeDeck();
    return deck && static_cast<const Controllable*>(deck) == &child;
}

void MixerDeckChannel::mirrorActiveDeck(Controllable& child, MappedControlValue& value)
{
    // A trigger or one-shot the deck took is an event, not a state: the
    // channel's copy would pass it on to the deck once more (whose own value
    // is back at its default by then) and the player would act twice.
    const int32_t kind = int32_t(value.mappedControl().kind());
    if (kind == 1 || kind == 5) return;
    const int32_t id = value.commandId();
    // Not connected, setControlValue does nothing (one look-up, not two).
    if (isActiveDeck(child)) mirrorControlValue(id, value.currentValue());
}

void MixerDeckChannel::followActiveDeckSeek(Controllable& child, MappedControlValue& value)
{
    if (!isActiveDeck(child)) return;
    // A write of the channel's own seek still waiting for its handler (a
    // mapping moving it) wins over the display.
    MappedControlValue* own = m_seekValue;
    // "Seek Position" is also in kPassedOn, so a pending change is a seek on its way to the deck;
    // writing the deck's present position over it would lose the request.
    if (!own || own->testChanged(ControlChange::Dispatch)) return;
    own->mappedControl().setValueClamped(*own, value.currentValue());
}

void MixerDeckChannel::passOn(MappedControlValue& value)
{
    DeckBase* deck = activeDeck();
    const int32_t id = value.commandId();
    if (deck) deck->setControlValue(id, value.currentValue());
}

void MixerDeckChannel::onBeatSync(MappedControlValue& value)
{
    const bool requested = value.currentValue().toBool();
    bool on = requested;
    if (on) {
        // A master chain that leads back here would make the channel follow
        // itself.
        const SyncUnit* self = this;
        // Follows the masters upwards until the chain ends or reaches this channel. If A is asked
        // to follow B and B's master is A, the walk goes B, A, and the request is refused.
        for (const SyncUnit* u = master() ? master() : m_syncMaster; u; u = u->master())
            if (u == self) {
                on = false;
                break;
            }
    }
    SyncUnit::setSyncEnabled(on);
    // Runs the sync step at once, so the tempo adopted on the next line is the one in force after
    // the switch rather than the last block's.
    update();
    if (!on && isInternalControl()) adoptControlTempo();
    // A refused request is set back to off before passOn reads the value, so the control and the
    // deck both get 0.
    if (requested && !on) value.setValue(I(0), true, true);
    passOn(value);
    if (DeckBase* deck = activeDeck()) deck->setSyncEnabled(on);
}

void MixerDeckChannel::onMatchTempo()
{
    const SyncUnit* m = master();
    if (!m) return;
    // The master's tempo as it plays now: 125 BPM at speed 1.02 is 127.5, and an own tempo of 120
    // gives "Tempo" 1.0625. This is a single write, so later changes of the master are not
    // followed. Below kMinBpm nothing is written.
    const double target = m->ownBpm() * m->getTempoSpeed();
    const double own = getReportedValue();
    if (own >= SyncUnit::kMinBpm) setControlValue(kDeckTempo, F(target / own));
}

bool MixerDeckChannel::registerControls(ControlManager* controls)
{
    if (!m_tempoBend.registerControls(controls)) return false;
    setManager(controls);
    // The child handlers are in place before the decks register, so a change a deck publishes from
    // then on finds them. Seek has its own handler and does not go through the mirror.
    setDefaultChildCallback([this](Controllable& child, MappedControlValue& v) { mirrorActiveDeck(child, v); });
    setChildCallback(kDeckSeek, [this](Controllable& child, MappedControlValue& v) { followActiveDeckSeek(child, v); });
    for (const auto& deck : m_decks)
        if (!deck->registerControls(controls)) return false;

    const auto pass = [this](MappedControlValue& v) { passOn(v); };
    for (int32_t id : kPassedOn) connect(id, pass, 0);
    // Looked up after the loop above, which connects both this command and the seek.
    m_monitorCue = findValue(kMixerCue);
    // Found once: the active deck's seek display reaches it every block.
    m_seekValue = findValue(kDeckSeek);

    connect(kTransportMode,
            [this](MappedControlValue& v) {
                // Mode 0 ends Beat Sync and resets the factor before the deck hears of the mode.
                if (v.currentValue().toInt() == 0) {
                    setControlValue(kDeckTempoSyncSlave, I(0));
                    resetTempoFactor();
                }
                passOn(v);
            },
            0);
    // The scratch speed is not passed on: it acts on the channel's internal control, which the
    // decks follow. The switch below is passed on as well.
    connect(kDeckScratch, [this](MappedControlValue& v) { m_internalControl.setOverrideSpeed(v.currentValue().toDouble()); }, 0);
    connect(kDeckScratchOn,
            [this](MappedControlValue& v) {
                m_internalControl.setOverrideOn(v.currentValue().toBool());
                passOn(v);
            },
            0);
    connect(kDeckSyncMaster, 0);
    m_beatSync = connect(kDeckTempoSyncSlave, [this](MappedControlValue& v) { onBeatSync(v); }, 0);
    connect(kDeckResetSyncFactor, [this](MappedControlValue&) { resetTempoFactor(); }, 0);
    connect(kDeckPlay,
            [this](MappedControlValue& v) {
                const ControlValue play = v.currentValue();
                // The type is tested before the integer payload is read. A nonzero integer selects
                // mode 2 before the start is written; a stop leaves the mode alone.
                if (play.type == ControlValue::Int && play.payload.i != 0)
                    setControlValue(kTransportMode, I(2));
                setControlValue(kDeckStartStop, play);
            },
            0);
    connect(kDeckStartStop,
            [this](MappedControlValue& v) {
                const bool on = v.currentValue().toBool();
                // The transport is switched before the deck is told, so the deck's start or stop
                // finds the channel already in the new state.
                m_internalControl.setRunning(on);
                setControlValue(kDeckResetStartTimestamp, I(on ? 1 : -1));
                if (DeckBase* deck = activeDeck()) deck->setStarted(on);
                passOn(v);
            },
            0);
    connect(kDeckTempo,
            [this](MappedControlValue& v) {
                m_internalControl.setSpeed(v.currentValue().toDouble());
                passOn(v);
            },
            0);
    connect(kDeckTempoBend, [this](MappedControlValue& v) { setBendOffset(v.currentValue().toDouble()); }, 0);
    m_tempoBendButtons = connect(kDeckTempoBendFwdBack,
                                 [this](MappedControlValue& v) {
                                     const int32_t direction = v.currentValue().toInt();
                                     m_tempoBend.bend(direction);
                                     // A progressive bend grows once per block while held.
                                     if (direction != 0 && m_tempoBend.isProgressive())
                                         v.setChangedBits(ControlChange::Dispatch);
                                 },
                                 0);
    connect(kDeckStartedTimestamp, 0);
    connect(kDeckResetStartTimestamp,
            [this](MappedControlValue& v) {
                // Exactly 1 stamps the present time in seconds; any other value stores -1.0, which
                // stands for stopped. Play and a timecode control crossing its start threshold
                // both arrive here.
                const double stamp = v.currentValue().equalsInt(1) ? Hcy::UIA::MillisecondClock::nowSeconds() : -1.0;
                setControlValue(kDeckStartedTimestamp, F(stamp));
            },
            0);
    connect(kMixerOnAir, 0);
    connect(kDeckAutoLoadNextTrack, 0);
    m_running = connect(kDeckRunning, 0);
    m_syncState = connect(kDeckSyncState, 0);
    // This command works both ways: setReportedValue publishes on it, and a value written to it
    // from outside becomes the channel's tempo and goes on to the active deck.
    connect(kDeckBaseBpm,
            [this](MappedControlValue& v) {
                setReportedValue(v.currentValue().toDouble());
                passOn(v);
            },
            0);
    connect(kDeckMatchTempo, [this](MappedControlValue&) { onMatchTempo(); }, 0);
    return true;
}
