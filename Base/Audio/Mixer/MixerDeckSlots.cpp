// The sample slots' side of the mixer deck: the slot commands that load a
// slot from a deck, from its default deck or from the browser list, the
// copy of a deck's loop into a slot (checked on the load thread, copied on
// the refresh thread), and the sample decks' group play and trigger.
#include "Base/Audio/Mixer/MixerDeck.h"

#include <exception>
#include <string_view>

#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Utils/Log.h"

using namespace EngineControl;

namespace {

constexpr int32_t kSlotsPerSampleDeck = 4;
constexpr int32_t kSampleDecks = MixerDeck::kSampleSlots / kSlotsPerSampleDeck;
// The longest loop a slot takes (ms).
constexpr double kMaxSlotLoopMs = MixerDeck::kMaxSlotSeconds * 1000.0;

// Per slot index: {deck, slot within the deck, deck, slot index, default
// source deck}. A slot loads from the deck two places on by default (deck
// A's slots from deck C, and so on).
struct SlotRecord {
    int32_t deck;
    int32_t slotInDeck;
    int32_t owningDeck;
    int32_t slotIndex;
    int32_t defaultSourceDeck;
};

constexpr SlotRecord kSlotRecords[MixerDeck::kSampleSlots] = {
    {0, 0, 0, 0, 2},  {0, 1, 0, 1, 2},  {0, 2, 0, 2, 2},  {0, 3, 0, 3, 2},
    {1, 0, 1, 4, 3},  {1, 1, 1, 5, 3},  {1, 2, 1, 6, 3},  {1, 3, 1, 7, 3},
    {2, 0, 2, 8, 0},  {2, 1, 2, 9, 0},  {2, 2, 2, 10, 0}, {2, 3, 2, 11, 0},
    {3, 0, 3, 12, 1}, {3, 1, 3, 13, 1}, {3, 2, 3, 14, 1}, {3, 3, 3, 15, 1},
};

void warn(std::string_view text) { writeLog(kLogWarning, text); }

} // namespace

int32_t MixerDeck::defaultSourceDeck(int32_t slot)
{
    for (const SlotRecord& record : kSlotRecords)
        if (record.slotIndex == slot) return record.defaultSourceDeck;
    return kSlotRecords[0].defaultSourceDeck;
}

// ---- commands (the audio thread for mapped input: a plain request only) ----

void MixerDeck::requestSlotListLoad(MappedControlValue& value) { postCommandRequest(LoadRequestKind::SlotListLoad, value); }

void MixerDeck::loadSlotFromDeck(MappedControlValue& value)
{
    const int32_t deck = value.currentValue().toInt();
    if (deck == -1) return;
    LoadRequest request;
    request.kind = LoadRequestKind::SlotLoadFromDeck;
    request.index = deck;
    request.requester = value.owner();
    m_loadThread.postRequest(request);
}

void MixerDeck::loadSlotFromDefaultDeck(MappedControlValue& value)
{
    postCommandRequest(LoadRequestKind::SlotLoadFromDefaultDeck, value);
}

void MixerDeck::connectSamplePlayer(SamplePlayer& slot)
{
    // The collection its names and saves use, the engine's controls it reads.
    slot.setEngine(m_engine);
    Controllable& owner = slot.controllable();
    owner.connect(MappedCommand::kDeckLoadFromList, [this](MappedControlValue& v) { requestSlotListLoad(v); }, 0);
    owner.connect(MappedCommand::kDeckUnload, [this](MappedControlValue& v) { requestUnload(v); }, 0);
    owner.connect(MappedCommand::kSampleSlotLoadFromDeck, [this](MappedControlValue& v) { loadSlotFromDeck(v); }, 0);
    owner.connect(MappedCommand::kSampleSlotLoadFromDefaultDeck,
                  [this](MappedControlValue& v) { loadSlotFromDefaultDeck(v); }, 0);
    owner.connect(MappedCommand::kSampleSlotLoadFromLoopRecorder,
                  [this](MappedControlValue& v) { copySlotFromLoopRecorder(v); }, 0);
    owner.connect(MappedCommand::kSampleSlotLoadFromSlot, [this](MappedControlValue& v) { copySlotFromSlot(v); }, 0);
    owner.connect(MappedCommand::kSampleSlotExport, [this](MappedControlValue& v) { saveSlot(v); }, 0);
}

// ---- load thread ----

bool MixerDeck::executeSlotRequest(const LoadRequest& request)
{
    const auto owner = static_cast<const Controllable*>(request.requester);
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    switch (request.kind) {
    case LoadRequestKind::SlotListLoad: {
        const int32_t index = controls ? controls->channelForControllable(kSampleSlotMap, owner) : -1;
        if (index >= 0 && index < kSampleSlots) setCommandControl(kSlotLoadFromList, index);
        return true;
    }
    case LoadRequestKind::SlotLoadFromDeck:
        executeLoadSlotFromDeck(owner, request.index);
        return true;
    case LoadRequestKind::UnloadSampleSlot:
        // A sample deck switched off on the audio thread hands its slots'
        // unloads here.
        if (const SampleSlotHit hit = findSampleSlot(owner); hit.player) {
            hit.player->unload();
            return true;
        }
        return false;
    case LoadRequestKind::SlotLoadFromDefaultDeck: {
        const SampleSlotHit hit = findSampleSlot(owner);
        if (!hit.player || !controls) return true;
        const int32_t deck = defaultSourceDeck(controls->channelForControllable(kSampleSlotMap, owner));
        // Its handler carries the load out, as a press of "Load From Deck".
        if (deck != -1)
            hit.player->controllable().setControlValue(MappedCommand::kSampleSlotLoadFromDeck, ControlValue::fromInt(deck));
        return true;
    }
    default:
        return false;
    }
}

void MixerDeck::executeLoadSlotFromDeck(const Controllable* slotKey, int32_t sourceDeck)
{
    const SampleSlotHit hit = findSampleSlot(slotKey);
    MixerDeckChannelInterface* source = getChannel(sourceDeck);
    if (!hit.player || !hit.channel || !source) return;
    hit.player->controllable().setControlValue(MappedCommand::kSampleSlotLoadFromDeck, ControlValue::fromInt(-1));
    if (source->activeDeckKind() != MixerDeckChannelInterface::kTrackDeckKind) {
        warn("Error loading sample slot from deck: Current active deck is not a track deck.");
        return;
    }
    std::shared_ptr<TrackPlayer> player = source->activeTrackPlayer();
    if (!player || !source->activeDeckHasContent()) {
        warn("Error loading sample slot from deck: Current active deck has no track loaded.");
        return;
    }
    if (Transport* transport = source->transport(); transport && transport->getControlFlag())
        hit.player->setPendingStart(player);
    const SmartPtr<ContentEntry> entry = source->loadedTrackEntry();
    // A refused copy must not leave a start pending for the next load.
    if (!copyDeckLoopToSampleSlot(hit.player, player, entry ? entry->getLocationId() : 0u, true))
        hit.player->setPendingStart(nullptr);
}

bool MixerDeck::copyDeckLoopToSampleSlot(const std::shared_ptr<SamplePlayer>& slot,
                                         const std::shared_ptr<TrackPlayer>& source, uint32_t key, bool loop)
{
    if (!slot || !source) return false;
    if (key == 0) {
        warn("Deck needs a track to copy to sample slot.");
        return false;
    }
    if (!source->hasStream()) {
        warn("Source deck needs to be loaded for copying to sampler slot.");
        return false;
    }
    // The audio thread moves the source's cue and position meanwhile: both
    // come from the picture it publishes.
    const TrackPlayer::Playhead playhead = source->playhead();
    ContentEntryTrackCue cue = playhead.cue();
    if (!playhead.loopEngaged || !playhead.insideLoop) {
        // Outside a loop: "Loop Size" beats from the play position at the
        // tempo the deck shows.
        cue = source->makeCueAtPosition();
        cue.setType(ContentEntryTrackCue::TypeLoop);
        cue.setLength(source->selectedLoopSizeBeats() * 60.0 / source->bpm() * 1000.0);
    }
    // Also refuses a length that is no number (a deck without a tempo).
    if (!(cue.getLength() <= kMaxSlotLoopMs)) {
        warn("Loop is too long for being copied to loop slot (max. 48 seconds)");
        return false;
    }
    slot->unload();
    // The stream checked here (read on the thread that loads the decks) is
    // the one copied: held until then, so no stream loaded meanwhile can
    // take its place.
    std::shared_ptr<AudioStream> stream = source->getAudioStream();
    m_refreshThread.post([this, slot, source, cue, key, loop, stream] { copyLoopJob(slot, source, cue, key, loop, stream); });
    return true;
}

// ---- refresh thread ----

void MixerDeck::copyLoopJob(const std::shared_ptr<SamplePlayer>& slot, const std::shared_ptr<TrackPlayer>& source,
                            const ContentEntryTrackCue& cue, uint32_t key, bool loop,
                            const std::shared_ptr<AudioStream>& stream)
{
    if (!slot || !source) return;
    SmartPtr<ContentCollectionMgr> collection = m_engine ? m_engine->getCollectionMgr() : nullptr;
    SmartPtr<ContentEntry> entry = collection ? collection->lookupEntry(key) : nullptr;
    const SmartPtr<ContentEntry> live(entry.get());
    if (!live) {
        slot->setPendingStart(nullptr);
        return;
    }
    bool loaded = false;
    try {
        AudioWavePair copy;
        if (source->copyStreamRange(cue.getStart(), cue.getLength(), copy, stream.get())) {
            auto memory = std::make_shared<MemoryAudioStream>(uint32_t(copy.sampleRate()));
            const SmartPtr<ContentEntryTrack> track = live->asTrack();
            const double tempo = track ? double(track->getBpm()) : 0.0;
            loaded = memory->append(copy) && slot->loadFromDeck(memory, live->getLocationId(), cue, tempo) == 0;
        }
    } catch (const std::exception&) {
        loaded = false;
    }
    if (!loaded) {
        // Nothing was loaded to take the pending start.
        slot->setPendingStart(nullptr);
        warn("Something went wrong during loop copy process.");
        return;
    }
    slot->controllable().setControlValue(MappedCommand::kSampleSlotPlayMode, ControlValue::fromInt(loop ? 1 : 0));
    // The settings of the strip the deck is heard through (the player's
    // owner).
    copyChannelSettingsToSlot(*slot, *source);
}

// ---- sample-deck controls ----

void MixerDeck::onGroupPlay(int32_t deck, const ControlValue& value)
{
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    Control* play = controls ? controls->control(kSlotDeckPlay) : nullptr;
    if (!play || deck < 0 || deck >= kSampleDecks) return;
    const int32_t first = deck * kSlotsPerSampleDeck;
    const bool on = value.toBool();
    if (on) {
        for (int32_t j = 0; j < kSlotsPerSampleDeck; ++j) {
            if (play->currentValue(first + j).toInt() != 1) continue;
            // Pressed while a slot plays: the press stops the group.
            if (Control* group = controls->control(kGroupPlay)) group->setValue(deck, ControlValue::fromInt(0), true);
            return;
        }
    }
    for (int32_t j = 0; j < kSlotsPerSampleDeck; ++j) play->setValue(first + j, ControlValue::fromInt(on ? 1 : 0), true);
}

void MixerDeck::onGroupTrigger(int32_t deck, const ControlValue& value)
{
    ControlManager* controls = m_engine ? m_engine->getControls() : nullptr;
    Control* retrigger = controls ? controls->control(kSlotRetrigger) : nullptr;
    if (!retrigger || deck < 0 || deck >= kSampleDecks) return;
    for (int32_t j = 0; j < kSlotsPerSampleDeck; ++j) retrigger->setValue(deck * kSlotsPerSampleDeck + j, value, true);
}
