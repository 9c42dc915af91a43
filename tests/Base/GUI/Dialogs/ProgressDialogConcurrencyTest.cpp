// The progress dialog under load: a task that reports as fast as it can
// (text, range, positions, steps) and attaches and detaches a collection
// write's report, a second thread that reports too, while the GUI thread
// runs its loop, refreshes and ticks the listeners.
#include "Base/GUI/Dialogs/ProgressDialog.h"

#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

class BusyTask : public ProgressDialogSink {
public:
    void onProgressTask(ProgressDialog& dialog) override
    {
        std::thread other([&] {
            for (int i = 0; i < 20000; ++i) dialog.stepProgress();
        });
        for (int round = 0; round < 50; ++round) {
            dialog.setStatusText(Hcy::GP::String(u"round ") + Hcy::GP::W(std::to_string(round)));
            dialog.setProgressRange(300);
            for (int i = 0; i <= 300; ++i) dialog.setProgressPosition(i);
            ProgressDialogEntrySerialize report(dialog);
            for (int i = 0; i <= 100; ++i) report.progress(float(i));
        }
        other.join();
        tasks.fetch_add(1);
    }
    void onProgressWaiting(ProgressDialog& dialog) override
    {
        // Read on the GUI thread while the task writes.
        if (dialog.progressPosition() >= 0 && !dialog.statusText().empty()) ticks.fetch_add(1);
    }
    void onProgressFinished(ProgressDialog&) override { finishes.fetch_add(1); }
    std::atomic<int> tasks{0}, ticks{0}, finishes{0};
};

} // namespace

TEST(ProgressDialogConcurrency, ReportsFromTwoThreadsWhileTheGuiThreadRefreshes)
{
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        ProgressDialog dialog(2);
        BusyTask task;
        dialog.addSink(&task);
        for (int run = 0; run < 3; ++run) ASSERT_TRUE(dialog.startWorkerThread({u"Storing Track Collection"}));
        EXPECT_EQ(task.tasks.load(), 3);
        EXPECT_EQ(task.finishes.load(), 3);
        EXPECT_EQ(dialog.progressRange(), ProgressDialogEntrySerialize::kRange);
        EXPECT_FALSE(dialog.isRunning());
    }
    Hcy::UIA::destroyAsyncEventWindow();
}
