// The browser form's side of the Explorer branch: a selected folder,
// playlist file or mix file is read by the list loader off the GUI thread;
// meanwhile the node shows the loading page, and the tick that finds the
// loader idle takes the list and shows it.

#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/ListLoaderThread.h"

namespace {

bool isExplorerType(int32_t type)
{
    return type == BrowserNodeType::ExplorerFolder || type == BrowserNodeType::ExplorerPlaylist ||
           type == BrowserNodeType::ExplorerMix;
}

} // namespace

bool BrowserForm::loadExplorerFolder(const Hcy::GP::FileName& file, bool force)
{
    if (file.isEmpty()) return false;
    if (!force && file == m_explorerLocation && (m_explorerLoading || m_explorerList)) return true;
    // The list shown may be the one the loader releases now: nothing keeps
    // showing it.
    if (m_explorerList && currentList() == m_explorerList) {
        setCurrentList(nullptr, 0);
        if (SorvaneListControl* control = m_pageList ? m_pageList->listControl() : nullptr)
            control->setList(nullptr, nullptr, 0);
    }
    m_explorerList.reset();
    m_explorerLocation = file;
    m_explorerLoading = listLoader().load(file);
    if (!m_explorerLoading) m_explorerLocation = Hcy::GP::FileName();
    // A node shown already (read again) shows the loading page now; a node
    // being selected shows it when the tree tells the selection.
    if (isExplorerType(currentNodeKind())) {
        const Hcy::GP::String path = nodeKey();
        selectNode(path, currentNodeKind(), true);
    }
    return m_explorerLoading;
}

void BrowserForm::pollExplorerLoad()
{
    if (!m_explorerLoading || !hasListLoader() || listLoader().isBusy()) return;
    m_explorerLoading = false;
    m_explorerList = listLoader().getLoadedList();
    if (isExplorerType(currentNodeKind())) {
        const Hcy::GP::String path = nodeKey();
        selectNode(path, currentNodeKind(), true);
    }
}

void BrowserForm::refreshExplorerFolder()
{
    if (!m_tree || !isExplorerType(m_tree->selectedType())) return;
    const Hcy::GP::String path = m_tree->selectedPath();
    // Forced: the tree runs the node's action, which reads the location
    // again whatever was read before.
    m_tree->selectPath(path, true, false, true);
}
