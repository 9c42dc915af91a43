// The track analyzer on the mixer's analysis deck, with real WAV files
// written here and decoded by the WAV reader, and a collection manager that
// holds the tracks: what it stores, when it stores nothing, and how it
// reports progress.

#include "Base/Database/ContentEntryTrackAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "Base/Analysis/TransientList.h"
#include "Base/Utils/ProgressIndicator.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/TrackAnalysisRig.h"

namespace ContentEntryTrackAnalyzerTest {

// Keeps the calls in order instead of drawing them, so that tests can compare whole sequences.
class RecordingIndicator : public ProgressIndicator {
public:
    void setText(const Hcy::GP::String& text) override { texts.push_back(text); }
    void setRange(int32_t steps) override { ranges.push_back(steps); }
    void setPosition(int32_t step) override { positions.push_back(step); }
    std::vector<Hcy::GP::String> texts;
    std::vector<int32_t> ranges;
    std::vector<int32_t> positions;
};

// Records the progress and then calls the optional hook. The hook runs inside the analysis, which
// lets a test abort it or remove the entry at a chosen percentage without a second thread.
class Listener : public AnalysisListener {
public:
    void onAnalysisProgress(ContentEntryTrackAnalyzer& analyzer, float percent) override
    {
        from = &analyzer;
        seen.push_back(percent);
        if (onProgress) onProgress(percent);
    }
    ContentEntryTrackAnalyzer* from = nullptr;
    std::vector<float> seen;
    std::function<void(float)> onProgress;
};

// The decks the factory made, to look at while the analyzer holds them.
AudioDeck* g_lastDeck = nullptr;
// Stands in for the mixer's factory. The caller owns the deck; g_lastDeck only looks at it and
// dangles once the analyzer is destroyed.
std::unique_ptr<AnalysisDeck> recordingFactory(IAppBase* app, int32_t index, int32_t kind, int32_t keyLockMode,
                                               const Hcy::GP::String& name, const Hcy::GP::String& group)
{
    auto deck = std::make_unique<AudioDeck>(app, index, kind, keyLockMode, name, group);
    g_lastDeck = deck.get();
    return deck;
}

// A folder that does not exist counts as 0: the error code makes the iterator equal to the end
// instead of throwing, so the loop does not run.
size_t filesBelow(const std::filesystem::path& folder)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); it != std::filesystem::end(it); ++it)
        if (it->is_regular_file()) ++n;
    return n;
}

// Gives each test its own rig with folders, manager and track helpers. SetUp stops the test if the
// folders could not be made, since the file counts would mean nothing then.
class AnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.foldersReady); }

    std::string write(const std::string& name, const TestSupport::StereoSamples& samples)
    {
        const std::string path = rig.dir.str() + "/" + name;
        EXPECT_TRUE(TestSupport::writeWav16(path, samples, 44100));
        return path;
    }
    // The pattern has a known tempo and length, which the tests can compare with the analysed
    // values.
    std::string drums(const std::string& name, double bpm, double seconds = 20.0)
    {
        TestSupport::BeatPattern pattern;
        pattern.bpm = bpm;
        pattern.seconds = seconds;
        return write(name, TestSupport::renderPattern(pattern));
    }
    // Counts both kinds of result file, so 0 means that an analysis left nothing on disk.
    size_t analysisFiles() { return filesBelow(rig.dir.path() / "Stripes") + filesBelow(rig.dir.path() / "Transients"); }

    using Snapshot = TestSupport::TrackAnalysisRig::Snapshot;
    Snapshot snapshot(uint32_t id) { return rig.snapshot(id); }

    TestSupport::TrackAnalysisRig rig;
};

TEST_F(AnalyzerTest, MakesItsDeckOnceAndLogsIt)
{
    CollectionTest::VerboseLog log;
    ASSERT_TRUE(log.ready());
    // Must be set before the analyzer is built, because the constructor already makes the deck.
    setAnalysisDeckFactory(&recordingFactory);
    g_lastDeck = nullptr;
    {
        ContentEntryTrackAnalyzer analyzer(nullptr);
        EXPECT_EQ(log.count("Allocating AudioDeck for analyzing."), 1u);
        ASSERT_NE(g_lastDeck, nullptr);
        EXPECT_EQ(g_lastDeck->name(), Hcy::GP::String(u"Analyze Deck"));
        EXPECT_EQ(g_lastDeck->group(), Hcy::GP::String());
        EXPECT_EQ(g_lastDeck->deckIndex(), -1);
        EXPECT_EQ(g_lastDeck->deckType(), 2);
        EXPECT_EQ(g_lastDeck->keyLockMode(), 4);
        EXPECT_TRUE(g_lastDeck->isFormatSet());
        EXPECT_EQ(g_lastDeck->deckSampleRate(), 44100.0f);
        EXPECT_EQ(g_lastDeck->blockSize(), 128u);
        EXPECT_TRUE(analyzer.acceptsFile());

        // The same deck serves every analysis.
        AudioDeck* deck = g_lastDeck;
        const uint32_t a = rig.addTrack(drums("a.wav", 120.0, 5.0));
        const uint32_t b = rig.addTrack(drums("b.wav", 125.0, 5.0));
        EXPECT_TRUE(analyzer.analyzeTrack(rig.manager, a, nullptr, true, false, false));
        EXPECT_TRUE(analyzer.analyzeTrack(rig.manager, b, nullptr, true, false, false));
        // The factory overwrites g_lastDeck on each call, so an unchanged pointer means that no
        // second deck was made for the second track.
        EXPECT_EQ(g_lastDeck, deck);
        // The deck is kept between analyses but the file is not: it is unloaded when the analysis
        // ends.
        EXPECT_FALSE(deck->isLoaded());
        EXPECT_EQ(log.count("Destroying AudioDeck for analyzing."), 0u);
    }
    // Leaving the block destroyed the analyzer and its deck with it, so g_lastDeck is no longer
    // valid from here on.
    EXPECT_EQ(log.count("Destroying AudioDeck for analyzing."), 1u);
    EXPECT_EQ(log.count("Allocating AudioDeck for analyzing."), 1u);

    // Without the mixer's factory there is no deck, and nothing analyses.
    setAnalysisDeckFactory(nullptr);
    ContentEntryTrackAnalyzer without(nullptr);
    EXPECT_FALSE(without.hasDeck());
    const uint32_t c = rig.addTrack(drums("c.wav", 120.0, 2.0));
    // Without a deck the call returns false before it stores anything, as the missing loudness
    // below shows.
    EXPECT_FALSE(without.analyzeTrack(rig.manager, c, nullptr, false, true, false));
    EXPECT_FALSE(rig.track(c)->hasAnalyzedDb());
}

TEST_F(AnalyzerTest, StoresTheResultsAndTheTempo)
{
    // 30 seconds at 128 BPM is 64 beats, the basis for the tempo and marker checks below.
    const uint32_t id = rig.addTrack(drums("beats.wav", 128.0, 30.0));
    ContentEntryTrackAnalyzer analyzer(nullptr);
    ASSERT_TRUE(analyzer.analyzeTrack(rig.manager, id, nullptr, false, true, false));
    const SmartPtr<ContentEntryTrack> t = rig.track(id);
    EXPECT_FALSE(t->getAudioId().isNull());
    // The key's first two bytes hold the length in seconds.
    EXPECT_EQ(t->getAudioId().byteAt(0), 0);
    // The high byte comes first: 0 * 256 + 30 gives the 30 seconds that the play time also shows.
    EXPECT_EQ(t->getAudioId().byteAt(1), 30);
    EXPECT_EQ(t->getPlayTime(), 30);
    // The bit rate of plain 16-bit stereo: 44100 samples * 16 bits * 2 channels = 1411200 bits per
    // second.
    EXPECT_EQ(t->getBitrate(), 1411200);
    EXPECT_TRUE(t->hasAnalyzedDb());
    EXPECT_TRUE(t->hasPeakDb());
    EXPECT_GE(t->getPeakDb(), 0.0f); // the pattern reaches full scale
    // A track without a perceived loudness takes the analysed one.
    EXPECT_EQ(t->getPerceivedDb(), t->getAnalyzedDb());
    EXPECT_TRUE(t->hasStripeAndTransients());
    EXPECT_NEAR(t->getBpm(), 128.0f, 0.5f);
    // A position of 0 means that the status text starts with this word, not merely that it
    // contains it.
    EXPECT_EQ(t->getAnalysisStatusText().find(u"Stripe"), 0u);

    // The files of the key are there and hold what the deck computed.
    StripeData stripe;
    ASSERT_TRUE(StripeData::readFile(t->getAudioId(), stripe, nullptr));
    EXPECT_EQ(stripe.rowCount(), 1024);
    TransientList markers[TransientList::kBands];
    ASSERT_TRUE(readTransientsFile(t->getAudioId(), markers, nullptr));
    // Somewhat fewer than the 64 beats, so a few missed drum hits do not fail the test, while an
    // empty or nearly empty list does.
    EXPECT_GT(markers[TransientList::kLow].count(), 50);
}

// Without the tempo step the bits recomputed from the new files are still
// committed: otherwise the track looks unanalysed and is analysed again.
TEST_F(AnalyzerTest, TheFileBitsAreCommittedWithoutTheTempoStep)
{
    const uint32_t id = rig.addTrack(drums("beats.wav", 100.0, 8.0));
    ContentEntryTrackAnalyzer analyzer(nullptr);
    // The fifth argument is the tempo step. With it off the tempo stays 0, while the file bits
    // must still arrive.
    ASSERT_TRUE(analyzer.analyzeTrack(rig.manager, id, nullptr, true, false, false));
    const SmartPtr<ContentEntryTrack> t = rig.track(id);
    EXPECT_TRUE(t->hasStripeAndTransients());
    EXPECT_EQ(t->getBpm(), 0.0f);
}

TEST_F(AnalyzerTest, PerceivedLoudnessIsKeptUnlessForced)
{
    const uint32_t id = rig.addTrack(drums("beats.wav", 120.0, 5.0));
    {
        // Values are changed on a copy and handed back through commitChange, not written into the
        // manager's own entry. The three numbers are markers, chosen so that a replaced value is
        // easy to tell from a kept one.
        SmartPtr<ContentEntry> copy = rig.manager->lookupEntryCopy(id);
        copy->asTrack()->setPerceivedDb(-3.5f);
        copy->asTrack()->setAnalyzedDb(1.0f);
        copy->asTrack()->setPeakDb(2.0f);
        ASSERT_TRUE(rig.manager->commitChange(copy, 0));
    }
    ContentEntryTrackAnalyzer analyzer(nullptr);
    ASSERT_TRUE(analyzer.analyzeTrack(rig.manager, id, nullptr, true, false, false));
    EXPECT_EQ(rig.track(id)->getPerceivedDb(), -3.5f);
    // Analysed and peak loudness are always replaced.
    EXPECT_NE(rig.track(id)->getAnalyzedDb(), 1.0f);
    EXPECT_NE(rig.track(id)->getPeakDb(), 2.0f);

    // The last argument forces the perceived loudness, so the -3.5 set by hand now gives way to
    // the analysed value.
    ASSERT_TRUE(analyzer.analyzeTrack(rig.manager, id, nullptr, true, false, true));
    EXPECT_EQ(rig.track(id)->getPerceivedDb(), rig.track(id)->getAnalyzedDb());
}

TEST_F(AnalyzerTest, ProgressReachesListenersAndTheIndicator)
{
    ContentEntryTrackAnalyzer analyzer(nullptr);
    RecordingIndicator indicator;
    Listener listener;
    analyzer.addListener(&listener);
    analyzer.setProgressSink(&indicator);
    // The range is set as soon as the sink is attached. 1000 steps for 100 percent means that one
    // step is a tenth of a percent.
    EXPECT_EQ(indicator.ranges, std::vector<int32_t>{1000});
    EXPECT_EQ(analyzer.progressSink(), &indicator);

    // Called directly, without an analysis, to check the conversion: 37.5 percent * 10 is position
    // 375. The listener gets the percentage unconverted.
    EXPECT_FALSE(analyzer.onAnalysisProgress(37.5f));
    EXPECT_EQ(indicator.positions, std::vector<int32_t>{375});
    EXPECT_EQ(listener.from, &analyzer);
    EXPECT_EQ(listener.seen, std::vector<float>{37.5f});

    // Only the indicator's record is cleared. The listener keeps its 37.5 from above, which is why
    // it is one entry ahead in the counts below.
    indicator.positions.clear();
    const uint32_t id = rig.addTrack(drums("beats.wav", 120.0, 10.0));
    ASSERT_TRUE(analyzer.analyzeTrack(rig.manager, id, nullptr, true, false, false));
    ASSERT_GT(indicator.positions.size(), 100u);
    EXPECT_EQ(indicator.positions.back(), 1000);
    // Progress may stand still but must not run backwards, even where one stage of the analysis
    // hands over to the next.
    for (size_t i = 1; i < indicator.positions.size(); ++i) EXPECT_GE(indicator.positions[i], indicator.positions[i - 1]);
    EXPECT_EQ(listener.seen.size(), indicator.positions.size() + 1);

    analyzer.setProgressSink(nullptr);
    analyzer.removeListener(&listener);
    // With both receivers detached the call must reach neither of them: the last position stays
    // 1000 instead of becoming 500, and the listener's count does not grow.
    EXPECT_FALSE(analyzer.onAnalysisProgress(50.0f));
    EXPECT_EQ(indicator.positions.back(), 1000);
    EXPECT_EQ(listener.seen.size(), indicator.positions.size() + 1);
}

// Every way an analysis can end without a result leaves the track, its
// flags and the analysis folders as they were, and ends (no hang).
TEST_F(AnalyzerTest, AnAnalysisThatEndsEarlyChangesNothing)
{
    ContentEntryTrackAnalyzer analyzer(nullptr);
    Listener listener;
    analyzer.addListener(&listener);
    std::atomic<uint8_t> abort{0};

    const uint32_t aborted = rig.addTrack(drums("aborted.wav", 120.0, 20.0));
    // Taken before the analysis, so that the comparison afterwards covers the stored state as a
    // whole and not just a few fields.
    const Snapshot before = snapshot(aborted);
    // The hook sets the flag from within the analysis itself, so the abort comes at a known point
    // of the progress.
    listener.onProgress = [&](float percent) {
        if (percent > 40.0f) abort.store(1);
    };
    EXPECT_FALSE(analyzer.analyzeTrack(rig.manager, aborted, &abort, false, true, false));
    // The flag is set just above 40 percent, so a last report below 45 shows that the analysis
    // stopped soon after and did not decode the rest of the file.
    EXPECT_LT(listener.seen.back(), 45.0f);
    EXPECT_EQ(snapshot(aborted), before);
    EXPECT_EQ(analysisFiles(), 0u);
    abort.store(0);

    // The entry removed while its file decodes.
    const uint32_t removed = rig.addTrack(drums("removed.wav", 120.0, 10.0));
    listener.onProgress = [&](float percent) {
        // Progress goes on being reported after the removal, so the check keeps the hook from
        // removing the entry a second time.
        if (percent > 50.0f && rig.manager->containsEntry(removed)) rig.manager->removeEntry(removed);
    };
    EXPECT_FALSE(analyzer.analyzeTrack(rig.manager, removed, nullptr, false, true, false));
    EXPECT_FALSE(rig.manager->containsEntry(removed));
    EXPECT_EQ(analysisFiles(), 0u);
    // The hook is dropped so that the analyses below run without interference.
    listener.onProgress = nullptr;

    // Files that do not decode.
    const std::string garbage = rig.dir.str() + "/garbage.wav";
    std::ofstream(garbage) << std::string(3000, 'x');
    const std::string empty = write("empty.wav", TestSupport::StereoSamples());
    const std::string header = rig.dir.str() + "/header.wav";
    {
        std::ifstream in(drums("whole.wav", 120.0, 2.0), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A plain PCM WAV header takes 44 bytes, so 40 bytes cut the file off before any sample
        // data.
        std::ofstream(header, std::ios::binary) << bytes.substr(0, 40);
    }
    // The missing file still gets a track, since adding one does not need the file to exist. The
    // failure therefore comes from the analysis and not from an unknown id.
    for (const std::string& path : {garbage, empty, header, rig.dir.str() + "/missing.wav"}) {
        const uint32_t id = rig.addTrack(path);
        ASSERT_NE(id, 0u);
        const Snapshot was = snapshot(id);
        // Forced and with the tempo step, the setting that would overwrite the most, and still
        // nothing of the track may change.
        EXPECT_FALSE(analyzer.analyzeTrack(rig.manager, id, nullptr, false, true, true)) << path;
        EXPECT_EQ(snapshot(id), was) << path;
    }
    EXPECT_EQ(analysisFiles(), 0u);

    // No manager, no entry.
    EXPECT_FALSE(analyzer.analyzeTrack(SmartPtr<ContentCollectionMgr>(), aborted, nullptr, false, true, false));
    EXPECT_FALSE(analyzer.analyzeTrack(rig.manager, 999999, nullptr, false, true, false));
    analyzer.removeListener(&listener);
}

// A manager that refuses the analyzer's commits (here one that takes none
// from other threads, as a manager that is going does) gets no files either.
TEST_F(AnalyzerTest, ARefusedCommitWritesNoFiles)
{
    // The second argument decides whether commits from other threads are taken. With false this
    // manager accepts them only from the thread that runs the test.
    SmartPtr<ContentCollectionMgr> closed = ContentCollectionMgr::create(nullptr, false);
    SmartPtr<ContentEntry> entry;
    const Hcy::GP::FileName file(Hcy::GP::W(drums("beats.wav", 120.0, 5.0)));
    createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, nullptr, file);
    // Gives the entry its location id, which is read back below as the id for the analysis.
    entry->asTrack()->setLocation(file, Hcy::GP::String());
    // Accepted because it comes from the manager's own thread, so the track is in place before the
    // worker starts.
    ASSERT_TRUE(closed->commitChange(entry, 0));
    const uint32_t id = entry->getLocationId();

    // Starts as true, so the false checked below must have come from the analyzer.
    bool result = true;
    // The analysis needs a thread of its own here: on the test's thread the commit would be
    // accepted and the case would not arise.
    std::thread worker([&] {
        ContentEntryTrackAnalyzer analyzer(nullptr);
        result = analyzer.analyzeTrack(closed, id, nullptr, true, true, false);
    });
    worker.join();
    EXPECT_FALSE(result);
    // The files follow the commit. Written in spite of a refusal, they would lie in the folders
    // under a key that no track holds.
    EXPECT_EQ(analysisFiles(), 0u);
    const SmartPtr<ContentEntryTrack> t = closed->lookupEntry(id)->asTrack();
    EXPECT_TRUE(t->getAudioId().isNull());
    EXPECT_FALSE(t->hasAnalyzedDb());
    closed->clear(false);
}

} // namespace ContentEntryTrackAnalyzerTest
