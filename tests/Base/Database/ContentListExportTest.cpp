// Playlist files of a list: M3U written and read back, the XHTML track list
// read with Xerces.

#include "Base/Database/ContentListExport.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Utils/ProgressIndicator.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "libs/gp/PosixIo.h"
#include "tests/support/CommandLineEncoders.h"
#include "tests/support/FileSizeLimit.h"

using namespace ListKindsTest;
namespace fs = std::filesystem;
namespace xc = xercesc;

namespace {

// Binary mode keeps CR and LF bytes as they are, which the byte comparisons below depend on. A
// file that cannot be opened gives an empty string rather than an error, so a test that expects an
// empty file has to check separately that the file exists.
std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// What an import reported.
class RecordingProgress : public ProgressIndicator {
public:
    void setText(const String&) override {}
    void setRange(int32_t steps) override { ranges.push_back(steps); }
    void setPosition(int32_t step) override { positions.push_back(step); }
    // Each call adds an entry, so comparing with a one-element vector also proves that the range
    // was set exactly once, and an empty vector proves that the import reported nothing.
    std::vector<int32_t> ranges;
    std::vector<int32_t> positions;
};

// Each test gets a new plain list and a temporary directory for the files it writes. Tests mostly
// fill the list through addTrack, export or import through file(), and compare raw bytes or the
// result of pathsOf, so names that are not UTF-8 are checked byte for byte.
class ContentListExportTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        // The base class comes first because the list is created with its engine and manager.
        ListKindsFixture::SetUp();
        list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    }
    void TearDown() override
    {
        // The list is let go before the base class tears down, so the fixture's own reference does
        // not outlive the engine and manager it was created with.
        list.reset();
        ListKindsFixture::TearDown();
    }
    // A live track of the manager at the path (given as the file system's
    // bytes), appended to the list.
    SmartPtr<ContentEntryTrack> addTrack(const std::string& bytes, const SmartPtr<ContentList>& to = nullptr)
    {
        // The bytes go through pathFromNative rather than a UTF-8 conversion, so a test can name
        // files with bytes such as \xE9 alone and get the same bytes back from pathToNative.
        const FileName location(Hcy::GP::pathFromNative(bytes));
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine, location);
        t->setLocation(location, String());
        manager->commitChange(t, 0);
        // The entry is looked up again by its location id after the commit, and the result of that
        // lookup is both inserted and returned. Tests set titles and other values on it after the
        // insertion and expect the list's export to show them.
        SmartPtr<ContentEntryTrack> live = manager->lookupEntry(t->getLocationId())->asTrack();
        (to ? to : list)->insertEntry(live, -1, false, false, nullptr, 0);
        return live;
    }
    FileName file(const std::string& leaf) const { return FileName(Hcy::GP::pathFromNative(dir.str() + "/" + leaf)); }
    // The paths of the list's rows as the file system's bytes.
    static std::vector<std::string> pathsOf(const ContentList& l)
    {
        std::vector<std::string> out;
        // A row leads to its path by its location id: the registry turns the id into a location,
        // whose full path is converted back to native bytes. Each row must therefore hold an entry
        // with a record; the tests call this on lists of tracks only.
        for (int32_t row = 0; row < l.rowCount(); ++row)
            out.push_back(Hcy::GP::pathToNative(LocationRegistry::instance().getLocation(l.entryRecordAt(row)->locationId).fullPath()));
        return out;
    }

    SmartPtr<ContentList> list;
    TestSupport::TempDir dir;
};

// ---- M3U out ----

TEST_F(ContentListExportTest, M3uHoldsOneLfEndedLinePerTrackInTheFileSystemsBytes)
{
    // The folder entry is one of the four rows counted below, yet both exports show only three
    // lines: a row that is no track is passed over without making the export fail.
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    asFolderEntry(folder)->setPath(FileName(u"/music/"));
    list->insertEntry(folder, -1, true, false, nullptr, 0);
    addTrack("/music/Caf\xC3\xA9 del Mar.mp3");
    addTrack("/music/latin1 \xE9\xFF name.mp3"); // no UTF-8
    addTrack("/music/AC\\DC/#1 back.flac");
    ASSERT_EQ(list->rowCount(), 4);

    ASSERT_TRUE(list->exportM3u(file("full.m3u"), false));
    EXPECT_EQ(readBytes(dir / "full.m3u"),
              "/music/Caf\xC3\xA9 del Mar.mp3\n/music/latin1 \xE9\xFF name.mp3\n/music/AC\\DC/#1 back.flac\n");
    // With the second argument true only the part after the last slash is written, so
    // "/music/AC\DC/#1 back.flac" becomes "#1 back.flac". The leading # is not escaped or dropped.
    ASSERT_TRUE(list->exportM3u(file("bare.m3u"), true));
    EXPECT_EQ(readBytes(dir / "bare.m3u"), "Caf\xC3\xA9 del Mar.mp3\nlatin1 \xE9\xFF name.mp3\n#1 back.flac\n");

    // A list without rows still exports successfully and leaves a file of zero bytes. The
    // existence check matters because readBytes could not tell that file from a missing one.
    SmartPtr<ContentList> empty = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    ASSERT_TRUE(empty->exportM3u(file("empty.m3u"), false));
    EXPECT_TRUE(fs::exists(dir / "empty.m3u"));
    EXPECT_EQ(fs::file_size(dir / "empty.m3u"), 0u);
}

TEST_F(ContentListExportTest, M3uExportFailsWhenTheFileCannotBeWrittenAndSkipsNamesWithLineEnds)
{
    addTrack("/music/a.mp3");
    EXPECT_FALSE(list->exportM3u(file("no such folder/x.m3u"), false));
    // A directory that already has the target's name must make the export return false, just like
    // the missing parent folder above.
    fs::create_directory(dir / "folder.m3u");
    EXPECT_FALSE(list->exportM3u(FileName(W(dir.str() + "/folder.m3u")), false));
    {
        // A full disk: the bytes cannot all be written.
        for (int i = 0; i < 200; ++i) addTrack("/music/" + std::to_string(i) + std::string(100, 'x') + ".mp3");
        // The 200 long names need over 22,000 bytes, far more than the 1000 allowed here. The
        // limit lasts only to the closing brace, so the exports after it can write normally.
        TestSupport::FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(list->exportM3u(file("full.m3u"), false));
    }
    // A line end inside a name would add lines naming other files.
    SmartPtr<ContentList> odd = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    addTrack("/music/a.mp3\n/etc/passwd", odd);
    addTrack("/music/b\r.mp3", odd);
    addTrack("/music/c.mp3", odd);
    // Leaving out rows with a line end is not a failure: the export returns true and writes the
    // one row that can be expressed as a line.
    ASSERT_TRUE(odd->exportM3u(file("odd.m3u"), false));
    EXPECT_EQ(readBytes(dir / "odd.m3u"), "/music/c.mp3\n");
}

// One unit that is not plain at every place of a path longer than two of
// the steps that check sixteen units at once: a UTF-8 letter and a byte that
// is not UTF-8 keep their bytes, a line end leaves the path out.
TEST_F(ContentListExportTest, M3uKeepsTheBytesOfAnUnusualUnitAnywhereInAPath)
{
    std::string expected;
    int32_t n = 0;
    for (const char* unusual : {"\xC3\xA9", "\xE9", "\n", "\r"}) {
        for (size_t at = 0; at < 40; ++at) {
            // The unusual part moves through 40 places while the padding around it stays at 39
            // letters, so the paths are 47 to 49 units long, more than two steps of sixteen. With
            // n = 0 it stands at index 3, and with n = 39 at index 43, past the second step. The
            // running number keeps the paths distinct.
            const std::string path =
                "/" + std::to_string(n++) + "-" + std::string(at, 'a') + unusual + std::string(39 - at, 'b') + ".mp3";
            addTrack(path);
            if (unusual[0] != '\n' && unusual[0] != '\r') expected += path + "\n";
        }
    }
    // Paths of exactly one and two steps, and one short of and beyond them.
    for (const size_t size : {15u, 16u, 17u, 31u, 32u, 33u}) {
        // The slash counts towards the size: 16 gives a slash and 15 letters, which fills one step
        // exactly, while 17 leaves a single unit over for whatever handles the rest.
        const std::string path = "/" + std::string(size - 1, 'p');
        addTrack(path);
        expected += path + "\n";
    }
    ASSERT_TRUE(list->exportM3u(file("unusual.m3u"), false));
    EXPECT_EQ(readBytes(dir / "unusual.m3u"), expected);
}

// Longer than the export's write block, with names that are not plain ASCII
// across its boundaries, rows whose entry has left the collection, and the
// export run on another thread than the owner's.
TEST_F(ContentListExportTest, M3uOfALongListIsTheSameFromAnyThread)
{
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        // The length changes with i % 97, so line ends and the non-ASCII bytes do not fall at a
        // regular distance and meet block boundaries at varying places.
        std::string path = "/music/" + std::to_string(i) + std::string(size_t(60 + i % 97), 'x');
        if (i % 7 == 0) path += "\xC3\xA9\xE9"; // UTF-8, then a byte that is not
        path += ".mp3";
        SmartPtr<ContentEntryTrack> track = addTrack(path);
        if (i % 500 == 250) {
            // Rows 250, 750 and so on up to 2750, six in all, lose their entry after being
            // inserted. The export has to go on past them without writing a line, so they are not
            // added to the expected text.
            ASSERT_TRUE(manager->removeEntry(track->getLocationId()));
            continue;
        }
        expected += path + "\n";
    }
    // Guards the test itself: the names add up to roughly 371,000 bytes, above the 262,144
    // demanded here. Shortening the names or the loop could otherwise leave the block boundaries
    // untested without any failure.
    ASSERT_GT(expected.size(), size_t(1) << 18);
    ASSERT_TRUE(list->exportM3u(file("owner.m3u"), false));
    EXPECT_EQ(readBytes(dir / "owner.m3u"), expected);
    bool written = false;
    // The thread is joined before the result flag and the file are read, so neither needs a lock.
    // The same bytes are expected as from the owner's thread, including the gaps left by the
    // removed entries.
    std::thread other([&] { written = list->exportM3u(file("other.m3u"), false); });
    other.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(readBytes(dir / "other.m3u"), expected);
}

// ---- M3U in ----

TEST_F(ContentListExportTest, M3uWrittenAndImportedGivesTheSamePaths)
{
    // The list mixes UTF-8, bytes that are no UTF-8, a backslash inside a folder name, a four-byte
    // character and one path given twice, so the round trip must neither re-encode, split nor
    // merge them.
    const std::vector<std::string> paths = {"/music/Caf\xC3\xA9 del Mar.mp3", "/music/latin1 \xE9\xFF.mp3",
                                            "/music/AC\\DC/back.flac", "/music/a.mp3", "/music/a.mp3",
                                            "/m/\xF0\x9F\x8E\xB5 note.ogg"};
    for (const std::string& p : paths) addTrack(p);
    ASSERT_TRUE(list->exportM3u(file("round.m3u"), false));

    SmartPtr<ContentList> back = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    // One row is there before the import, to show that importing appends. It also shifts the
    // imported rows by one, which is why the id comparison at the end pairs row with row - 1.
    addTrack("/music/first.mp3", back);
    ASSERT_TRUE(back->importM3u(file("round.m3u"), nullptr));
    std::vector<std::string> expected = {"/music/first.mp3"};
    expected.insert(expected.end(), paths.begin(), paths.end());
    // Appended, duplicates kept.
    EXPECT_EQ(pathsOf(*back), expected);
    // The rows are the same entries: the collection took no second copy.
    for (int32_t row = 1; row < back->rowCount(); ++row)
        EXPECT_EQ(back->entryRecordAt(row)->locationId, list->entryRecordAt(row - 1)->locationId);
}

TEST_F(ContentListExportTest, M3uImportReadsPathLinesAndSkipsTheRest)
{
    // The playlist lies one folder below the test directory, so a relative line resolved against
    // anything but the playlist's own folder would give a visibly different path.
    fs::create_directories(dir / "Lists");
    const std::string folder = dir.str() + "/Lists/";
    std::string bytes = "#EXTM3U\r\n"
                        "#EXTINF:123,Artist - Title\r\n"
                        "/music/a.mp3\r\n"
                        "\r\n"
                        "sub/b.mp3\r"
                        "https://example.org/stream.mp3\n"
                        "http://x\n"
                        "ftp://y/z.mp3\n"
                        "file:///music/c.mp3\n"
                        "HTTP://upper/case.mp3\n"
                        "#extinf lower case is a name\n"
                        "back\\slash.mp3\n"
                        "music/\n";
    // This name of 100,004 characters is too long to become a row, but it still counts as a line
    // in the progress and does not stop the lines after it from being read.
    bytes += std::string(100000, 'x') + ".mp3\n";
    bytes += "last.mp3";
    // The length is given because the literal starts with a zero byte and would otherwise be taken
    // as empty: one zero, 15 characters of path and the LF make 17. The zero ends "last.mp3"
    // without a line end, and nothing after it is imported.
    bytes += std::string("\0/after/zero.mp3\n", 17);
    const fs::path playlist = dir.write("Lists/x.m3u", bytes);

    RecordingProgress progress;
    ASSERT_TRUE(list->importM3u(FileName(W(playlist.string())), &progress));
    EXPECT_EQ(pathsOf(*list), (std::vector<std::string>{"/music/a.mp3", folder + "sub/b.mp3",
                                                          folder + "HTTP://upper/case.mp3",
                                                          folder + "#extinf lower case is a name",
                                                          folder + "back\\slash.mp3", folder + "last.mp3"}));
    // Every CR and LF ends a line (a CR LF pair makes an empty one): 19
    // lines before the zero byte.
    EXPECT_EQ(progress.ranges, std::vector<int32_t>{19});
    // Positions run from 1 to 19 without gaps, so skipped lines advance the progress as well. The
    // four CR LF pairs make the first eight lines, "sub/b.mp3" is the ninth and "last.mp3" the
    // nineteenth.
    std::vector<int32_t> seen;
    for (int32_t i = 1; i <= 19; ++i) seen.push_back(i);
    EXPECT_EQ(progress.positions, seen);
}

TEST_F(ContentListExportTest, M3uImportOfOddFiles)
{
    RecordingProgress progress;
    // A file that cannot be read must fail before anything is reported. The same recorder is used
    // for the next import, whose single range of 0 would not compare equal if this call had left
    // an entry.
    EXPECT_FALSE(list->importM3u(file("missing.m3u"), &progress));
    EXPECT_TRUE(progress.ranges.empty());

    // An empty playlist is valid, unlike a missing one: the import succeeds, sets a range of 0 and
    // adds no row.
    ASSERT_TRUE(list->importM3u(FileName(W(dir.write("empty.m3u", "").string())), &progress));
    EXPECT_EQ(progress.ranges, std::vector<int32_t>{0});
    EXPECT_EQ(list->rowCount(), 0);

    // Lone CRs end lines; binary bytes become names of their own, split
    // at their own CR and LF bytes.
    std::string binary = "/a.mp3\r/b.mp3\r\r";
    // The bytes start at 1 because a zero byte would end the reading. LF (10) and CR (13) split
    // the run into three names: 1 to 9, 11 to 12, and 14 to 255. With a, b and c that makes the
    // six rows expected below.
    for (int b = 1; b < 256; ++b) binary.push_back(char(b));
    binary += "\n/c.mp3";
    ASSERT_TRUE(list->importM3u(FileName(W(dir.write("binary.m3u", binary).string())), nullptr));
    const std::vector<std::string> paths = pathsOf(*list);
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[0], "/a.mp3");
    EXPECT_EQ(paths[1], "/b.mp3");
    EXPECT_EQ(paths[2], dir.str() + "/\x01\x02\x03\x04\x05\x06\x07\x08\x09");
    EXPECT_EQ(paths[3], dir.str() + "/\x0B\x0C");
    EXPECT_EQ(paths[5], "/c.mp3");
}

// With existingOnly the lines whose files are not there are left out; the
// others keep their order.
TEST_F(ContentListExportTest, M3uImportOfExistingFilesOnlyLeavesOutTheDeadLines)
{
    const std::string here = dir.write("here.mp3", "x").string();
    const std::string also = dir.write("also.mp3", "y").string();
    // A directory with a music file's name exists on disk but is no file, so existingOnly must
    // leave it out too; checking mere existence would let it through.
    fs::create_directories(dir / "folder.mp3");
    const fs::path playlist = dir.write("mixed.m3u", here + "\n" + dir.str() + "/gone.mp3\n" + dir.str() +
                                                       "/folder.mp3\nalso.mp3\n/nowhere/x.mp3\n");
    // The relative "also.mp3" shows the order of the steps: it is first placed below the
    // playlist's folder and then looked for, otherwise it would only be found if the process
    // happened to run in that folder. The row holds the full path.
    ASSERT_TRUE(list->importM3u(FileName(W(playlist.string())), nullptr, true));
    EXPECT_EQ(pathsOf(*list), (std::vector<std::string>{here, also}));
}

TEST(PlaylistLines, UrlTextIsExactAndCaseSensitive)
{
    const std::pair<const char16_t*, bool> cases[] = {
        {u"http://a", true},     {u"https://a", true},  {u"ftp://a", true},    {u"file:///a", true},
        {u"http://", true},      {u"HTTP://a", false},  {u"http:/a", false},   {u" http://a", false},
        {u"rtsp://a", false},    {u"/http://a", false}, {u"", false},          {u"file:/a", false},
    };
    for (const auto& [text, url] : cases) EXPECT_EQ(isUrlText(text), url) << toUtf8(String(text));
}

// ---- XHTML ----

// An exported track list, parsed whole with Xerces and checked by xmllint,
// a second reader that refuses what Xerces might let pass.
class TrackListFile {
public:
    explicit TrackListFile(const fs::path& file) : bytes(readBytes(file))
    {
        // Xerces has to be initialized before the parser is created. Initialize and Terminate are
        // counted in pairs, so a test may hold two of these objects at once, as the column test
        // does with its whole export and each edge case.
        xc::XMLPlatformUtils::Initialize();
        tree = bytes;
        // xmllint reads the file from disk while Xerces parses the bytes already in memory, so the
        // file has to be complete and closed when this object is made. --nonet keeps the document
        // type's address from being fetched.
        xmllintAccepts = TestSupport::runProgram({"xmllint", "--noout", "--nonet", file.string()});
        m_parser = std::make_unique<xc::XercesDOMParser>();
        // Only well-formedness is judged. Validation and loading of the external DTD are switched
        // off because the document type points to a web address, and the result must not depend on
        // reaching it.
        m_parser->setValidationScheme(xc::XercesDOMParser::Val_Never);
        m_parser->setLoadExternalDTD(false);
        // HandlerBase ignores ordinary errors and throws on fatal ones. That is why the outcome is
        // taken both from the error count and from the catch block.
        m_parser->setErrorHandler(&m_errors);
        // The source reads directly from the buffer of the tree member and makes no copy, so that
        // string must not change while the parse runs.
        xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(tree.data()), tree.size(), "tracklist");
        try {
            m_parser->parse(source);
            wellFormed = m_parser->getErrorCount() == 0 && xmllintAccepts;
        } catch (...) {
            wellFormed = false;
        }
    }
    ~TrackListFile()
    {
        // The parser and the document it owns must be destroyed while Xerces is still initialized.
        // Left to the member destructors, that would happen only after Terminate, since members
        // are destroyed after this body.
        m_parser.reset();
        xc::XMLPlatformUtils::Terminate();
    }

    // The texts of the elements of that name, in document order.
    std::vector<String> texts(const char16_t* name) const
    {
        std::vector<String> out;
        // A document that did not parse gives an empty result instead of touching a tree that may
        // be incomplete. The comparison in the test then fails with a message rather than a crash.
        if (!wellFormed) return out;
        xc::DOMNodeList* nodes = m_parser->getDocument()->getElementsByTagName(name);
        for (XMLSize_t i = 0; i < nodes->getLength(); ++i) out.emplace_back(nodes->item(i)->getTextContent());
        return out;
    }
    String attribute(const char16_t* element, const char16_t* name) const
    {
        if (!wellFormed) return String();
        xc::DOMNodeList* nodes = m_parser->getDocument()->getElementsByTagName(element);
        // Only the first element of the name is looked at. A missing element and a missing
        // attribute both give an empty string, so a test should compare with a non-empty value.
        if (nodes->getLength() == 0) return String();
        return static_cast<xc::DOMElement*>(nodes->item(0))->getAttribute(name);
    }
    // The cells of each table row, header row first.
    std::vector<std::vector<String>> rows() const
    {
        std::vector<std::vector<String>> out;
        if (!wellFormed) return out;
        xc::DOMNodeList* trs = m_parser->getDocument()->getElementsByTagName(u"tr");
        for (XMLSize_t i = 0; i < trs->getLength(); ++i) {
            std::vector<String> cells;
            // Only element children count as cells, header and data cells alike; white space
            // between them would otherwise appear as extra text nodes. An empty cell stays in the
            // result as an empty string, so it can be told from a cell that was never written.
            for (xc::DOMNode* c = trs->item(i)->getFirstChild(); c; c = c->getNextSibling())
                if (c->getNodeType() == xc::DOMNode::ELEMENT_NODE) cells.emplace_back(c->getTextContent());
            out.push_back(cells);
        }
        return out;
    }

    std::string bytes;
    std::string tree;
    bool xmllintAccepts = false;
    bool wellFormed = false;

private:
    xc::HandlerBase m_errors;
    std::unique_ptr<xc::XercesDOMParser> m_parser;
};

const char kDocumentType[] = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";

// The lines are joined with LF and searched for as one unbroken run, so an indent or a changed
// order in the exported block fails the test. To an XML reader the text between <!-- and --> is a
// comment and no part of the element's text, hence the search in the raw bytes.
const char* const kStyleLines[] = {
    "<style type=\"text/css\">", "<!--", "body { margin: 10px; }", "body, th, td, p, div, li {",
    "font-family: Verdana, Arial, Helvetica, sans-serif;", "font-size: 11px;", "}", "h1 {", "font-size: 18px;",
    "font-weight: bold;", "}", "table.border {", "border: 1px solid #666666;", "border-collapse: collapse;", "}",
    "th {", "font-weight: bold;", "vertical-align: top;", "padding: 5px;", "text-align: left;",
    "background: #990000;", "border-right: 1px solid #FFFFFF;", "color: #FFFFFF;", "}", "td {",
    "vertical-align: top;", "padding: 5px;", "text-align: left;", "border-top: 1px solid #666666;",
    "border-right: 1px solid #666666;", "}", "td.key {", "background: #CCCCCC;", "font-weight: bold;", "}", "-->",
    "</style>"};

TEST_F(ContentListExportTest, TrackListFileHasTheDocumentTypeStyleBlockAndTree)
{
    SmartPtr<ContentEntryTrack> a = addTrack("/music/a.mp3");
    a->setTitle(u"Song A");
    a->setArtist(u"Artist A");
    addTrack("/music/b.mp3")->setTitle(u"Song B");
    // An older, longer file of the name is replaced.
    dir.write("My Set.html", std::string(100000, 'z'));

    ASSERT_TRUE(list->exportHtmlTrackList(file("My Set.html"), {1, 2, 3, 24, 25, 31, -1}, false));
    const TrackListFile out(dir / "My Set.html");
    // One well-formed document: the XML declaration first (a declaration
    // anywhere else is an error to every XML reader), then the document
    // type, and the style block inside "head" rather than beside "html".
    EXPECT_EQ(std::string(kDocumentType).size(), 121u);
    ASSERT_TRUE(out.bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << out.bytes.substr(0, 300);
    // The declaration is only pinned at its start and its end, so further attributes after the
    // encoding are allowed. It must fill the first line alone.
    const size_t lineEnd = out.bytes.find('\n');
    ASSERT_TRUE(out.bytes.substr(0, lineEnd).ends_with("?>"));
    // The 128 bytes are the document type's 121, two line ends and the five characters of "<html".
    ASSERT_EQ(out.bytes.substr(lineEnd + 1, 128), std::string(kDocumentType) + "\n\n<html");
    std::string style;
    for (const char* line : kStyleLines) style += std::string(line) + "\n";
    const size_t styleAt = out.bytes.find(style);
    ASSERT_NE(styleAt, std::string::npos);
    EXPECT_LT(out.bytes.find("<head>"), styleAt);
    EXPECT_GT(out.bytes.find("</head>"), styleAt);
    EXPECT_EQ(out.attribute(u"style", u"type"), u"text/css");
    EXPECT_TRUE(out.xmllintAccepts);
    EXPECT_EQ(out.bytes.find('\0'), std::string::npos);
    EXPECT_EQ(out.bytes.find(std::string(20, 'z')), std::string::npos);
    ASSERT_TRUE(out.wellFormed) << out.tree;

    // The name shown is the file's without folder and extension. The title and the heading differ
    // by the colon only.
    EXPECT_EQ(out.texts(u"title"), std::vector<String>{u"Track List My Set"});
    EXPECT_EQ(out.texts(u"h1"), std::vector<String>{u"Track List: My Set"});
    EXPECT_EQ(out.attribute(u"meta", u"http-equiv"), u"Content-Type");
    EXPECT_EQ(out.attribute(u"meta", u"content"), u"text/html; charset=utf-8");
    EXPECT_EQ(out.attribute(u"body", u"bgcolor"), u"#ffffff");
    EXPECT_EQ(out.attribute(u"table", u"cellpadding"), u"0");
    EXPECT_EQ(out.attribute(u"table", u"cellspacing"), u"0");
    EXPECT_EQ(out.attribute(u"table", u"class"), u"border");
    EXPECT_EQ(out.attribute(u"table", u"width"), u"100px");
    // Columns 24, 25, 31 and -1 give nothing.
    const std::vector<std::vector<String>> expected = {
        {u"Num.", u"Title", u"Artist"}, {u"1", u"Song A", u"Artist A"}, {u"2", u"Song B", u""}};
    EXPECT_EQ(out.rows(), expected);
}

TEST_F(ContentListExportTest, TrackListColumnsShowTheTracksValues)
{
    SmartPtr<ContentEntryTrack> t = addTrack("/music/AC\\DC/x & y.mp3");
    struct Column {
        int32_t id;
        const char16_t* header;
        const char16_t* cell;
    };
    t->setTitle(u"T");
    t->setArtist(u"A");
    // 6005 seconds are 100 minutes and 5 seconds, giving "100:05": this column does not turn 60
    // minutes into an hour, unlike the history list's durations.
    t->setPlayTime(6005);
    t->setAttr24Float(128.0f);
    t->setUnitFloat(0.5f);
    t->setTrackNumber(3);
    t->setAlbum(u"Rel");
    t->setLabel(u"Lab");
    t->setGenre(u"Gen");
    t->setKey(u"Am");
    t->setComment(u"Com");
    t->setKeyLyrics(u"Lyr");
    t->setRating(u"C2");
    t->setRemixer(u"Rem");
    t->setProducer(u"Pro");
    t->setMix(u"Mix");
    t->setCatalogNumber(u"Cat");
    // The arguments are day, month, year, while the cell shows year, month, day with zeros filled
    // in: 2009/03/07.
    t->setReleaseDate(7, 3, 2009);
    t->setBitrate(320000);
    // 52 already gives two stars, while the edge cases below show that 51 gives one, 0 and
    // negative values none, and 255 or more five.
    t->setRanking(52);
    t->setPlayCount(9);
    t->setLastPlayed(1, 12, 2020);
    t->setImportDate(31, 1, 1999);
    const Column columns[] = {
        {1, u"Num.", u"1"},         {2, u"Title", u"T"},           {3, u"Artist", u"A"},
        {4, u"Time", u"100:05"},    {5, u"BPM", u"128.00"},        {6, u"Track", u"3"},
        {7, u"Release", u"Rel"},    {8, u"Label", u"Lab"},         {9, u"Genre", u"Gen"},
        {10, u"Key", u"Am"},        {11, u"Comment", u"Com"},      {12, u"Lyrics", u"Lyr"},
        {13, u"Comment2", u"C2"},   {14, u"File", u"/music/AC\\DC/x & y.mp3"},
        {15, u"Analyzed (Peak, Perceived)", u"no"},               {16, u"Remixer", u"Rem"},
        {17, u"Producer", u"Pro"},  {18, u"Mix", u"Mix"},          {19, u"Catalog No", u"Cat"},
        {20, u"Release Date", u"2009/03/07"},                      {21, u"Bitrate", u"320000"},
        {22, u"Rating", u"**"},     {23, u"Play Count", u"9"},     {26, u"Last Played", u"2020/12/01"},
        {27, u"Import Date", u"1999/01/31"},
        // Play-record columns on a plain list: a header, no cell.
        {0, u"Played Public", nullptr}, {28, u"Start Time", nullptr}, {29, u"Duration", nullptr},
        {30, u"Deck", nullptr}};
    std::vector<int32_t> ids;
    std::vector<String> headers, cells;
    // Every column has a header, but only those with a text get a cell. The four play-record
    // columns therefore make the track's row four cells shorter than the header row, 25 against
    // 29, and the last comparison checks exactly that.
    for (const Column& c : columns) {
        ids.push_back(c.id);
        headers.emplace_back(c.header);
        if (c.cell) cells.emplace_back(c.cell);
    }
    // Private plays are to be left out here, which must not remove the row: a plain list has no
    // play records to judge it by.
    ASSERT_TRUE(list->exportHtmlTrackList(file("cols.html"), ids, true));
    const TrackListFile out(dir / "cols.html");
    ASSERT_TRUE(out.wellFormed) << out.tree;
    EXPECT_EQ(out.rows(), (std::vector<std::vector<String>>{headers, cells}));

    // The edges of the numeric columns.
    struct Edge {
        int32_t column;
        std::function<void(ContentEntryTrack&)> set;
        const char16_t* cell;
    } edges[] = {
        {22, [](ContentEntryTrack& x) { x.setRanking(255); }, u"*****"},
        {22, [](ContentEntryTrack& x) { x.setRanking(51); }, u"*"},
        {22, [](ContentEntryTrack& x) { x.setRanking(0); }, u""},
        {22, [](ContentEntryTrack& x) { x.setRanking(-1); }, u""},
        // Beyond the Part's 0..255 (a collection entry may hold any number):
        // five stars at most, where 805,032,704 gave a cell of 15.8 million.
        {22, [](ContentEntryTrack& x) { x.setRanking(256); }, u"*****"},
        {22, [](ContentEntryTrack& x) { x.setRanking(805032704); }, u"*****"},
        {22, [](ContentEntryTrack& x) { x.setRanking(INT32_MAX); }, u"*****"},
        {4, [](ContentEntryTrack& x) { x.setPlayTime(65); }, u"01:05"},
        {4, [](ContentEntryTrack& x) { x.setPlayTime(0); }, u"00:00"},
        {4, [](ContentEntryTrack& x) { x.setPlayTime(-1); }, u""},
        {5, [](ContentEntryTrack& x) { x.setUnitFloat(0.01f); }, u""},
        {5, [](ContentEntryTrack& x) { x.setUnitFloat(1.0f), x.setAttr24Float(9.5f); }, u" 9.50"},
        {6, [](ContentEntryTrack& x) { x.setTrackNumber(0); }, u""},
        {20, [](ContentEntryTrack& x) { x.setReleaseDatePacked(0); }, u""},
        {21, [](ContentEntryTrack& x) { x.setBitrate(0); }, u""},
        {23, [](ContentEntryTrack& x) { x.setPlayCount(0); }, u"0"},
    };
    // The cases work on the same track and leave their values behind, so their order matters. The
    // BPM case that expects " 9.50" sets the unit value back to 1.0, because the 0.01 of the case
    // before it would keep the cell empty.
    for (const Edge& e : edges) {
        e.set(*t);
        ASSERT_TRUE(list->exportHtmlTrackList(file("edge.html"), {e.column}, false));
        const TrackListFile edge(dir / "edge.html");
        ASSERT_EQ(edge.rows().size(), 2u);
        // An empty text here means a cell that is present but empty: the row must hold exactly one
        // string, not none.
        EXPECT_EQ(edge.rows()[1], std::vector<String>{e.cell}) << e.column << " " << toUtf8(String(e.cell));
    }
}

TEST_F(ContentListExportTest, HistoryListsShowTheirPlayRecordsAndLeaveOutPrivatePlaysWhenAsked)
{
    SmartPtr<ContentList> played = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    SmartPtr<ContentListHistory> history = historyOf(played);
    addTrack("/music/a.mp3", played)->setTitle(u"A");
    addTrack("/music/b.mp3", played)->setTitle(u"B");
    addTrack("/music/c.mp3", played)->setTitle(u"C");
    addTrack("/music/d.mp3", played)->setTitle(u"D");
    // The arguments are the row, the start in seconds, the packed date, the duration in seconds,
    // the deck and whether the play was public. 605 seconds show as 10:05 and 185 as 03:05; deck 0
    // is A. A date of 0 leaves only the space before the time.
    ASSERT_TRUE(history->setPlayRecord(0, 605.0f, 0, 185.0f, 0, 1));
    // The packed date holds the year in its upper 16 bits, then month and day in a byte each:
    // 0x07E4 is 2020, 0x0C is 12 and 0x01 is 1, shown as 2020/12/1 without a leading zero. From an
    // hour on the hours appear: 3700 seconds are 01:01:40 and 3725 are 01:02:05.
    ASSERT_TRUE(history->setPlayRecord(1, 3700.0f, 0x07E40C01u, 3725.0f, 3, 0));
    // A date whose year is 0 shows as "---" even though month and day are set. Zero seconds are a
    // valid time, 00:00, and a deck number without a letter, here 7, shows as "Deck -".
    ASSERT_TRUE(history->setPlayRecord(2, 0.0f, 0x00000C01u, 0.0f, 7, 1));
    // Negative times count as unknown and show as "---" instead of digits, and deck -1 leaves the
    // cell empty, in contrast to the dash for deck 7.
    ASSERT_TRUE(history->setPlayRecord(3, -5.0f, 0, -1.0f, -1, 1));
    const std::vector<int32_t> columns = {1, 2, 0, 28, 29, 30};
    const std::vector<String> header = {u"Num.", u"Title", u"Played Public", u"Start Time", u"Duration", u"Deck"};
    const std::vector<String> a = {u"1", u"A", u"yes", u" 10:05", u"03:05", u"Deck A"};
    const std::vector<String> b = {u"2", u"B", u"no", u"2020/12/1 01:01:40", u"01:02:05", u"Deck D"};
    const std::vector<String> c = {u"3", u"C", u"yes", u"--- 00:00", u"00:00", u"Deck -"};
    const std::vector<String> d = {u"4", u"D", u"yes", u" ---", u"---", u""};

    ASSERT_TRUE(played->exportHtmlTrackList(file("all.html"), columns, false));
    const TrackListFile all(dir / "all.html");
    ASSERT_TRUE(all.wellFormed) << all.tree;
    EXPECT_EQ(all.rows(), (std::vector<std::vector<String>>{header, a, b, c, d}));

    ASSERT_TRUE(played->exportHtmlTrackList(file("public.html"), columns, true));
    const TrackListFile publicOnly(dir / "public.html");
    // B was played with the public flag 0 and is gone, but C and D keep the numbers 3 and 4: the
    // first column gives the row in the list, not the position in the exported table.
    EXPECT_EQ(publicOnly.rows(), (std::vector<std::vector<String>>{header, a, c, d}));
}

TEST_F(ContentListExportTest, MarkupAndUnusualTextsInCellsKeepTheTreeWellFormed)
{
    // The zero character is added as a String of length 1 because a literal would end at it. The
    // two surrogates are kept apart by other characters so that they stay halves and do not join
    // into a valid pair.
    const String texts[] = {
        u"<b>bold</b> & \"quoted\" 'single' ]]> <!-- -->",
        String(u"ctl\x01\x02\x1F\x7F tab\tend") + String(1, u'\0') + u"after",
        u"\U0001F3B5 note \u00E9",
        String(u"half ") + char16_t(0xD800) + u" pair " + char16_t(0xDC01) + u" " + char16_t(0xFFFE),
        String(100000, u'w'),
    };
    // Characters that XML 1.0 does not allow, namely most control characters, lone surrogates and
    // U+FFFE, each become one U+FFFD, and the text after them is kept. The tab, 0x7F and the
    // proper surrogate pair of the note are allowed and pass unchanged.
    const String expected[] = {
        u"<b>bold</b> & \"quoted\" 'single' ]]> <!-- -->",
        String(u"ctl\uFFFD\uFFFD\uFFFD\x7F tab\tend\uFFFD") + u"after",
        u"\U0001F3B5 note \u00E9",
        u"half \uFFFD pair \uFFFD \uFFFD",
        String(100000, u'w'),
    };
    std::vector<SmartPtr<ContentEntryTrack>> titled;
    for (const String& text : texts) {
        // The entries are kept so that the long title can later be compared with what the track
        // really stored, not with the 100,000 letters it was given.
        titled.push_back(addTrack("/m/" + std::to_string(list->rowCount()) + ".mp3"));
        titled.back()->setTitle(text);
    }
    // A file name that is no UTF-8 and holds markup.
    addTrack("/m/<i>\xE9&amp;.mp3")->setTitle(u"x");
    ASSERT_TRUE(list->exportHtmlTrackList(file("odd <name> & \xE9.html"), {2, 14}, false));
    const TrackListFile out(dir / "odd <name> & \xE9.html");
    ASSERT_TRUE(out.wellFormed) << out.tree.substr(0, 2000);
    EXPECT_EQ(out.bytes.find('\0'), std::string::npos);
    const auto rows = out.rows();
    // One header row, five titled tracks and the track with markup in its file name.
    ASSERT_EQ(rows.size(), 7u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1][0], expected[i]) << i;
    // The track keeps as much of a long text as the collection allows.
    EXPECT_EQ(rows[5][0], titled[4]->getTitle());
    EXPECT_GT(titled[4]->getTitle().size(), 1000u);
    // The "&amp;" of the file name has to come back literally. If its ampersand were written
    // without escaping, the parser would read it as a plain "&" and the path would be wrong
    // although the document is well-formed.
    EXPECT_EQ(rows[6][1], u"/m/<i>\uFFFD&amp;.mp3");
    EXPECT_EQ(out.texts(u"title"), std::vector<String>{u"Track List odd <name> & \uFFFD"});
}

TEST_F(ContentListExportTest, TrackListFailsWhenTheFileCannotBeWritten)
{
    addTrack("/m/a.mp3");
    EXPECT_FALSE(list->exportHtmlTrackList(file("missing/x.html"), {2}, false));
    // 150 bytes cannot even hold the start of the document: the XML declaration takes at least 39
    // with its line end and the document type another 121.
    TestSupport::FileSizeLimit limit(150);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(list->exportHtmlTrackList(file("full.html"), {2}, false));
}

// A re-export that fails (a disk that fills, a rename that fails) leaves the
// file it would have replaced as it was and nothing beside it; one that
// succeeds replaces it whole and keeps its mode.
TEST_F(ContentListExportTest, AFailedExportKeepsTheFileItWouldReplace)
{
    Hcy::GP::FileReplaceCalls failRename;
    // This rename fails with the error of a move between file systems. The new content has been
    // written in full by then, so this case tests the last step of the replacement, while the full
    // disk tests the writing.
    failRename.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    // Both functions reach the fixture's list member when they are called, not when they are made.
    // They therefore export the new list that each round puts there.
    const struct {
        const char* name;
        std::function<bool(const FileName&)> exportTo;
    } kinds[] = {
        {"M3U", [&](const FileName& f) { return list->exportM3u(f, false); }},
        {"XHTML", [&](const FileName& f) { return list->exportHtmlTrackList(f, {2, 14}, false); }},
    };
    int round = 0;
    for (const auto& kind : kinds) {
        for (const bool diskFull : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (diskFull ? ", disk full" : ", rename"));
            list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
            // The manager stays the same for all four rounds, so the round number in the folder
            // gives each one tracks of its own.
            const std::string folder = "/music/" + std::to_string(round++) + "/";
            addTrack(folder + "first.mp3");
            ASSERT_TRUE(kind.exportTo(file("list.out")));
            // Only the owner may read and write, a mode that a newly created file would not
            // usually get. The check after the successful export can thus notice a replacement
            // that lost the old file's mode.
            fs::permissions(dir / "list.out", fs::perms::owner_read | fs::perms::owner_write);
            const std::string before = readBytes(dir / "list.out");
            // The directory's names are recorded before the failing export, so a temporary file
            // left behind shows up as an extra name.
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());

            for (int i = 0; i < 200; ++i) addTrack(folder + std::to_string(i) + std::string(100, 'x') + ".mp3");
            {
                // The optional sets the limit in the disk-full rounds only and lifts it at the
                // closing brace. For M3U the old file has 19 bytes, so 219 are allowed, while the
                // 200 added rows need over 22,000.
                std::optional<TestSupport::FileSizeLimit> full;
                if (diskFull) {
                    full.emplace(rlim_t(before.size() + 200));
                    ASSERT_TRUE(full->ok());
                }
                Hcy::GP::setFileReplaceCalls(diskFull ? nullptr : &failRename);
                // EXPECT, not ASSERT: a failing ASSERT would leave the test at once and skip the
                // reset below, and later exports would still use the replaced calls of a local
                // object that no longer exists.
                EXPECT_FALSE(kind.exportTo(file("list.out")));
                Hcy::GP::setFileReplaceCalls(nullptr);
            }
            EXPECT_EQ(readBytes(dir / "list.out"), before);
            std::set<std::string> after;
            for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename().string());
            EXPECT_EQ(after, names);

            // The same list now exports to the same name, which shows that the failure came from
            // the limit or the rename and not from the rows. The size check after it confirms that
            // the content really exceeds what the limit allowed.
            ASSERT_TRUE(kind.exportTo(file("list.out")));
            EXPECT_GT(readBytes(dir / "list.out").size(), before.size() + 200);
            EXPECT_EQ(fs::status(dir / "list.out").permissions(), fs::perms::owner_read | fs::perms::owner_write);
            // The file is removed so that the next round's first export creates it anew instead of
            // replacing one.
            fs::remove(dir / "list.out");
        }
    }
}

} // namespace
