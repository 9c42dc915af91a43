// The browser form's tree and favourites bar as the list operations reach
// them: the key of the node shown, selecting a node, rebuilding the tree
// after the playlists changed, and the favourite slots.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/GUI/Browser/BrowserEngine.h"

Hcy::GP::String BrowserForm::treeCurrentKey() const
{
    if (m_tree)
        if (const BrowserTreeNode* node = m_tree->selectedNode()) return node->key;
    return nodeKey();
}

bool BrowserForm::selectTreeKey(const Hcy::GP::String& key)
{
    if (!m_tree) return false;
    if (m_tree->refreshPending()) m_tree->rebuild(m_collection.get());
    return m_tree->selectKey(key);
}

void BrowserForm::refreshTreeAndFavourites()
{
    if (m_tree) {
        // Rebuilt now, not on the next tick: a node the operation made or
        // renamed may be selected right after it.
        m_tree->setRefresh();
        m_tree->rebuild(m_collection.get());
        m_tree->selectKey(nodeKey());
    }
    if (m_favourites) m_favourites->refresh();
}

int32_t BrowserForm::favouriteCount() const { return m_favourites ? BrowserShortCutsForm::kSlots : 0; }

Hcy::GP::String BrowserForm::favouriteKey(int32_t slot) const
{
    return m_favourites ? m_favourites->favourite(slot) : Hcy::GP::String();
}

void BrowserForm::setFavouriteKey(int32_t slot, const Hcy::GP::String& key)
{
    if (m_favourites) m_favourites->setFavourite(slot, key);
}

int32_t BrowserForm::treeKindOfKey(const Hcy::GP::String& key) const
{
    if (m_tree)
        if (const BrowserTreeNode* node = m_tree->findNode(key)) return node->kind;
    return BrowserFormBase::treeKindOfKey(key);
}

void BrowserForm::onContextMenuRequested(SorvaneListControl* control, int32_t x, int32_t y)
{
    if (control && control->form()) openContextMenu(false, *control->form(), x, y);
}

ContentListAccessorBase* BrowserForm::listAccessor() const
{
    return m_browserEngine ? m_browserEngine->browserListAccessor() : nullptr;
}
