// The browser form's tree and favourites bar as the list operations reach
// them: the key of the node shown, selecting a node, rebuilding the tree
// after the playlists changed, and the favourite slots.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/GUI/Browser/BrowserEngine.h"

Hcy::GP::String BrowserForm::treeCurrentKey() const
{
    if (m_tree && !m_tree->selectedPath().empty()) return m_tree->selectedPath();
    return nodeKey();
}

bool BrowserForm::selectTreeKey(const Hcy::GP::String& key)
{
    if (!m_tree || key.empty()) return false;
    m_tree->selectPath(key, true, false, false);
    return m_tree->selectedPath() == key;
}

void BrowserForm::refreshTreeAndFavourites()
{
    if (m_tree) {
        // Rebuilt now, not on the next tick: a node the operation made or
        // renamed may be selected right after it.
        m_tree->rebuildPlaylists();
        const Hcy::GP::String shown = nodeKey();
        if (!shown.empty() && m_tree->selectedPath() != shown) m_tree->selectPath(shown, false, false, false);
    }
    if (m_favourites) m_favourites->refreshAll();
}

int32_t BrowserForm::favouriteCount() const { return m_favourites ? BrowserShortCutsForm::kSlots : 0; }

Hcy::GP::String BrowserForm::favouriteKey(int32_t slot) const
{
    return m_favourites ? m_favourites->getFavouriteKey(slot) : Hcy::GP::String();
}

void BrowserForm::setFavouriteKey(int32_t slot, const Hcy::GP::String& key)
{
    if (m_favourites) m_favourites->setFavourite(slot, key);
}

int32_t BrowserForm::treeKindOfKey(const Hcy::GP::String& key) const
{
    if (m_tree)
        if (const BrowserStdTree::TreeNodeInfo* info = m_tree->lookupInfo(key)) return info->type;
    return BrowserFormBase::treeKindOfKey(key);
}

bool BrowserForm::treeFolderOfKey(const Hcy::GP::String& key, Hcy::GP::FileName& folder) const
{
    folder.clear();
    return m_tree && !key.empty() && m_tree->getFolderOfPath(key, folder);
}

bool BrowserForm::treeCurrentFile(Hcy::GP::FileName& file) const
{
    file.clear();
    if (!m_tree) return false;
    const int32_t type = m_tree->selectedType();
    if (type != BrowserNodeType::ExplorerPlaylist && type != BrowserNodeType::ExplorerMix) return false;
    return m_tree->getFolderOfPath(m_tree->selectedPath(), file);
}

// ---- the tree's own requests ----

bool BrowserForm::showTreeContextMenu(int32_t x, int32_t y) { return m_tree && openContextMenu(true, *m_tree, x, y); }

Hcy::GP::String BrowserForm::createPlaylist(const Hcy::GP::String& folder, const Hcy::GP::String& name)
{
    const SmartPtr<ContentList> list = BrowserFormBase::createPlaylist(folder, name);
    return list ? list->getPath() : Hcy::GP::String();
}

bool BrowserForm::movePlaylist(const Hcy::GP::String& from, const Hcy::GP::String& toFolder)
{
    return moveNodeInto(from, toFolder);
}

void BrowserForm::onContextMenuRequested(SorvaneListControl* control, int32_t x, int32_t y)
{
    if (control && control->form()) openContextMenu(false, *control->form(), x, y);
}

ContentListAccessorBase* BrowserForm::listAccessor() const
{
    return m_browserEngine ? m_browserEngine->browserListAccessor() : nullptr;
}
