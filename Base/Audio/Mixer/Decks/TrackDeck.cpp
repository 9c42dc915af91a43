#include "Base/Audio/Mixer/Decks/TrackDeck.h"

#include <cmath>

#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentCollectionMgr.h"

using namespace MappedCommand;

namespace {

// The on/off commands hold integers 0 and 1: a bool written to one would
// clamp to its maximum.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

} // namespace

TrackDeck::TrackDeck(const Hcy::GP::String& ownerName, MixerDeckChannel* channel, Controllable* parent,
                     const PlayerFactory& makePlayer)
    : UnifiedDeckBase(kTrackDeckName, ownerName, channel, parent)
{
    if (makePlayer) m_player = makePlayer(*this);
    if (!m_player) return;
    // The player follows the deck as the deck follows the channel: it takes
    // its tempo and position from the deck.
    m_player->setMaster(static_cast<Transport*>(this));
    m_player->addSink(this);
    m_player->setChannel(channel);
    // Heard through the channel strip: the channel stands for the player's
    // stream wherever its gain and filter are asked for.
    m_player->setOwner(channel);
    m_player->setLinkedTransport(this);
}

TrackDeck::~TrackDeck()
{
    if (!m_player) return;
    m_player->setSeekFollower(nullptr);
    m_player->removeSink(this);
}

bool TrackDeck::attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo)
{
    if (!nodeInfo.target || !m_player) return false;
    return graph.connect(m_player.get(), [] { return 1.0f; }, nodeInfo.target);
}

bool TrackDeck::registerControls(ControlManager* controls)
{
    if (!UnifiedDeckBase::registerControls(controls)) return false;
    if (m_player && !m_player->registerControls(controls)) return false;
    // Found once: the player's display writes it after every block; the
    // player's other seek writes reach onPlayerSeek.
    m_seekValue = findValue(kDeckSeek);
    setChildCallback(kDeckSeek, [this](Controllable& child, MappedControlValue& v) { onPlayerSeek(child, v); });
    if (m_player) m_player->setSeekFollower(m_seekValue);
    connect(kDeckLoadLoopPlayState, 0);
    // The end warning is looked at after every block: its two values are
    // found here, once, rather than looked up by id on the audio thread.
    m_endWarningTimeValue = connect(kGlobalTrackEndWarningTime, 0);
    m_endWarningValue = connect(kDeckTrackEndWarning, 0);
    return true;
}

void TrackDeck::onPlayerSeek(Controllable& child, MappedControlValue& value)
{
    if (&child != static_cast<Controllable*>(m_player.get())) return;
    MappedControlValue* own = m_seekValue;
    if (!own || own->testChanged(ControlChange::Dispatch)) return;
    own->mappedControl().setValueClamped(*own, value.currentValue());
}

// Audio thread (the channel switches decks from control handlers).
void TrackDeck::setActive(bool active)
{
    if (!m_player) return;
    if (!active) {
        // Silent from this block on; the track goes on the load thread.
        m_player->setProcessEnabled(false);
        requestDeferredUnload();
        return;
    }
    m_player->setProcessEnabled(true);
}

void TrackDeck::requestDeferredUnload()
{
    MixerDeckChannel* owner = channel();
    if (owner && owner->postDeferredUnload(*this, loadSerial())) return;
    if (!owner || !owner->hasLoadThread()) unload(nullptr);
}

bool TrackDeck::executeDeferredUnload(uint32_t serial)
{
    if (serial != loadSerial()) return false;
    unload(nullptr);
    return true;
}

bool TrackDeck::canLoad(const MediaReference& reference) { return !reference.isEmpty(); }

// Load thread.
bool TrackDeck::load(const MediaReference& reference, Controllable* slotKey)
{
    (void)slotKey;
    unload(nullptr);
    m_loadSerial.fetch_add(1, std::memory_order_acq_rel);
    if (!canLoad(reference) || !m_player) return false;
    const SmartPtr<ContentEntry> entry = reference.record();
    SmartPtr<ContentCollectionMgr> manager = entry->getManager();
    if (!manager) return false;
    m_collectionHandle = manager;
    const uint32_t key = entry->getLocationId();
    m_loadedKey.store(key, std::memory_order_release);
    if (m_player->load(m_collectionHandle, key) != 0) return false;
    SmartPtr<ContentEntryTrack> track;
    const float bpm = entry->toTrack(track) && track ? track->getBpm() : 0.0f;
    setReportedValue(bpm);
    setControlValue(kDeckBaseBpm, ControlValue::fromFloat(bpm));
    const std::optional<ControlValue> playState = controlValue(kDeckLoadLoopPlayState);
    if (playState && playState->equalsInt(1)) setControlValue(kDeckLoadLoopPlayState, I(2));
    return true;
}

void TrackDeck::afterLoad()
{
    if (m_playOnLoad) setControlValue(kDeckPlay, I(1));
    if (m_player && isMoving() && m_syncEnabled) m_player->syncOrArm();
}

// Load thread.
void TrackDeck::unload(Controllable* slotKey)
{
    if (slotKey) return;
    if (m_player) m_player->unload();
    m_collectionHandle.reset();
    m_loadedKey.store(0, std::memory_order_release);
    if (stopAtEnd()) setControlValue(kDeckPlay, I(0));
}

bool TrackDeck::hasContent() const { return m_player && m_player->hasStream(); }

// Audio thread: no allocation, no lock.
void TrackDeck::updateBlock()
{
    if (!m_player) return;
    // A load or unload replaces the stream, the position and the loop under
    // the loader's locks: while one runs, the end of the track is looked at
    // again in the next block rather than read half replaced.
    if (m_player->tryHoldStream()) {
        const double position = m_player->positionSeconds();
        const double length = m_player->trackLengthSeconds();
        const bool loaded = m_player->hasStream();
        const bool installing = m_player->isInstallingStream();
        const bool looping = m_player->isLoopEngaged() || m_player->isInsideActiveLoop();
        m_player->releaseStream();
        endOfTrackStep(position, length, loaded, installing, looping);
    }
    setPhase(m_player->phase());
}

// Audio thread: no allocation, no lock.
void TrackDeck::endOfTrackStep(double position, double length, bool loaded, bool installing, bool looping)
{
    MixerDeckChannel* owner = channel();
    if (owner && owner->isInternalControl() && position >= length + kEndMarginSeconds) {
        const std::optional<ControlValue> autoLoad = controlValueInherited(kDeckAutoLoadNextTrack);
        if (length > 0.0 && !installing && !looping && autoLoad && autoLoad->equalsInt(1)) {
            if (Controllable* up = parent()) up->setControlValue(kDeckLoadNextTrack, I(1));
            setControlValue(kDeckSeek, ControlValue::fromFloat(0.0f));
        }
        if (stopAtEnd()) setControlValue(kDeckPlay, I(0));
    }
    // An empty deck has no end to warn of. Without a manager the values are
    // detached: nothing is shown, as a write by id would show nothing.
    if (!manager()) return;
    const double threshold = m_endWarningTimeValue ? m_endWarningTimeValue->currentValue().toDouble() : 0.0;
    const bool warn = loaded && length - position < threshold;
    if (m_endWarningValue) m_endWarningValue->setValue(I(warn ? 1 : 0), true, true);
}

// Refresh thread.
void TrackDeck::refresh(uint32_t elapsedMs)
{
    if (m_player) m_player->refresh(elapsedMs);
}

void TrackDeck::setSyncEnabled(bool on)
{
    m_syncEnabled = on;
    if (!on || !m_player) return;
    if (m_started)
        m_player->syncOrArm();
    else if (m_player->isMoving())
        m_player->phaseSync();
}

void TrackDeck::setStarted(bool on)
{
    m_started = on;
    if (m_player && m_syncEnabled && on && !isMoving()) m_player->syncOrArm();
}

bool TrackDeck::isLoopOffGrid() const
{
    if (!m_player || !m_player->isLoopEngaged() || !m_player->isInsideActiveLoop()) return false;
    const double tempo = getReportedValue();
    if (!(tempo > 0.0)) return false;
    const double beat = 60000.0 / tempo;
    const double rest = std::fmod(m_player->activeLoopLengthMs(), beat);
    return rest >= kOffGridToleranceMs && beat - rest >= kOffGridToleranceMs;
}

void TrackDeck::forwardControl(MappedControlValue& value)
{
    const int32_t id = value.commandId();
    // A player not connected to the command ignores it (setControlValue
    // looks it up once).
    if (m_player) m_player->setControlValue(id, value.currentValue());
}

// Audio thread (the buttons' handlers).
void TrackDeck::adaptiveButton(bool primary, int32_t index, MappedControlValue& value)
{
    if (index < 0 || index >= kAdaptiveButtons) return;
    const ControlValue v = value.currentValue();
    const uint8_t bit = uint8_t(1u << index);
    if (v.equalsInt(1)) {
        if (primary) {
            m_heldPrimaryButtons |= bit;
            setControlValue(kDeckSelectHotcue, I(index));
        } else {
            setControlValue(kDeckDeleteHotcue, I(index));
        }
    } else if (v.equalsInt(0)) {
        if (primary) {
            m_heldPrimaryButtons &= uint8_t(~bit);
            // Another held button keeps its hotcue selected.
            if (m_heldPrimaryButtons == 0) setControlValue(kDeckSelectHotcue, I(-1));
        } else {
            setControlValue(kDeckDeleteHotcue, I(-1));
        }
    }
}

// Audio thread.
void TrackDeck::update()
{
    SyncUnit::update();
    if (!m_player) return;
    m_player->update();
    setPhase(m_player->phase());
}

void TrackDeck::setFlag(bool flag)
{
    Transport::setFlag(flag);
    if (m_player) m_player->setFlag(flag);
}

bool TrackDeck::getControlFlag() const
{
    return m_player && Transport::getControlFlag() && m_player->getControlFlag();
}

void TrackDeck::setPhaseSync(bool on)
{
    HasPhaseSync::setPhaseSync(on);
    if (m_player) m_player->setPhaseSync(on);
}

SmartPtr<ContentCollectionMgr> TrackDeck::getCollectionHandle() const { return m_collectionHandle; }

double TrackDeck::getPositionSeconds() const { return m_player ? m_player->positionSeconds() : 0.0; }

SmartPtr<ContentEntryTrack> TrackDeck::getLoadedTrackEntry() const
{
    const uint32_t key = getLoadedKey();
    const SmartPtr<ContentCollectionMgr> manager = m_collectionHandle;
    if (key == 0 || !manager) return nullptr;
    SmartPtr<ContentEntry> entry = manager->lookupEntry(key);
    SmartPtr<ContentEntryTrack> track;
    if (!entry || !entry->toTrack(track)) return nullptr;
    return track;
}

bool TrackDeck::getPitchSemitones(double& semitones) const
{
    const double speed = Transport::getControlFlag() ? getSpeed() : getControlSpeed();
    if (!(speed >= 0.5 && speed <= 2.0)) return false;
    semitones = 12.0 * std::log2(speed);
    return true;
}
