/*
 * Checks that a message dialog asked for on a worker thread is presented on the GUI thread, that
 * the worker stays blocked meanwhile, and that the answer gets back to it. Each test installs a
 * recording presenter, starts a worker that calls the showing functions and then raises a flag,
 * and processes events on the main thread until it sees the flag or 20 seconds pass. The fixture
 * creates the async event window before a test constructs its InvokeInGuiThread and destroys it
 * after that object is gone.
 */
#include "Base/GUI/Dialogs/MessageDialog.h"

#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace MessageDialogConcurrencyTest {

// Records where and when each dialog was shown. Written on the GUI thread,
// read after the worker has been joined.
class ThreadPresenter : public MessageDialogPresenter {
public:
    explicit ThreadPresenter(const std::atomic<bool>& callerReturned) : m_callerReturned(callerReturned) {}
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        onGuiThread.push_back(Hcy::UIA::isGuiThread());
        // The flag is still false while the worker is inside the showing call, so true here means
        // the call had not returned when the dialog was presented.
        callerWaited.push_back(!m_callerReturned.load());
        // Custom dialogs get a different answer from the others, so the second test can tell its
        // two calls apart.
        result = dialog.type() == MessageDialog::TypeCustom ? MessageDialog::ResultThird : MessageDialog::ResultOk;
        return true;
    }
    std::vector<std::string> texts;
    std::vector<bool> onGuiThread, callerWaited;

private:
    const std::atomic<bool>& m_callerReturned;
};

class MessageDialogConcurrency : public ::testing::Test {
protected:
    void SetUp() override { Hcy::UIA::createAsyncEventWindow(); }
    void TearDown() override
    {
        setMessageDialogPresenter(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
    }
};

TEST_F(MessageDialogConcurrency, AnotherThreadHandsTheDialogToTheGuiThreadAndWaitsForIt)
{
    InvokeInGuiThread invoker;
    std::atomic<bool> returned{false};
    ThreadPresenter presenter(returned);
    setMessageDialogPresenter(&presenter);

    // On the GUI thread itself the dialog is shown at once.
    showMessageDialogDefault(u"From the GUI thread");
    ASSERT_EQ(presenter.texts.size(), 1u);
    EXPECT_TRUE(presenter.onGuiThread[0]);

    std::thread worker([&] {
        showMessageDialogDefault(u"From a worker");
        // Must come after the showing call: present() reads a false flag as a caller that is still
        // waiting.
        returned = true;
    });
    // This thread has to keep processing events, because the worker's dialog is presented from
    // here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned.load() && std::chrono::steady_clock::now() < until) Hcy::UIA::waitAndProcessEvents(50);
    worker.join();

    EXPECT_TRUE(returned.load());
    ASSERT_EQ(presenter.texts, (std::vector<std::string>{"From the GUI thread", "From a worker"}));
    EXPECT_TRUE(presenter.onGuiThread[1]);
    EXPECT_TRUE(presenter.callerWaited[1]);
}

TEST_F(MessageDialogConcurrency, TheButtonPressedOnTheGuiThreadReachesTheWorker)
{
    InvokeInGuiThread invoker;
    std::atomic<bool> returned{false};
    ThreadPresenter presenter(returned);
    setMessageDialogPresenter(&presenter);

    int32_t pressed = -1;
    int32_t chosen = -1;
    std::thread worker([&] {
        pressed = showMessageDialogDefault(u"Go on?", MessageDialog::TypeOkCancel);
        chosen = showMessageDialogText(u"Which?", u"Cancel", u"Help", u"Try Again");
        returned = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned.load() && std::chrono::steady_clock::now() < until) Hcy::UIA::waitAndProcessEvents(50);
    // pressed and chosen are plain integers written by the worker; the join makes reading them
    // below well ordered.
    worker.join();

    ASSERT_TRUE(returned.load());
    EXPECT_EQ(pressed, MessageDialog::ResultOk);
    EXPECT_EQ(chosen, 2);
    ASSERT_EQ(presenter.onGuiThread.size(), 2u);
    EXPECT_TRUE(presenter.onGuiThread[0]);
    EXPECT_TRUE(presenter.onGuiThread[1]);
}

} // namespace MessageDialogConcurrencyTest
