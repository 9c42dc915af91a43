// The deck, track and timecode commands: what each control does to its deck,
// the deck's track in the collection, the scheduler's jobs and the timecode
// inputs, and the deck controls that follow the collection.

#include "Base/App/SorvaneApp.h"

#include <algorithm>
#include <cmath>

#include "Base/App/AppControls.h"
#include "Base/App/TimecodeSteps.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/Scheduler.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/GlobalConfig.h"
#include "Base/Utils/Log.h"

namespace {

using namespace EngineControl;

constexpr int32_t kAssignInput = kAssignDeckToScratchControl;
constexpr int32_t kRelativeAllowed = 5131;
constexpr int32_t kAbsoluteAllowed = 5132;
constexpr int32_t kCalibrate = 5144;
constexpr int32_t kAutogrid = 2237;
constexpr int32_t kDeckBaseBpm = 2238;
constexpr int32_t kDetectBpm = 2254;
constexpr int32_t kPhaseFromMaster = 2255;
constexpr int32_t kSetGridMarker = 2248;
constexpr int32_t kDeleteGridMarker = 2249;
constexpr int32_t kMoveGridMarker = 2253;
constexpr int32_t kLoadIntoStoppedDeck = 2198;
constexpr int32_t kAnalyzeLoadedTrack = 2798;
constexpr int32_t kLoadFromList = 244;
constexpr int32_t kEjectCd1 = 2598;
constexpr int32_t kEjectCd2 = 2599;
constexpr int32_t kSendMonitorState = 3048;
// Set once a deck holds a track; the load path's unload clears it.
constexpr int32_t kIsDeckLoaded = 2591;
// A grid marker moves this many milliseconds for a full turn of its control.
constexpr double kGridMarkerStepMs = 10.0;
// A deck's input routing is two channels wide.
constexpr int32_t kInputsPerDeck = 2;
// Beyond this many decks the routing table holds no entry for the others.
constexpr int32_t kRoutedDecks = 6;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

} // namespace

// ---- wiring ----------------------------------------------------------------------------

void SorvaneApp::bindDeckCommands()
{
    ControlManager& controls = *SorvaneEngine::getControls();
    const auto bind = [&controls](int32_t id, Control::ChangeCallback callback) {
        if (Control* c = controls.control(id)) c->setCallback(std::move(callback));
    };
    bind(kAssignInput, [this](int32_t ch, const ControlValue& v) { onAssignTimecodeInput(ch, v); });
    bind(kPlaybackMode, [this](int32_t ch, const ControlValue& v) { onPlaybackModeChanged(ch, v); });
    bind(kCalibrate, [this](int32_t ch, const ControlValue&) { onCalibrate(ch); });
    bind(kSetGridMarker, [this](int32_t ch, const ControlValue&) { onSetGridMarker(ch); });
    bind(kMoveGridMarker, [this](int32_t ch, const ControlValue& v) { onMoveGridMarker(ch, v); });
    bind(kDeleteGridMarker, [this](int32_t ch, const ControlValue&) { onDeleteGridMarker(ch); });
    bind(AppControls::kLockBpm, [this](int32_t ch, const ControlValue& v) { onLockBpm(ch, v); });
    bind(AppControls::kBpmQuality, [this](int32_t ch, const ControlValue& v) { onBpmQuality(ch, v); });
    bind(kPhaseFromMaster, [this](int32_t ch, const ControlValue&) { onPhaseFromMaster(ch); });
    bind(kDetectBpm, [this](int32_t ch, const ControlValue&) { onDetectBpm(ch); });
    bind(kAutogrid, [this](int32_t ch, const ControlValue&) { onAutogrid(ch); });
    bind(kAnalyzeLoadedTrack, [this](int32_t ch, const ControlValue&) { onAnalyzeLoadedTrack(ch); });
    bind(kLoadFromList, [this](int32_t ch, const ControlValue&) { onLoadFromList(ch); });
    bind(AppControls::kDuplicateDeck, [this](int32_t ch, const ControlValue& v) { onDuplicateDeck(ch, v); });
    bind(kLoadIntoStoppedDeck, [this](int32_t, const ControlValue&) { onLoadIntoStoppedDeck(); });
    bind(kEjectCd1, [this](int32_t, const ControlValue&) { onEjectCd(0); });
    bind(kEjectCd2, [this](int32_t, const ControlValue&) { onEjectCd(1); });
    bind(kSendMonitorState, [this](int32_t, const ControlValue& v) { onSendMonitorState(v); });
}

// ---- timecode --------------------------------------------------------------------------

void SorvaneApp::onAssignTimecodeInput(int32_t deck, const ControlValue& v)
{
    if (v.toInt() != -1 && deck >= 0 && deck < int32_t(m_lastTimecodeAssignment.size()))
        m_lastTimecodeAssignment[size_t(deck)].store(v.toInt(), std::memory_order_relaxed);
    updateTimecodePermissions();
}

int32_t SorvaneApp::lastTimecodeAssignment(int32_t deck) const
{
    if (deck < 0 || deck >= int32_t(m_lastTimecodeAssignment.size())) return -1;
    return m_lastTimecodeAssignment[size_t(deck)].load(std::memory_order_relaxed);
}

void SorvaneApp::updateTimecodePermissions()
{
    const bool timecodeOn = m_audioSettings.mode() == 1;
    TimecodeSteps::enableInputs(*this, timecodeOn);
    ControlManager& controls = *SorvaneEngine::getControls();
    const Control* assign = controls.control(kAssignInput);
    for (int32_t deck = 0; deck < deckCount(); ++deck) {
        const bool assigned = assign && assign->currentValue(deck).toInt() >= 0;
        const ControlValue allowed = I(assigned && timecodeOn ? 1 : 0);
        for (int32_t id : {kRelativeAllowed, kAbsoluteAllowed})
            if (Control* c = controls.control(id)) c->setValue(deck, allowed, true);
    }
}

void SorvaneApp::onPlaybackModeChanged(int32_t deck, const ControlValue& v)
{
    ControlManager& controls = *SorvaneEngine::getControls();
    const auto flag = [&controls, deck](int32_t id) {
        const Control* c = controls.control(id);
        return c && c->currentValue(deck).toBool();
    };
    Control* mode = controls.control(kPlaybackMode);
    if (!mode) return;
    const int32_t requested = v.toInt();
    const Control* assign = controls.control(kAssignInput);
    const int32_t pair = assign ? assign->currentValue(deck).toInt() : -1;
    TimecodeInput* input = pair >= 0 ? getTimecodeInput(pair) : nullptr;
    // A pair that browses the list or whose decoder asks for relative mode
    // has no position a deck could follow absolutely.
    const bool pairFree = !input || (!input->browsing() && !input->relativeMode());
    const bool absolutePossible = flag(kAbsoluteAllowed) && (pair < 0 || pairFree);
    if (requested == 0 && !absolutePossible) {
        mode->setValue(deck, I(1), true);
        return;
    }
    if (requested == 1 && !flag(kRelativeAllowed)) {
        mode->setValue(deck, I(kPlaybackModeInternal), true);
        return;
    }
    // The deck's transport follows the pair's timecode in both timecode
    // modes, its own internal control otherwise; only absolute mode makes
    // the player seek to the record's position every block. This handler
    // runs in the engine list's pass, on the audio thread that renders the
    // deck: the switch lands between two blocks.
    if (MixerDeckChannel* channel = getDeckChannel(deck)) {
        TransportControl* timecode =
            requested != kPlaybackModeInternal && pair >= 0 ? getTimecodeControl(pair) : nullptr;
        channel->setTransportControl(timecode);
        channel->setFlag(requested == 0);
    }
    Control* play = controls.control(kDeckPlay);
    // The engine's first pass hands every control to its handler once, this
    // mode too while it is still internal: a deck started before that pass
    // has not left a timecode mode, and stopping it would leave its play
    // button on over a deck that stands still.
    const bool leavesTimecode = mode->previousValue(deck).toInt() != kPlaybackModeInternal;
    if (requested != kPlaybackModeInternal) {
        if (play) play->resetToDefault(deck);
    } else if (pair >= 0 && play && leavesTimecode) {
        // Back to internal play: the deck keeps going while the record does.
        const TransportControlTimecode* timecode = getTimecodeControl(pair);
        play->setValue(deck, I(timecode && timecode->active() ? 1 : 0), true);
    }
    if (requested == kPlaybackModeInternal || deckCount() > kRoutedDecks) return;
    // Two decks on one input channel would follow the same record: the
    // others go internal.
    const AudioSettings::InputTable inputs = m_audioSettings.inputChannels();
    const auto sharesInput = [&inputs](int32_t a, int32_t b) {
        for (int32_t i = 0; i < kInputsPerDeck; ++i)
            for (int32_t j = 0; j < kInputsPerDeck; ++j) {
                const int32_t x = inputs[size_t(a * kInputsPerDeck + i)];
                if (x >= 0 && x == inputs[size_t(b * kInputsPerDeck + j)]) return true;
            }
        return false;
    };
    for (int32_t other = 0; other < deckCount(); ++other) {
        if (other == deck || !sharesInput(deck, other)) continue;
        if (mode->currentValue(other).toInt() != kPlaybackModeInternal)
            mode->setValue(other, I(kPlaybackModeInternal), true);
    }
}

void SorvaneApp::onCalibrate(int32_t deck)
{
    const Control* assign = SorvaneEngine::getControls()->control(kAssignInput);
    const int32_t pair = assign ? assign->currentValue(deck).toInt() : -1;
    TimecodeInput* input = pair >= 0 ? getTimecodeInput(pair) : nullptr;
    if (!input) return;
    // Switching the decoder on anew starts its drift measurement afresh.
    input->setEnabled(false);
    input->setEnabled(true);
}

// ---- the deck's track ------------------------------------------------------------------

bool SorvaneApp::deckTrackCopy(int32_t deck, SmartPtr<ContentCollectionMgr>& manager,
                               SmartPtr<ContentEntryTrack>& track)
{
    if (!getDeckChannel(deck)) return false;
    const SmartPtr<ContentEntry> entry = static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(deck);
    if (!entry) return false;
    manager = getCollectionMgr();
    if (!manager) return false;
    const SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(entry->getLocationId());
    return copy && copy->toTrack(track) && track;
}

double SorvaneApp::deckPositionMs(int32_t deck)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    const std::shared_ptr<TrackDeck> trackDeck = channel ? channel->getTrackDeck() : nullptr;
    const std::shared_ptr<TrackPlayer> player = trackDeck ? trackDeck->getPlayer() : nullptr;
    return player ? player->positionSeconds() * 1000.0 : -1.0;
}

int32_t SorvaneApp::gridMarkerIndexAt(const ContentEntryTrack& track, double positionMs)
{
    for (int32_t i = 0; i < track.getCueCount(); ++i) {
        const ContentEntryTrackCue* cue = track.getCue(i);
        if (cue->getType() == ContentEntryTrackCue::TypeGrid && cue->getStart() == positionMs) return i;
    }
    return track.indexOfCue(track.findNearestCue(positionMs, ContentEntryTrackCue::TypeGrid));
}

void SorvaneApp::onSetGridMarker(int32_t deck)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track)) return;
    ContentEntryTrackCue cue;
    cue.setName(kGridMarkerName);
    cue.setType(ContentEntryTrackCue::TypeGrid);
    if (const double position = deckPositionMs(deck); position >= 0.0) cue.setStart(position);
    SettingValue hotcue;
    const SettingsStore* settings = getSettings();
    const bool asHotcue = settings && settings->getValue(kGridMarkerAsHotcueSetting, hotcue) && hotcue.intValue() != 0;
    track->insertCue(cue, asHotcue);
    manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::onMoveGridMarker(int32_t deck, const ControlValue& v)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track)) return;
    const int32_t index = gridMarkerIndexAt(*track, deckPositionMs(deck));
    if (index < 0) return;
    ContentEntryTrackCue cue = *track->getCue(index);
    // A marker before the track's start would put the first beat nowhere.
    cue.setStart(std::max(0.0, cue.getStart() + kGridMarkerStepMs * v.toDouble()));
    if (track->setCue(index, cue)) manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::onDeleteGridMarker(int32_t deck)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track)) return;
    const int32_t index = gridMarkerIndexAt(*track, deckPositionMs(deck));
    if (index >= 0 && track->removeCue(index)) manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::onLockBpm(int32_t deck, const ControlValue& v)
{
    const bool lock = v.toBool();
    // A locked tempo and grid take no BPM or grid command. "Lock BPM" itself
    // stays enabled, or the lock could never be lifted.
    ControlManager& controls = *SorvaneEngine::getControls();
    for (int32_t id :
         {kAutogrid, kDeckBaseBpm, AppControls::kBpmQuality, AppControls::kBpmDouble, AppControls::kBpmHalve})
        if (Control* c = controls.control(id)) c->setChannelEnabled(deck, !lock);
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track) || track->isBpmLocked() == lock) return;
    track->setBpmLocked(lock);
    manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::onBpmQuality(int32_t deck, const ControlValue& v)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track)) return;
    const float quality = float(v.toDouble());
    if (track->getBpmQuality() == std::min(quality, 1.0f)) return;
    track->setUnitFloat(quality);
    manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::onPhaseFromMaster(int32_t deck)
{
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentEntryTrack> track;
    if (!deckTrackCopy(deck, manager, track)) return;
    const double position = deckPositionMs(deck);
    if (position < 0.0) return;
    // The clock keeps its phase in -0.5..0.5 of a beat; the grid counts
    // 0..1 from the beat.
    double phase = masterClock().phase();
    if (phase < 0.0) phase += 1.0;
    if (track->takeOverGrid(float(position), float(phase)))
        manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
}

void SorvaneApp::queueDeckJob(int32_t deck, JobKind kind, int32_t priority)
{
    if (!getDeckChannel(deck)) return;
    const SmartPtr<ContentEntry> entry = static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(deck);
    Scheduler* scheduler = getScheduler();
    if (!entry || !scheduler) return;
    scheduler->addJobForEntry(entry, kind, priority, false);
}

void SorvaneApp::onDetectBpm(int32_t deck) { queueDeckJob(deck, JobKind::DetectBpm, -1); }

void SorvaneApp::onAutogrid(int32_t deck) { queueDeckJob(deck, JobKind::DetectBpm, -1); }

void SorvaneApp::onAnalyzeLoadedTrack(int32_t deck) { queueDeckJob(deck, JobKind::Analyze, kAnalyzeLoadedPriority); }

void SorvaneApp::withDeckTrack(int32_t deck, const std::function<void(uint32_t key)>& step)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    const std::shared_ptr<TrackDeck> trackDeck = channel ? channel->getTrackDeck() : nullptr;
    // Held for the step: a switch of deck kind cannot free it meanwhile.
    const std::shared_ptr<TrackPlayer> player = trackDeck ? trackDeck->getPlayer() : nullptr;
    if (auto* linked = dynamic_cast<TrackPlayerWithDB*>(player.get())) linked->withLoadedTrack(step);
}

void SorvaneApp::showDeckTempo(int32_t deck, const SmartPtr<ContentEntry>& entry)
{
    SmartPtr<ContentEntryTrack> track;
    if (!entry || !entry->toTrack(track) || !track) return;
    ControlManager& controls = *SorvaneEngine::getControls();
    if (Control* bpm = controls.control(AppControls::kBpm))
        bpm->setValueClamped(deck, ControlValue::fromFloat(track->getBpm()));
    if (Control* quality = controls.control(AppControls::kBpmQuality))
        quality->setValueClamped(deck, ControlValue::fromFloat(track->getBpmQuality()));
    if (Control* lock = controls.control(AppControls::kLockBpm))
        lock->setValue(deck, I(track->isBpmLocked() ? 1 : 0), true);
}

void SorvaneApp::onCollectionEntriesChanged(const std::set<uint32_t>& ids)
{
    for (int32_t deck = 0; deck < deckCount(); ++deck) {
        // The load thread may be giving the deck another track: the key is
        // read and its entry shown in one step against that switch, or the
        // next track would show this one's tempo (and the controls' handlers
        // would write its quality and lock to the next track's entry).
        withDeckTrack(deck, [&](uint32_t key) {
            if (key == 0 || !ids.count(key)) return;
            const SmartPtr<ContentCollectionMgr> manager = getCollectionMgr();
            showDeckTempo(deck, manager ? manager->lookupEntry(key) : nullptr);
        });
    }
}

// ---- loading and the rest ----------------------------------------------------------------

SmartPtr<ContentEntry> SorvaneApp::selectedEntry()
{
    const RefPtr<ContentListAccessorBase> accessor = activeListAccessor();
    if (!accessor) return nullptr;
    const SmartPtr<ContentList>& list = accessor->getList();
    return list ? list->getEntry(list->getCursor()) : nullptr;
}

void SorvaneApp::onLoadFromList(int32_t slotChannel)
{
    const int32_t perDeck = GlobalConfig::instance().slotsPerSampleDeck();
    if (slotChannel < 0 || perDeck <= 0) return;
    const SmartPtr<ContentEntry> entry = selectedEntry();
    if (!entry) return;
    loadIntoSampleSlot(slotChannel / perDeck, slotChannel % perDeck, entry);
}

void SorvaneApp::onDuplicateDeck(int32_t deck, const ControlValue& v) { requestDuplicate(deck, v.toInt()); }

void SorvaneApp::onLoadIntoStoppedDeck()
{
    const SmartPtr<ContentEntry> entry = selectedEntry();
    const int32_t decks = deckCount();
    if (decks <= 0) return;
    int32_t start = 0;
    // Pressed again for the same track while its deck is still silent: the
    // user wants it on another deck.
    if (entry && m_lastLoadedEntry && entry->getLocationId() == m_lastLoadedEntry->getLocationId() &&
        m_lastLoadDeck >= 0 && m_lastLoadDeck < decks && !isDeckAudible(m_lastLoadDeck, true)) {
        unloadDeck(m_lastLoadDeck, true);
        start = (m_lastLoadDeck + 1) % decks;
    }
    m_lastLoadedEntry = entry;
    Control* loadSelected = SorvaneEngine::getControls()->control(kLoadSelected);
    for (int32_t i = 0; i < decks; ++i) {
        const int32_t deck = (start + i) % decks;
        if (isDeckAudible(deck, true)) continue;
        if (loadSelected) loadSelected->setValue(deck, I(1), true);
        m_lastLoadDeck = deck;
        return;
    }
    for (int32_t deck = 0; deck < decks; ++deck) armLoadRefused(deck);
    setLoadNextRequest(true);
    // Nothing loads now: the user hears why, as of any load that does not take.
    writeLog(kLogWarning, std::string_view("Every deck is playing: the track loads into the first deck that falls silent."));
}

void SorvaneApp::onEjectCd(int32_t drive)
{
    if (!ejectAudioCd(drive)) writeLog(kLogWarning, kEjectFailedText);
}

void SorvaneApp::onSendMonitorState(const ControlValue& v)
{
    if (!v.toBool() || !m_deviceIO) return;
    m_deviceIO->applyModifierChanges(true);
}

void SorvaneApp::resetCrossfaderAssignment()
{
    if (m_appControls) m_appControls->resetCrossfaderAssignment();
}

// ---- deck notices and the timecode inputs' state ----------------------------------------

void SorvaneApp::onDeckEvent(int32_t deck)
{
    if (deck < 0 || deck >= deckCount()) return;
    ControlManager& controls = *SorvaneEngine::getControls();
    const auto value = [&controls, deck](int32_t id) {
        const Control* c = controls.control(id);
        return c ? c->currentValue(deck).toInt() : 0;
    };
    const auto set = [&controls, deck](int32_t id, int32_t v) {
        if (Control* c = controls.control(id)) c->setValue(deck, I(v), true);
    };
    if (value(kScratchMonitorTimecodeOk) != 0 && value(AppControls::kDeckMode) == 1 &&
        timecodeSettings().switchAbsoluteOnLoad.load(std::memory_order_relaxed))
        set(kPlaybackMode, 0);
    set(kIsDeckLoaded, 1);
    MixerDeckChannel* channel = getDeckChannel(deck);
    const Transport* transport = channel ? channel->transport() : nullptr;
    set(AppControls::kStartedTrigger, transport && transport->getControlFlag() ? 1 : -1);
}

void SorvaneApp::refreshTimecodeAvailability()
{
    m_timecodeAvailable.store(m_audioSettings.mode() == 1, std::memory_order_relaxed);
    updateTimecodePermissions();
}

void SorvaneApp::markTimecodeInputForRefresh(int32_t deck)
{
    const Control* assign = SorvaneEngine::getControls()->control(kAssignInput);
    const int32_t pair = assign ? assign->currentValue(deck).toInt() : -1;
    if (TimecodeInput* input = pair >= 0 ? getTimecodeInput(pair) : nullptr) input->settingsChanged();
}
