/*
 * Forwards settings, listener and preference calls to the application, and fills a deck's facts by
 * walking from the mixer to the channel, its track deck and the loaded entry. A false result means
 * that no deck channel was reached. True can still come without a track deck or a track, so
 * hasTrackDeck and loaded have to be read before the other fields.
 */
#include "Base/App/AppDeviceIOHost.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Database/ContentEntryTrack.h"

SettingsStore* AppDeviceIOHost::settings() { return m_app.getSettings(); }

CallbackSink* AppDeviceIOHost::appSinks() { return m_app.getAppBaseSinks(); }

void AppDeviceIOHost::applySettings(SettingsStore& store, bool notify)
{
    // The preferences always tell their listeners; a device's write-back
    // asks for it, so that every reader of the key hears the new value.
    (void)notify;
    m_app.applyPreferences(store, true);
}

bool AppDeviceIOHost::readDeck(int32_t deck, DeviceIODeckFacts& out)
{
    // A null pointer passes through dynamic_cast as null, so an absent mixer and one of another
    // type both end in false.
    auto* mixer = dynamic_cast<MixerDeck*>(m_app.mixerDeck());
    if (!mixer) return false;
    auto* channel = dynamic_cast<MixerDeckChannel*>(mixer->getChannel(deck));
    if (!channel) return false;
    const std::shared_ptr<TrackDeck> trackDeck = channel->getTrackDeck();
    out.hasTrackDeck = trackDeck != nullptr;
    // On this path only hasTrackDeck has been written; the other fields keep what the caller put
    // there.
    if (!trackDeck) return true;
    const SmartPtr<ContentEntry> entry = mixer->getDeckTrackEntry(deck);
    const SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : SmartPtr<ContentEntryTrack>();
    // An entry that is not a track counts as not loaded, yet position, speed and pitch below are
    // still filled.
    out.loaded = bool(track);
    if (track) {
        // assign keeps the texts' storage: no allocation once grown.
        out.title.assign(track->getTitle());
        out.artist.assign(track->getArtist());
        out.album.assign(track->getAlbum());
        out.genre.assign(track->getGenre());
        out.bpm = track->getBpm();
        out.trackNumber = track->getTrackNumber();
        out.trackCount = track->getTrackCount();
        out.playTime = track->getPlayTime();
    }
    out.positionSeconds = trackDeck->getPositionSeconds();
    out.speed = trackDeck->getSpeed();
    out.reportedValue = trackDeck->getReportedValue();
    double semitones = 0.0;
    out.pitchAvailable = trackDeck->getPitchSemitones(semitones);
    out.pitchSemitones = semitones;
    return true;
}
