// The application object's own parts of the start: the GUI-thread invoker
// it creates, through which a message shown from another thread reaches
// the GUI thread.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/Registry.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Answers each message at once with Ok, so no window waits for a user, and keeps the text and
// whether the call came on the GUI thread.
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
        // The presenter is a local variable of the test body and is gone by now, so the global
        // pointer to it must be cleared.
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

        // Atomic because the worker sets it while this thread polls it.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            showMessageDialogDefault(u"from the job thread");
            done = true;
        });
        // This thread is the GUI thread, so it has to process events while the worker shows its
        // message. Joining first would leave the message undelivered. The limit of 30 seconds ends
        // the polling if the worker does not finish.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) Hcy::UIA::waitAndProcessEvents(20);
        worker.join();
        EXPECT_EQ(presenter.text, u"from the job thread");
        EXPECT_TRUE(presenter.onGuiThread);
    }
    EXPECT_EQ(InvokeInGuiThread::instance(), nullptr) << "it lives as long as the application";
}

namespace {

// Hands the application a store the test can prepare before the call and inspect after it.
class AppWithSettings : public SorvaneAppLinux {
public:
    SettingsStore* getSettings() override { return &store; }
    SettingsStore store;
};

} // namespace

// "Language" of the registry names the language the program shows: a known
// one becomes its index in "View.Language", anything else changes nothing.
TEST_F(SorvaneAppInvoker, TheRegistrysLanguageBecomesTheViewLanguageWhenKnown)
{
    TestSupport::TempDir dir;
    HostTest::openTestStores(dir.path(), "Sorvane Language Test");
    initSettingsRegistry();
    // The name must match exactly: "English" gives index 0, while "english" counts as unknown just
    // like "Klingon".
    const struct {
        const char16_t* registry; // null: no value
        int32_t expected;         // -1: the store holds no value
    } cases[] = {{u"English", 0}, {u"Klingon", -1}, {u"english", -1}, {nullptr, -1}};
    for (const auto& c : cases) {
        // Clears what the previous case wrote. Otherwise the last case, meant to have no value,
        // would still find "english".
        Hcy::GP::Registry::deleteValue("Language", 0);
        if (c.registry) {
            ASSERT_TRUE(Hcy::GP::Registry::writeString("Language", Hcy::GP::String(c.registry), 0));
        }
        AppWithSettings app;
        // Removed so that a value found afterwards can come from applyRegistryLanguage alone.
        app.store.removeEntry("View.Language");
        app.applyRegistryLanguage();
        SettingValue value;
        const bool set = app.store.tryGetValue("View.Language", value);
        // A missing entry and an entry without a valid value both count as unchanged.
        if (c.expected < 0) {
            EXPECT_FALSE(set && value.isValid()) << (c.registry ? Hcy::GP::toUtf8(c.registry) : "none");
        } else {
            ASSERT_TRUE(set);
            EXPECT_EQ(value.intValue(), c.expected);
        }
    }
    HostTest::closeTestStores();
}
