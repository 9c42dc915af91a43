// Damaged and crafted collection files against the reader: cuts, byte flips,
// attribute values set to extremes, elements removed, doubled, renamed and
// moved into other elements, in two valid documents authored here (a current
// one with tracks, cues, folders and every kind of list, and an old one with
// the old cue, loop and playlist forms). Every read must end and answer, never
// read outside its data (scripts/test runs this file under AddressSanitizer
// and UndefinedBehaviorSanitizer); a refused file leaves an empty manager and
// the file as it was; a file read as whole must be written back with nothing
// lost: what the manager holds reads back the same from the file it writes.
// At start-up and shut-down a damaged file survives as the collection or its
// backup. Below, the smallest files that showed each fault the series found.

#include "Base/Database/KxlSax.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/CollectionFileSteps.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/KxlLegacyElements.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "Base/Utils/StringTables.h"
#include "tests/Base/Database/KxlTestSupport.h"
#include "tests/support/MutationSeries.h"

namespace {

using namespace KxlTest;
namespace fs = std::filesystem;

constexpr int32_t kMutations = 1000;
// Every this many mutations, the damaged file also goes through the
// program's start-up and shut-down steps.
constexpr int32_t kStartupEvery = 25;

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

std::string entry(const std::string& attributes, const std::string& dir, const std::string& file,
                  const std::string& children)
{
    return "<ENTRY " + attributes + "><LOCATION DIR=\"" + dir + "\" FILE=\"" + file +
           "\" VOLUME=\"\" VOLUMEID=\"\"></LOCATION>\n" + children + "</ENTRY>\n";
}

std::string cue(const std::string& name, int32_t type, const std::string& start, const std::string& length,
                int32_t hotcue)
{
    return "<CUE_V2 NAME=\"" + name + "\" DISPL_ORDER=\"0\" TYPE=\"" + std::to_string(type) + "\" START=\"" + start +
           "\" LEN=\"" + length + "\" REPEATS=\"-1\" HOTCUE=\"" + std::to_string(hotcue) + "\"></CUE_V2>\n";
}

std::string row(const std::string& key, const std::string& extended = "")
{
    return "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + key + "\"></PRIMARYKEY>\n" + extended + "</ENTRY>\n";
}

std::string played(int32_t deck, const std::string& start)
{
    return "<EXTENDEDDATA DECK=\"" + std::to_string(deck) +
           "\" DURATION=\"180.25\" EXTENDEDTYPE=\"HistoryData\" PLAYEDPUBLIC=\"1\" STARTDATE=\"132645639\" STARTTIME=\"" +
           start + "\"></EXTENDEDDATA>\n";
}

// A collection of the current version as the program writes it, with every
// element and attribute a track, a folder and a list can have.
std::string currentDocument()
{
    const std::string house = "//home//dj//Music//House//";
    std::string collection;
    collection += entry(
        "MODIFIED_DATE=\"2026/12/1\" MODIFIED_TIME=\"3600\" AUDIO_ID=\"AQIDBAUGBwgJCgsMDQ4PEA==\" "
        "TITLE=\"Intro &amp; Outro\" ARTIST=\"&#xD1;u Ensemble\"",
        house, "intro.mp3",
        "<ALBUM OF_TRACKS=\"12\" TRACK=\"1\" TITLE=\"Night Work\"></ALBUM>\n"
        "<INFO BITRATE=\"320000\" GENRE=\"House\" LABEL=\"Label\" COMMENT=\"warm up\" RATING=\"***\" REMIXER=\"R\" "
        "PRODUCER=\"P\" COVERARTID=\"042/ABCDEFGHIJKLMNOPQRSTUVWXYZab\" MIX=\"Extended\" CATALOG_NO=\"CAT1\" "
        "KEY=\"Am\" PLAYCOUNT=\"7\" PLAYTIME=\"312\" RANKING=\"204\" IMPORT_DATE=\"2026/1/5\" "
        "LAST_PLAYED=\"2026/12/1\" RELEASE_DATE=\"2019/3/7\" FLAGS=\"12\" FILESIZE=\"7400000000\" "
        "LASTPLAYEDTIME=\"1200\" BEATPORT_ID=\"12345\" SUBGENRE=\"Deep\" COLOR=\"3\" VINYLTRACK=\"A1\" "
        "ISRC=\"GBAAA0000001\"></INFO>\n"
        "<TEMPO BPM_TRANSIENTCOHERENCE=\"0.8\" BPM=\"124\" BPM_QUALITY=\"100\"></TEMPO>\n"
        "<LOUDNESS PEAK_DB=\"-0.5\" PERCEIVED_DB=\"-1.25\" ANALYZED_DB=\"-1.5\"></LOUDNESS>\n" +
            cue("AutoGrid", 4, "12.5", "0", -1) + cue("Drop", 0, "61234.56789", "0", 0) +
            cue("Loop", 5, "90000", "7741.9", 1) + cue("Out", 2, "300000", "0", 2));
    collection += entry("TITLE=\"Sample\" ARTIST=\"Kit\"", house, "sample.wav",
                        "<TEMPO BPM=\"128\" BPM_QUALITY=\"50\"></TEMPO>\n"
                        "<LOOPINFO ORIGINAL_TITLE=\"Source\" ORIGINAL_TRACKID=\"BQYHCA==\" ORIGINAL_LOOP_SIZE=\"4\" "
                        "ORIGINAL_LOOP_START=\"0\" SAMPLE_TYPE_INFO=\"1\"></LOOPINFO>\n"
                        "<FUTURE A=\"1\"><DEEPER B=\"2\"></DEEPER></FUTURE>\n");
    collection += entry("TITLE=\"Back/:slash\"", "//home//dj//Music//", "a/:b.flac",
                        "<INFO GENRE_ID=\"17\" KEY=\"10m\" PLAYTIME=\"200\"></INFO>\n" +
                            cue("Start", 0, "0", "0", 3));
    collection += entry("TITLE=\"Crates\"", "//media//usb//Crates//", "crate.mp3",
                        "<ALBUM TITLE=\"Dig\"></ALBUM>\n" + cue("A", 3, "5", "0", -1));
    collection += entry("TITLE=\"No Extras\"", house, "plain.ogg", "");
    collection += "<ENTRY TITLE=\"Nowhere\"></ENTRY>\n";

    std::string tree;
    tree += "<NODE TYPE=\"PLAYLIST\" NAME=\"$COLLECTION\"><PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\">" +
            row(house + "intro.mp3") + "</PLAYLIST></NODE>\n";
    tree += "<NODE TYPE=\"PLAYLIST\" NAME=\"Party\"><PLAYLIST ENTRIES=\"4\" TYPE=\"LIST\">" +
            row(house + "intro.mp3") + row("//home//dj//Music//a/:b.flac") + row(house + "intro.mp3") +
            row("//media//usb//Crates//crate.mp3") + "</PLAYLIST></NODE>\n";
    tree += "<NODE TYPE=\"FOLDER\" NAME=\"Sets\"><SUBNODES COUNT=\"3\">"
            "<NODE TYPE=\"FOLDER\" NAME=\"2026\"><SUBNODES COUNT=\"1\">"
            "<NODE TYPE=\"PLAYLIST\" NAME=\"Friday\"><PLAYLIST ENTRIES=\"2\" TYPE=\"LIST\">" +
            row(house + "sample.wav") + row(house + "plain.ogg") +
            "</PLAYLIST></NODE>\n</SUBNODES></NODE>\n"
            "<NODE TYPE=\"PLAYLIST\" NAME=\"Queue\"><PLAYLIST ENTRIES=\"1\" TYPE=\"DYNAMIC\">" +
            row(house + "plain.ogg") +
            "</PLAYLIST></NODE>\n"
            "<NODE TYPE=\"FOLDER\" NAME=\"Empty\"><SUBNODES COUNT=\"0\"></SUBNODES></NODE>\n"
            "</SUBNODES></NODE>\n";
    tree += "<NODE TYPE=\"PLAYLIST\" NAME=\"HISTORY\"><PLAYLIST ENTRIES=\"3\" TYPE=\"PROTOCOL\">" +
            row(house + "intro.mp3", played(0, "3600.5")) + row("//home//dj//Music//a/:b.flac", played(1, "3900")) +
            row(house + "intro.mp3", played(3, "4200.25")) + "</PLAYLIST></NODE>\n";

    return std::string(kHeader) + "<KXL VERSION=\"14\"><HEAD COMPANY=\"Halcyra\" PROGRAM=\"Sorvane\"></HEAD>\n" +
           "<MUSICFOLDERS><MUSICFOLDER DIR=\"/home/dj/Music/\"></MUSICFOLDER>\n"
           "<MUSICFOLDER DIR=\"/media/usb/Crates/\"></MUSICFOLDER>\n</MUSICFOLDERS>\n"
           "<COLLECTION ENTRIES=\"6\">" +
           collection + "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"4\">" + tree +
           "</SUBNODES></NODE>\n</PLAYLISTS>\n</KXL>\n";
}

// An old collection: the list at the top level with its tracks in place, old
// cue points and loops, after a tree of the current form (the top-level
// elements may come in any order).
std::string oldDocument()
{
    const std::string dir = "//home//dj//Old//";
    std::string tracks;
    tracks += entry("TITLE=\"One\"", dir, "one.mp3",
                    "<INFO COVERARTID=\"012:ABCD\"></INFO><TEMPO BPM=\"120\" BPM_QUALITY=\"100\"></TEMPO>\n"
                    "<CUE POINT1=\"100\" POINT2=\"200\" POINT3=\"9000\" POINT4=\"300\" POINT5=\"400\">"
                    "<POINT LABEL=\"p\" TYPE=\"0\" POS=\"500\"></POINT><POINT LABEL=\"q\" TYPE=\"4\" POS=\"0\"></POINT>"
                    "</CUE>\n"
                    "<LOOPS><LOOP START=\"1000\" END=\"2000\" REPEATS=\"2\"></LOOP>"
                    "<LOOP START=\"3000\" END=\"2500\" REPEATS=\"0\"></LOOP></LOOPS>\n");
    tracks += entry("TITLE=\"Two\"", dir, "two.mp3", cue("New", 0, "42", "0", 0));
    return std::string(kHeader) + "<KXL VERSION=\"9\"><MUSICFOLDERS><MUSICFOLDER DIR=\"/home/dj/Old/\">"
           "</MUSICFOLDER></MUSICFOLDERS>\n"
           "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"2\">"
           "<NODE TYPE=\"FOLDER\" NAME=\"Crates\"><SUBNODES COUNT=\"0\"></SUBNODES></NODE>\n"
           "<NODE TYPE=\"PLAYLIST\" NAME=\"Later\"><PLAYLIST ENTRIES=\"0\" TYPE=\"LIST\"></PLAYLIST></NODE>\n"
           "</SUBNODES></NODE></PLAYLISTS>\n"
           "<PLAYLIST MODE=\"LIST\" BASE_DIR=\"/home/dj/\">\n" +
           tracks + "</PLAYLIST>\n</KXL>\n";
}

// Where the elements and attribute values of a document lie: the document
// is authored without comments, CDATA or markup characters in values.
struct Layout {
    struct Element {
        std::string name;
        size_t begin, end;           // the whole element, start tag to end tag
        size_t contentBegin;         // just after the start tag
    };
    std::vector<Element> elements;
    std::vector<std::pair<size_t, size_t>> values; // attribute value texts
    size_t rootEnd = 0;                             // just after "</KXL>"
};

Layout layoutOf(const std::string& text)
{
    Layout layout;
    std::vector<size_t> open;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        if (text[at + 1] == '?') continue;
        const size_t close = text.find('>', at);
        if (text[at + 1] == '/') {
            Layout::Element& element = layout.elements[open.back()];
            open.pop_back();
            element.end = close + 1;
            if (element.name == "KXL") layout.rootEnd = close + 1;
            continue;
        }
        const size_t nameEnd = text.find_first_of(" />", at + 1);
        layout.elements.push_back({text.substr(at + 1, nameEnd - at - 1), at, close + 1, close + 1});
        for (size_t q = text.find('"', nameEnd); q < close; q = text.find('"', q + 1)) {
            const size_t endQuote = text.find('"', q + 1);
            layout.values.emplace_back(q + 1, endQuote);
            q = endQuote;
        }
        if (text[close - 1] != '/') open.push_back(layout.elements.size() - 1);
    }
    return layout;
}

// What a manager holds, as text: the music folders, every track (its
// location and values, matched to the tracks of another manager by
// location), the tree with each list's kind, rows and play records.
struct Holding {
    std::vector<std::string> folders;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    std::vector<std::string> tree;
    // The play records of the history rows, in tree order.
    std::vector<std::string> records;
};

void describeNode(const PlaylistTreeNode& node, const std::string& indent, bool top, Holding& out)
{
    for (const auto& [name, child] : node.children()) {
        // The manager's own lists at the top level are never written.
        static const std::set<std::string> own = {"$COLLECTION", "$DYNAMICTRACKS", "$DYNAMICLOOPS",
                                                  "$RELOCATE",   "$SEARCH_RESULTS", "$OLD_PLAYLIST"};
        if (top && child->kind() == PlaylistTreeNode::List && own.count(Hcy::GP::toUtf8(child->name()))) continue;
        out.tree.push_back(indent + std::to_string(child->kind()) + " " + Hcy::GP::toUtf8(child->name()));
        if (const SmartPtr<ContentList>& list = child->list()) {
            out.tree.push_back(indent + " list " + std::to_string(list->getKind()));
            const auto* history = dynamic_cast<const ContentListHistory*>(list.get());
            for (int32_t r = 0; r < list->rowCount(); ++r) {
                SmartPtr<ContentEntry> rowEntry = list->getEntry(r);
                out.tree.push_back(indent + " row " +
                                   (rowEntry ? Hcy::GP::toUtf8(rowEntry->getLocation().fullPath()) : "?"));
                if (history && list->hasPlayRecords()) {
                    const PlayRecord& p = history->playRecordAt(r);
                    out.records.push_back(std::to_string(p.startTime) + " " + std::to_string(p.date) + " " +
                                          std::to_string(p.duration) + " " + std::to_string(p.deck) + " " +
                                          std::to_string(int32_t(p.playedPublic)));
                }
            }
        }
        describeNode(*child, indent + "  ", false, out);
    }
}

Holding holdingOf(ContentCollectionMgr& manager)
{
    Holding h;
    for (const FileName& folder : manager.getCollection()->getMusicFolders())
        h.folders.push_back(Hcy::GP::toUtf8(folder.fullPath()));
    for (const SmartPtr<ContentEntry>& e : manager.getCollection()->entriesInOrder())
        if (SmartPtr<ContentEntryTrack> t = e->asTrack()) h.tracks.push_back(t);
    describeNode(manager.getRootNode(), "", true, h);
    return h;
}

// Where a track lies, as a file written and read back names it: a location
// is written as folder and name, and an empty folder reads as the root, so a
// relative location (only a damaged folder text gives one) comes back at the
// root. The track and its values stay.
std::string locationOf(const ContentEntryTrack& track)
{
    const std::string at = Hcy::GP::toUtf8(track.getLocation().fullPath());
    return at.empty() || at[0] == '/' ? at : "/" + at;
}

// Empty when the two hold the same folders, tree with lists and rows, and
// tracks at the same locations (with `values`, also the same play records
// and track values); else what differs.
std::string differences(const Holding& a, const Holding& b, bool values)
{
    if (a.folders != b.folders) return "music folders";
    if (a.tree != b.tree) {
        std::string text = "tree:\n";
        for (const std::string& line : a.tree) text += "< " + line + "\n";
        for (const std::string& line : b.tree) text += "> " + line + "\n";
        return text;
    }
    if (values && a.records != b.records) return "play records";
    if (a.tracks.size() != b.tracks.size())
        return "track count " + std::to_string(a.tracks.size()) + " / " + std::to_string(b.tracks.size());
    for (const SmartPtr<ContentEntryTrack>& t : a.tracks) {
        bool found = false;
        for (const SmartPtr<ContentEntryTrack>& u : b.tracks)
            if (locationOf(*t) == locationOf(*u) && (!values || t->equals(SmartPtr<ContentEntry>(u)))) found = true;
        if (!found) return "track " + locationOf(*t) + " \"" + Hcy::GP::toUtf8(t->getTitle()) + "\"";
    }
    return "";
}

class KxlSaxMutationTest : public KxlFixture {
protected:
    void SetUp() override
    {
        KxlFixture::SetUp();
        for (SmartPtr<ContentCollectionMgr>& round : rounds) round = newManager();
    }

    int32_t load(const SmartPtr<ContentCollectionMgr>& manager, const FileName& from)
    {
        return manager->loadOrStoreFileLocked(from, false, true, false, nullptr);
    }
    static bool isRead(int32_t result)
    {
        return result == ContentCollectionMgr::FileReadCurrent || result == ContentCollectionMgr::FileReadOlder;
    }

    // The managers the written files are read into (each read clears its
    // manager first): made once, as a manager costs more than a read.
    SmartPtr<ContentCollectionMgr> rounds[2];

    // The manager is written (as the save does, without its flushes: they
    // cost the time of the test) and read back into a new manager, twice.
    // Nothing may go on the way: the first manager's folders, tree, rows
    // and tracks come back, and after the first round (which puts numbers
    // into the file's forms, floats to six significant digits) the values
    // too, and the file is written the same. Empty, or what went wrong.
    std::string writtenBackWhole(const SmartPtr<ContentCollectionMgr>& manager)
    {
        std::string lost, written[2];
        ContentCollectionMgr* from = manager.get();
        for (int32_t round = 0; round < 2 && lost.empty(); ++round) {
            written[round] = write(SmartPtr<ContentCollectionMgr>(from), "back.kxl");
            ContentCollectionMgr* next = rounds[round].get();
            if (load(SmartPtr<ContentCollectionMgr>(next), file("back.kxl")) != ContentCollectionMgr::FileReadCurrent)
                lost = "the written file does not read";
            else
                lost = differences(holdingOf(*from), holdingOf(*next), round == 1);
            from = next;
        }
        if (lost.empty() && written[1] != written[0]) {
            // The second round wrote what it read from the first file:
            // every later write must be that file.
            const std::string last = write(SmartPtr<ContentCollectionMgr>(from), "back.kxl");
            if (last != written[1]) lost = "the file changes with every write:\n" + last;
        }
        if (!lost.empty()) lost += "\nwritten:\n" + written[0] + "\nthen:\n" + written[1];
        return lost;
    }

    // Start-up with the damaged file as the collection, then shut-down:
    // the user's file is never lost. Either it was read (and the shut-down
    // keeps it among the backups), or it lies beside as the invalid or
    // unsupported backup with its bytes.
    void startUpAndShutDown(const std::string& bytes, int32_t n)
    {
        const fs::path home = dir.path() / "home";
        fs::remove_all(home);
        fs::create_directories(home);
        std::ofstream(home / "collection.kxl", std::ios::binary) << bytes;
        const FileName collection(W((home / "collection.kxl").string()));
        const SmartPtr<ContentCollectionMgr>& manager = rounds[0];
        const CollectionStartup startup =
            loadCollectionAtStartup(manager, collection, FileName(W((home / "factory").string())), nullptr);
        const CollectionShutdown shutdown = storeCollectionAtShutdown(
            manager, collection, FileName(W((home / "backups/").string())), startup.mayStore, nullptr, FileName());
        size_t kept = 0;
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (e.is_regular_file() && TestSupport::TempDir::read(e.path()) == bytes) ++kept;
        EXPECT_GE(kept, 1u) << "mutation " << n << ": the user's file is gone (start-up answered " << startup.result
                            << ")";
        EXPECT_TRUE(shutdown.stored || !startup.mayStore) << "mutation " << n;
    }
};

TEST_F(KxlSaxMutationTest, TheAuthoredDocumentsReadWholeAndWriteBackWhole)
{
    auto manager = newManager();
    ASSERT_EQ(load(manager, writeText("current.kxl", currentDocument())), ContentCollectionMgr::FileReadCurrent);
    const Holding current = holdingOf(*manager);
    EXPECT_EQ(current.folders.size(), 2u);
    EXPECT_EQ(current.tracks.size(), 6u);
    // Party, Sets, 2026, Friday, Queue, Empty and HISTORY, the four lists
    // and their ten rows; "$COLLECTION" is the manager's own.
    EXPECT_EQ(current.tree.size(), 21u);
    EXPECT_EQ(writtenBackWhole(manager), "");

    ASSERT_EQ(load(manager, writeText("old.kxl", oldDocument())), ContentCollectionMgr::FileReadOlder);
    const Holding old = holdingOf(*manager);
    EXPECT_EQ(old.tree.size(), 3u);
    ASSERT_EQ(old.tracks.size(), 2u);
    int32_t cues = 0;
    for (const auto& t : old.tracks) cues += t->getCueCount();
    EXPECT_EQ(cues, 9);
    EXPECT_EQ(writtenBackWhole(manager), "");
}

TEST_F(KxlSaxMutationTest, DamagedFilesAreRefusedWholeOrReadSoundly)
{
    StringTable::loadDefaultTables(nullptr);
    const std::string documents[] = {currentDocument(), oldDocument()};
    const Layout layouts[] = {layoutOf(documents[0]), layoutOf(documents[1])};
    const char* values[] = {"", "0", "-1", "15", "2147483647", "2147483648", "-2147483649", "99999999999999999999",
                            "nan", "inf", "-inf", "1e39", "-1e-320", "0x10", " 7", "1.5e308", "$ROOT", "$COLLECTION",
                            "\\", "a\\b", "\\\\", "//", "/", "/:", "/u", "/uD800", "/uDC00x", "/uZZZZ", "/u0000",
                            "//..//..//", "=", "===", "AQID====", "!!!!", "FOLDER", "PLAYLIST", "PROTOCOL", "DYNAMIC",
                            "TRACK", "HistoryData", "2026/2/30", "0/0/0", "3001/1/1", "-5/-5/-5", "&#x1;", "&#xFFFF;",
                            "&#xD800;", "&#x10FFFF;", "&amp;&lt;&gt;", "8", "-2", "7", "255", "256",
                            // Names that reach into the tree's other nodes.
                            "Party\\x", "Sets\\2026\\Friday\\x", "HISTORY\\y", "Sets\\Queue", "sets",
                            "\\Party\\", "$OLD_PLAYLIST", "$COLLECTION\\x"};
    const char* names[] = {"KXL", "HEAD", "MUSICFOLDERS", "MUSICFOLDER", "COLLECTION", "ENTRY", "LOCATION",
                           "ALBUM", "INFO", "TEMPO", "LOUDNESS", "LOOPINFO", "CUE_V2", "CUE", "POINT", "LOOPS",
                           "LOOP", "PLAYLISTS", "NODE", "SUBNODES", "PLAYLIST", "PRIMARYKEY", "EXTENDEDDATA", "X"};
    const char* pieces[] = {"<NODE TYPE=\"FOLDER\" NAME=\"F\">", "<NODE TYPE=\"PLAYLIST\" NAME=\"P\">", "</NODE>",
                            "<SUBNODES>", "</SUBNODES>", "<PLAYLIST TYPE=\"LIST\">", "</PLAYLIST>", "<ENTRY>",
                            "</ENTRY>", "<![CDATA[x]]>", "<!-- c -->", "<!DOCTYPE KXL [<!ENTITY a \"x\">]>", "&a;",
                            "<?pi x?>", "\xEF\xBB\xBF", "\xC3", "&#0;",
                            // A zero byte.
                            ""};

    const uint32_t seed = MutationSeries::seed();
    const int32_t count = MutationSeries::count(kMutations);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    auto manager = newManager();
    Holding originals[2];
    for (int32_t d = 0; d < 2; ++d) {
        // Each in a manager of its own: a holding refers to the tracks.
        auto keep = newManager();
        ASSERT_TRUE(isRead(load(keep, writeText("original.kxl", documents[d]))));
        originals[d] = holdingOf(*keep);
    }

    int32_t refused = 0, read = 0, failures = 0;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t which = int32_t(rng() % 2);
        const Layout& layout = layouts[which];
        std::string text = documents[which];
        const int32_t kind = int32_t(rng() % 6);
        bool cut = false;
        size_t cutAt = 0;
        switch (kind) {
        case 0: // cut short
            cut = true;
            cutAt = rng() % text.size();
            text.resize(cutAt);
            break;
        case 1: // flipped bytes
            for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) text[rng() % text.size()] ^= char(1 + rng() % 255);
            break;
        case 2: { // an attribute value replaced
            const auto [begin, end] = layout.values[rng() % layout.values.size()];
            std::string value = values[rng() % std::size(values)];
            if (rng() % 16 == 0) value = std::string(1 + rng() % 70000, char('a' + rng() % 26));
            text.replace(begin, end - begin, value);
            break;
        }
        case 3: { // an element removed or doubled
            const Layout::Element& e = layout.elements[rng() % layout.elements.size()];
            const std::string whole = text.substr(e.begin, e.end - e.begin);
            if (rng() % 2) text.erase(e.begin, e.end - e.begin);
            else text.insert(e.end, whole);
            break;
        }
        case 4: { // an element moved into another one, or renamed
            const Layout::Element& e = layout.elements[rng() % layout.elements.size()];
            const Layout::Element& into = layout.elements[rng() % layout.elements.size()];
            if (rng() % 2) {
                const std::string whole = text.substr(e.begin, e.end - e.begin);
                text.insert(into.contentBegin, whole);
            } else {
                const std::string name = names[rng() % std::size(names)];
                // The end tag first: the start tag's offsets stay.
                const size_t endTag = text.rfind("</" + e.name + ">", e.end);
                if (endTag != std::string::npos && endTag >= e.begin) text.replace(endTag + 2, e.name.size(), name);
                text.replace(e.begin + 1, e.name.size(), name);
            }
            break;
        }
        default: { // a piece of markup inserted anywhere
            const std::string piece = pieces[rng() % std::size(pieces)];
            text.insert(rng() % text.size(), piece.empty() ? std::string(1, '\0') : piece);
            break;
        }
        }

        const FileName from = writeText("damaged.kxl", text);
        const int32_t result = load(manager, from);
        ASSERT_TRUE(isRead(result) || result == ContentCollectionMgr::FileInvalid ||
                    result == ContentCollectionMgr::FileUnsupported)
            << "mutation " << n << " answered " << result;
        ASSERT_EQ(contents("damaged.kxl"), text) << "mutation " << n << ": the read changed the file";
        if (!isRead(result)) {
            ++refused;
            // Half a collection never stays.
            const Holding left = holdingOf(*manager);
            ASSERT_TRUE(left.tracks.empty() && left.tree.empty() && left.folders.empty())
                << "mutation " << n << " left a part behind";
        } else {
            ++read;
            if (cut) {
                // A cut before the root's end tag is no document; one after
                // it reads the whole collection.
                ASSERT_GE(cutAt, layout.rootEnd) << "mutation " << n << ": a cut file was read as whole";
                ASSERT_EQ(differences(originals[which], holdingOf(*manager), true), "") << "mutation " << n;
            }
            const std::string lost = writtenBackWhole(manager);
            if (!lost.empty()) {
                ADD_FAILURE() << "mutation " << n << " (kind " << kind << ") lost: " << lost << "\nread:\n" << text;
                if (++failures == 20) return;
            }
        }
        // Released tracks wait for the program's deferred deletion.
        deleteQueuedObjects(false);
        if (n % kStartupEvery == 0) {
            const bool failedBefore = HasFailure();
            startUpAndShutDown(text, n);
            if (HasFailure() && !failedBefore) return;
        }
    }
    // Both outcomes were reached often: the checks and the readers ran.
    EXPECT_GT(refused, count / 4);
    EXPECT_GT(read, count / 10);
}

// The tracks of an old file's top-level list are its collection. The list
// itself is the program's own "$OLD_PLAYLIST", never written; where the file
// has a folder of that name (any case), the list cannot be made, and the
// tracks were dropped with it while the read answered success.
TEST_F(KxlSaxMutationTest, TheOldTopLevelListsTracksReachTheCollectionWhenTheListCannotBeMade)
{
    for (const char* folder : {"$OLD_PLAYLIST", "$old_playlist"}) {
        const std::string text =
            std::string(kHeader) + "<KXL VERSION=\"9\"><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>"
            "<NODE TYPE=\"FOLDER\" NAME=\"" + folder + "\"><SUBNODES></SUBNODES></NODE></SUBNODES></NODE></PLAYLISTS>"
            "<PLAYLIST MODE=\"LIST\"><ENTRY TITLE=\"One\"><LOCATION DIR=\"//m//\" FILE=\"one.mp3\" VOLUME=\"\">"
            "</LOCATION></ENTRY></PLAYLIST></KXL>\n";
        auto manager = newManager();
        ASSERT_EQ(load(manager, writeText("old.kxl", text)), ContentCollectionMgr::FileReadOlder) << folder;
        auto track = onlyTrack(manager);
        ASSERT_NE(track, nullptr) << folder;
        EXPECT_EQ(Hcy::GP::toUtf8(track->getLocation().fullPath()), "/m/one.mp3");
        EXPECT_EQ(Hcy::GP::toUtf8(track->getTitle()), "One");
        // The user's folder stays as it was.
        const Holding held = holdingOf(*manager);
        EXPECT_EQ(held.tree, std::vector<std::string>{"1 " + std::string(folder)});
        EXPECT_EQ(writtenBackWhole(manager), "") << folder;
    }
}

// Tree node names are joined into paths with "\": a name holding one made
// the read build other nodes than the file has. A name that left an empty
// name between two (a folder named "\" below another) made a node without
// a name, and one that began with a list's name and "\" a node below the
// list. Both read as success; the next save wrote a NODE without a name,
// which no read takes (the collection was unreadable at the next start), or
// left the node below the list out.
TEST_F(KxlSaxMutationTest, TreeNamesThatMakeNoSoundPathAreRefused)
{
    const std::string folder = "<NODE TYPE=\"FOLDER\" NAME=\"A\"><SUBNODES>"
                               "<NODE TYPE=\"FOLDER\" NAME=\"%\"><SUBNODES></SUBNODES></NODE></SUBNODES></NODE>";
    const std::string belowList = "<NODE TYPE=\"PLAYLIST\" NAME=\"P\"><PLAYLIST TYPE=\"LIST\"></PLAYLIST></NODE>"
                                  "<NODE TYPE=\"%\" NAME=\"P\\x\"><SUBNODES></SUBNODES></NODE>";
    const std::pair<std::string, std::string> cases[] = {
        {folder, "\\"}, {folder, "\\x"}, {folder, "x\\\\y"},
        {belowList, "FOLDER"},
    };
    for (const auto& [tree, value] : cases) {
        std::string body = tree;
        body.replace(body.find('%'), 1, value);
        const std::string text = std::string(kHeader) + "<KXL VERSION=\"14\"><PLAYLISTS><NODE TYPE=\"FOLDER\" "
                                 "NAME=\"$ROOT\"><SUBNODES>" + body + "</SUBNODES></NODE></PLAYLISTS></KXL>\n";
        auto manager = newManager();
        EXPECT_EQ(load(manager, writeText("tree.kxl", text)), ContentCollectionMgr::FileInvalid) << body;
        EXPECT_TRUE(holdingOf(*manager).tree.empty()) << body;
    }
    // A name holding "\" between two names stays what it always was: a
    // folder and a node in it, written back as such.
    auto manager = newManager();
    const std::string nested = std::string(kHeader) + "<KXL VERSION=\"14\"><PLAYLISTS><NODE TYPE=\"FOLDER\" "
                               "NAME=\"$ROOT\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"x\\y\"><PLAYLIST TYPE=\"LIST\">"
                               "</PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS></KXL>\n";
    ASSERT_EQ(load(manager, writeText("tree.kxl", nested)), ContentCollectionMgr::FileReadCurrent);
    EXPECT_EQ(holdingOf(*manager).tree, (std::vector<std::string>{"1 x", "  2 y", "   list 0"}));
    EXPECT_EQ(writtenBackWhole(manager), "");
}

// Each cue of an old form joins its track in order with a pass over the
// track's cues: a 1.5 MB file with 40,000 old cue points in one track took
// 11 s to read, and the time grows with the square of the count. A track
// that holds 1024 cues takes no more of them: the file is refused.
TEST_F(KxlSaxMutationTest, ATrackTakesNoOldCueBeyondTheBound)
{
    auto points = [](int32_t count) {
        std::string text = "<CUE>";
        for (int32_t i = 0; i < count; ++i)
            text += "<POINT LABEL=\"p\" TYPE=\"0\" POS=\"" + std::to_string(count - i) + "\"/>";
        return text + "</CUE>";
    };
    std::string newCues;
    for (int32_t i = 0; i < KxlSax::kMaxCuesBeforeAnOldCue; ++i) newCues += cue("c", 0, std::to_string(i), "0", -1);
    const struct {
        std::string cues;
        int32_t result;
    } cases[] = {
        {points(KxlSax::kMaxCuesBeforeAnOldCue), ContentCollectionMgr::FileReadCurrent},
        {points(KxlSax::kMaxCuesBeforeAnOldCue + 1), ContentCollectionMgr::FileInvalid},
        {newCues, ContentCollectionMgr::FileReadCurrent},
        {newCues + "<CUE POINT1=\"5\"/>", ContentCollectionMgr::FileInvalid},
        {newCues + "<LOOPS><LOOP START=\"1\" END=\"2\" REPEATS=\"0\"/></LOOPS>", ContentCollectionMgr::FileInvalid},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(kHeader) + "<KXL VERSION=\"14\"><COLLECTION>" +
                                 entry("TITLE=\"t\"", "//m//", "a.mp3", c.cues) + "</COLLECTION></KXL>\n";
        auto manager = newManager();
        ASSERT_EQ(load(manager, writeText("cues.kxl", text)), c.result) << c.cues.substr(0, 200);
        if (c.result == ContentCollectionMgr::FileReadCurrent) {
            EXPECT_EQ(onlyTrack(manager)->getCueCount(), KxlSax::kMaxCuesBeforeAnOldCue);
        }
    }
}

// Every old top-level list replaces the one read before. The replacement
// was a removal of its node, which rebuilt the registry of the whole tree:
// a 1.7 MB file of 20,000 lists and as many old lists took four minutes to
// read (now a third of a second). The list is now replaced in its node; what
// the reader builds is the same.
TEST_F(KxlSaxMutationTest, AnOldTopLevelListReplacesTheOneBeforeInItsNode)
{
    auto old = [](const std::string& mode, const std::string& file) {
        return "<PLAYLIST MODE=\"" + mode + "\">" + entry("TITLE=\"" + file + "\"", "//m//", file, "") + "</PLAYLIST>";
    };
    const std::string text = std::string(kHeader) + "<KXL VERSION=\"9\"><PLAYLISTS><NODE TYPE=\"FOLDER\" "
                             "NAME=\"$ROOT\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"Mine\"><PLAYLIST TYPE=\"LIST\">"
                             "</PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS>" +
                             old("LIST", "a.mp3") + old("DYNAMIC", "b.mp3") + old("LIST", "c.mp3") +
                             old("DYNAMIC", "d.mp3") + "</KXL>\n";
    auto manager = newManager();
    ASSERT_EQ(load(manager, writeText("old.kxl", text)), ContentCollectionMgr::FileReadOlder);
    EXPECT_EQ(manager->getCollection()->size(), 4u);
    auto list = manager->getListByPath(u"$OLD_PLAYLIST");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getKind(), ContentListTypeDynamic);
    EXPECT_EQ(list->getPath(), String(u"$OLD_PLAYLIST"));
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(Hcy::GP::toUtf8(list->getEntry(0)->getLocation().fullPath()), "/m/d.mp3");
    EXPECT_EQ(holdingOf(*manager).tree, (std::vector<std::string>{"2 Mine", " list 0"}));
    EXPECT_EQ(writtenBackWhole(manager), "");
}

} // namespace
