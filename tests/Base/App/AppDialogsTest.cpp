// The application's file dialog (quitting refused while it is open, where it
// starts, its filters, what a cancel leaves), its message boxes with a
// don't-show-again key, and the folder opener.

#include "tests/Base/App/AppShellRig.h"
#include "tests/Base/App/FakeOpener.h"

#include "Base/App/FileTypeTable.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/uia/Events.h"
#include "libs/uia/FileDialog.h"
#include "tests/support/LogCapture.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Shows nothing: records what the dialog asked and answers as scripted,
// running the script while "open".
class ScriptedFileDialog : public Hcy::UIA::FileDialogPresenter {
public:
    ScriptedFileDialog() { Hcy::UIA::setFileDialogPresenter(this); }
    ~ScriptedFileDialog() { Hcy::UIA::setFileDialogPresenter(nullptr); }
    bool present(const Hcy::UIA::FileDialogRequest& request, Hcy::UIA::FileDialogAnswer& answer) override
    {
        requests.push_back(request);
        if (whileOpen) whileOpen();
        if (choice.empty()) return false;
        answer.path = choice;
        return true;
    }
    std::vector<Hcy::UIA::FileDialogRequest> requests;
    std::function<void()> whileOpen;
    Hcy::GP::String choice;
};

// Answers with a scripted button and check box, counting the dialogs.
class ScriptedMessages : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String& title, int32_t& result,
                 bool& dontShowAgain) override
    {
        ++shown;
        lastTitle = title;
        lastButtons = dialog.buttons();
        offeredCheckBox = dialog.hasDontShowAgain();
        result = button;
        dontShowAgain = tick;
        return true;
    }
    int32_t shown = 0;
    int32_t button = MessageDialog::ResultOk;
    bool tick = false;
    bool offeredCheckBox = false;
    Hcy::GP::String lastTitle;
    std::vector<MessageDialog::Button> lastButtons;
};

Hcy::GP::FileName nameOf(const fs::path& path, bool folder = false)
{
    return Hcy::GP::FileName(Hcy::GP::pathFromNative(path.string() + (folder ? "/" : "")));
}

class AppDialogs : public AppShellTest::Rig {
protected:
    void SetUp() override
    {
        AppShellTest::Rig::SetUp();
        Hcy::GP::registerStandardFileTypes();
        ASSERT_TRUE(FileTypeTable::registerTypes());
    }
    void TearDown() override
    {
        FileTypeTable::unregisterTypes();
        AppShellTest::Rig::TearDown();
    }
    bool quitAllowed()
    {
        bool allowed = true;
        app->handleEvent(Hcy::UIA::EventQueryQuit, &allowed);
        return allowed;
    }
};

} // namespace

// While the dialog is open the program will not quit; afterwards it may
// again. A confirmed choice comes back in the path.
TEST_F(AppDialogs, QuittingIsRefusedWhileAFileDialogIsOpen)
{
    ScriptedFileDialog dialog;
    bool allowedWhileOpen = true;
    dialog.whileOpen = [&] { allowedWhileOpen = quitAllowed(); };
    dialog.choice = Hcy::GP::pathFromNative((dir.path() / "set.kxl").string());
    Hcy::GP::FileName path;
    EXPECT_TRUE(app->showFileDialog(Hcy::UIA::FileDialog::ModeSave, path, nullptr));
    EXPECT_FALSE(allowedWhileOpen);
    EXPECT_FALSE(app->fileDialogOpen());
    EXPECT_EQ(Hcy::GP::toUtf8(path.fullPath()), (dir.path() / "set.kxl").string());
    EXPECT_TRUE(quitAllowed());
}

// Where each kind of dialog starts, which filters it offers, and what a
// cancel leaves in the path.
TEST_F(AppDialogs, TheDialogStartsWhereThePathAllowsAndACancelLeavesItAsStarted)
{
    fs::create_directories(dir.path() / "crate");
    const fs::path track = dir.path() / "crate" / "a.mp3";
    std::ofstream(track) << "x";
    ScriptedFileDialog dialog;
    const struct {
        const char* what;
        int32_t kind;
        Hcy::GP::FileName start;
        bool startsEmpty;
    } cases[] = {
        {"a folder dialog given a file", Hcy::UIA::FileDialog::ModeFolder, nameOf(track), true},
        {"a folder dialog given a folder", Hcy::UIA::FileDialog::ModeFolder, nameOf(dir.path() / "crate", true), false},
        {"an open dialog given a file", Hcy::UIA::FileDialog::ModeOpen, nameOf(track), false},
        {"an open dialog given a folder", Hcy::UIA::FileDialog::ModeOpen, nameOf(dir.path() / "crate", true), false},
        {"an open dialog given nothing there", Hcy::UIA::FileDialog::ModeOpen, nameOf(dir.path() / "gone.mp3"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hcy::GP::FileName path = c.start;
        EXPECT_FALSE(app->showFileDialog(c.kind, path, nullptr));
        EXPECT_EQ(path.isEmpty(), c.startsEmpty);
        if (!c.startsEmpty) {
            EXPECT_EQ(path.fullPath(), c.start.fullPath());
        }
    }
    // Without the caller's filters all files are offered; with them, theirs
    // first and preselected, all files after.
    dialog.requests.clear();
    Hcy::GP::FileName path;
    app->showFileDialog(Hcy::UIA::FileDialog::ModeOpen, path, nullptr);
    app->showFileDialog(Hcy::UIA::FileDialog::ModeOpen, path,
                        const_cast<Hcy::GP::FileTypeGroup*>(FileTypeTable::playlists()));
    ASSERT_EQ(dialog.requests.size(), 2u);
    ASSERT_FALSE(dialog.requests[0].filters.empty());
    EXPECT_EQ(dialog.requests[0].filters.back().pattern, Hcy::GP::String(u"*.*"));
    ASSERT_GE(dialog.requests[1].filters.size(), 2u);
    EXPECT_NE(dialog.requests[1].filters.front().pattern.find(u"*.kxl"), Hcy::GP::String::npos);
    EXPECT_EQ(dialog.requests[1].filters.back().pattern, Hcy::GP::String(u"*.*"));
    EXPECT_EQ(dialog.requests[1].preselectedFilter, 0);
}

// The pressed button comes back; a dialog the user asked not to show again
// is not shown and answers its Return result; custom captions are used.
TEST_F(AppDialogs, MessagesAnswerTheirButtonAndHonourTheDontShowAgainKey)
{
    ScriptedMessages messages;
    setMessageDialogPresenter(&messages);
    SettingsKeyRegistry::instance().registerKey("Test.Dialogs.HideGainNote", 0, SettingValue(false), 29);
    const Hcy::GP::String none[3];
    messages.button = MessageDialog::ResultNo;
    EXPECT_EQ(app->showMessage(MessageDialog::TypeYesNo, none, false, u"Really?", nullptr), MessageDialog::ResultNo);
    EXPECT_EQ(messages.lastTitle, Hcy::GP::String(u"Sorvane"));
    EXPECT_FALSE(messages.offeredCheckBox);

    const Hcy::GP::String captions[3] = {u"Path", u"New", u"Cancel"};
    messages.button = MessageDialog::ResultSecond;
    EXPECT_EQ(app->showMessage(MessageDialog::TypeMessage, captions, true, u"Choose", nullptr),
              MessageDialog::ResultSecond);
    ASSERT_EQ(messages.lastButtons.size(), 3u);

    messages.button = MessageDialog::ResultOk;
    EXPECT_EQ(app->showMessage(MessageDialog::TypeMessage, none, false, u"Gain", "Test.Dialogs.HideGainNote"),
              MessageDialog::ResultOk);
    EXPECT_TRUE(messages.offeredCheckBox);
    EXPECT_EQ(messages.shown, 3);
    messages.tick = true;
    app->showMessage(MessageDialog::TypeMessage, none, false, u"Gain", "Test.Dialogs.HideGainNote");
    EXPECT_EQ(messages.shown, 4);
    messages.button = MessageDialog::ResultCancel;
    EXPECT_EQ(app->showMessage(MessageDialog::TypeMessage, none, false, u"Gain", "Test.Dialogs.HideGainNote"),
              MessageDialog::ResultOk);
    EXPECT_EQ(messages.shown, 4) << "not shown again";
    setMessageDialogPresenter(&this->messages);
}

// Only a folder goes to the file manager, as one argument; a file, a
// missing path and a name the opener would take as an option do not.
TEST_F(AppDialogs, OnlyAnExistingFolderIsOpenedInTheFileManager)
{
    AppShellTest::FakeOpener opener;
    fs::create_directories(dir.path() / "My Crate");
    const fs::path file = dir.path() / "a.mp3";
    std::ofstream(file) << "x";
    TestSupport::LogCapture log;
    app->exploreFolder(nameOf(file));
    app->exploreFolder(nameOf(dir.path() / "gone", true));
    app->exploreFolder(Hcy::GP::FileName(u"-rf/"));
    app->exploreFolder(nameOf(dir.path() / "My Crate", true));
    const std::vector<std::string> opened = opener.opened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(fs::path(opened[0]), dir.path() / "My Crate/");
    EXPECT_EQ(log.count("Not opened (no folder)"), 2u);
}
