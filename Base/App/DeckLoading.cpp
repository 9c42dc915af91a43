// Loading tracks into decks and duplicating decks: the application decides
// whether and where a track goes; the mixer deck's load thread does the
// loading. A duplicate is two steps: the source's track is loaded into the
// target like any other load, and once that load has finished the audio
// thread copies position, tempo, play state, key, loop and active cue over
// in one engine block, so both decks play the same frames from then on.

#include "Base/App/SorvaneApp.h"
#include "Base/DeviceIO/DeviceIOManager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/App/MixRecording.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/Scheduler.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace {

using EngineControl::kDeckPlay;
using EngineControl::kTempo;

// Controls of the deck's transport that a load and a duplicate touch.
constexpr int32_t kLoopActive = 202;
constexpr int32_t kKeyLock = EngineControl::kKeyLock; // 400
constexpr int32_t kKey = 402;
constexpr int32_t kIsDeckLoaded = 2591;
// A timecode input whose stable pitch is this close to 0 is at rest: the
// deck's tempo cannot be derived from it.
constexpr double kPitchAtRest = 0.01;
// A duplicate completes once the target holds this much decoded audio from
// the source's position on: enough for the blocks until the refresh
// thread's next turn (20 ms) and then some.
constexpr int64_t kDuplicateReadyFrames = 4096;
// The application's main list, where a list position is looked up.
constexpr const char16_t* kCollectionList = u"$COLLECTION";

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// "deck A" .. "deck D" with the word given; a number past the letters.
Hcy::GP::String deckName(const char16_t* word, int32_t deck)
{
    Hcy::GP::String text(word);
    if (deck >= 0 && deck < 26)
        text += char16_t(u'A' + deck);
    else
        text.appendUtf8(std::to_string(deck).c_str());
    return text;
}

} // namespace

// ---- options ----

void LoadingOptions::read(const SettingsStore* store)
{
    if (!store) return;
    SettingValue v;
    auto flag = [&](const char* key, bool& out) {
        if (store->getValue(key, v)) out = v.boolValue();
    };
    flag("Loading.Security.NoLoading", noLoadingIntoPlayingDeck);
    flag("Loading.Security.DuplicateWhenLoadingSameTrack", duplicateWhenLoadingSameTrack);
    flag("Loading.Reset.Mixer", resetMixer);
    flag("Loading.Reset.Deck", resetDeck);
    flag("BackgroundThread.AutoAnalyzeOnLoad", autoAnalyzeOnLoad);
    flag("Loading.Advanced.CueToMarker", cueToMarker);
    flag("Loading.Advanced.AutoLoad", autoLoad);
    flag("Transport.Synchronize.Start", synchronizeStart);
    if (store->getValue("Mixer.CrossfadeTime", v)) crossfadeTime = v.floatValue();
}

LoadingOptions SorvaneApp::loadingOptions() const
{
    std::lock_guard<std::mutex> hold(m_loadingOptionsLock);
    return m_loadingOptions;
}

void SorvaneApp::readLoadingOptions()
{
    LoadingOptions options = loadingOptions();
    options.read(getSettings());
    {
        std::lock_guard<std::mutex> hold(m_loadingOptionsLock);
        m_loadingOptions = options;
    }
    m_playingDeckLock.store(options.noLoadingIntoPlayingDeck, std::memory_order_relaxed);
}

// ---- refusals ----

// Audio thread too: lookups and atomic reads only.
bool SorvaneApp::isLoadAllowed(int32_t deck)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    if (!channel) return false;
    const bool playing = channel->transport()->getControlFlag();
    return !(playing && m_playingDeckLock.load(std::memory_order_relaxed) && getCruiseMode() != 1);
}

bool SorvaneApp::checkLoadAllowed(int32_t deck)
{
    if (deck >= int32_t(m_loadRefusedCountdown.size())) return true;
    if (isLoadAllowed(deck)) return true;
    armLoadRefused(deck);
    return false;
}

void SorvaneApp::setLoadPending(int32_t deck, bool on)
{
    if (deck < 0 || deck >= int32_t(m_loadsPending.size())) return;
    m_loadsPending[size_t(deck)].fetch_add(on ? 1 : -1, std::memory_order_acq_rel);
}

bool SorvaneApp::isDeckLoadPending(int32_t deck) const
{
    return deck >= 0 && deck < int32_t(m_loadsPending.size()) &&
           m_loadsPending[size_t(deck)].load(std::memory_order_acquire) > 0;
}

// ---- entries ----

bool SorvaneApp::isEntryLoadable(const SmartPtr<ContentEntry>& entry)
{
    if (!entry) return false;
    AudioFileRecorder& recorder = m_mixRecording->recorder();
    if (!recorder.isRecording()) return true;
    const SmartPtr<ContentEntryTrack> recorded = recorder.currentEntry();
    // A file still being written has no final length: a deck would read
    // the header's sizes of the moment and stop where the writer was.
    return !recorded || recorded->getLocationId() != entry->getLocationId();
}

bool SorvaneApp::isEntryOnDeck(const SmartPtr<ContentEntry>& entry)
{
    if (!entry) return false;
    auto* mixer = static_cast<MixerDeck*>(mixerDeck());
    for (int32_t i = 0; i < deckCount(); ++i) {
        const SmartPtr<ContentEntry> loaded = mixer->getDeckTrackEntry(i);
        if (loaded && loaded->getLocationId() == entry->getLocationId()) return true;
    }
    return false;
}

SmartPtr<ContentEntry> SorvaneApp::getPreviewEntry()
{
    return static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(previewDeck());
}

void SorvaneApp::setActiveListAccessor(const RefPtr<ContentListAccessorBase>& accessor)
{
    std::lock_guard<std::mutex> hold(m_accessorLock);
    m_listAccessor = accessor;
}

RefPtr<ContentListAccessorBase> SorvaneApp::activeListAccessor()
{
    std::lock_guard<std::mutex> hold(m_accessorLock);
    return m_listAccessor;
}

// ---- loading ----

void SorvaneApp::sayLoadRefused(int32_t deck, const Hcy::GP::String& reason)
{
    writeLog(kLogWarning, reason + u": the load into " + deckName(u"deck ", deck) + u" is refused.");
}

bool SorvaneApp::loadDeckTrack(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flags)
{
    if (deck < 0 || deck >= deckCount()) {
        sayLoadRefused(deck, u"There is no such deck");
        return false;
    }
    const Hcy::GP::String name = deckName(u"Deck ", deck);
    const Hcy::GP::String playing =
        name + u" is playing (a playing deck takes no track while \"Loading.Security.NoLoading\" is on)";
    if (!entry) {
        sayLoadRefused(deck, u"No track was chosen");
        return false;
    }
    if (!isEntryLoadable(entry)) {
        sayLoadRefused(deck, u"The mix recorder is still writing this track's file");
        return false;
    }
    ControlManager& controls = *getControls();
    if (const Control* thru = controls.control(MixerControl::kDirectThruSoftwareState);
        thru && thru->currentValue(deck).toInt() == 1) {
        sayLoadRefused(deck, name + u" plays its audio input straight through (Direct Thru)");
        return false;
    }
    if (const Control* flavor = controls.control(MixerControl::kDeckFlavor);
        flavor && flavor->currentValue(deck).toInt() == 2) {
        sayLoadRefused(deck, name + u" is a live input deck");
        return false;
    }
    readLoadingOptions();
    if (!checkLoadAllowed(deck)) {
        sayLoadRefused(deck, playing);
        return false;
    }
    if (const Control* play = controls.control(MixerControl::kPlayPause))
        m_savedPlayState[size_t(deck)].store(play->currentValue(deck).toInt(), std::memory_order_relaxed);
    if (Control* loop = controls.control(kLoopActive)) loop->setValue(deck, I(0), true);
    // The check above held a moment ago: a deck started meanwhile (a
    // controller, the audio thread) is the one refusal left here.
    if (!unloadDeck(deck, false)) {
        sayLoadRefused(deck, playing);
        return false;
    }
    if (!loadIntoDeck(deck, entry, flags)) {
        sayLoadRefused(deck, u"The mixer did not take the track (its entry is gone or the deck has no track player)");
        return false;
    }
    return true;
}

bool SorvaneApp::unloadDeck(int32_t deck, bool force)
{
    if (!force && deck >= 0 && deck < int32_t(m_loadRefusedCountdown.size())) {
        readLoadingOptions();
        if (!isLoadAllowed(deck)) {
            armLoadRefused(deck);
            return false;
        }
    }
    auto* mixer = static_cast<MixerDeck*>(mixerDeck());
    const bool unloaded = mixer->unloadDeck(deck);
    if (unloaded && !isShuttingDown()) {
        // The deck's listeners first, then the deck's loaded state.
        notifyDeckUnloaded(deck);
        if (deck < deckCount())
            if (Control* loaded = getControls()->control(kIsDeckLoaded)) loaded->resetToDefault(deck);
    }
    return unloaded;
}

void SorvaneApp::unloadAllDecks()
{
    for (int32_t i = 0; i < deckCount(); ++i) unloadDeck(i, true);
}

bool SorvaneApp::loadIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flags)
{
    (void)flags;
    if (!entry) return false;
    const bool preview = deck == previewDeck();
    if (!preview && (deck < 0 || deck >= deckCount())) return false;
    auto* mixer = static_cast<MixerDeck*>(mixerDeck());
    if (!preview) resetPlayedTime(deck);
    const LoadingOptions options = loadingOptions();
    // A track that leaves the deck before its queued analysis ran keeps its
    // place in the queue.
    if (Scheduler* scheduler = getScheduler(); scheduler && options.autoAnalyzeOnLoad) {
        const SmartPtr<ContentEntry> current = mixer->getDeckTrackEntry(deck);
        if (current && scheduler->hasJob(current, JobKind::Analyze))
            scheduler->addJobForEntry(current, JobKind::Analyze, -1, false);
    }
    // The entry may be going: only a live one is handed on.
    const SmartPtr<ContentEntry> live(entry.get());
    if (!live) return false;
    const bool queued = preview ? mixer->loadIntoPreview(live.get()) : mixer->loadIntoDeck(deck, live.get());
    if (!queued) return false;
    // Behind the load job on the load thread: it runs once the job and its
    // onDeckLoaded have, whatever became of the load (a job that finds its
    // entry gone ends without onDeckLoaded).
    setLoadPending(deck, true);
    mixer->loadThread().post([this, deck] { setLoadPending(deck, false); });
    onTrackLoaded(live, preview, false);
    // Controllers that show the loaded track hear of it.
    if (m_deviceIO) m_deviceIO->onTrackLoaded(nullptr, deck, live.get());
    return true;
}

bool SorvaneApp::loadPreview(const SmartPtr<ContentEntry>& entry)
{
    if (!isEntryLoadable(entry)) return false;
    readLoadingOptions();
    return loadIntoDeck(previewDeck(), entry, 0);
}

bool SorvaneApp::loadIntoSampleSlot(int32_t deck, int32_t slot, const SmartPtr<ContentEntry>& entry)
{
    constexpr int32_t kSlotsPerDeck = 4;
    if (!entry || deck < 0 || slot < 0 || slot >= kSlotsPerDeck || !isEntryLoadable(entry)) return false;
    if (!static_cast<MixerDeck*>(mixerDeck())->loadIntoSampleSlot(deck * kSlotsPerDeck + slot, entry.get()))
        return false;
    // A slot's stripe draws the overview the collection keeps for its
    // track, and a file dropped on the slot was never analysed: it is
    // analysed as a deck's track is (in the background), and the slot,
    // which hears of its entry's change, then reads the new overview.
    readLoadingOptions();
    SmartPtr<ContentEntryTrack> track;
    if (loadingOptions().autoAnalyzeOnLoad && entry->toTrack(track) && track && !track->isTemporary() &&
        !track->hasStripeAndTransients())
        if (Scheduler* scheduler = getScheduler()) scheduler->addJobForEntry(entry, JobKind::Analyze, 200, false);
    return true;
}

void SorvaneApp::onTrackLoaded(const SmartPtr<ContentEntry>& entry, bool preview, bool kindFlag)
{
    SmartPtr<ContentEntryTrack> track;
    if (!entry || !entry->toTrack(track) || !track || track->isTemporary()) return;
    // The stored entry is written only under the collection's lock (the
    // load job is copying it on the load thread right now): the flags are
    // set on a copy that the commit hands in.
    SmartPtr<ContentCollectionMgr> collection = getCollectionMgr();
    SmartPtr<ContentEntry> copy = collection ? collection->lookupEntryCopy(entry->getLocationId()) : nullptr;
    if (!copy) copy = entry->clone();
    if (!copy || !copy->toTrack(track) || !track) return;
    track->updateStripeFlag(true, 0);
    track->updateTransientsFlag(true);
    if (collection) collection->commitChange(copy, 0);
    if (!loadingOptions().autoAnalyzeOnLoad || track->hasStripeAndTransients()) return;
    if (Scheduler* scheduler = getScheduler())
        scheduler->addJobForEntry(entry, kindFlag ? JobKind::AnalyzeQuiet : JobKind::Analyze, preview ? 210 : 200,
                                  false);
}

void SorvaneApp::onDeckLoaded(int32_t deck)
{
    syncToMaster();
    if (deck < 0 || deck >= deckCount()) return;
    ControlManager& controls = *getControls();
    auto set = [&controls](int32_t id, int32_t channel, const ControlValue& v) {
        if (Control* c = controls.control(id)) c->setValue(channel, v, true);
    };
    set(MixerControl::kPlayPause, deck, I(0));
    // One step with the GUI thread's refresh from a changed entry: each
    // reads the entry and shows it whole, so the newer entry is the one
    // that stays.
    withDeckTrack(deck, [&](uint32_t) {
        showDeckTempo(deck, static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(deck));
    });
    const LoadingOptions options = loadingOptions();
    const bool cruise = getCruiseMode() != 0;
    resetDeckControls(deck, options.resetDeck || cruise, options.resetMixer);
    if (const Control* autoGain = controls.control(EngineControl::kAutoGain))
        applyAutoGain(deck, autoGain->currentValue(0).toBool());
    if (cruise) {
        const int32_t saved = m_savedPlayState[size_t(deck)].load(std::memory_order_relaxed);
        set(MixerControl::kPlayPause, deck, I(saved));
        set(kDeckPlay, deck, I(saved));
    }
}

// ---- lists ----

bool SorvaneApp::loadNextEntry(int32_t deck)
{
    const RefPtr<ContentListAccessorBase> accessor = activeListAccessor();
    if (!accessor) {
        sayLoadRefused(deck, u"No list was chosen to load from");
        return false;
    }
    const SmartPtr<ContentEntry> next = accessor->nextTrack(deck);
    if (!next) {
        sayLoadRefused(deck, u"The list has no next track");
        return false;
    }
    readLoadingOptions();
    if (loadingOptions().duplicateWhenLoadingSameTrack) {
        auto* mixer = static_cast<MixerDeck*>(mixerDeck());
        for (int32_t i = 0; i < deckCount(); ++i) {
            if (i == deck) continue;
            const SmartPtr<ContentEntry> held = mixer->getDeckTrackEntry(i);
            if (held && held->getLocationId() == next->getLocationId()) return requestDuplicate(deck, i);
        }
    }
    // A background refresh of the track would race the deck's open of it.
    if (Scheduler* scheduler = getScheduler()) {
        scheduler->removeJob(next, JobKind::Update, false);
        scheduler->removeJob(next, JobKind::UpdateAndCheckAnalysis, false);
    }
    SmartPtr<ContentCollectionMgr> collection = getCollectionMgr();
    if (!collection) {
        sayLoadRefused(deck, u"No collection is open");
        return false;
    }
    // The file is checked again; one found elsewhere has a new key.
    uint32_t key = next->getLocationId();
    collection->recheckTrack(&key);
    const SmartPtr<ContentEntry> entry = collection->lookupEntry(key);
    if (!entry) {
        sayLoadRefused(deck, u"The track is no longer in the collection");
        return false;
    }
    return loadDeckTrack(deck, entry, 0);
}

bool SorvaneApp::loadPreviousEntry(int32_t deck)
{
    const RefPtr<ContentListAccessorBase> accessor = activeListAccessor();
    if (!accessor) {
        sayLoadRefused(deck, u"No list was chosen to load from");
        return false;
    }
    const SmartPtr<ContentEntry> previous = accessor->previousTrack(deck);
    if (!previous) {
        sayLoadRefused(deck, u"The list has no previous track");
        return false;
    }
    return loadDeckTrack(deck, previous, 0);
}

bool SorvaneApp::loadListEntry(int32_t deck, int32_t position)
{
    SmartPtr<ContentCollectionMgr> collection = getCollectionMgr();
    if (!collection) return false;
    const SmartPtr<ContentList> list = collection->getListByName(kCollectionList);
    if (!list) return false;
    RefPtr<ContentListAccessorBase> accessor = activeListAccessor();
    if (!accessor) {
        accessor = createListAccessor(list);
        setActiveListAccessor(accessor);
    } else {
        accessor->setList(list, nullptr, false);
    }
    if (!accessor->aimAt(position)) return false;
    return loadNextEntry(deck);
}

// ---- duplicates ----

int32_t SorvaneApp::pendingDuplicateSource(int32_t deck) const
{
    if (deck < 0 || deck >= int32_t(m_duplicateSource.size())) return -1;
    return m_duplicateSource[size_t(deck)].load(std::memory_order_acquire);
}

bool SorvaneApp::requestDuplicate(int32_t target, int32_t source)
{
    if (target == source || target < 0 || source < 0) return false;
    if (target > deckCount() || source >= deckCount()) return false;
    const SmartPtr<ContentEntry> entry = static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(source);
    if (!entry) return false;
    if (target == previewDeck()) return loadPreview(entry);
    // Only a load that was queued may be completed: a refused one leaves
    // the target with its own track, which must not take the source's
    // position and tempo.
    if (!loadDeckTrack(target, entry, 1)) return false;
    m_duplicateWaitBlocks[size_t(target)].store(0, std::memory_order_relaxed);
    m_duplicateSource[size_t(target)].store(source, std::memory_order_release);
    return true;
}

// Audio thread: controls and players through their real-time paths only.
void SorvaneApp::processDuplicates()
{
    ControlManager& controls = *getControls();
    auto* mixer = static_cast<MixerDeck*>(mixerDeck());
    auto value = [&controls](int32_t id, int32_t channel) {
        const Control* c = controls.control(id);
        return c ? c->currentValue(channel) : ControlValue::fromInt(0);
    };
    auto set = [&controls](int32_t id, int32_t channel, const ControlValue& v) {
        if (Control* c = controls.control(id)) c->setValue(channel, v, true);
    };
    const int32_t decks = std::min(deckCount(), int32_t(m_duplicateSource.size()));
    for (int32_t i = 0; i < decks; ++i) {
        std::atomic<int32_t>& pending = m_duplicateSource[size_t(i)];
        const int32_t b = pending.load(std::memory_order_acquire);
        if (b == -1) continue;
        if (b < 0 || b >= deckCount() || !checkLoadAllowed(i)) {
            pending.store(-1, std::memory_order_release);
            continue;
        }
        if (mixer->isLoading(i) || isDeckLoadPending(i)) continue;
        MixerDeckChannelInterface* from = mixer->getChannel(b);
        MixerDeckChannelInterface* to = mixer->getChannel(i);
        // Both players are held for this block: a load thread's switch of
        // deck kind cannot free them under it.
        const std::shared_ptr<TrackPlayer> source = from ? from->activeTrackPlayer() : nullptr;
        const std::shared_ptr<TrackPlayer> target = to ? to->activeTrackPlayer() : nullptr;
        // The source may have taken another track while the target loaded
        // (or the target's load failed): its position belongs to nothing
        // the target holds.
        if (!source || !target || loadedKey(b) != loadedKey(i) || loadedKey(i) == 0) {
            pending.store(-1, std::memory_order_release);
            continue;
        }
        // The target plays from its stream buffer, which the refresh thread
        // fills every 20 ms: seeking it and starting it at once would leave
        // it waiting for that audio while the source plays on, behind by
        // the wait for good. It is aimed at the source's position first,
        // and completes in the block that finds the audio from the source's
        // position on decoded.
        std::atomic<int32_t>& waited = m_duplicateWaitBlocks[size_t(i)];
        const int32_t blocksWaited = waited.load(std::memory_order_relaxed);
        // A player's position, active cue and loop are replaced under its
        // stream's open lock by a load or unload on the load thread: while
        // one runs on either deck, the duplicate waits for the next block.
        if (!target->tryHoldStream()) continue;
        struct Release {
            TrackPlayer& player;
            ~Release() { player.releaseStream(); }
        } releaseTarget{*target};
        if (!source->tryHoldStream()) continue;
        Release releaseSource{*source};
        if (!isDuplicateTargetReady(*source, *target) && blocksWaited < kDuplicateWaitLimit) {
            if (blocksWaited % kDuplicateReaimBlocks == 0) target->seekSeconds(source->positionSeconds(), false, true);
            waited.store(blocksWaited + 1, std::memory_order_relaxed);
            continue;
        }
        // Frame for frame: a round trip through seconds can land one frame
        // short (the reader truncates), and B would play one frame ahead.
        if (DeckStreamReader* from = source->reader(), *to = target->reader(); from && to)
            to->seek(from->isSeekPending() ? from->targetPosition() : from->position(), 1);
        const int32_t mode = value(EngineControl::kPlaybackMode, i).toInt();
        const bool internal = mode == EngineControl::kPlaybackModeInternal;
        if (!value(kDeckPlay, i).toBool()) {
            if (internal) {
                set(kTempo, i, value(kTempo, b));
            } else {
                const int32_t pair = value(EngineControl::kAssignDeckToScratchControl, i).toInt();
                if (pair < 0) {
                    // The mode handler puts the mode right for a deck
                    // without a timecode input.
                    set(EngineControl::kPlaybackMode, i, I(0));
                    if (Control* fader = controls.control(EngineControl::kTempoFader)) fader->resetToDefault(i);
                } else {
                    const double pitch = value(EngineControl::kDeckScratchPitchStable, pair).toDouble();
                    // The record turns at `pitch`: the deck's own tempo
                    // makes up the rest of the source's speed.
                    if (std::fabs(pitch) > kPitchAtRest)
                        set(kTempo, i, ControlValue::fromFloat(float(value(kTempo, b).toDouble() / pitch)));
                }
            }
        }
        if (internal) set(kDeckPlay, i, I(value(kDeckPlay, b).toBool() ? 1 : 0));
        set(kKeyLock, i, value(kKeyLock, b));
        set(kKey, i, value(kKey, b));
        target->setActiveCue(source->getCueData());
        set(kLoopActive, i, value(kLoopActive, b));
        waited.store(0, std::memory_order_relaxed);
        pending.store(-1, std::memory_order_release);
    }
}

// Any thread: the track deck's key is an atomic.
uint32_t SorvaneApp::loadedKey(int32_t deck)
{
    MixerDeckChannel* channel = getDeckChannel(deck);
    const TrackDeck* track = channel ? channel->getTrackDeck().get() : nullptr;
    return track ? track->getLoadedKey() : 0u;
}

// Audio thread: the stream buffers' windows are atomics.
bool SorvaneApp::isDuplicateTargetReady(const TrackPlayer& source, const TrackPlayer& target)
{
    DeckStreamReader* reader = target.reader();
    if (!reader) return true;
    // The same file: frames of the one rate in both.
    const int64_t first = int64_t(source.positionSeconds() * target.sampleRate());
    return reader->loader().findBufferFor(first, first + kDuplicateReadyFrames) >= 0;
}
