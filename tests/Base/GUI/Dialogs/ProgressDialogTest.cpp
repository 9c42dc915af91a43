/*
 * Checks how a progress dialog counts, how it runs a task on a worker thread, and how it gets a
 * message from that task answered. The counting tests drive the dialog directly on one thread. The
 * threaded tests attach a RecordingSink, whose task callback writes its fields on the worker and
 * whose finish callback writes on the caller's thread. startWorkerThread returns after both, so
 * the test can then read those plain, non-atomic fields.
 */
#include "Base/GUI/Dialogs/ProgressDialog.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string threadName()
{
    // The zero fill leaves an empty name if the call fails, as its return value is ignored. Linux
    // limits a thread name to 16 bytes with its terminator, so 32 is ample.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class RecordingSink : public ProgressDialogSink {
public:
    void onProgressTask(ProgressDialog& dialog) override
    {
        taskThread = std::this_thread::get_id();
        taskThreadName = threadName();
        taskKind = dialog.task();
        textAtStart = Hcy::GP::toUtf8(dialog.statusText());
        // Tried from inside the task, when the dialog is certain to be running.
        nestedStart = dialog.startWorkerThread({u"again"});
        // The work is optional and runs before the event is recorded, so "task" in the list means
        // that the work has returned.
        if (work) work(dialog);
        events.push_back("task");
    }
    void onProgressFinished(ProgressDialog& dialog) override
    {
        finishThread = std::this_thread::get_id();
        // Sampled inside the callback because the dialog still counts as running here and stops
        // only afterwards.
        runningAtFinish = dialog.isRunning();
        events.push_back("finished");
    }
    std::function<void(ProgressDialog&)> work;
    std::thread::id taskThread, finishThread;
    std::string taskThreadName, textAtStart;
    // The starting values differ from what the tests expect, so a callback that was not reached
    // fails the checks.
    int32_t taskKind = -1;
    bool nestedStart = true;
    bool runningAtFinish = false;
    std::vector<std::string> events;
};

} // namespace

TEST(ProgressDialog, StepsWrapAtTheRangeAndSixteenWithoutOne)
{
    struct Case {
        int32_t range;
        int32_t steps;
        int32_t expected;
    };
    // With range 3 the steps give 1, 2, 0. With 300, step 300 returns to 0 and step 301 gives 1.
    // With no range the count wraps at 16, so 17 steps give 1.
    for (const Case& c : {Case{3, 1, 1}, Case{3, 2, 2}, Case{3, 3, 0}, Case{300, 301, 1}, Case{0, 15, 15},
                          Case{0, 16, 0}, Case{0, 17, 1}, Case{1, 1, 0}}) {
        ProgressDialog dialog(1);
        // Moves the position first, so that the zero expected below has to come from setting the
        // range.
        dialog.setProgressPosition(7);
        dialog.setProgressRange(c.range);
        EXPECT_EQ(dialog.progressPosition(), 0) << "a new range starts at 0";
        for (int32_t i = 0; i < c.steps; ++i) dialog.stepProgress();
        EXPECT_EQ(dialog.progressPosition(), c.expected) << c.range << " " << c.steps;
    }
}

TEST(ProgressDialog, AsAnIndicatorAPositionStepsWhenTheTotalIsUnknown)
{
    ProgressDialog dialog(4);
    ProgressIndicator& indicator = dialog;
    indicator.setText(u"Updating settings files ...");
    indicator.setRange(0);
    // With range 0 the value 250 is not used: each call counts as one step, so two calls give 2.
    // Once the range is 300, the same value is taken as the position itself.
    indicator.setPosition(250);
    indicator.setPosition(250);
    EXPECT_EQ(dialog.progressPosition(), 2);
    indicator.setRange(300);
    indicator.setPosition(250);
    EXPECT_EQ(dialog.progressPosition(), 250);
    EXPECT_EQ(dialog.statusText(), Hcy::GP::String(u"Updating settings files ..."));
    // A negative range is no range.
    indicator.setRange(-5);
    EXPECT_EQ(dialog.progressRange(), 0);
}

TEST(ProgressDialog, TheTaskRunsOnTheWorkerThreadAndTheFinishOnTheCaller)
{
    ProgressDialog dialog(3, Hcy::GP::FileName(u"/tmp/x.kxl"));
    RecordingSink sink;
    dialog.addSink(&sink);
    EXPECT_TRUE(dialog.startWorkerThread({u"Flushing Background-Tasks"}));
    EXPECT_EQ(sink.taskThreadName, ProgressDialog::kWorkerThreadName);
    EXPECT_NE(sink.taskThread, std::this_thread::get_id());
    EXPECT_EQ(sink.finishThread, std::this_thread::get_id());
    EXPECT_EQ(sink.taskKind, 3);
    EXPECT_EQ(sink.textAtStart, "Flushing Background-Tasks");
    EXPECT_FALSE(sink.nestedStart) << "a second start while the task runs is refused";
    EXPECT_TRUE(sink.runningAtFinish);
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_EQ(sink.events, (std::vector<std::string>{"task", "finished"}));
    EXPECT_EQ(dialog.file().fullPath(), Hcy::GP::String(u"/tmp/x.kxl"));

    // A dialog runs again once it has ended; a removed listener hears nothing.
    dialog.removeSink(&sink);
    // The sink's event count stays at the two from the first run, although this run succeeds.
    EXPECT_TRUE(dialog.startWorkerThread({u"again"}));
    EXPECT_EQ(sink.events.size(), 2u);
}

TEST(ProgressDialog, TheEntrySerializeReportsInThousandthsWhileItLives)
{
    ProgressDialog dialog(2);
    // A range of 300 is set first to show that constructing the report replaces it with 1000.
    dialog.setProgressRange(300);
    RecordingSink owner;
    std::vector<int32_t> positions;
    int32_t rangeDuring = 0;
    owner.work = [&](ProgressDialog& d) {
        ProgressDialogEntrySerialize report(d);
        rangeDuring = d.progressRange();
        // Percent times ten, cut down to a whole number and held within 0 to 1000: 99.99 gives 999
        // and not 1000, 150 gives 1000, and -3 gives 0.
        for (float percent : {0.0f, 42.5f, 99.99f, 100.0f, 150.0f, -3.0f}) {
            report.progress(percent);
            positions.push_back(d.progressPosition());
        }
    };
    dialog.addSink(&owner);
    ASSERT_TRUE(dialog.startWorkerThread({u"Storing Track Collection"}));
    EXPECT_EQ(rangeDuring, 1000);
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 425, 999, 1000, 1000, 0}));
    EXPECT_EQ(owner.events, (std::vector<std::string>{"task", "finished"}));
}

// With a GUI thread (the event queue and the invoker) but no window system:
// the dialog cannot be drawn, yet the GUI thread keeps taking jobs, so a
// message the task shows is answered while the task waits for it.
TEST(ProgressDialog, AMessageFromTheTaskIsShownWhileTheGuiThreadWaits)
{
    // The event window must exist before the invoker and the dialog, and the inner scope ends both
    // before it is destroyed.
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    {
        InvokeInGuiThread invoker;
        struct Presenter : MessageDialogPresenter {
            bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
            {
                // The task calls from the worker, so true here shows that the message crossed to
                // the GUI thread.
                shownOnGuiThread = Hcy::UIA::isGuiThread();
                text = Hcy::GP::toUtf8(dialog.text());
                result = MessageDialog::ResultOk;
                return true;
            }
            bool shownOnGuiThread = false;
            std::string text;
        } presenter;
        setMessageDialogPresenter(&presenter);

        ProgressDialog dialog(1);
        RecordingSink sink;
        sink.work = [](ProgressDialog&) { showMessageDialogDefault(u"Your collection is invalid"); };
        dialog.addSink(&sink);
        // If this call merely blocked, the task would wait for its answer and the caller for the
        // task, and neither would end.
        EXPECT_TRUE(dialog.startWorkerThread({u"Loading Track Collection"}));
        // The presenter is a local registered by pointer, so it is unregistered before its scope
        // ends.
        setMessageDialogPresenter(nullptr);
        EXPECT_TRUE(presenter.shownOnGuiThread);
        EXPECT_EQ(presenter.text, "Your collection is invalid");
        EXPECT_EQ(sink.events, (std::vector<std::string>{"task", "finished"}));
        EXPECT_EQ(dialog.windowHandle(), 0u);
    }
    Hcy::UIA::destroyAsyncEventWindow();
}
