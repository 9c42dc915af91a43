#pragma once
// Analyses one track file at a time on a deck of its own (the "Analyze
// Deck", created once and reused) and stores what the deck computes in the
// collection: the overview (stripe) file and the transient file named by the
// track's new analysis key (AUDIO_ID), its play time, bit rate, analysed and
// peak loudness, the perceived loudness (when missing or forced) and, on
// request, its tempo.
//
// The results reach the collection through the manager's commits: first the
// levels, the key and the cleared overview and transient bits (the files are
// being replaced), then, after the files are written, the bits recomputed
// from them (with the BPM when asked for).
//
// Threads: one analysis at a time, on the thread that owns the analyzer (the
// scheduler's background thread, or a loop recorder's own analyzer). The
// abort flag is written by other threads and polled while the file decodes.

#include <atomic>
#include <cstdint>

#include "Base/Database/AnalysisDeck.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/SmartPtr.h"

class ContentCollectionMgr;
class ContentEntryTrackAnalyzer;
class IAppBase;
class ProgressIndicator;

// Told the progress of an analyzer in percent (0..100), on its thread.
class AnalysisListener {
public:
    virtual void onAnalysisProgress(ContentEntryTrackAnalyzer& analyzer, float percent) = 0;

protected:
    ~AnalysisListener() = default;
};

class ContentEntryTrackAnalyzer : public ProgressFileProcessor {
public:
    static constexpr float kSampleRate = 44100.0f;
    static constexpr uint32_t kBlockFrames = 128;
    // The indicator's range while an analysis reports to it.
    static constexpr int32_t kProgressSteps = 1000;

    // Logs "Allocating AudioDeck for analyzing.", creates the deck (none
    // while the mixer registered no factory) and sets its format.
    explicit ContentEntryTrackAnalyzer(IAppBase* app);
    // Logs "Destroying AudioDeck for analyzing.", deactivates and deletes
    // the deck.
    ~ContentEntryTrackAnalyzer() override;
    ContentEntryTrackAnalyzer(const ContentEntryTrackAnalyzer&) = delete;
    ContentEntryTrackAnalyzer& operator=(const ContentEntryTrackAnalyzer&) = delete;

    // The indicator the next analyses report to (not owned; null for none);
    // one given gets the range 1000.
    void setProgressSink(ProgressIndicator* indicator);
    ProgressIndicator* progressSink() const { return m_indicator; }

    // Analyses the track with the id in the manager and stores the results
    // (see the top of this file). `abort` (may be null) stops the decoding
    // when set; `quiet` keeps the BPM detection from logging missing
    // transients; `detectBpm` runs the BPM detection after the files are
    // written; `forceLoudness` replaces a perceived loudness the track has.
    // True when the analysis ran and its results were stored; false, with
    // the track and its files unchanged, when the entry is missing or no
    // track, there is no deck, the file does not decode or the analysis was
    // aborted, or the entry went away meanwhile.
    bool analyzeTrack(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, const std::atomic<uint8_t>* abort,
                      bool quiet, bool detectBpm, bool forceLoudness);

    // ProgressFileProcessor: an analyzer takes every file.
    bool acceptsFile() override { return true; }
    // Tells the listeners, moves the indicator to percent x 10 (truncated);
    // false: only the abort flag stops an analysis.
    bool onAnalysisProgress(float percent) override;

    // Listeners (any thread; removal returns once the listener is not being
    // called).
    void addListener(AnalysisListener* listener);
    void removeListener(AnalysisListener* listener);

    IAppBase* application() const { return m_app; }
    bool hasDeck() const { return m_deck != nullptr; }

private:
    CallbackSink m_listeners;
    IAppBase* m_app;
    std::unique_ptr<AnalysisDeck> m_deck;
    ProgressIndicator* m_indicator = nullptr;
};
