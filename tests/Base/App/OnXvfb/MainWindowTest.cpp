// The application's main window on an X server of the test's own: its menu
// bar drawn at the top, and a user who chooses File, Exit ends the program
// as closing the window would.

#include "Base/App/AppPanelEngine.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/FocusForms.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/PopupMenu.h"
#include "Base/App/MainMenu.h"
#include "Base/App/ViewControls.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/Scheduler.h"
#include "Base/App/MixRecording.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/StringTables.h"
#include "Base/App/Splash.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameFontScheme.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/App/AppPreferenceTargets.h"
#include "Base/App/PreferenceApplier.h"

#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/uia/MillisecondClock.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"
#include "tests/Base/App/OnXvfb/AppOnXvfbRig.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

namespace {

using AppOnXvfb::AnsweringPresenter;

// The program as it starts, with the test's presenter answering its
// messages in place of the drawn dialogs.
class AnsweredApp : public SorvaneAppLinux {
public:
    void installDialogs() override {}
};

class MainWindowOnXvfb : public AppOnXvfb::Fixture {
protected:
    // The application made and installed: its init runs (the start-up).
    bool start(const std::function<void(SorvaneAppLinux&)>& beforeInit = {})
    {
        if (!connect()) return false;
        app = new AnsweredApp;
        if (beforeInit) beforeInit(*app);
        return module.setApplication(app);
    }
    void clickAt(const Hcy::UIA::WindowBase& window, Hcy::UIA::Point point)
    {
        window.clientToScreen(point);
        TestSupport::XTestHand hand(server->display());
        hand.moveTo(point.x, point.y);
        hand.click(1);
    }
    static Hcy::UIA::Point centre(const Hcy::UIA::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    SorvaneAppLinux* app = nullptr;
};

} // namespace

TEST_F(MainWindowOnXvfb, FileExitChosenByTheUserEndsTheProgramAsClosingTheWindowWould)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    FrameWindow* window = app->mainFrame();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app->Hcy::UIA::Application::getMainWindow(), window) << "the application's main window";
    EXPECT_TRUE(window->getCaptureOnButton());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<IAppBase*>(app)->getMainWindow()), window->getNativeHandle())
        << "a device's control panel opens over it";
    MenuBarStrip& strip = window->menuBar();
    ASSERT_EQ(strip.titleCount(), 3);
    EXPECT_EQ(strip.titleText(0), u"File");
    EXPECT_EQ(strip.titleText(1), u"View");
    EXPECT_EQ(strip.titleText(2), u"Help");

    // The strip on the screen: the titles' text is drawn over the strip.
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        Hcy::UIA::DETAIL::processDisplayEventsX11();
        XSync(Hcy::UIA::displayX11(), False);
        const Hcy::UIA::Rect help = strip.titleRect(2);
        TestSupport::XScreenshot shot(server->display(), window->getNativeHandle(), help.left, help.top,
                                      help.width(), help.height());
        if (!shot.valid()) return false;
        std::set<uint32_t> colours;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
        return colours.size() > 3;
    }));

    clickAt(*window, centre(strip.titleRect(0)));
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        return strip.openPopup() && strip.openPopup()->separateWindow() &&
               strip.openPopup()->separateWindow()->isVisible();
    }));
    Hcy::TKL::PopupMenu& file = *strip.openPopup();
    ASSERT_EQ(file.itemCount(), 5u);
    EXPECT_EQ(file.item(4)->text, u"Exit");
    EXPECT_EQ(MenuBarStrip::commandOf(file, 4), MainMenu::kExit);
    EXPECT_FALSE(app->isQuitRequested());

    // The menu's rows are in screen coordinates, its window's corner at
    // the menu's.
    const Hcy::UIA::Rect exit = file.itemRect(4);
    const Hcy::UIA::Rect menu = file.menuRect();
    clickAt(*file.separateWindow(), centre(Hcy::UIA::Rect{exit.left - menu.left, exit.top - menu.top,
                                                          exit.right - menu.left, exit.bottom - menu.top}));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return app->isQuitRequested(); }));
    EXPECT_EQ(window->getImpl(), nullptr) << "the main window was closed";
    EXPECT_EQ(app->Hcy::UIA::Application::getMainWindow(), nullptr);
}

TEST_F(MainWindowOnXvfb, TheSplashShowsOverTheMainWindowAndClosesWhenStartedAndShownLongEnough)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    FrameWindow* window = app->mainFrame();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(app->splash(), nullptr) << "shown once the main window was made";
    Hcy::TKL::SplashDialog2& splash = *app->splash();
    ASSERT_TRUE(splash.isShown());
    EXPECT_TRUE(splash.resources().isInitialised()) << "its own pictures and fonts, index 8000";
    Hcy::TKL::Form& form = splash.form();
    EXPECT_EQ(form.resourceId(), Splash::kFormId);
    Hcy::GP::String version;
    module.readFileVersion(version);
    ASSERT_FALSE(version.empty());
    ASSERT_NE(form.findLabelControl(2), nullptr);
    EXPECT_EQ(form.findLabelControl(2)->textPanel().text(), version);
    EXPECT_EQ(form.findLabelControl(4)->textPanel().fontId(), Splash::kSplashFont);
    EXPECT_EQ(form.findLabelControl(6)->textPanel().fontId(), Splash::kSplashFont);
    EXPECT_EQ(form.background().pictureId(), Splash::kSplashPicture);
    EXPECT_EQ(form.findLabelControl(1)->textPanel().pictureId(), Splash::kOverlayPicture);
    EXPECT_TRUE(form.findLabelControl(1)->isVisible());

    // Centred over the main window.
    Hcy::UIA::Rect main, shown;
    window->getRect(main, false);
    splash.getRect(shown, false);
    EXPECT_LE(std::abs((main.left + main.right) - (shown.left + shown.right)), 1);
    EXPECT_LE(std::abs((main.top + main.bottom) - (shown.top + shown.bottom)), 1);

    // The screen shows the splash alone, as composed.
    Hcy::UIA::Size size;
    splash.getSize(size, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        Hcy::UIA::DETAIL::processDisplayEventsX11();
        XSync(Hcy::UIA::displayX11(), False);
        TestSupport::XScreenshot shot(server->display(), splash.getNativeHandle(), 0, 0, size.width, size.height);
        if (!shot.valid()) return false;
        const Hcy::UIA::Picture& buffer = splash.formManager()->backBuffer();
        std::vector<uint32_t> expected;
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x) expected.push_back(buffer.pixel(x, y));
        return shot.differences(expected.data(), size.width).empty();
    }));
    TestSupport::XScreenshot top(server->display(), splash.getNativeHandle(), 0, 0, size.width, size.height);
    std::set<uint32_t> colours;
    for (int y = 0; y < size.height; y += 7)
        for (int x = 0; x < size.width; x += 7) colours.insert(top.pixel(x, y));
    EXPECT_GT(colours.size(), 4u) << "a picture, not an empty window";

    // It stays until start-up has completed and it was visible 2000 ms,
    // counted from its showing (the start after it may take longer on a busy
    // machine).
    const int64_t shownAt = splash.shownAt();
    ASSERT_GE(shownAt, 0);
    EXPECT_FALSE(splash.closeIfDue(false, shownAt + 60000));
    EXPECT_FALSE(splash.closeIfDue(true, shownAt + Hcy::TKL::SplashDialog2::kMinimumVisibleMs - 1));
    EXPECT_TRUE(splash.isShown());
    EXPECT_TRUE(splash.closeIfDue(true, shownAt + Hcy::TKL::SplashDialog2::kMinimumVisibleMs));
    EXPECT_FALSE(splash.isShown());
    EXPECT_EQ(splash.getImpl(), nullptr) << "its window is gone";
    EXPECT_TRUE(window->isVisible());
}

// The start goes on on the GUI thread right after the splash shows: the
// splash is on the screen, painted, before the loop has run once more.
TEST_F(MainWindowOnXvfb, TheSplashIsPaintedAsItShowsWithoutTheLoop)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Splash splash(0);
    ASSERT_TRUE(splash.show(nullptr));
    // No event of ours is handled from here on: the server has what it was
    // sent, and another connection looks.
    XSync(Hcy::UIA::displayX11(), False);
    Hcy::UIA::Size size;
    splash.getSize(size, true);
    TestSupport::XScreenshot shot(server->display(), splash.getNativeHandle(), 0, 0, size.width, size.height);
    ASSERT_TRUE(shot.valid());
    const Hcy::UIA::Picture& buffer = splash.formManager()->backBuffer();
    std::vector<uint32_t> expected;
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x) expected.push_back(buffer.pixel(x, y));
    EXPECT_TRUE(shot.differences(expected.data(), size.width).empty()) << "the splash as composed, not a blank window";
}

TEST_F(MainWindowOnXvfb, WithoutAnOverlayPictureTheSplashHidesItsLabel)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Splash splash(0);
    ASSERT_TRUE(splash.show(nullptr));
    EXPECT_FALSE(splash.form().findLabelControl(Splash::kOverlayLabel)->isVisible());
    Hcy::UIA::Rect shown;
    splash.getRect(shown, false);
    const Hcy::UIA::Rect work = Hcy::UIA::getWorkArea();
    EXPECT_LE(std::abs((work.left + work.right) - (shown.left + shown.right)), 1) << "centred on the screen";
}

// The application's start-up as the program runs it, then the collection's
// load completing it: the main window with its menu bar shown under the
// splash, the services of the start running, the device of the settings
// (tests name the null device) opened once and the engine's blocks
// advancing; the splash goes once the start has completed and it was
// visible long enough.
TEST_F(MainWindowOnXvfb, TheStartUpBringsUpTheWindowAndItsServicesAndTheLoadCompletesIt)
{
    const std::filesystem::path rootDir = dir / "data";
    if (!start([](SorvaneAppLinux& a) { a.audioSettings().setDeviceName(u"Null audio device"); }))
        GTEST_SKIP() << "Xvfb unavailable";
    EXPECT_EQ(app->getBaseTick(), 20);
    EXPECT_EQ(app->getName(), u"Sorvane");
    ASSERT_NE(LayoutManager::instance(), nullptr);
    EXPECT_EQ(Hcy::GP::toUtf8(LayoutManager::instance()->layoutsFile().fullPath()),
              rootDir.string() + "/Sorvane Layouts.xml");
    EXPECT_EQ(Hcy::GP::toUtf8(LayoutManager::instance()->factoriesFile().fullPath()),
              rootDir.string() + "/Sorvane LayoutFactories.xml");
    FrameWindow* window = app->mainFrame();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The main form is form 117, its template sub-form made by the toolkit.
    EXPECT_EQ(app->getMainWindowElement(), window->getMainElement());
    EXPECT_EQ(window->getMainElement()->resourceId(), 117);
    ASSERT_NE(window->getMainElement()->templateControl(), nullptr);
    EXPECT_EQ(window->getMainElement()->templateControl()->typeName(), "SubForm");
    EXPECT_NE(app->getMenuBar(), 0u);
    EXPECT_EQ(window->menuBar().titleCount(), 3);
    ASSERT_NE(app->splash(), nullptr);
    EXPECT_TRUE(app->splash()->isShown());
    EXPECT_NE(InvokeInGuiThread::instance(), nullptr);
    EXPECT_NE(app->mixRecording().broadcast(), nullptr);
    EXPECT_TRUE(app->mixRecording().thread().isRunning());
    ASSERT_NE(app->getAudio(), nullptr);
    EXPECT_TRUE(static_cast<MixerDeck*>(app->mixerDeck())->isWired()) << "the decks render into the mixer's graph";
    EXPECT_FALSE(app->getAudio()->isDeviceRunning()) << "the device opens once the start has completed";
    EXPECT_TRUE(app->isTickEnabled());
    EXPECT_FALSE(app->isStarted());
    EXPECT_TRUE(std::filesystem::is_directory(rootDir / "Stripes"));
    EXPECT_TRUE(std::filesystem::is_directory(rootDir / "Transients"));
    EXPECT_NE(app->deviceIOManager(), nullptr);
    EXPECT_TRUE(app->volumeNotificationsRegistered());
    ASSERT_NE(app->getScheduler(), nullptr);
    EXPECT_FALSE(app->getScheduler()->isRunning()) << "the background jobs wait for the start to complete";
    // The application's control types reached the form factory and the
    // command categories the control table.
    EXPECT_NE(Hcy::TKL::createControl("Sorvane.ScopeXY"), nullptr);
    EXPECT_EQ(app->getControls()->categoryCount(), 295u);
    // The panel forms' engine: made with the window, which hands it to its
    // panels and its tooltip table, and reaching the application's control
    // table, resources, observer list and (once made) main collection.
    PanelEngine* engine = app->panelEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(window->panelEngine(), engine);
    EXPECT_EQ(window->tooltips().engine(), engine);
    EXPECT_EQ(engine->panelControls(), app->getControls());
    EXPECT_EQ(engine->panelResources(), app->getResourceManager());
    EXPECT_EQ(engine->panelEngineSinks(), app->getAppBaseSinks());
    ASSERT_NE(app->getCollectionMgr(), nullptr);
    EXPECT_EQ(engine->panelCollection().get(), app->getCollectionMgr().get());
    EXPECT_TRUE(engine->hasMixerDeck());
    // "Tool Tips Toggle": registered with the window, on by default (its
    // changes reach the tooltips once the ticks run, below).
    Control* toggle = app->getControls()->control(ViewControls::kToolTipsToggle);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->name(), u"Tool Tips Toggle");
    EXPECT_EQ(toggle->channelCount(), 1u);
    EXPECT_EQ(toggle->currentValue(0).payload.i, 1);
    EXPECT_EQ(toggle->maxValue().payload.i, 1);
    EXPECT_TRUE(PanelFormManager::tooltipsSwitchedOn());
    Hcy::UIA::DETAIL::processDisplayEventsX11();
    XSync(Hcy::UIA::displayX11(), False);
    EXPECT_EQ(TestSupport::XTestHand(server->display()).topmost(), app->splash()->getNativeHandle())
        << "the splash above the main window";

    int32_t loaded = SorvaneApp::kCommandCollectionLoaded;
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    EXPECT_TRUE(app->isStarted());
    EXPECT_TRUE(app->getAudio()->isDeviceRunning());
    EXPECT_EQ(app->deviceStart().runningDevice(), u"Null audio device");
    EXPECT_TRUE(app->getScheduler()->isRunning());
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return app->getAudio()->engineFramesTotal() > 44100; },
                                       std::chrono::seconds(30)))
        << "the engine runs on the null device";

    // The audio-thru side: the running device, the current profile's deck
    // routing and the device's output names reach the deck panels; while an
    // interface with direct-through switches is active (its facade sets
    // "Device Direct Thru Possible"; the null device has none), a deck's
    // focus menu offers the thru rows.
    EXPECT_TRUE(engine->panelAudioRunning());
    app->audioSettings().setOutputChannel(2, 2);
    app->audioSettings().setOutputChannel(3, 3);
    app->audioSettings().setInputChannel(2, 0);
    std::vector<int32_t> outputs, inputs;
    ASSERT_TRUE(engine->panelDeckRouting(outputs, inputs));
    ASSERT_EQ(outputs.size(), 12u);
    ASSERT_EQ(inputs.size(), 12u);
    EXPECT_EQ(outputs[2], 2);
    EXPECT_EQ(outputs[3], 3);
    EXPECT_EQ(inputs[2], 0);
    Hcy::GP::String deviceName;
    app->getAudio()->interface().getOutputChannelName(2, deviceName);
    EXPECT_EQ(engine->panelOutputChannelName(2), deviceName) << "the name the device gives its output";
    EXPECT_TRUE(engine->panelOutputChannelName(-1).empty());
    Control* thruPossible = app->getControls()->control(SorvaneApp::kDirectThruPossibleControl);
    ASSERT_NE(thruPossible, nullptr);
    EXPECT_EQ(thruPossible->currentValue(0).toInt(), 0) << "the null device has no direct-through switches";
    ASSERT_TRUE(thruPossible->setValue(0, ControlValue::fromInt(1), true)) << "as an active facade sets it";
    {
        DirectThruForm thru(engine, 1, 3);
        thru.rebuildMenu();
        ASSERT_NE(thru.menuWidget(), nullptr);
        const Hcy::TKL::PopupMenu& menu = thru.menuWidget()->popupMenu();
        int32_t thruRows = 0;
        for (size_t i = 0; i < menu.itemCount(); ++i) {
            const int32_t row = menu.getItemData(int32_t(i));
            if (row >= 0 && size_t(row) < FocusBaseForm::menuRows().size() &&
                FocusBaseForm::menuRows()[size_t(row)].control == DeckControl::kDirectThruSoftwareState)
                ++thruRows;
        }
        EXPECT_EQ(thruRows, 2) << "\"Direct Thru\" and \"Enable Deck\"";
    }

    // A later load does not run the first start's part again.
    app->audioSettings().setDeviceName(u"A Card Unplugged");
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    EXPECT_EQ(app->deviceStart().runningDevice(), u"Null audio device");

    // The ticks run: a change of "Tool Tips Toggle" reaches the panel form
    // manager's switch on the GUI tick.
    toggle->setValue(0, ControlValue::fromInt(0), true);
    EXPECT_TRUE(WindowTests::pumpUntil([] { return !PanelFormManager::tooltipsSwitchedOn(); },
                                       std::chrono::seconds(20)));
    toggle->setValue(0, ControlValue::fromInt(1), true);
    EXPECT_TRUE(WindowTests::pumpUntil([] { return PanelFormManager::tooltipsSwitchedOn(); },
                                       std::chrono::seconds(20)));

    // The splash closes on a tick once it was visible 2000 ms.
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return app->splash() == nullptr; }, std::chrono::seconds(20)));
    EXPECT_TRUE(window->isVisible());
    XSync(Hcy::UIA::displayX11(), False);
    EXPECT_EQ(TestSupport::XTestHand(server->display()).topmost(), window->getNativeHandle())
        << "the main window alone";
}

namespace {

class ShownMessages : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        texts.push_back(dialog.text());
        result = MessageDialog::ResultOk;
        return true;
    }
    std::vector<Hcy::GP::String> texts;
};

} // namespace

// A transients folder that cannot be made in the root: the start-up says so
// and gives up.
TEST_F(MainWindowOnXvfb, AnAnalysisFolderThatCannotBeMadeStopsTheStartUpWithItsMessage)
{
    std::ofstream(dir / "data" / "Transients") << "a file where the folder belongs";
    StringTable::loadDefaultTables(&Hcy::GP::programResources());
    ShownMessages shown;
    setMessageDialogPresenter(&shown);
    EXPECT_FALSE(start());
    setMessageDialogPresenter(&presenter);
    ASSERT_EQ(shown.texts.size(), 1u);
    // The table's words, then the system's cause.
    EXPECT_EQ(Hcy::GP::toUtf8(shown.texts[0]),
              "Could not initialize Sorvane. Error resolving the transient directory.\n" +
                  std::string(std::strerror(EEXIST)));
}

namespace {
struct FontsAppliedCount : FrameFontListener {
    void onFontsApplied() override { ++told; }
    int told = 0;
};
} // namespace

// The skin's font scheme in the program: applied as the main window is made
// (the tooltips' font 8 is among the program's fonts), and again whenever
// the preferences change the typeface or the list size, each font held
// once however often it is applied.
TEST_F(MainWindowOnXvfb, TheFontSchemeIsAppliedAtTheStartAndWhenThePreferencesChangeTheFont)
{
    if (!start([](SorvaneAppLinux& a) { a.audioSettings().setDeviceName(u"Null audio device"); }))
        GTEST_SKIP() << "Xvfb unavailable";
    FrameWindow* window = app->mainFrame();
    ASSERT_NE(window, nullptr);
    FrameFontScheme& scheme = window->fontScheme();
    EXPECT_TRUE(scheme.isApplied());
    const size_t tooltipRow = 6;
    ASSERT_EQ(FrameFontScheme::rows()[tooltipRow].fontId, 8u);
    const Hcy::TKL::Font* tooltip = scheme.reference(tooltipRow).get();
    ASSERT_NE(tooltip, nullptr) << "font 8 is one of the program's";
    EXPECT_EQ(tooltip->pixelSize(), 10u);
    EXPECT_EQ(tooltip->textColour(), 0xff000000u);
    Hcy::TKL::FontManager* fonts = app->getResourceManager()->getFontManager();
    ASSERT_NE(fonts, nullptr);
    const uint32_t held = fonts->findEntry(8)->useCount();

    FontsAppliedCount count;
    scheme.listeners().addSink(&count);
    const struct {
        const char16_t* typeface;
        double size;
    } calls[] = {{u"", 9.0}, {u"No Such Face", 16.0}, {u"", -5.0}, {u"", 1e9}};
    for (const auto& c : calls) {
        PreferenceCall call;
        call.effect = PreferenceEffect::Font;
        call.text = c.typeface;
        call.number = c.size;
        app->preferenceTargets().apply(call);
    }
    EXPECT_EQ(count.told, 4) << "each change applied the scheme";
    EXPECT_TRUE(scheme.isApplied());
    EXPECT_EQ(scheme.reference(tooltipRow).get(), tooltip) << "the one shared font object";
    EXPECT_EQ(tooltip->pixelSize(), 10u);
    EXPECT_EQ(fonts->findEntry(8)->useCount(), held) << "held once however often applied";
    scheme.listeners().removeSink(&count);
}
