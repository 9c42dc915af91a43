#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "tests/Base/Database/CollectionTestSupport.h"

namespace TrackTempoTest {

using namespace CollectionTest;

ByteKey256 idOf(uint8_t seed)
{
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(seed * 3 + i));
    return id;
}

// Kicks every `period` ms from `phase` on for a minute, in the low band.
void kicks(TransientList* markers, double period, double phase)
{
    const int32_t n = int32_t((60000.0 - phase) / period);
    markers[0].resize(n);
    for (int32_t i = 0; i < n; ++i) markers[0][i] = phase + i * period;
    markers[1].resize(0);
}

ContentEntryTrackCue cueAt(int32_t type, const char16_t* name, double start)
{
    ContentEntryTrackCue cue;
    cue.setType(type);
    cue.setName(String(name));
    cue.setStart(start);
    return cue;
}

std::vector<double> gridStarts(const ContentEntryTrack& track)
{
    std::vector<double> starts;
    for (const ContentEntryTrackCue& cue : track.getCues())
        if (cue.getType() == ContentEntryTrackCue::TypeGrid) starts.push_back(cue.getStart());
    return starts;
}

class TrackTempo : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        ASSERT_TRUE(initTransientsFolder(FileName(W(data.str()))));
        // The settings' range: 80 .. 190; AutoGrid and grid markers as hot
        // cues off until a test turns them on.
        setGridmarkerAsHotcue(false);
        setAutoGrid(false);
        track = trackAt(&engine, "/m/beat.mp3", "beat");
    }
    void TearDown() override
    {
        setAutoGrid(false);
        setBpmRange(40.0, 300.0);
        initTransientsFolder(FileName());
        track.reset();
        CollectionFixture::TearDown();
    }
    void setAutoGrid(bool on)
    {
        store.setValue("Browser.BPM.AutoGrid", SettingValue(on), true);
        ContentEntryTrack::applySettings(store);
    }
    // The track analysed: an audio id with a transients file of kicks.
    void analysed(double period = 500.0, double phase = 47.0, uint8_t seed = 1)
    {
        TransientList markers[2];
        kicks(markers, period, phase);
        track->setAudioId(idOf(seed));
        ASSERT_TRUE(writeTransientsFile(track->getAudioId(), markers));
        track->clearChangedAttributes();
    }

    TestSupport::TempDir data;
    SmartPtr<ContentEntryTrack> track;
};

TEST_F(TrackTempo, SettingsGiveTheRange)
{
    EXPECT_EQ(bpmRangeMinimum(), 80.0);
    EXPECT_EQ(bpmRangeMaximum(), 190.0);
    store.setValue("Browser.BPMRange.Min", SettingValue(70.5f), true);
    ContentEntryTrack::applySettings(store);
    EXPECT_EQ(bpmRangeMinimum(), 70.5);
    EXPECT_EQ(bpmRangeMaximum(), 190.0);
}

TEST_F(TrackTempo, DetectionStoresTheRoundedTempoAndFullQuality)
{
    analysed(60000.0 / 128.0, 20.0);
    // What the estimator finds on these transients, rounded as stored.
    TransientList markers[2];
    ASSERT_TRUE(readTransientsFile(track->getAudioId(), markers, nullptr));
    double expected = 0.0, offset = 0.0;
    ASSERT_TRUE(detectBpm(false, markers[0], expected, offset));
    ASSERT_NEAR(expected, 128.0, 0.005);

    ASSERT_TRUE(track->detectBpm(0.0f, false, false, false));
    EXPECT_EQ(track->getBpmTransientCoherence(), float(roundToDecimals(expected, 3)));
    EXPECT_EQ(track->getBpm(), float(roundToDecimals(expected, 3)));
    EXPECT_EQ(track->getBpmQuality(), 1.0f);
    for (int32_t attribute : {kAttrBpmTransient, kAttrBpm, kAttrBpmQuality})
        EXPECT_TRUE(track->isAttributeChanged(attribute)) << attribute;
    // AutoGrid off, no forceGrid: no marker.
    EXPECT_TRUE(track->getCues().empty());
}

TEST_F(TrackTempo, AutoGridReplacesEveryGridMarkerByOneOnTheAnchorsBeat)
{
    // Kicks at 120 BPM from 47 ms: t = 120, g = 37.
    analysed(500.0, 47.0);
    setAutoGrid(true);
    track->insertCue(cueAt(ContentEntryTrackCue::TypeGrid, u"old", 300.0), false);
    track->insertCue(cueAt(ContentEntryTrackCue::TypeCue, u"cue", 800.0), false);
    track->insertCue(cueAt(ContentEntryTrackCue::TypeGrid, u"old 2", 5000.0), false);

    ASSERT_TRUE(track->detectBpm(1234.0f, false, false, false));
    EXPECT_EQ(track->getBpm(), 120.0f);
    ASSERT_EQ(gridStarts(*track).size(), 1u);
    EXPECT_NEAR(gridStarts(*track)[0], 1037.0, 1e-6);
    const int32_t grid = track->findCue(ContentEntryTrackCue::TypeGrid, 0);
    EXPECT_EQ(track->getCue(grid)->getName(), u"AutoGrid");
    EXPECT_EQ(track->getCue(grid)->getHotcue(), ContentEntryTrackCue::kNoHotcue);
    EXPECT_EQ(track->getCueCount(), 2); // the plain cue stays

    // Anchor 0: the first beat. With "Misc.GridmarkerAsHotcue" the marker
    // takes a free slot.
    setGridmarkerAsHotcue(true);
    ASSERT_TRUE(track->detectBpm(0.0f, false, false, false));
    ASSERT_EQ(gridStarts(*track).size(), 1u);
    EXPECT_NEAR(gridStarts(*track)[0], 37.0, 1e-6);
    EXPECT_NE(track->getCue(track->findCue(ContentEntryTrackCue::TypeGrid, 0))->getHotcue(),
              ContentEntryTrackCue::kNoHotcue);

    // forceGrid places it with AutoGrid off too; an offset before the start
    // leaves the marker at 0.
    setAutoGrid(false);
    analysed(500.0, 5.0, 2); // g = -5
    ASSERT_TRUE(track->detectBpm(0.0f, true, false, false));
    ASSERT_EQ(gridStarts(*track).size(), 1u);
    EXPECT_EQ(gridStarts(*track)[0], 0.0);
}

TEST_F(TrackTempo, RefusalsLeaveTheTrackUnchanged)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    track->insertCue(cueAt(ContentEntryTrackCue::TypeGrid, u"mine", 300.0), false);
    track->setAttr24Float(99.0f);
    track->clearChangedAttributes();

    // Never analysed.
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    EXPECT_EQ(log.count("WARNING: Could not determine BPM because track /m/beat.mp3 has never been analyzed"), 1u);

    // Locked: even with forceGrid.
    analysed();
    track->setBpmLocked(true);
    track->clearChangedAttributes();
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    EXPECT_EQ(log.count("WARNING: Could not determine BPM due to BPM-Lock for track: /m/beat.mp3"), 1u);
    EXPECT_EQ(track->getChangedMask(), 0u);
    EXPECT_EQ(track->getBpm(), 99.0f);
    EXPECT_EQ(gridStarts(*track), std::vector<double>{300.0});
    EXPECT_FALSE(track->takeOverGrid(1000.0f, 0.0f));
    track->setBpmLocked(false);
    track->clearChangedAttributes();

    // Missing transients: quiet logs nothing.
    const char* missing = "ERROR: Cannot execute BPM-detection due to missing transients ! Please analyze first.";
    ASSERT_TRUE(deleteTransientsFile(track->getAudioId()));
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, true));
    EXPECT_EQ(log.count(missing), 0u);
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    EXPECT_EQ(log.count(missing), 1u);

    // Empty, truncated and garbage files: refused as missing.
    TransientList none[2];
    ASSERT_TRUE(writeTransientsFile(track->getAudioId(), none));
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    FileName path;
    ASSERT_TRUE(transientsFilePath(track->getAudioId(), path, false));
    const std::filesystem::path file(toUtf8(path.fullPath()));
    analysed();
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 20);
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    {
        std::ofstream garbage(file, std::ios::binary);
        garbage << std::string(1, '\4') << std::string(260, '\xff') << std::string(4000, '\x7f');
    }
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    EXPECT_FALSE(track->redetectBpm(120.0f, nullptr, 0.0f));
    EXPECT_EQ(log.count(missing), 4u);

    EXPECT_EQ(track->getChangedMask(), 0u);
    EXPECT_EQ(track->getBpm(), 99.0f);
    EXPECT_EQ(gridStarts(*track), std::vector<double>{300.0});
}

TEST_F(TrackTempo, ADetectionThatFindsNothingLogsTheRange)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    // Times without a phase (NaN) score nothing at any tempo.
    TransientList markers[2];
    markers[0].resize(3);
    for (int32_t i = 0; i < 3; ++i) markers[0][i] = std::nan("");
    track->setAudioId(idOf(5));
    ASSERT_TRUE(writeTransientsFile(track->getAudioId(), markers));
    track->clearChangedAttributes();
    EXPECT_FALSE(track->detectBpm(0.0f, true, false, false));
    EXPECT_EQ(log.count("ERROR: BPM-detection could not determine a valid value within range (80.000 - 190.000)."), 1u);
    EXPECT_EQ(track->getChangedMask(), 0u);
}

TEST_F(TrackTempo, UseCurrentBpmRefinesNearTheStoredTempo)
{
    // The search brackets 123 +- 1, and each pass may reach a step further
    // out: not to 120.
    analysed(500.0, 47.0);
    track->setAttr24Float(123.0f);
    ASSERT_TRUE(track->detectBpm(0.0f, false, true, false));
    EXPECT_NEAR(track->getBpm(), 123.0f, 2.2f);
    EXPECT_GT(track->getBpm(), 120.5f);
    // A stored tempo of 40 or less searches the whole range.
    track->setAttr24Float(40.0f);
    ASSERT_TRUE(track->detectBpm(0.0f, false, true, false));
    EXPECT_EQ(track->getBpm(), 120.0f);
}

TEST_F(TrackTempo, RedetectionFollowsTheHintEvenWhileLocked)
{
    analysed(500.0, 47.0);
    // No stored tempo: nothing to refine.
    EXPECT_FALSE(track->redetectBpm(0.0f, nullptr, 0.0f));

    // Stored 80 (two thirds of the kicks' tempo): the refinement finds 120,
    // also while the BPM is locked.
    track->setAttr24Float(80.0f);
    track->setBpmLocked(true);
    track->insertCue(cueAt(ContentEntryTrackCue::TypeGrid, u"one", 1000.0), false);
    track->insertCue(cueAt(ContentEntryTrackCue::TypeGrid, u"two", 9000.0), false);
    track->clearChangedAttributes();
    ASSERT_TRUE(track->redetectBpm(0.0f, nullptr, 5000.0f));
    EXPECT_EQ(track->getBpm(), 120.0f);
    EXPECT_EQ(track->getBpmQuality(), 1.0f);
    EXPECT_TRUE(track->isAttributeChanged(kAttrBpm));
    // AutoGrid off: the markers stay.
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{1000.0, 9000.0}));

    // The transient BPM is the hint when set; a hint of 62 pulls to 60 (in
    // a range from 40). With AutoGrid the marker before the position takes
    // the offset.
    setAutoGrid(true);
    setBpmRange(40.0, 190.0);
    track->setBpmTransientCoherence(120.0f);
    ASSERT_TRUE(track->redetectBpm(62.0f, nullptr, 5000.0f));
    EXPECT_EQ(track->getBpm(), 60.0f);
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{37.0, 9000.0}));
    // Before every marker: the next one moves. Tapped positions near the
    // kicks keep the phase, on the beat of the bar the first tap fell on.
    const std::vector<double> taps{2567.0, 3067.0, 3567.0, 4067.0};
    track->setBpmTransientCoherence(0.0f);
    track->setAttr24Float(120.0f);
    ASSERT_TRUE(track->redetectBpm(120.0f, &taps, 10.0f));
    EXPECT_EQ(track->getBpm(), 120.0f);
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{37.0 + 500.0, 9000.0}));
}

TEST_F(TrackTempo, TakeOverGrid)
{
    track->setAttr24Float(39.9f);
    EXPECT_FALSE(track->takeOverGrid(1000.0f, 0.0f));
    EXPECT_TRUE(track->getCues().empty());

    // 120 BPM (500 ms beats), no marker: "Takeover Grid" within the first
    // beat, at the position's phase less the beat phase.
    track->setAttr24Float(120.0f);
    ASSERT_TRUE(track->takeOverGrid(10300.0f, 0.25f));
    ASSERT_EQ(track->getCueCount(), 1);
    EXPECT_EQ(track->getCue(0)->getName(), u"Takeover Grid");
    EXPECT_EQ(track->getCue(0)->getType(), ContentEntryTrackCue::TypeGrid);
    EXPECT_EQ(track->getCue(0)->getStart(), 175.0);
    EXPECT_EQ(track->getCue(0)->getHotcue(), ContentEntryTrackCue::kNoHotcue);
    // A position before the phase wraps into the beat.
    SmartPtr<ContentEntryTrack> other = trackAt(&engine, "/m/other.mp3");
    other->setAttr24Float(120.0f);
    ASSERT_TRUE(other->takeOverGrid(100.0f, 0.5f));
    EXPECT_EQ(other->getCue(0)->getStart(), 350.0);

    // A marker found: it stays in its beat and takes the position's phase.
    track->setCues({cueAt(ContentEntryTrackCue::TypeGrid, u"g", 2100.0), cueAt(ContentEntryTrackCue::TypeGrid, u"h", 8000.0)});
    ASSERT_TRUE(track->takeOverGrid(5320.0f, 0.0f)); // marker before: 2100 -> beat 4 (2000) + 320
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{2320.0, 8000.0}));
    ASSERT_TRUE(track->takeOverGrid(1000.0f, 0.0f)); // none before: the next one, 2320 -> 2000 + 0
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{2000.0, 8000.0}));
    ASSERT_TRUE(track->takeOverGrid(3000.0f, 0.2f)); // fmod(3000 - 100, 500) = 400 -> 2400
    EXPECT_EQ(gridStarts(*track), (std::vector<double>{2400.0, 8000.0}));
    ASSERT_TRUE(track->takeOverGrid(50.0f, 0.3f)); // the next: fmod(50 - 150, 500) = -100 -> 2000 - 100
    ASSERT_EQ(gridStarts(*track).size(), 2u);
    EXPECT_NEAR(gridStarts(*track)[0], 1900.0, 1e-3);
    // Locked: refused.
    track->setBpmLocked(true);
    EXPECT_FALSE(track->takeOverGrid(3000.0f, 0.0f));
}

} // namespace TrackTempoTest
