// The application object's own parts of the start: the GUI-thread invoker
// it creates, through which a message shown from another thread reaches
// the GUI thread.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class GuiPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        text = dialog.text();
        onGuiThread = Hcy::UIA::isGuiThread();
        result = MessageDialog::ResultOk;
        return true;
    }
    Hcy::GP::String text;
    bool onGuiThread = false;
};

class SorvaneAppInvoker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow()); }
    void TearDown() override
    {
        setMessageDialogPresenter(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
    }
};

} // namespace

TEST_F(SorvaneAppInvoker, AMessageFromAnotherThreadReachesTheGuiThreadOnceTheInvokerExists)
{
    GuiPresenter presenter;
    setMessageDialogPresenter(&presenter);
    {
        SorvaneAppLinux app;
        InvokeInGuiThread& invoker = app.createInvokeInGuiThread();
        EXPECT_EQ(InvokeInGuiThread::instance(), &invoker);

        std::atomic<bool> done{false};
        std::thread worker([&] {
            showMessageDialogDefault(u"from the job thread");
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) Hcy::UIA::waitAndProcessEvents(20);
        worker.join();
        EXPECT_EQ(presenter.text, u"from the job thread");
        EXPECT_TRUE(presenter.onGuiThread);
    }
    EXPECT_EQ(InvokeInGuiThread::instance(), nullptr) << "it lives as long as the application";
}
