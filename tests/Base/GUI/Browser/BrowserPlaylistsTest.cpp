// The browser's playlists and folders on a real collection: the name
// rules, creating, renaming, moving and deleting, the favourites and the
// preparation list following every change, adding a node's content.

#include "Base/GUI/Browser/BrowserCommands.h"
#include "tests/Base/GUI/Browser/BrowserOperationsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace OperationsTest;

// Separates the levels of a node key. A list path has a backslash in the same places, so a key and
// a path cannot stand in for each other.
const String kSep(1, BrowserNodeKeys::kSeparator);

// The tests pass a node kind beside each key: 12 for the playlists' root, 13 for a folder, 14 for
// a playlist and 1 for the collection. Three tracks are ready, and the tests name them by their
// index, 0 to 2.
class Playlists : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}});
    }
    String key(const std::u16string& path) { return BrowserNodeKeys::keyOfPath(String(path)); }
};

TEST_F(Playlists, NamesAreCheckedWithTheirOwnMessages)
{
    struct Case {
        std::u16string name;
        const char* message; // null: accepted
    };
    // The cases also fix the order of the checks: "_x$" breaks two rules and must give the message
    // about characters, so those are looked at before the leading underscore. "a_b" shows that an
    // underscore further in is accepted.
    const Case cases[] = {
        {u"Friday", nullptr},
        {u"a_b", nullptr},
        {u"a\\b", "IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER"},
        {u"$x", "IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER"},
        {u"_x$", "IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER"},
        {u"_x", "IDS_MSG_PLAYLISTNAME_ERROR_UNDERSCORE_IN_FRONT"},
        {u"two\nlines", "IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER"},
        {std::u16string(10000, u'n'), "IDS_MSG_PLAYLISTNAME_ERROR_TOO_LONG"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the size of 1 below means one message for this name and not a
        // sum over the names before it.
        messages.shown.clear();
        EXPECT_EQ(BrowserFormBase::checkListName(String(c.name), true), c.message == nullptr);
        if (c.message) {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, StringTable::lookup(c.message));
        } else {
            EXPECT_TRUE(messages.shown.empty());
        }
    }
    // The loop compares one lookup with another, which could agree even if an id had no text. The
    // literal shows that the real table was loaded.
    EXPECT_EQ(StringTable::lookup("IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER"),
              String(u"An invalid character was entered.\n\nThe name must not include '$' and '\\' !"));
    EXPECT_FALSE(BrowserFormBase::checkListName(u"_quiet", false));
    // The last case of the loop left one message behind, so a size of at most 1 means that the
    // call with false refused the name without adding a message.
    EXPECT_TRUE(messages.shown.size() <= 1u);
}

TEST_F(Playlists, CreatingAtTheRootAskedForAName)
{
    form.setShownNode(BrowserNodeKeys::kPlaylists, 12);
    host.names = {u"A"};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCreatePlaylist));
    ASSERT_EQ(host.prompts.size(), 1u);
    EXPECT_EQ(host.prompts[0].prompt, String(u"Please enter name of new playlist."));
    ASSERT_TRUE(manager->getListByName(u"A"));
    EXPECT_EQ(manager->getListByName(u"A")->getPath(), String(u"A"));
    EXPECT_EQ(form.refreshes, 1);

    // The command returns true although no second list is made: true says that it was handled, not
    // that it succeeded. The failure shows in the message.
    host.names = {u"A"};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCreatePlaylist));
    EXPECT_TRUE(messages.showed("IDS_CANNOT_CREATE_PLAYLIST")) << "the name exists";

    host.names = {u"Sets"};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCreatePlaylistFolder));
    form.setShownNode(key(u"Sets"), 13);
    // With a name given, no prompt is needed: the queue of names is used up by now, and the list
    // is still made. The folder's path comes first, so "Sets" and "Friday" give "Sets\Friday".
    EXPECT_EQ(form.createPlaylist(u"Sets", u"Friday")->getPath(), String(u"Sets\\Friday"));
    host.names = {u"Dyn"};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCreateDynamicPlaylist));
    EXPECT_FALSE(manager->getListByName(u"Sets\\Dyn")) << "dynamic lists only at the root";
    form.setShownNode(BrowserNodeKeys::kPlaylists, 12);
    // Set anew before each command, so a name that an earlier command did not use cannot pile up
    // in front of this one.
    host.names = {u"Dyn"};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCreateDynamicPlaylist));
    ASSERT_TRUE(manager->getListByName(u"Dyn"));
    EXPECT_EQ(manager->getListByName(u"Dyn")->getKind(), int32_t(ContentListTypeDynamic));
    EXPECT_TRUE(host.prompts.back().dynamic);

    host.names.clear();
    // An empty name makes the form ask, and the empty queue answers with a cancel. The count is
    // taken first because the message from the duplicate name is still on record.
    const size_t before = messages.shown.size();
    EXPECT_FALSE(form.createPlaylist(u"", u""));
    EXPECT_EQ(messages.shown.size(), before) << "a cancelled prompt ends silently";
}

TEST_F(Playlists, NoToDeletingThePreparationListKeepsItAndSaysFalse)
{
    playlist("Prep", {0});
    form.setShownNode(key(u"Prep"), 14);
    form.setPreparationKey(key(u"Prep"));
    ASSERT_TRUE(form.preparationList());
    messages.answers = {MessageDialog::ResultNo};
    // Called directly because its result carries the answer. The command is no help there: the
    // folder command in a later test returns true after a No as well.
    EXPECT_FALSE(form.deletePlaylist(u"Prep"));
    EXPECT_EQ(form.preparationKey(), key(u"Prep")) << "answering No keeps the preparation list";
    EXPECT_TRUE(form.preparationList());
    messages.answers = {MessageDialog::ResultYes};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppDeletePlaylist));
    EXPECT_FALSE(manager->getListByName(u"Prep"));
    // Deleting the list also clears the preparation key, so the form does not keep a key that
    // leads nowhere.
    EXPECT_TRUE(form.preparationKey().empty());
    EXPECT_FALSE(form.preparationList());
    // The deleted list was the shown node, so the form moves the tree to the playlists' root.
    EXPECT_EQ(form.selectedKeys.back(), String(BrowserNodeKeys::kPlaylists));
}

TEST_F(Playlists, RenamingAFolderTakesTheKeysOfEverythingInsideAlong)
{
    ASSERT_TRUE(manager->createFolder(u"Sets"));
    playlist("Sets\\Friday", {0});
    // Shares its first four letters with the folder but lies beside it. Comparing bare prefixes
    // would turn it into "Gigsx"; a match has to end at a level.
    playlist("Setsx", {1});
    form.favourites[0] = key(u"Sets");
    form.favourites[1] = key(u"Sets\\Friday");
    form.favourites[2] = key(u"Setsx");
    form.setPreparationKey(key(u"Sets\\Friday"));
    form.setShownNode(key(u"Sets"), 13);
    host.names = {u"Gigs"};
    form.renameShownNode();
    ASSERT_EQ(host.prompts.size(), 1u);
    // The prompt starts with the current name, so the user edits it rather than typing it again.
    EXPECT_EQ(host.prompts[0].initial, String(u"Sets"));
    EXPECT_TRUE(manager->getListByName(u"Gigs\\Friday"));
    EXPECT_EQ(form.favourites[0], key(u"Gigs"));
    EXPECT_EQ(form.favourites[1], key(u"Gigs\\Friday"));
    EXPECT_EQ(form.favourites[2], key(u"Setsx")) << "a sibling that only begins with the name stays";
    EXPECT_EQ(form.preparationKey(), key(u"Gigs\\Friday"));
    // The key alone could be right while the list behind it is lost, so the list is looked up
    // through it too.
    ASSERT_TRUE(form.preparationList());
    EXPECT_EQ(form.preparationList()->getPath(), String(u"Gigs\\Friday"));

    // Moving into a folder does the same; into itself is refused.
    ASSERT_TRUE(manager->createFolder(u"Archive"));
    // Takes list paths, not node keys. "Gigs" goes into "Archive" with its content, so the
    // favourite "Gigs\Friday" becomes "Archive\Gigs\Friday".
    EXPECT_TRUE(form.moveNodeInto(u"Gigs", u"Archive"));
    EXPECT_EQ(form.favourites[1], key(u"Archive\\Gigs\\Friday"));
    // Accepting this would make the folder its own ancestor and cut the branch off from the root;
    // the next line shows that the content is still where it was.
    EXPECT_FALSE(form.moveNodeInto(u"Archive", u"Archive\\Gigs"));
    EXPECT_TRUE(manager->getListByName(u"Archive\\Gigs\\Friday"));

    // A failed rename keeps the keys.
    form.setShownNode(key(u"Setsx"), 14);
    // The folder "Archive" already has this name at the root, so the rename must fail even though
    // the other node is a folder and this one a playlist.
    host.names = {u"Archive"};
    form.renameShownNode();
    EXPECT_TRUE(messages.showed("IDS_CANNOT_RENAME_LIST"));
    EXPECT_EQ(form.favourites[2], key(u"Setsx"));
}

TEST_F(Playlists, StoredKeysOfBothFormsDecodeToTheSameKeyAndCorruptOnesStop)
{
    const String expected = String(u"$PLAYLIST") + kSep + u"Sets" + kSep + u"Friday";
    EXPECT_EQ(BrowserNodeKeys::keyOfPath(u"Sets\\Friday"), expected);
    // The number tells which stored form is read: with 0 a bare "/" separates the levels, with 1
    // it is "/t". What encodeStored writes is read back with 3.
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$PLAYLIST/tSets/tFriday", 1), expected);
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$PLAYLIST/Sets/Friday", 0), expected);
    EXPECT_EQ(BrowserNodeKeys::decodeStored(BrowserNodeKeys::encodeStored(expected), 3), expected);
    // The root stands for no list, so its path is empty.
    EXPECT_TRUE(BrowserNodeKeys::pathOfKey(BrowserNodeKeys::kPlaylists).empty());
    // An unknown escape and a final "/" stop decoding; the rest is kept.
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$PLAYLIST/tA/xB", 1), String(u"$PLAYLIST") + kSep + u"A/xB");
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$PLAYLIST/tA/", 1), String(u"$PLAYLIST") + kSep + u"A/");
    // A very deep stored key decodes in one pass and leads to no list.
    std::u16string deep = u"$PLAYLIST";
    for (int i = 0; i < 100000; ++i) deep += u"/tx";
    const String decoded = BrowserNodeKeys::decodeStored(String(deep), 1);
    // "$PLAYLIST" has 9 characters, and each of the 100000 levels shrinks from the three
    // characters "/tx" to a separator and an "x", which makes 200000 more.
    EXPECT_EQ(decoded.size(), 9u + 200000u);
    EXPECT_FALSE(form.listOfNodeKey(decoded));
}

TEST_F(Playlists, ThePreparationListTakesTheSelectedEntriesAtItsEndOrNext)
{
    SmartPtr<ContentList> prep = playlist("Prep", {0});
    form.setShownNode(key(u"Prep"), 14);
    showList(prep, 14, key(u"Prep"));
    form.makeShownListPreparationList();
    EXPECT_EQ(form.preparationKey(), key(u"Prep"));
    // The collection replaces the list on the page, so the tracks come from one list and go into
    // another; the preparation key does not follow the page.
    showList(collection, 1, BrowserNodeKeys::kCollection);
    select(collection, {1, 2});
    EXPECT_TRUE(form.runListCommand(BrowserCommands::kAppendToPreparationList));
    // Read through the manager again, since the list held in prep dates from before the change.
    EXPECT_EQ(idsOf(manager->getListByName(u"Prep")), (std::vector<uint32_t>{id(0), id(1), id(2)}));
    // The cursor decides where "next" is. With it on row 0, track 2 goes in at row 1 and the rows
    // 0, 1, 2 become 0, 2, 1, 2; that the track is already in the list does not stop it.
    manager->setListCursor(u"Prep", 0);
    select(collection, {2});
    EXPECT_TRUE(form.addToPreparationList(true));
    EXPECT_EQ(idsOf(manager->getListByName(u"Prep")), (std::vector<uint32_t>{id(0), id(2), id(1), id(2)}));
}

TEST_F(Playlists, AddingANodesContentInsertsItsListAndShowingAListSelectsItsKey)
{
    playlist("Src", {1, 2});
    SmartPtr<ContentList> target = playlist("Dst", {0});
    // The position -1 appends: tracks 1 and 2 follow the track 0 that was there.
    EXPECT_TRUE(form.addNodeContent(target, key(u"Src"), nullptr, -1));
    EXPECT_EQ(idsOf(manager->getListByName(u"Dst")), (std::vector<uint32_t>{id(0), id(1), id(2)}));
    // A key without a list and an empty key are both refused by the return value, so a caller can
    // pass whatever node it has.
    EXPECT_FALSE(form.addNodeContent(target, key(u"Nowhere"), nullptr, -1));
    EXPECT_FALSE(form.addNodeContent(target, String(), nullptr, -1));
    EXPECT_TRUE(form.showListInTree(manager->getListByName(u"Src")));
    EXPECT_EQ(form.selectedKeys.back(), key(u"Src"));
    EXPECT_FALSE(form.showListInTree(nullptr));
}

TEST_F(Playlists, DeletingAFolderAsksAndRemovesWhatItHolds)
{
    ASSERT_TRUE(manager->createFolder(u"F"));
    playlist("F\\In", {0});
    form.setShownNode(key(u"F"), 13);
    messages.answers = {MessageDialog::ResultNo};
    // True even though the answer is No, since the command was handled; that the list inside is
    // still there is what shows that the answer counted.
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppDeletePlaylistFolder));
    EXPECT_TRUE(manager->getListByName(u"F\\In"));
    messages.answers = {MessageDialog::ResultYes};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppDeletePlaylistFolder));
    EXPECT_FALSE(manager->getListByName(u"F\\In"));
    EXPECT_TRUE(messages.showed("IDS_REALLY_DELETE_FOLDER"));
}

} // namespace

namespace {

// jumpToCurrentTrack learns what is playing from listAccessor, so a test can hand in an accessor
// of its own here. The pointer is not owned and null means no accessor.
class FormWithAccessor : public OperationsForm {
public:
    using OperationsForm::OperationsForm;
    ContentListAccessorBase* accessor = nullptr;

protected:
    ContentListAccessorBase* listAccessor() const override { return accessor; }
};

// Adds nothing to the set-up; the name just groups the tests below.
class PlaylistSearches : public Playlists {};

TEST_F(PlaylistSearches, JumpToCurrentTrackShowsThePlayedListAndSelectsItsEntry)
{
    SmartPtr<ContentList> list = playlist("Played", {0, 1, 2});
    FormWithAccessor jumping(&engine);
    RefPtr<ContentListAccessorBase> accessor(new ContentListAccessorBase(&engine));
    EXPECT_FALSE(jumping.jumpToCurrentTrack()) << "no accessor";
    jumping.accessor = accessor.get();
    EXPECT_FALSE(jumping.jumpToCurrentTrack()) << "an accessor without a list";
    accessor->setList(list, nullptr, true);
    // Puts the accessor on the last of three rows, away from the row selected next, so that the
    // jump has something to change.
    ASSERT_TRUE(accessor->aimAt(2));
    select(list, {0});
    EXPECT_TRUE(jumping.jumpToCurrentTrack());
    EXPECT_EQ(jumping.selectedKeys.back(), key(u"Played"));
    const SmartPtr<ContentList> after = manager->getListByName(u"Played");
    // The first selected row is the accessor's, and there is none after it (-1), so the earlier
    // selection of row 0 was replaced and not added to.
    EXPECT_EQ(after->firstSelected(), accessor->getCursor());
    EXPECT_EQ(after->nextSelected(after->firstSelected()), -1);
    accessor->detach();
    // The fixture's TearDown quits its own form alone, so this second form has to be quit here.
    jumping.onQuit();
}

TEST_F(PlaylistSearches, SearchInPlaylistsNamesThePlaylistsHoldingTheSelection)
{
    playlist("Both", {0, 1});
    // Holds one of the two selected tracks, so its absence from the result shows that a playlist
    // must hold the whole selection.
    playlist("First", {0});
    // Holds both tracks and is still left out because of the underscore in front. It is made
    // through the manager, as the name check of the form refuses such a name.
    playlist("_hidden", {0, 1});
    showList(collection, 1, BrowserNodeKeys::kCollection);
    EXPECT_FALSE(form.searchInPlaylists()) << "nothing selected";
    select(collection, {0, 1});
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppSearchInPlaylists));
    EXPECT_EQ(host.containingTitle, String(u"Search in Playlists"));
    EXPECT_EQ(host.containing, (std::vector<String>{u"Both"}));
}

TEST_F(PlaylistSearches, ACategoryNodeFillsItsListWithTheTracksOfItsValue)
{
    // Entries change like lists do: the genre is set on a copy and belongs to the collection once
    // the copy is committed.
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id(1));
    copy->asTrack()->setGenre(u"Techno");
    ASSERT_TRUE(manager->commitChange(copy, 0));
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"$GENRE", false, String());
    const String nodeKey = String(u"$GENRE") + kSep + u"Techno";
    // The kind picks which property of a track is compared, and the last level of the key gives
    // the value. Track 1 alone has the genre "Techno", so it is the one row expected.
    EXPECT_TRUE(form.fillCategoryList(9, nodeKey, list, false)) << "kind 9: the genres";
    EXPECT_EQ(idsOf(manager->getListByName(u"$GENRE")), (std::vector<uint32_t>{id(1)}));
    // The same key under another kind looks at another property, so the genre in it finds nothing.
    EXPECT_FALSE(form.fillCategoryList(5, nodeKey, list, false)) << "kind 5 (the releases) holds no release Techno";
    EXPECT_FALSE(form.fillCategoryList(4, nodeKey, list, false)) << "kind 4 is no category";
}

} // namespace
