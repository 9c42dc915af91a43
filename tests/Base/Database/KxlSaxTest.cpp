// The collection file as a document: its framing, the root and top-level
// elements, the music folders, the COLLECTION's commit and progress, and
// what the reader refuses.

#include "Base/Database/KxlSax.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;

using KxlDocument = KxlFixture;

// std::getline drops the newline and yields no extra empty string after a final one, so text
// ending in "\n" and the same text without it give equal vectors. A caller that cares about the
// last newline has to check it separately.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(KxlDocument, AnEmptyCollectionWritesTheFramingLineByLine)
{
    auto manager = newManager();
    const std::string text = write(manager);
    // Comparing whole lines pins the line breaks as well as the tags: HEAD shares the line of the
    // KXL start tag, and SUBNODES shares the line of its NODE, while the closing tags of NODE,
    // PLAYLISTS and KXL each stand alone.
    EXPECT_EQ(linesOf(text), (std::vector<std::string>{
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>",
                                 "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>",
                                 "<MUSICFOLDERS></MUSICFOLDERS>",
                                 "<COLLECTION ENTRIES=\"0\"></COLLECTION>",
                                 "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"0\"></SUBNODES>",
                                 "</NODE>",
                                 "</PLAYLISTS>",
                                 "</KXL>",
                             }));
    EXPECT_EQ(text.back(), '\n');
    // And it reads back into an empty manager.
    auto again = newManager();
    // Starting from -1, which is not the expected 14, shows that the read itself filled in the
    // version.
    int32_t version = -1;
    EXPECT_EQ(read(again, file("out.kxl"), false, &version), "");
    EXPECT_EQ(version, 14);
    EXPECT_EQ(again->getCollection()->size(), 0u);
}

// The version reaches the caller even when the read fails, so an unsupported file can still be
// reported with its number. A missing attribute leaves 14 and is told apart by the error alone.
TEST_F(KxlDocument, RootErrorsAndTheVersionKeptForTheCaller)
{
    // Each row is a root element without children, with the error text and the version the caller
    // must get. Text that is no number counts as 0, and 0, -3 and 13 are all accepted; 15 and the
    // largest int32_t are refused, so the limit is an upper one.
    struct Case {
        const char* start;
        const char* end;
        const char* error;
        int32_t version;
    } cases[] = {
        {"<KXL>", "</KXL>", "missing kxl version", 14},
        {"<KXL VERSION=\"15\">", "</KXL>", "unsupported version", 15},
        {"<KXL VERSION=\"2147483647\">", "</KXL>", "unsupported version", 2147483647},
        {"<KXL VERSION=\"abc\">", "</KXL>", "", 0},
        {"<KXL VERSION=\"-3\">", "</KXL>", "", -3},
        {"<KXL VERSION=\"13\">", "</KXL>", "", 13},
        {"<COLLECTION VERSION=\"14\">", "</COLLECTION>",
         "SaxParser: root element has the wrong type: expected \"KXL\", found \"COLLECTION\"", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const FileName f =
            writeText("root.kxl", std::string(SaxSerializationHelper::kXmlHeaderLine) + c.start + c.end + "\n");
        auto manager = newManager();
        // Reset for each row, so a version left over from the previous row can't satisfy the
        // check.
        int32_t version = -1;
        EXPECT_EQ(read(manager, f, false, &version), c.error);
        EXPECT_EQ(version, c.version);
    }
}

// Strictness depends on the level: an unknown child of the root, HEAD, MUSICFOLDERS, MUSICFOLDER
// or COLLECTION ends the read with an error, while inside an ENTRY it is passed over. Unknown
// attributes, as on HEAD, and a repeated HEAD are accepted.
TEST_F(KxlDocument, UnknownElementsFailUnderTheRootButAreSkippedInATrack)
{
    // The FOLDER row fails differently from the other wrong names: its start tag gets through and
    // the mismatch is raised at the end tag, hence the other message.
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"<HEAD COMPANY=\"x\"><NOTE></NOTE></HEAD>", "SaxParser: no handler found for nodes of type \"NOTE\""},
        {"<EXTRA></EXTRA>", "SaxParser: no handler found for nodes of type \"EXTRA\""},
        {"<MUSICFOLDERS><MUSICFOLDER></MUSICFOLDER></MUSICFOLDERS>", "missing dir attribute in musicfolder"},
        {"<MUSICFOLDERS><MUSICFOLDER DIR=\"/m/\"><X></X></MUSICFOLDER></MUSICFOLDERS>",
         "SaxParser: no handler found for nodes of type \"X\""},
        {"<MUSICFOLDERS><FOLDER DIR=\"/m/\"></FOLDER></MUSICFOLDERS>",
         "node type mismatch in endElement: expected \"MUSICFOLDER\", found \"FOLDER\""},
        {"<COLLECTION><TRACK></TRACK></COLLECTION>", "SaxParser: no handler found for nodes of type \"TRACK\""},
        {"<HEAD ANYTHING=\"1\"></HEAD><HEAD></HEAD>", ""},
        // A child a track does not know goes with its whole subtree.
        {"<COLLECTION><ENTRY TITLE=\"t\"><FUTURE A=\"1\"><DEEPER><X></X></DEEPER></FUTURE>"
         "<LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY></COLLECTION>",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto manager = newManager();
        EXPECT_EQ(read(manager, writeText("u.kxl", document(c.body))), c.error);
    }
    // The loop checks errors alone, so the skipping case is read once more to look at the track.
    // The index 7 picks the last row, the one with FUTURE; a row inserted above it shifts that
    // index.
    auto manager = newManager();
    ASSERT_EQ(read(manager, writeText("u.kxl", document(cases[7].body))), "");
    SmartPtr<ContentEntryTrack> track = onlyTrack(manager);
    ASSERT_TRUE(track);
    // The title comes from before the skipped subtree and the location from after it, so both
    // being right shows that reading resumed at the correct depth.
    EXPECT_EQ(track->getTitle(), u"t");
    // The DIR attribute doubles its separators: "//m//" with FILE "a.mp3" becomes "/m/a.mp3".
    EXPECT_EQ(track->getLocation().fullPath(), u"/m/a.mp3");
}

// Unlike the DIR of a LOCATION, the DIR of a MUSICFOLDER is kept character for character: doubled
// slashes stay and a missing final slash is not added.
TEST_F(KxlDocument, MusicFoldersAppendAsTheyStandAndRoundTrip)
{
    auto manager = newManager();
    const std::string folders = "<MUSICFOLDERS><MUSICFOLDER DIR=\"/home/dj/Music/\"></MUSICFOLDER>\n"
                                "<MUSICFOLDER DIR=\"/mnt/a &amp; b//c\"></MUSICFOLDER>\n</MUSICFOLDERS>\n";
    // The same two-folder element is given twice in one document, so four list items show that a
    // second MUSICFOLDERS appends and that duplicates are kept.
    ASSERT_EQ(read(manager, writeText("f.kxl", document(folders + folders))), "");
    const auto& list = manager->getCollection()->getMusicFolders();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].fullPath(), u"/home/dj/Music/");
    EXPECT_EQ(list[1].fullPath(), u"/mnt/a & b//c"); // the text, not a path form
    EXPECT_EQ(list[2].fullPath(), list[0].fullPath());

    const std::string text = write(manager);
    // The ampersand is decoded on reading and must be escaped again on writing. The third line is
    // the first folder's duplicate, so writing does not merge equal folders either.
    EXPECT_NE(text.find("<MUSICFOLDERS><MUSICFOLDER DIR=\"/home/dj/Music/\"></MUSICFOLDER>\n"
                        "<MUSICFOLDER DIR=\"/mnt/a &amp; b//c\"></MUSICFOLDER>\n"
                        "<MUSICFOLDER DIR=\"/home/dj/Music/\"></MUSICFOLDER>\n"),
              std::string::npos)
        << text;

    // Clearing the manager empties the list.
    manager->clear(false);
    EXPECT_TRUE(manager->getCollection()->getMusicFolders().empty());
}

TEST_F(KxlDocument, EntriesAreWrittenInIdOrderAndFoldersOnlyCounted)
{
    // Registered z first, a last: ids run against the names' order.
    for (const char* name : {"/m/z.mp3", "/m/y.mp3", "/m/a.mp3"}) LocationRegistry::instance().addLocation(path(name));
    auto manager = newManager();
    // Stored in a third order, a, z, y, so the expected output z, y, a can come neither from
    // sorting by name nor from the order of storing.
    for (const char* name : {"/m/a.mp3", "/m/z.mp3", "/m/y.mp3"})
        store(manager, name, [](ContentEntryTrack&) {});
    SmartPtr<ContentEntry> folder = CollectionTest::makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(path("/m/"));
    ASSERT_TRUE(manager->commitChange(folder, 0));
    // Three tracks and one folder entry: the folder counts towards the collection's size.
    ASSERT_EQ(manager->getCollection()->size(), 4u);

    const std::string text = write(manager);
    // The attribute gives the collection's size, 4, although just three ENTRY elements follow. A
    // reader can't take it as the exact number of elements.
    EXPECT_NE(text.find("<COLLECTION ENTRIES=\"4\">"), std::string::npos);
    const size_t z = text.find("FILE=\"z.mp3\""), y = text.find("FILE=\"y.mp3\""), a = text.find("FILE=\"a.mp3\"");
    // Checking a alone is enough. npos is the largest size_t, so once a is found, the two
    // comparisons below could not both hold if z or y were missing.
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(z, y);
    EXPECT_LT(y, a);
    size_t entries = 0;
    // The opening bracket in the pattern keeps the ENTRIES attribute and the closing tags out of
    // the count.
    for (size_t at = text.find("<ENTRY"); at != std::string::npos; at = text.find("<ENTRY", at + 1)) ++entries;
    EXPECT_EQ(entries, 3u);
}

// Listeners get one notification for the whole element and a limited number of progress reports,
// however many tracks it holds.
TEST_F(KxlDocument, ACollectionIsOneCommitWithProgressAtMostTwoHundredTimes)
{
    constexpr int kTracks = 1000;
    std::string entries;
    for (int i = 0; i < kTracks; ++i)
        entries += "<ENTRY TITLE=\"t" + std::to_string(i) + "\"><LOCATION DIR=\"//m//\" FILE=\"" +
                   std::to_string(i) + ".mp3\" VOLUME=\"\"></LOCATION>\n</ENTRY>\n";
    const FileName f =
        writeText("p.kxl", document("<COLLECTION ENTRIES=\"" + std::to_string(kTracks) + "\">" + entries +
                                    "</COLLECTION>\n"));
    auto manager = newManager();
    // The sink is registered by address and is destroyed before the manager, which was declared
    // earlier, so it is taken off again after the read.
    RecordingSink sink;
    manager->addSink(&sink);
    ASSERT_EQ(read(manager, f), "");
    manager->removeSink(&sink);

    EXPECT_EQ(manager->getCollection()->size(), size_t(kTracks));
    // The commit ends with the element: the listeners hear of every track once.
    ASSERT_EQ(sink.entryNotifications.size(), 1u);
    // The notification is a set of location ids, so its size of 1000 means that many different
    // tracks.
    EXPECT_EQ(sink.entryNotifications[0].size(), size_t(kTracks));

    ASSERT_FALSE(sink.progress.empty());
    EXPECT_LE(sink.progress.size(), 200u);
    // Starting at 0 makes the first report obey the same minimum step as the later ones.
    float last = 0.0f;
    for (auto [phase, percent] : sink.progress) {
        EXPECT_EQ(phase, 0);
        // The step must be strictly more than half a percent. That is where the limit comes from:
        // 200 such steps would add up to more than 100. With 1000 tracks one track is worth 0.1
        // percent, so several pass between two reports.
        EXPECT_GT(percent - last, 0.5f);
        EXPECT_LE(percent, 100.0f);
        last = percent;
    }

    // Writing reports phase 1 the same way.
    RecordingSink writing;
    manager->addSink(&writing);
    write(manager);
    manager->removeSink(&writing);
    ASSERT_FALSE(writing.progress.empty());
    EXPECT_LE(writing.progress.size(), 200u);
    for (auto [phase, percent] : writing.progress) EXPECT_EQ(phase, 1);
    // Reports stop short of 100 when the last step is small.
    EXPECT_GT(writing.progress.back().second, 99.0f);
    EXPECT_LE(writing.progress.back().second, 100.0f);

    // No progress without a count, or with a count of 0.
    for (const char* head : {"<COLLECTION>", "<COLLECTION ENTRIES=\"0\">", "<COLLECTION ENTRIES=\"x\">"}) {
        // The count serves the progress alone: with none, with 0 or with text that is no number,
        // all 1000 tracks are still read.
        SCOPED_TRACE(head);
        auto other = newManager();
        RecordingSink quiet;
        other->addSink(&quiet);
        ASSERT_EQ(read(other, writeText("q.kxl", document(head + entries + "</COLLECTION>\n"))), "");
        other->removeSink(&quiet);
        EXPECT_TRUE(quiet.progress.empty());
        EXPECT_EQ(other->getCollection()->size(), size_t(kTracks));
    }
}

// A second COLLECTION under the same root adds to the first and does not replace it. The two files
// differ, so neither track overwrites the other.
TEST_F(KxlDocument, TwoCollectionsAddBothSetsOfTracks)
{
    const std::string one = "<COLLECTION><ENTRY><LOCATION DIR=\"//m//\" FILE=\"1.mp3\" VOLUME=\"\"></LOCATION>"
                            "</ENTRY></COLLECTION>";
    const std::string two = "<COLLECTION><ENTRY><LOCATION DIR=\"//m//\" FILE=\"2.mp3\" VOLUME=\"\"></LOCATION>"
                            "</ENTRY></COLLECTION>";
    auto manager = newManager();
    ASSERT_EQ(read(manager, writeText("two.kxl", document(one + two))), "");
    EXPECT_EQ(manager->getCollection()->size(), 2u);
}

TEST_F(KxlDocument, ATruncatedEntryIsDroppedAndTheCommitStillEnds)
{
    // The text stops inside an attribute name of the second track's cue. The first ENTRY has its
    // end tag by then and the second does not, which decides which of them is kept.
    const std::string whole = std::string(SaxSerializationHelper::kXmlHeaderLine) +
                              "<KXL VERSION=\"14\"><COLLECTION ENTRIES=\"2\">"
                              "<ENTRY TITLE=\"one\"><LOCATION DIR=\"//m//\" FILE=\"1.mp3\" VOLUME=\"\"></LOCATION>\n"
                              "</ENTRY>\n"
                              "<ENTRY TITLE=\"two\"><LOCATION DIR=\"//m//\" FILE=\"2.mp3\" VOLUME=\"\"></LOCATION>\n"
                              "<CUE_V2 NAME=\"x\" DISPL_ORDER=\"0\" TYPE=\"0\" STA";
    auto manager = newManager();
    RecordingSink sink;
    manager->addSink(&sink);
    EXPECT_EQ(read(manager, writeText("cut.kxl", whole)), "errors during parse with SAX");
    manager->removeSink(&sink);
    SmartPtr<ContentEntryTrack> track = onlyTrack(manager);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->getTitle(), u"one");
    ASSERT_EQ(sink.entryNotifications.size(), 1u); // COLLECTION ended its commit
    // The notification names the finished track alone; the dropped one leaves no id behind.
    EXPECT_EQ(sink.entryNotifications[0], std::set<uint32_t>{track->getLocationId()});
}

TEST_F(KxlDocument, AnAbortedReadEndsQuietlyAfterTheNextEndTag)
{
    std::string entries;
    for (int i = 0; i < 5; ++i)
        entries += "<ENTRY><LOCATION DIR=\"//m//\" FILE=\"" + std::to_string(i) +
                   ".mp3\" VOLUME=\"\"></LOCATION></ENTRY>\n";
    const FileName f = writeText("abort.kxl", collectionDocument(entries));
    auto manager = newManager();
    // The root node is built by hand because the abort flag is passed to the reading function
    // directly.
    KxlSax::KxlRootNode root(manager, f, 14, false);
    // Set from the start: the read stops after the first end tag (the first
    // LOCATION), inside the first track, which is dropped.
    volatile uint8_t abort = 1;
    RecordingSink sink;
    manager->addSink(&sink);
    // An abort is not an error: unlike the cut file, which is reported as a failed parse, it
    // returns without an exception.
    EXPECT_NO_THROW(SaxSerializationHelper::readNodeTreeAbortable(f, &root, &abort));
    manager->removeSink(&sink);
    EXPECT_EQ(manager->getCollection()->size(), 0u);
}

} // namespace

namespace {

// Every indexed table of the two managers holds the same values at the same
// positions, finds each entry at the same position and sorts alike.
void expectSameTables(const SmartPtr<ContentCollectionMgr>& bulk, const SmartPtr<ContentCollectionMgr>& single,
                      std::vector<uint32_t>& ids)
{
    // References to the live tables, so both managers must outlive the comparison.
    CollectionTableSet& a = bulk->getCollection()->tables();
    CollectionTableSet& b = single->getCollection()->tables();
    // An output as well: the callers go on to use the location ids collected here, in the order of
    // the bulk manager's entries. The same ids look up entries in both managers, which relies on a
    // file having the same location id in each.
    ids.clear();
    for (const SmartPtr<ContentEntry>& entry : bulk->getCollection()->entriesInOrder())
        ids.push_back(entry->getLocationId());
    for (int32_t k = 0; k < CollectionTableSet::kIndexedTables; ++k)
        EXPECT_EQ(a.indexedTable(k).countValues(), b.indexedTable(k).countValues()) << k;
    for (int32_t k = 0; k < CollectionTableSet::kTextTables; ++k) {
        const CollectionTextTable& x = *a.textTable(k);
        const CollectionTextTable& y = *b.textTable(k);
        // The loop below runs to x's count and reads y at the same positions, so differing counts
        // must stop here. In a helper this ASSERT leaves the helper, not the test that called it.
        ASSERT_EQ(x.valuesHeld(), y.valuesHeld()) << k;
        for (uint32_t p = 0; p < x.valuesHeld(); ++p) EXPECT_EQ(x.valueAt(p), y.valueAt(p)) << k << " " << p;
        std::vector<uint32_t> rowsX, rowsY;
        for (uint32_t row = 0; row < ids.size(); ++row) {
            EXPECT_EQ(x.positionOf(ids[row]), y.positionOf(ids[row])) << k;
            rowsX.push_back(row);
        }
        // Both sorts start from the same row order, so a difference in the result comes from the
        // tables. The rows are indexes into ids, not location ids.
        rowsY = rowsX;
        x.sortPositions(ids, rowsX, true);
        y.sortPositions(ids, rowsY, true);
        EXPECT_EQ(rowsX, rowsY) << k;
    }
}

} // namespace

TEST_F(KxlDocument, ACollectionReadAtOnceIndexesAsEntriesReadOneByOne)
{
    // Case variants of a value (one value under the collation), a value
    // repeated, and an entry read again with other values.
    const char* const entries[][3] = {
        {"Beta", "ABBA", "1.mp3"},  {"abba", "Abba", "2.mp3"}, {"Alpha", "Zed", "3.mp3"},
        {"ALPHA", "abba", "4.mp3"}, {"Gamma", "zed", "5.mp3"}, {"Delta", "New", "1.mp3"},
    };
    // The same entries twice: atOnce puts them into one COLLECTION and so one commit, oneByOne
    // gives each its own COLLECTION and commit. The second form is the reference the bulk result
    // is held against.
    std::string atOnce, oneByOne;
    for (const auto& e : entries) {
        // The artist's text is used as the genre too, so a second text column goes through the
        // same case variants.
        const std::string entry = std::string("<ENTRY TITLE=\"") + e[0] + "\" ARTIST=\"" + e[1] +
                                  "\"><LOCATION DIR=\"//m//\" FILE=\"" + e[2] +
                                  "\" VOLUME=\"\"></LOCATION><INFO GENRE=\"" + e[1] + "\"></INFO></ENTRY>";
        atOnce += entry;
        oneByOne += "<COLLECTION>" + entry + "</COLLECTION>";
    }
    auto bulk = newManager(), single = newManager();
    ASSERT_EQ(read(bulk, writeText("once.kxl", document("<COLLECTION>" + atOnce + "</COLLECTION>"))), "");
    ASSERT_EQ(read(single, writeText("each.kxl", document(oneByOne))), "");

    std::vector<uint32_t> ids;
    expectSameTables(bulk, single, ids);
    // Six elements but five files: 1.mp3 is read first as Beta by ABBA and last as Delta by New,
    // and the later reading replaces the earlier one in the same entry.
    ASSERT_EQ(ids.size(), 5u);
    // The artist's first spelling holds for every variant.
    EXPECT_EQ(bulk->getCollection()->tables().textTable(0)->get(ids[1]), u"ABBA");
    for (uint32_t id : ids) {
        SmartPtr<ContentEntryTrack> x = bulk->getCollection()->getEntry(id)->asTrack();
        SmartPtr<ContentEntryTrack> y = single->getCollection()->getEntry(id)->asTrack();
        // The written text would not have to show a difference in the changed masks, so they are
        // compared entry by entry.
        EXPECT_EQ(x->getChangedMask(), y->getChangedMask()) << id;
    }
    EXPECT_EQ(write(bulk, "once-out.kxl"), write(single, "each-out.kxl"));
}

// A read large enough to index on several threads, with a track read twice
// and entries whose values repeat, indexes as reading it one entry at a
// time does.
TEST_F(KxlDocument, ALargeCollectionIndexedOnSeveralThreadsIndexesAsOneByOne)
{
    std::string atOnce, oneByOne;
    constexpr int32_t kEntries = 5000;
    // The bound is inclusive: 5001 elements for 5000 files.
    for (int32_t n = 0; n <= kEntries; ++n) {
        // The last entry reads the file of entry 1000 again, with other values.
        const int32_t file = n == kEntries ? 1000 : n;
        // The modulos make values repeat across the whole read: 37 artist numbers, 5 genres, 60
        // tempos. Every third entry spells the artist in capitals, so n = 0 gives "ARTIST 0" and n
        // = 37 gives "Artist 0", one value under the collation. Which spelling is kept depends on
        // the reading order, and indexing on several threads must still pick the same one.
        const std::string entry =
            "<ENTRY TITLE=\"Title " + std::to_string(n) + "\" ARTIST=\"" + (n % 3 ? "Artist " : "ARTIST ") +
            std::to_string(n % 37) + "\"><LOCATION DIR=\"//m//" + std::to_string(file % 50) + "//\" FILE=\"" +
            std::to_string(file) + ".mp3\" VOLUME=\"\"></LOCATION><INFO GENRE=\"Genre " + std::to_string(n % 5) +
            "\" PLAYTIME=\"" + std::to_string(n % 400) + "\" BITRATE=\"" + std::to_string(128000 + n % 3 * 64000) +
            "\"></INFO><TEMPO BPM=\"" + std::to_string(90 + n % 60) + "\"></TEMPO></ENTRY>";
        atOnce += entry;
        oneByOne += "<COLLECTION>" + entry + "</COLLECTION>";
    }
    auto bulk = newManager(), single = newManager();
    ASSERT_EQ(read(bulk, writeText("once.kxl", document("<COLLECTION>" + atOnce + "</COLLECTION>"))), "");
    ASSERT_EQ(read(single, writeText("each.kxl", document(oneByOne))), "");
    std::vector<uint32_t> ids;
    expectSameTables(bulk, single, ids);
    // The repeated file adds no entry, so the count is 5000 and not 5001.
    ASSERT_EQ(ids.size(), size_t(kEntries));
    // The written documents cover what the tables don't compare, such as the order of the entries
    // and the values as they are put out.
    EXPECT_EQ(write(bulk, "once-out.kxl"), write(single, "each-out.kxl"));
}
