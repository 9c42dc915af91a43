#pragma once
// The loading settings as the load path reads them: one plain record filled
// from the settings store, so that a load decides with one consistent set
// of values. Not the audio thread (the store has a lock).

class SettingsStore;

struct LoadingOptions {
    // "Loading.Security.NoLoading": a playing deck takes no track.
    bool noLoadingIntoPlayingDeck = true;
    // "Loading.Security.DuplicateWhenLoadingSameTrack": the next list entry
    // that another deck holds duplicates that deck instead.
    bool duplicateWhenLoadingSameTrack = true;
    // "Loading.Reset.Mixer" and "Loading.Reset.Deck".
    bool resetMixer = false;
    bool resetDeck = false;
    // "BackgroundThread.AutoAnalyzeOnLoad".
    bool autoAnalyzeOnLoad = true;
    // "Loading.Advanced.CueToMarker".
    bool cueToMarker = false;
    // "Mixer.CrossfadeTime", seconds.
    float crossfadeTime = 3.0f;
    // "Loading.Advanced.AutoLoad".
    bool autoLoad = false;
    // "Transport.Synchronize.Start".
    bool synchronizeStart = false;

    // The store's values (a key it lacks reads as its default). The record
    // stays as it is without a store.
    void read(const SettingsStore* store);
};
