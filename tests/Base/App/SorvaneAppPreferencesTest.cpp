// The application applying preferences to its own engine, and restoring and
// resetting to the default settings with its own files: the settings file,
// its backups and the factory default settings, in temporary folders.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/AppControls.h"
#include "Base/App/AppPreferenceTargets.h"
#include "Base/App/MixRecording.h"
#include "Base/App/RecordingFileNaming.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "libs/uia/Net/ProxySettings.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Written around the entries by writeFile, so a test spells out just its Entry elements. With
// empty entries the result is still a complete settings file, one that sets nothing.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>";
const char kTail[] = "</SorvaneSettings></HcyXML>\n";

void writeFile(const fs::path& path, const std::string& entries)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << kHead << entries << kTail;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers every question with `answer` and notes the texts.
class AnsweringPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        // Only a yes/no question takes the prepared answer. Other dialogs end with their own
        // accept result, so a plain notice needs no setting up.
        result = dialog.type() == MessageDialog::TypeYesNo ? answer : dialog.acceptResult();
        return true;
    }
    std::vector<std::string> texts;
    // No by default, so a question a test did not foresee does not make the application quit.
    int32_t answer = MessageDialog::ResultNo;
};

// The application with its posted commands noted.
class CommandNotingApp : public SorvaneAppLinux {
public:
    // Does not pass the command on, so an exit or an audio setup is noted here without being
    // carried out.
    void postCommand(int32_t command) override { posted.push_back(command); }
    std::vector<int32_t> posted;
};

class SorvaneAppPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        StringTable::loadDefaultTables(nullptr);
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
        // Both stores are moved into the temporary folder before the registry is opened, which
        // keeps the test's values out of the user's own.
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Hcy::GP::Registry::open("SorvaneAppPreferencesTest", "SorvaneAppPreferencesTest");
        // The application takes its data folder from this value, which is why the tests find the
        // settings file and the backups under root.
        Hcy::GP::Registry::writeString("RootDirectory", Hcy::GP::W(root.string()), 0);
        fs::create_directories(root);
        setMessageDialogPresenter(&presenter);
    }
    void TearDown() override
    {
        // The presenter is a member of the fixture, so it is withdrawn before the fixture and with
        // it the object goes.
        setMessageDialogPresenter(nullptr);
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
        Hcy::GP::setInstallPrefix(String());
    }
    // The factory default settings the installation carries.
    void writeDefaults()
    {
        writeFile(defaults / "Layout/Sorvane/Sorvane - Layout - Sorvane.qsi",
                  "<Entry Name=\"Deck.Default.Zoom\" Type=\"2\" Value=\"-0.5\"></Entry>\n");
        writeFile(defaults / "Keyboard/Sorvane - Keyboard - Sorvane Stylus - English.qsi", "");
        // The headroom of -3 dB serves as a mark: a restore has to show it both in the file
        // written and as a gain of 0.707946 in the mixer.
        writeFile(defaults / "Audio/_MixerMode - Internal Mixer.qsi",
                  "<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"-3\"></Entry>\n");
        writeFile(defaults / "Audio/_MixerMode - External Mixer.qsi", "");
        writeFile(defaults / "Audio/_InputMode - Timecode Vinyl.qsi", "");
        writeFile(defaults / "Audio/_InputMode - Timecode CD Line.qsi", "");
    }
    static float headroomGain(SorvaneApp& app)
    {
        // Reads the linear gain the mixer works with, not the decibels in the settings, so a value
        // that stops halfway is noticed.
        return static_cast<MixerDeck*>(app.mixerDeck())->vars().headroom.load();
    }
    size_t backups() const
    {
        size_t n = 0;
        // Iterating over a missing folder would throw. No folder simply means no backups.
        if (fs::is_directory(root / "Backup/Settings"))
            for (const auto& entry : fs::directory_iterator(root / "Backup/Settings")) n += entry.is_regular_file();
        return n;
    }

    // Stays ahead of the members below, whose initialisers build their paths from it.
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    fs::path root = dir / "data";
    // Lies below the install prefix given in SetUp, so files put here are what the application
    // finds as its factory defaults.
    fs::path defaults = dir / "prefix/share/sorvane/Factory Settings/2.1.2/Default Settings";
    AnsweringPresenter presenter;
};

} // namespace

TEST_F(SorvaneAppPreferencesTest, TheHeadroomReachesTheMixerAndAbsurdValuesDoNot)
{
    CommandNotingApp app;
    // Folders first, since the settings file is looked for in the data folder. The && leaves the
    // settings out if the folders fail.
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // Gains follow 10^(dB/20): -6 gives 0.501187. The absurd values are held to the range of -9 to
    // 0 dB, which gives 0.354813 and 1.0. The rows share one application and depend on their
    // order, as NaN has to leave the gain of the row before it.
    const struct {
        float db;
        float gain;
    } cases[] = {
        {-6.0f, 0.501187f},
        {std::numeric_limits<float>::quiet_NaN(), 0.501187f}, // skipped: the gain stays
        {1e30f, 1.0f},
        {-1e30f, 0.354813f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        SettingsStore changes;
        // Stored afresh: a value equal to the one held would not be marked.
        changes.removeEntry("Mixer.Headroom");
        changes.setValue("Mixer.Headroom", SettingValue(c.db), true);
        // The tests pass false with a store of changes and true with the whole settings as read at
        // a start.
        EXPECT_TRUE(app.applyPreferences(changes, false));
        EXPECT_TRUE(std::isfinite(headroomGain(app)));
        EXPECT_NEAR(headroomGain(app), c.gain, 1e-5);
    }
}

// A hand-edited settings file, read at the start and applied as the start
// applies it: a value of the wrong type is not taken, an absurd one never
// reaches the engine raw.
TEST_F(SorvaneAppPreferencesTest, AHandEditedSettingsFileNeverSetsAnAbsurdGain)
{
    // Each row gets a new application, so a value that is not taken shows as the starting gain of
    // 1.0 and not as that of the row before. The first row stores text (type 3) where the headroom
    // is a number (type 2).
    const struct {
        const char* entries;
        float gain;
    } cases[] = {
        {"<Entry Name=\"Mixer.Headroom\" Type=\"3\" Value=\"loud\"></Entry>\n", 1.0f},
        {"<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"nan\"></Entry>\n", 1.0f},
        {"<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"1e30\"></Entry>\n", 1.0f},
        {"<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"-1e30\"></Entry>\n", 0.354813f},
        {"<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"-6\"></Entry>\n", 0.501187f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // Version 3 is also what the application writes itself; a file that carries it is not
        // taken for one that still needs the defaults.
        writeFile(root / "Sorvane Settings.qsi",
                  std::string("<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n") + c.entries);
        CommandNotingApp app;
        ASSERT_TRUE(app.startFolders() && app.startSettings());
        ASSERT_TRUE(app.applyPreferences(*app.getSettings(), true));
        EXPECT_TRUE(std::isfinite(headroomGain(app)));
        EXPECT_NEAR(headroomGain(app), c.gain, 1e-5);
        closeLog();
    }
}

// The observers of settings rounds are told the store given: one that holds
// only the changed keys must not reset what it does not hold.
TEST_F(SorvaneAppPreferencesTest, AStoreOfOneChangeLeavesTheFoldersAsTheyAre)
{
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    const std::string recordings = Hcy::GP::toUtf8(app.folders()->path(SorvanePaths::Recordings).fullPath());
    const std::string loops = Hcy::GP::toUtf8(app.folders()->path(SorvanePaths::Loops).fullPath());
    // Two empty paths would compare equal further down, so the test makes sure there is something
    // to lose.
    ASSERT_FALSE(recordings.empty());
    SettingsStore changes;
    changes.setValue("Mixer.Headroom", SettingValue(-3.0f), true);
    ASSERT_TRUE(app.applyPreferences(changes, false));
    EXPECT_EQ(Hcy::GP::toUtf8(app.folders()->path(SorvanePaths::Recordings).fullPath()), recordings);
    EXPECT_EQ(Hcy::GP::toUtf8(app.folders()->path(SorvanePaths::Loops).fullPath()), loops);
}

TEST_F(SorvaneAppPreferencesTest, LanguageTempoRangeAndZoomReachTheirTargets)
{
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    ControlManager& controls = *app.getControls();
    Control* zoom = controls.control(kDeckZoomControl);
    Control* range = controls.control(kTempoRangeControl);
    SettingsStore changes;
    // Number 5 is not carried over as it stands: the registry ends up with English and the targets
    // with language 0.
    changes.setValue("View.Language", SettingValue(int32_t(5)), true);
    // The setting is not the control's value: a stored 3 has to arrive as 4 on each of the four
    // decks.
    changes.setValue("Transport.Pitch.Coarse", SettingValue(int32_t(3)), true);
    changes.setValue("Deck.Default.Zoom", SettingValue(-0.25f), true);
    changes.setValue("Proxy.Mode", SettingValue(int32_t(2)), true);
    changes.setValue("Proxy.Address", SettingValue(u"proxy.local"), true);
    changes.setValue("Proxy.Port", SettingValue(int32_t(3128)), true);
    ASSERT_TRUE(app.applyPreferences(changes, false));
    const Hcy::UIA::ProxyEntry http = Hcy::UIA::proxyEntry(Hcy::UIA::ProtocolHTTP);
    EXPECT_EQ(http.mode, Hcy::UIA::ProxyManual);
    EXPECT_EQ(http.host, "proxy.local");
    EXPECT_EQ(http.port, 3128);
    // The proxy entry belongs to the whole process. It is reset right after its copy was checked,
    // ahead of the ASSERT lines that could end the test early.
    Hcy::UIA::resetProxySettings();
    String language;
    ASSERT_TRUE(Hcy::GP::Registry::readString("Language", u"", language, 2));
    EXPECT_EQ(Hcy::GP::toUtf8(language), "English");
    EXPECT_EQ(app.preferenceTargets().values().language, 0);
    ASSERT_NE(zoom, nullptr);
    // The setting changes the zoom a deck starts from, so it is the default that is compared and
    // not a current value.
    EXPECT_FLOAT_EQ(zoom->defaultValue().payload.f, -0.25f);
    ASSERT_NE(range, nullptr);
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(range->currentValue(deck).payload.i, 4) << deck;
}

TEST_F(SorvaneAppPreferencesTest, TheTracksTheRecordingsAndTheSlidersTakeTheirKeys)
{
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    SettingsStore changes;
    changes.setValue("Browser.ID3Mode", SettingValue(int32_t(2)), true);
    changes.setValue("Imports.File.Hierarchy", SettingValue(int32_t(1)), true);
    changes.setValue("Recording.Prefix", SettingValue(u"Set_"), true);
    // Stored afresh: true is the key's default, which a plain store would
    // leave unmarked.
    changes.removeEntry("UltraControl.ShowValue");
    changes.setValue("UltraControl.ShowValue", SettingValue(true), true);
    ASSERT_TRUE(app.applyPreferences(changes, false));
    // Static values of the class, shared by the whole process, which is why the test has to put
    // them back at its end.
    EXPECT_EQ(ContentEntryTrack::tagWriteMode(), 2);
    EXPECT_EQ(ContentEntryTrack::importFileHierarchy(), 1);
    EXPECT_EQ(Hcy::GP::toUtf8(app.mixRecording().naming().prefix()), "Set_");
    Control* show = app.getControls()->control(AppControls::kShowSliderValues);
    ASSERT_NE(show, nullptr);
    // The control holds the new value as soon as the settings are applied. The static value behind
    // showSliderValues is checked only after the pass below.
    EXPECT_TRUE(show->currentValue(0).toBool());
    // The GUI list's pass (the tick's) runs the control's handler.
    app.getControls()->updateControls(0);
    EXPECT_TRUE(AppControls::showSliderValues());
    // The process-wide values back as they were.
    show->setValue(0, ControlValue::fromBool(false), true);
    // Setting the control alone would leave the static value on, so a second pass is needed.
    app.getControls()->updateControls(0);
    // A store without entries stands for the defaults of its keys, and applying it undoes the tag
    // mode of 2 and the hierarchy of 1.
    SettingsStore defaults;
    ContentEntryTrack::applySettings(defaults);
}

// Answered No, the program runs on and the next start takes the new root;
// Yes quits through the exit command without a further question.
TEST_F(SorvaneAppPreferencesTest, ANewRootIsTakenAtTheNextStartOrAtOnceWhenTheUserQuits)
{
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // The slash at the end counts: the pending root is returned as a folder path and compared as
    // text.
    const std::string newRoot = (dir / "newroot").string() + "/";
    SettingsStore changes;
    changes.setValue("Browser.Dir.Root", SettingValue(Hcy::GP::W(newRoot)), true);
    ASSERT_TRUE(app.applyPreferences(changes, false));
    ASSERT_EQ(presenter.texts.size(), 1u);
    EXPECT_EQ(presenter.texts[0], Hcy::GP::toUtf8(StringTable::lookup("IDS_ROOT_PATH_CHANGED")));
    // Both sides of the check above come from the string table and would agree on a placeholder
    // too; this rules that out.
    EXPECT_NE(presenter.texts[0], "???");
    EXPECT_FALSE(app.forcedQuit());
    EXPECT_TRUE(app.posted.empty());
    // After No the new root is only remembered, so that the next start can take it.
    EXPECT_EQ(Hcy::GP::toUtf8(app.registryValues().pendingRoot().fullPath()), newRoot);

    // The same root again: nothing more to ask. Another one, Yes: quit.
    ASSERT_TRUE(app.applyPreferences(changes, false));
    EXPECT_EQ(presenter.texts.size(), 1u);
    presenter.answer = MessageDialog::ResultYes;
    changes.setValue("Browser.Dir.Root", SettingValue(Hcy::GP::W((dir / "other").string() + "/")), true);
    ASSERT_TRUE(app.applyPreferences(changes, false));
    EXPECT_EQ(presenter.texts.size(), 2u);
    EXPECT_TRUE(app.forcedQuit());
    EXPECT_EQ(app.posted, std::vector<int32_t>{30002});

    // The root in use read back from the settings file at the start: no
    // question at every start.
    CommandNotingApp again;
    presenter.texts.clear();
    SettingsStore own;
    // The registry holds this root without the final slash and the store has it with one. The two
    // must count as the same folder, or the question would come up.
    own.setValue("Browser.Dir.Root", SettingValue(Hcy::GP::W(root.string() + "/")), true);
    ASSERT_TRUE(again.startFolders() && again.startSettings());
    ASSERT_TRUE(again.applyPreferences(own, false));
    EXPECT_TRUE(presenter.texts.empty());
}

TEST_F(SorvaneAppPreferencesTest, RestoringTheDefaultsWritesTheFileAndKeepsTenBackups)
{
    writeDefaults();
    const std::string loops = (dir / "loops").string() + "/";
    fs::create_directories(loops);
    // The user's loops folder has to survive the restore, while the headroom of -9 has to give way
    // to the defaults' -3 and live on only in the backup.
    writeFile(root / "Sorvane Settings.qsi", "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
                                             "<Entry Name=\"Browser.Dir.Loops\" Type=\"3\" Value=\"" + loops +
                                                 "\"></Entry>\n"
                                             "<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"-9\"></Entry>\n");
    const std::string before = readAll(root / "Sorvane Settings.qsi");
    // Ten backups already, one of them the oldest by its time.
    const fs::path backupFolder = root / "Backup/Settings";
    fs::create_directories(backupFolder);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 10; ++i) {
        const fs::path p = backupFolder / ("settings_2012y03m0" + std::to_string(i) + "d_14h07m09s.qsi");
        std::ofstream(p) << "<old/>";
        // Number 4 is made 1000 hours old and the rest 10 to 19. The oldest by time is thus not
        // the first by name, and a clean-up that went by names would remove the wrong one.
        fs::last_write_time(p, now - std::chrono::hours(i == 4 ? 1000 : 10 + i));
    }
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // The file has its version, so the defaults are not due by themselves and the restore below
    // happens on request.
    EXPECT_FALSE(app.settingsNeedDefaults());
    ASSERT_TRUE(app.restoreDefaultSettings(0, true));
    EXPECT_EQ(backups(), 10u) << "the eleventh backup removed the oldest";
    EXPECT_FALSE(fs::exists(backupFolder / "settings_2012y03m04d_14h07m09s.qsi"));
    bool kept = false;
    // Looks for a backup whose name does not start with settings_2012, which leaves the new one,
    // and for the old headroom in it. The |= keeps a hit whatever order the folder is listed in.
    for (const auto& entry : fs::directory_iterator(backupFolder))
        kept |= entry.path().filename().string().rfind("settings_2012", 0) != 0 &&
                readAll(entry.path()).find("Value=\"-9\"") != std::string::npos;
    EXPECT_TRUE(kept) << "the user's settings went into the new backup";
    (void)before;
    const std::string written = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(written.find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"Wizard.Completed\" Type=\"0\" Value=\"1\""), std::string::npos);
    EXPECT_NE(written.find("\"Browser.Dir.Loops\" Type=\"3\" Value=\"" + (dir / "loops").string()), std::string::npos)
        << "the user's folders are kept: " << written;
    // The search text stops after -3, so decimals written behind it do not matter.
    EXPECT_NE(written.find("\"Mixer.Headroom\" Type=\"2\" Value=\"-3"), std::string::npos) << "the defaults' value";
    // 10^(-3/20) is 0.707946: the defaults reached the running mixer and not just the file.
    EXPECT_NEAR(headroomGain(app), 0.707946f, 1e-5) << "and applied";
    // The closing quote straight after the path is part of the search, so a second folder in the
    // list would make it fail.
    EXPECT_NE(written.find("\"Browser.Dir.Music\" Type=\"7\" Value=\"" + (dir / "home/Music/").string() + "\""),
              std::string::npos)
        << "the user's music folder is the only one";
}

TEST_F(SorvaneAppPreferencesTest, WithoutDefaultsNothingChangesAndTheResetSaysSo)
{
    writeFile(root / "Sorvane Settings.qsi", "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
                                             "<Entry Name=\"Mixer.Headroom\" Type=\"2\" Value=\"-9\"></Entry>\n");
    const std::string before = readAll(root / "Sorvane Settings.qsi");
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // Without default files both calls have to give up before they touch anything: the settings
    // file stays the same to the byte and not even a backup is made.
    EXPECT_FALSE(app.restoreDefaultSettings(0, true));
    EXPECT_FALSE(app.resetToDefaultSettings());
    EXPECT_EQ(readAll(root / "Sorvane Settings.qsi"), before);
    EXPECT_EQ(backups(), 0u);
    EXPECT_TRUE(app.posted.empty()) << "nothing applied: no audio setup asked for";

    // With the defaults there, and no audio device open: the audio setup.
    writeDefaults();
    // The same application succeeds once the files are there, so the failed tries left nothing
    // behind that blocks it.
    EXPECT_TRUE(app.resetToDefaultSettings());
    EXPECT_EQ(app.posted, std::vector<int32_t>{SorvaneApp::kCommandAudioSetup});
}

// A first start (no settings file): the defaults are due and restoring
// them clears the first-run flags.
TEST_F(SorvaneAppPreferencesTest, TheFirstRunFlagsClearOnceTheDefaultsAreRestored)
{
    writeDefaults();
    CommandNotingApp app;
    ASSERT_TRUE(app.startFolders() && app.startSettings());
    // No settings file was written in this test, which is what makes the defaults due.
    EXPECT_TRUE(app.settingsNeedDefaults());
    ASSERT_TRUE(app.restoreDefaultSettings(0, false));
    EXPECT_FALSE(app.settingsNeedDefaults());
    EXPECT_EQ(backups(), 0u);
    EXPECT_TRUE(fs::exists(root / "Sorvane Settings.qsi"));
}

// A start in the program's order (the effects manager and the kept controls
// registered, the settings file read, its settings applied): the stored
// effect list comes back as the selectors' range and labels, and each unit's
// stored position survives the selectors' start-up range of 0..1. A list
// entry the catalogue lacks is dropped, and the positions, which meant the
// list as stored, fall back to "no Effect".
TEST_F(SorvaneAppPreferencesTest, AStartBringsBackTheEffectListWithTheUnitsPositionsAndLabels)
{
    // Type 5 holds a list in one value, its items parted by semicolons: effect types for the
    // selection, one position per unit for the selectors.
    const auto entry = [](const char* name, const std::string& value) {
        return std::string("<Entry Name=\"") + name + "\" Type=\"5\" Value=\"" + value + "\"></Entry>\n";
    };
    // Positions count from 1, and 0 means no effect. In the first row, list 17;13, position 2 is
    // type 13. In the last, position 2 meant 13 in 999;13;19, but once 999 is dropped it would
    // mean 19. The position therefore goes to 0 instead of choosing another effect.
    const struct {
        const char* what;
        const char* list;
        const char* single;
        const char* slot1;
        std::vector<int32_t> kept;
        int32_t single0, slot1unit1;
    } cases[] = {
        {"two types, the second chosen", "17;13", "2;0;1;0", "0;2;0;0", {17, 13}, 2, 2},
        {"one type", "13", "1;0;0;0", "0;1;0;0", {13}, 1, 1},
        {"no list: nothing to choose", nullptr, "2;0;0;0", "0;1;0;0", {}, 0, 0},
        {"an unknown type dropped", "999;13;19", "2;0;0;0", "0;3;0;0", {13, 19}, 0, 0},
    };
    // The manager is the process's: each case starts as a fresh process.
    const auto forget = [] { EffectsManager::instance().setSelection({}); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        writeFile(root / "Sorvane Settings.qsi", std::string("<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n") +
                                                     (c.list ? entry("Audio.FX.Selection", c.list) : std::string()) +
                                                     entry("Status.Effect Select", c.single) +
                                                     entry("Status.Effect 1 Select", c.slot1));
        CommandNotingApp app;
        app.registerEffectsSettings();
        app.registerPersistentControls();
        ASSERT_TRUE(app.startFolders() && app.startSettings());
        ASSERT_TRUE(app.applyPreferences(*app.getSettings(), true));
        EXPECT_EQ(EffectsManager::instance().selection(), c.kept);
        ControlManager& controls = *app.getControls();
        // All four selectors share the one list, so each must allow positions up to its length: 2
        // for two types, 0 when there is nothing to choose.
        for (int32_t id : {329, 330, 331, 332}) {
            const Control* select = controls.control(id);
            ASSERT_NE(select, nullptr) << id;
            EXPECT_EQ(select->maxValue().toInt(), int32_t(c.kept.size())) << id;
            for (size_t p = 0; p < c.kept.size(); ++p)
                EXPECT_EQ(select->labelText(int32_t(p + 1)), EffectsManager::instance().nameForType(c.kept[p])) << id;
        }
        EXPECT_EQ(controls.control(329)->currentValue(0).toInt(), c.single0);
        // The second number of the stored value belongs to unit 1: 0;2;0;0 gives position 2 there.
        EXPECT_EQ(controls.control(330)->currentValue(1).toInt(), c.slot1unit1);
        // Position 0 has no type, and subtracting 1 from it would index outside the list.
        if (c.single0 > 0) {
            EXPECT_EQ(EffectsManager::instance().typeAtPosition(c.single0), c.kept[size_t(c.single0 - 1)]);
        }
        closeLog();
    }
    // Leaves the manager without a selection, so tests that run later in the process do not
    // inherit the last row's types.
    forget();
}
