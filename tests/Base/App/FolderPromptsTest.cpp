/*
 * Runs confirmCreateFolder, selectFolder and setupFolders against scripted dialogs and real
 * folders below a temporary directory. ScriptedAnswer takes the place of the message dialog and
 * ScriptedPrompt that of the folder dialog; both record what they were shown, then run onAnswer,
 * then hand back an answer, so a test can raise a quit while the question counts as open.
 * FolderPromptsTest installs the first, and FolderSetupTest adds the second, a redirected
 * environment, paths, a settings store and a log sink. The presenters, the sink and the install
 * prefix are process-wide and are undone in TearDown.
 */
#include "Base/App/FolderPrompts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/String.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <deque>
#include <mutex>

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

class ScriptedAnswer : public MessageDialogPresenter {
public:
    // Calls onAnswer before reading answer, so a callback that sets answer decides the question
    // being asked, not the one after it. Returning true says that the dialog was shown.
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        types.push_back(dialog.type());
        if (onAnswer) onAnswer();
        result = answer;
        return true;
    }
    int32_t answer = MessageDialog::ResultYes;
    std::function<void()> onAnswer;
    std::vector<std::string> texts;
    std::vector<int32_t> types;
};

class FolderPromptsTest : public ::testing::Test {
protected:
    void SetUp() override { setMessageDialogPresenter(&presenter); }
    void TearDown() override { setMessageDialogPresenter(nullptr); }
    // A trailing slash in leaf is kept and makes the name a folder; without it the last part is a
    // file part, as in f/g.txt.
    FileName name(const std::string& leaf) const { return FileName(Hcy::GP::W((dir / leaf).string())); }

    TestSupport::TempDir dir;
    ScriptedAnswer presenter;
};

TEST_F(FolderPromptsTest, AMissingFolderIsMadeOnlyWhenTheUserSaysYes)
{
    struct Case {
        const char* what;
        std::string leaf;      // the name asked about, below the test folder
        int32_t answer;
        bool result, asked;
        std::string made;      // the folder that exists afterwards ("" none)
    };
    // A plain file where the last case needs a parent folder, so that making file/h/ must fail
    // even after a Yes.
    dir.write("file", "a file where a parent folder belongs");
    fs::create_directories(dir / "there");
    const Case cases[] = {
        {"existing", "there/", MessageDialog::ResultYes, true, false, "there"},
        {"yes with parents", "a/b/c/", MessageDialog::ResultYes, true, true, "a/b/c"},
        {"no", "d/e/", MessageDialog::ResultNo, false, true, ""},
        {"a name with a file part", "f/g.txt", MessageDialog::ResultYes, true, true, "f/g.txt"},
        {"cannot be made", "file/h/", MessageDialog::ResultYes, false, true, ""},
    };
    for (const Case& c : cases) {
        presenter.texts.clear();
        presenter.answer = c.answer;
        FileName folder = name(c.leaf);
        EXPECT_EQ(confirmCreateFolder(folder, nullptr), c.result) << c.what;
        ASSERT_EQ(presenter.texts.size(), c.asked ? 1u : 0u) << c.what;
        if (c.asked) {
            EXPECT_EQ(presenter.types[0], MessageDialog::TypeYesNo);
            // Compared with the name as it stands after the call, which for a name with a file
            // part can differ from the one passed in.
            EXPECT_EQ(presenter.texts[0], "The directory \"" + Hcy::GP::toUtf8(folder.fullPath()) +
                                              "\" does not exist. Do you want to create it ?")
                << c.what;
        }
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_directory(dir / c.made)) << c.what;
        }
    }
    // Declining d/e/ must not leave the parent behind either.
    EXPECT_FALSE(fs::exists(dir / "d"));
    // The file part became part of the folder name handed back.
    FileName withFile = name("f/g.txt");
    // The folder was made in the loop above, so this call has nothing to ask, and still rewrites
    // the name to end in a slash.
    ASSERT_TRUE(confirmCreateFolder(withFile, nullptr));
    EXPECT_EQ(Hcy::GP::toUtf8(withFile.fullPath()), (dir / "f/g.txt").string() + "/");
}

TEST_F(FolderPromptsTest, NoFolderIsMadeWithoutAnAnswerOrWhileQuitting)
{
    // An empty name asks nothing.
    FileName empty;
    EXPECT_FALSE(confirmCreateFolder(empty, nullptr));
    EXPECT_TRUE(presenter.texts.empty());

    // A quit that arrives while the question is open drops the Yes.
    bool quitting = false;
    // present runs onAnswer before it hands over the Yes, so the quit is already raised when
    // confirmCreateFolder gets its answer.
    presenter.onAnswer = [&] { quitting = true; };
    FileName folder = name("late/");
    EXPECT_FALSE(confirmCreateFolder(folder, [&] { return quitting; }));
    EXPECT_EQ(presenter.texts.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "late"));

    // Without a dialog to ask in, nothing is made.
    setMessageDialogPresenter(nullptr);
    FileName unasked = name("unasked/");
    EXPECT_FALSE(confirmCreateFolder(unasked, nullptr));
    EXPECT_FALSE(fs::exists(dir / "unasked"));
}

// The folder prompt as a user answers it: each answer in turn is a folder
// (below the test folder) or Cancel.
class ScriptedPrompt : public SelectDirectoryPresenter {
public:
    struct Answer {
        bool accept;
        std::string folder;
    };
    // Records title, message and the folder the prompt opens on before it looks for an answer.
    // With the queue empty it returns false, which stands for a prompt that cannot be shown; a
    // Cancel is different and returns true with accepted false. On Cancel folder is left as it was
    // passed in.
    bool present(const SelectDirectoryDlg& dialog, const String& title, bool& accepted, FileName& folder) override
    {
        titles.push_back(Hcy::GP::toUtf8(title));
        messages.push_back(Hcy::GP::toUtf8(dialog.message()));
        shownFolders.push_back(Hcy::GP::toUtf8(folder.fullPath()));
        if (answers.empty()) return false;
        // Copied and taken off the queue before onAnswer runs, so a callback may refill answers
        // without touching the one in use.
        const Answer answer = answers.front();
        answers.pop_front();
        if (onAnswer) onAnswer();
        accepted = answer.accept;
        if (answer.accept) folder = FileName(Hcy::GP::W(answer.folder));
        return true;
    }
    std::deque<Answer> answers;
    std::function<void()> onAnswer;
    std::vector<std::string> titles, messages, shownFolders;
};

class CapturedWarnings : public LogSink {
public:
    void onLogEntry(const LogEntry& e) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(Hcy::GP::toUtf8(e.text));
    }
    // Compares the end of each entry, because of the level in front. The size check has to come
    // first: for an entry shorter than line the unsigned difference would wrap round.
    bool has(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Entries carry the level in front.
        for (const std::string& l : lines)
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

class FolderSetupTest : public FolderPromptsTest {
protected:
    void SetUp() override
    {
        FolderPromptsTest::SetUp();
        initSettingsRegistry();
        setSelectDirectoryPresenter(&prompt);
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
        // The music folder of the redirected HOME; the expected defaults for recordings, samples
        // and the iTunes library lie below it.
        fs::create_directories(dir / "home/Music");
        // Comes after HOME, XDG_CONFIG_HOME and the install prefix have been pointed into the test
        // folder, so that paths taken from them stay inside it.
        paths.init(FileName(), nullptr);
        addLogSink(&warnings);
    }
    // Undone before the members go, because the sink and the prompt are registered by address; the
    // base version comes last, as it came first in SetUp.
    void TearDown() override
    {
        removeLogSink(&warnings);
        setSelectDirectoryPresenter(nullptr);
        Hcy::GP::setInstallPrefix(String());
        FolderPromptsTest::TearDown();
    }
    std::string path(const std::string& leaf) const { return (dir / leaf).string(); }
    std::string root() const { return Hcy::GP::toUtf8(paths.path(SorvanePaths::Root).fullPath()); }
    std::vector<std::string> music() const
    {
        SettingValue value(SettingValue::TypeNone);
        store.getValue("Browser.Dir.Music", value);
        std::vector<String> list;
        value.getStringList(list);
        std::vector<std::string> out;
        for (const String& s : list) out.push_back(Hcy::GP::toUtf8(s));
        return out;
    }
    void setMusic(const std::vector<std::string>& folders)
    {
        std::vector<String> list;
        for (const std::string& f : folders) list.push_back(Hcy::GP::W(f));
        SettingValue value(SettingValue::TypeStringList);
        value.setStringList(list);
        store.setValue("Browser.Dir.Music", value, true);
    }
    std::string text(const char* key) const
    {
        SettingValue value;
        store.getValue(key, value);
        return Hcy::GP::toUtf8(value.text());
    }

    // dir belongs to the base class and so exists before these two are built, and both are in
    // place before SetUp runs and before paths, declared after them, is constructed.
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScriptedPrompt prompt;
    CapturedWarnings warnings;
    SorvanePaths paths;
    SettingsStore store;
};

TEST_F(FolderSetupTest, TheFolderPromptRepeatsUntilTheChosenFolderMayBeMade)
{
    fs::create_directories(dir / "chosen");
    // Confirmed: a missing choice is offered for creation; No brings the
    // prompt back with the folder shown before, Yes makes it.
    prompt.answers = {{true, path("first/")}, {true, path("second/")}};
    presenter.answer = MessageDialog::ResultNo;
    int questions = 0;
    // First question: the count becomes 1 and No stands, so first/ is not made. Second question:
    // the count becomes 2 and answer turns to Yes in time for that same question, so second/ is
    // made.
    presenter.onAnswer = [&] {
        if (++questions == 2) presenter.answer = MessageDialog::ResultYes;
    };
    FileName folder = name("start/");
    presenter.answer = MessageDialog::ResultNo;
    ASSERT_TRUE(selectFolder(kSelectMusicMessage, folder, true, nullptr));
    EXPECT_EQ(Hcy::GP::toUtf8(folder.fullPath()), path("second/"));
    EXPECT_TRUE(fs::is_directory(dir / "second"));
    EXPECT_FALSE(fs::exists(dir / "first"));
    EXPECT_EQ(prompt.titles, (std::vector<std::string>{"Select Directory...", "Select Directory..."}));
    EXPECT_EQ(prompt.messages[0], "Sorvane is not properly installed. Please select music-directory.");
    // The declined choice carries over: the second prompt opens on first/, not on start/.
    EXPECT_EQ(prompt.shownFolders, (std::vector<std::string>{path("start/"), path("first/")}));

    // Cancel leaves the folder as it was; so does an empty choice.
    struct Case {
        const char* what;
        ScriptedPrompt::Answer answer;
    } cases[] = {{"cancel", {false, ""}}, {"empty", {true, ""}}, {"relative", {true, "music/"}}};
    // The answer has been Yes since the second question above, so a false here comes from the
    // choice itself. The relative case shows that a choice without a full path is refused.
    for (const Case& c : cases) {
        prompt.answers = {c.answer};
        FileName kept = name("kept/");
        EXPECT_FALSE(selectFolder(kSelectRootMessage, kept, true, nullptr)) << c.what;
        EXPECT_EQ(Hcy::GP::toUtf8(kept.fullPath()), path("kept/")) << c.what;
    }
    // Without confirmation the choice is taken as it is, made or not.
    prompt.answers = {{true, path("unmade")}};
    FileName taken = name("x/");
    // No question and no folder, but the name still comes back with a final slash.
    ASSERT_TRUE(selectFolder(kSelectRootMessage, taken, false, nullptr));
    EXPECT_EQ(Hcy::GP::toUtf8(taken.fullPath()), path("unmade/"));
    EXPECT_FALSE(fs::exists(dir / "unmade"));

    // A quit while the prompt is open drops the choice.
    bool quitting = false;
    // chosen exists already, so no creation question can get in the way: the quit alone makes this
    // fail.
    prompt.answers = {{true, path("chosen/")}};
    prompt.onAnswer = [&] { quitting = true; };
    FileName dropped = name("y/");
    EXPECT_FALSE(selectFolder(kSelectRootMessage, dropped, true, [&] { return quitting; }));
    EXPECT_EQ(Hcy::GP::toUtf8(dropped.fullPath()), path("y/"));
}

TEST_F(FolderSetupTest, AMissingRootIsAskedForUntilOneExists)
{
    // The root and the default root both missing: the user declines to make
    // the root, then picks a folder and agrees to make it.
    paths.setRoot(name("gone/"));
    // Were the default root there, it would be taken without a question and the prompt would not
    // be reached.
    ASSERT_FALSE(paths.exists(SorvanePaths::DefaultRoot));
    presenter.answer = MessageDialog::ResultNo;
    int questions = 0;
    // Question 1 is about gone/ and gets No; the prompt then gives data, and question 2, about
    // making it, gets Yes.
    presenter.onAnswer = [&] {
        if (++questions == 2) presenter.answer = MessageDialog::ResultYes;
    };
    prompt.answers = {{true, path("data")}};
    ASSERT_TRUE(setupFolders(paths, store, true, nullptr));
    EXPECT_EQ(root(), path("data/"));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Sorvane is not properly installed. Please select database-directory (collection).");
    EXPECT_EQ(prompt.shownFolders[0], path("gone/"));
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(fs::is_directory(dir / "data/Settings"));
    EXPECT_TRUE(fs::is_directory(dir / "data/History"));

    // An existing root is kept without a question; an existing default root
    // is taken without one.
    presenter.texts.clear();
    prompt.messages.clear();
    ASSERT_TRUE(setupFolders(paths, store, true, nullptr));
    EXPECT_EQ(root(), path("data/"));
    // The default root is made only now and comes into play when the set root is missing, as it is
    // after setRoot goes back to gone/.
    fs::create_directories(Hcy::GP::toUtf8(paths.path(SorvanePaths::DefaultRoot).fullPath()));
    paths.setRoot(name("gone/"));
    ASSERT_TRUE(setupFolders(paths, store, true, nullptr));
    EXPECT_EQ(root(), Hcy::GP::toUtf8(paths.path(SorvanePaths::DefaultRoot).fullPath()));
    EXPECT_TRUE(presenter.texts.empty());
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(FolderSetupTest, NoRootIsGivingUpNotAskingForever)
{
    paths.setRoot(name("gone/"));
    struct Case {
        const char* what;
        bool promptShown;
    } cases[] = {{"the user cancels", true}, {"no prompt can be shown", false}};
    for (const Case& c : cases) {
        presenter.answer = MessageDialog::ResultNo;
        prompt.answers.clear();
        // Left empty, the queue makes present return false; setupFolders must give up on that as
        // on a Cancel, with the root unchanged.
        if (c.promptShown) prompt.answers = {{false, ""}};
        EXPECT_FALSE(setupFolders(paths, store, true, nullptr)) << c.what;
        EXPECT_EQ(root(), path("gone/")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "gone")) << c.what;
    }
    // Quitting while the question is open: the Yes is dropped, nothing made.
    bool quitting = false;
    presenter.answer = MessageDialog::ResultYes;
    presenter.onAnswer = [&] { quitting = true; };
    EXPECT_FALSE(setupFolders(paths, store, true, [&] { return quitting; }));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(FolderSetupTest, TheBrowserFoldersAreFilledMadeAndStored)
{
    fs::create_directories(dir / "data");
    paths.setRoot(name("data/"));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "lib");
    dir.write("lib2/My Library.xml", "<plist/>");
    // Music: an empty entry is the root; an existing folder stays; a missing
    // one the user agrees to make is made; one the user declines and then
    // replaces by a prompt's choice becomes that choice; one declined and
    // cancelled stays as it was.
    setMusic({"", path("a"), path("new"), path("moved"), path("left")});
    // Answers in the order of the questions: Yes for new, No for moved, No for left. The choice
    // elsewhere exists already and uses up none. Once the list is empty each further question gets
    // Yes, which lets the recordings and samples folders be made.
    std::vector<bool> yes = {true, false, false};
    presenter.onAnswer = [&] {
        presenter.answer = yes.empty() || yes.front() ? MessageDialog::ResultYes : MessageDialog::ResultNo;
        if (!yes.empty()) yes.erase(yes.begin());
    };
    presenter.answer = MessageDialog::ResultYes;
    fs::create_directories(dir / "elsewhere");
    prompt.answers = {{true, path("elsewhere")}, {false, ""}};
    store.setValue("Browser.Dir.ITunesMusic", SettingValue(Hcy::GP::W(path("lib"))), true);
    ASSERT_TRUE(setupFolders(paths, store, true, nullptr));

    // Entries that stay keep their stored form, so new has no final slash; the two that were
    // filled in, from the root and from the prompt, have one.
    EXPECT_EQ(music(), (std::vector<std::string>{path("data/"), path("a"), path("new"), path("elsewhere/"),
                                                 path("left")}));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "moved"));
    EXPECT_FALSE(fs::exists(dir / "left"));
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{"Sorvane is not properly installed. Please select "
                                                         "music-directory.",
                                                         "Sorvane is not properly installed. Please select "
                                                         "music-directory."}));
    // Recordings and samples: empty, so the music folder's defaults, made.
    EXPECT_EQ(text("Browser.Dir.Recordings"), path("home/Music/Sorvane/Recordings"));
    EXPECT_EQ(text("Browser.Dir.Loops"), path("home/Music/Sorvane/Samples"));
    EXPECT_TRUE(fs::is_directory(dir / "home/Music/Sorvane/Recordings"));
    EXPECT_TRUE(fs::is_directory(dir / "home/Music/Sorvane/Samples"));
    // The iTunes setting named a folder: the library file in it.
    EXPECT_EQ(text("Browser.Dir.ITunesMusic"), path("lib/") + "iTunes Music Library.xml");

    // A file stays; empty is the music folder's library; without the
    // recordings switch the recordings setting is left alone.
    const struct {
        std::string given, expected;
    } itunes[] = {
        {path("lib2/My Library.xml"), path("lib2/My Library.xml")},
        {"", path("home/Music/") + "iTunes/iTunes Music Library.xml"},
    };
    for (const auto& c : itunes) {
        store.setValue("Browser.Dir.ITunesMusic", SettingValue(Hcy::GP::W(c.given)), true);
        // Emptied for each pass: in the run above an empty setting was filled with the default,
        // here it has to stay empty because the third argument is false.
        store.setValue("Browser.Dir.Recordings", SettingValue(u""), true);
        ASSERT_TRUE(setupFolders(paths, store, false, nullptr));
        EXPECT_EQ(text("Browser.Dir.ITunesMusic"), c.expected) << c.given;
        EXPECT_EQ(text("Browser.Dir.Recordings"), "") << c.given;
    }
}

TEST_F(FolderSetupTest, FolderProblemsOfTheUserFoldersAreOnlyWarnings)
{
    fs::create_directories(dir / "data");
    paths.setRoot(name("data/"));
    // Files where the folders belong: they cannot be made.
    dir.write("data/Settings", "x");
    // With plain files holding these names, making the folders fails with EEXIST, the cause
    // expected in the warnings below.
    dir.write("data/History", "x");
    ASSERT_TRUE(openLog(name("data/Sorvane.log")));
    // Still true: the root itself is there, and failing to make Settings and History does not stop
    // the setup.
    ASSERT_TRUE(setupFolders(paths, store, true, nullptr));
    closeLog();
    // With the system's cause.
    EXPECT_TRUE(warnings.has("could not create user settings directory: " + std::string(std::strerror(EEXIST))));
    EXPECT_TRUE(warnings.has("could not create history directory: " + std::string(std::strerror(EEXIST))));
}

} // namespace

