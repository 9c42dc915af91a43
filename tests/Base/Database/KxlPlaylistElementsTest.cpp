// The playlist tree in the collection file: folders, lists and their rows
// written and read back, history rows with their play records, the
// manager's own lists left out, and what the reader refuses.

#include "Base/Database/KxlPlaylistElements.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;

// Builds playlists in two ways: through a manager that already holds three tracks, or from a
// hand-written document that is then read. Rows are compared by the full path of their entries.
class KxlPlaylists : public KxlFixture {
protected:
    // The collection with three tracks.
    SmartPtr<ContentCollectionMgr> withTracks()
    {
        auto manager = newManager();
        // The empty callback leaves each stored track as it is; the playlist tests need only its
        // location.
        for (const char* at : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}) store(manager, at, [](ContentEntryTrack&) {});
        return manager;
    }
    // Used as a lookup: the tests rely on a path that store has registered giving the same id
    // again, which lookupEntry then takes.
    static uint32_t idOf(const std::string& at) { return LocationRegistry::instance().addLocation(path(at)); }
    // The paths of a list's rows.
    static std::vector<std::string> rowsOf(const SmartPtr<ContentList>& list)
    {
        std::vector<std::string> rows;
        // A missing list gives no rows, just like an empty one, so tests that must tell the two
        // apart check the pointer first.
        if (!list) return rows;
        for (int32_t r = 0; r < list->rowCount(); ++r) {
            auto entry = list->getEntry(r);
            // A row without an entry still takes a place in the result, so the row count stays
            // true.
            rows.push_back(entry ? Hcy::GP::toUtf8(entry->getLocation().fullPath()) : "?");
        }
        return rows;
    }
    // Puts the given nodes below $ROOT, after a collection that holds only a.mp3 and b.mp3. A key
    // for any other path has no track unless the manager already has one.
    std::string playlistsDocument(const std::string& tree, const std::string& version = "14")
    {
        return document("<COLLECTION><ENTRY><LOCATION VOLUME=\"\" DIR=\"//m//\" FILE=\"a.mp3\"></LOCATION></ENTRY>"
                        "<ENTRY><LOCATION VOLUME=\"\" DIR=\"//m//\" FILE=\"b.mp3\"></LOCATION></ENTRY>"
                        "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>" +
                            tree + "</SUBNODES></NODE></PLAYLISTS>\n",
                        version);
    }
    // The key is inserted as written, so the caller has to escape it: in version 14 "//m//a.mp3"
    // stands for /m/a.mp3.
    static std::string key(const std::string& k) { return "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + k + "\"/></ENTRY>"; }
};

TEST_F(KxlPlaylists, ASpecialTopLevelListIsLeftOutAndNamesBeginningWithDollarAreKept)
{
    auto manager = withTracks();
    // Gives the manager its own top-level $COLLECTION list, the one that must not be written.
    manager->setCollectionListEnabled(true);
    auto party = manager->createList(ContentListTypePlain, u"Party", false, String());
    party->insertEntry(manager->lookupEntry(idOf("/m/b.mp3")), -1, false, false, nullptr, 0);
    ASSERT_TRUE(manager->createFolder(u"$Crate"));
    ASSERT_TRUE(manager->createList(ContentListTypePlain, u"$Crate\\$COLLECTION", false, String()));
    ASSERT_TRUE(manager->createList(ContentListTypePlain, u"$mine", false, String()));
    const std::string text = write(manager);
    // The three are Party, $Crate and $mine. The count leaves out the manager's own list as well.
    EXPECT_NE(text.find("<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"3\">"), std::string::npos)
        << text;
    // The user's list inside $Crate has the same name and is written, so the search includes the
    // three entries that only the manager's own list would have.
    EXPECT_EQ(text.find("NAME=\"$COLLECTION\"><PLAYLIST ENTRIES=\"3\""), std::string::npos) << text;
    EXPECT_NE(text.find("<NODE TYPE=\"PLAYLIST\" NAME=\"Party\"><PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\">"
                        "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"//m//b.mp3\"></PRIMARYKEY>\n</ENTRY>\n"),
              std::string::npos)
        << text;

    auto again = newManager();
    ASSERT_EQ(read(again, file("out.kxl")), "");
    EXPECT_EQ(rowsOf(again->getListByPath(u"Party")), std::vector<std::string>{"/m/b.mp3"});
    // Nested and user "$" nodes are themselves, not flattened to the top.
    ASSERT_NE(again->findByKey(u"$Crate"), nullptr);
    EXPECT_EQ(again->findByKey(u"$Crate")->kind(), PlaylistTreeNode::Folder);
    EXPECT_NE(again->getListByPath(u"$Crate\\$COLLECTION"), nullptr);
    EXPECT_NE(again->getListByPath(u"$mine"), nullptr);
    // This manager never switched its collection list on, so a top-level list of that name could
    // only have come from the file.
    EXPECT_EQ(again->getListByPath(u"$COLLECTION"), nullptr);
}

TEST_F(KxlPlaylists, FoldersAndListKindsAreRebuiltFromTheNestedNodes)
{
    // COUNT says 9 while five nodes follow, and the read succeeds all the same. SET and a
    // lower-case list both become plain lists, and PROTOCOL becomes a history.
    const FileName from = writeText(
        "tree.kxl",
        playlistsDocument("<NODE TYPE=\"FOLDER\" NAME=\"A\"><SUBNODES COUNT=\"9\">"
                          "<NODE TYPE=\"PLAYLIST\" NAME=\"B\"><PLAYLIST TYPE=\"SET\">" +
                          key("//m//a.mp3") + "</PLAYLIST></NODE>" +
                          "<NODE TYPE=\"PLAYLIST\" NAME=\"C\"><PLAYLIST TYPE=\"list\"></PLAYLIST></NODE>"
                          "<NODE TYPE=\"PLAYLIST\" NAME=\"D\"><PLAYLIST TYPE=\"PROTOCOL\"></PLAYLIST></NODE>"
                          "<NODE TYPE=\"FOLDER\" NAME=\"Empty\"><SUBNODES/></NODE>"
                          "<NODE TYPE=\"FOLDER\" NAME=\"Nothing\"></NODE>"
                          "</SUBNODES></NODE>"));
    auto manager = newManager();
    ASSERT_EQ(read(manager, from), "");
    ASSERT_NE(manager->findByKey(u"A"), nullptr);
    EXPECT_EQ(manager->findByKey(u"A")->kind(), PlaylistTreeNode::Folder);
    auto b = manager->getListByPath(u"A\\B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getKind(), ContentListTypePlain);
    EXPECT_EQ(b->getPath(), String(u"A\\B"));
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"/m/a.mp3"});
    EXPECT_EQ(manager->getListByPath(u"A\\C")->getKind(), ContentListTypePlain);
    EXPECT_EQ(manager->getListByPath(u"A\\D")->getKind(), ContentListTypeHistory);
    // An empty SUBNODES element is enough to make a folder.
    EXPECT_NE(manager->findByKey(u"A\\Empty"), nullptr);
    // A NODE without a child element makes nothing.
    EXPECT_EQ(manager->findByKey(u"A\\Nothing"), nullptr);
}

TEST_F(KxlPlaylists, HistoryRowsCarryTheirPlayRecordsAndAPlainListIgnoresThem)
{
    auto manager = withTracks();
    auto history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    // Play records can be set only through the history type, so the test stops here if the manager
    // made another kind of list.
    auto* records = dynamic_cast<ContentListHistory*>(history.get());
    ASSERT_NE(records, nullptr);
    // The same track is played twice, so a record has to belong to its row and not to its track.
    const char* order[] = {"/m/c.mp3", "/m/a.mp3", "/m/c.mp3"};
    for (int32_t r = 0; r < 3; ++r) {
        // A row of -1 appends, so r is the index of the new row when its record is set on the next
        // line.
        history->insertEntry(manager->lookupEntry(idOf(order[r])), -1, false, false, nullptr, 0);
        // The date packs day, month and year: 7 + 256 * 3 + 65536 * 2024 is 132645639, the
        // STARTDATE in the text below. The fractions .5 and .25 are exact in a float, so they are
        // written without rounding.
        records->setPlayRecord(r, 3600.5f + float(r), uint32_t(7 + 256 * 3 + 65536 * 2024), 180.25f, r, r == 1);
    }
    const std::string text = write(manager);
    // The search covers the whole first row, including the order of its attributes, which is
    // alphabetical.
    EXPECT_NE(text.find("<NODE TYPE=\"PLAYLIST\" NAME=\"HISTORY\"><PLAYLIST ENTRIES=\"3\" TYPE=\"PROTOCOL\">"
                        "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"//m//c.mp3\"></PRIMARYKEY>\n"
                        "<EXTENDEDDATA DECK=\"0\" DURATION=\"180.25\" EXTENDEDTYPE=\"HistoryData\" PLAYEDPUBLIC=\"0\" "
                        "STARTDATE=\"132645639\" STARTTIME=\"3600.5\"></EXTENDEDDATA>\n</ENTRY>\n"),
              std::string::npos)
        << text;

    auto again = newManager();
    ASSERT_EQ(read(again, file("out.kxl")), "");
    auto back = again->getListByPath(u"HISTORY");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(rowsOf(back), (std::vector<std::string>{"/m/c.mp3", "/m/a.mp3", "/m/c.mp3"}));
    auto* backRecords = dynamic_cast<ContentListHistory*>(back.get());
    ASSERT_NE(backRecords, nullptr);
    for (int32_t r = 0; r < 3; ++r) {
        // Start and deck differ from row to row and only row 1 is public, so records that changed
        // places would be noticed.
        const PlayRecord& record = backRecords->playRecordAt(r);
        EXPECT_FLOAT_EQ(record.startTime, 3600.5f + float(r));
        EXPECT_EQ(record.date, uint32_t(7 + 256 * 3 + 65536 * 2024));
        EXPECT_FLOAT_EQ(record.duration, 180.25f);
        EXPECT_EQ(record.deck, r);
        EXPECT_EQ(record.playedPublic, r == 1 ? 1 : 0);
    }
}

TEST_F(KxlPlaylists, HistoryDataIsReadOnlyForTheRowItsKeyAdded)
{
    // Leaves out the duration and the start date; the history data is read without them.
    auto extended = [](const std::string& deck, const std::string& start) {
        return "<EXTENDEDDATA DECK=\"" + deck + "\" EXTENDEDTYPE=\"HistoryData\" STARTTIME=\"" + start +
               "\" PLAYEDPUBLIC=\"1\"/>";
    };
    auto entry = [&](const std::string& k, const std::string& deck, const std::string& start) {
        return "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + k + "\"/>" + extended(deck, start) + "</ENTRY>";
    };
    // The history gets a row with an unknown deck, a key whose track is not in the collection, and
    // a row whose data has no EXTENDEDTYPE. The plain list gets history data that it has no use
    // for.
    const FileName from = writeText(
        "history.kxl",
        playlistsDocument("<NODE TYPE=\"PLAYLIST\" NAME=\"H\"><PLAYLIST TYPE=\"PROTOCOL\">" +
                          entry("//m//a.mp3", "7", "10") + entry("//m//gone.mp3", "2", "99") +
                          "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"//m//b.mp3\"/>"
                          "<EXTENDEDDATA DECK=\"1\" STARTTIME=\"5\"/></ENTRY>"
                          "</PLAYLIST></NODE>"
                          "<NODE TYPE=\"PLAYLIST\" NAME=\"P\"><PLAYLIST TYPE=\"LIST\">" +
                          entry("//m//b.mp3", "1", "20") + "</PLAYLIST></NODE>"));
    // Has to exist before the read, so that it can catch the message about the dropped row.
    CollectionTest::VerboseLog log;
    auto manager = newManager();
    ASSERT_EQ(read(manager, from), "");
    auto history = manager->getListByPath(u"H");
    EXPECT_EQ(rowsOf(history), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
    auto* records = dynamic_cast<ContentListHistory*>(history.get());
    ASSERT_NE(records, nullptr);
    // DECK 7 is no deck; the dropped row's data never reaches the row before.
    EXPECT_EQ(records->playRecordAt(0).deck, -1);
    // Had the data of gone.mp3 reached this row, the start would be 99 and the deck 2.
    EXPECT_FLOAT_EQ(records->playRecordAt(0).startTime, 10.0f);
    EXPECT_EQ(records->playRecordAt(0).playedPublic, 1);
    // Without EXTENDEDTYPE the element is ignored.
    EXPECT_EQ(records->playRecordAt(1).deck, -1);
    EXPECT_FLOAT_EQ(records->playRecordAt(1).startTime, 0.0f);
    // The row itself is read as usual; only the data that follows its key has no effect in a plain
    // list.
    EXPECT_EQ(rowsOf(manager->getListByPath(u"P")), std::vector<std::string>{"/m/b.mp3"});
    // The message is checked only if the log is ready; the checks above do not depend on it. It
    // shows the decoded path, not the escaped key.
    if (log.ready()) {
        EXPECT_EQ(log.count("Ignoring playlist entry due to invalid primary key (/m/gone.mp3)"), 1u);
    }
}

TEST_F(KxlPlaylists, PlayRecordNumbersBeyondTheirTypesAreHeldToTheirRange)
{
    // The largest float is about 3.4e38. 1e39 fits a double but not a float, 1e309 fits neither,
    // and both are held at FLT_MAX. 1e-50 is too small for a float and becomes 0. The long number
    // is FLT_MAX written out in full and must come through unchanged.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"1e309", FLT_MAX},   {"-1e309", -FLT_MAX}, {"1e39", FLT_MAX},     {"-3.5e38", -FLT_MAX},
        {"1e-50", 0.0f},      {"3600.5", 3600.5f},  {"340282346638528859811704183484516925440", FLT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FileName from = writeText(
            "history.kxl",
            playlistsDocument("<NODE TYPE=\"PLAYLIST\" NAME=\"H\"><PLAYLIST TYPE=\"PROTOCOL\"><ENTRY>"
                              "<PRIMARYKEY TYPE=\"TRACK\" KEY=\"//m//a.mp3\"/><EXTENDEDDATA EXTENDEDTYPE=\"HistoryData\" "
                              "STARTTIME=\"" + std::string(c.text) + "\" DURATION=\"" + c.text +
                              "\" STARTDATE=\"99999999999\"/></ENTRY></PLAYLIST></NODE>"));
        auto manager = newManager();
        ASSERT_EQ(read(manager, from), "");
        // The smart pointer is a temporary that ends with this statement, so the raw pointer is
        // good only while the manager keeps the list.
        auto* history = dynamic_cast<ContentListHistory*>(manager->getListByPath(u"H").get());
        ASSERT_NE(history, nullptr);
        ASSERT_EQ(history->rowCount(), 1);
        const PlayRecord record = history->playRecordAt(0);
        // Compared exactly, because a held value must be the limit itself and not merely close to
        // it.
        EXPECT_EQ(record.startTime, c.value);
        EXPECT_EQ(record.duration, c.value);
        // The date is unsigned, but it is held at the largest signed 32-bit number.
        EXPECT_EQ(record.date, uint32_t(INT32_MAX));
    }
}

TEST_F(KxlPlaylists, KeysAreDecodedByTheFileVersionAndCompareCaseSensitively)
{
    auto manager = newManager();
    // The two paths differ only in the case of one letter and must stay two tracks.
    store(manager, "/home/dj/a.mp3", [](ContentEntryTrack&) {});
    store(manager, "/home/dj/A.mp3", [](ContentEntryTrack&) {});
    store(manager, "C:\\Music\\AC/DC\\song.mp3", [](ContentEntryTrack&) {});
    store(manager, "C:\\Music\\a.mp3", [](ContentEntryTrack&) {});
    // The document has no collection, so the keys can only match tracks already stored in this
    // manager.
    auto tree = [&](const std::string& rows) {
        return "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"L\">"
               "<PLAYLIST TYPE=\"LIST\">" +
               rows + "</PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS>";
    };
    // In version 14 "//" stands for "/" and "/:" for "\", so C:/:Music/:a.mp3 is C:\Music\a.mp3.
    ASSERT_EQ(read(manager, writeText("v14.kxl", document(tree(key("//home//dj//a.mp3") + key("//home//dj//A.mp3") +
                                                                   key("C:/:Music/:a.mp3"))))),
              "");
    EXPECT_EQ(rowsOf(manager->getListByPath(u"L")),
              (std::vector<std::string>{"/home/dj/a.mp3", "/home/dj/A.mp3", "C:\\Music\\a.mp3"}));
    // In version 12 a single "/" is "\" and "//" is "/", so the same marks mean something else.
    // The list has one row afterwards, which shows that reading L again replaces its rows.
    ASSERT_EQ(read(manager, writeText("v12.kxl", document(tree(key("C:/Music/AC//DC/song.mp3")), "12"))), "");
    EXPECT_EQ(rowsOf(manager->getListByPath(u"L")), (std::vector<std::string>{"C:\\Music\\AC/DC\\song.mp3"}));
}

TEST_F(KxlPlaylists, AQueryListHoldsExactlyItsRowsAcrossSaves)
{
    auto manager = withTracks();
    // The manager's own list is on here and in the later rounds, so the query list is read and
    // saved beside a list of all tracks.
    manager->setCollectionListEnabled(true);
    const FileName from = writeText(
        "dynamic.kxl", playlistsDocument("<NODE TYPE=\"PLAYLIST\" NAME=\"Q\"><PLAYLIST TYPE=\"DYNAMIC\">" +
                                         key("//m//b.mp3") + "</PLAYLIST></NODE>"));
    ASSERT_EQ(read(manager, from), "");
    auto list = manager->getListByPath(u"Q");
    ASSERT_NE(list, nullptr);
    // DYNAMIC gives a list of its own kind, yet its rows are the ones in the file: b.mp3 alone,
    // although a.mp3 is in the collection too.
    EXPECT_EQ(list->getKind(), ContentListTypeDynamic);
    EXPECT_EQ(rowsOf(list), std::vector<std::string>{"/m/b.mp3"});
    // Saved and read again, twice: the rows do not grow.
    for (int round = 0; round < 2; ++round) {
        write(manager, "round.kxl");
        auto again = newManager();
        again->setCollectionListEnabled(true);
        ASSERT_EQ(read(again, file("round.kxl")), "");
        EXPECT_EQ(rowsOf(again->getListByPath(u"Q")), std::vector<std::string>{"/m/b.mp3"}) << round;
        // The next round saves what this one has read, so a row added by saving or reading would
        // be carried on and show up.
        manager = again;
    }
}

TEST_F(KxlPlaylists, EveryMalformedTreeEndsTheReadWithItsMessage)
{
    // A node needs a type in capitals and a name that is not empty, and its child has to fit the
    // type: SUBNODES for a folder, PLAYLIST for a list. A row needs an ENTRY with a key whose type
    // is TRACK. Breaking one of these rules fails the whole read instead of skipping the node.
    struct Case {
        std::string tree;
        std::string error;
    } cases[] = {
        {"<NODE NAME=\"x\"><SUBNODES/></NODE>", "missing node type in ListStructureWrapper"},
        {"<NODE TYPE=\"folder\" NAME=\"x\"><SUBNODES/></NODE>", "missing node type in ListStructureWrapper"},
        {"<NODE TYPE=\"FOLDER\"><SUBNODES/></NODE>", "missing node name in ListStructureWrapper"},
        {"<NODE TYPE=\"FOLDER\" NAME=\"\"><SUBNODES/></NODE>", "missing element name in ListStruct"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><SUBNODES/></NODE>", "type mismatch in ListStructureWrapper"},
        {"<NODE TYPE=\"FOLDER\" NAME=\"x\"><PLAYLIST TYPE=\"LIST\"/></NODE>", "type mismatch in ListStructureWrapper"},
        {"<NODE TYPE=\"FOLDER\" NAME=\"x\"><OTHER/></NODE>", "unknown type in ListStructureWrapper"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><PLAYLIST/></NODE>", "could not create content list"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY KEY=\"//m//a.mp3\"/>"
         "</ENTRY></PLAYLIST></NODE>",
         "missing xml attribute in playlist"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY TYPE=\"FOLDER\" "
         "KEY=\"//m//a.mp3\"/></ENTRY></PLAYLIST></NODE>",
         "missing xml attribute in playlist"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><PLAYLIST TYPE=\"LIST\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\"/></ENTRY>"
         "</PLAYLIST></NODE>",
         "missing xml attribute in playlist"},
        {"<NODE TYPE=\"PLAYLIST\" NAME=\"x\"><PLAYLIST TYPE=\"LIST\"><ROW/></PLAYLIST></NODE>",
         "node type mismatch in endElement: expected \"ENTRY\", found \"ROW\""},
        {"<LEAF TYPE=\"FOLDER\" NAME=\"x\"/>", "node type mismatch in endElement: expected \"NODE\", found \"LEAF\""},
    };
    for (const Case& c : cases) {
        // A new manager for each case keeps a tree left by one failed read out of the next.
        auto manager = newManager();
        EXPECT_EQ(read(manager, writeText("bad.kxl", playlistsDocument(c.tree))), c.error) << c.tree;
    }
}

TEST_F(KxlPlaylists, TheTreeIsAtMost256LevelsDeep)
{
    // Builds one chain of folders, all named f, each inside the one before. Opening and closing
    // tags are collected side by side, so they match for any number of levels.
    auto nested = [](int32_t levels) {
        std::string open, close;
        for (int32_t i = 0; i < levels; ++i) {
            open += "<NODE TYPE=\"FOLDER\" NAME=\"f\"><SUBNODES>";
            close += "</SUBNODES></NODE>";
        }
        return open + close;
    };
    auto manager = newManager();
    // $ROOT does not count as a level: 256 folders below it are still accepted.
    ASSERT_EQ(read(manager, writeText("deep.kxl", playlistsDocument(nested(256)))), "");
    String deepest = u"f";
    // Starts at 1 because the first f is already there, which makes 256 names in the path.
    for (int32_t i = 1; i < 256; ++i) deepest += u"\\f";
    EXPECT_NE(manager->findByKey(deepest), nullptr);
    // The manager refuses a level more, whichever way it is asked.
    EXPECT_FALSE(manager->createFolder(deepest + u"\\g"));
    EXPECT_EQ(manager->createList(ContentListTypePlain, deepest + u"\\g", false, String()), nullptr);
    // Makes h as well as i, so h can be moved with a child inside.
    ASSERT_TRUE(manager->createFolder(u"h\\i"));
    // The path already has 256 levels, so h would become the 257th.
    EXPECT_FALSE(manager->moveNode(u"h", deepest + u"\\h"));
    // Moving the same folder to the second level works, so it was the depth that was refused and
    // not the node.
    EXPECT_TRUE(manager->moveNode(u"h", u"f\\h"));
    // Written and read back whole.
    write(manager, "deep-out.kxl");
    auto again = newManager();
    EXPECT_EQ(read(again, file("deep-out.kxl")), "");
    EXPECT_NE(again->findByKey(deepest), nullptr);

    auto deeper = newManager();
    // One level too many ends the read with an error; the tree is not quietly cut off at 256.
    EXPECT_EQ(read(deeper, writeText("deeper.kxl", playlistsDocument(nested(257)))),
              "playlist folders nested deeper than 256 levels");
}

} // namespace
