// Dialogs asked to end from other threads while they run and while they
// end: the requests travel through the GUI thread's queue, and what comes
// after the dialog has gone reaches nothing.

#include "libs/uia/Dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

namespace {

class CountingDialog : public Dialog {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventWindowCreated) made.store(true);
        if (type == EventQueryClose || type == EventQueryCancelDialog) ++requests;
        return Dialog::handleEvent(type, event);
    }
    std::atomic<bool> made{false};
    int requests = 0;
};

} // namespace

TEST(DialogConcurrency, WorkersEndingDialogsWhileTheyRunAndEnd)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(createAsyncEventWindow());
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    ASSERT_TRUE(registerWindowClasses());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CountingDialog dialog;
        // Closing is refused until the workers set the flags back.
        dialog.setCloseFlags(0);
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                while (!dialog.made.load()) std::this_thread::yield();
                while (!stop.load()) {
                    dialog.close();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        EXPECT_TRUE(dialog.runModal(WindowParams()));
        EXPECT_FALSE(dialog.isRunning());
        EXPECT_GE(dialog.requests, 1);
        // Requests after the end find no dialog; posts still queued are
        // dropped.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        for (auto& t : workers) t.join();
        processPendingEvents();
        EXPECT_FALSE(dialog.close());
    }
    disconnectDisplayX11();
    unregisterWindowClasses();
    destroyAsyncEventWindow();
}
