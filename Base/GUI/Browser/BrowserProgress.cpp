/*
 * Runs a caller's work function on a progress dialog's worker thread while a sink, called as the
 * dialog waits, turns a cancel into the abort flag and applies the manager's commits.
 */
#include "Base/GUI/Browser/BrowserProgress.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Dialogs/ProgressDialog.h"

namespace {

class WorkSink : public ProgressDialogSink {
public:
    WorkSink(BrowserProgress& progress, const SmartPtr<ContentCollectionMgr>& manager,
             const std::function<void(BrowserProgress&)>& work, QueryFlag& abort)
        : m_progress(progress), m_manager(manager), m_work(work), m_abort(abort)
    {
    }
    void onProgressTask(ProgressDialog&) override { m_work(m_progress); }
    void onProgressWaiting(ProgressDialog& dialog) override
    {
        // Cancelling only raises the flag; the work itself has to poll abortFlag() and return.
        if (dialog.isCancelled()) m_abort.store(1, std::memory_order_release);
        if (m_manager) m_manager->processCommits();
    }

private:
    BrowserProgress& m_progress;
    SmartPtr<ContentCollectionMgr> m_manager;
    // Held by reference: the sink lives only within runWithProgress, so the caller's function
    // outlives it.
    const std::function<void(BrowserProgress&)>& m_work;
    QueryFlag& m_abort;
};

} // namespace

const QueryFlag* BrowserProgress::abortFlag() { return &m_abort; }

ProgressIndicator* BrowserProgress::indicator() { return &m_dialog; }

void runWithProgress(const Hcy::GP::String& title, const SmartPtr<ContentCollectionMgr>& manager,
                     const std::function<void(BrowserProgress&)>& work)
{
    ProgressDialog dialog(0);
    BrowserProgress progress(dialog);
    WorkSink sink(progress, manager, work, const_cast<QueryFlag&>(*progress.abortFlag()));
    dialog.addSink(&sink);
    dialog.startWorkerThread({title});
    dialog.removeSink(&sink);
    // Commits queued after the last waiting call would otherwise stay unapplied.
    if (manager) manager->processCommits();
}
