#include "Base/App/AppDragDrop.h"

#include "Base/App/FileTypeTable.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Picture.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::UIA::DataObjectReader;
using Hcy::UIA::DragDropEvent;

FileName nameOf(const fs::path& path)
{
    std::string text = path.string();
    if (fs::is_directory(path) && text.back() != '/') text += '/';
    return FileName(Hcy::GP::pathFromNative(text));
}

// A drag as the window layer hands it on: the file list read back from its
// block, as a drop from another program arrives.
struct Drag {
    explicit Drag(const std::vector<FileName>& files)
        : reader(std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(Hcy::UIA::FileListClipBoardFormat(files)))
    {
        event.data = &reader;
    }
    explicit Drag(Hcy::UIA::DragDropData* payload)
        : reader(std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(
              Hcy::UIA::InternalClipBoardFormat(payload, nullptr)))
    {
        event.data = &reader;
    }
    DataObjectReader reader;
    DragDropEvent event;
};

class AppDragDropTest : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionTest::CollectionFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        ASSERT_TRUE(FileTypeTable::registerTypes());
        ASSERT_TRUE(registerAppDragFormats());
        StringTable::loadFromBytes(kTexts, sizeof(kTexts) - 1);
        engine.mainCollection = ContentCollectionMgr::create(&engine, true);
    }
    void TearDown() override
    {
        engine.mainCollection->clear(false);
        FileTypeTable::unregisterTypes();
        CollectionTest::CollectionFixture::TearDown();
    }
    fs::path file(const char* name) { return dir.write(name, std::string(128, 'x')); }

    static constexpr char kTexts[] =
        "<?xml version=\"1.0\"?><STRINGTABLE VERSION=\"1\"><TABLE>"
        "<STRING ID=\"IDS_ERR_UNKNOWN_FORMAT\"><p>Unknown format !</p></STRING></TABLE></STRINGTABLE>";
    TestSupport::TempDir dir;
};

} // namespace

// The five names take tags 1 to 5 in this order in a fresh process (the
// test program registers nothing else before), and asking again keeps them.
TEST_F(AppDragDropTest, TheFiveFormatsHaveTheirNamesAndKeepTheirTags)
{
    const char* names[] = {"Hcy::SORVANE::SourcePathFormat", "Hcy::SORVANE::SetupBrowserFormat",
                           "Hcy::SORVANE::DuplicateDeckFormat", "Hcy::SORVANE::DuplicateSampleSlotFormat",
                           "Hcy::SORVANE::LoopRecorderFormat"};
    uint32_t previous = 0;
    for (int32_t i = 0; i < kAppDragFormatCount; ++i) {
        const auto format = AppDragFormat(i);
        EXPECT_STREQ(appDragFormatName(format), names[i]);
        const uint32_t tag = appDragFormatTag(format);
        EXPECT_EQ(tag, Hcy::UIA::registerDragDataType(names[i]));
        if (i > 0) {
            EXPECT_EQ(tag, previous + 1) << names[i];
        }
        previous = tag;
    }
    const uint32_t first = appDragFormatTag(AppDragFormat::SourcePath);
    ASSERT_TRUE(registerAppDragFormats());
    EXPECT_EQ(appDragFormatTag(AppDragFormat::SourcePath), first);
}

// A folder and two MP3 files dropped on a list: a "$DnD" list with a folder
// entry and two tracks, in the order they were dropped. A text file among
// them is no part of it.
TEST_F(AppDragDropTest, AFolderAndTwoTracksOnAListGiveADnDListInDropOrder)
{
    const fs::path b = file("b.mp3");
    fs::create_directories(dir.path() / "crate");
    const fs::path notes = file("notes.txt");
    const fs::path a = file("a.mp3");
    Drag drag({nameOf(b), nameOf(dir.path() / "crate"), nameOf(notes), nameOf(a)});
    SmartPtr<ContentList> list = playlistFromDrop(&engine, drag.event, nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getPath(), Hcy::GP::String(u"$DnD"));
    ASSERT_EQ(list->rowCount(), 3);
    const int32_t kinds[] = {ContentEntryTypeTrack, ContentEntryTypeDir, ContentEntryTypeTrack};
    const fs::path paths[] = {b, dir.path() / "crate", a};
    for (int32_t row = 0; row < 3; ++row) {
        SmartPtr<ContentEntry> entry = list->getEntry(row);
        ASSERT_TRUE(entry) << row;
        EXPECT_EQ(entry->getType(), kinds[row]) << row;
        std::string expected = paths[row].string();
        if (kinds[row] == ContentEntryTypeDir) expected += '/';
        EXPECT_EQ(Hcy::GP::toUtf8(entry->getLocation().fullPath()), expected) << row;
    }
    // The main collection got nothing from it.
    EXPECT_EQ(engine.mainCollection->getCollection()->size(), 0u);
}

// A deck takes the first track file only; a folder or a text file alone
// is nothing it can play, and says so in the log.
TEST_F(AppDragDropTest, ADeckTakesTheFirstTrackFileAndRefusesOtherFiles)
{
    const fs::path notes = file("notes.txt");
    const fs::path cd = file("Track03.cda");
    const fs::path m4a = file("set.M4A");
    {
        TestSupport::LogCapture log;
        Drag text({nameOf(notes)});
        EXPECT_FALSE(canAcceptDrop(text.event));
        EXPECT_FALSE(trackFromDrop(&engine, text.event));
        EXPECT_EQ(log.count("WARNING: Unknown format !"), 1u);
        Drag folder({nameOf(dir.path())});
        EXPECT_FALSE(canAcceptDrop(folder.event));
        EXPECT_FALSE(trackFromDrop(&engine, folder.event));
    }
    Drag drag({nameOf(notes), nameOf(m4a), nameOf(cd)});
    EXPECT_TRUE(canAcceptDrop(drag.event));
    SmartPtr<ContentEntry> entry = trackFromDrop(&engine, drag.event);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->asTrack());
    EXPECT_EQ(Hcy::GP::toUtf8(entry->getLocation().fullPath()), m4a.string());
    EXPECT_FALSE(entry->asTrack()->isAudioCd());

    Drag cdDrag({nameOf(cd)});
    SmartPtr<ContentEntry> cdEntry = trackFromDrop(&engine, cdDrag.event);
    ASSERT_TRUE(cdEntry);
    EXPECT_TRUE(cdEntry->asTrack()->isAudioCd());
}

// A file the collection holds gives the collection's own entry.
TEST_F(AppDragDropTest, AFileAlreadyInTheCollectionGivesItsEntry)
{
    const fs::path a = file("a.mp3");
    SmartPtr<ContentEntryTrack> stored = createContentEntryDir(&engine, nameOf(a));
    ASSERT_TRUE(stored);
    SmartPtr<ContentEntry> held = engine.mainCollection->lookupEntry(stored->getLocationId());
    ASSERT_TRUE(held);
    Drag drag({nameOf(a)});
    EXPECT_EQ(trackFromDrop(&engine, drag.event).get(), held.get());
}

// A deck's track dragged inside the program: the deck's entry, on a deck
// or as a one-entry list. (Another program's offer claiming the internal
// format never resolves to an object: the window layer's own tests drop
// such a forged offer.)
TEST_F(AppDragDropTest, ADeckObjectGivesTheDecksEntry)
{
    SmartPtr<ContentEntryTrack> loaded = CollectionTest::makeTrack(&engine, nameOf(file("loaded.mp3")));
    DuplicateDeckDragData payload(2);
    EXPECT_EQ(payload.typeId, appDragFormatTag(AppDragFormat::DuplicateDeck));
    Drag drag(&payload);
    EXPECT_TRUE(canAcceptDrop(drag.event));
    int32_t asked = -1;
    SmartPtr<ContentList> list = playlistFromDrop(&engine, drag.event, [&](int32_t deck) {
        asked = deck;
        return SmartPtr<ContentEntry>(loaded.get());
    });
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->getEntry(0)->getLocationId(), loaded->getLocationId());
    // An empty deck gives nothing.
    EXPECT_FALSE(playlistFromDrop(&engine, drag.event, [](int32_t) { return SmartPtr<ContentEntry>(); }));

}

// A list's selected tracks become the names of a file-list drag, in order,
// up to the first selected row that is no track.
TEST_F(AppDragDropTest, TheSelectedTracksOfAListBecomeTheDraggedFileNames)
{
    Drag drag({nameOf(file("1.mp3")), nameOf(file("2.mp3")), nameOf(dir.path()), nameOf(file("3.mp3"))});
    SmartPtr<ContentList> list = playlistFromDrop(&engine, drag.event, nullptr);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 4);
    std::vector<FileName> names{FileName(u"/stale")};
    list->selectAll();
    list->setSelected(0, false);
    fileNamesOfList(names, *list);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(names[0].fullPath()), (dir.path() / "2.mp3").string());
    list->setSelected(2, false);
    fileNamesOfList(names, *list);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Hcy::GP::toUtf8(names[1].fullPath()), (dir.path() / "3.mp3").string());
}

// Without the skin's font the pictures keep their fixed widths; the texts
// are the singular and the counted plural.
TEST_F(AppDragDropTest, DragPicturesWithoutTheSkinsFontKeepTheirFixedWidths)
{
    EXPECT_EQ(trackCountText(1), Hcy::GP::String(u"1 Track"));
    EXPECT_EQ(trackCountText(5), Hcy::GP::String(u"5 Tracks"));
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(trackCountDragImage(nullptr, 5, picture));
    EXPECT_EQ(picture.width(), 50);
    ASSERT_TRUE(entryDragImage(nullptr, u"Some Track", 0, picture));
    EXPECT_EQ(picture.width(), 4 + 32);
    EXPECT_EQ(picture.height(), 32);
    EXPECT_EQ(picture.pixel(0, 0), 0u);
}
