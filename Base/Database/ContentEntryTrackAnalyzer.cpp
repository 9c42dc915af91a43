#include "Base/Database/ContentEntryTrackAnalyzer.h"

#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/ProgressIndicator.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/gp/FileName.h"

namespace {

// The deck's kind and key-lock mode for analysis: not attached to the
// engine, stretching (never used at speed 1) with Rubber Band.
constexpr int32_t kAnalysisDeckIndex = -1;
constexpr int32_t kAnalysisDeckKind = 2;
constexpr int32_t kAnalysisKeyLockMode = 4;

SmartPtr<ContentEntryTrack> trackOf(const SmartPtr<ContentEntry>& entry)
{
    return entry ? entry->asTrack() : SmartPtr<ContentEntryTrack>();
}

} // namespace

ContentEntryTrackAnalyzer::ContentEntryTrackAnalyzer(IAppBase* app) : m_listeners(true), m_app(app)
{
    writeLog(3, std::string_view("Allocating AudioDeck for analyzing."));
    m_deck = createAnalysisDeck(app, kAnalysisDeckIndex, kAnalysisDeckKind, kAnalysisKeyLockMode,
                                Hcy::GP::String(u"Analyze Deck"), Hcy::GP::String());
    if (m_deck) m_deck->setFormat(kSampleRate, kBlockFrames);
}

ContentEntryTrackAnalyzer::~ContentEntryTrackAnalyzer()
{
    writeLog(3, std::string_view("Destroying AudioDeck for analyzing."));
    if (m_deck) m_deck->deactivate();
    m_deck.reset();
}

void ContentEntryTrackAnalyzer::setProgressSink(ProgressIndicator* indicator)
{
    m_indicator = indicator;
    if (indicator) indicator->setRange(kProgressSteps);
}

bool ContentEntryTrackAnalyzer::onAnalysisProgress(float percent)
{
    m_listeners.notify([this, percent](void* sink) { static_cast<AnalysisListener*>(sink)->onAnalysisProgress(*this, percent); });
    if (m_indicator) m_indicator->setPosition(int32_t(percent * 10.0f));
    return false;
}

void ContentEntryTrackAnalyzer::addListener(AnalysisListener* listener) { m_listeners.addSink(listener); }

void ContentEntryTrackAnalyzer::removeListener(AnalysisListener* listener) { m_listeners.removeSink(listener); }

bool ContentEntryTrackAnalyzer::analyzeTrack(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId,
                                             const std::atomic<uint8_t>* abort, bool quiet, bool detectBpm,
                                             bool forceLoudness)
{
    if (!manager) return false;
    Hcy::GP::FileName file;
    {
        // Released before decoding: a live entry is the owner's to change.
        const SmartPtr<ContentEntryTrack> track = trackOf(manager->lookupEntry(entryId));
        if (!track) return false;
        file = track->getLocation();
    }

    StripeData overview;
    TransientList transients[TransientList::kBands];
    ByteKey256 key;
    int32_t playTime = 0;
    float analysedDb = 0.0f;
    float peakDb = 0.0f;
    int32_t bitrate = 0;
    if (!m_deck) return false;
    if (!m_deck->analyseTrack(file, this, overview, transients, key, playTime, analysedDb, peakDb, bitrate, abort))
        return false;

    const SmartPtr<ContentEntryTrack> track = trackOf(manager->lookupEntryCopy(entryId));
    if (!track) return false;
    track->setAnalyzedDb(analysedDb);
    track->setPeakDb(peakDb);
    track->setBitrate(bitrate);
    track->setPlayTime(playTime);
    if (forceLoudness || !track->hasPerceivedDb()) track->setPerceivedDb(analysedDb);
    track->setAudioId(key);
    // The files of the key are about to be replaced: the collection says so
    // before they are written.
    track->changeFlags(ContentEntryTrack::kFlagStripe, false);
    track->changeFlags(ContentEntryTrack::kFlagTransients, false);
    // A refused commit (the entry or its manager going) stores nothing, and
    // no file is written for a key the collection does not hold.
    if (!manager->commitChange(SmartPtr<ContentEntry>(track), 0)) return false;

    StripeData::writeFile(key, overview);
    track->updateStripeFlag(true, 0);
    writeTransientsFile(key, transients);
    track->updateTransientsFlag(true);
    if (detectBpm) track->detectBpm(0.0f, false, track->hasBpm(), quiet);
    // Committed with or without the tempo: the bits recomputed from the new
    // files must reach the collection, or the track looks unanalysed and is
    // analysed again.
    return manager->commitChange(SmartPtr<ContentEntry>(track), 0);
}
