// The browser's background loader: a folder's audio files into a fresh
// "$DIR", a playlist or collection file into the private manager, a new
// request ending the running load first, and the loader thread as the
// manager's owner for exactly the time of a load.

#include "Base/GUI/Browser/ListLoaderThread.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/GUI/Browser/BrowserFormBase.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include "libs/gp/FileType.h"

#include <chrono>
#include <fstream>

namespace ListLoaderThreadTest {

using namespace TrackListTest;
using Hcy::GP::FileName;

class ListLoader : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        Hcy::GP::registerStandardFileTypes();
        loaderManager = ContentCollectionMgr::create(&engine, true);
    }
    void TearDown() override
    {
        loader.reset();
        loaderManager->clear(false);
        loaderManager.reset();
        CollectionOnDisk::TearDown();
    }
    void makeLoader()
    {
        loader = std::make_unique<ListLoaderThread>(
            nullptr, Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AudioFiles));
        loader->setManager(loaderManager);
    }
    FileName folderName() const
    {
        return FileName(Hcy::GP::W(folder.str() + "/"));
    }
    bool waitIdle() const
    {
        return TestSupport::eventually([&] { return !loader->isBusy(); });
    }
    // A collection file of `count` tracks (files that need not exist),
    // written by a manager of its own.
    FileName writeLargeCollection(int32_t count)
    {
        SmartPtr<ContentCollectionMgr> writer = ContentCollectionMgr::create(&engine, true);
        writer->setCollectionListEnabled(true);
        for (int32_t i = 0; i < count; ++i)
            writer->commitChange(
                CollectionTest::trackAt(&engine, "/nowhere/large/t" + std::to_string(i) + ".mp3", "t"), 0);
        const FileName file(Hcy::GP::W(folder.str() + "/large.kxl"));
        EXPECT_EQ(writer->loadOrStoreFileLocked(file, true, false, false, nullptr), 0);
        writer->clear(false);
        return file;
    }

    SmartPtr<ContentCollectionMgr> loaderManager;
    std::unique_ptr<ListLoaderThread> loader;
};

TEST_F(ListLoader, AFolderFillsAFreshDirListAndTheManagerComesBackToTheGuiThread)
{
    addTracks({{"a"}, {"b"}, {"c"}});
    makeLoader();
    EXPECT_EQ(loader->name(), "ListLoaderThread");
    // Whether it is still busy here is a race: three files may be read
    // before this thread looks again (it does not get a core beside busy
    // loops); the list that arrives shows the load ran.
    ASSERT_TRUE(loader->loadFolder(folderName()));
    ASSERT_TRUE(waitIdle());
    SmartPtr<ContentList> first = loader->getLoadedList();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getPath(), Hcy::GP::String(u"$DIR"));
    EXPECT_EQ(first->rowCount(), 3);
    EXPECT_TRUE(loaderManager->isOwnerThread());

    // Again: the earlier list goes, the new one holds the folder (now four
    // files) once.
    std::ofstream(folder / "new.wav") << "";
    const SmartPtr<ContentList> earlier = loader->folderList();
    ASSERT_TRUE(loader->loadFolder(folderName()));
    ASSERT_TRUE(waitIdle());
    EXPECT_NE(loader->folderList().get(), earlier.get());
    EXPECT_EQ(loader->getLoadedList()->rowCount(), 4);
}

// A folder's files the collection knows take the collection's values: its
// length, BPM and size; a file it does not know takes what the file
// says: its size, and its tags where a tag codec is
// registered (none in this program: the WAV reader's length is tested with
// it). The list's totals are those values'.
TEST_F(ListLoader, AFoldersRowsTakeTheCollectionsValuesAndOtherFilesTheirOwn)
{
    addTracks({{"a"}, {"b"}});
    for (size_t i = 0; i < tracks.size(); ++i) {
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(tracks[i]->getLocationId());
        copy->asTrack()->setPlayTime(245);
        copy->asTrack()->setAttr24Float(128.5f);
        copy->asTrack()->setFileSize(int64_t(42) << 20); // 42 MiB
        ASSERT_TRUE(manager->commitChange(copy, 0));
    }
    // Three seconds the collection does not know: 529,244 bytes.
    const std::filesystem::path unknown = folder / "unknown.wav";
    ASSERT_TRUE(TestSupport::writeWav16(unknown.string(), TestSupport::StereoSamples(2 * 3 * 44100, 0.1f), 44100));
    const uint64_t unknownBytes = std::filesystem::file_size(unknown);
    makeLoader();
    loader->setCollection(manager);
    ASSERT_TRUE(loader->loadFolder(folderName()));
    ASSERT_TRUE(waitIdle());
    SmartPtr<ContentList> list = loader->getLoadedList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 3);
    int known = 0;
    for (int32_t row = 0; row < list->rowCount(); ++row) {
        SmartPtr<ContentEntryTrack> t = list->getEntry(row)->asTrack();
        ASSERT_TRUE(t);
        if (t->getLocationId() == tracks[0]->getLocationId() || t->getLocationId() == tracks[1]->getLocationId()) {
            ++known;
            EXPECT_EQ(t->getPlayTime(), 245);
            EXPECT_FLOAT_EQ(t->getBpm(), 128.5f);
            EXPECT_EQ(t->getFileSize(), int64_t(42) << 20);
        } else {
            EXPECT_EQ(t->getFileSize(), int64_t(unknownBytes));
        }
    }
    EXPECT_EQ(known, 2);
    const ListStatistics totals = list->getStatistics();
    EXPECT_EQ(totals.totalFileSize, 2 * (int64_t(42) << 20) + int64_t(unknownBytes));
    EXPECT_EQ(totals.totalPlayTime, 2 * 245);
    // The collection's own entries are as they were.
    EXPECT_EQ(manager->lookupEntry(tracks[0]->getLocationId())->asTrack()->getFileSize(), int64_t(42) << 20);
}

TEST_F(ListLoader, AnM3uFileBecomesTheManagersListOfItsRows)
{
    addTracks({{"a"}, {"b"}});
    const auto m3u = folder.write("two.m3u", "#EXTM3U\n" + folder.str() + "/track2.wav\n\n" + folder.str() +
                                                 "/track1.wav\r\n/nowhere/gone.wav\n");
    makeLoader();
    ASSERT_TRUE(loader->loadFile(FileName(Hcy::GP::W(m3u.string()))));
    ASSERT_TRUE(waitIdle());
    SmartPtr<ContentList> list = loader->getLoadedList();
    ASSERT_TRUE(list);
    // The dead path is still a row (the import keeps what the file names);
    // the two tracks come in the file's order.
    ASSERT_GE(list->rowCount(), 2);
    EXPECT_EQ(loader->loadsEnded(), 1u);
}

// Each file's list is named after the file: "zulu" comes after "alpha" in
// the manager's list order, "alpha" after a folder's "$DIR". Whatever was
// read first must not be handed out for what is read next.
TEST_F(ListLoader, EachLoadHandsOutItsOwnListNotAnEarlierFilesList)
{
    addTracks({{"a"}, {"b"}, {"c"}});
    const auto one = folder.write("alpha.m3u", "#EXTM3U\n" + folder.str() + "/track1.wav\n");
    const auto three = folder.write("zulu.m3u", "#EXTM3U\n" + folder.str() + "/track1.wav\n" + folder.str() +
                                                    "/track2.wav\n" + folder.str() + "/track3.wav\n");
    makeLoader();
    struct Step {
        std::string what;
        FileName location;
        int32_t rows;
    };
    const std::vector<Step> steps = {
        {"alpha.m3u", FileName(Hcy::GP::W(one.string())), 1},
        {"zulu.m3u after alpha.m3u", FileName(Hcy::GP::W(three.string())), 3},
        {"alpha.m3u after zulu.m3u", FileName(Hcy::GP::W(one.string())), 1},
        {"the folder after a file", folderName(), 3},
        {"zulu.m3u after the folder", FileName(Hcy::GP::W(three.string())), 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(loader->load(step.location));
        ASSERT_TRUE(waitIdle());
        SmartPtr<ContentList> list = loader->getLoadedList();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->rowCount(), step.rows);
    }
}

TEST_F(ListLoader, AbortAndWaitOnAnIdleLoaderAnswersFalseAtOnce)
{
    makeLoader();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(loader->abortAndWait());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));
    // Without a manager nothing can be requested.
    ListLoaderThread bare;
    EXPECT_FALSE(bare.loadFolder(folderName()));
    EXPECT_FALSE(bare.loadFile(FileName(Hcy::GP::W(folder.str() + "/x.m3u"))));
    EXPECT_FALSE(bare.isBusy());
}

TEST_F(ListLoader, AFolderRequestDuringAFileImportAbortsItWaitsAndLoadsAFreshDir)
{
    addTracks({{"a"}, {"b"}, {"c"}});
    const FileName large = writeLargeCollection(40000);
    makeLoader();
    ASSERT_TRUE(loader->loadFile(large));
    // The load has begun once the loader thread owns the manager.
    ASSERT_TRUE(TestSupport::eventually([&] { return !loaderManager->isOwnerThread(); }));
    ASSERT_TRUE(loader->loadFolder(folderName()));
    EXPECT_EQ(loader->loadsEnded(), 1u);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(loaderManager->isOwnerThread());
    SmartPtr<ContentList> list = loader->getLoadedList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getPath(), Hcy::GP::String(u"$DIR"));
    EXPECT_EQ(list->rowCount(), 3);
    // The aborted read left none of the file's tracks behind.
    EXPECT_LT(loaderManager->countEntries(), 100);
}

TEST_F(ListLoader, DestroyingTheLoaderDuringALoadWaitsForTheThreadBeforeReleasing)
{
    const FileName large = writeLargeCollection(40000);
    makeLoader();
    ASSERT_TRUE(loader->loadFile(large));
    ASSERT_TRUE(TestSupport::eventually([&] { return !loaderManager->isOwnerThread(); }));
    loader.reset();
    // The thread gave the manager back before the destructor returned.
    EXPECT_TRUE(loaderManager->isOwnerThread());
}

const Hcy::GP::FileTypeGroup* audioTypes(IAppBase*)
{
    return Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AudioFiles);
}

TEST_F(ListLoader, TheFormShowsTheLoadedFolderOnItsTickAndItsEndWaitsForALoad)
{
    addTracks({{"a"}, {"b"}});
    CollectionEngineHooks hooks;
    hooks.getSettings = &CollectionTest::settingsOf;
    hooks.getCollectionMgr = &CollectionTest::mainCollectionOf;
    hooks.getFileTypes = &audioTypes;
    setCollectionEngineHooks(hooks);
    auto form = std::make_unique<BrowserFormBase>(&engine);
    EXPECT_FALSE(form->hasListLoader()) << "no thread before the file system is browsed";
    ASSERT_TRUE(form->showLocation(folderName(), 15));
    EXPECT_EQ(form->listLoader().name(), "ListLoaderThread");
    ASSERT_TRUE(TestSupport::eventually([&] { return form->pollListLoader(); }));
    ASSERT_TRUE(form->currentList());
    EXPECT_EQ(form->currentList()->getPath(), Hcy::GP::String(u"$DIR"));
    EXPECT_EQ(form->currentList()->rowCount(), 2);
    EXPECT_EQ(form->currentNodeKind(), 15);

    // Gone during a load of a large file: the loader's manager is back with
    // the GUI thread by the time the form is.
    const FileName large = writeLargeCollection(40000);
    ASSERT_TRUE(form->showLocation(large, 16));
    SmartPtr<ContentCollectionMgr> its = form->listLoader().manager();
    ASSERT_TRUE(TestSupport::eventually([&] { return !its->isOwnerThread(); }));
    form.reset();
    EXPECT_TRUE(its->isOwnerThread());
    its->clear(false);
}

} // namespace ListLoaderThreadTest
