#include "Base/GUI/Browser/BrowserTreeExplorer.h"

#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

using Hcy::GP::String;
using Hcy::TKL::TreeNode;

namespace {

constexpr const char* kMusicFolderListKey = "Browser.Dir.Music";

// Icons (open, closed).
constexpr int32_t kDemoContentIcons[] = {35, 36};
constexpr int32_t kMusicFolderIcon = 15;
constexpr int32_t kDesktopIcon = 14;
constexpr int32_t kSubFolderIcons[] = {10, 9};
constexpr int32_t kLeafFolderIcons[] = {2, 3};
constexpr int32_t kPlaylistFileIcon = 0;
constexpr int32_t kMixFileIcon = 22;

// Volume kinds the branch never lists.
constexpr uint32_t kUnlistedVolumeKinds[] = {32, 64};

std::mutex g_entryObserverLock;
BrowserExplorerReader::EntryObserver g_entryObserver;

bool hasExtension(std::string_view name, std::string_view suffix)
{
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The program writes its playlist and mix files with lower-case extensions,
// and a node's file is its name with that extension appended again: on a
// case-sensitive file system "Set.KXL" would be shown and then open
// "Set.kxl", a file that does not exist, so only the exact extensions count.
constexpr std::string_view kPlaylistFileExtension = ".kxl";
constexpr std::string_view kMixFileExtension = ".kxm";

// An entry's kind: links are followed (a link to a folder is a folder, one
// that cannot be resolved, a loop among them, is nothing).
enum class FolderEntryKind { Other, Folder, File };

FolderEntryKind entryKindAt(int folder, unsigned char type, const char* name)
{
    switch (type) {
    case DT_DIR: return FolderEntryKind::Folder;
    case DT_REG: return FolderEntryKind::File;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st {};
        if (fstatat(folder, name, &st, 0) != 0) return FolderEntryKind::Other;
        if (S_ISDIR(st.st_mode)) return FolderEntryKind::Folder;
        return S_ISREG(st.st_mode) ? FolderEntryKind::File : FolderEntryKind::Other;
    }
    default: return FolderEntryKind::Other;
    }
}

FolderEntryKind entryKindOf(DIR* dir, const dirent& entry) { return entryKindAt(dirfd(dir), entry.d_type, entry.d_name); }

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Owns an open folder.
class OpenedFolder {
public:
    explicit OpenedFolder(const std::string& path) : m_dir(opendir(path.c_str())) {}
    ~OpenedFolder()
    {
        if (m_dir) closedir(m_dir);
    }
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

// Whether the folder holds a sub-folder or a playlist file; stops at the
// first one. Read with a small buffer of its own (a folder usually answers
// in its first entries, and a large folder has hundreds of sub-folders to
// test): no directory stream, whose buffer is allocated for each.
bool holdsSubFolderOrPlaylist(DIR* parent, const char* name)
{
    const int fd = openat(dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[4096];
    bool found = false;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got && !found;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name)) continue;
            const FolderEntryKind kind = entryKindAt(fd, entry->d_type, entry->d_name);
            found = kind == FolderEntryKind::Folder ||
                    (kind == FolderEntryKind::File && hasExtension(entry->d_name, kPlaylistFileExtension));
        }
        if (found) break;
    }
    close(fd);
    return found;
}

// A name that can be part of a tree path: not empty, without the path
// separator.
bool isPathName(const String& name) { return !name.empty() && name.find(BrowserStdTree::kSeparator) == String::npos; }

// An item and where its collation key lies in the keys' one buffer (one
// allocation for a folder's keys, not one for each entry's).
struct SortableItem {
    size_t keyAt;
    size_t keyLength;
    BrowserStdTree::TreeNodeInfo info;
};

// By name in the user's locale without regard to case; equal keys (names
// differing in case only) by their code units, so the order is total. The
// order is sorted, not the items: each moves once. Each entry of the order
// carries its key's first bytes as a number: most comparisons end there,
// without a visit to the keys' buffer.
void appendInNameOrder(std::vector<SortableItem>& items, const std::string& keys,
                       std::vector<BrowserStdTree::TreeNodeInfo>& out)
{
    struct Entry {
        uint64_t head;
        SortableItem* item;
    };
    std::vector<Entry> order;
    order.reserve(items.size());
    const std::string_view all(keys);
    for (SortableItem& item : items) {
        // Big-endian, zero-padded: unequal heads order as the keys do.
        uint64_t head = 0;
        for (size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < item.keyLength ? uint8_t(all[item.keyAt + i]) : 0u);
        order.push_back(Entry{head, &item});
    }
    std::sort(order.begin(), order.end(), [all](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head;
        const SortableItem& x = *a.item;
        const SortableItem& y = *b.item;
        if (const int c = all.substr(x.keyAt, x.keyLength).compare(all.substr(y.keyAt, y.keyLength)); c != 0)
            return c < 0;
        return x.info.name < y.info.name;
    });
    for (const Entry& entry : order) out.push_back(std::move(entry.item->info));
}

void addSortableItem(std::vector<SortableItem>& items, std::string& keys, BrowserStdTree::TreeNodeInfo info)
{
    const size_t at = keys.size();
    if (!Hcy::GP::appendCollationKeyLocale(info.name.c_str(), false, keys)) {
        // Without a collation: upper-case ASCII folded, the rest as it is.
        keys.resize(at);
        for (char16_t c : info.name) {
            const char16_t folded = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            keys.push_back(char(folded >> 8));
            keys.push_back(char(folded & 0xff));
        }
    }
    items.push_back(SortableItem{at, keys.size() - at, std::move(info)});
}

String joinFolderPath(const String& base, const std::vector<String>& names, size_t from)
{
    String out = base;
    for (size_t i = from; i < names.size(); ++i) {
        if (out.empty() || out.back() != u'/') out.push_back(u'/');
        out += names[i];
    }
    return out;
}

// A music folder's name: its path without the trailing "/" (the root
// keeps it), as the volume table names mount points, so a drive that is
// also a music folder is recognised.
String musicFolderNodeName(const String& entry)
{
    String name = entry;
    while (name.size() > 1 && name.back() == u'/') name.pop_back();
    return name;
}

} // namespace

// ---- the reader -----------------------------------------------------------------------------

BrowserExplorerReader::BrowserExplorerReader(BrowserStdTree& tree, std::weak_ptr<const void> lifeline)
    : m_tree(tree), m_lifeline(std::move(lifeline)), m_queue(*this)
{
}

BrowserExplorerReader::~BrowserExplorerReader() { m_queue.stop(); }

bool BrowserExplorerReader::queue(const String& treePath, const String& folder)
{
    return m_queue.queueRequest(FolderParsingRequest{folder, treePath});
}

void BrowserExplorerReader::parseFolder(const String& folder, const String& treePath)
{
    std::vector<BrowserStdTree::TreeNodeInfo> items;
    BrowserStdTree::enumerateFolder(folder, items, m_showMixFiles.load(std::memory_order_relaxed));
    BrowserStdTree* tree = &m_tree;
    // Shared, not captured by value: the call is copied on its way through
    // the queue, and a large folder's items would be copied with it.
    // The call runs once: its nodes take the items' names.
    auto shared = std::make_shared<std::vector<BrowserStdTree::TreeNodeInfo>>(std::move(items));
    // The tree may be gone when the call's turn comes: the handle says.
    invokeInGuiThreadWhileAlive(m_lifeline,
                                [tree, treePath, shared] { tree->onFolderParsed(treePath, std::move(*shared)); });
}

int32_t BrowserExplorerReader::driveIcon(uint32_t kind)
{
    switch (kind) {
    case Hcy::GP::VolumeKindUnknown:
    case Hcy::GP::VolumeKindFloppy:
    case Hcy::GP::VolumeKindRemovable: return 4;
    case Hcy::GP::VolumeKindFixed: return 6;
    case Hcy::GP::VolumeKindCDROM: return 5;
    case Hcy::GP::VolumeKindNetwork: return 7;
    default:
        for (uint32_t hidden : kUnlistedVolumeKinds)
            if (kind == hidden) return -1;
        return 255;
    }
}

void BrowserExplorerReader::setEntryObserver(EntryObserver observer)
{
    std::lock_guard<std::mutex> guard(g_entryObserverLock);
    g_entryObserver = std::move(observer);
}

void BrowserExplorerReader::observeEntries(size_t entries)
{
    EntryObserver observer;
    {
        std::lock_guard<std::mutex> guard(g_entryObserverLock);
        observer = g_entryObserver;
    }
    if (observer) observer(entries);
}

// ---- reading a folder -----------------------------------------------------------------------

void BrowserStdTree::enumerateFolder(const String& folder, std::vector<TreeNodeInfo>& out, bool showMixFiles)
{
    out.clear();
    std::string base = Hcy::GP::pathToNative(folder);
    if (base.empty()) return;
    if (base.back() != '/') base.push_back('/');
    OpenedFolder dir(base);
    // An unreadable or vanished folder has no content.
    if (!dir.get()) return;
    std::vector<SortableItem> folders;
    std::vector<SortableItem> files;
    std::string keys;
    size_t seen = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (++seen % BrowserExplorerReader::kEntryStep == 0) BrowserExplorerReader::observeEntries(seen);
        if (isDotOrDotDot(entry->d_name)) continue;
        const FolderEntryKind kind = entryKindOf(dir.get(), *entry);
        if (kind == FolderEntryKind::Folder) {
            String name = Hcy::GP::pathFromNative(entry->d_name);
            if (!isPathName(name)) continue;
            const bool expandable = holdsSubFolderOrPlaylist(dir.get(), entry->d_name);
            const int32_t* icons = expandable ? kSubFolderIcons : kLeafFolderIcons;
            addSortableItem(folders, keys,
                            TreeNodeInfo(BrowserNodeType::ExplorerFolder, std::move(name), icons[0], icons[1]));
        } else if (kind == FolderEntryKind::File) {
            const std::string_view bytes(entry->d_name);
            int32_t type = 0;
            size_t cut = 0;
            if (hasExtension(bytes, kPlaylistFileExtension)) {
                type = BrowserNodeType::ExplorerPlaylist;
                cut = kPlaylistFileExtension.size();
            } else if (showMixFiles && hasExtension(bytes, kMixFileExtension)) {
                type = BrowserNodeType::ExplorerMix;
                cut = kMixFileExtension.size();
            }
            if (type == 0) continue;
            String name = Hcy::GP::pathFromNative(bytes.data(), bytes.size() - cut);
            if (!isPathName(name)) continue;
            const int32_t icon = type == BrowserNodeType::ExplorerPlaylist ? kPlaylistFileIcon : kMixFileIcon;
            addSortableItem(files, keys, TreeNodeInfo(type, std::move(name), icon, icon));
        }
    }
    out.reserve(folders.size() + files.size());
    appendInNameOrder(folders, keys, out);
    appendInNameOrder(files, keys, out);
}

// ---- the branch -----------------------------------------------------------------------------

void BrowserStdTree::setExplorerFolders(const String& desktop, const String& archive, const String& demoContent)
{
    m_desktopFolder = desktop;
    m_archiveFolder = archive;
    m_demoFolder = demoContent;
}

void BrowserStdTree::setShowMixFiles(bool on)
{
    m_showMixFiles = on;
    if (m_explorerReader) m_explorerReader->setShowMixFiles(on);
}

namespace {
// GUI thread only, like the trees themselves.
std::vector<BrowserStdTree*> g_builtTrees;
} // namespace

void BrowserStdTree::trackBuiltTree(BrowserStdTree* tree, bool built)
{
    g_builtTrees.erase(std::remove(g_builtTrees.begin(), g_builtTrees.end(), tree), g_builtTrees.end());
    if (built) g_builtTrees.push_back(tree);
}

void BrowserStdTree::applySettingsToBuiltTrees(const SettingsStore& settings)
{
    // A copy: a rebuild may not add or remove trees, but the list must not
    // change under the loop whatever a listener does.
    const std::vector<BrowserStdTree*> trees = g_builtTrees;
    for (BrowserStdTree* tree : trees) tree->applySettings(settings);
}

const SettingsStore* BrowserStdTree::explorerSettings() const { return context() ? context()->browserSettings() : nullptr; }

void BrowserStdTree::rebuildExplorer() { rebuildExplorerFrom(explorerSettings()); }

void BrowserStdTree::applySettings(const SettingsStore& settings)
{
    SettingValue value;
    if (settings.tryGetValue(kMusicFolderListKey, value)) rebuildExplorerFrom(&settings);
}

void BrowserStdTree::rebuildExplorerFrom(const SettingsStore* settings)
{
    if (!m_explorer || !m_tree) return;
    if (m_desktopFolder.empty()) {
        Hcy::GP::FileName desktop;
        if (Hcy::GP::getShellFolder(Hcy::GP::ShellFolderDesktop, desktop)) m_desktopFolder = desktop.fullPath();
    }
    if (const SorvanePaths* paths = SorvanePaths::instance()) {
        if (m_archiveFolder.empty()) m_archiveFolder = paths->path(SorvanePaths::History).fullPath();
        if (m_demoFolder.empty()) m_demoFolder = paths->path(SorvanePaths::FactorySounds).fullPath();
    }
    std::vector<String> entries;
    if (settings) {
        SettingValue value;
        if (settings->getValue(kMusicFolderListKey, value)) value.getStringList(entries);
    }
    // Folders made again that were open come back expanded; their reading
    // waits until every anchor is known, or a music folder's would be
    // computed before its folder is.
    const bool initialising = m_initialising;
    m_initialising = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_structureLock);
        std::lock_guard<std::recursive_mutex> paint(m_paintLock);
        SorvaneTreeUpdate batch(m_tree);
        m_demoContent = m_musicFolders = m_desktop = m_archive = nullptr;
        m_musicFolderNodes.clear();
        removeChildren(m_explorer, 1);
        std::set<String> used;
        auto add = [&](TreeNode* parent, int32_t type, const String& name, int32_t open, int32_t closed) {
            used.insert(name);
            return addTreeNode(parent, nullptr, TreeNodeInfo(type, name, open, closed));
        };
        m_demoContent = add(m_explorer, BrowserNodeType::ExplorerFolder, kDemoContentName, kDemoContentIcons[0],
                            kDemoContentIcons[1]);
        m_musicFolders =
            add(m_explorer, BrowserNodeType::Explorer, kMusicFoldersName, kMusicFolderIcon, kMusicFolderIcon);
        m_desktop = add(m_explorer, BrowserNodeType::ExplorerFolder, kDesktopName, kDesktopIcon, kDesktopIcon);
        m_archive = add(m_explorer, BrowserNodeType::ExplorerFolder, kArchiveName, kSubFolderIcons[0], kSubFolderIcons[1]);
        if (m_musicFolders)
            for (const String& entry : entries) {
                const String name = musicFolderNodeName(entry);
                // A repeated folder gets no second node; the others keep
                // their own folders (each node holds its path).
                if (!isPathName(name) || used.count(name) != 0) continue;
                TreeNode* node =
                    add(m_musicFolders, BrowserNodeType::ExplorerFolder, name, kMusicFolderIcon, kMusicFolderIcon);
                if (node) m_musicFolderNodes.emplace_back(node, name);
            }
        Hcy::GP::VolumeTableLock volumes;
        const uint32_t count = Hcy::GP::getVolumeCount();
        for (uint32_t index = 0; index < count; ++index) {
            Hcy::GP::VolumeInfo volume;
            if (!Hcy::GP::getVolumeInfo(index, volume)) continue;
            const int32_t icon = BrowserExplorerReader::driveIcon(volume.kind);
            if (icon < 0 || !isPathName(volume.name) || used.count(volume.name) != 0) continue;
            add(m_explorer, BrowserNodeType::ExplorerFolder, volume.name, icon, icon);
        }
    }
    m_initialising = initialising;
    if (!m_initialising) {
        std::vector<String> open;
        for (TreeNode* top : {m_explorer, m_musicFolders})
            if (top)
                for (const TreeNode* child : top->children())
                    if (child->expanded)
                        if (const TreeNodeInfo* info = infoOf(child);
                            info && info->type == BrowserNodeType::ExplorerFolder)
                            open.push_back(info->treePath);
        for (const String& path : open) requestFolderLoad(path);
    }
    repaintTree();
}

void BrowserStdTree::updateExplorerDrives()
{
    if (!m_explorer || !m_tree) return;
    std::set<String> fixed = {kDemoContentName, kMusicFoldersName, kDesktopName, kArchiveName};
    for (const auto& [node, name] : m_musicFolderNodes) fixed.insert(name);
    std::vector<std::pair<String, int32_t>> drives;
    {
        Hcy::GP::VolumeTableLock volumes;
        const uint32_t count = Hcy::GP::getVolumeCount();
        for (uint32_t index = 0; index < count; ++index) {
            Hcy::GP::VolumeInfo volume;
            if (!Hcy::GP::getVolumeInfo(index, volume)) continue;
            const int32_t icon = BrowserExplorerReader::driveIcon(volume.kind);
            if (icon < 0 || !isPathName(volume.name) || fixed.count(volume.name) != 0) continue;
            drives.emplace_back(volume.name, icon);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_structureLock);
    std::lock_guard<std::recursive_mutex> paint(m_paintLock);
    std::vector<TreeNode*> gone;
    std::set<String> shown;
    for (TreeNode* child : m_explorer->children()) {
        if (child == m_demoContent || child == m_musicFolders || child == m_desktop || child == m_archive) continue;
        const bool present = std::any_of(drives.begin(), drives.end(), [&](const auto& d) { return d.first == child->text(); });
        if (present) shown.insert(child->text());
        else gone.push_back(child);
    }
    if (gone.empty() && shown.size() == drives.size()) return;
    {
        SorvaneTreeUpdate batch(m_tree);
        for (TreeNode* node : gone) removeNode(node);
        for (const auto& [name, icon] : drives)
            if (shown.count(name) == 0)
                addTreeNode(m_explorer, nullptr, TreeNodeInfo(BrowserNodeType::ExplorerFolder, name, icon, icon));
    }
    repaintTree();
}

// ---- paths ----------------------------------------------------------------------------------

bool BrowserStdTree::namesBelow(const TreeNode* anchor, const TreeNode* node, std::vector<String>& names)
{
    names.clear();
    if (!anchor || !node) return false;
    for (const TreeNode* at = node; at; at = at->parent()) {
        if (at == anchor) {
            std::reverse(names.begin(), names.end());
            return true;
        }
        names.push_back(at->text());
    }
    names.clear();
    return false;
}

bool BrowserStdTree::musicFolderPathOf(const TreeNode* node, String& out) const
{
    std::vector<String> names;
    for (const auto& [music, folder] : m_musicFolderNodes)
        if (namesBelow(music, node, names)) {
            out = joinFolderPath(folder, names, 0);
            return true;
        }
    return false;
}

bool BrowserStdTree::folderTextOf(const TreeNode* node, String& out) const
{
    out.clear();
    const TreeNodeInfo* info = infoOf(node);
    if (!info) return false;
    // Explorer and Music Folders stand for no folder.
    if (info->type == BrowserNodeType::Explorer) return true;
    if (musicFolderPathOf(node, out)) return true;
    std::vector<String> names;
    const std::pair<const TreeNode*, const String*> anchors[] = {
        {m_archive, &m_archiveFolder}, {m_demoContent, &m_demoFolder}, {m_desktop, &m_desktopFolder}};
    for (const auto& [anchor, folder] : anchors)
        if (namesBelow(anchor, node, names)) {
            if (folder->empty()) return false;
            out = joinFolderPath(*folder, names, 0);
            return true;
        }
    if (namesBelow(m_explorer, node, names) && !names.empty()) {
        out = joinFolderPath(names[0], names, 1);
        return true;
    }
    return false;
}

bool BrowserStdTree::filePathOfNode(const TreeNode* node, String& out) const
{
    std::lock_guard<std::recursive_mutex> guard(m_structureLock);
    const TreeNodeInfo* info = infoOf(node);
    if (!info || !folderTextOf(node, out) || out.empty()) return false;
    switch (info->type) {
    case BrowserNodeType::ExplorerFolder:
        if (out.back() != u'/') out.push_back(u'/');
        break;
    case BrowserNodeType::ExplorerPlaylist: out += u".kxl"; break;
    case BrowserNodeType::ExplorerMix: out += u".kxm"; break;
    default: break;
    }
    return true;
}

bool BrowserStdTree::folderPathOf(const String& path, String& out, bool showLoadingMark)
{
    std::lock_guard<std::recursive_mutex> guard(m_structureLock);
    const TreeNodeInfo* info = findInfo(path, false);
    TreeNode* node = info ? info->node : nullptr;
    String text;
    if (!node || !folderTextOf(node, text)) return false;
    if (!text.empty()) {
        if (showLoadingMark) node->setDisplayText(node->text() + kLoadingMark);
        if (text.back() != u'/') text.push_back(u'/');
        // Read again: what it held goes.
        removeChildren(node, 1);
        repaintTree();
    }
    out = text;
    return true;
}

bool BrowserStdTree::getFolderOfPath(const String& path, Hcy::GP::FileName& out)
{
    const TreeNodeInfo* info = findInfo(path, false);
    String text;
    if (!info || !filePathOfNode(info->node, text)) return false;
    out = Hcy::GP::FileName(text);
    return !out.isEmpty();
}

void BrowserStdTree::openExplorerPath(const String& path, bool force)
{
    const TreeNodeInfo* info = lookupInfo(path);
    String text;
    if (!info || !filePathOfNode(info->node, text)) return;
    const Hcy::GP::FileName file(text);
    if (!file.isEmpty() && m_treeOwner) m_treeOwner->loadExplorerFolder(file, force);
}

// ---- reading --------------------------------------------------------------------------------

void BrowserStdTree::requestFolderLoad(const String& path)
{
    if (!m_built || !m_lifeline) return;
    String folder;
    if (!folderPathOf(path, folder, true) || folder.empty()) return;
    if (!m_explorerReader) m_explorerReader = std::make_unique<BrowserExplorerReader>(*this, m_lifeline);
    m_explorerReader->setShowMixFiles(m_showMixFiles);
    m_explorerReader->queue(path, folder);
}

bool BrowserStdTree::loadFolderNow(const String& path)
{
    String folder;
    if (!folderPathOf(path, folder, false)) return false;
    if (folder.empty()) return true;
    std::vector<TreeNodeInfo> items;
    enumerateFolder(folder, items, m_showMixFiles);
    return fillNode(path, std::move(items), false);
}

void BrowserStdTree::onFolderParsed(const String& path, const std::vector<TreeNodeInfo>& items)
{
    // After teardown nothing is filled; a node removed meanwhile is not
    // found and its items are dropped.
    if (!m_built) return;
    fillNode(path, items, true);
}

void BrowserStdTree::onFolderParsed(const String& path, std::vector<TreeNodeInfo>&& items)
{
    if (!m_built) return;
    fillNode(path, std::move(items), true);
}

bool BrowserStdTree::revealExplorerPath(const String& relativePath, TreeNode* start)
{
    const TreeNodeInfo* startInfo = infoOf(start);
    if (!startInfo) return false;
    String lastKnown = startInfo->treePath;
    String previous;
    size_t position = 0;
    for (;;) {
        size_t end = relativePath.find(kSeparator, position);
        const bool last = end == String::npos;
        if (last) end = relativePath.size();
        String candidate = prefixOf(BrowserNodeType::Explorer);
        if (end > 0) {
            candidate.push_back(kSeparator);
            candidate += relativePath.substr(0, end);
        }
        const TreeNodeInfo* found = lookupInfo(candidate);
        if (!found) {
            if (!previous.empty()) lastKnown = previous;
            if (!loadFolderNow(lastKnown)) return false;
            found = lookupInfo(candidate);
        }
        previous = found ? found->treePath : String();
        if (last) {
            if (!found) return false;
            requestFolderLoad(found->treePath);
            return true;
        }
        position = end + 1;
    }
}
