// The forms of older collection files: the top-level playlist, cue points
// as CUE attributes and POINT elements, loops as LOOP elements, and the
// older escapings.

#include "Base/Database/KxlLegacyElements.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentList.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;

// Wraps old cue elements in a collection of one track, reads it and compares the cues field by
// field. The tests of playlists and path escapings write their own documents.
class KxlLegacy : public KxlFixture {
protected:
    // The cues of the one track an ENTRY with the children reads into.
    std::vector<ContentEntryTrackCue> cuesOf(const std::string& children, std::string* error = nullptr)
    {
        // A new manager for each call means that the only track it can hold is the one from this
        // file.
        auto manager = newManager();
        const std::string failure = read(
            manager, writeText("cues.kxl", collectionDocument(
                                               "<ENTRY><LOCATION VOLUME=\"\" DIR=\"//m//\" FILE=\"a.mp3\"></LOCATION>" +
                                               children + "</ENTRY>")));
        // A caller that passes no error pointer sees a failed read only through the cues it gets.
        if (error) *error = failure;
        auto track = onlyTrack(manager);
        // The cues are returned as a copy, since the manager and the track pointer end with this
        // call. No track gives an empty list.
        return track ? track->getCues() : std::vector<ContentEntryTrackCue>();
    }
    struct Expected {
        const char16_t* name;
        int32_t type;
        double start;
        double length;
        int32_t repeats;
        int32_t hotcue;
    };
    static void expectCues(const std::vector<ContentEntryTrackCue>& cues, const std::vector<Expected>& expected)
    {
        // Ends only this function, not the calling test, and keeps the loop from indexing past the
        // shorter list.
        ASSERT_EQ(cues.size(), expected.size());
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].getName(), String(expected[i].name)) << i;
            EXPECT_EQ(cues[i].getType(), expected[i].type) << i;
            EXPECT_DOUBLE_EQ(cues[i].getStart(), expected[i].start) << i;
            EXPECT_DOUBLE_EQ(cues[i].getLength(), expected[i].length) << i;
            EXPECT_EQ(cues[i].getRepeats(), expected[i].repeats) << i;
            EXPECT_EQ(cues[i].getHotcue(), expected[i].hotcue) << i;
            // The old forms carry no display order, so each cue has -1.
            EXPECT_EQ(cues[i].getDisplayOrder(), -1) << i;
        }
    }
};

TEST_F(KxlLegacy, LoopBoundsBeyondTheRangeOfTheirTypeGiveAFiniteLoop)
{
    // The length is the end less the start as read: from the lowest double
    // to the highest it would be infinite.
    const auto cues = cuesOf("<LOOPS><LOOP START=\"-1e309\" END=\"1e309\" REPEATS=\"1\"/></LOOPS>"
                             "<CUE POINT4=\"1e309\" POINT5=\"1e400\"/>");
    // One loop comes from the LOOP element and one from the CUE attributes. 1e309 is beyond the
    // largest double, about 1.8e308, so the start and the end have to be limited, and so does
    // their difference.
    ASSERT_EQ(cues.size(), 2u);
    for (const ContentEntryTrackCue& cue : cues) {
        EXPECT_TRUE(std::isfinite(cue.getStart()));
        EXPECT_TRUE(std::isfinite(cue.getLength()));
    }
}

// POINT1 makes a cue, POINT2 a fade in, POINT3 a fade out, and POINT4 with POINT5 the start and
// end of a loop. The loop is added last and gets slot 2, but the list is ordered by start, so it
// stands between 100 and 900.
TEST_F(KxlLegacy, CueAttributesMakeCuesAndTogetherOneLoop)
{
    // Each cue without a slot gets the lowest free one as it is added.
    expectCues(cuesOf("<CUE POINT1=\"100\" POINT3=\"900\" POINT4=\"500\" POINT5=\"700\"/>"),
               {{u"Cue", 0, 100, 0, 0, 0}, {u"Loop", 5, 500, 200, 0, 2}, {u"Fade Out", 2, 900, 0, 0, 1}});
    // A start below 0 is held at 0, and a loop start without an end makes no loop.
    expectCues(cuesOf("<CUE POINT2=\"-4\" POINT4=\"500\"/>"), {{u"Fade In", 1, 0, 0, 0, 0}});
    // An end before the start gives a length of 0, not -200.
    expectCues(cuesOf("<CUE POINT4=\"700\" POINT5=\"500\"/>"), {{u"Loop", 5, 700, 0, 0, 0}});
}

TEST_F(KxlLegacy, CuePointsAndTheirErrors)
{
    // "In" is added second and so has slot 1, but its start is held at 0, which puts it first in
    // the list.
    expectCues(cuesOf("<CUE><POINT LABEL=\"Drop\" TYPE=\"4\" POS=\"1500\"/><POINT LABEL=\"In\" TYPE=\"0\" "
                      "POS=\"-1\"/></CUE>"),
               {{u"In", 0, 0, 0, 0, 1}, {u"Drop", 4, 1500, 0, 0, 0}});
    // Label, type and position are all required. Type 4 is accepted above, so 5 and -1 lie just
    // outside the range.
    struct Case {
        std::string point;
        std::string error;
    } cases[] = {
        {"<POINT TYPE=\"0\" POS=\"1\"/>", "missing label in old style cue point"},
        {"<POINT LABEL=\"a\" POS=\"1\"/>", "missing type in old style cue point"},
        {"<POINT LABEL=\"a\" TYPE=\"5\" POS=\"1\"/>", "unknown type in old style cue point"},
        {"<POINT LABEL=\"a\" TYPE=\"-1\" POS=\"1\"/>", "unknown type in old style cue point"},
        {"<POINT LABEL=\"a\" TYPE=\"1\"/>", "missing position in old style cue point"},
        {"<PT LABEL=\"a\" TYPE=\"1\" POS=\"1\"/>", "node type mismatch in endElement: expected \"POINT\", found \"PT\""},
    };
    for (const Case& c : cases) {
        std::string error;
        cuesOf("<CUE>" + c.point + "</CUE>", &error);
        EXPECT_EQ(error, c.error) << c.point;
    }
}

TEST_F(KxlLegacy, LoopsTakeTheNextSlotUntilEightCuesAreHeld)
{
    // The length is worked out from the values as read, before the start is held at 0: 10 less -5
    // gives 15. The first loop ends before it starts and gets length 0, and it keeps slot 0
    // although it is sorted last.
    expectCues(cuesOf("<LOOPS><LOOP START=\"800\" END=\"600\" REPEATS=\"0\"/>"
                      "<LOOP START=\"-5\" END=\"10\" REPEATS=\"3\"/></LOOPS>"),
               {{u"Loop", 5, 0, 15, 3, 1}, {u"Loop", 5, 800, 0, 0, 0}});
    std::string loops;
    // The starts rise from 0 to 8000, so the order by start is also the order of adding, and index
    // and slot agree for the first eight.
    for (int i = 0; i < 9; ++i) loops += "<LOOP START=\"" + std::to_string(1000 * i) + "\" END=\"" +
                                          std::to_string(1000 * i + 500) + "\" REPEATS=\"1\"/>";
    auto cues = cuesOf("<LOOPS>" + loops + "</LOOPS>");
    ASSERT_EQ(cues.size(), 9u);
    EXPECT_EQ(cues[0].getHotcue(), 0);
    EXPECT_EQ(cues[7].getHotcue(), 7);
    // Slots 0 to 7 are taken by now. The ninth loop is kept with its data but without a slot.
    EXPECT_EQ(cues[8].getHotcue(), -1);
    EXPECT_EQ(cues[8].getRepeats(), 1);

    struct Case {
        std::string loop;
        std::string error;
    } cases[] = {
        {"<LOOP END=\"1\" REPEATS=\"1\"/>", "missing loop start in old loop"},
        {"<LOOP START=\"1\" REPEATS=\"1\"/>", "missing loop end in old loop"},
        {"<LOOP START=\"1\" END=\"2\"/>", "missing #repeats in old loop"},
        {"<LP START=\"1\" END=\"2\" REPEATS=\"1\"/>", "node type mismatch in endElement: expected \"LOOP\", found \"LP\""},
    };
    for (const Case& c : cases) {
        std::string error;
        cuesOf("<LOOPS>" + c.loop + "</LOOPS>", &error);
        EXPECT_EQ(error, c.error) << c.loop;
    }
}

TEST_F(KxlLegacy, TheOldTopLevelPlaylistReplacesItsListOnEveryRead)
{
    // Makes one entry for each character: "ab" gives a.mp3 and b.mp3.
    auto playlist = [](const std::string& files) {
        std::string entries;
        for (char c : files)
            entries += std::string("<ENTRY TITLE=\"") + c + "\"><LOCATION VOLUME=\"\" DIR=\"/m/\" FILE=\"" + c +
                       ".mp3\"></LOCATION></ENTRY>";
        return document("<PLAYLIST MODE=\"LIST\" BASE_DIR=\"/base/\"><MUSICFOLDERS><MUSICFOLDER DIR=\"/mf/\"/>"
                        "</MUSICFOLDERS>" +
                            entries + "</PLAYLIST>",
                        "9");
    };
    auto manager = newManager();
    ASSERT_EQ(read(manager, writeText("old1.kxl", playlist("ab"))), "");
    // Goes into the same manager, so the second file meets the list left by the first.
    ASSERT_EQ(read(manager, writeText("old2.kxl", playlist("c"))), "");
    auto list = manager->getListByPath(u"$OLD_PLAYLIST");
    ASSERT_NE(list, nullptr);
    // Only the row for c is left; the rows for a and b went with the older list.
    ASSERT_EQ(list->rowCount(), 1);
    // Version 9 paths use the older escaping: "/" stands for "\".
    EXPECT_EQ(list->getEntry(0)->getLocation().fullPath(), String(u"\\m\\c.mp3"));
    // The collection keeps a, b and c: a read replaces the list but adds to the tracks.
    EXPECT_EQ(manager->getCollection()->size(), 3u);
    EXPECT_EQ(manager->getCollection()->getMusicFolders().size(), 4u);
    // Never written back.
    EXPECT_EQ(write(manager).find("$OLD_PLAYLIST"), std::string::npos);

    EXPECT_EQ(read(manager, writeText("old3.kxl", document("<PLAYLIST></PLAYLIST>", "9"))),
              "MODE-attribute missing in V9 playlist");
    EXPECT_EQ(read(manager, writeText("old4.kxl", document("<PLAYLIST MODE=\"LIST\"><X/></PLAYLIST>", "9"))),
              "SaxParser: no handler found for nodes of type \"X\"");
}

TEST_F(KxlLegacy, OlderEscapingsOfPathsAndCoverArt)
{
    auto manager = newManager();
    // In version 12 a single "/" stands for "\" and a double one for "/", so AC//DC is one folder
    // name. In the cover art id ":" stands for "\".
    ASSERT_EQ(read(manager, writeText("v12.kxl", collectionDocument(
                                                     "<ENTRY><LOCATION VOLUME=\"C:\" DIR=\"/Music/AC//DC/\" "
                                                     "FILE=\"song.mp3\"></LOCATION><INFO COVERARTID=\"012:ABCD\"/>"
                                                     "</ENTRY>",
                                                     "12"))),
              "");
    auto track = onlyTrack(manager);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->getLocation().fullPath(), String(u"C:\\Music\\AC/DC\\song.mp3"));
    EXPECT_EQ(track->getCoverArtId(), String(u"012\\ABCD"));
}

} // namespace
