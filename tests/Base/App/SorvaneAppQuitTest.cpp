// Quitting a started application without a display: who may stop it, what
// the user is asked, what is saved (and what not), and the exit's steps for
// the objects a start without devices has.

#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/MixRecording.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadOnlyFolders.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Hcy::GP::String;

namespace {

// Answers each dialog from a script (Yes, No, ...), the dialog's own
// default once the script is used up; keeps what was shown.
class ScriptedPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        types.push_back(dialog.type());
        if (!answers.empty()) {
            result = answers.front();
            answers.pop_front();
        } else {
            result = dialog.acceptResult();
        }
        return true;
    }
    std::deque<int32_t> answers;
    std::vector<std::string> texts;
    std::vector<int32_t> types;
};

// The application with its shut-down steps noted, in order.
class RecordingApp : public SorvaneStudioAppLinux {
public:
    void onShutDownStep(const char* step) override
    {
        steps.emplace_back(step);
        if (whenStep) whenStep(step);
        SorvaneStudioAppLinux::onShutDownStep(step);
    }
    std::vector<std::string> steps;
    std::function<void(const std::string&)> whenStep;
};

class VetoingSink : public IAppBaseSink {
public:
    void queryQuit(bool& mayQuit) override
    {
        ++asked;
        mayQuit = false;
    }
    void onAppQuit() override { ++told; }
    int asked = 0;
    int told = 0;
};

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t filesIn(const fs::path& folder)
{
    if (!fs::is_directory(folder)) return 0;
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class SorvaneAppQuit : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        StringTable::loadDefaultTables(nullptr);
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir / "prefix").string()));
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Hcy::GP::Registry::open("SorvaneAppQuitTest", "SorvaneAppQuitTest");
        Hcy::GP::Registry::writeString("RootDirectory", Hcy::GP::W(root.string()), 0);
        fs::create_directories(root);
        setMessageDialogPresenter(&presenter);
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        invoker = std::make_unique<InvokeInGuiThread>();
        app = std::make_unique<RecordingApp>();
    }
    void TearDown() override
    {
        app.reset();
        invoker.reset();
        Hcy::UIA::destroyAsyncEventWindow();
        setMessageDialogPresenter(nullptr);
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
        Hcy::GP::setInstallPrefix(String());
    }
    // Started as far as a program without devices gets: folders, settings,
    // the collection loaded and the start completed. The files the start
    // left are then taken away, so that what is there afterwards was
    // written by the quit.
    void start()
    {
        ASSERT_TRUE(app->startFolders() && app->startSettings());
        ASSERT_TRUE(app->loadCollection());
        app->setStarted(true);
        presenter.texts.clear();
        fs::remove(settingsFile());
        fs::remove(root / "collection.kxl");
    }
    fs::path settingsFile() const { return root / "Sorvane Settings.qsi"; }
    bool savedAnything() const { return fs::exists(settingsFile()) || fs::exists(root / "collection.kxl"); }
    // A real track (two seconds of a quiet tone) loaded into the deck and
    // started; "Deck Play" reports it after the engine's control pass.
    void setDeckPlaying(int32_t deck)
    {
        const fs::path file = dir / "tone.wav";
        TestSupport::StereoSamples samples(2 * 44100 * 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float((i / 2) % 100) / 100.0f;
        ASSERT_TRUE(TestSupport::writeWav16(file.string(), samples, 44100));
        // A track of the application's collection, committed (the player
        // finds its file by the entry's location).
        LocationRegistry::instance().init();
        SmartPtr<ContentCollectionMgr> collection = app->getCollectionMgr();
        ASSERT_TRUE(collection);
        const Hcy::GP::FileName name(Hcy::GP::W(file.string()));
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, collection->getCollection(), name);
        made->asTrack()->setLocation(name, String());
        ASSERT_TRUE(collection->commitChange(made, 0));
        SmartPtr<ContentEntry> entry = collection->lookupEntry(made->getLocationId());
        ASSERT_TRUE(entry);
        auto* mixer = dynamic_cast<MixerDeck*>(app->mixerDeck());
        ASSERT_NE(mixer, nullptr);
        // The engine as a device's start leaves it (the decks need a rate).
        app->restartEngine(44100, 128, 0);
        auto& channel = static_cast<MixerDeckChannel&>(*mixer->getChannel(deck));
        ASSERT_TRUE(channel.loadTrack(MediaReference(entry), nullptr));
        // Play pressed (again until the player has opened the file, which
        // it does on its own thread) and engine blocks run as the audio
        // thread runs them, until the deck reports playing.
        Control* play = app->getControls()->control(EngineControl::kDeckPlay);
        ASSERT_TRUE(TestSupport::eventually([&] {
            play->setValue(deck, ControlValue::fromInt(1), true);
            app->getControls()->updateControls(ControlManager::kAudioList);
            app->updateBlock(128, 128.0 * 1000.0 / 44100.0);
            app->getControls()->updateControls(ControlManager::kAudioList);
            return play->currentValue(deck).toInt() == 1;
        }));
    }
    bool closeRequest()
    {
        bool allowed = true;
        EXPECT_TRUE(app->handleEvent(Hcy::UIA::EventQueryQuit, &allowed));
        return allowed;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    fs::path root = dir / "data";
    ScriptedPresenter presenter;
    std::unique_ptr<InvokeInGuiThread> invoker;
    std::unique_ptr<RecordingApp> app;
};

const char* kQuestion = "- decks are playing\n\nQuit Sorvane ?";

} // namespace

TEST_F(SorvaneAppQuit, NothingPlayingQuitsWithoutAskingAndSavesInOrder)
{
    start();
    EXPECT_TRUE(closeRequest());
    EXPECT_TRUE(presenter.texts.empty()) << "nobody asked";
    EXPECT_TRUE(app->hasQuit());
    // The steps of a program without devices or windows; full screen,
    // sinks and settings first, the registry last.
    const std::vector<std::string> expected = {"full screen left",
                                               "sinks told",
                                               "pending load into a stopped deck cancelled",
                                               "decks unloaded",
                                               "settings written",
                                               "settings version sink removed",
                                               "background tasks flushed",
                                               "collection stored",
                                               "list accessor stopped",
                                               "background jobs released",
                                               "history written",
                                               "collections released",
                                               "tick disabled",
                                               "registry values written"};
    EXPECT_EQ(app->steps, expected);
    EXPECT_NE(readAll(settingsFile()).find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(root / "collection.kxl"));
    EXPECT_FALSE(app->getCollectionMgr()) << "let go once stored";
    EXPECT_EQ(app->getScheduler(), nullptr) << "the background work is gone";
    EXPECT_FALSE(app->isTickEnabled());
    // The history held nothing: no file for it.
    EXPECT_EQ(filesIn(root / "History"), 0u);

    // Once: a second request saves nothing more.
    fs::remove(settingsFile());
    app->steps.clear();
    EXPECT_TRUE(closeRequest());
    EXPECT_TRUE(app->steps.empty());
    EXPECT_FALSE(fs::exists(settingsFile()));
}

// A history with an entry goes into its own file named by the quit's time.
TEST_F(SorvaneAppQuit, AHistoryWithAnEntryIsWrittenToADatedFile)
{
    start();
    SmartPtr<ContentCollectionMgr> history = app->getHistoryCollectionMgr();
    ASSERT_TRUE(history);
    const Hcy::GP::FileName name(Hcy::GP::W((dir / "played.wav").string()));
    SmartPtr<ContentEntry> played;
    createContentEntryOfKind(played, nullptr, ContentEntryTypeTrack, history->getCollection(), name);
    played->asTrack()->setLocation(name, String());
    ASSERT_TRUE(history->commitChange(played, 0));
    history->processCommits();

    EXPECT_TRUE(closeRequest());
    ASSERT_EQ(filesIn(root / "History"), 1u);
    const std::string file = fs::directory_iterator(root / "History")->path().filename().string();
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(history_\d{4}y\d{2}m\d{2}d_\d{2}h\d{2}m\d{2}s\.kxl)"))) << file;
    EXPECT_NE(readAll(root / "History" / file).find("<COLLECTION ENTRIES=\"1\">"), std::string::npos)
        << readAll(root / "History" / file);
}

TEST_F(SorvaneAppQuit, AVetoingSinkStopsTheQuitBeforeAnythingIsAskedOrSaved)
{
    start();
    setDeckPlaying(0);
    VetoingSink veto;
    app->getAppBaseSinks()->addSink(static_cast<IAppBaseSink*>(&veto));
    EXPECT_FALSE(closeRequest());
    EXPECT_EQ(veto.asked, 1);
    EXPECT_EQ(veto.told, 0);
    EXPECT_TRUE(presenter.texts.empty()) << "not asked while a sink vetoes";
    EXPECT_TRUE(app->steps.empty());
    EXPECT_FALSE(savedAnything());

    // Forced, the sinks are not asked.
    EXPECT_TRUE(app->requestQuit(true));
    EXPECT_EQ(veto.asked, 1);
    EXPECT_EQ(veto.told, 1) << "told of the quit";
    EXPECT_TRUE(presenter.texts.empty()) << "forced: no question either";
    EXPECT_TRUE(fs::exists(settingsFile()));
    app->getAppBaseSinks()->removeSink(static_cast<IAppBaseSink*>(&veto));
}

TEST_F(SorvaneAppQuit, APlayingDeckAsksOnceAndOnlyYesQuits)
{
    start();
    setDeckPlaying(2);
    presenter.answers = {MessageDialog::ResultNo};
    EXPECT_FALSE(closeRequest());
    ASSERT_EQ(presenter.texts.size(), 1u);
    EXPECT_EQ(presenter.texts[0], kQuestion);
    EXPECT_EQ(presenter.types[0], MessageDialog::TypeYesNo);
    EXPECT_FALSE(app->hasQuit());
    EXPECT_TRUE(app->steps.empty());
    EXPECT_FALSE(savedAnything()) << "No saves nothing";

    presenter.answers = {MessageDialog::ResultYes};
    EXPECT_TRUE(closeRequest());
    EXPECT_EQ(presenter.texts.size(), 2u);
    EXPECT_TRUE(app->hasQuit());
    EXPECT_TRUE(fs::exists(settingsFile()));
}

TEST_F(SorvaneAppQuit, LiveModeRefusesEvenWhenForced)
{
    start();
    app->setLiveMode(true);
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        presenter.texts.clear();
        app->setForcedQuit(forced);
        EXPECT_FALSE(closeRequest());
        ASSERT_EQ(presenter.texts.size(), 1u);
        EXPECT_EQ(presenter.texts[0], "Disable \"LIVE\" mode to quit Sorvane.");
        EXPECT_TRUE(app->steps.empty());
        EXPECT_FALSE(savedAnything());
    }
    app->setLiveMode(false);
    EXPECT_TRUE(closeRequest());
}

// Closed while the start is still under way (a prompt or the collection's
// progress open): agreed, but nothing stops under the start's feet; the
// exit after the loop saves.
TEST_F(SorvaneAppQuit, AQuitAgreedDuringTheStartIsLeftToTheExit)
{
    ASSERT_TRUE(app->startFolders() && app->startSettings());
    fs::remove(settingsFile());
    EXPECT_TRUE(closeRequest());
    EXPECT_FALSE(app->hasQuit());
    EXPECT_TRUE(app->steps.empty());
    EXPECT_FALSE(fs::exists(settingsFile()));
}

TEST_F(SorvaneAppQuit, AReadOnlyRootAfterTheStartQuitsCleanlyAndKeepsTheOldFiles)
{
    ASSERT_TRUE(app->startFolders() && app->startSettings());
    ASSERT_TRUE(app->loadCollection());
    app->setStarted(true);
    // What an earlier quit left, then the root is made read-only.
    std::ofstream(settingsFile()) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML>"
                                     "<SorvaneSettings></SorvaneSettings></HcyXML>\n";
    const std::string settingsBefore = readAll(settingsFile());
    ASSERT_TRUE(app->getCollectionMgr());
    std::ofstream(root / "collection.kxl") << "the collection of the last quit";
    std::vector<fs::path> folders{root};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(root)) before.push_back(entry.path());
    {
        TestSupport::ReadOnlyFolders readOnly(folders);
        if (!readOnly.usable()) GTEST_SKIP() << "the folders cannot be made read-only here";
        EXPECT_TRUE(app->requestQuit(false));
        EXPECT_TRUE(app->hasQuit());
        app->exit(true);
    }
    EXPECT_EQ(readAll(settingsFile()), settingsBefore) << "not half-written";
    EXPECT_EQ(readAll(root / "collection.kxl"), "the collection of the last quit");
    // The user is told, once, before the program ends: both files named.
    ASSERT_EQ(presenter.texts.size(), 1u);
    EXPECT_EQ(presenter.texts[0], "Your settings could not be saved to \"" + settingsFile().string() +
                                      "\". The file of the last save was kept; the settings changed since then are "
                                      "lost.\n\nYour collection could not be saved to \"" +
                                      (root / "collection.kxl").string() +
                                      "\". The file of the last save was kept; the changes made to the collection "
                                      "since then are lost.");
    std::vector<fs::path> after;
    for (const auto& entry : fs::recursive_directory_iterator(root)) after.push_back(entry.path());
    EXPECT_EQ(after, before) << "no temporary or partial file left";
}

TEST_F(SorvaneAppQuit, ExitSkipsWhatDoesNotExistAndWithoutAFullExitRunsOnlyTheLastSteps)
{
    start();
    EXPECT_TRUE(app->requestQuit(false));
    // No broadcast recorder, no recorder thread, no audio object, no
    // device-I/O manager: a start without devices.
    EXPECT_EQ(app->mixRecording().broadcast(), nullptr);
    EXPECT_FALSE(app->mixRecording().thread().isRunning());
    app->steps.clear();
    app->exit(true);
    const std::vector<std::string> expected = {"job thread queue stopped",
                                               "engine workers stopped",
                                               "file recorder stopped",
                                               "file recorder released",
                                               "job thread deleted",
                                               "layout manager shut down",
                                               "dialogs uninstalled",
                                               "main window shut down",
                                               "folder table released",
                                               "toolkit resources released",
                                               "toolkit exit"};
    EXPECT_EQ(app->steps, expected);

    // A start that failed: only the last steps.
    auto failed = std::make_unique<RecordingApp>();
    failed->exit(false);
    EXPECT_EQ(failed->steps, (std::vector<std::string>{"toolkit resources released", "toolkit exit"}));
}

// A "Load into Stopped Deck" still waiting when the quit begins is dropped
// before the decks are unloaded: the unload silences every deck, and the
// audio thread's next block would load the selection into one while the
// collection is stored. The engine's list accessor lets its lists go.
TEST_F(SorvaneAppQuit, AWaitingLoadIntoAStoppedDeckAndTheListAccessorEndBeforeTheDecksAreUnloaded)
{
    start();
    SmartPtr<ContentCollectionMgr> collection = app->getCollectionMgr();
    ASSERT_TRUE(collection);
    const SmartPtr<ContentList> list = collection->getListByName(u"$COLLECTION");
    RefPtr<ContentListAccessorBase> accessor = app->createListAccessor(list ? list : SmartPtr<ContentList>());
    accessor->setHistoryList(collection->getListByName(u"HISTORY"));
    app->setActiveListAccessor(accessor);
    app->armLoadRefused(0);
    app->setLoadNextRequest(true);
    bool waitingAtUnload = true;
    app->whenStep = [&](const std::string& step) {
        if (step == "decks unloaded") waitingAtUnload = app->loadNextRequest();
    };
    EXPECT_TRUE(closeRequest());
    EXPECT_FALSE(waitingAtUnload) << "cancelled before the decks were unloaded";
    EXPECT_FALSE(app->loadNextRequest());
    EXPECT_EQ(app->loadRefusedCountdown(0), 0);
    EXPECT_FALSE(app->activeListAccessor()) << "no command walks it any more";
    EXPECT_FALSE(accessor->getHistoryList()) << "its lists let go";
}

// A dialog whose loop is the test's: the close request comes while it runs.
class QuitInsideDialog : public SorvaneDialogBase {
public:
    std::function<void()> whileRunning;

protected:
    bool runWindow(const Hcy::UIA::WindowParams&) override
    {
        if (whileRunning) whileRunning();
        handleEvent(Hcy::UIA::EventWindowDestroyed, nullptr);
        return true;
    }
    void endLoop() override { ++loopsEnded; }

public:
    int32_t loopsEnded = 0;
};

// A quit asked for while a modal dialog runs is held back: the dialog ends
// with result 3 and nothing is saved under it; asked again once the
// dialog's loop has returned, the program quits.
TEST_F(SorvaneAppQuit, AQuitWhileADialogRunsEndsTheDialogAndQuitsAfterItsLoop)
{
    start();
    QuitInsideDialog dialog;
    bool allowedInside = true;
    dialog.whileRunning = [&] { allowedInside = closeRequest(); };
    EXPECT_FALSE(dialog.runModal(DialogCreationRecord()));
    EXPECT_FALSE(allowedInside);
    EXPECT_EQ(dialog.modalResult(), SorvaneDialogBase::kResultQuit);
    EXPECT_EQ(dialog.loopsEnded, 1);
    EXPECT_FALSE(app->hasQuit());
    EXPECT_FALSE(savedAnything()) << "nothing saved under the dialog";
    // The quit posted again, processed after the loop.
    EXPECT_TRUE(closeRequest());
    EXPECT_TRUE(app->hasQuit());
    EXPECT_TRUE(fs::exists(settingsFile()));
}
