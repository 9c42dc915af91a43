// The engine interface's accessors of the application: the members it
// hands out and the objects it asks, read from the real ones.

#include "tests/Base/App/AppDecksRig.h"
#include "tests/Base/App/AppShellRig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Base/App/MixRecording.h"
#include "Base/App/PreferencesPresenter.h"
#include "Base/App/StandardLists.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"

namespace {

using AppDecksTest::Rig;
using Hcy::UIA::PlatformKey;

// The keys a test holds down.
class HeldKeys : public Hcy::UIA::KeyStateSource {
public:
    explicit HeldKeys(std::set<PlatformKey> keys) : m_keys(std::move(keys)) {}
    // The set is fixed at construction, so a different combination of keys needs a new HeldKeys.
    bool isDown(PlatformKey key) const override { return m_keys.count(key) != 0; }

private:
    std::set<PlatformKey> m_keys;
};

// The application without a desktop: what it would have opened.
class OpeningApp : public SorvaneAppLinux {
public:
    bool openWithDesktop(const std::string& target) override
    {
        // The target is recorded before the answer is given, so a start that is made to fail still
        // leaves its entry in `opened`.
        opened.push_back(target);
        return answer;
    }
    std::vector<std::string> opened;
    bool answer = true;
};

// Both overrides do nothing, because the test needs a presenter only for its address, to compare
// with what the application hands back.
struct NoPreferences : PreferencesPresenter {
    void show(bool) override {}
    void selectPage(int32_t) override {}
};

// Writes one key of its own when the application collects the settings.
struct CollectedSink : IAppBaseSink {
    // Counts the calls to writeSettings, which lets the test tell a plain request for the store
    // from one that collects.
    int32_t rounds = 0;
    void writeSettings(SettingsStore& store) override
    {
        ++rounds;
        store.setValue("Recording.Prefix", SettingValue(Hcy::GP::String(u"collected")), true);
    }
};

} // namespace

TEST(AppEngineAccessors, ModifierKeysCountSuperOnlyWithShiftCtrlOrAlt)
{
    using namespace Hcy::UIA;
    // Each row pairs the held keys with the exact mask. Control with the left Super key gives
    // 0x20000000 | 0x01000000 = 0x21000000, while either Super key alone, or both together, gives
    // 0.
    const struct {
        std::set<PlatformKey> held;
        uint32_t expected;
    } cases[] = {
        {{}, 0},
        {{PlatformKey::SuperLeft}, 0},
        {{PlatformKey::SuperLeft, PlatformKey::SuperRight}, 0},
        {{PlatformKey::Control, PlatformKey::SuperLeft}, ModifierCtrl | ModifierSuper},
        {{PlatformKey::Alt, PlatformKey::SuperRight}, ModifierAlt | ModifierSuper},
        {{PlatformKey::Shift}, ModifierShift},
        {{PlatformKey::Shift, PlatformKey::Control, PlatformKey::Alt}, ModifierShift | ModifierCtrl | ModifierAlt},
        // Mouse buttons are no modifiers.
        {{PlatformKey::MouseLeft, PlatformKey::SuperLeft}, 0},
    };
    // The table above is written with these constants, so a changed value would pass there
    // unnoticed; the literals here pin the bits themselves.
    EXPECT_EQ(ModifierShift, 0x10000000u);
    EXPECT_EQ(ModifierCtrl, 0x20000000u);
    EXPECT_EQ(ModifierAlt, 0x40000000u);
    EXPECT_EQ(ModifierSuper, 0x01000000u);
    for (const auto& c : cases) {
        HeldKeys keys(c.held);
        // The source is handed over by address and `keys` lives for one round of the loop, so it
        // has to be taken out again before the round ends.
        setKeyStateSource(&keys);
        EXPECT_EQ(SorvaneApp::getModifierKeys(), c.expected) << "keys held: " << c.held.size();
        setKeyStateSource(nullptr);
    }
    EXPECT_EQ(SorvaneApp::getModifierKeys(), 0u) << "no keyboard known";
}

TEST(AppEngineAccessors, StandardListsComeFromTheMainCollectionByName)
{
    Rig rig;
    SorvaneApp& app = rig.app;
    EXPECT_FALSE(app.getRecordingsList()) << "the collection has no standard lists yet";
    EXPECT_FALSE(app.getDynamicLoopsList());

    createStandardLists(*rig.app.collection);
    // The getters are kept as member pointers so that the same table can be walked twice: once
    // with the collection in place and once after it is gone.
    const struct {
        SmartPtr<ContentList> (SorvaneApp::*get)();
        const char16_t* name;
    } cases[] = {
        {&SorvaneApp::getRecordingsList, u"_RECORDINGS"},
        {&SorvaneApp::getLoopsList, u"_LOOPS"},
        {&SorvaneApp::getDynamicTracksList, u"$DYNAMICTRACKS"},
        {&SorvaneApp::getDynamicLoopsList, u"$DYNAMICLOOPS"},
    };
    // Collects the distinct pointers; two getters returning the same list would leave fewer than
    // four.
    std::set<ContentList*> seen;
    for (const auto& c : cases) {
        const SmartPtr<ContentList> list = (app.*c.get)();
        ASSERT_TRUE(list) << Hcy::GP::toUtf8(c.name);
        // Compares addresses, not contents: the getter must hand out the very list the collection
        // finds under that name.
        EXPECT_EQ(list.get(), rig.app.collection->getListByName(c.name).get()) << Hcy::GP::toUtf8(c.name);
        seen.insert(list.get());
    }
    EXPECT_EQ(seen.size(), 4u) << "four different lists";

    // The collection going (quit) leaves none to hand out.
    const SmartPtr<ContentCollectionMgr> kept = rig.app.collection;
    // `kept` holds a reference, so clearing the member does not destroy the collection, and the
    // rig gets it back after the loop.
    rig.app.collection = nullptr;
    for (const auto& c : cases) EXPECT_FALSE((app.*c.get)()) << Hcy::GP::toUtf8(c.name);
    rig.app.collection = kept;
}

TEST(AppEngineAccessors, MembersAndForwardsAnswerFromTheRealObjects)
{
    Rig rig;
    SorvaneApp& app = rig.app;

    // One timecode input per deck, none beyond.
    std::set<TimecodeInput*> inputs;
    // The set drops repeats, so a size of 4 proves that no two decks share an input. Indices 4 and
    // -1 lie just outside the range at either end and must give null.
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_NE(app.getTimecodeInput(deck), nullptr) << deck;
        inputs.insert(app.getTimecodeInput(deck));
    }
    EXPECT_EQ(inputs.size(), 4u);
    EXPECT_EQ(app.getTimecodeInput(4), nullptr);
    EXPECT_EQ(app.getTimecodeInput(-1), nullptr);

    // "Master Tempo" at index 0.
    rig.setFloat(EngineControl::kMasterTempo, 0, 128.5f);
    EXPECT_FLOAT_EQ(app.getMasterTempo(), 128.5f);

    // The refused-load cell of a deck, armed, read and cleared.
    app.armLoadRefused(2);
    EXPECT_EQ(app.loadRefusedCountdown(2), SorvaneApp::kLoadRefusedTicks);
    EXPECT_EQ(app.loadRefusedCountdown(1), 0);
    app.clearLoadRefusedCountdown(2);
    EXPECT_EQ(app.loadRefusedCountdown(2), 0);

    EXPECT_EQ(app.mixerDeck(), &rig.mixer());
    EXPECT_FALSE(SorvaneApp::isPreviewOnFirstDeck());

    // The recorders: the file recorder always, the broadcast recorder once
    // made.
    EXPECT_EQ(app.getAudioRecorder(), &app.mixRecording().recorder());
    EXPECT_EQ(app.getBroadcastRecorder(), nullptr);
    // The recorder comes back by reference, and the accessor must then return that object's
    // address, where it returned null a moment before.
    BroadcastStorageAudioRecorder& broadcast = app.mixRecording().createBroadcastRecorder();
    EXPECT_EQ(app.getBroadcastRecorder(), &broadcast);

    EXPECT_EQ(app.getPreferencesDialog(), nullptr);
    NoPreferences preferences;
    app.setPreferencesPresenter(&preferences);
    EXPECT_EQ(app.getPreferencesDialog(), &preferences);
    // `preferences` is declared after the rig and so is destroyed first; the application must not
    // be left pointing at it.
    app.setPreferencesPresenter(nullptr);

    // No display in this test: the cursor set stays empty.
    app.copyCursorSet();
    for (unsigned long cursor : app.getCursorSet()) EXPECT_EQ(cursor, 0ul);
}

TEST(AppEngineAccessors, SettingsAreCollectedOnlyWhenAsked)
{
    initSettingsRegistry();
    SorvaneAppLinux app;
    CollectedSink sink;
    // Registered by address. The sink is destroyed before the application, being declared after
    // it, which is why the test removes it at the end.
    app.getAppBaseSinks()->addSink(static_cast<IAppBaseSink*>(&sink));

    SettingsStore* plain = app.getSettings(false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(sink.rounds, 0);
    SettingValue before;
    // The result is ignored on purpose: whether the key exists yet does not matter, only that it
    // does not already hold the sink's text.
    plain->getValue("Recording.Prefix", before);
    EXPECT_NE(before.text(), u"collected");

    SettingsStore* collected = app.getSettings(true);
    EXPECT_EQ(collected, plain) << "the same store, filled in";
    EXPECT_EQ(sink.rounds, 1);
    SettingValue value;
    ASSERT_TRUE(collected->getValue("Recording.Prefix", value));
    EXPECT_EQ(value.text(), u"collected");
    // The sink writes only "Recording.Prefix", so this key must have come into the store by
    // another way.
    EXPECT_TRUE(collected->holds("TimeStretch.Quality"));

    app.getAppBaseSinks()->removeSink(static_cast<IAppBaseSink*>(&sink));
}

TEST(AppEngineAccessors, RunProgramHandsTheTextToTheDesktopAsUtf8)
{
    OpeningApp app;
    EXPECT_TRUE(app.runProgram(u"https://example.org/caf\u00e9?a=1&b=2"));
    // From here the desktop refuses, and runProgram has to pass that refusal on as its own result.
    app.answer = false;
    EXPECT_FALSE(app.runProgram(u"/home/dj/Music/Sorvane/Manual \u00e9t\u00e9.pdf")) << "a failed start is told";
    ASSERT_EQ(app.opened.size(), 2u);
    // U+00E9 becomes the two bytes C3 A9, while "?", "&" and, in the next text, the blank arrive
    // unescaped. A hex escape in a literal runs on as long as hex digits follow, so take care when
    // changing the letter after one.
    EXPECT_EQ(app.opened[0], "https://example.org/caf\xC3\xA9?a=1&b=2");
    EXPECT_EQ(app.opened[1], "/home/dj/Music/Sorvane/Manual \xC3\xA9t\xC3\xA9.pdf");
}

namespace {

// A main window without a display that keeps the commands it receives and
// passes them on to the application, as the frame window does.
class CommandWindow : public Hcy::UIA::PopupWindow {
public:
    explicit CommandWindow(Hcy::UIA::Application& app) : m_app(app)
    {
        // The headless backend has to be chosen before the window is created, or creating it would
        // go to the X11 backend. The destructor selects X11 again, whatever was set before.
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::Headless);
        Hcy::UIA::registerWindowClasses();
        create(Hcy::UIA::WindowParams());
    }
    ~CommandWindow() override { Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11); }
    bool handleEvent(int32_t type, void* event) override
    {
        // The cast below holds only for a command, whose event points to an int32_t id; other
        // types are refused before the pointer is read.
        if (type != Hcy::UIA::EventCommand) return false;
        // Noted before the dispatch, so a command the application does not consume is kept as
        // well.
        received.push_back(*static_cast<const int32_t*>(event));
        return m_app.dispatchEvent(type, event);
    }
    std::vector<int32_t> received;

private:
    Hcy::UIA::Application& m_app;
};

} // namespace

using AppEngineCommands = AppShellTest::Rig;

// The engine interface's commands (the audio-interface control's device
// question among them) reach the main window and, through it, the
// application's command handler.
TEST_F(AppEngineCommands, PostedCommandReachesTheMainWindowAndTheApplication)
{
    IAppBase& engineInterface = *app;
    engineInterface.postCommand(SorvaneApp::kCommandStoreCollection); // no main window: dropped
    // Runs the queue while there is still no main window, so that nothing left over from the first
    // command can reach the window set below.
    Hcy::UIA::processPendingEvents();

    CommandWindow window(*app);
    app->setMainWindow(&window);
    engineInterface.postCommand(SorvaneApp::kCommandRadioNotPossible);
    EXPECT_TRUE(messages.texts.empty()) << "posted, not handled at once";
    Hcy::UIA::processPendingEvents();
    // Comparing the whole vector also shows that the earlier store command was not kept back and
    // delivered late.
    EXPECT_EQ(window.received, std::vector<int32_t>({SorvaneApp::kCommandRadioNotPossible}));
    EXPECT_EQ(messages.texts.size(), 1u) << "the application showed its message";
    // The application belongs to the fixture and outlives the local window, so its pointer is
    // cleared before the window is destroyed.
    app->setMainWindow(nullptr);
}
