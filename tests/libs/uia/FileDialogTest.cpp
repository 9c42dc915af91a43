/*
 * Runs FileDialog against a scripted presenter instead of a real dialog and checks both halves of
 * the exchange: the request built from mode, file type groups, default group and initial path, and
 * the result built from the reply. The fixture registers its own groups in one batch and installs
 * its presenter process-wide, so both must be undone after each test. A test sets the reply first,
 * calls run, then reads the last recorded request and the dialog's result. The FilterBuffer test
 * at the end needs none of this and checks how strings are packed.
 */
#include "libs/uia/FileDialog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "libs/gp/FileType.h"

using namespace Hcy::UIA;
using Hcy::GP::FileName;
using Hcy::GP::FileType;
using Hcy::GP::FileTypeGroup;
using Hcy::GP::String;

namespace {

// Answers as a user would, and keeps what it was shown.
struct ScriptedFilePresenter : FileDialogPresenter {
    bool present(const FileDialogRequest& request, FileDialogAnswer& answer) override
    {
        // Recorded before the decision to confirm, so a cancelled run can still be checked for
        // what it offered.
        shown.push_back(request);
        if (!confirm) return false;
        answer = reply;
        return true;
    }
    bool confirm = true;
    FileDialogAnswer reply;
    std::vector<FileDialogRequest> shown;
};

// A group of three types and a group of one, registered for the test.
class FileDialogTest : public ::testing::Test {
protected:
    // The All Files group is looked up once the standard types are registered, and the batch then
    // covers the test's own groups and types. Registration order matters: the expected filter
    // lists and patterns follow it.
    void SetUp() override
    {
        Hcy::GP::registerStandardFileTypes();
        all = FileTypeGroup::byIndex(FileTypeGroup::AllFiles);
        m_batch = Hcy::GP::beginFileTypeRegistration();
        ASSERT_TRUE(m_batch.valid());
        sets = Hcy::GP::registerFileTypeGroup(u"Set", u"Sets");
        loop = Hcy::GP::registerFileTypeInGroup(u"Loop File", u"Loop Files", u"loop", sets);
        // Comes second, so "loop" stays the first extension and with it the expected default
        // extension.
        Hcy::GP::addFileTypeExtension(loop, u"lp");
        cue = Hcy::GP::registerFileTypeInGroup(u"Cue File", u"Cue Files", u"cue", sets);
        mix = Hcy::GP::registerFileTypeInGroup(u"Mix File", u"Mix Files", u"mix", sets);
        wavs = Hcy::GP::registerFileTypeGroup(u"Wave", u"Waves");
        wav = Hcy::GP::registerFileTypeInGroup(u"WAV File", u"WAV Files", u"wav", wavs);
        Hcy::GP::addFileTypeExtension(wav, u"wave");
        Hcy::GP::endFileTypeRegistration(m_batch);
        setFileDialogPresenter(&presenter);
    }
    // The presenter is a member of the fixture and dies with it, so the global pointer to it has
    // to be cleared here.
    void TearDown() override
    {
        setFileDialogPresenter(nullptr);
        Hcy::GP::unregisterFileTypes(m_batch);
    }
    // Keeps the texts in filter order, so one comparison covers both the wording and the order of
    // a list.
    static std::vector<String> descriptions(const FileDialogRequest& request)
    {
        std::vector<String> out;
        for (const auto& f : request.filters) out.push_back(f.description);
        return out;
    }

    FileTypeGroup* all = nullptr;
    FileTypeGroup *sets = nullptr, *wavs = nullptr;
    FileType *loop = nullptr, *cue = nullptr, *mix = nullptr, *wav = nullptr;
    ScriptedFilePresenter presenter;
    Hcy::GP::FileTypeRegistration m_batch;
};

} // namespace

TEST_F(FileDialogTest, OpenListsTheGroupItsTypesThenAllFiles)
{
    FileDialog dialog;
    dialog.addFileTypeGroup(sets);
    dialog.addFileTypeGroup(all);
    dialog.setDefaultGroup(sets);
    presenter.reply.path = u"/music/a.loop";
    ASSERT_TRUE(dialog.run(FileDialog::ModeOpen, nullptr));
    // Refers into the presenter's vector, which may reallocate when another run is recorded, so
    // read it before running again.
    const FileDialogRequest& shown = presenter.shown.back();
    EXPECT_EQ(descriptions(shown), (std::vector<String>{u"Sets (*.loop;*.lp;*.cue;*.mix)", u"Loop Files (*.loop;*.lp)",
                                                         u"Cue Files (*.cue)", u"Mix Files (*.mix)",
                                                         u"All Files (*.*)"}));
    // The group's pattern joins the extensions of its types in registration order, with both of
    // Loop File's before the next type's.
    EXPECT_EQ(shown.filters[0].pattern, u"*.loop;*.lp;*.cue;*.mix");
    EXPECT_EQ(shown.filters[4].pattern, u"*.*");
    // The default group selects the group's own entry at 0, not the first of its types at 1.
    EXPECT_EQ(shown.preselectedFilter, 0);
    EXPECT_EQ(shown.defaultExtension, u"loop");
    EXPECT_TRUE(shown.fileMustExist);
    EXPECT_FALSE(shown.promptOverwrite);
    EXPECT_TRUE(dialog.allFiles);
    // Open: the type follows the extension.
    EXPECT_EQ(dialog.result.fullPath(), u"/music/a.loop");
    EXPECT_EQ(dialog.result.fileType(), loop);
}

// A group with a single type would list the same pattern twice in an open dialog, so the type gets
// no entry of its own there. Saving needs one definite type: the group entry gives way to the
// type, and All Files drops out.
TEST_F(FileDialogTest, OneTypeIsListedByGroupInOpenAndAloneInSave)
{
    FileDialog dialog;
    dialog.addFileTypeGroup(wavs);
    dialog.addFileTypeGroup(all);
    dialog.setDefaultGroup(all);
    presenter.confirm = false;
    EXPECT_FALSE(dialog.run(FileDialog::ModeOpen, nullptr));
    EXPECT_EQ(descriptions(presenter.shown.back()), (std::vector<String>{u"Waves (*.wav;*.wave)", u"All Files (*.*)"}));
    // Waves is entry 0 and All Files entry 1, the default group here.
    EXPECT_EQ(presenter.shown.back().preselectedFilter, 1);
    EXPECT_TRUE(dialog.result.isEmpty());

    EXPECT_FALSE(dialog.run(FileDialog::ModeSave, nullptr));
    const FileDialogRequest& save = presenter.shown.back();
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].description, u"WAV File (*.wav;*.wave)");
    EXPECT_EQ(save.filters[0].pattern, u"*.wav;*.wave");
    EXPECT_TRUE(save.promptOverwrite);
    EXPECT_FALSE(save.fileMustExist);
}

TEST_F(FileDialogTest, SaveGivesANameWithoutExtensionTheChosenFiltersFirst)
{
    FileDialog dialog;
    dialog.addFileTypeGroup(sets);
    // The reply counts filters from 1 while preselectedFilter counts from 0: Cue is answered as 2
    // here and expected as 1 in the next run.
    presenter.reply = {u"/music/tonight", 2}; // the second filter: Cue File
    ASSERT_TRUE(dialog.run(FileDialog::ModeSave, nullptr));
    EXPECT_EQ(dialog.result.fullPath(), u"/music/tonight.cue");
    EXPECT_EQ(dialog.result.fileType(), cue);
    EXPECT_EQ(dialog.chosenType, cue);

    // The chosen type is preselected the next time.
    presenter.reply = {u"/music/keep.name", 3};
    ASSERT_TRUE(dialog.run(FileDialog::ModeSave, nullptr));
    // Save lists the types alone (Loop, Cue, Mix): Cue was chosen.
    EXPECT_EQ(presenter.shown.back().preselectedFilter, 1);
    // ".name" already counts as an extension, so nothing is appended, yet the chosen type still
    // follows filter 3, Mix File.
    EXPECT_EQ(dialog.result.fullPath(), u"/music/keep.name");
    EXPECT_EQ(dialog.chosenType, mix);
}

TEST_F(FileDialogTest, WildcardsNeverBecomeTheDefaultExtension)
{
    struct Case {
        std::vector<String> extensions;
        String defaultExtension;
    } cases[] = {
        // Only an entry's first extension may become the default.
        {{u"*", u"wav"}, u""},
        {{u"w?v", u"aif"}, u""},
        {{u"aif", u"*"}, u"aif"},
    };
    for (const Case& c : cases) {
        String description, pattern, defaultExtension;
        // The last argument marks the entry's first extension. With "*" then "wav", the wildcard
        // uses up that one chance and the default stays empty; with "aif" then "*", "aif" is taken
        // and kept.
        for (size_t i = 0; i < c.extensions.size(); ++i)
            FileDialog::appendExtension(c.extensions[i], description, pattern, defaultExtension, i == 0);
        EXPECT_EQ(defaultExtension, c.defaultExtension);
    }
    // The all-files group alone: "*.*" and no default extension; a save
    // into it keeps the name as typed.
    FileDialog dialog;
    dialog.addFileTypeGroup(all);
    presenter.reply = {u"/music/plain", 0};
    ASSERT_TRUE(dialog.run(FileDialog::ModeOpen, nullptr));
    EXPECT_TRUE(presenter.shown.back().defaultExtension.empty());
    // All files first, then a type: the type's extension is the default.
    dialog.reset();
    dialog.addFileTypeGroup(all);
    dialog.addFileTypeGroup(sets);
    dialog.setDefaultGroup(all);
    dialog.run(FileDialog::ModeOpen, nullptr);
    EXPECT_EQ(presenter.shown.back().defaultExtension, u"loop");
    // All Files moves to the end although it was added first: Sets is 0, Loop 1, Cue 2, Mix 3 and
    // All Files 4.
    EXPECT_EQ(presenter.shown.back().preselectedFilter, 4);
}

TEST_F(FileDialogTest, StartingPlacesAndFolders)
{
    FileDialog dialog;
    presenter.reply.path = u"/srv/music";
    // The root is a folder like any other; a trailing slash goes.
    struct Case {
        String initial;
        String shown;
    } cases[] = {{u"/", u"/"}, {u"/srv/music/", u"/srv/music"}, {u"", u""}};
    // The same dialog runs three times without a reset, so each initial path has to replace the
    // one before, the empty one included.
    for (const Case& c : cases) {
        dialog.setInitialPath(FileName(c.initial));
        ASSERT_TRUE(dialog.run(FileDialog::ModeFolder, nullptr));
        EXPECT_EQ(presenter.shown.back().initialFolder, c.shown);
        EXPECT_TRUE(presenter.shown.back().filters.empty());
    }
    EXPECT_EQ(dialog.result.kind(), FileName::Folder);
    // The presenter answered without a trailing slash; folder mode turns the answer into a folder
    // name, which ends in one.
    EXPECT_EQ(dialog.result.fullPath(), u"/srv/music/");
    EXPECT_EQ(dialog.result.fileType(), FileType::byIndex(FileType::Directory));
    dialog.setAllowNewFolder(false);
    dialog.run(FileDialog::ModeFolder, nullptr);
    EXPECT_FALSE(presenter.shown.back().allowNewFolder);

    // A file to start from fills in the name; nothing starts in the
    // current folder. No length limit applies.
    String folder = u"/";
    // Each part adds 11 characters, so the folder has 1 + 30 * 11 = 331 and the whole path 338,
    // past the 300 checked below.
    for (int i = 0; i < 30; ++i) folder += u"folder-" + Hcy::GP::toWideString(std::to_string(100 + i)) + u"/";
    const String deep = folder + u"set.mix";
    ASSERT_GT(deep.size(), 300u);
    dialog.reset();
    dialog.setInitialPath(FileName(deep));
    dialog.run(FileDialog::ModeSave, nullptr);
    // The name field gets the full path, not just "set.mix".
    EXPECT_EQ(presenter.shown.back().initialName, deep);
    EXPECT_EQ(presenter.shown.back().initialFolder, folder);
    // The reset drops the deep path; without it the dialog would not fall back to the current
    // folder.
    dialog.reset();
    dialog.run(FileDialog::ModeOpen, nullptr);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(presenter.shown.back().initialFolder, Hcy::GP::pathFromNative(cwd));
}

TEST_F(FileDialogTest, WithoutAPresenterNothingRuns)
{
    setFileDialogPresenter(nullptr);
    FileDialog dialog;
    // A run that fails must still clear an earlier result, or a caller could take the old path for
    // a new answer.
    dialog.result.assign(u"/stale");
    EXPECT_FALSE(dialog.run(FileDialog::ModeOpen, nullptr));
    EXPECT_TRUE(dialog.result.isEmpty());
    EXPECT_FALSE(dialog.run(7, nullptr));
}

TEST(FilterBufferTest, StringsFollowEachOtherAndCapacityGrowsInSteps)
{
    FilterBuffer buffer;
    buffer.append(u"WAV File (*.wav)");
    buffer.append(u"*.wav");
    // Each string takes its length plus a terminator: 17 + 6 = 23 units fit the first 256. The 301
    // units added next make 324, which needs 512.
    EXPECT_EQ(buffer.capacity(), 256u);
    buffer.append(String(300, u'x'));
    EXPECT_EQ(buffer.capacity(), 512u);
    buffer.append(String());
    // The empty string still costs its terminator, which brings the total to 325, and it comes
    // back as an entry of its own.
    EXPECT_EQ(buffer.units().size(), 17u + 6u + 301u + 1u);
    EXPECT_EQ(buffer.strings(), (std::vector<String>{u"WAV File (*.wav)", u"*.wav", String(300, u'x'), u""}));
}
