#pragma once
// A real collection for the track list's tests: small WAV files of our own
// in a temporary folder, each entered as a track with the tags a test
// names, committed to a manager owned by the test's thread that is the
// engine's main collection, with its "$COLLECTION" list.

#include "Base/GUI/Browser/SorvaneListControl.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace TrackListTest {

using Hcy::GP::String;
using Hcy::GP::W;

struct TrackTags {
    std::string title;
    std::string artist{};
    float bpm = 0.0f;
    int32_t ranking = 0;
    uint32_t playState = 0;
};

class CollectionOnDisk : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        manager = ContentCollectionMgr::create(&engine, true);
        engine.mainCollection = manager;
        manager->setCollectionListEnabled(true);
    }
    void TearDown() override
    {
        control.reset();
        collection.reset();
        manager->clear(false);
        manager.reset();
        CollectionFixture::TearDown();
    }

    // A WAV file of a tenth of a second and its track, committed; the live
    // track.
    SmartPtr<ContentEntryTrack> addTrack(const TrackTags& tags)
    {
        const std::string file = (folder / ("track" + std::to_string(++m_files) + ".wav")).string();
        TestSupport::StereoSamples samples(2 * 4410, 0.0f);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = float((i % 64)) / 256.0f;
        EXPECT_TRUE(TestSupport::writeWav16(file, samples, 44100));
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&engine, file, tags.title);
        track->setArtist(W(tags.artist));
        if (tags.bpm > 0) track->setAttr24Float(tags.bpm);
        track->setRanking(tags.ranking);
        track->setPlayStateFlags(tags.playState);
        EXPECT_TRUE(manager->commitChange(track, 0));
        return manager->lookupEntry(track->getLocationId())->asTrack();
    }
    void addTracks(const std::vector<TrackTags>& all)
    {
        for (const TrackTags& t : all) tracks.push_back(addTrack(t));
        collection = manager->getSharedMember();
    }
    // The control showing the collection list (through the mapping when
    // given).
    void show(const std::vector<uint32_t>* mapping = nullptr, uint32_t capabilities = 0)
    {
        if (!control) {
            control = std::make_unique<SorvaneListControl>();
            control->setEngine(&engine);
        }
        control->setList(collection, mapping, capabilities);
    }

    TestSupport::TempDir folder;
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> collection;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    std::unique_ptr<SorvaneListControl> control;

private:
    int32_t m_files = 0;
};

} // namespace TrackListTest
