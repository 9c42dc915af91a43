#include "Base/App/TrackNotifications.h"

#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DateTime.h"

TrackNotifications::TrackNotifications(SorvaneEngine& engine, Services services)
    : m_engine(engine), m_services(std::move(services)), m_self(std::make_shared<TrackNotifications*>(this))
{
    m_engine.addMixerDeckSink(this);
    if (Control* played = m_engine.getControls()->control(kTrackPlaytimeReachedThreshold))
        played->setCallback([this](int32_t deck, const ControlValue&) { onTrackPlayed(deck); });
}

TrackNotifications::~TrackNotifications()
{
    m_engine.removeMixerDeckSink(this);
    if (Control* played = m_engine.getControls()->control(kTrackPlaytimeReachedThreshold))
        played->setCallback({});
    m_self.reset();
}

void TrackNotifications::loadFailed(int32_t deck, ContentEntry* entry)
{
    // The counted reference keeps the entry until the GUI thread is done
    // with it; the weak one lets a job that arrives after this object went
    // do nothing.
    SmartPtr<ContentEntry> held(entry);
    std::weak_ptr<TrackNotifications*> self = m_self;
    std::function<void()> job = [self, deck, held] {
        if (const auto alive = self.lock()) (*alive)->onTrackLoadFailed(deck, held);
    };
    if (m_services.toGuiThread) m_services.toGuiThread(std::move(job));
    else invokeInGuiThread(job);
}

void TrackNotifications::loadSucceeded(int32_t deck, ContentEntry* entry)
{
    if (!m_services.appSinks) return;
    m_services.appSinks->notify(
        [deck, entry](void* sink) { static_cast<IAppBaseSink*>(sink)->onDeckTrackChanged(deck, entry); });
}

void TrackNotifications::onTrackLoadFailed(int32_t deck, const SmartPtr<ContentEntry>& entry)
{
    if (entry) {
        // Which file could not be played is what the user needs to find it.
        writeLog(kLogWarning, formatText(StringTable::lookup(kUnplayableFileId), entry->getLocation().fullPath()));

        // The stored entry, when the collection still holds it, is no
        // longer marked present. Changes go in as a commit of a copy.
        SmartPtr<ContentCollectionMgr> collection = m_engine.getCollectionMgr();
        SmartPtr<ContentEntry> stored = collection ? collection->lookupEntryCopy(entry->getLocationId()) : nullptr;
        SmartPtr<ContentEntryTrack> track;
        if (stored && stored->toTrack(track) && track) {
            if (track->getEntryFlags() & ContentEntryTrack::kEntryPresent) track->setPresent(false);
            collection->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
        }
    }

    if (m_services.appSinks)
        m_services.appSinks->notify([deck](void* sink) { static_cast<IAppBaseSink*>(sink)->onDeckLoadFailed(deck); });

    // Cruise mode goes on with the next track of its list on the same deck,
    // unless the deck has been given one since: asked now, the next track
    // would replace that one before it is heard.
    if (m_engine.getCruiseMode() != 0 && deck >= 0 && deck < m_engine.deckCount() &&
        (!m_services.awaitsTrack || m_services.awaitsTrack(deck))) {
        if (Control* next = m_engine.getControls()->control(kLoadNext))
            next->setValue(deck, ControlValue::fromInt(1), true);
    }
}

void TrackNotifications::onTrackPlayed(int32_t deck)
{
    ContentListAccessorBase* history = m_services.history ? m_services.history() : nullptr;
    // Two plays in a row from one deck: the earlier one was not what the
    // audience heard last, so its history row stops being the current one.
    if (history && deck == m_lastPlayedDeck) history->setLastPlayPublic(false);
    m_lastPlayedDeck = deck;

    MixerDeckInterface* mixer = m_engine.mixerDeck();
    MixerDeckChannelInterface* channel = mixer ? mixer->channel(deck) : nullptr;
    const SmartPtr<ContentEntry> loaded = channel ? channel->loadedTrackEntry() : nullptr;
    if (!loaded) return;

    SmartPtr<ContentCollectionMgr> collection = m_engine.getCollectionMgr();
    SmartPtr<ContentEntry> stored = collection ? collection->lookupEntryCopy(loaded->getLocationId()) : nullptr;
    SmartPtr<ContentEntryTrack> track;
    if (!stored || !stored->toTrack(track) || !track) return;

    Hcy::GP::DateTime now;
    if (m_services.clock) m_services.clock(now);
    else Hcy::GP::DateTime::now(now);
    track->setPlayCount(track->getPlayCount() + 1);
    track->changePlayStateFlags(ContentEntryTrack::kPlayStatePlayed, true);
    track->setLastPlayed(now.day, now.month, now.year);
    collection->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
    // The history row names the collection's own entry, not the copy.
    if (history) history->recordPlay(deck, collection->lookupEntry(loaded->getLocationId()));

    sendToBroadcast(track->getArtist(), track->getTitle());
}

void TrackNotifications::sendToBroadcast(const Hcy::GP::String& artist, const Hcy::GP::String& title)
{
    BroadcastStorageAudioRecorder* broadcast = m_services.broadcast ? m_services.broadcast() : nullptr;
    if (!broadcast || !broadcast->isRunning()) return;
    // Every change starts a new link of the stream: the same text again
    // would only cost the listeners a gap.
    if (artist != m_lastArtist) {
        m_lastArtist = artist;
        broadcast->setTrackArtist(Hcy::GP::toUtf8(artist));
        writeLog(kLogTrace, formatText(u"MetaData - Artist changed to %1%.", artist));
    }
    if (title != m_lastTitle) {
        m_lastTitle = title;
        broadcast->setTrackName(Hcy::GP::toUtf8(title));
        writeLog(kLogTrace, formatText(u"MetaData - Title changed to %1%", title));
    }
}

void TrackNotifications::readSettings(SettingsStore& store)
{
    SettingValue value;
    if (store.getValue(kPlayedStateDelayKey, value) && value.isValid())
        m_playedStateDelay.store(value.floatValue(), std::memory_order_relaxed);
}
