// The application's start and quit around its files: the folder table, the
// registry values, the settings file and the collection file, with the
// user's side of the dialogs scripted.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/RegistryValues.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Notes each message and what the data folder held when it was shown.
class WatchingPresenter : public MessageDialogPresenter {
public:
    explicit WatchingPresenter(fs::path root) : m_root(std::move(root)) {}
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        Shown shown;
        shown.text = Hcy::GP::toUtf8(dialog.text());
        for (const char* file : {"collection_backup_invalid.kxl"})
            if (fs::exists(m_root / file)) shown.filesThen.push_back(file);
        if (fs::is_directory(m_root / "Backup/Settings"))
            for (const auto& entry : fs::directory_iterator(m_root / "Backup/Settings"))
                shown.filesThen.push_back("Backup/Settings/" + entry.path().filename().string());
        messages.push_back(shown);
        result = dialog.acceptResult();
        return true;
    }
    struct Shown {
        std::string text;
        std::vector<std::string> filesThen;
    };
    std::vector<Shown> messages;

private:
    fs::path m_root;
};

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SorvaneAppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        StringTable::loadDefaultTables(nullptr);
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Hcy::GP::Registry::open("SorvaneAppSettingsTest", "SorvaneAppSettingsTest");
        Hcy::GP::Registry::writeString("RootDirectory", Hcy::GP::W(root.string()), 0);
        fs::create_directories(root);
        setMessageDialogPresenter(&presenter);
    }
    void TearDown() override
    {
        setMessageDialogPresenter(nullptr);
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
        Hcy::GP::setInstallPrefix(String());
    }
    std::string text(SettingsStore& store, const char* key)
    {
        SettingValue value;
        store.getValue(key, value);
        return Hcy::GP::toUtf8(value.text());
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    fs::path root = dir / "data";
    WatchingPresenter presenter{root};
};

} // namespace

TEST_F(SorvaneAppSettingsTest, TheStartReadsAndRepairsTheQuitWritesBack)
{
    // A settings file of an older version (no "Version") with an obsolete
    // key, and a collection file that is no collection.
    {
        std::ofstream settings(root / "Sorvane Settings.qsi");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
                    "<Entry Name=\"Accessor.Hotkey\" Type=\"7\" Value=\"F1\"></Entry>\n"
                    "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"3128\"></Entry>\n"
                    "</SorvaneSettings></HcyXML>\n";
    }
    std::ofstream(root / "collection.kxl") << "not a collection";

    SorvaneAppLinux app;
    EXPECT_FALSE(app.getCollectionMgr());
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    EXPECT_TRUE(app.loadCollection());
    EXPECT_TRUE(app.getCollectionMgr()) << "the loaded collection is the application's";
    // The load's announcement completes the start (the message loop is not
    // running here).
    app.setStarted(true);
    EXPECT_EQ(app.registryValues().runCount(), 1);
    SettingsStore& store = *app.getSettings();
    SettingValue port;
    ASSERT_TRUE(store.getValue("Proxy.Port", port));
    EXPECT_EQ(port.intValue(), 3128) << "the file was read";

    // The conversion: one backup, told once; the unreadable collection:
    // moved aside before the user is told.
    ASSERT_EQ(presenter.messages.size(), 2u);
    EXPECT_EQ(presenter.messages[0].text, Hcy::GP::toUtf8(StringTable::lookup("IDS_HAS_CONVERTED_SETTINGS_FILE")));
    ASSERT_EQ(presenter.messages[0].filesThen.size(), 1u);
    EXPECT_EQ(presenter.messages[0].filesThen[0].rfind("Backup/Settings/settings_", 0), 0u);
    EXPECT_EQ(presenter.messages[1].text, Hcy::GP::toUtf8(StringTable::lookup("IDS_MSG_INVALID_COLLECTION")));
    EXPECT_NE(std::find(presenter.messages[1].filesThen.begin(), presenter.messages[1].filesThen.end(),
                        "collection_backup_invalid.kxl"),
              presenter.messages[1].filesThen.end())
        << "the backup comes before the message";

    // A new root chosen for the next start: the settings name it, the
    // registry keeps it; the obsolete key is gone and the version stamped.
    fs::create_directories(dir / "newroot");
    app.registryValues().setPendingRoot(FileName(Hcy::GP::W((dir / "newroot").string() + "/")));
    app.quit();
    const std::string written = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(written.find("\"Browser.Dir.Root\" Type=\"3\" Value=\"" + (dir / "newroot").string() + "/\""),
              std::string::npos);
    EXPECT_NE(written.find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos);
    EXPECT_EQ(written.find("Accessor.Hotkey"), std::string::npos);
    EXPECT_NE(written.find("\"Proxy.Port\" Type=\"1\" Value=\"3128\""), std::string::npos);
    String stored;
    Hcy::GP::Registry::readString("RootDirectory", "", stored, 0);
    EXPECT_EQ(Hcy::GP::toUtf8(stored), (dir / "newroot").string());
    int32_t run = 0;
    Hcy::GP::Registry::readNumber("Run", 0, run, 0);
    EXPECT_EQ(run, 1);
    EXPECT_FALSE(app.getCollectionMgr()) << "let go once stored";
    // The collection was written anew in place of the moved one.
    EXPECT_TRUE(fs::is_regular_file(root / "collection.kxl"));
    EXPECT_NE(readAll(root / "collection.kxl"), "not a collection");

    // Written once: a second quit writes nothing more.
    fs::remove(root / "Sorvane Settings.qsi");
    app.quit();
    EXPECT_FALSE(fs::exists(root / "Sorvane Settings.qsi"));
}

TEST_F(SorvaneAppSettingsTest, AStartThatGivesUpWritesNothingBack)
{
    // The root is a file: no root can be had, and the default root cannot be
    // made either (its parent is a file too).
    fs::remove_all(root);
    std::ofstream(root) << "x";
    fs::create_directories(dir / "home");
    std::ofstream(dir / "home/Documents") << "x";
    SorvaneAppLinux app;
    EXPECT_FALSE(app.startFolders() && app.startSettings());
    app.quit();
    int32_t run = -1;
    EXPECT_FALSE(Hcy::GP::Registry::readNumber("Run", -1, run, 0)) << "no registry value written";
    ASSERT_FALSE(presenter.messages.empty());
    EXPECT_EQ(presenter.messages.back().text.rfind("Could not initialize Sorvane.", 0), 0u)
        << presenter.messages.back().text;
}

TEST_F(SorvaneAppSettingsTest, NamesAndSwitchesTheShellHandsOut)
{
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneApp::getVersionText()), "Sorvane 2.1.2");
    FileName log;
    SorvaneApp::makeLogFileName(log, FileName(Hcy::GP::W(root.string() + "/")));
    EXPECT_EQ(Hcy::GP::toUtf8(log.fullPath()), root.string() + "/Sorvane.log");

    SorvaneAppLinux app;
    FileName samples;
    app.getSampleFolder(samples);
    EXPECT_EQ(Hcy::GP::toUtf8(samples.fullPath()), (dir / "home/Music/Sorvane/Samples").string() + "/");

    // Indexes 0-8 the stored switches (KXL and KXM on), 9 in memory only,
    // others nothing.
    const bool expected[10] = {true, true, false, false, false, false, false, false, false, false};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(app.getFileTypeFlag(i), expected[i]) << i;
    app.setFileTypeFlag(9, true);
    app.setFileTypeFlag(10, true);
    app.setFileTypeFlag(-1, true);
    EXPECT_TRUE(app.getFileTypeFlag(9));
    EXPECT_FALSE(app.getFileTypeFlag(10));
    EXPECT_FALSE(app.getFileTypeFlag(-1));
    IAppBase& base = app;
    base.setFileTypeFlag(4, true);
    EXPECT_TRUE(app.registryValues().fileTypeFlag(4)) << "MP3, through the application's interface";
}

TEST_F(SorvaneAppSettingsTest, FilesAreEqualByTheirBytes)
{
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return FileName(Hcy::GP::W((dir / name).string()));
    };
    std::string large(40000, 'x');
    std::string largeChanged = large;
    largeChanged[33000] = 'y';
    const FileName a = write("a", "same bytes"), b = write("b", "same bytes"), c = write("c", "same bytez"),
                   prefix = write("prefix", "same"), empty1 = write("e1", ""), empty2 = write("e2", ""),
                   big1 = write("big1", large), big2 = write("big2", large), big3 = write("big3", largeChanged),
                   bigLonger = write("big4", large + "!");
    const FileName missing(Hcy::GP::W((dir / "missing").string()));
    const FileName alsoMissing(Hcy::GP::W((dir / "also-missing").string()));
    const FileName folder(Hcy::GP::W(root.string()));
    const FileName inContainer(Hcy::GP::W((dir / "a").string()), u"<item");
    const struct {
        const char* what;
        FileName left, right;
        bool equal;
    } cases[] = {
        {"same bytes", a, b, true},
        {"one byte differs", a, c, false},
        {"one ends first", prefix, a, false},
        {"the other ends first", a, prefix, false},
        {"both empty", empty1, empty2, true},
        {"empty and not", empty1, a, false},
        {"equal beyond one block", big1, big2, true},
        {"a difference beyond one block", big1, big3, false},
        {"one byte more beyond one block", big1, bigLonger, false},
        {"both missing", missing, alsoMissing, true},
        {"one missing", a, missing, false},
        {"a folder is no file", folder, missing, true},
        {"an item of a container does not open", inContainer, a, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SorvaneApp::filesEqual(c.left, c.right), c.equal) << c.what;
}
