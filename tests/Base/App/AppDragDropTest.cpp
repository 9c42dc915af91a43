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
#include "libs/gp/Resources.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NamedPipeTrap.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

// A named pipe under a track's name ("x.mp3") dropped with a real track:
// the list holds the real track alone and a deck takes the real track, each
// at once (a pipe opened as a file waits for a writer for good).
TEST_F(AppDragDropTest, ANamedPipeDroppedWithATrackIsLeftOutAtOnce)
{
    const fs::path pipe = dir.path() / "x.mp3";
    ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
    const fs::path a = file("a.mp3");
    Drag drag({nameOf(pipe), nameOf(a)});
    SmartPtr<ContentList> list;
    const TestSupport::TrapResult listed = TestSupport::runAgainstPipe(pipe, [&] {
        list = playlistFromDrop(&engine, drag.event, nullptr);
        return bool(list);
    });
    EXPECT_TRUE(listed.prompt) << "the drop waited on the pipe";
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(Hcy::GP::toUtf8(list->getEntry(0)->getLocation().fullPath()), a.string());

    SmartPtr<ContentEntry> entry;
    const TestSupport::TrapResult loaded = TestSupport::runAgainstPipe(pipe, [&] {
        entry = trackFromDrop(&engine, drag.event);
        return bool(entry);
    });
    EXPECT_TRUE(loaded.prompt) << "the deck's drop waited on the pipe";
    ASSERT_TRUE(entry);
    EXPECT_EQ(Hcy::GP::toUtf8(entry->getLocation().fullPath()), a.string());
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

namespace {

class SkinModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The main window's pictures and fonts of the program's own resources.
class ProgramSkin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        module.setInstance(&Hcy::GP::programResources());
        ASSERT_TRUE(resources.init(1, 1));
    }
    void TearDown() override
    {
        resources.release();
        module.setInstance(nullptr);
        Hcy::TKL::exitToolkit();
    }
    // A transparent picture of the size with the skin's picture drawn by
    // `drawPicture` and the text in the skin's font at x.
    static void composed(Hcy::UIA::Picture& out, int32_t width, int32_t height,
                         const std::function<void(Hcy::UIA::Picture&)>& drawPicture, Hcy::TKL::Font& font,
                         int32_t textX, const Hcy::GP::String& text)
    {
        EXPECT_TRUE(out.resize(width, height, true));
        out.fill(0);
        drawPicture(out);
        font.drawText(out, textX, 0, width - textX, height, text);
    }
    static size_t differing(const Hcy::UIA::Picture& a, const Hcy::UIA::Picture& b)
    {
        if (a.width() != b.width() || a.height() != b.height()) return size_t(-1);
        size_t n = 0;
        for (int32_t y = 0; y < a.height(); ++y)
            for (int32_t x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    }
    // Pixels within 16 of the colour in each of red, green and blue: the
    // glyphs' cores, which the renderer's edge smoothing leaves a shade off.
    static size_t pixelsNear(const Hcy::UIA::Picture& p, uint32_t colour)
    {
        auto near = [](uint32_t a, uint32_t b) {
            for (int shift : {16, 8, 0})
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 16) return false;
            return true;
        };
        size_t n = 0;
        for (int32_t y = 0; y < p.height(); ++y)
            for (int32_t x = 0; x < p.width(); ++x) n += near(p.pixel(x, y), colour);
        return n;
    }

    SkinModule module;
    Hcy::TKL::ResourceManager resources;
};

} // namespace

// The drag pictures in the program's own skin: the label (picture 3) under
// the track count in font 23, and an entry's icon (a frame of picture 159)
// beside its text in font 14; each equals the picture the test composes
// from the same resources, and none falls back to the fixed widths.
TEST_F(ProgramSkin, TheDragPicturesAreDrawnFromTheProgramsSkin)
{
    Hcy::TKL::PictureManager* pictures = resources.getPictureManager();
    Hcy::TKL::FontManager* fonts = resources.getFontManager();
    Hcy::UIA::Picture* label = pictures->acquire(3);
    Hcy::UIA::Picture* icons = pictures->acquire(159);
    Hcy::TKL::Font* count = fonts->acquire(23);
    Hcy::TKL::Font* entry = fonts->acquire(14);
    ASSERT_TRUE(label && icons && count && entry) << "the skin has pictures 3 and 159 and fonts 23 and 14";
    EXPECT_GE(icons->effectiveFrameCount(), 4u);
    EXPECT_LE(icons->getFrameHeight(), 32) << "an icon fits the entry picture's height";
    EXPECT_GE(label->getFrameHeight(), count->lineHeight()) << "the count's line fits on the label";

    for (int32_t n : {1, 5, 12}) {
        SCOPED_TRACE(n);
        const Hcy::GP::String text = trackCountText(n);
        Hcy::UIA::Picture drawn;
        ASSERT_TRUE(trackCountDragImage(&resources, n, drawn));
        const int32_t width = count->measureText(text) + 10;
        EXPECT_GT(width, 50) << "the font measured the text";
        Hcy::UIA::Picture expected;
        composed(expected, width, label->getFrameHeight(),
            [&](Hcy::UIA::Picture& p) { p.drawFrameInRect(Hcy::UIA::Rect{0, 0, width, label->getFrameHeight()}, *label, 0); },
            *count, 0, text);
        EXPECT_EQ(differing(drawn, expected), 0u);
        EXPECT_GT(pixelsNear(drawn, count->textColour()), 0u) << "the count is written in the font's colour";
        EXPECT_EQ(drawn.pixel(0, 0), label->pixel(0, 0)) << "the label's corner stays a corner";
    }
    for (int32_t frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const Hcy::GP::String text = u"Deep Groove (Extended Mix)";
        Hcy::UIA::Picture drawn;
        ASSERT_TRUE(entryDragImage(&resources, text, frame, drawn));
        const int32_t iconWidth = icons->getFrameWidth();
        const int32_t width = iconWidth + 4 + entry->measureText(text);
        Hcy::UIA::Picture expected;
        composed(expected, width, 32, [&](Hcy::UIA::Picture& p) { p.drawFrame(0, 0, *icons, frame); }, *entry, iconWidth + 4, text);
        EXPECT_EQ(differing(drawn, expected), 0u);
        // The icon of that frame at the top-left corner, untouched by the text.
        const int32_t middle = icons->getFrameHeight() / 2;
        EXPECT_EQ(drawn.pixel(iconWidth / 2, middle), icons->pixel(iconWidth / 2, frame * icons->getFrameHeight() + middle));
    }
    // Each drawing gave back what it took: this test's uses are the only ones.
    EXPECT_EQ(pictures->findEntry(3)->useCount(), 1u);
    EXPECT_EQ(fonts->findEntry(23)->useCount(), 1u);
    fonts->release(14);
    fonts->release(23);
    pictures->release(159);
    pictures->release(3);
}
