// The default settings: which files a set-up takes, and the restore around
// the application's store, with default files and damaged ones the test
// writes.

#include "Base/App/DefaultSettingsRestore.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Head and tail wrap whatever entry() calls are joined between them into one complete settings
// document. With no entries at all the document is still closed properly, which the files written
// with an empty string rely on.
const char kSettingsHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>";
const char kSettingsTail[] = "</SorvaneSettings></HcyXML>\n";

// Key and value go into the attributes unescaped, so pass text without quotes, ampersands or angle
// brackets. The type number has to suit the value: in these tests 0 is read back as a bool, 2 as a
// float and 7 as a list split at semicolons.
std::string entry(const std::string& key, int type, const std::string& value)
{
    return "<Entry Name=\"" + key + "\" Type=\"" + std::to_string(type) + "\" Value=\"" + value + "\"></Entry>\n";
}

void writeSettingsFile(const fs::path& path, const std::string& entries)
{
    // An ofstream creates the file but not its folders, so they have to exist first.
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on disk when the function returns.
    std::ofstream(path) << kSettingsHead << entries << kSettingsTail;
}

// nameOf and pathOf are the two directions between a native path and a FileName. Tests build names
// with the first and compare through the second, so both sides of an expectation are plain
// strings.
FileName nameOf(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }
std::string pathOf(const FileName& file) { return Hcy::GP::toUtf8(file.fullPath()); }

// A "Default Settings" folder as the installation lays it out.
struct DefaultFolder {
    // The whole tree is written on construction. root is initialised before the body runs, so
    // layout() and keyboard() can already be used in it. Nothing here deletes the tree again: the
    // temporary folder around it or the test does.
    explicit DefaultFolder(const fs::path& at) : root(at)
    {
        // This -0.5 is the value the restore test looks for later, both in the store and in the
        // first recorded zoom.
        writeSettingsFile(layout(), entry("Deck.Default.Zoom", 2, "-0.5"));
        writeSettingsFile(keyboard(), entry("View.Font", 3, "Sans"));
        // Both mixer files set the same key to opposite values, so the store shows which of the
        // two was imported.
        writeSettingsFile(root / "Audio/_MixerMode - Internal Mixer.qsi", entry("Routing.Mixer.External", 0, "0"));
        writeSettingsFile(root / "Audio/_MixerMode - External Mixer.qsi", entry("Routing.Mixer.External", 0, "1"));
        // The catalogue returns the vinyl file and not the CD one, yet both must exist: without
        // the CD file the collection fails.
        writeSettingsFile(root / "Audio/_InputMode - Timecode Vinyl.qsi", entry("Scratch.Input.Mode", 1, "0"));
        writeSettingsFile(root / "Audio/_InputMode - Timecode CD Line.qsi", entry("Scratch.Input.Mode", 1, "1"));
        // Not catalogued: another product's layout, a name without a kind,
        // a file lying directly in "Layout", a German keyboard.
        writeSettingsFile(root / "Layout/Other/Other - Layout - Other Product.qsi", "");
        writeSettingsFile(root / "Layout/Sorvane/Sorvane - Layout.qsi", "");
        writeSettingsFile(root / "Layout/Sorvane - Layout - Sorvane.qsi", "");
        writeSettingsFile(root / "Keyboard/Sorvane - Keyboard - Sorvane Stylus - German.qsi", "");
    }
    fs::path layout() const { return root / "Layout/Sorvane/Sorvane - Layout - Sorvane.qsi"; }
    fs::path keyboard() const { return root / "Keyboard/Sorvane - Keyboard - Sorvane Stylus - English.qsi"; }
    fs::path root;
};

// Stands in for the application during a restore. Calls that act append a word to steps, so a test
// can compare the whole order; calls that only ask something answer from the fields below and
// leave no step.
class RecordingRestoreHost : public DefaultsRestoreHost {
public:
    bool collectDefaultFiles(int32_t, std::vector<FileName>& out) override
    {
        // Recorded before the availability check, so a failed collection still shows as a step. On
        // failure out is left untouched.
        steps.push_back("collect");
        if (!available) return false;
        out = files;
        return true;
    }
    bool backupBeforeDefaults() override
    {
        steps.push_back("backup");
        return backupMade;
    }
    bool settingsFileExists() override { return settingsFile; }
    bool audioInterfaceConnected() override { return makersInterface; }
    void reapplyAudioDevice() override { steps.push_back("audio device"); }
    bool applyPreferences(SettingsStore& store) override
    {
        steps.push_back("apply");
        // The zoom is read from the store at the moment of each apply, so zoomsApplied keeps one
        // snapshot per call and shows what had been merged by then.
        SettingValue zoom;
        store.getValue("Deck.Default.Zoom", zoom);
        zoomsApplied.push_back(zoom.floatValue());
        return true;
    }
    bool conversionRan() override { return converted; }
    FileName rootFolder() override { return root; }
    void resetCrossfaderAssignment() override { steps.push_back("crossfader"); }
    void connectControls(SettingsStore&) override { steps.push_back("controls"); }
    String myMusicFolder() override { return music; }
    bool writeSettings() override
    {
        steps.push_back("write");
        return true;
    }
    void clearFirstRunFlags() override { steps.push_back("flags"); }
    void updateDevices() override { steps.push_back("devices"); }
    void updateTimecodePermissions() override { steps.push_back("timecode"); }

    // Handed out by collectDefaultFiles. Left empty, the restore runs with no file to merge, which
    // isolates the steps that do not depend on files.
    std::vector<FileName> files;
    std::vector<std::string> steps;
    std::vector<float> zoomsApplied;
    // The defaults describe the plain case: files available, no maker's interface, no conversion,
    // a backup that succeeds and a settings file in place. Each test changes just what it is
    // about.
    bool available = true, makersInterface = false, converted = false;
    bool backupMade = true, settingsFile = true;
    FileName root;
    String music;
};

class DefaultSettingsRestoreTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the registry and its defaults are there
    // before a store is used.
    static void SetUpTestSuite() { initSettingsRegistry(); }
    TestSupport::LogCapture log;
    TestSupport::TempDir dir;
    // Must stay declared after dir: members are constructed in order, and this one writes its
    // files into that folder.
    DefaultFolder defaults{dir / "Default Settings"};
};

} // namespace

TEST_F(DefaultSettingsRestoreTest, TheCatalogueTakesTheSetUpsFilesInImportOrder)
{
    for (bool external : {false, true}) {
        std::vector<FileName> files;
        std::string missing;
        ASSERT_TRUE(DefaultSettingsCatalogue::collect(nameOf(defaults.root), external, files, missing)) << missing;
        // Four of the ten files in the folder: layout, keyboard, one mixer mode and one input
        // mode, in that order. Only the third depends on the external flag.
        ASSERT_EQ(files.size(), 4u);
        EXPECT_EQ(pathOf(files[0]), defaults.layout().string());
        EXPECT_EQ(pathOf(files[1]), defaults.keyboard().string());
        EXPECT_EQ(pathOf(files[2]), (defaults.root / (external ? "Audio/_MixerMode - External Mixer.qsi"
                                                               : "Audio/_MixerMode - Internal Mixer.qsi"))
                                        .string());
        EXPECT_EQ(pathOf(files[3]), (defaults.root / "Audio/_InputMode - Timecode Vinyl.qsi").string());
    }
}

TEST_F(DefaultSettingsRestoreTest, ARequiredFileMissingCollectsNothing)
{
    // One optional-looking file and two that are always returned: the CD input file is not among
    // the collected four, but its absence must fail the collection just the same.
    for (const fs::path& gone : {defaults.root / "Audio/_InputMode - Timecode CD Line.qsi", defaults.keyboard(),
                                 defaults.layout()}) {
        SCOPED_TRACE(gone.string());
        DefaultFolder fresh{dir / "fresh"};
        // Carries the relative path over to the fresh copy, for example "Audio/_InputMode -
        // Timecode CD Line.qsi", so the fixture's own folder stays whole for the next pass.
        const fs::path target = fresh.root / fs::relative(gone, defaults.root);
        fs::remove(target);
        // A marker entry: a failed collection must neither clear the caller's list nor add the
        // files found before the gap.
        std::vector<FileName> files = {FileName(u"/untouched")};
        std::string missing;
        EXPECT_FALSE(DefaultSettingsCatalogue::collect(nameOf(fresh.root), false, files, missing));
        EXPECT_FALSE(missing.empty());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(pathOf(files[0]), "/untouched");
        fs::remove_all(fresh.root);
    }
}

TEST_F(DefaultSettingsRestoreTest, MissingDefaultsLeaveTheStoreAsItWas)
{
    SettingsStore store;
    // Differs from the registry's default of -6, so a store that had been reset would show.
    store.setValue("Mixer.Headroom", SettingValue(-3.0f), true);
    RecordingRestoreHost host;
    host.available = false;
    EXPECT_FALSE(restoreDefaults(store, 0, true, host));
    EXPECT_EQ(host.steps, std::vector<std::string>{"collect"}) << "no backup, nothing written";
    SettingValue headroom;
    store.getValue("Mixer.Headroom", headroom);
    EXPECT_EQ(headroom.floatValue(), -3.0f);
    // A finished restore sets this key, so its absence shows that the run stopped early.
    EXPECT_FALSE(store.isValid("Wizard.Completed"));
}

TEST_F(DefaultSettingsRestoreTest, TheDefaultsReplaceTheSettingsAndKeepTheFolders)
{
    SettingsStore store;
    store.setValue("Mixer.Headroom", SettingValue(-3.0f), true);
    store.setValue("Browser.Dir.Loops", SettingValue(u"/music/loops/"), true);
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{u"/a/", u"/b/"}), true);
    // Starts at 3 so that the 0 expected below can only come from the restore.
    store.setValue("Version", SettingValue(int32_t(3)), true);
    RecordingRestoreHost host;
    std::string missing;
    // The default files hold no "Version".
    ASSERT_TRUE(DefaultSettingsCatalogue::collect(nameOf(defaults.root), false, host.files, missing));
    host.music = u"/home/dj/Music/";
    ASSERT_TRUE(restoreDefaults(store, 0, true, host));

    SettingValue v;
    store.getValue("Mixer.Headroom", v);
    EXPECT_EQ(v.floatValue(), -6.0f) << "back at the registry's default";
    store.getValue("Browser.Dir.Loops", v);
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "/music/loops/") << "the folders category survives";
    store.getValue("Browser.Dir.Music", v);
    std::vector<String> music;
    v.getStringList(music);
    ASSERT_EQ(music.size(), 1u) << "the known music folder becomes the only one";
    EXPECT_EQ(Hcy::GP::toUtf8(music[0]), "/home/dj/Music/");
    store.getValue("Deck.Default.Zoom", v);
    EXPECT_EQ(v.floatValue(), -0.5f) << "the layout file's value";
    store.getValue("Routing.Mixer.External", v);
    EXPECT_FALSE(v.boolValue());
    ASSERT_TRUE(store.tryGetValue("Wizard.Completed", v));
    EXPECT_TRUE(v.boolValue());
    store.getValue("Version", v);
    EXPECT_EQ(v.intValue(), 0) << "the default files brought no version: 0 stamped";

    // The backup comes before anything is applied. The next four applies belong to the four files,
    // and the fifth follows the music folder's change, ahead of the write. The first-run flags are
    // cleared only after the write.
    const std::vector<std::string> expected = {"collect", "backup",  "audio device", "apply",  "apply",
                                               "apply",   "apply",   "crossfader",   "controls", "apply",
                                               "write",   "flags",   "devices",      "timecode"};
    EXPECT_EQ(host.steps, expected);
    // Stops the test here if nothing was applied, since indexing an empty vector is undefined.
    ASSERT_FALSE(host.zoomsApplied.empty());
    EXPECT_EQ(host.zoomsApplied[0], -0.5f) << "each file applied once merged";
    EXPECT_EQ(log.count("Default settings restored."), 1u);
}

// A backup asked for that could not be made, with the settings file there:
// the defaults would replace the user's file with no copy of it left. The
// restore is refused and nothing changes; with no file there is nothing to
// lose and the restore goes on.
TEST_F(DefaultSettingsRestoreTest, AFailedBackupLeavesTheSettingsAndTheirFileAlone)
{
    SettingsStore store;
    store.setValue("Mixer.Headroom", SettingValue(-3.0f), true);
    RecordingRestoreHost host;
    std::string missing;
    ASSERT_TRUE(DefaultSettingsCatalogue::collect(nameOf(defaults.root), false, host.files, missing));
    host.backupMade = false;
    EXPECT_FALSE(restoreDefaults(store, 0, true, host));
    EXPECT_EQ(host.steps, (std::vector<std::string>{"collect", "backup"})) << "nothing applied, nothing written";
    SettingValue headroom;
    store.getValue("Mixer.Headroom", headroom);
    EXPECT_EQ(headroom.floatValue(), -3.0f);
    EXPECT_FALSE(store.isValid("Wizard.Completed"));
    EXPECT_EQ(log.count(kNoBackupLine), 1u);

    // The same store and host go through a second run with the backup still failing. Only the
    // missing settings file differs, so it alone decides between refusal and going on.
    host.steps.clear();
    host.settingsFile = false;
    EXPECT_TRUE(restoreDefaults(store, 0, true, host));
    EXPECT_NE(std::find(host.steps.begin(), host.steps.end(), "write"), host.steps.end());
}

TEST_F(DefaultSettingsRestoreTest, WithoutBackupAndWithTheMakersInterfaceTheDeviceComesAfterTheSave)
{
    SettingsStore store;
    RecordingRestoreHost host;
    host.makersInterface = true;
    ASSERT_TRUE(restoreDefaults(store, 0, false, host));
    // With the maker's interface the audio device moves from right after the backup to after the
    // flags. The false argument removes the backup step, and the empty file list removes the
    // applies.
    const std::vector<std::string> expected = {"collect", "crossfader", "controls", "write", "flags",
                                               "audio device", "devices", "timecode"};
    EXPECT_EQ(host.steps, expected) << "no music folder known and no favourites: the store is not applied again";
}

TEST_F(DefaultSettingsRestoreTest, AfterAConversionTheFavouritesBackupBringsTheShortcuts)
{
    const fs::path root = dir / "root";
    writeSettingsFile(root / "Favorites Backup.qsi", entry("Browser.Shortcuts", 7, "/x/;/y/"));
    SettingsStore store;
    RecordingRestoreHost host;
    // The trailing slash marks the path as a folder rather than a file.
    host.root = FileName(Hcy::GP::pathFromNative(root.string() + "/"));
    host.converted = true;
    ASSERT_TRUE(restoreDefaults(store, 0, false, host));
    SettingValue shortcuts;
    ASSERT_TRUE(store.tryGetValue("Browser.Shortcuts", shortcuts));
    std::vector<String> list;
    shortcuts.getStringList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Hcy::GP::toUtf8(list[1]), "/y/");
    // The host has no default files and no music folder, so this single apply can only come from
    // the favourites.
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "apply"), 1) << "applied once the favourites came back";

    // Without a conversion the backup is not looked at.
    SettingsStore other;
    // The backup file is still in the root folder, so only the conversion flag keeps it from being
    // read.
    host.converted = false;
    ASSERT_TRUE(restoreDefaults(other, 0, false, host));
    EXPECT_FALSE(other.isValid("Browser.Shortcuts"));
}

// Every bad default file is logged and skipped; the next one still comes.
TEST_F(DefaultSettingsRestoreTest, ABadDefaultFileIsSkippedAndTheNextTried)
{
    const fs::path bad = dir / "bad";
    fs::create_directories(bad);
    const std::string good = std::string(kSettingsHead) + entry("Mixer.Headroom", 2, "-9") + kSettingsTail;
    // Half of the 167 characters ends inside the first entry's tag, so the file holds no complete
    // entry and no closing tags.
    std::ofstream(bad / "truncated.qsi") << good.substr(0, good.size() / 2);
    std::ofstream(bad / "notxml.qsi") << "Mixer.Headroom = -3\n";
    // Here the value is an entity declared in the document itself. Had it been expanded, the
    // headroom would read -3.
    std::ofstream(bad / "dtd.qsi") << "<?xml version=\"1.0\"?>\n<!DOCTYPE HcyXML [<!ENTITY h \"-3\">]>\n<HcyXML>"
                                      "<SorvaneSettings><Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"&h;\"></Entry>"
                                      "</SorvaneSettings></HcyXML>\n";
    {
        // Well-formed and made of valid entries, about 58 MB in all, so its bulk is what sets it
        // apart from the good file. The block closes the stream before the restore reads it.
        std::ofstream huge(bad / "huge.qsi");
        huge << kSettingsHead;
        for (int i = 0; i < 1000000; ++i) huge << entry("Mixer.Headroom", 2, "-3");
        huge << kSettingsTail;
    }
    std::ofstream(bad / "good.qsi") << good;
    RecordingRestoreHost host;
    // The good file comes last, so it is reached only if none of the four before it ends the
    // import.
    for (const char* name : {"truncated.qsi", "notxml.qsi", "dtd.qsi", "huge.qsi", "good.qsi"})
        host.files.push_back(nameOf(bad / name));
    SettingsStore store;
    ASSERT_TRUE(restoreDefaults(store, 0, false, host));
    EXPECT_EQ(log.count("error while parsing settings file on import"), 4u);
    SettingValue headroom;
    store.getValue("Mixer.Headroom", headroom);
    // -9 differs from the -3 in the bad files and from the default of -6, so it proves the last
    // file was merged.
    EXPECT_EQ(headroom.floatValue(), -9.0f) << "only the good file came in; no entity was expanded";
    // A skipped file causes no apply: five files, one apply.
    EXPECT_EQ(std::count(host.steps.begin(), host.steps.end(), "apply"), 1);
}
