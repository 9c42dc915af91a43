#pragma once
// The progress dialog of long operations: a small toolkit dialog with a
// status text and a bar, shown modally on the GUI thread while the
// operation itself runs on a worker thread of its own ("WorkerThread").
//
//     ProgressDialog dialog(1);                    // the task kind
//     dialog.setProgressRange(300);
//     dialog.addSink(&app);                        // does the work by kind
//     dialog.startWorkerThread({u"Loading Track Collection"});
//
// startWorkerThread calls onProgressTask of every listener on the worker
// thread; meanwhile the GUI thread keeps running its event loop (the
// dialog repaints, jobs handed to the GUI thread run, so a message shown
// from the task appears; the listeners hear onProgressWaiting on every
// tick). When the task has ended the dialog goes, every
// listener hears onProgressFinished on the GUI thread, and
// startWorkerThread returns. Without a display (or before the toolkit has
// a window system) the task runs all the same, with nothing drawn.
//
// The task reports through the setters (any thread): they store under the
// dialog's lock and post one refresh to the dialog's window, which shows
// the newest values on the GUI thread. A dialog of 0 steps does not know
// its total: its bar shows a block that moves one of 16 places per step.
//
// Escape asks the task to stop (isCancelled); the dialog itself ends only
// with its task.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace Hcy::TKL {
class ResourceManager;
}

class ProgressDialog;

class ProgressDialogSink {
public:
    // Worker thread: the dialog's task (by dialog.task()).
    virtual void onProgressTask(ProgressDialog& dialog) { (void)dialog; }
    // GUI thread, once the task has ended and the dialog has gone.
    virtual void onProgressFinished(ProgressDialog& dialog) { (void)dialog; }
    // On the thread that started the dialog, about every 20 ms while the
    // task runs: what that thread owes the task meanwhile, such as applying
    // the changes it handed in.
    virtual void onProgressWaiting(ProgressDialog& dialog) { (void)dialog; }

protected:
    ~ProgressDialogSink() = default;
};

// What the dialog shows when it starts.
struct ProgressDialogStatus {
    Hcy::GP::String text;
};

class ProgressDialog : public ProgressIndicator {
public:
    // The steps a dialog of unknown total moves through before it wraps.
    static constexpr int32_t kIndeterminateSteps = 16;
    static constexpr const char* kWorkerThreadName = "WorkerThread";
    // The dialog's fonts and pictures (the resources' dialog indexes).
    static constexpr uint32_t kDialogIndex = 5000;
    static constexpr uint32_t kTextFont = 5000;
    // The drawn form: its size, the text and the bar (form coordinates).
    static constexpr int32_t kWidth = 302;
    static constexpr int32_t kHeight = 99;
    static constexpr int32_t kTextLeft = 14, kTextTop = 13, kTextRight = 288, kTextBottom = 29;
    static constexpr int32_t kBarLeft = 14, kBarTop = 40, kBarRight = 288, kBarBottom = 54;
    static constexpr uint32_t kBackgroundColour = 0xFF26282C;
    static constexpr uint32_t kBarTrackColour = 0xFF141517;
    static constexpr uint32_t kBarFillColour = 0xFFF08A24;

    // `task` is the kind the listeners act on; `file` the file a task
    // writes or reads, when it has one.
    explicit ProgressDialog(int32_t task, const Hcy::GP::FileName& file = Hcy::GP::FileName());
    // Not while startWorkerThread runs.
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    int32_t task() const { return m_task; }
    const Hcy::GP::FileName& file() const { return m_file; }

    // The resources the text's font comes from (initialised, or not: the
    // dialog initialises it with its indexes). Without one the dialog
    // opens the program's own for as long as it shows.
    void setResourceManager(Hcy::TKL::ResourceManager* resources) { m_resources = resources; }

    // ---- listeners (any thread) ----
    // The task and the ticks go to the listeners of the moment the task
    // starts; the finish to those of the moment it ends.
    void addSink(ProgressDialogSink* sink);
    void removeSink(ProgressDialogSink* sink);

    // ---- what the task reports (any thread) ----
    void setStatusText(const Hcy::GP::String& text);
    // The number of steps (0: unknown); the position goes back to 0.
    void setProgressRange(int32_t steps);
    // Stored as given; the bar shows it clamped to 0 .. the range.
    void setProgressPosition(int32_t position);
    // One step forward; at the number of steps (16 without a range) back to
    // 0.
    void stepProgress();

    Hcy::GP::String statusText() const;
    int32_t progressRange() const;
    int32_t progressPosition() const;

    // ---- ProgressIndicator ----
    void setText(const Hcy::GP::String& text) override { setStatusText(text); }
    void setRange(int32_t steps) override { setProgressRange(steps); }
    // Without a range: one step forward, whatever the value.
    void setPosition(int32_t step) override;

    // Escape in the dialog asks for this; tasks that can stop read it.
    void requestCancel() { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // GUI thread (or the thread that owns the dialog when there is no GUI
    // thread): shows the status, runs the task on the worker thread and
    // returns once it has ended and every listener heard the finish. False,
    // with nothing run, when a task of this dialog runs already.
    bool startWorkerThread(const ProgressDialogStatus& status);
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // The dialog's native window while it is shown, else 0.
    uint64_t windowHandle() const { return m_windowHandle.load(std::memory_order_acquire); }
    // The number of times the window showed new values (GUI thread).
    int32_t refreshCount() const { return m_refreshes.load(std::memory_order_acquire); }

private:
    class Window;
    class Poster;
    friend class Window;
    friend class Poster;

    // Posts one refresh unless one is on its way.
    void postRefresh();
    // GUI thread: the window shows the newest values.
    void refreshWindow();
    void taskEnded();
    void waiting();

    const int32_t m_task;
    const Hcy::GP::FileName m_file;
    Hcy::TKL::ResourceManager* m_resources = nullptr;
    std::vector<ProgressDialogSink*> listeners() const;
    std::vector<ProgressDialogSink*> m_sinks;
    // The listeners of the running task (set on the starting thread).
    std::vector<ProgressDialogSink*> m_taskSinks;

    mutable Hcy::GP::CriticalSection m_lock;
    Hcy::GP::String m_text;
    int32_t m_range = 0;
    int32_t m_position = 0;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_taskDone{false};
    std::atomic<bool> m_refreshPosted{false};
    std::atomic<uint64_t> m_windowHandle{0};
    std::atomic<int32_t> m_refreshes{0};
    Hcy::GP::Event m_doneEvent;
    std::unique_ptr<Poster> m_poster;
    Window* m_window = nullptr;
};

// The progress report of a collection write into a dialog: it sets the
// dialog's range to 1000 and shows a fraction x (0 .. 100) as the position
// 10 x. While it lives it is one of the dialog's listeners (it hears
// nothing it acts on), so the dialog is known to be in use.
class ProgressDialogEntrySerialize : public ProgressDialogSink {
public:
    static constexpr int32_t kRange = 1000;

    explicit ProgressDialogEntrySerialize(ProgressDialog& dialog);
    ~ProgressDialogEntrySerialize();
    ProgressDialogEntrySerialize(const ProgressDialogEntrySerialize&) = delete;
    ProgressDialogEntrySerialize& operator=(const ProgressDialogEntrySerialize&) = delete;

    // percent 0 .. 100.
    void progress(float percent);

private:
    ProgressDialog& m_dialog;
};
