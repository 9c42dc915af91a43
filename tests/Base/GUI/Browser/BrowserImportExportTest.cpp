// The browser's export, print, folder import and cover art on a real
// collection: collection files and HTML pages written into temporary
// folders, a folder of our own WAV files imported, covers of our own JPEG
// and PNG files stored in the real cover-art cache.

#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "tests/Base/Database/AudioFileTags/CoverFixtures.h"
#include "tests/Base/GUI/Browser/BrowserOperationsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libs/gp/FileType.h"

namespace {

using namespace OperationsTest;
namespace fs = std::filesystem;

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, so a missing page fails a text search instead of throwing.
std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The starting state of the import and export tests: a collection of exactly three tracks and a
// temporary folder for the files. Later totals build on that three, for example 5 after two
// imported files.
class ImportExport : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        addTracks({{"t0", "Alpha"}, {"t1", "Beta"}, {"t2", "Gamma"}});
        // The trailing slash makes this a folder name; the tests then look for files such as
        // Friday.kxl directly inside target.
        out = FileName(Hcy::GP::pathFromNative(target.path().string()) + u"/");
    }
    // Constructed before SetUp runs, which builds out from its path. GoogleTest makes a new
    // fixture object for each test, so no test finds another's files here.
    TestSupport::TempDir target;
    FileName out;
};

// Prints three times through one form. Each print appends one entry to host.offeredPrint, so
// indexes 0, 1 and 2 are the offers of the first, second and third print.
TEST_F(ImportExport, PrintingOffersTheDefaultColumnsAndTheCleanedNameAndOpensThePage)
{
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"a/b:c", false, String());
    ASSERT_TRUE(history);
    host.printFolder = &out;
    EXPECT_TRUE(form.printList(FileName(), history));
    ASSERT_EQ(host.offeredPrint.size(), 1u);
    EXPECT_EQ(host.printTitle, String(u"Print Track List"));
    EXPECT_EQ(host.offeredPrint[0].fileName, String(u"a-b.c"));
    EXPECT_EQ(host.offeredPrint[0].columns.size(), 27u) << "the first print of a history list";
    EXPECT_EQ(host.offeredPrint[0].columns.front(), 1);
    EXPECT_EQ(host.offeredPrint[0].columns.back(), 0);
    EXPECT_TRUE(host.offeredPrint[0].openAfterPrinting);
    ASSERT_EQ(host.opened.size(), 1u);
    // The page takes the cleaned name from the offer plus .html, in the folder the host gave.
    EXPECT_EQ(host.opened[0], (target.path() / "a-b.c.html").string());
    EXPECT_NE(slurp(host.opened[0]).find("Track List"), std::string::npos);

    // The columns chosen then are offered for a plain list too.
    SmartPtr<ContentList> list = playlist("Plain", {0, 1});
    // Stands for the user's choice in the print dialog. The host keeps only a pointer to this
    // vector, so it is reset to null below, before the third print. The second offer still has 27
    // columns because the choice comes after the offer; the third offer shows what the form
    // remembered.
    const std::vector<int32_t> chosen{2, 3, 28};
    host.printColumns = &chosen;
    EXPECT_TRUE(form.printList(FileName(), list));
    EXPECT_EQ(host.offeredPrint[1].columns.size(), 27u);
    EXPECT_EQ(form.printColumns(), chosen);
    host.printColumns = nullptr;
    EXPECT_TRUE(form.printList(FileName(), list));
    EXPECT_EQ(host.offeredPrint[2].columns, chosen);
    const std::string page = slurp(target.path() / "Plain.html");
    EXPECT_NE(page.find("Alpha"), std::string::npos);

    // The page is already written when the browser fails to open, so printList still returns true
    // and the failure only appears as a message.
    host.openSucceeds = false;
    EXPECT_TRUE(form.printList(FileName(), list));
    EXPECT_TRUE(messages.showed("IDS_ERR_SPAWN_INTERNET_BROWSER"));
}

// A colon becomes a dot, while slash, backslash, star and question mark each become a dash.
// Replacement is one for one: the three bad characters in the second name give three dashes, two
// of them side by side.
TEST_F(ImportExport, ThePrintNameReplacesWhatNoFileNameHolds)
{
    EXPECT_EQ(BrowserFormBase::printFileNameOf(u"a/b:c"), String(u"a-b.c"));
    EXPECT_EQ(BrowserFormBase::printFileNameOf(u"*x?\\y"), String(u"-x--y"));
}

// The playlist holds two of the three tracks, so a count of 2 on reading back shows that the
// export carries the list's own tracks and not the whole collection.
TEST_F(ImportExport, ExportingAPlaylistWritesACollectionFileOfItsTracks)
{
    SmartPtr<ContentList> list = playlist("Friday", {0, 2});
    host.exportFolder = &out;
    EXPECT_TRUE(form.exportList(out, list, nullptr));
    EXPECT_EQ(host.exportTitle, String(u"Exporting Tracks"));
    EXPECT_EQ(host.offeredExport.fileName, String(u"Friday"));
    EXPECT_EQ(host.offeredExport.firstOption, 1);
    EXPECT_EQ(host.offeredExport.secondOption, 3);
    const fs::path file = target.path() / "Friday.kxl";
    ASSERT_TRUE(fs::exists(file));
    // Read back by the collection's own reader.
    SmartPtr<ContentCollectionMgr> back = ContentCollectionMgr::create(&engine, true);
    // Loads into a second, separate collection, so the counts below come from the file and not
    // from the manager the test exported from. Zero is the result for success.
    EXPECT_EQ(back->loadOrStoreFileLocked(FileName(Hcy::GP::pathFromNative(file.string())), false, true, false,
                                          nullptr),
              0);
    EXPECT_EQ(back->countEntries(), 2);
    ASSERT_TRUE(back->getListByName(u"Friday"));
    EXPECT_EQ(back->getListByName(u"Friday")->rowCount(), 2);
    back->clear(false);
}

// The offered name already ends in .kxl here, and the file on disk must not get the extension
// twice. For Friday above, the offer has no extension and the export adds it.
TEST_F(ImportExport, ExportingTheShownCollectionPassesTheCollectionAndStartsAsPlaylistKxl)
{
    showList(collection, 1, BrowserNodeKeys::kCollection);
    host.exportFolder = &out;
    form.exportShownList();
    EXPECT_EQ(host.offeredExport.fileName, String(u"Playlist.kxl"));
    ASSERT_TRUE(fs::exists(target.path() / "Playlist.kxl"));
    SmartPtr<ContentCollectionMgr> back = ContentCollectionMgr::create(&engine, true);
    back->loadOrStoreFileLocked(FileName(Hcy::GP::pathFromNative((target.path() / "Playlist.kxl").string())), false,
                                true, false, nullptr);
    EXPECT_EQ(back->countEntries(), 3);
    back->clear(false);
}

TEST_F(ImportExport, AnExportThatCannotBeWrittenIsReportedNeverSuccess)
{
    SmartPtr<ContentList> list = playlist("Friday", {0});
    const fs::path blocked = target.path() / "file-not-folder";
    // A plain file stands where the path needs a folder, so "sub" cannot be created beneath it,
    // whatever rights the test runs with. The temporary stream closes at the end of the statement,
    // so the file exists before the export starts.
    std::ofstream(blocked) << "x";
    const FileName into(Hcy::GP::pathFromNative(blocked.string()) + u"/sub/");
    host.exportFolder = &into;
    // The first argument, out, is a writable folder, so this failure also shows that the folder
    // answered by the host is the one used.
    EXPECT_FALSE(form.exportList(out, list, nullptr));
    EXPECT_TRUE(messages.showed("IDS_ERR_EXPORT_FAILED"));
    // A null folder means the user cancelled: the export returns false as for a failure, but shows
    // no message. The earlier error is cleared first so that it cannot be mistaken for a new one.
    host.exportFolder = nullptr;
    messages.shown.clear();
    EXPECT_FALSE(form.exportList(out, list, nullptr)) << "cancelled";
    EXPECT_TRUE(messages.shown.empty());
}

// The folder holds two copies of the first track's audio under different names and one text file,
// so a result of 2 shows both that equal content is no obstacle and that the text file is passed
// over.
TEST_F(ImportExport, AFolderImportAddsItsAudioFilesToTheList)
{
    const fs::path music = target.path() / "music";
    fs::create_directories(music);
    for (const char* name : {"x1.wav", "x2.wav"})
        fs::copy_file(Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath()), music / name);
    std::ofstream(music / "notes.txt") << "not audio";
    SmartPtr<ContentList> list = playlist("Imported", {});
    Hcy::GP::registerStandardFileTypes();
    const auto batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* wav = Hcy::GP::FileType::byExtension(u"wav");
    // The standard types may already include wav, so it is registered only when the lookup finds
    // nothing. Either way the type is then put in the track group that the import is given through
    // audioTypes().
    if (!wav) wav = Hcy::GP::registerFileType(u"WAV File", u"WAV Files", u"wav");
    const auto group = Hcy::GP::registerFileTypeGroup(u"Track File", u"Track Files");
    Hcy::GP::addFileTypeToGroup(wav, group);
    Hcy::GP::endFileTypeRegistration(batch);
    audioTypes() = group;
    const int32_t added =
        form.importFolder(String(), FileName(Hcy::GP::pathFromNative(music.string()) + u"/"), list, -1, 1, 0);
    EXPECT_EQ(added, 2);
    SmartPtr<ContentList> after = manager->getListByName(u"Imported");
    ASSERT_EQ(after->rowCount(), 2);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 5) << "the new files joined the collection";
    EXPECT_EQ(after->getEntry(0)->asTrack()->getAttr53State(), 0) << "imported as looped samples";
    // An empty folder name and no list add nothing, and the call returns 0.
    EXPECT_EQ(form.importFolder(String(), FileName(), nullptr, -1, 1, -1), 0);
    // The pointer is cleared before the batch is unregistered, so that it never refers to a group
    // whose registration has gone.
    audioTypes() = nullptr;
    Hcy::GP::unregisterFileTypes(batch);
}

// Adds the real cover-art cache to the import fixture and shows the collection, so that tests can
// select its rows.
class Covers : public ImportExport {
protected:
    void SetUp() override
    {
        ImportExport::SetUp();
        ASSERT_TRUE(CoverArtManager::create(FileName()));
        // Connects the form to the real cache: the host calls this with the chosen file and
        // whether it is a PNG, and the cache receives key by reference.
        host.storeFunction = [](const FileName& file, bool png, String& key) {
            return CoverArtManager::instance()->storeCoverFile(
                file, png ? CoverArtManager::ImageType::Png : CoverArtManager::ImageType::Jpeg, key);
        };
        showList(collection, 1, BrowserNodeKeys::kCollection);
    }
    // Undoes SetUp in reverse order: the cache is shut down while the base fixture still stands.
    void TearDown() override
    {
        CoverArtManager::shutdown();
        ImportExport::TearDown();
    }
    std::string write(const std::string& name, const CoverFixtures::Bytes& bytes)
    {
        const fs::path file = target.path() / name;
        CoverFixtures::writeFile(file, bytes);
        return file.string();
    }
    // Looks the track up in the collection on each call, so it reports the stored state after an
    // import or delete.
    String coverOf(size_t track) { return manager->lookupEntry(id(track))->asTrack()->getCoverArtId(); }
};

TEST_F(Covers, JpegAndPngCoversAreStoredAndSetOnEverySelectedTrack)
{
    const auto picture = CoverFixtures::scene(40, 30);
    for (const std::string& name : {std::string("cover.JPG"), std::string("cover.png")}) {
        SCOPED_TRACE(name);
        // The capital G at the end of cover.JPG selects the JPEG bytes; cover.png ends in a small
        // g and gets PNG bytes. The capitals also check that the extension is matched regardless
        // of case.
        host.coverFile = write(name, name.back() == 'G' ? CoverFixtures::jpegOf(*picture) : CoverFixtures::pngOf(*picture));
        select(collection, {0, 2});
        form.importCover();
        ASSERT_FALSE(coverOf(0).empty());
        EXPECT_EQ(coverOf(0), coverOf(2));
        EXPECT_TRUE(coverOf(1).empty());
        EXPECT_TRUE(CoverArtManager::instance()->hasCover(coverOf(0)));
    }
    EXPECT_TRUE(host.stored.back().second) << "the PNG went as PNG";
    messages.answers = {MessageDialog::ResultNo};
    form.deleteCover();
    EXPECT_FALSE(coverOf(0).empty()) << "No keeps it";
    EXPECT_TRUE(messages.showed("IDS_MSG_DELETE_COVERART"));
    EXPECT_TRUE(messages.shown.back().checkBox) << "the question offers not asking again";
    messages.answers = {MessageDialog::ResultYes};
    form.deleteCover();
    EXPECT_TRUE(coverOf(0).empty());
    EXPECT_TRUE(coverOf(2).empty());
}

// Each case must give its own message and leave both selected tracks without a cover. The gif case
// holds valid PNG bytes, so it is refused for its extension, not its content. The huge cases are
// small files whose headers claim 60000 by 60000 pixels, 3.6 billion in all.
TEST_F(Covers, UnknownFormatsAndCorruptFilesChangeNoTrack)
{
    const auto picture = CoverFixtures::scene(40, 30);
    const CoverFixtures::Bytes png = CoverFixtures::pngOf(*picture);
    const CoverFixtures::Bytes jpeg = CoverFixtures::jpegOf(*picture);
    struct Case {
        std::string name;
        CoverFixtures::Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"cover.gif", png, "IDS_ERR_UNKNOWN_FORMAT"},
        {"empty.png", {}, "IDS_ERR_FILE_CORRUPT"},
        {"cut.jpg", CoverFixtures::Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 3), "IDS_ERR_FILE_CORRUPT"},
        {"huge.png", CoverFixtures::withPngSize(png, 60000, 60000), "IDS_ERR_FILE_CORRUPT"},
        {"huge.jpg", CoverFixtures::withJpegSize(jpeg, 60000, 60000), "IDS_ERR_FILE_CORRUPT"},
    };
    select(collection, {0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four of the five cases expect the same message, so remembered answers and the list of
        // shown messages are both reset; otherwise an earlier case could hide or satisfy a later
        // check.
        BrowserMessages::forgetRemembered();
        messages.shown.clear();
        host.coverFile = write(c.name, c.bytes);
        form.importCover();
        EXPECT_TRUE(messages.showed(c.message));
        EXPECT_TRUE(coverOf(0).empty());
        EXPECT_TRUE(coverOf(1).empty());
    }
    EXPECT_EQ(CoverArtManager::instance()->memoryCacheCount(), 0u) << "nothing stored";
    // Without a selection nothing is asked.
    manager->clearListSelection(collection->getPath());
    messages.shown.clear();
    // host.coverFile still names the last corrupt file, so silence here means that both commands
    // stop at the empty selection before they ask or read anything.
    form.deleteCover();
    form.importCover();
    EXPECT_TRUE(messages.shown.empty());
}

} // namespace

namespace {

// A music library of our own: two of the test's tracks, a folder "Sets"
// holding the playlist "Friday" (both tracks) and the playlist "Solo" at
// the top (the second track).
std::string libraryXml(const std::string& first, const std::string& second)
{
    auto track = [](int id, const std::string& file, const std::string& name) {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
               "</integer><key>Name</key><string>" + name + "</string><key>Location</key><string>file://" + file +
               "</string></dict>\n";
    };
    auto items = [](std::initializer_list<int> ids) {
        std::string s = "<key>Playlist Items</key><array>";
        for (int id : ids) s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
        return s + "</array>";
    };
    // Only Friday's parent ID, AAAA, marks Sets as a folder. Sets lists both tracks itself, as
    // Friday does, yet the reader must not count it as a playlist. Solo has no parent and so keeps
    // its bare name as its path.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Major Version</key><integer>1</integer>\n<key>Tracks</key><dict>\n" +
           track(1, first, "One") + track(2, second, "Two") +
           "</dict>\n<key>Playlists</key><array>\n"
           "<dict><key>Name</key><string>Sets</string><key>Playlist Persistent ID</key><string>AAAA</string>" +
           items({1, 2}) +
           "</dict>\n<dict><key>Name</key><string>Friday</string><key>Playlist Persistent ID</key><string>BBBB</string>"
           "<key>Parent Persistent ID</key><string>AAAA</string>" +
           items({1, 2}) + "</dict>\n<dict><key>Name</key><string>Solo</string>" + items({2}) +
           "</dict>\n</array></dict></plist>\n";
}

TEST_F(ImportExport, TheMusicLibrarysPlaylistsBecomePlaylistsOrJoinTheCollection)
{
    const fs::path one = target.path() / "one.wav", two = target.path() / "two.wav";
    fs::copy_file(Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath()), one);
    // Both files copy the same track, so they differ only in path. The collection must still grow
    // by two, from 3 to 5.
    fs::copy_file(Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath()), two);
    const fs::path file = target.path() / "Library.xml";
    std::ofstream(file) << libraryXml(one.string(), two.string());
    ASSERT_TRUE(form.readMusicLibrary(FileName(Hcy::GP::pathFromNative(file.string()))));
    ASSERT_EQ(form.musicLibraryPlaylists().size(), 2u) << "the folder is no playlist of its own";
    EXPECT_EQ(form.musicLibraryPlaylists()[0].path, String(u"Sets\\Friday"));
    EXPECT_EQ(form.musicLibraryPlaylists()[1].path, String(u"Solo"));

    // True creates the playlists, and their tracks join the collection as well; false, used
    // further down, only brings the tracks into the collection.
    form.importITunesPlaylists(true);
    ASSERT_TRUE(manager->getListByName(u"Sets\\Friday"));
    EXPECT_EQ(manager->getListByName(u"Sets\\Friday")->rowCount(), 2);
    EXPECT_EQ(manager->getListByName(u"Solo")->rowCount(), 1);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 5) << "the library's tracks joined the collection";
    // Solo's single item refers to track ID 2, so its location must be the second file, turned
    // back from the file URL into a plain path.
    EXPECT_EQ(Hcy::GP::toUtf8(manager->getListByName(u"Solo")->getEntry(0)->getLocation().fullPath()), two.string());
    form.importITunesPlaylists(true);
    EXPECT_EQ(manager->getListByName(u"Sets\\Friday")->rowCount(), 2) << "a playlist that exists is left";
    form.importITunesPlaylists(false);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 5) << "each track once in the collection";

    // Overwrites the library with one that has no playlists section. Reading must fail and also
    // drop the two playlists read before, so that a later import cannot use old ones.
    std::ofstream(file) << "<plist><dict><key>Tracks</key><dict></dict></dict></plist>";
    EXPECT_FALSE(form.readMusicLibrary(FileName(Hcy::GP::pathFromNative(file.string()))));
    EXPECT_TRUE(form.musicLibraryPlaylists().empty());
}

} // namespace
