#include "Base/App/UserSettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

class CountingPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        result = MessageDialog::ResultOk;
        return true;
    }
    std::vector<std::string> texts;
};

class UserSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StringTable::loadDefaultTables(nullptr);
        initSettingsRegistry();
        setMessageDialogPresenter(&presenter);
    }
    void TearDown() override { setMessageDialogPresenter(nullptr); }

    FileName name(const fs::path& p) const { return FileName(Hcy::GP::pathFromNative(p.string())); }
    FileName settingsFile() const { return name(dir.path() / "Sorvane Settings.qsi"); }
    FileName backupFolder() const { return name(dir.path() / "Backup" / "Settings" / ""); }
    std::set<std::string> backups() const
    {
        std::set<std::string> out;
        std::error_code error;
        for (fs::directory_iterator it(dir.path() / "Backup" / "Settings", error), end; !error && it != end;
             it.increment(error))
            out.insert(it->path().filename().string());
        return out;
    }
    // A settings file holding a proxy port and, unless negative, a version.
    void writeSettings(int32_t version, int32_t port)
    {
        SettingsStore s;
        if (version >= 0) s.setValue("Version", SettingValue(version), true);
        s.setValue("Proxy.Port", SettingValue(port), true);
        ASSERT_TRUE(s.save(settingsFile(), 0xFFFFFFFFu));
    }

    TestSupport::TempDir dir;
    CountingPresenter presenter;
};

// A file of another version is backed up (a copy) and the user told once;
// the current version, and no file at all, cause neither.
TEST_F(UserSettingsFileTest, OnlyAFileOfAnotherVersionIsBackedUpAndReported)
{
    struct Case {
        const char* what;
        int32_t version; // -2: no file; -1: no "Version"
        size_t backups, messages;
    };
    const std::string converted = Hcy::GP::toUtf8(StringTable::lookup(kConvertedSettingsMessageId));
    ASSERT_NE(converted.find("converted your settings"), std::string::npos) << converted;
    for (const Case c : {Case{"no Version", -1, 1, 1}, Case{"version 2", 2, 1, 1}, Case{"version 3", 3, 0, 0},
                         Case{"no file", -2, 0, 0}}) {
        fs::remove_all(dir.path() / "Backup");
        fs::remove(dir.path() / "Sorvane Settings.qsi");
        presenter.texts.clear();
        if (c.version != -2) writeSettings(c.version, 81);
        SettingsStore store;
        UserSettingsFile settings(store, settingsFile(), backupFolder(), nullptr);
        EXPECT_EQ(settings.settingsNeedDefaults(), c.version == -2) << c.what;
        settings.serializeSettings(false, 0xFFFFFFFFu);
        EXPECT_EQ(backups().size(), c.backups) << c.what;
        ASSERT_EQ(presenter.texts.size(), c.messages) << c.what;
        if (c.messages) {
            EXPECT_EQ(presenter.texts[0], converted);
        }
        if (c.version != -2) {
            SettingValue port;
            store.getValue("Proxy.Port", port);
            EXPECT_EQ(port.intValue(), 81) << c.what << ": the values stay as read";
            EXPECT_TRUE(fs::exists(dir.path() / "Sorvane Settings.qsi")) << c.what << ": a copy, not a move";
        }
    }
}

// With save first the backup holds the store as it is now; a move leaves no
// settings file behind; without a file (and without saving) nothing is made.
TEST_F(UserSettingsFileTest, ABackupSavesFirstAndCopiesOrMoves)
{
    SettingsStore store;
    UserSettingsFile settings(store, settingsFile(), backupFolder(), nullptr);
    EXPECT_FALSE(settings.backupSettingsFile(false, false));
    EXPECT_TRUE(backups().empty());

    store.setValue("Proxy.Port", SettingValue(int32_t(8123)), true);
    ASSERT_TRUE(settings.backupSettingsFile(true, true));
    EXPECT_FALSE(fs::exists(dir.path() / "Sorvane Settings.qsi"));
    const std::set<std::string> made = backups();
    ASSERT_EQ(made.size(), 1u);
    const std::string leaf = *made.begin();
    EXPECT_TRUE(std::regex_match(leaf, std::regex(R"(settings_\d{4}y\d{2}m\d{2}d_\d{2}h\d{2}m\d{2}s\.qsi)"))) << leaf;

    SettingsStore back;
    ASSERT_TRUE(back.load(name(dir.path() / "Backup" / "Settings" / leaf), 0xFFFFFFFFu));
    SettingValue port;
    back.getValue("Proxy.Port", port);
    EXPECT_EQ(port.intValue(), 8123);
}

// A guest start reads the file and leaves it as it was: a write keeps the
// old values in it, a backup that would move it away is refused; a copy
// may still be made.
TEST_F(UserSettingsFileTest, AReadOnlyFileIsReadButNeverWrittenOrMoved)
{
    writeSettings(3, 81);
    SettingsStore store;
    UserSettingsFile settings(store, settingsFile(), backupFolder(), nullptr);
    settings.setReadOnly(true);
    ASSERT_TRUE(settings.serializeSettings(false, 0xFFFFFFFFu));
    SettingValue port;
    store.getValue("Proxy.Port", port);
    EXPECT_EQ(port.intValue(), 81);
    store.setValue("Proxy.Port", SettingValue(int32_t(8123)), true);
    EXPECT_TRUE(settings.serializeSettings(true, 0xFFFFFFFFu));
    EXPECT_FALSE(settings.backupSettingsFile(true, true));
    ASSERT_TRUE(fs::exists(dir.path() / "Sorvane Settings.qsi"));
    EXPECT_TRUE(backups().empty());
    SettingsStore back;
    ASSERT_TRUE(back.load(settingsFile(), 0xFFFFFFFFu));
    back.getValue("Proxy.Port", port);
    EXPECT_EQ(port.intValue(), 81) << "the file holds what it held";
    EXPECT_TRUE(settings.backupSettingsFile(false, false));
    EXPECT_EQ(backups().size(), 1u);
    // Writable again, the store's values reach the file.
    settings.setReadOnly(false);
    EXPECT_TRUE(settings.serializeSettings(true, 0xFFFFFFFFu));
    SettingsStore after;
    ASSERT_TRUE(after.load(settingsFile(), 0xFFFFFFFFu));
    after.getValue("Proxy.Port", port);
    EXPECT_EQ(port.intValue(), 8123);
}

// Ten backups are kept: the eleventh removes the one written longest ago,
// whatever its name; other files in the folder are not counted.
TEST_F(UserSettingsFileTest, TheEleventhBackupRemovesTheOldest)
{
    const fs::path folder = dir.path() / "Backup" / "Settings";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 10; ++i) {
        const fs::path p = folder / ("settings_2012y03m0" + std::to_string(i % 10) + "d_14h07m09s.qsi");
        dir.write(fs::relative(p, dir.path()).string(), "<old/>");
        // The one named for the 9th is the oldest by its time.
        fs::last_write_time(p, now - std::chrono::hours(i == 9 ? 1000 : 10 + i));
    }
    dir.write("Backup/Settings/settings.txt", "not a backup");
    dir.write("Backup/Settings/other_2012y03m05d_14h07m09s.qsi", "not a settings backup");
    writeSettings(3, 80);
    SettingsStore store;
    UserSettingsFile settings(store, settingsFile(), backupFolder(), nullptr);
    ASSERT_TRUE(settings.backupSettingsFile(false, false));
    const std::set<std::string> after = backups();
    EXPECT_EQ(after.size(), 12u);
    EXPECT_EQ(after.count("settings_2012y03m09d_14h07m09s.qsi"), 0u);
    EXPECT_EQ(after.count("settings_2012y03m00d_14h07m09s.qsi"), 1u);
    EXPECT_EQ(after.count("settings.txt"), 1u);
    EXPECT_EQ(after.count("other_2012y03m05d_14h07m09s.qsi"), 1u);
}

// A backup folder that cannot be made is logged; the settings file stays.
TEST_F(UserSettingsFileTest, ABackupFolderThatCannotBeMadeIsLogged)
{
    dir.write("Backup", "a file where the folder belongs");
    writeSettings(3, 80);
    SettingsStore store;
    UserSettingsFile settings(store, settingsFile(), backupFolder(), nullptr);
    TestSupport::LogCapture log;
    EXPECT_FALSE(settings.backupSettingsFile(false, true));
    EXPECT_EQ(log.count("Backup failed. Could not create backup directory: " + (dir.path() / "Backup/Settings/").string()),
              1u);
    EXPECT_TRUE(fs::exists(dir.path() / "Sorvane Settings.qsi"));
}

} // namespace
