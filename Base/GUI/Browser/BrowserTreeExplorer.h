#pragma once
// The folder reading of the browser tree's Explorer branch.
//
// Expanding a folder node queues (tree path, folder) here; one folder
// thread at a time (FolderParsingQueue, idle priority) reads the folders in
// order and hands each result to the GUI thread's call queue, which gives
// it to BrowserStdTree::onFolderParsed. The thread reads the disk only: it
// never touches nodes, the tree's registry or its locks.
//
// Lifetime: the tree holds this reader and a handle that is alive while
// the tree is built. A result queued for the GUI thread holds the handle
// weakly, so a result that comes after the tree was torn down (or
// destroyed) is dropped unrun instead of calling into freed memory. The
// reader's destructor stops the thread after the folder it reads and joins
// it, before anything the thread uses goes.
//
// Drive icons by the volume table's kinds: 0, 4, 8 → 4; 1 → 6; 2 → 5;
// 16 → 7; other kinds 255. Kinds 32 and 64 are not listed.

#include "Base/Database/FolderParsingThread.h"
#include "Base/GUI/Browser/BrowserStdTree.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class BrowserExplorerReader final : public FolderParser {
public:
    BrowserExplorerReader(BrowserStdTree& tree, std::weak_ptr<const void> lifeline);
    ~BrowserExplorerReader();
    BrowserExplorerReader(const BrowserExplorerReader&) = delete;
    BrowserExplorerReader& operator=(const BrowserExplorerReader&) = delete;

    // GUI thread.
    bool queue(const Hcy::GP::String& treePath, const Hcy::GP::String& folder);
    void setShowMixFiles(bool on) { m_showMixFiles.store(on, std::memory_order_relaxed); }
    FolderParsingQueue& requests() { return m_queue; }

    // Folder thread: reads the folder and queues the result for the GUI
    // thread.
    void parseFolder(const Hcy::GP::String& folder, const Hcy::GP::String& treePath) override;

    // The icon of a drive of that volume kind; -1 for kinds never listed.
    static int32_t driveIcon(uint32_t kind);

    // Tests: called on the reading thread after every kEntryStep entries of
    // a folder (with the count so far), so a test can hold the thread in
    // the middle of a large folder. Null: none.
    static constexpr size_t kEntryStep = 1024;
    using EntryObserver = std::function<void(size_t entries)>;
    static void setEntryObserver(EntryObserver observer);
    static void observeEntries(size_t entries);

private:
    BrowserStdTree& m_tree;
    std::weak_ptr<const void> m_lifeline;
    std::atomic<bool> m_showMixFiles{true};
    // Last: destroyed first, so the thread is joined while the rest lives.
    FolderParsingQueue m_queue;
};
