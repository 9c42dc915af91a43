// The application's start and quit around its files: the folder table, the
// registry values, the settings file and the collection file, with the
// user's side of the dialogs scripted.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/KnownDevices.h"
#include "Base/App/RegistryValues.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceMonitor.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/DefaultSettingsFileTable.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingsFile.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "tests/support/LogCapture.h"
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
    // Takes the folder to look into, not a list of files: its contents are read afresh at each
    // message, so the presenter can be built before the folder exists.
    explicit WatchingPresenter(fs::path root) : m_root(std::move(root)) {}
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        // The snapshot is taken while the message is up, not at the end of the test. That lets a
        // test tell a backup made before the user was told from one made afterwards.
        Shown shown;
        shown.text = Hcy::GP::toUtf8(dialog.text());
        for (const char* file : {"collection_backup_invalid.kxl"})
            if (fs::exists(m_root / file)) shown.filesThen.push_back(file);
        // A directory iterator throws on a missing folder, so the check comes first. No backup
        // folder simply adds no names. The iterator promises no order, so tests should not rely on
        // the place of a backup in the list.
        if (fs::is_directory(m_root / "Backup/Settings"))
            for (const auto& entry : fs::directory_iterator(m_root / "Backup/Settings"))
                shown.filesThen.push_back("Backup/Settings/" + entry.path().filename().string());
        messages.push_back(shown);
        // Each dialog is answered at once with its own accepting result, so a start or quit that
        // asks something runs on without a person. The last parameter is left as the caller set
        // it.
        result = dialog.acceptResult();
        return true;
    }
    struct Shown {
        std::string text;
        std::vector<std::string> filesThen;
    };
    // In the order shown. Tests check counts and positions here, and clear the list where an
    // earlier phase may have left messages behind.
    std::vector<Shown> messages;

private:
    fs::path m_root;
};

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent would then pass by itself, so pair it with one for text that must be there, as the tests
// below do.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the application against a folder of its own: install prefix, both registry stores, home,
// configuration and data root all lie under one temporary directory. The registry already names
// the data root before a test body builds its application, so the start finds it there.
class SorvaneAppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        StringTable::loadDefaultTables(nullptr);
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
        // Both store folders are set before the registry is opened, so that what the test reads
        // and writes stays in the temporary directory and each test starts with no values from a
        // previous run.
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Hcy::GP::Registry::open("SorvaneAppSettingsTest", "SorvaneAppSettingsTest");
        // The root goes in without a trailing separator, the same form in which the quit is later
        // expected to store a newly chosen root.
        Hcy::GP::Registry::writeString("RootDirectory", Hcy::GP::W(root.string()), 0);
        fs::create_directories(root);
        setMessageDialogPresenter(&presenter);
    }
    void TearDown() override
    {
        // The presenter is a member handed over by address, so it is taken out before the
        // fixture's members are destroyed. The log and the registry are closed here too, while the
        // temporary directory still exists.
        setMessageDialogPresenter(nullptr);
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
        Hcy::GP::setInstallPrefix(String());
    }
    // Reads a setting as UTF-8 so that it compares with plain literals. The result of the lookup
    // is not looked at: use holds() where a test must know whether the key is there.
    std::string text(SettingsStore& store, const char* key)
    {
        SettingValue value;
        store.getValue(key, value);
        return Hcy::GP::toUtf8(value.text());
    }

    // Members are initialised in the order declared and destroyed in reverse. The directory must
    // stay first because the two variables and the root are built from its path; the presenter
    // comes last because it copies the root.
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
        // The stream lives in its own block so that it is flushed and closed before the
        // application reads the file. Without the block the start could find it empty or cut
        // short.
        std::ofstream settings(root / "Sorvane Settings.qsi");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
                    "<Entry Name=\"Accessor.Hotkey\" Type=\"7\" Value=\"F1\"></Entry>\n"
                    "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"3128\"></Entry>\n"
                    "</SorvaneSettings></HcyXML>\n";
    }
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // application is built.
    std::ofstream(root / "collection.kxl") << "not a collection";

    SorvaneAppLinux app;
    EXPECT_FALSE(app.getCollectionMgr());
    // The folders come first because the settings file is looked for in the root they establish;
    // the && stops at the first step that fails, and the assertion then ends the test before the
    // store is used.
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // True even though the file is not readable as a collection: an unreadable one is moved aside
    // and the start goes on with a collection in its place.
    EXPECT_TRUE(app.loadCollection());
    EXPECT_TRUE(app.getCollectionMgr()) << "the loaded collection is the application's";
    // The load's announcement completes the start (the message loop is not
    // running here).
    app.setStarted(true);
    // The registry in the temporary directory held no count before, so this is the first run. The
    // quit stores the same 1, checked further down.
    EXPECT_EQ(app.registryValues().runCount(), 1);
    SettingsStore& store = *app.getSettings();
    SettingValue port;
    ASSERT_TRUE(store.getValue("Proxy.Port", port));
    EXPECT_EQ(port.intValue(), 3128) << "the file was read";

    // The conversion: one backup, told once; the unreadable collection:
    // moved aside before the user is told.
    ASSERT_EQ(presenter.messages.size(), 2u);
    EXPECT_EQ(presenter.messages[0].text, Hcy::GP::toUtf8(StringTable::lookup("IDS_HAS_CONVERTED_SETTINGS_FILE")));
    // Exactly one file at this moment proves two things: the conversion had made its backup, and
    // the collection had not yet been moved aside, since its backup would be listed here too.
    ASSERT_EQ(presenter.messages[0].filesThen.size(), 1u);
    // rfind with position 0 tests for a prefix: it gives 0 if the name starts with the text and
    // npos otherwise. The rest of the name is left open.
    EXPECT_EQ(presenter.messages[0].filesThen[0].rfind("Backup/Settings/settings_", 0), 0u);
    EXPECT_EQ(presenter.messages[1].text, Hcy::GP::toUtf8(StringTable::lookup("IDS_MSG_INVALID_COLLECTION")));
    // Searched for, not indexed: the settings backup made earlier is still in the folder and is
    // listed in this snapshot as well.
    EXPECT_NE(std::find(presenter.messages[1].filesThen.begin(), presenter.messages[1].filesThen.end(),
                        "collection_backup_invalid.kxl"),
              presenter.messages[1].filesThen.end())
        << "the backup comes before the message";

    // A new root chosen for the next start: the settings name it, the
    // registry keeps it; the obsolete key is gone and the version stamped.
    fs::create_directories(dir / "newroot");
    // Given with a trailing separator on purpose. The settings file must keep it, while the
    // registry value must come back without it, so the two expectations below differ by that one
    // character.
    app.registryValues().setPendingRoot(FileName(Hcy::GP::W((dir / "newroot").string() + "/")));
    app.quit();
    // The quit still writes into the old root: the new one is for the next start, and this run's
    // files stay where they were read.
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
    // Existence alone would not do, because the old file had the same name. The content must
    // differ from the text put there at the beginning.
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
    // The quit is called after the failed start as well, and has to notice for itself that there
    // is nothing to store.
    app.quit();
    int32_t run = -1;
    // The return value says whether a value was found, so this tells a missing count from a stored
    // one. Had the quit counted the run, the read would succeed.
    EXPECT_FALSE(Hcy::GP::Registry::readNumber("Run", -1, run, 0)) << "no registry value written";
    ASSERT_FALSE(presenter.messages.empty());
    // The last message is the one checked, as earlier steps may have shown others. It is compared
    // by its beginning, leaving room for a reason after it.
    EXPECT_EQ(presenter.messages.back().text.rfind("Could not initialize Sorvane.", 0), 0u)
        << presenter.messages.back().text;
}

TEST_F(SorvaneAppSettingsTest, NamesAndSwitchesTheShellHandsOut)
{
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneApp::getVersionText()), "Sorvane 2.1.2");
    FileName log;
    // The same folder is given with and without its separator and must lead to the same path.
    // Plain joining would double the separator in one case or lose it in the other.
    SorvaneApp::makeLogFileName(log, FileName(Hcy::GP::W(root.string() + "/")));
    EXPECT_EQ(Hcy::GP::toUtf8(log.fullPath()), root.string() + "/Sorvane.log");
    SorvaneApp::makeLogFileName(log, FileName(Hcy::GP::W(root.string())));
    EXPECT_EQ(Hcy::GP::toUtf8(log.fullPath()), root.string() + "/Sorvane.log") << "a folder without its separator";

    SorvaneAppLinux app;
    FileName samples;
    // Asked before any start: the folder follows from the home directory set by the fixture. The
    // path ends in a separator, which callers can rely on when they append a name.
    app.getSampleFolder(samples);
    EXPECT_EQ(Hcy::GP::toUtf8(samples.fullPath()), (dir / "home/Music/Sorvane/Samples").string() + "/");

    // Indexes 0-8 the stored switches (KXL and KXM on), 9 in memory only,
    // others nothing.
    const bool expected[10] = {true, true, false, false, false, false, false, false, false, false};
    // Read before anything is set, so these are the values the application begins with in an empty
    // registry.
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(app.getFileTypeFlag(i), expected[i]) << i;
    app.setFileTypeFlag(9, true);
    // Indexes just past both ends: 10 after the last one and -1 before the first. Setting them is
    // ignored and reading them gives false, so the caller need not check the range.
    app.setFileTypeFlag(10, true);
    app.setFileTypeFlag(-1, true);
    EXPECT_TRUE(app.getFileTypeFlag(9));
    EXPECT_FALSE(app.getFileTypeFlag(10));
    EXPECT_FALSE(app.getFileTypeFlag(-1));
    IAppBase& base = app;
    // Set through the base interface and read from the registry values, which shows that both lead
    // to the same switch and that index 4 is one of the stored ones.
    base.setFileTypeFlag(4, true);
    EXPECT_TRUE(app.registryValues().fileTypeFlag(4)) << "MP3, through the application's interface";
}

TEST_F(SorvaneAppSettingsTest, FilesAreEqualByTheirBytes)
{
    // Binary mode keeps the bytes as given. The stream is a temporary and closes before the name
    // is returned, so a comparison never meets a half-written file.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return FileName(Hcy::GP::W((dir / name).string()));
    };
    std::string large(40000, 'x');
    std::string largeChanged = large;
    // The only difference lies at offset 33000 of 40000, so a comparison that stopped after its
    // first block would call the files equal. If the block size ever grows past that offset, move
    // the change and lengthen the text.
    largeChanged[33000] = 'y';
    const FileName a = write("a", "same bytes"), b = write("b", "same bytes"), c = write("c", "same bytez"),
                   prefix = write("prefix", "same"), empty1 = write("e1", ""), empty2 = write("e2", ""),
                   big1 = write("big1", large), big2 = write("big2", large), big3 = write("big3", largeChanged),
                   bigLonger = write("big4", large + "!");
    // These two names are not created: the comparison has to cope with files that do not open.
    const FileName missing(Hcy::GP::W((dir / "missing").string()));
    const FileName alsoMissing(Hcy::GP::W((dir / "also-missing").string()));
    const FileName folder(Hcy::GP::W(root.string()));
    // The same file on disk as the first one, but naming an item inside it. It is compared with
    // that very file, so only the item part can make the result false.
    const FileName inContainer(Hcy::GP::W((dir / "a").string()), u"<item");
    // Two names that both fail to open count as equal, one that opens and one that does not as
    // different. That is why a folder equals a missing file: neither can be read as a file.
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
    // The loop variable hides the file of the same name above, which is already copied into the
    // table. The description is printed on failure, as the row could not be told otherwise.
    for (const auto& c : cases) EXPECT_EQ(SorvaneApp::filesEqual(c.left, c.right), c.equal) << c.what;
}

namespace {

// The process-wide switches applyLoadingSettings sets, put back as they
// were when the test ends.
struct ProcessSwitches {
    // Both values are read when the object is made, so it has to exist before a test changes
    // either switch; made later, it would save and restore the changed ones.
    bool jump = TrackPlayerWithDB::jumpToLoadMarker();
    bool dust = timecodeSettings().dustDetect.load();
    // Being a destructor, it also runs when a failed assertion leaves the test early, so later
    // tests in the same process find the switches unchanged.
    ~ProcessSwitches()
    {
        TrackPlayerWithDB::setJumpToLoadMarker(jump);
        timecodeSettings().dustDetect.store(dust);
    }
};

// Gives -1 when the control has no value. The tests expect 0, 1 or 7, so a missing control fails
// the comparison instead of passing for an unset one.
int32_t globalValue(int32_t command)
{
    const std::optional<ControlValue> v = GlobalControllable::instance().controlValue(command);
    return v ? v->toInt() : -1;
}

} // namespace

TEST_F(SorvaneAppSettingsTest, LoadingSettingsTakeEachKeyTheStoreHoldsAndLeaveTheOthers)
{
    // Declared before the application so that it is destroyed after it, and the switches are put
    // back last.
    ProcessSwitches keep;
    SorvaneAppLinux app;
    app.connectGlobalControls();
    // Both start at the opposite of what the first store asks for. The true values found later
    // must therefore come from applying the store and not from an earlier test.
    TrackPlayerWithDB::setJumpToLoadMarker(false);
    timecodeSettings().dustDetect.store(false);

    // Every key, each off its default: every effect of the table.
    SettingsStore all;
    all.setValue("Loading.Security.NoLoading", SettingValue(false), true);
    all.setValue("Loading.Reset.Deck", SettingValue(true), true);
    all.setValue("Loading.Security.DuplicateWhenLoadingSameTrack", SettingValue(false), true);
    all.setValue("Loading.Reset.Mixer", SettingValue(true), true);
    all.setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(7)), true);
    all.setValue("Loading.Advanced.CueToMarker", SettingValue(true), true);
    all.setValue("BackgroundThread.AutoAnalyzeOnLoad", SettingValue(false), true);
    all.setValue("Mixer.CrossfadeTime", SettingValue(4.5f), true);
    all.setValue("Loading.Advanced.AutoLoad", SettingValue(true), true);
    all.setValue("Transport.Synchronize.Start", SettingValue(true), true);
    all.setValue("Deck.DustDetect.Show", SettingValue(true), true);
    app.applyLoadingSettings(all);
    // A copy of the options as they are now. It does not follow later changes, which is why it is
    // fetched again after the second store is applied.
    LoadingOptions o = app.loadingOptions();
    EXPECT_FALSE(o.noLoadingIntoPlayingDeck);
    EXPECT_FALSE(app.playingDeckLock()) << "the load path's switch follows the option";
    EXPECT_TRUE(o.resetDeck);
    EXPECT_FALSE(o.duplicateWhenLoadingSameTrack);
    EXPECT_TRUE(o.resetMixer);
    EXPECT_EQ(globalValue(MappedCommand::kGlobalLoopAutoDetectSize), 7);
    // One key has two effects: the marker setting changes the player's process-wide switch and the
    // option beside it. Automatic loading likewise reaches both the options and a global control.
    EXPECT_TRUE(TrackPlayerWithDB::jumpToLoadMarker());
    EXPECT_TRUE(o.cueToMarker);
    EXPECT_FALSE(o.autoAnalyzeOnLoad);
    EXPECT_FLOAT_EQ(o.crossfadeTime, 4.5f);
    EXPECT_TRUE(o.autoLoad);
    EXPECT_EQ(globalValue(MappedCommand::kDeckAutoLoadNextTrack), 1);
    EXPECT_TRUE(o.synchronizeStart);
    EXPECT_TRUE(timecodeSettings().dustDetect.load());

    // A store holding only some of the keys, each back at its default: those
    // change, the others stay as the first store left them.
    const char* const kept[] = {"Loading.Security.NoLoading", "Transport.Loops.AutodetectSize",
                                "Loading.Advanced.CueToMarker", "Mixer.CrossfadeTime"};
    SettingsStore some;
    // A new store already holds every registered key at its default, so a partial store is made by
    // taking keys out. The comparison is between a string and a character pointer and so goes by
    // content, not address.
    for (const std::string& key : SettingsKeyRegistry::instance().registrationOrder())
        if (std::find_if(std::begin(kept), std::end(kept), [&](const char* k) { return key == k; }) == std::end(kept))
            some.removeEntry(key);
    // Of the four keys kept, this one is written out; the other three are left as the new store
    // gives them. The checks then expect true for the deck lock, false for the marker and 3.0 for
    // the crossfade time.
    some.setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(0)), true);
    app.applyLoadingSettings(some);
    o = app.loadingOptions();
    EXPECT_TRUE(o.noLoadingIntoPlayingDeck) << "held: its default, true";
    EXPECT_TRUE(app.playingDeckLock());
    EXPECT_EQ(globalValue(MappedCommand::kGlobalLoopAutoDetectSize), 0);
    EXPECT_FALSE(TrackPlayerWithDB::jumpToLoadMarker());
    EXPECT_FALSE(o.cueToMarker);
    EXPECT_FLOAT_EQ(o.crossfadeTime, 3.0f);
    // Not held: as before.
    EXPECT_TRUE(o.resetDeck);
    EXPECT_FALSE(o.duplicateWhenLoadingSameTrack);
    EXPECT_TRUE(o.resetMixer);
    EXPECT_FALSE(o.autoAnalyzeOnLoad);
    EXPECT_TRUE(o.autoLoad);
    EXPECT_EQ(globalValue(MappedCommand::kDeckAutoLoadNextTrack), 1);
    EXPECT_TRUE(o.synchronizeStart);
    EXPECT_TRUE(timecodeSettings().dustDetect.load());

    // An empty store changes nothing.
    SettingsStore none;
    for (const std::string& key : SettingsKeyRegistry::instance().registrationOrder()) none.removeEntry(key);
    app.applyLoadingSettings(none);
    // True comes from the first store and the 0 below from the second: had the missing keys been
    // taken as false or as their defaults, the first of these would show it.
    EXPECT_TRUE(app.loadingOptions().autoLoad);
    EXPECT_EQ(globalValue(MappedCommand::kGlobalLoopAutoDetectSize), 0);
}

namespace {

// A listener that notes what the store holds when it is asked to write.
class WritingListener : public IAppBaseSink {
public:
    // Called in the middle of the write-back. It reads the store and changes nothing in it, so
    // what it notes is the work of the steps before it.
    void writeSettings(SettingsStore& store) override
    {
        SettingValue v;
        store.getValue("Browser.Dir.Root", v);
        root = Hcy::GP::toUtf8(v.text());
        obsoleteGone = !store.holds("Transport.Pitch.Coarse");
        store.getValue(LayoutManager::kUserLayoutsKey, v);
        v.getStringList(layouts);
        store.getValue("TimeStretch.Quality", v);
        quality = v.intValue();
        ++calls;
    }
    std::string root;
    bool obsoleteGone = false;
    std::vector<String> layouts;
    // Starts at a value the test does not use, so a listener that was not called cannot be
    // mistaken for one that saw the 99.
    int32_t quality = -1;
    int calls = 0;
};

} // namespace

TEST_F(SorvaneAppSettingsTest, TheWriteBackRunsItsStepsInOrderAndKeepsTheMappingsAsRead)
{
    // The settings file brings layouts, both mapping texts and an obsolete
    // key.
    {
        std::ofstream settings(root / "Sorvane Settings.qsi");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
                    "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
                    "<Entry Name=\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"RElPTQ==\"></Entry>\n"
                    "<Entry Name=\"DeviceIO.Config.Controller\" Type=\"3\" Value=\"RElPTgk=\"></Entry>\n"
                    "<Entry Name=\"Transport.Pitch.Coarse\" Type=\"1\" Value=\"1\"></Entry>\n"
                    "</SorvaneSettings></HcyXML>\n";
    }
    // The layout manager has to exist before the start, which fills it from the settings, and to
    // outlive the quit, which writes its layouts back. Hence it is made first and destroyed at the
    // end of the test.
    LayoutManager::create(FileName(), FileName());
    SorvaneAppLinux app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    SettingsStore& store = *app.getSettings();
    // The layouts the start read are the ones the write-back writes.
    LayoutManager& layouts = *LayoutManager::instance();
    // None in the file: the two "default layout" entries, user and factory.
    EXPECT_EQ(layouts.getLayoutCount(), 2);
    // Index 0 is the user's entry. The new name marks it, so that it can be recognised in the
    // store and later in the file.
    ASSERT_TRUE(layouts.renameLayout(0, u"Mine"));
    // A marker unlike the application's own value. The listeners must still see 99 and the store
    // must hold the application's value afterwards; if the two were equal, the order of the steps
    // could not be seen.
    store.setValue("TimeStretch.Quality", SettingValue(int32_t(99)), true);
    WritingListener listener;
    // Added and removed through the same base pointer. The listener is a local object, and it is
    // taken off before the quit runs the write-back once more, so its notes stay those of the
    // single call below.
    app.getAppBaseSinks()->addSink(static_cast<IAppBaseSink*>(&listener));
    store.setValue("Proxy.Port", SettingValue(int32_t(3128)), true);
    // Taken after the test's own changes, so that a higher number later is due to the write-back
    // alone.
    const uint64_t before = store.revision();

    app.writeSettingsBeforeSave(store);
    app.getAppBaseSinks()->removeSink(static_cast<IAppBaseSink*>(&listener));
    ASSERT_EQ(listener.calls, 1);
    // The listeners see the root, the obsolete keys gone and the layouts
    // written, and the time-stretch quality not yet.
    EXPECT_EQ(listener.root, Hcy::GP::toUtf8(app.folders()->path(SorvanePaths::Root).fullPath()));
    EXPECT_TRUE(listener.obsoleteGone);
    // The manager counts two layouts but one is written: the user's entry, as its name shows. The
    // factory entry is not stored.
    ASSERT_EQ(listener.layouts.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(listener.layouts[0]).rfind("Mine", 0), 0u);
    EXPECT_EQ(listener.quality, 99) << "the time-stretch quality comes after the listeners";
    SettingValue v;
    store.getValue("TimeStretch.Quality", v);
    EXPECT_EQ(v.intValue(), app.timeStretchQuality());
    // The mappings stay as the file brought them.
    store.getValue("DeviceIO.Config.Keyboard", v);
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "RElPTQ==");
    store.getValue("DeviceIO.Config.Controller", v);
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), "RElPTgk=");
    // The readers that cache by revision read again; the values stay valid
    // for the readers of the running program.
    EXPECT_GT(store.revision(), before);
    EXPECT_TRUE(store.isValid("Proxy.Port"));
    EXPECT_TRUE(store.isValid("Browser.Dir.Root"));

    // The file the quit writes holds them all.
    app.quit();
    const std::string written = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(written.find("\"DeviceIO.Config.Keyboard\" Type=\"3\" Value=\"RElPTQ==\""), std::string::npos);
    EXPECT_NE(written.find("Mine"), std::string::npos);
    EXPECT_EQ(written.find("Transport.Pitch.Coarse"), std::string::npos);
    LayoutManager::destroyInstance();
}

// The applied settings make the devices; saving exports them. A mapping
// text this version cannot read (a newer version wrote it) is said once,
// in a message and in the log, and written back as read, not replaced by
// an empty export; the legacy keys go. A damaged one is said in the log
// alone (the browser's status line shows it): it is of no other version.
TEST_F(SorvaneAppSettingsTest, MappingsAreReadAtApplyAndExportedAtSaveButAnUnreadOneIsKept)
{
    LayoutManager::create(FileName(), FileName());
    SorvaneAppLinux app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    ASSERT_TRUE(app.createDeviceIOManager());
    DeviceIOManager& manager = *app.deviceIOManager();
    // The comment travels inside the mapping text. Finding it again on a device after the texts
    // are applied shows that the device was built from that text.
    manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard)->setComment(u"laptop");
    String keyboardText;
    // The number picks the half of the devices to export: 0 the keyboard's, 1 the controllers', as
    // used further down.
    ASSERT_TRUE(manager.writeMappingBlob(keyboardText, 0));
    // The device made for the export goes away, so whatever device is found after applying the
    // settings was made by them.
    manager.removeAllDevices();
    // "DIOM" { "DIOI" { version 2 } }
    const String newer = u"RElPTQAAABhESU9JAAAABAAAAAI=";
    TestSupport::LogCapture log;

    SettingsStore given;
    given.invalidateAll();
    given.setValue("DeviceIO.Config.Keyboard", SettingValue(keyboardText), true);
    given.setValue("DeviceIO.Config.Controller", SettingValue(newer), true);
    // Messages from the start are dropped, so that the count below covers the applying alone.
    presenter.messages.clear();
    ASSERT_TRUE(app.applyPreferences(given, false));
    // Two texts were given and one device came of it: the keyboard. The unread controller text
    // makes no device, yet the call as a whole succeeds.
    ASSERT_EQ(manager.devices().size(), 1u);
    EXPECT_EQ(manager.devices()[0]->comment(), u"laptop");
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0].text, "The QSI-Configuration is not supported by this version of Sorvane.");
    EXPECT_EQ(log.count("The stored controller mapping (\"DeviceIO.Config.Controller\") is of a newer version of "
                        "Sorvane and was not read: it is kept as it was, and its controllers do nothing"),
              1u);
    // A broad search on purpose: one line mentions a mapping, and it is the controller's. A
    // complaint about the keyboard text would make it two.
    EXPECT_EQ(log.count("mapping"), 1u) << "the keyboard's was read";

    SettingsStore& store = *app.getSettings();
    // Put in by hand so that there is a legacy key for the save to remove.
    store.setValue("Accessor.Midi.Version", SettingValue(int32_t(3)), true);
    app.writeSettingsBeforeSave(store);
    // The export must give back the very text that was read, so a save with no change by the user
    // leaves the keyboard setting as it was.
    EXPECT_EQ(text(store, "DeviceIO.Config.Keyboard"), Hcy::GP::toUtf8(keyboardText));
    EXPECT_EQ(text(store, "DeviceIO.Config.Controller"), Hcy::GP::toUtf8(newer)) << "written back as read";
    EXPECT_FALSE(store.holds("Accessor.Midi.Version"));

    // Damaged (the same tree cut off in its info chunk): no message.
    {
        SettingsStore damaged;
        damaged.invalidateAll();
        damaged.setValue("DeviceIO.Config.Keyboard", SettingValue(keyboardText), true);
        damaged.setValue("DeviceIO.Config.Controller", SettingValue(String(u"RElPTQAAAAxESU9JAAAABAAA")), true);
        presenter.messages.clear();
        log.clear();
        ASSERT_TRUE(app.applyPreferences(damaged, false));
        // The streamed text is evaluated only when the check fails, and then the list has an
        // entry, so the index does not reach into an empty list.
        EXPECT_TRUE(presenter.messages.empty()) << presenter.messages[0].text;
        EXPECT_EQ(log.count("The stored controller mapping (\"DeviceIO.Config.Controller\") is damaged and was not "
                            "read: it is kept as it was, and its controllers do nothing"),
                  1u);
        // This writes into the application's own store, not into the damaged one given above. The
        // kept text has therefore passed through the application on its way here.
        app.writeSettingsBeforeSave(store);
        EXPECT_EQ(text(store, "DeviceIO.Config.Controller"), "RElPTQAAAAxESU9JAAAABAAA") << "written back as read";
    }

    // A controller the user adds afterwards is saved instead.
    manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
    app.writeSettingsBeforeSave(store);
    String controllers;
    ASSERT_TRUE(manager.writeMappingBlob(controllers, 1));
    EXPECT_EQ(text(store, "DeviceIO.Config.Controller"), Hcy::GP::toUtf8(controllers));

    // Old-style texts come first: a keyboard mapping of the old kind is
    // imported and the stored keyboard text is not read.
    SettingsStore old;
    old.invalidateAll();
    old.setValue("Accessor.Hotkey.Version", SettingValue(int32_t(3)), true);
    // The value is made as a string list before its text is assigned, so the old mapping is stored
    // in the kind its key is read as.
    SettingValue hotkeys(SettingValue::TypeStringList);
    hotkeys.assignText(u"ID 1 TYPE 1 CODE K");
    old.setValue("Accessor.Hotkey", hotkeys, true);
    old.setValue("DeviceIO.Config.Keyboard", SettingValue(keyboardText), true);
    ASSERT_TRUE(app.applyPreferences(old, false));
    // Before this the manager held a keyboard and a controller. One device left means that
    // applying settings replaces the devices and does not add to them.
    ASSERT_EQ(manager.devices().size(), 1u) << "the devices there were are gone";
    EXPECT_EQ(manager.devices()[0]->typeName(), u"Generic Keyboard");
    // The stored keyboard text would have brought the marker comment back. A generic keyboard
    // without it can only come from the old mapping.
    EXPECT_NE(manager.devices()[0]->comment(), u"laptop");
    app.quit();
    LayoutManager::destroyInstance();
}

TEST_F(SorvaneAppSettingsTest, KnownDevicesAreFoundByTheirHardwareIdPrefix)
{
    using DeviceIO::DeviceMonitoring::DeviceInfo;
    using DeviceIO::DeviceMonitoring::usbDeviceProperties;
    // Builds a record like that of a plugged-in USB device: the ids go into the properties, the
    // place into the device's own id. The place plays no part in the match, so most rows share
    // one.
    const auto usb = [](uint16_t vendor, uint16_t product, const char16_t* place) {
        DeviceInfo d;
        d.properties = usbDeviceProperties(vendor, product);
        d.id = place;
        return d;
    };
    DeviceInfo noIds;
    noIds.properties = {{"s_deviceclass", String(u"usb")}};
    noIds.id = u"/sys/devices/x";
    // The ids are those of the first known device and only the class is changed. If the class were
    // not checked, this record would be found.
    DeviceInfo notUsb = usb(0x17F0, 0x041C, u"/sys/devices/y");
    notUsb.properties["s_deviceclass"] = String(u"hid");
    // The misses lie close to hits: product 0x1101 is one above a listed 0x1100, and 0x041C is
    // listed but under another vendor. Both ids have to match in full.
    const struct {
        const char* what;
        DeviceInfo device;
        const char16_t* name; // null: none
    } cases[] = {
        {"Tiber DJ", usb(0x17F0, 0x041C, u"/sys/devices/pci0000:00/usb1/1-2"), u"Tiber DJ"},
        {"Sorvane Tiber", usb(0x17F0, 0x041D, u"/sys/devices/a"), u"Sorvane Tiber"},
        {"Rhone DJ", usb(0x17F0, 0x0839, u"/sys/devices/a"), u"Rhone DJ"},
        {"Meuse DJ", usb(0x17F0, 0x1978, u"/sys/devices/a"), u"Meuse DJ"},
        {"Plexton Mesa", usb(0x17F0, 0xBAFF, u"/sys/devices/a"), u"Sorvane Plexton Mesa"},
        {"Elbe", usb(0x17F0, 0x1010, u"/sys/devices/a"), u"Sorvane Elbe"},
        {"Drava", usb(0x17F0, 0x1020, u"/sys/devices/a"), u"Sorvane Drava"},
        {"Plexton Butte", usb(0x17F0, 0x1100, u"/sys/devices/a"), u"Sorvane Plexton Butte"},
        {"another vendor's, last", usb(0x15E4, 0x0026, u"/sys/devices/a"), u"Tallis Tessel"},
        {"the maker's, another product", usb(0x17F0, 0x1101, u"/sys/devices/a"), nullptr},
        {"another vendor, the maker's product id", usb(0x08E4, 0x041C, u"/sys/devices/a"), nullptr},
        {"no ids", noIds, nullptr},
        {"not a USB record", notUsb, nullptr},
    };
    for (const auto& c : cases) {
        const KnownDevice* found = SorvaneApp::findKnownDevice(c.device);
        if (!c.name) {
            EXPECT_EQ(found, nullptr) << c.what;
            continue;
        }
        // Ends the test on a missing entry, because the next line reads through the pointer.
        ASSERT_NE(found, nullptr) << c.what;
        // Both names are wrapped in strings so that their characters are compared; as bare
        // pointers they would be compared by address.
        EXPECT_EQ(String(found->name), String(c.name)) << c.what;
    }
    // The instance path and the prefix test itself.
    EXPECT_EQ(Hcy::GP::toUtf8(KnownDevices::instancePath(usb(0x17F0, 0xBAFF, u"/sys/devices/z"))),
              "USB\\VID_17F0&PID_BAFF\\/sys/devices/z");
    // The result is a pointer into the table itself, not a copy, so it can be compared by address.
    // Index 4 is the entry with product BAFF; inserting a row before it means changing this
    // number.
    EXPECT_EQ(KnownDevices::find(u"usb\\vid_17f0&pid_baff\\5&1"), &KnownDevices::table()[4])
        << "hardware ids are compared without case";
    // One digit short of a listed prefix: the path must contain the whole prefix, and a partial
    // match from the other side does not count.
    EXPECT_EQ(KnownDevices::find(u"USB\\VID_17F0&PID_BAF"), nullptr) << "a path shorter than the prefix";
    EXPECT_EQ(KnownDevices::find(u""), nullptr);
    // The nine entries are the nine rows with a name above. A device added to the table needs a
    // row there as well as a new count here.
    EXPECT_EQ(KnownDevices::table().size(), 9u);
    EXPECT_EQ(String(KnownDevices::table().back().name), u"Tallis Tessel");
}

TEST_F(SorvaneAppSettingsTest, TheDefaultSettingsFileIsTheProductsEntry)
{
    // The checks below index the first entry, so an empty table ends the test here.
    ASSERT_EQ(DefaultSettingsFileTable::entries().size(), 1u);
    // The expected name is put together from the constants used elsewhere for the settings file,
    // so the table and the constants cannot drift apart unnoticed.
    EXPECT_EQ(String(DefaultSettingsFileTable::entries()[0].fileName),
              String(kSettingsFileBaseName) + u"." + kSettingsFileExtension);
    EXPECT_EQ(DefaultSettingsFileTable::find(u"Sorvane"), &DefaultSettingsFileTable::entries()[0]);
    // Product names are compared with case, unlike the hardware ids in the device table.
    EXPECT_EQ(DefaultSettingsFileTable::find(u"sorvane"), nullptr);
    EXPECT_EQ(DefaultSettingsFileTable::find(u"Other"), nullptr);

    SorvaneAppLinux app;
    const IAppBase& base = app;
    FileName file;
    // Works through a const interface and without a start. The result is a bare file name with no
    // folder, so the caller has to supply the place.
    ASSERT_TRUE(base.getDefaultSettingsFile(file));
    EXPECT_EQ(Hcy::GP::toUtf8(file.fullPath()), "Sorvane Settings.qsi");
}
