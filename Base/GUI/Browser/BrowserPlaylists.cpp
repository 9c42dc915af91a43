// The browser form's playlists and folders: the rules for their names,
// creating, renaming, moving and deleting them in the main collection's
// playlist tree, adding a node's content to a list, and the preparation
// list. The tree and the favourites follow every change: a renamed or
// moved folder takes the favourites and the preparation key of everything
// inside it along.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"

#include <set>
#include <vector>

namespace {

using Hcy::GP::String;

// A name longer than a file name's component cannot be stored in a
// playlist file of the collection's exports either.
constexpr size_t kMaxNameLength = Hcy::GP::FileName::MaxComponent;

// The last component of a node path (all of it without a "\").
String lastComponent(const String& path)
{
    const size_t slash = path.rfind(u'\\');
    return slash == String::npos ? path : String(path.substr(slash + 1));
}

// The path before the last component (empty without a "\").
String parentPath(const String& path)
{
    const size_t slash = path.rfind(u'\\');
    // For "A\B\C" this gives "A\B" while lastComponent gives "C"; a top-level "C" gives the empty
    // string, which the rename code takes to mean that no separator is needed.
    return slash == String::npos ? String() : String(path.substr(0, slash));
}

// Whether the key is the node's own or one of a node inside it.
bool keyIsAtOrBelow(const String& key, const String& node)
{
    // A matching prefix is not enough. With node "Set", the key "Set2" shares all three characters
    // but has '2' where the separator must stand, so a sibling is not mistaken for a child. The
    // size test comes first so that key[node.size()] exists.
    if (key == node) return true;
    return key.size() > node.size() && key.compare(0, node.size(), node) == 0 &&
           key[node.size()] == BrowserNodeKeys::kSeparator;
}

} // namespace

// Tests the rules in a fixed order and reports just the first one broken, and only when tell is
// set. An empty name passes, so callers that need a name must test for that themselves, as
// askForName does.
bool BrowserFormBase::checkListName(const String& name, bool tell)
{
    bool control = false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7f) control = true;
    // A backslash separates the components of a node path, so one inside a name would turn a
    // single node into two levels. searchInPlaylists leaves out paths that start with '$' or '_',
    // and a name accepted here cannot start with either.
    if (name.find(u'\\') != String::npos || name.find(u'$') != String::npos || control) {
        if (tell) BrowserMessages::tell("IDS_MSG_PLAYLISTNAME_ERROR_INVALID_CHARACTER");
        return false;
    }
    if (!name.empty() && name[0] == u'_') {
        if (tell) BrowserMessages::tell("IDS_MSG_PLAYLISTNAME_ERROR_UNDERSCORE_IN_FRONT");
        return false;
    }
    // Counts UTF-16 units, not visible characters: a name of exactly kMaxNameLength units passes,
    // and a character outside the basic plane uses up two of them.
    if (name.size() > kMaxNameLength) {
        if (tell) BrowserMessages::tell("IDS_MSG_PLAYLISTNAME_ERROR_TOO_LONG");
        return false;
    }
    return true;
}

namespace {

// Asks for a name with the prompt; false when cancelled or empty.
bool askForName(const char* promptId, const String& initial, bool dynamicPlaylist, String& name)
{
    BrowserOperationsHost* host = browserOperationsHost();
    if (!host) return false;
    String entered;
    // The answer goes into a local first, so the caller's name stays as it was when the prompt is
    // cancelled or left empty.
    if (!host->enterText(StringTable::lookup(promptId), initial, dynamicPlaylist, entered) || entered.empty())
        return false;
    name = entered;
    return true;
}

} // namespace

// Common path of both playlist kinds. It returns null on each failure, and the callers refresh the
// tree only for a list that was really made. A cancelled prompt ends silently, while a bad name or
// a refusal by the collection is told to the user.
static SmartPtr<ContentList> createNamedList(BrowserFormBase& form, int32_t kind, const String& parent, String name,
                                             const char* promptId)
{
    const SmartPtr<ContentCollectionMgr> main = form.mainCollection();
    if (!main) return nullptr;
    // The prompt appears only when the caller gave no name; name is taken by value so that the
    // answer can replace it here.
    if (name.empty() && !askForName(promptId, {}, kind == ContentListTypeDynamic, name)) return nullptr;
    if (!BrowserFormBase::checkListName(name, true)) return nullptr;
    const String path = parent + u"\\" + name;
    if (!main->createList(kind, path, false, String())) {
        BrowserMessages::tell("IDS_CANNOT_CREATE_PLAYLIST");
        return nullptr;
    }
    // createList reports only success, so the new list is fetched by the path it was just created
    // under.
    return main->getListByName(path);
}

SmartPtr<ContentList> BrowserFormBase::createPlaylist(const String& parent, const String& name)
{
    SmartPtr<ContentList> list = createNamedList(*this, ContentListTypePlain, parent, name, "IDS_ENTER_PLAYLIST_NAME");
    if (list) refreshTreeAndFavourites();
    return list;
}

SmartPtr<ContentList> BrowserFormBase::createDynamicPlaylist(const String& parent, const String& name)
{
    SmartPtr<ContentList> list =
        createNamedList(*this, ContentListTypeDynamic, parent, name, "IDS_ENTER_DYNAMIC_PLAYLIST_NAME");
    if (list) refreshTreeAndFavourites();
    return list;
}

bool BrowserFormBase::createFolder(const String& parent)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    String name;
    // The collection is tested before the prompt, so nobody is asked for a name that could not be
    // used.
    if (!main || !askForName("IDS_ENTER_FOLDER_NAME", {}, false, name)) return false;
    if (!checkListName(name, true)) return false;
    if (!main->createFolder(parent + u"\\" + name)) {
        BrowserMessages::tell("IDS_CANNOT_CREATE_FOLDER");
        return false;
    }
    refreshTreeAndFavourites();
    return true;
}

// Rewrites the stored keys after a node got a new key: each favourite slot, the preparation key
// and the key of the shown node. Call it only once the collection has accepted the move, and
// before refreshTreeAndFavourites, so that the refresh works with the new keys.
void BrowserFormBase::replaceKeyPrefix(const String& oldKey, const String& newKey)
{
    // Swaps only the leading part and keeps the rest, separator included: with "Old" becoming
    // "New", a key made of "Old", the separator and "x" ends as "New", the separator and "x". The
    // node's own key has an empty rest and becomes newKey itself.
    auto moved = [&](const String& key) { return String(newKey + key.substr(oldKey.size())); };
    for (int32_t slot = 0; slot < favouriteCount(); ++slot) {
        const String key = favouriteKey(slot);
        if (!key.empty() && keyIsAtOrBelow(key, oldKey)) setFavouriteKey(slot, moved(key));
    }
    // Going through setPreparationKey also drops the cached list, so the next use looks it up
    // under the new key.
    if (!m_preparationKey.empty() && keyIsAtOrBelow(m_preparationKey, oldKey)) setPreparationKey(moved(m_preparationKey));
    if (!m_nodeKey.empty() && keyIsAtOrBelow(m_nodeKey, oldKey)) m_nodeKey = moved(m_nodeKey);
}

void BrowserFormBase::renameShownNode()
{
    const int32_t kind = currentNodeKind();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    const String oldPath = BrowserNodeKeys::pathOfKey(m_nodeKey);
    // Only folders (13) and playlists (14) can be renamed, the kinds treeKindOfKey gives for nodes
    // found in the playlist tree.
    if ((kind != 13 && kind != 14) || oldPath.empty() || !main) return;
    String name;
    if (!askForName("IDS_RENAME_LIST_NAME", lastComponent(oldPath), false, name)) return;
    if (!checkListName(name, true)) return;
    const String parent = parentPath(oldPath);
    // A rename is a move within the same parent: "A\Old" with the entered name "New" becomes
    // "A\New", and a top-level "Old" becomes plain "New" without a leading backslash.
    const String newPath = parent.empty() ? name : String(parent + u"\\" + name);
    // The collection moves first. If it refuses, the function leaves before any key is touched, so
    // the favourites and the preparation key still match the tree.
    if (!main->moveNode(oldPath, newPath)) {
        BrowserMessages::tell("IDS_CANNOT_RENAME_LIST");
        return;
    }
    const String oldKey = m_nodeKey;
    replaceKeyPrefix(oldKey, BrowserNodeKeys::keyOfPath(newPath));
    refreshTreeAndFavourites();
}

// Keeps the node's name and changes its parent: "A\B" into "C" gives "C\B", and an empty target
// gives the top-level "B". The display is refreshed even when the move fails, and no message is
// shown; the caller learns of it from the result.
bool BrowserFormBase::moveNodeInto(const String& nodePath, const String& targetFolderPath)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!main || nodePath.empty()) return false;
    const String name = lastComponent(nodePath);
    const String newPath = targetFolderPath.empty() ? name : String(targetFolderPath + u"\\" + name);
    const bool moved = main->moveNode(nodePath, newPath);
    // Dropping a node into the folder it is already in leaves the path equal, so there are no keys
    // to rewrite.
    if (moved && newPath != nodePath)
        replaceKeyPrefix(BrowserNodeKeys::keyOfPath(nodePath), BrowserNodeKeys::keyOfPath(newPath));
    refreshTreeAndFavourites();
    return moved;
}

bool BrowserFormBase::deletePlaylist(const String& nodePath)
{
    // The collection is checked first, so the user is not asked to confirm a deletion that cannot
    // take place.
    if (!mainCollection() || !BrowserMessages::ask("IDS_REALLY_DELETE_PLAYLIST")) return false;
    // The playlist is no longer shown once it goes.
    selectTreeKey(BrowserNodeKeys::kPlaylists);
    if (!mainCollection()->removeNode(nodePath, PlaylistTreeNode::List)) {
        BrowserMessages::tell("IDS_CANNOT_DELETE_PLAYLIST");
        return false;
    }
    const String key = BrowserNodeKeys::keyOfPath(nodePath);
    // Clears the preparation key when it names the deleted playlist; otherwise preparationList
    // would keep looking for a node that is gone.
    if (!m_preparationKey.empty() && keyIsAtOrBelow(m_preparationKey, key)) setPreparationKey({});
    refreshTreeAndFavourites();
    return true;
}

bool BrowserFormBase::deleteFolder(const String& nodePath)
{
    if (!mainCollection() || !BrowserMessages::ask("IDS_REALLY_DELETE_FOLDER")) return false;
    // The selection leaves the folder before the removal, so the view does not stay on a node
    // about to vanish. It stays on the playlists root even when the removal then fails.
    selectTreeKey(BrowserNodeKeys::kPlaylists);
    if (!mainCollection()->removeNode(nodePath, PlaylistTreeNode::Folder)) {
        BrowserMessages::tell("IDS_CANNOT_DELETE_FOLDER");
        return false;
    }
    const String key = BrowserNodeKeys::keyOfPath(nodePath);
    // The at-or-below test matters here: a preparation list anywhere inside the deleted folder
    // goes with it, not just one whose key equals the folder's.
    if (!m_preparationKey.empty() && keyIsAtOrBelow(m_preparationKey, key)) setPreparationKey({});
    refreshTreeAndFavourites();
    return true;
}

// Deletes a file on disk and not a node of the collection, so it needs no collection and leaves
// the preparation key alone.
bool BrowserFormBase::deletePlaylistFile(const Hcy::GP::FileName& file)
{
    if (!BrowserMessages::ask("IDS_REALLY_DELETE_PLAYLIST")) return false;
    if (!Hcy::GP::deleteFile(file)) {
        BrowserMessages::tell("IDS_CANNOT_DELETE_PLAYLIST");
        return false;
    }
    refreshTreeAndFavourites();
    return true;
}

SmartPtr<ContentList> BrowserFormBase::listOfNodeKey(const String& key) const
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!main || key.empty()) return nullptr;
    // The collection root has a fixed key and no node path, so it is answered before the key is
    // turned into a path.
    if (key == BrowserNodeKeys::kCollection) return main->getSharedMember();
    const String path = BrowserNodeKeys::pathOfKey(key);
    return path.empty() ? nullptr : main->getListByName(path);
}

// Turns a key into the kind number the other methods switch on: 1 for the collection, 12 for the
// playlists root, 13 for a folder, 14 for any other node found and 0 for an unknown key. The two
// fixed keys are answered even without a collection.
int32_t BrowserFormBase::treeKindOfKey(const String& key) const
{
    if (key == BrowserNodeKeys::kCollection) return 1;
    if (key == BrowserNodeKeys::kPlaylists) return 12;
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    const String path = BrowserNodeKeys::pathOfKey(key);
    if (!main || path.empty()) return 0;
    PlaylistTreeNode* node = main->findByKey(path);
    if (!node) return 0;
    return node->kind() == PlaylistTreeNode::Folder ? 13 : 14;
}

bool BrowserFormBase::treeFolderOfKey(const String& key, Hcy::GP::FileName& folder) const
{
    (void)key;
    folder.clear();
    return false;
}

bool BrowserFormBase::addNodeContent(const SmartPtr<ContentList>& target, const String& nodeKey,
                                     const SmartPtr<ContentList>& entries, int32_t entryType)
{
    if (!target) return false;
    // An empty key means that the entries themselves are the content; with a key, entries is
    // ignored and the node decides where the content comes from.
    if (nodeKey.empty()) {
        if (!entries || entries->rowCount() == 0) return false;
        return insertEntries(target, entries, -1, false, false, false, entryType);
    }
    switch (treeKindOfKey(nodeKey)) {
    case 14: {
        const SmartPtr<ContentList> source = listOfNodeKey(nodeKey);
        return source && insertEntries(target, source, -1, false, false, false, entryType);
    }
    case 15: {
        Hcy::GP::FileName folder;
        if (!treeFolderOfKey(nodeKey, folder) || folder.isEmpty()) return false;
        return importFolder({}, folder, target, -1, 1, entryType) > 0;
    }
    case 16:
    case 27:
    case 28: return m_currentList && insertEntries(target, m_currentList, -1, true, false, false, entryType);
    default: return false;
    }
}

void BrowserFormBase::setPreparationKey(const String& key)
{
    m_preparationKey = key;
    // The cached list belongs to the former key; without the reset preparationList could go on
    // returning it, since it only checks that the cached list is still in the collection.
    m_preparationList.reset();
}

// Resolves the key on demand and caches the result. Callers must expect null, either because no
// key is set or because the key no longer leads to a list.
SmartPtr<ContentList> BrowserFormBase::preparationList()
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    // A cached list whose node went (deleted, moved) is no longer the one.
    if (m_preparationList && (!main || main->getListByPath(m_preparationList->getPath()) != m_preparationList))
        m_preparationList.reset();
    if (!m_preparationList && !m_preparationKey.empty()) m_preparationList = listOfNodeKey(m_preparationKey);
    return m_preparationList;
}

void BrowserFormBase::makeShownListPreparationList()
{
    if (currentNodeKind() != 14) return;
    const SmartPtr<ContentList> list = shownList();
    if (!list) return;
    // Sets key and list together instead of calling setPreparationKey, which would leave the cache
    // empty although the list is already at hand.
    m_preparationKey = treeCurrentKey();
    m_preparationList = list;
    refreshTreeAndFavourites();
    updateListDisplay();
}

bool BrowserFormBase::addToPreparationList(bool asNext)
{
    const SmartPtr<ContentList> preparation = preparationList();
    const SmartPtr<ContentList> source = shownList();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!preparation || !source || !main || source->firstSelected() < 0) return false;
    const SmartPtr<ContentList> copy = preparation->snapshot();
    if (!copy) return false;
    // With the preparation list's cursor at row 3 the tracks go in at row 4, directly after it; -1
    // is the position for appending.
    const int32_t position = asNext ? preparation->getCursor() + 1 : -1;
    // The insertion works on the snapshot, and only a successful one is committed, so a failure
    // here hands nothing to the collection.
    if (copy->insertFromList(source, position, false, true, true, false, -1) < 0) return false;
    return main->commitListChange(copy);
}

bool BrowserFormBase::showListInTree(const SmartPtr<ContentList>& list)
{
    if (!list) return false;
    const String key = BrowserNodeKeys::keyOfPath(list->getPath());
    if (key.empty()) return false;
    selectTreeKey(key);
    return true;
}

bool BrowserFormBase::jumpToCurrentTrack()
{
    ContentListAccessorBase* accessor = listAccessor();
    const SmartPtr<ContentList> list = accessor ? accessor->getList() : SmartPtr<ContentList>();
    // A null list also covers a null accessor, which is why the accessor can be used below without
    // a test of its own.
    if (!list) return false;
    const int32_t index = accessor->getCursor();
    const SmartPtr<ContentEntry> entry = list->getEntry(index);
    // The entry is fetched before the tree selection changes, so an empty row or a list without a
    // tree key ends the jump early. Selecting and scrolling come last because they apply to the
    // list that is then shown.
    if (!entry || !showListInTree(list)) return false;
    if (const SmartPtr<ContentCollectionMgr> manager = list->getManager()) {
        // Clearing first leaves the current track as the only selected row.
        manager->clearListSelection(list->getPath());
        manager->setListSelection(list->getPath(), index, true);
    }
    if (m_listPage) m_listPage->scrollToEntry(entry);
    return true;
}

bool BrowserFormBase::searchInPlaylists()
{
    BrowserOperationsHost* host = browserOperationsHost();
    const SmartPtr<ContentList> list = shownList();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!host || !list || !main || list->firstSelected() < 0) return false;
    const SmartPtr<ContentList> selected = list->clone(true);
    std::set<String> paths;
    if (!selected || !main->findListsContainingAll(selected, paths)) return false;
    // The set hands over its paths sorted and without duplicates, and the vector keeps that order.
    // The result is shown even when the filter leaves no playlist, and the method still returns
    // true.
    std::vector<String> playlists;
    for (const String& path : paths)
        if (!path.empty() && path[0] != u'$' && path[0] != u'_') playlists.push_back(path);
    host->showPlaylistsContaining(u"Search in Playlists", playlists);
    return true;
}

// The result says whether the id is a list command, not whether it had an effect: adding to a
// missing preparation list also returns true. The sample type argument is -1 for a track, 0 for a
// loop and 1 for a one-shot.
bool BrowserFormBase::runListCommand(int32_t id)
{
    using namespace BrowserCommands;
    switch (id) {
    case kListSetToTrack: setSampleType(shownList(), -1); return true;
    case kListSetToLoop: setSampleType(shownList(), 0); return true;
    case kListSetToOneShot: setSampleType(shownList(), 1); return true;
    case kBpmLock: setBpmLock(true); return true;
    case kBpmUnlock: setBpmLock(false); return true;
    case kPreparationList: makeShownListPreparationList(); return true;
    case kAppendToPreparationList: addToPreparationList(false); return true;
    case kAddAsNextToPreparationList: addToPreparationList(true); return true;
    case kJumpToCurrentTrack: jumpToCurrentTrack(); return true;
    case kListAddAsTrack: importToCollection(true, -1); return true;
    case kListAddAsLoop: importToCollection(true, 0); return true;
    case kListAddAsOneShot: importToCollection(true, 1); return true;
    default: return false;
    }
}
