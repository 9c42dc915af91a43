// Earlier versions found through their registry keys, and the copy of the
// previous one's data: what is copied, what is left behind, the favourites
// kept, links copied as links, and the questions before it.

#include "Base/App/FileTypeTable.h"
#include "Base/App/UserDataConverter.h"
#include "Base/App/VersionManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/Base/Settings/SettingsTestSupport.h"
#include "tests/support/ReadOnlyFolders.h"
#include "tests/support/TempDir.h"
#include "tests/support/WithoutFileAccessOverride.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

Hcy::GP::FileName folderName(const fs::path& path)
{
    return Hcy::GP::FileName(Hcy::GP::pathFromNative(path.string() + "/"));
}

class VersionMigration : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostTest::openTestStores(dir.path() / "registry", "Sorvane Atlas 2");
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        FileTypeTable::registerTypes();
    }
    void TearDown() override
    {
        FileTypeTable::unregisterTypes();
        HostTest::closeTestStores();
    }
    // Records "RootDirectory" of a version's key.
    void install(const char* keyName, const fs::path& root)
    {
        Hcy::GP::RegistryKey key;
        ASSERT_TRUE(Hcy::GP::openMakerKey(key, keyName,
                                          Hcy::GP::RegistryKey::FlagWrite | Hcy::GP::RegistryKey::FlagFullAccess |
                                              Hcy::GP::RegistryKey::FlagUser));
        ASSERT_TRUE(key.writeString(u"RootDirectory", Hcy::GP::pathFromNative(root.string())));
    }
    fs::path rootWithData(const char* name)
    {
        const fs::path root = dir.path() / name;
        fs::create_directories(root);
        std::ofstream(root / "collection.kxl") << "<NML/>";
        return root;
    }
    void writeFile(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TestSupport::TempDir dir;
};

} // namespace

// Versions 2.0.3 and 2.1.1 with data: the newer is the previous one; the
// current version is this one, in its own root.
TEST_F(VersionMigration, TheNewestEarlierVersionWithDataIsThePreviousOne)
{
    install("Sorvane Atlas 2 2.0.3", rootWithData("old203"));
    install("Sorvane Atlas 2 2.1.1", rootWithData("old211"));
    // Not candidates: an empty root, a root that is gone, and this version.
    fs::create_directories(dir.path() / "empty");
    install("Sorvane Atlas Mesa 1.1.0", dir.path() / "empty");
    install("Sorvane Atlas Mesa 1.0.4", dir.path() / "gone");
    install("Sorvane Atlas 2 2.1.2", rootWithData("self"));
    const fs::path own = rootWithData("own");

    VersionManager versions(folderName(own));
    EXPECT_TRUE(versions.anyFound());
    ASSERT_EQ(versions.candidates().size(), 2u);
    EXPECT_EQ(versions.candidates()[0]->keyName, Hcy::GP::String(u"Sorvane Atlas 2 2.0.3"));
    ASSERT_TRUE(versions.previous());
    EXPECT_EQ(versions.previous()->keyName, Hcy::GP::String(u"Sorvane Atlas 2 2.1.1"));
    EXPECT_EQ(versions.previous()->minor, 1u);
    EXPECT_EQ(versions.previous()->patch, 1u);
    EXPECT_EQ(versions.current()->shortName, Hcy::GP::String(u"Sorvane 2"));
    EXPECT_EQ(versions.current()->keyName, Hcy::GP::String(u"Sorvane Atlas 2 2.1.2"));
    EXPECT_EQ(versions.current()->rootFolder.fullPath(), folderName(own).fullPath());
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(converter);
    EXPECT_EQ(dynamic_cast<UserDataConverterMesaAtlas2*>(converter.get()), nullptr);
    EXPECT_EQ(dynamic_cast<UserDataConverterAtlas1Atlas2*>(converter.get()), nullptr);
}

TEST_F(VersionMigration, WithoutEarlierDataThereIsNothingToOffer)
{
    fs::create_directories(dir.path() / "empty");
    install("Sorvane Atlas", dir.path() / "empty");
    VersionManager versions(folderName(rootWithData("own")));
    EXPECT_FALSE(versions.anyFound());
    EXPECT_FALSE(versions.previous());
    EXPECT_FALSE(versions.createConverter());
}

// The first version's data: everything but its stripes is copied, the
// favourites of its settings file are kept in "Favorites Backup", and the
// settings file itself is not carried over.
TEST_F(VersionMigration, TheFirstVersionsDataIsCopiedWithoutStripesAndWithTheFavouritesKept)
{
    const fs::path old = rootWithData("atlas");
    writeFile(old / "Stripes" / "a.str", "stripe");
    writeFile(old / "Recordings" / "Set 1.wav", "RIFF");
    writeFile(old / "Sorvane.log", "old log");
    {
        SettingsStore store;
        store.setValue("Browser.PreparationList", SettingValue(Hcy::GP::String(u"Sets/Friday")), true);
        store.setValue("View.Window.Size.X", SettingValue(int32_t(1600)), true);
        ASSERT_TRUE(store.save(Hcy::GP::FileName(Hcy::GP::pathFromNative((old / "Sorvane Settings.qsi").string())),
                               0xFFFFFFFFu));
    }
    install("Sorvane Atlas", old);
    const fs::path target = dir.path() / "new";
    fs::create_directories(target);
    VersionManager versions(folderName(target));
    ASSERT_TRUE(versions.previous());
    EXPECT_EQ(versions.previous()->keyName, Hcy::GP::String(u"Sorvane Atlas"));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(dynamic_cast<UserDataConverterAtlas1Atlas2*>(converter.get()));
    converter->addExcludedName(u"Sorvane.log");
    EXPECT_TRUE(converter->convert(folderName(target)));

    EXPECT_EQ(read(target / "collection.kxl"), "<NML/>");
    EXPECT_EQ(read(target / "Recordings" / "Set 1.wav"), "RIFF");
    EXPECT_FALSE(fs::exists(target / "Stripes"));
    EXPECT_FALSE(fs::exists(target / "Sorvane.log"));
    EXPECT_FALSE(fs::exists(target / "Sorvane Settings.qsi"));
    // The backup holds the favourites and nothing else of the old file.
    const std::string backup = read(target / "Favorites Backup.qsi");
    EXPECT_NE(backup.find("Browser.PreparationList"), std::string::npos);
    EXPECT_EQ(backup.find("View.Window.Size.X"), std::string::npos);
    SettingsStore restored;
    ASSERT_TRUE(restored.load(Hcy::GP::FileName(Hcy::GP::pathFromNative((target / "Favorites Backup.qsi").string())),
                              0xFFFFFFFFu));
    SettingValue value;
    ASSERT_TRUE(restored.tryGetValue("Browser.PreparationList", value));
    EXPECT_EQ(value.text(), Hcy::GP::String(u"Sets/Friday"));
    // The old root is as it was.
    EXPECT_TRUE(fs::exists(old / "Stripes" / "a.str"));
    EXPECT_TRUE(fs::exists(old / "Sorvane Settings.qsi"));
}

// Links are copied as the links they are: one pointing out of the old root
// does not bring what it points at, and a loop is no endless copy.
TEST_F(VersionMigration, LinksAreCopiedAsLinksAndTheCopyNeverLeavesTheOldRoot)
{
    const fs::path old = rootWithData("old");
    writeFile(dir.path() / "outside" / "secret.txt", "not the user's data");
    fs::create_symlink(dir.path() / "outside", old / "elsewhere");
    fs::create_directories(old / "a");
    fs::create_symlink("..", old / "a" / "loop");
    install("Sorvane Atlas 2 2.1.0", old);
    const fs::path target = dir.path() / "new";
    fs::create_directories(target);
    VersionManager versions(folderName(target));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->convert(folderName(target)));
    EXPECT_TRUE(fs::is_symlink(target / "elsewhere"));
    EXPECT_EQ(fs::read_symlink(target / "elsewhere"), dir.path() / "outside");
    EXPECT_TRUE(fs::is_symlink(target / "a" / "loop"));
    EXPECT_EQ(fs::read_symlink(target / "a" / "loop"), fs::path(".."));
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) ++files;
    EXPECT_EQ(files, 4u) << "collection, a, a/loop, elsewhere";
}

// A copy stopped halfway, or into the folder it copies, is a failure.
TEST_F(VersionMigration, AStoppedCopyOrOneIntoItselfFails)
{
    const fs::path old = rootWithData("old");
    for (int i = 0; i < 20; ++i) writeFile(old / ("f" + std::to_string(i)), "x");
    install("Sorvane Atlas Mesa 1.1.9", old);
    const fs::path target = dir.path() / "new";
    fs::create_directories(target);
    VersionManager versions(folderName(target));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(dynamic_cast<UserDataConverterMesaAtlas2*>(converter.get()));
    int polls = 0;
    converter->setAbortCheck([&] { return ++polls > 5; });
    EXPECT_FALSE(converter->convert(folderName(target)));
    EXPECT_FALSE(converter->failure().empty());
    converter->setAbortCheck({});
    EXPECT_FALSE(converter->convert(folderName(old / "inside")));
    EXPECT_FALSE(fs::exists(old / "inside"));
    EXPECT_FALSE(converter->convert(Hcy::GP::FileName()));
}

// A target that reaches into the old root through a link is a target inside
// it: refused before anything is copied. The path's text named no folder of
// the old root, and the copy went on writing old/new/new/... about a
// thousand levels deep until the names grew too long.
TEST_F(VersionMigration, ATargetReachingIntoTheOldRootThroughALinkIsRefused)
{
    const fs::path old = rootWithData("old");
    writeFile(old / "Recordings" / "Set 1.wav", "RIFF");
    writeFile(old / "notes.txt", "x");
    fs::create_directories(old / "new");
    fs::create_symlink(old / "new", dir.path() / "link");
    fs::create_symlink(old, dir.path() / "same");
    // The old root named through a link of its own: the same folder.
    fs::create_symlink(old, dir.path() / "old link");
    install("Sorvane Atlas 2 2.1.0", dir.path() / "old link");
    VersionManager versions(folderName(dir.path() / "own"));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(converter);
    for (const fs::path& target : {dir.path() / "link", dir.path() / "same", old / "new"}) {
        SCOPED_TRACE(target.string());
        EXPECT_FALSE(converter->convert(folderName(target)));
        EXPECT_EQ(converter->failure(), Hcy::GP::String(u"The copy cannot go into the folder it copies."));
        EXPECT_TRUE(fs::is_empty(old / "new")) << "nothing written into the old root";
    }
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(old); it != fs::recursive_directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 5u) << "collection, notes, Recordings, its file, new";
}

// The same folder reached by a path that no link shows (a bind mount of a
// folder inside the old root): the copy meets its own target among the
// folders it copies and stops there, instead of copying the copy. Run in a
// child process with a mount namespace of its own, so that the mount is
// seen by nothing else and goes with the child.
TEST_F(VersionMigration, TheCopyMeetingItsOwnTargetInsideTheOldRootStops)
{
    const fs::path old = rootWithData("old");
    writeFile(old / "a.txt", "a");
    writeFile(old / "b" / "c.txt", "c");
    fs::create_directories(old / "new");
    const fs::path bound = dir.path() / "bound";
    fs::create_directories(bound);
    install("Sorvane Atlas 2 2.1.0", old);
    VersionManager versions(folderName(dir.path() / "own"));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(converter);
    constexpr int kNoMount = 77, kRefused = 0, kCopied = 1;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((old / "new").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kNoMount);
        const bool copied = converter->convert(folderName(bound));
        ::_exit(copied ? kCopied : kRefused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no mount namespace with a bind mount can be made here";
    EXPECT_EQ(WEXITSTATUS(status), kRefused) << "the copy went into the folder it copies";
    // Met among the root's folders before any of the root's files went.
    EXPECT_TRUE(fs::is_empty(old / "new")) << "the copy wrote into the folder it copies";
}

// A folder or a file of the old root that cannot be read is left out and
// named; the rest is copied. One such folder used to fail the whole copy.
// Root reads any folder: the test lowers its thread's capabilities to an
// ordinary user's for the copy.
TEST_F(VersionMigration, WhatCannotBeReadIsLeftOutAndNamedAndTheRestCopied)
{
    const fs::path old = rootWithData("old");
    writeFile(old / "Recordings" / "Set 1.wav", "RIFF");
    writeFile(old / "locked" / "inside.txt", "hidden");
    writeFile(old / "secret.bin", "hidden");
    writeFile(old / "z.txt", "z");
    install("Sorvane Atlas 2 2.1.0", old);
    const fs::path target = dir.path() / "new";
    fs::create_directories(target);
    VersionManager versions(folderName(target));
    std::unique_ptr<UserDataConverter> converter = versions.createConverter();
    ASSERT_TRUE(converter);
    fs::permissions(old / "locked", fs::perms::none);
    fs::permissions(old / "secret.bin", fs::perms::none);
    bool copied = false;
    {
        TestSupport::WithoutFileAccessOverride ordinaryUser;
        if (!TestSupport::WithoutFileAccessOverride::refuses(old / "locked")) {
            fs::permissions(old / "locked", fs::perms::owner_all);
            GTEST_SKIP() << TestSupport::WithoutFileAccessOverride::whyNot();
        }
        copied = converter->convert(folderName(target));
    }
    fs::permissions(old / "locked", fs::perms::owner_all);
    fs::permissions(old / "secret.bin", fs::perms::owner_all);
    EXPECT_TRUE(copied) << Hcy::GP::toUtf8(converter->failure());
    EXPECT_EQ(read(target / "collection.kxl"), "<NML/>");
    EXPECT_EQ(read(target / "Recordings" / "Set 1.wav"), "RIFF");
    EXPECT_EQ(read(target / "z.txt"), "z");
    EXPECT_FALSE(fs::exists(target / "locked" / "inside.txt"));
    EXPECT_FALSE(fs::exists(target / "secret.bin"));
    std::vector<std::string> skipped;
    for (const Hcy::GP::String& path : converter->skipped()) skipped.push_back(Hcy::GP::toUtf8(path));
    std::sort(skipped.begin(), skipped.end());
    const fs::path canonical = fs::canonical(old);
    EXPECT_EQ(skipped,
              (std::vector<std::string>{(canonical / "locked").string() + "/", (canonical / "secret.bin").string()}));
}

// The questions before the copy, scripted: OK keeps the target; Cancel
// empties it and marks the copy declined; Configure, then New, empties it
// without the mark; Path takes a chosen folder only when it is empty and
// may be written, and says so otherwise.
TEST_F(VersionMigration, TheQuestionsDecideWhereTheDataGoes)
{
    install("Sorvane Atlas 2 2.0.0", rootWithData("old"));
    const fs::path own = dir.path() / "own";
    fs::create_directories(own);
    fs::create_directories(dir.path() / "full");
    std::ofstream(dir.path() / "full" / "x") << "x";
    fs::create_directories(dir.path() / "locked");
    fs::create_directories(dir.path() / "fresh");
    TestSupport::ReadOnlyFolders locked({dir.path() / "locked"});

    struct Script {
        const char* what;
        std::vector<int> answers;
        std::vector<fs::path> chosen;
        std::string target; // "" empty, "own", or a folder name
        bool cancelled;
        int refusals;
    } scripts[] = {
        {"OK", {2}, {}, "own", false, 0},
        {"Cancel", {0}, {}, "", true, 0},
        {"Configure, New", {1, 1}, {}, "", false, 0},
        {"Configure, Cancel, OK", {1, 0, 2}, {}, "own", false, 0},
        {"Configure, Path to a full, a locked, then a fresh folder",
         {1, 2, 2, 2},
         {dir.path() / "full", dir.path() / "locked", dir.path() / "fresh"},
         "fresh",
         false,
         locked.usable() ? 2 : 1},
        {"Configure, Path chosen nothing, New", {1, 2, 1}, {}, "", false, 0},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        VersionManager versions(folderName(own));
        std::unique_ptr<UserDataConverter> converter = versions.createConverter();
        ASSERT_TRUE(converter);
        size_t asked = 0, chosen = 0;
        int refusals = 0;
        std::vector<Hcy::GP::String> texts;
        UserDataConverterQuestions questions;
        questions.ask = [&](const Hcy::GP::String& text, const std::vector<Hcy::GP::String>& buttons) {
            texts.push_back(text);
            EXPECT_EQ(buttons.size(), 3u);
            return asked < script.answers.size() ? script.answers[asked++] : 0;
        };
        questions.tell = [&](const Hcy::GP::String& text) {
            EXPECT_EQ(text, Hcy::GP::String(UserDataConverter::kRefusedFolderText));
            ++refusals;
        };
        questions.chooseFolder = [&](Hcy::GP::FileName& folder) {
            if (chosen >= script.chosen.size()) return false;
            folder = folderName(script.chosen[chosen++]);
            return true;
        };
        Hcy::GP::FileName target = folderName(own);
        converter->confirmCopy(target, questions);
        if (script.target.empty()) {
            EXPECT_TRUE(target.isEmpty());
        } else if (script.target == "own") {
            EXPECT_EQ(target.fullPath(), folderName(own).fullPath());
        } else {
            EXPECT_EQ(target.fullPath(), folderName(dir.path() / script.target).fullPath());
        }
        EXPECT_EQ(converter->cancelled(), script.cancelled);
        EXPECT_EQ(refusals, script.refusals);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0], Hcy::GP::String(UserDataConverter::kConfirmText));
    }
}
