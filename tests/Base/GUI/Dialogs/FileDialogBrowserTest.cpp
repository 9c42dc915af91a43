/*
 * Runs the file dialog's logic without a window, over real files in a temporary directory. Each
 * test builds a request for opening, saving or picking a folder, hands it to a FileDialogBrowser
 * and then acts as the user would: select a row or type a name, then confirm. confirm() reports an
 * Outcome: a chosen path is read from answer(), a refusal from problem() and problemPath(), and a
 * save over an existing file waits for confirmOverwrite(). Row numbers refer to the current
 * listing, folders first, so they depend on the folder, filter and mode in force.
 */
#include "Base/GUI/Dialogs/FileDialogBrowser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/gp/FileType.h"
#include "tests/support/TempDir.h"

using Hcy::GP::String;
using Hcy::UIA::FileDialog;
using Hcy::UIA::FileDialogRequest;
using Outcome = FileDialogBrowser::Outcome;

namespace {

class FileDialogBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before any browser is built.
        Hcy::GP::registerStandardFileTypes();
        // The mixed case of names and extensions tests sorting and filtering; ".hidden.wav"
        // matches the WAV filter and yet must not be listed.
        for (const char* name : {"b.WAV", "a.wav", "c.wave", "notes.txt", ".hidden.wav", "Zed.Wave"})
            std::ofstream(m_dir.path() / name) << "x";
        std::filesystem::create_directory(m_dir.path() / "Sets");
        std::filesystem::create_directory(m_dir.path() / "archive");
        // A link to a folder, which is expected to be listed as a folder.
        std::filesystem::create_symlink(m_dir.path() / "Sets", m_dir.path() / "linked");
    }
    FileDialogRequest request(int32_t mode) const
    {
        FileDialogRequest r;
        r.mode = mode;
        r.initialFolder = root();
        r.filters = {{u"WAV Files (*.wav;*.wave)", u"*.wav;*.wave"}, {u"All Files (*.*)", u"*.*"}};
        // Counts from 0, while the answer's filterIndex counts from 1: filter 0 is reported as 1.
        r.preselectedFilter = 0;
        r.defaultExtension = u"wav";
        // The mode decides the checks: opening demands an existing file, saving asks before
        // replacing one, and picking a folder does neither.
        r.fileMustExist = mode == FileDialog::ModeOpen;
        r.promptOverwrite = mode == FileDialog::ModeSave;
        return r;
    }
    String root() const { return Hcy::GP::pathFromNative(m_dir.path().string()); }
    // Marks folders with a trailing "/", so one comparison checks names, order and kind together.
    static std::vector<String> names(const FileDialogBrowser& browser)
    {
        std::vector<String> out;
        for (const auto& e : browser.entries()) out.push_back(e.folder ? String(e.name + u"/") : e.name);
        return out;
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(FileDialogBrowserTest, ListsFoldersThenFilteredFilesIgnoringCase)
{
    FileDialogBrowser browser(request(FileDialog::ModeOpen));
    EXPECT_EQ(browser.folder(), root());
    // Each group is sorted without regard to case: "linked" comes before "Sets" and "Zed.Wave"
    // comes last, where a plain comparison of characters would put the capitals first.
    EXPECT_EQ(names(browser), (std::vector<String>{u"archive/", u"linked/", u"Sets/", u"a.wav", u"b.WAV", u"c.wave",
                                                    u"Zed.Wave"}));
    browser.selectFilter(1);
    // Three folders and five files: "notes.txt" has joined the list, while ".hidden.wav" is left
    // out under this filter too.
    EXPECT_EQ(names(browser).size(), 8u);
    EXPECT_EQ(names(browser).back(), u"Zed.Wave");
    EXPECT_NE(std::find(names(browser).begin(), names(browser).end(), u"notes.txt"), names(browser).end());

    // Into a folder and back up; the root has no parent.
    ASSERT_TRUE(browser.enter(2));
    // Row 2 was "Sets/", after "archive/" and "linked/".
    EXPECT_EQ(browser.folder(), root() + u"/Sets");
    EXPECT_TRUE(browser.entries().empty());
    ASSERT_TRUE(browser.goUp());
    EXPECT_EQ(browser.folder(), root());
    // Row 5 is "c.wave", a file, and only folders can be entered.
    EXPECT_FALSE(browser.enter(5));
    browser.openFolder(u"/");
    EXPECT_EQ(browser.folder(), u"/");
    EXPECT_FALSE(browser.goUp());
}

TEST_F(FileDialogBrowserTest, OpenNeedsAnExistingFile)
{
    FileDialogBrowser browser(request(FileDialog::ModeOpen));
    // The three folders take rows 0 to 2, so the first file is row 3.
    browser.select(3); // a.wav
    EXPECT_EQ(browser.name(), u"a.wav");
    ASSERT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/a.wav");
    EXPECT_EQ(browser.answer().filterIndex, 1);

    browser.setName(u"missing.wav");
    EXPECT_EQ(browser.confirm(), Outcome::Refused);
    EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::FileNotFound);
    EXPECT_EQ(browser.problemPath(), root() + u"/missing.wav");

    // A typed folder opens it, relative or absolute, with ".." resolved.
    browser.setName(u"Sets/../archive");
    EXPECT_EQ(browser.confirm(), Outcome::Navigated);
    EXPECT_EQ(browser.folder(), root() + u"/archive");
    // The browser now stands in "archive"; a full path is taken as it is and not appended to that
    // folder.
    browser.setName(root() + u"/b.WAV");
    EXPECT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/b.WAV");

    // 300 characters exceed the 255 that common file systems allow for a name, so the name itself
    // is refused and not reported as a missing file.
    browser.setName(String(300, u'n'));
    EXPECT_EQ(browser.confirm(), Outcome::Refused);
    EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::InvalidName);
}

TEST_F(FileDialogBrowserTest, SaveAsksBeforeReplacingAndAddsTheFiltersExtension)
{
    FileDialogBrowser browser(request(FileDialog::ModeSave));
    // The extension is added before the check for an existing file: "a" becomes "a.wav", which
    // exists, hence the question.
    browser.setName(u"a");
    ASSERT_EQ(browser.confirm(), Outcome::NeedsOverwrite);
    // No keeps the dialog open with nothing chosen.
    EXPECT_EQ(browser.confirmOverwrite(false), Outcome::Refused);
    EXPECT_TRUE(browser.answer().path.empty());
    // The typed name survives the No, so confirming again asks the same question.
    ASSERT_EQ(browser.confirm(), Outcome::NeedsOverwrite);
    ASSERT_EQ(browser.confirmOverwrite(true), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/a.wav");

    browser.setName(u"new mix");
    ASSERT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/new mix.wav");
    // All files: no extension of its own, the default extension serves.
    browser.selectFilter(1);
    browser.setName(u"other");
    ASSERT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/other.wav");
    // The second filter, index 1 in selectFilter(), is reported as 2.
    EXPECT_EQ(browser.answer().filterIndex, 2);

    // Saving does not need the file to exist, but its folder must; the problem therefore names the
    // folder.
    browser.setName(u"nowhere/x.wav");
    EXPECT_EQ(browser.confirm(), Outcome::Refused);
    EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::FolderNotFound);
}

TEST_F(FileDialogBrowserTest, FolderPickerStartsOnTheInitialFolderAndMakesNewOnes)
{
    FileDialogRequest r = request(FileDialog::ModeFolder);
    r.initialFolder = root() + u"/Sets";
    FileDialogBrowser browser(r);
    // With no row selected, the folder being shown is itself the selection, so confirming at once
    // returns the initial folder.
    EXPECT_EQ(browser.selectedFolder(), root() + u"/Sets");
    ASSERT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/Sets");

    ASSERT_TRUE(browser.goUp());
    // No files are listed in this mode, although the folder holds some.
    EXPECT_EQ(names(browser), (std::vector<String>{u"archive/", u"linked/", u"Sets/"}));
    // Confirming a selected row returns that folder; it does not step into it.
    browser.select(0);
    ASSERT_EQ(browser.confirm(), Outcome::Chosen);
    EXPECT_EQ(browser.answer().path, root() + u"/archive");

    // Made inside the folder being shown, not inside the selected "archive", and selected
    // afterwards.
    ASSERT_TRUE(browser.createFolder(u"Tonight"));
    EXPECT_EQ(browser.selectedFolder(), root() + u"/Tonight");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() / "Tonight"));
    EXPECT_FALSE(browser.createFolder(u"Tonight"));
    EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::FolderNotCreated);
    // A new folder's name may not lead out of the folder being shown.
    EXPECT_FALSE(browser.createFolder(u"../escape"));

    r.allowNewFolder = false;
    FileDialogBrowser fixed(r);
    EXPECT_FALSE(fixed.createFolder(u"Other"));
}

TEST_F(FileDialogBrowserTest, UnreadableAndVanishedFoldersListNothingAndSayWhy)
{
    FileDialogBrowser browser(request(FileDialog::ModeOpen));
    // Opened while it exists and removed afterwards, so the browser is left standing in a folder
    // that has vanished.
    const auto gone = m_dir.path() / "gone";
    std::filesystem::create_directory(gone);
    ASSERT_TRUE(browser.openFolder(Hcy::GP::pathFromNative(gone.string())));
    std::filesystem::remove(gone);
    // Gathered before the loop, because browser.folder() changes with the first openFolder()
    // there. The three paths are a removed folder, a file and a place that never existed.
    const std::vector<String> notFolders = {browser.folder(), root() + u"/a.wav", root() + u"/no/such/place"};
    for (const String& path : notFolders) {
        // Starts each round from a filled list, so that an empty one afterwards is the work of the
        // failed opening.
        browser.openFolder(root());
        EXPECT_FALSE(browser.openFolder(path));
        EXPECT_TRUE(browser.entries().empty());
        EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::FolderUnreadable);
        EXPECT_EQ(browser.problemPath(), path);
        EXPECT_FALSE(browser.problemReason().empty());
        // Up from there still works.
        EXPECT_TRUE(browser.goUp());
    }

    // Loses all its permissions for the check and gets 0700 back at the end, so that the folder
    // can be read again when the test is over.
    const auto locked = m_dir.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    // Root reads any folder: the permission case is seen only without.
    if (::access(locked.c_str(), R_OK) != 0) {
        EXPECT_FALSE(browser.openFolder(Hcy::GP::pathFromNative(locked.string())));
        EXPECT_EQ(browser.problem(), FileDialogBrowser::Problem::FolderUnreadable);
    }
    ::chmod(locked.c_str(), 0700);
}
