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

#include <gtest/gtest.h>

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
