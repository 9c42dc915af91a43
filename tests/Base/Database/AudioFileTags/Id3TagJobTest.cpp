// The collection's tag jobs against real MP3 files: the scheduler's read and
// write jobs reach the ID3v2 tag class, and TagLib reads the written file.

#include <gtest/gtest.h>

#include "TagFiles.h"
#include "tests/Base/Database/SchedulerTestSupport.h"

namespace {

using namespace SchedulerTest;

// Each test gets an mp3 file type of its own, with the tag classes hooked to it. The fixture sets
// up in dependency order and takes down in reverse: the tag classes name the type by pointer, so
// they are unhooked before the type is unregistered.
class Id3TagJobTest : public SchedulerFixture {
protected:
    void SetUp() override
    {
        SchedulerFixture::SetUp();
        // The type is registered between the begin and end calls. The returned batch is kept
        // because TearDown needs it to unregister the type.
        m_batch = Hcy::GP::beginFileTypeRegistration();
        mp3Type = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
        Hcy::GP::endFileTypeRegistration(m_batch);
        registerAudioFileTags(mp3Type, nullptr);
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
    }
    void TearDown() override
    {
        MetadataCodec::shutdown();
        unregisterAudioFileTags(mp3Type, nullptr);
        Hcy::GP::unregisterFileTypes(m_batch);
        SchedulerFixture::TearDown();
    }
    // The value goes into the store first, since applySettings takes its settings from there.
    void setTagWriteMode(int32_t mode)
    {
        store.setValue("Browser.ID3Mode", SettingValue(mode), true);
        ContentEntryTrack::applySettings(store);
    }

    Hcy::GP::FileType* mp3Type = nullptr;

private:
    Hcy::GP::FileTypeRegistration m_batch;
};

TEST_F(Id3TagJobTest, AnEditWrittenByTheJobReachesTheFileWithItsBlock)
{
    for (const int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        setTagWriteMode(mode);
        const fs::path file = dir.write("job" + std::to_string(mode) + ".mp3", TagFiles::mp3Audio());
        SmartPtr<ContentEntryTrack> stored = storedTrack(file);
        manager->commitChange(stored, 0);
        // The edit is made on a copy and committed, so the collection takes it over as a change to
        // the stored entry.
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(stored->getLocationId());
        copy->asTrack()->setTitle(W("Edited in the collection"));
        copy->asTrack()->setFileSize(int64_t(fs::file_size(file)));
        copy->asTrack()->changeFlags(ContentEntryTrack::kFlagTagWritePending, true);
        manager->commitChange(copy, ContentCollectionMgr::CommitNoUpkeep);
        queue(stored, JobKind::WriteTag);
        stepInBackground();

        const TagFiles::OracleFrames o = TagFiles::oracleMp3(file);
        ASSERT_TRUE(o.valid);
        ASSERT_EQ(o.texts.count("TIT2"), 1u);
        EXPECT_EQ(o.texts.at("TIT2"), std::vector<std::string>{"Edited in the collection"});
        // Setting 0: no block; 1 and 2: the block.
        EXPECT_EQ(o.priv.size(), mode == 0 ? 0u : 1u);
        // The entry is looked up again by id, because the job's result has to show in the
        // collection and not in the test's copy.
        SmartPtr<ContentEntryTrack> live = manager->lookupEntry(stored->getLocationId())->asTrack();
        EXPECT_EQ(live->getFlags() & ContentEntryTrack::kFlagTagWritePending, 0u);

        // The read job takes the file's title back.
        SmartPtr<ContentEntry> again = manager->lookupEntryCopy(stored->getLocationId());
        // A title that differs from the file's makes sure the final comparison can hold only if
        // the read job ran.
        again->asTrack()->setTitle(W("Changed since"));
        again->asTrack()->changeFlags(ContentEntryTrack::kFlagTagReadPending, true);
        manager->commitChange(again, ContentCollectionMgr::CommitNoUpkeep);
        queue(stored, JobKind::ReadTag);
        stepInBackground();
        live = manager->lookupEntry(stored->getLocationId())->asTrack();
        EXPECT_EQ(live->getTitle(), W("Edited in the collection"));
        EXPECT_EQ(live->getPlayTime(), 2);
    }
}

} // namespace
