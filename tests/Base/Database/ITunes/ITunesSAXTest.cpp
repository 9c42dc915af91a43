/*
 * Feeds small property-list documents to the iTunes library parser and checks the tree it builds,
 * the text of its failures and its conversion of names and numbers. Most tests build a body with
 * inPlist and track, run it through parse, then read the handler's tracks, playlists or result.
 * The handler owns what was parsed, so it has to stay in scope while the tree is inspected. Tests
 * that need their own document type bypass parse and call the byte parser directly.
 */
#include "Base/Database/ITunes/ITunesLibImport.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/gp/String.h"
#include "libs/xml/SaxParser.h"

namespace {

using namespace ITunesSAX;
using Hcy::GP::String;
using Hcy::GP::toUtf8;

// The document type carries only an external identifier and no bracketed subset, which is the form
// the parser accepts. Its DTD is not fetched, so the tests need no network.
const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The parse's failure text, empty when it succeeded.
std::string parse(const std::string& body, ITunesLibImport& handler)
{
    // The header goes in front of every body, so a caller passes the root element only. A body
    // with its own XML declaration would put a second one in the middle of the text.
    const std::string text = kHead + body;
    try {
        parseITunesLibraryBytes(text.data(), text.size(), handler);
    } catch (const std::exception& e) {
        // Turning the exception into text lets success and failure be compared the same way: an
        // empty string means nothing was thrown, and a failed comparison prints the parser's own
        // message.
        return e.what();
    }
    return {};
}

std::string inPlist(const std::string& rootBody)
{
    // The version attribute is required and has to read exactly 1.0. Without it every document
    // built here would fail before its contents were looked at.
    return "<plist version=\"1.0\"><dict>" + rootBody + "</dict></plist>";
}

std::string track(int id, const std::string& body)
{
    // The id stands only in the key before the dict, which is what the track list is indexed by. A
    // "Track ID" inside the dict has to be passed in the body by the test that wants one.
    return "<key>" + std::to_string(id) + "</key><dict>" + body + "</dict>";
}

TEST(ITunesSAXTest, AnEmptyLibraryGivesEmptyPlaceholdersAndAnotherRootGivesNone)
{
    ITunesLibImport empty;
    ASSERT_EQ(parse(inPlist(""), empty), "");
    // Both placeholders exist although the dict named neither key, so code reading an empty
    // library needs no null check once the parse has succeeded. The assertions stop the test
    // before a null pointer would be followed below.
    ASSERT_TRUE(empty.tracks());
    ASSERT_TRUE(empty.playlists());
    EXPECT_TRUE(empty.tracks()->tracks.empty());
    EXPECT_TRUE(empty.playlists()->items.empty());

    ITunesLibImport bare;
    // The "Tracks" key is present, but the root is a dict instead of a plist, so the typed
    // accessors stay null. The parse still succeeds and the plain dict is available as the result.
    ASSERT_EQ(parse("<dict><key>Tracks</key><dict/></dict>", bare), "");
    EXPECT_FALSE(bare.tracks());
    EXPECT_FALSE(bare.playlists());
    ASSERT_TRUE(bare.result);
    EXPECT_EQ(bare.result->type(), PL_DICT);
}

TEST(ITunesSAXTest, ALibraryIsReadIntoTheTree)
{
    ITunesLibImport h;
    const std::string doc = inPlist(
        "<key>Major Version</key><integer>1</integer>"
        "<key>Tracks</key><dict>" +
        track(12, "<key>Track ID</key><integer>12</integer><key>Name</key><string>A &amp; B</string>"
                  "<key>Rating</key><real>0.5</real><key>Compilation</key><true/><key>Kind</key>") +
        track(3, "<key>Name</key><string>first</string>") + track(3, "<key>Name</key><string>second</string>") +
        "<key>x</key><dict/>"
        "</dict><key>Playlists</key><array>"
        "<dict><key>Name</key><string>Mix</string><key>Playlist Persistent ID</key><string>AB01</string>"
        "<key>Parent Persistent ID</key><string>FF00</string><key>Smart Info</key><data>AAE=</data>"
        "<key>Playlist Items</key><array><dict><key>Track ID</key><integer> 12</integer></dict>"
        "<dict><key>Track ID</key><integer>-4x</integer></dict></array></dict>"
        "<dict><key>Name</key><string>No items</string></dict>"
        "</array>");
    ASSERT_EQ(parse(doc, h), "");
    SmartPtr<ITrackList> tracks = h.tracks();
    // Four keys give three entries: 12, 3 and 0. The two dicts under 3 share one slot, and "x" has
    // no digits and so lands on 0.
    ASSERT_EQ(tracks->tracks.size(), 3u);
    EXPECT_TRUE(tracks->tracks.count(0)); // "x" reads as 0
    SmartPtr<ITrack> t = tracks->tracks.at(12);
    EXPECT_EQ(toUtf8(t->find(u"Name")->text()), "A & B");
    SmartPtr<PListElem> rating = t->find(u"Rating");
    // There is no dedicated type for a real. It falls into the catch-all element, which keeps the
    // text as written, without converting it to a number.
    ASSERT_TRUE(dynamic_cast<IAnyOtherType*>(rating.get()));
    EXPECT_EQ(toUtf8(rating->text()), "0.5");
    // A key the import does not read is parsed and dropped, not kept.
    EXPECT_FALSE(t->find(u"Compilation"));
    EXPECT_FALSE(t->find(u"Kind")); // a key without value is ignored
    EXPECT_FALSE(t->find(u"name"));
    // A repeated track id replaces the earlier dict as a whole. This differs from a key repeated
    // inside one track, where the texts are joined.
    EXPECT_EQ(toUtf8(tracks->tracks.at(3)->find(u"Name")->text()), "second");

    SmartPtr<IPlayListArray> lists = h.playlists();
    ASSERT_EQ(lists->items.size(), 2u);
    const SmartPtr<IPlayList>& mix = lists->items[0];
    EXPECT_EQ(toUtf8(mix->name->text()), "Mix");
    EXPECT_EQ(toUtf8(mix->persistentId->text()), "AB01");
    EXPECT_EQ(toUtf8(mix->parentPersistentId->text()), "FF00");
    EXPECT_EQ(toUtf8(mix->smartInfo->text()), "AAE=");
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // " 12" gives 12 and "-4x" gives -4.
    EXPECT_EQ(mix->items->trackIds, (std::vector<int32_t>{12, -4}));
    // A playlist without a "Playlist Items" key still has an items object, just an empty one, so
    // it can be followed without a null check.
    EXPECT_TRUE(lists->items[1]->items->trackIds.empty());
    EXPECT_TRUE(lists->items[1]->items->items.empty());
}

TEST(ITunesSAXTest, DuplicateKeysJoinTextsOfOneKind)
{
    ITunesLibImport h;
    ASSERT_EQ(parse(inPlist("<key>Tracks</key><dict>" +
                            track(1, "<key>Name</key><string>ab</string><key>Name</key><string>cd</string>") + "</dict>"),
                    h),
              "");
    // The second value is appended to the first instead of replacing it: "ab" and "cd" become
    // "abcd". Joining needs both values to be of one kind; a string followed by an integer is a
    // type mismatch.
    EXPECT_EQ(toUtf8(h.tracks()->tracks.at(1)->find(u"Name")->text()), "abcd");

    // A container value twice: the second one's children join the first's.
    const std::string items = "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>";
    ITunesLibImport twice;
    ASSERT_EQ(parse(inPlist("<key>Playlists</key><array><dict>" + items + "1</integer></dict></array>" + items +
                            "2</integer></dict></array></dict></array>"),
                    twice),
              "");
    EXPECT_EQ(twice.playlists()->items.at(0)->items->trackIds, (std::vector<int32_t>{1, 2}));
}

TEST(ITunesSAXTest, ChildrenOfABooleanAreReadAndDropped)
{
    ITunesLibImport h;
    ASSERT_EQ(parse(inPlist("<key>T</key><true><array><string>x</string></array></true>"), h), "");
    auto* plist = dynamic_cast<IPList*>(h.result.get());
    ASSERT_TRUE(plist);
    // The nested array leaves no trace: the key still holds a plain true element, and the parse
    // went on to the closing tags without an error.
    EXPECT_EQ(plist->root->find(u"T")->type(), PL_TRUE);
}

TEST(ITunesSAXTest, EveryStructuralFailureHasItsMessage)
{
    const std::string tracks = "<key>Tracks</key><dict>";
    // This prefix leaves three containers open: the playlists array, one playlist dict and its
    // items array. A case using it has to close them in reverse order, or it would fail as
    // malformed XML instead of with the message under test.
    const std::string items = "<key>Playlists</key><array><dict><key>Playlist Items</key><array>";
    struct Case {
        std::string document;
        const char* message;
    };
    // The version is compared as text, so "1.00" is refused although it equals 1.0 as a number. In
    // the track list, a key followed by another key, a dict without a key and a dict after an
    // empty key all count as wrong order, while a string there is reported as an unexpected
    // element.
    const Case cases[] = {
        {"<plist><dict/></plist>", "plist is missing version information"},
        {"<plist version=\"1.00\"><dict/></plist>", "plist has wrong version (expected 1.0)"},
        {"<plist version=\"1.0\"><dict/><dict/></plist>", "plist has more than one child"},
        {"<plist version=\"1.0\"><array/></plist>", "plist has wrong child type"},
        {inPlist("<key>R</key><real>1<b/></real>"), "this element may not have children"},
        {inPlist("<key>S</key><string>a<b/></string>"), "this element may not have children"},
        {inPlist("<key>K</key><key>x<b/></key>"), "this element may not have children"},
        {inPlist("<string>x</string>"), "dict elements in wrong order"},
        {inPlist(tracks + track(1, "<key>Name</key><string>a</string><key>Name</key><integer>1</integer>") + "</dict>"),
         "type mismatch in IDict"},
        {inPlist("<key>Tracks</key><array/>"), "type mismatch in IDict"},
        {inPlist("<key>Playlists</key><array><dict><key>Name</key><integer>1</integer></dict></array>"),
         "type mismatch in IDict"},
        {inPlist("<key>Playlists</key><array><array/></array>"), "type mismatch in ITypedArray"},
        {inPlist(items + "<string/></array></dict></array>"), "type mismatch in ITypedArray"},
        {inPlist(tracks + "<key>1</key><key>2</key></dict>"), "wrong order of keys in track list"},
        {inPlist(tracks + "<dict/></dict>"), "wrong order of keys in track list"},
        {inPlist(tracks + "<key></key><dict/></dict>"), "wrong order of keys in track list"},
        {inPlist(tracks + "<string/></dict>"), "unexpected element in track list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Each case gets a new handler, so whatever was read before one failure cannot affect the
        // next.
        ITunesLibImport h;
        EXPECT_EQ(parse(c.document, h), c.message);
    }
}

// An item without a numeric "Track ID" costs that item only: the parse goes
// on, the playlist keeps its other ids in order and counts what it skipped.
TEST(ITunesSAXTest, APlaylistItemWithoutANumericTrackIdIsSkippedAndCounted)
{
    const std::string doc = inPlist(
        "<key>Playlists</key><array><dict><key>Playlist Items</key><array>"
        "<dict><key>Track ID</key><integer>3</integer></dict>"
        "<dict><key>Name</key><string/></dict>"
        "<dict><key>Track ID</key><string>12</string></dict>"
        "<dict><key>Track ID</key><integer>5</integer></dict>"
        "</array></dict></array>");
    ITunesLibImport h;
    ASSERT_EQ(parse(doc, h), "");
    ASSERT_TRUE(h.playlists());
    ASSERT_EQ(h.playlists()->items.size(), 1u);
    const IPlayListItems& items = *h.playlists()->items[0]->items;
    // Ids 3 and 5 survive. The item holding only a name and the one whose id is a string are the
    // two skipped; "12" does not count because the element's type decides, not its digits.
    EXPECT_EQ(items.trackIds, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(items.skippedItems, 2);
}

TEST(ITunesSAXTest, ADocumentTypeIsAcceptedOnlyWithoutAnInternalSubset)
{
    // An entity declared in an internal subset would expand without bound:
    // the document is refused before it is read.
    const std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                             "<plist version=\"1.0\"><dict><key>k</key><string>&b;</string></dict></plist>";
    ITunesLibImport h;
    // The bytes go in directly because this document has its own declaration and document type,
    // which parse would precede with another. The null result below shows that no element was
    // taken in before the refusal.
    EXPECT_THROW(parseITunesLibraryBytes(bomb.data(), bomb.size(), h), std::runtime_error);
    EXPECT_FALSE(h.result);

    // The external identifier alone names a DTD that is never loaded.
    const std::string named = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"file:///nonexistent/plist.dtd\">"
                              "<plist version=\"1.0\"><dict/></plist>";
    ITunesLibImport ok;
    EXPECT_NO_THROW(parseITunesLibraryBytes(named.data(), named.size(), ok));
    EXPECT_TRUE(ok.tracks());
}

TEST(ITunesSAXTest, DeepNestingIsParsedAndReleasedWithoutRecursion)
{
    // At this depth, parsing or releasing with one nested call per level could exhaust the stack.
    constexpr int kDepth = 100000;
    std::string doc = inPlist("<key>deep</key>");
    // The last closing dict tag is that of the root, so inserting there places the nested arrays
    // straight after the "deep" key, as its value.
    const size_t at = doc.rfind("</dict>");
    std::string nested;
    // Each level takes 15 characters: 7 for the opening tag and 8 for the closing one.
    nested.reserve(size_t(kDepth) * 15);
    for (int i = 0; i < kDepth; ++i) nested += "<array>";
    for (int i = 0; i < kDepth; ++i) nested += "</array>";
    doc.insert(at, nested);
    {
        // The handler and the node pointer live in an inner block so that their references are
        // gone before the deletion pass runs after it.
        ITunesLibImport h;
        ASSERT_EQ(parse(doc, h), "");
        auto* plist = dynamic_cast<IPList*>(h.result.get());
        SmartPtr<PListElem> node = plist->root->find(u"deep");
        int depth = 0;
        while (auto* array = dynamic_cast<IArray*>(node.get())) {
            ++depth;
            // The innermost array is empty, which sets the node to null and ends the loop after
            // that array has been counted, so the depth equals the number of opening tags.
            node = array->items.empty() ? nullptr : array->items[0];
        }
        EXPECT_EQ(depth, kDepth);
    }
    // Each node's destructor only releases its children; the deletion pass
    // deletes them one at a time.
    deleteQueuedObjects(false);
}

TEST(ITunesSAXTest, AnAbortEndsTheParseAfterTheNextElementEndAndKeepsTheTree)
{
    // The flag is set before the parse starts, but it takes effect only at an element end, so the
    // plist, its dict and the first key are still opened. The handler is given the flag's address,
    // so the flag is declared first and outlives it.
    QueryFlag abort{1};
    ITunesLibImport h(&abort);
    EXPECT_EQ(parse(inPlist("<key>Tracks</key><dict>" + track(1, "<key>N</key><string>a</string>") + "</dict>"), h),
              "Abort");
    // The open elements are dropped from the stack even though their closing tags were never
    // reached.
    EXPECT_TRUE(h.stack.empty());
    ASSERT_TRUE(h.result);
    // The first element end was that of the first key.
    EXPECT_TRUE(h.tracks());
    EXPECT_TRUE(h.tracks()->tracks.empty());
}

TEST(ITunesSAXTest, ElementNamesMapToTheirTypes)
{
    // Matching is case-sensitive: "Dict" is not a dict. It gets the same catch-all type as "real",
    // which has none of its own.
    const std::pair<const char16_t*, int32_t> names[] = {
        {u"array", PL_ARRAY}, {u"data", PL_DATA},   {u"date", PL_DATE},     {u"dict", PL_DICT},
        {u"integer", PL_INTEGER}, {u"string", PL_STRING}, {u"true", PL_TRUE}, {u"false", PL_FALSE},
        {u"plist", PL_PLIST}, {u"key", PL_KEY},     {u"real", PL_OTHER},    {u"Dict", PL_OTHER}};
    for (const auto& [name, type] : names) EXPECT_EQ(typeOfElementName(name), type) << toUtf8(name);
    EXPECT_EQ(readIntegerText(u"  -17abc"), -17);
    EXPECT_EQ(readIntegerText(u"+5"), 5);
    EXPECT_EQ(readIntegerText(u"abc"), 0);
    EXPECT_EQ(readIntegerText(u""), 0);
    // Values beyond 32 bits are clamped to the nearest limit instead of wrapping round to an
    // unrelated id.
    EXPECT_EQ(readIntegerText(u"99999999999999999999"), INT32_MAX);
    EXPECT_EQ(readIntegerText(u"-99999999999999999999"), INT32_MIN);
}

} // namespace
