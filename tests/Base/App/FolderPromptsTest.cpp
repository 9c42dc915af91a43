#include "Base/App/FolderPrompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "tests/support/TempDir.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

class ScriptedAnswer : public MessageDialogPresenter {
public:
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
            EXPECT_EQ(presenter.texts[0], "The directory \"" + Hcy::GP::toUtf8(folder.fullPath()) +
                                              "\" does not exist. Do you want to create it ?")
                << c.what;
        }
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_directory(dir / c.made)) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "d"));
    // The file part became part of the folder name handed back.
    FileName withFile = name("f/g.txt");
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

} // namespace
