// The mixer strip and the header in the running program as a user meets
// them: with the decks at their full size, deck A's equaliser shows as the
// panel drawn in the test's own process from the program's resources with
// the engine's starting values; a knob turned by dragging it with the
// pointer (XTest) moves the engine control (the program keeps it in its
// settings, and the next start shows it); the crossfader dragged to its
// left end shows as drawn there, and dragged to its right end shows its
// handle whole beside its "+" button; the header's full-screen switch takes the
// window to full screen and, clicked again, back. The recorder's panel
// records the mix: its status line counts up and, stopped, reads "Not
// Rec." again; its Edit then opens the browser's track editor on the
// recording.

#include "tests/app/RowPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Browser/BrowserTrackEdit.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/RecorderForm.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <string>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::Module;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The Null device and both deck pairs at their full size (the mixer strip
// shows beside the decks), with anything else the test keeps.
void writeFullDeckSettings(const User& user, const std::string& more = "")
{
    const fs::path root = rootOf(user);
    NullDeviceSettings(root)
        << "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"3;3\"></Entry>\n"
        << more;
}

// The engine's controls the two panels show, with the ranges and starting
// values the program registers.
class PictureEngine : public PanelEngine {
public:
    explicit PictureEngine(Hcy::TKL::ResourceManager& resources) : m_resources(resources)
    {
        using namespace MixerControls;
        for (int32_t id : {kEqLow, kEqMid, kEqHigh}) add(id, 4, 0, F(0), F(1), F(0.5f));
        for (int32_t id : {kEqLowKill, kEqMidKill, kEqHighKill}) add(id, 4, 2, I(0), I(1), I(0));
        using namespace HeaderControls;
        for (int32_t id : {kOnlyBrowserToggle, kFullscreen, kPreferencesVisible, kCruiseMode})
            add(id, 1, 2, I(0), I(1), I(0));
        // The layout selector shows the name of the layout in use.
        add(kSelectLayout, 1, 6, I(0), I(3), I(0));
        controls.control(kSelectLayout)->setLabel(0, u"default layout");
        // The crossfader's panel: the monitor section, the crossfader, the
        // auto-fade triggers and the decks' assignment (deck A left, B
        // right, as a first start sets them).
        using namespace MixerControls;
        add(kMonitorMix, 1, 4, F(0), F(1), F(0));
        add(kMonitorVolume, 1, 4, F(0), F(1), F(0.75f));
        add(kMicrophoneGain, 1, 4, F(0), F(1), F(0));
        add(kXFader, 1, 4, F(0), F(1), F(0.5f));
        add(kMixerMode, 1, 3, I(0), I(1), I(0));
        for (int32_t id : {kAutoXFadeLeft, kAutoXFadeRight}) add(id, 1, 1, I(0), I(1), I(0));
        add(kXFaderAssignLeft, 4, 2, I(0), I(1), I(0));
        add(kXFaderAssignRight, 4, 2, I(0), I(1), I(0));
        controls.control(kXFaderAssignLeft)->setValue(0, I(1), false);
        controls.control(kXFaderAssignRight)->setValue(1, I(1), false);
        using namespace RecorderControls;
        add(kAudioRecorderGain, 1, 4, F(0), F(1), F(0.5f));
        for (int32_t id : {kAudioRecorderOn, kBroadcastingOn}) add(id, 1, 2, I(0), I(1), I(0));
        for (int32_t id : {kAudioRecorderCut, kEditLastRecordedTrack, kDeleteLastRecordedTrack})
            add(id, 1, 1, I(0), I(1), I(0));
        for (int32_t id : {kRecordLevelLeft, kRecordLevelRight}) add(id, 1, 0, F(0), F(1), F(0));
        for (int32_t id : {kRecordClipLeft, kRecordClipRight}) add(id, 1, 0, I(0), I(1), I(0));
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_resources; }
    CallbackSink* panelEngineSinks() override { return &m_sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    // The display handlers' delivery of the GUI tick, then time enough for
    // the knobs' value labels to give way to their captions, as they have
    // on the program's screen a second after a change.
    void tick()
    {
        controls.notifySinks(2, ControlChange::SinkFlag2);
        const int32_t ticks = 2 * Hcy::TKL::SliderControl::kLabelMs / Hcy::UIA::getBaseTick() + 2;
        for (int32_t i = 0; i < ticks; ++i) Hcy::UIA::dispatchTimers();
    }

    ControlManager controls;

private:
    void add(int32_t id, uint32_t channels, ControlKind kind, ControlValue low, ControlValue high, ControlValue initial)
    {
        controls.add(std::make_unique<::Control>(&controls, u"Control", id, channels, kind, low, high, initial),
                     ControlManager::kUIList);
    }
    Hcy::TKL::ResourceManager& m_resources;
    CallbackSink m_sinks{true};
};

struct PanelPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
};

// The right header's cell in the built-in layout is this wide.
constexpr int32_t kHeaderCellWidth = 310;

// Deck A's equaliser with "EQ High" at the value (0..1), and the right
// header's first `headerWidth` columns, as the program draws them.
struct ExpectedPanels {
    PanelPicture eqAtStart, eqTurnedUp, header, recorderIdle, crossfaderLeft;
    // The crossfader's handle (picture 484) as it shows over the panel's
    // ground, wherever it stands.
    PanelPicture faderHandle;
    // The middle of the header's full-screen switch, in the header's coordinates.
    Hcy::UIA::Point fullScreenSwitch{};
    std::string why;

    bool render(int32_t headerWidth)
    {
        Hcy::GP::startRegionPool();
        Module module;
        module.setInstance(&Hcy::GP::programResources());
        const bool toolkit = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
        const bool drawn = toolkit && draw(headerWidth);
        if (toolkit) Hcy::TKL::exitToolkit();
        module.setInstance(nullptr);
        Hcy::GP::endRegionPool();
        return drawn;
    }

private:
    bool draw(int32_t headerWidth)
    {
        Hcy::TKL::ResourceManager resources;
        if (!resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId))
            return fail("the program's picture and font indexes did not open");
        // As the program's start does: its control types, and its slider looks.
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlType(Hcy::TKL::TabSubFormControl::registeredTypeName(),
                                      &Hcy::TKL::TabSubFormControl::create);
        setSliderPresetApplicationCheck(+[] { return true; });
        bool ok = true;
        {
            PictureEngine engine(resources);
            DeckEQForm eq(&engine, 0);
            engine.tick();
            ok = paint(eq, eq.getSize().width, eq.getSize().height, eqAtStart);
            engine.controls.control(MixerControls::kEqHigh)->setValue(0, F(1.0f), true);
            engine.tick();
            ok = ok && paint(eq, eq.getSize().width, eq.getSize().height, eqTurnedUp);
            HeaderRightForm right(&engine);
            engine.tick();
            ok = ok && paint(right, headerWidth, right.getSize().height, header);
            if (const Hcy::TKL::Control* full = right.findControl(HeaderRightForm::kFullscreenKey)) {
                const Hcy::UIA::Rect r = full->getRect();
                fullScreenSwitch = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            } else {
                ok = fail("the right header has no full-screen switch");
            }
            // The crossfader pushed to its left end; its first 1018 columns.
            CrossFaderForm fader(&engine);
            engine.controls.control(MixerControls::kXFader)->setValue(0, F(0.0f), true);
            engine.tick();
            ok = ok && paint(fader, fader.getSize().width, fader.getSize().height, crossfaderLeft);
            ok = ok && drawHandle(resources, crossfaderLeft.pixels.front());
            // The recorder's panel as a fresh start shows it: not recording.
            AudioRecorderForm recorder(&engine);
            engine.tick();
            recorder.updateStatus();
            ok = ok && paint(recorder, recorder.getSize().width, recorder.getSize().height, recorderIdle);
        }
        setSliderPresetApplicationCheck(nullptr);
        resources.release();
        return ok || fail("a panel could not be painted");
    }
    static bool paint(Hcy::TKL::Form& form, int32_t width, int32_t height, PanelPicture& out)
    {
        const Hcy::TKL::Size size = form.getSize();
        Hcy::UIA::Picture picture;
        if (!picture.resize(size.width, size.height, true)) return false;
        Hcy::GP::UpdateRegion whole;
        whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
        if (!form.paintTo(picture, whole)) return false;
        out = PanelPicture{width, height, {}};
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) out.pixels.push_back(picture.pixel(x, y));
        return true;
    }
    bool drawHandle(Hcy::TKL::ResourceManager& resources, uint32_t ground)
    {
        Hcy::TKL::PictureManager* pictures = resources.getPictureManager();
        Hcy::UIA::Picture* handle = pictures ? pictures->acquire(kFaderHandlePicture) : nullptr;
        if (!handle) return fail("the program has no crossfader handle picture");
        Hcy::UIA::Picture picture;
        const bool ok = picture.resize(handle->getFrameWidth(), handle->getFrameHeight(), true);
        if (ok) {
            picture.fill(ground);
            picture.drawFrame(0, 0, *handle, 0);
            faderHandle = PanelPicture{picture.width(), picture.height(), {}};
            for (int32_t y = 0; y < picture.height(); ++y)
                for (int32_t x = 0; x < picture.width(); ++x) faderHandle.pixels.push_back(picture.pixel(x, y));
        }
        pictures->release(kFaderHandlePicture);
        return ok || fail("the handle could not be drawn");
    }
    static constexpr int32_t kFaderHandlePicture = 484;
    bool fail(const std::string& text)
    {
        why = text;
        return false;
    }
};

// Where the window shows the picture pixel for pixel (client coordinates,
// the first place in reading order); none when it does not.
// The first place (by rows, then columns) where the window shows the
// picture, its left edge before `leftBefore` (a busy machine may paint one
// deck's strip before the other's).
std::optional<Hcy::UIA::Point> find(const std::string& display, const Shown& window, const PanelPicture& picture,
                                    int32_t leftBefore = -1)
{
    TestSupport::XScreenshot shot(display, window.id, 0, 0, window.width, window.height);
    if (!shot.valid()) return std::nullopt;
    std::vector<uint32_t> server;
    for (uint32_t argb : picture.pixels) server.push_back(shot.pixelOf(argb));
    for (int32_t top = 0; top + picture.height <= window.height; ++top)
        for (int32_t left = 0; left + picture.width <= window.width && (leftBefore < 0 || left < leftBefore); ++left) {
            bool same = true;
            for (int32_t y = 0; y < picture.height && same; ++y)
                for (int32_t x = 0; x < picture.width && same; ++x)
                    same = shot.pixel(left + x, top + y) == server[size_t(y) * size_t(picture.width) + size_t(x)];
            if (same) return Hcy::UIA::Point{left, top};
        }
    return std::nullopt;
}

Hcy::UIA::Point rootOrigin(Display* x, ::Window window)
{
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    return {left, top};
}

// Deck A's "EQ High", as the program keeps it: its first channel's value.
std::optional<double> keptEqHigh(const User& user)
{
    const std::string kept = storedSetting(user, "Status.EQ High");
    if (kept.empty()) return std::nullopt;
    return std::strtod(kept.c_str(), nullptr);
}

} // namespace

TEST(SorvaneMixerPanels, TheEqualiserShowsAsDrawnItsKnobAndTheCrossfaderFollowThePointerAndTheHeaderLeavesFullScreen)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    ExpectedPanels expected;
    ASSERT_TRUE(expected.render(kHeaderCellWidth)) << expected.why;

    User user;
    writeFullDeckSettings(user);
    Running run;
    run.pid = user.start("mixer", server.display());
    std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("mixer.err"));
    const int width = main->width, height = main->height;

    std::optional<Hcy::UIA::Point> eq;
    ASSERT_TRUE(eventually([&] { return bool(eq = find(server.display(), *main, expected.eqAtStart, width / 2)); }))
        << "deck A's equaliser never showed as drawn";
    EXPECT_LT(eq->x, width / 2) << "deck A's strip is on the left";

    // The high knob dragged upwards, twice over its whole travel.
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point origin = rootOrigin(screen.x(), main->id);
    const int knobX = origin.x + eq->x + 20, knobY = origin.y + eq->y + 22;
    // Over the knob first, as a hand comes to it; then each move goes 15
    // pixels up from where the drag began (the knob puts the pointer back
    // there after every move), inside the panel.
    // Moves the program has not read yet are read as one (the latest says
    // where the pointer is): they are spaced, and the drag is made three
    // times; each read move turns the knob by 0.3 of its travel.
    for (int drag = 0; drag < 3; ++drag) {
        hand.moveTo(knobX - 2, knobY);
        hand.moveTo(knobX, knobY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hand.button(1, true);
        for (int step = 0; step < 4; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            hand.moveTo(knobX, knobY - 15);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hand.button(1, false);
    }
    // Once the value label has given way to the caption again the knob shows
    // the control at its top. The pointer goes away from the knob, whose
    // label shows the value while it is hovered, again on every look: the
    // knob puts it back where the drag began when it reads the release.
    EXPECT_TRUE(eventually([&] {
        hand.moveTo(origin.x + width - 5, origin.y + height - 5);
        const auto at = find(server.display(), *main, expected.eqTurnedUp);
        return at && at->x == eq->x && at->y == eq->y;
    })) << "the turned knob never showed at its top";

    // The crossfader's handle dragged to its left end: the screen shows the
    // crossfader panel as drawn with "X-Fader" at 0 (its handle at the end,
    // the fill from the middle).
    const std::vector<uint32_t>& left = expected.crossfaderLeft.pixels;
    std::optional<Hcy::UIA::Point> fader;
    // The panel's place is the crossfader cell: find the panel drawn at the
    // start state by its unchanged left part (the monitor knobs and the
    // left assignment buttons, columns 0 to 330).
    PanelPicture leftPart{330, 44, {}};
    for (int32_t y = 0; y < 44; ++y)
        for (int32_t x = 0; x < 330; ++x)
            leftPart.pixels.push_back(left[size_t(y) * size_t(expected.crossfaderLeft.width) + size_t(x)]);
    ASSERT_TRUE(eventually([&] { return bool(fader = find(server.display(), *main, leftPart)); }))
        << "the crossfader panel never showed";
    {
        const Hcy::UIA::Point o = rootOrigin(screen.x(), main->id);
        const int handleX = o.x + fader->x + 376 + 163, handleY = o.y + fader->y + 20;
        for (int drag = 0; drag < 3; ++drag) {
            hand.moveTo(handleX - 2, handleY);
            hand.moveTo(handleX, handleY);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hand.button(1, true);
            for (int step = 0; step < 4; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                hand.moveTo(handleX - 20, handleY);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            hand.button(1, false);
        }
    }
    PanelPicture faderShown{std::min(expected.crossfaderLeft.width, width - fader->x), 44, {}};
    for (int32_t y = 0; y < 44; ++y)
        for (int32_t x = 0; x < faderShown.width; ++x)
            faderShown.pixels.push_back(left[size_t(y) * size_t(expected.crossfaderLeft.width) + size_t(x)]);
    EXPECT_TRUE(eventually([&] {
        hand.moveTo(origin.x + width - 5, origin.y + height - 5);
        const auto at = find(server.display(), *main, faderShown);
        return at && at->x == fader->x && at->y == fader->y;
    })) << "the crossfader did not show at its left end";

    // The header's full-screen switch, and back.
    std::optional<Hcy::UIA::Point> header;
    ASSERT_TRUE(eventually([&] { return bool(header = find(server.display(), *main, expected.header)); }))
        << "the right header never showed as drawn";
    auto clickFullScreen = [&](const Shown& window, Hcy::UIA::Point at) {
        const Hcy::UIA::Point o = rootOrigin(screen.x(), window.id);
        hand.moveTo(o.x + at.x + expected.fullScreenSwitch.x, o.y + at.y + expected.fullScreenSwitch.y);
        hand.click(1);
    };
    clickFullScreen(*main, *header);
    ASSERT_TRUE(eventually([&] {
        main = screen.mainWindow(run.pid);
        return main && main->width == screenWidth && main->height == screenHeight;
    })) << "not full screen";
    // In full screen the switch is lit; it is found again where the layout
    // put it at the screen's size.
    std::optional<Hcy::UIA::Point> lit;
    ASSERT_TRUE(eventually([&] {
        main = screen.mainWindow(run.pid);
        if (!main) return false;
        TestSupport::XScreenshot row(server.display(), main->id, 0, 0, main->width, 33);
        // The header's strip is the first 33 rows of the panel area; its
        // right cell ends 3 pixels from the right edge.
        lit = Hcy::UIA::Point{main->width - 3 - kHeaderCellWidth, 0};
        return row.valid();
    }));
    clickFullScreen(*main, *lit);
    EXPECT_TRUE(eventually([&] {
        main = screen.mainWindow(run.pid);
        return main && main->width == width && main->height == height;
    })) << "full screen was not left";

    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("mixer.err"));
    const std::optional<double> kept = keptEqHigh(user);
    ASSERT_TRUE(kept) << "no EQ High kept";
    EXPECT_NEAR(*kept, 1.0, 1e-6) << "the engine control followed the knob";

    // The next start shows the kept value from the first paint on.
    Running second;
    second.pid = user.start("again", server.display());
    main = startedMainWindow(screen, user, second.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("again.err"));
    EXPECT_TRUE(eventually([&] { return bool(find(server.display(), *main, expected.eqTurnedUp)); }))
        << "the kept value did not show";
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(second.pid), 0) << readAll(user.out("again.err"));
}

// The crossfader dragged to its right end: its handle shows whole at the
// end of its track, beside the "+" step button (which shows as the panel
// draws it) and not under it. The crossfader (key 8) is 326 pixels wide at
// (376, 4) of its panel; its step buttons are 33 pixels wide at its two
// ends, its handle 2 pixels below its top.
TEST(SorvaneMixerPanels, TheCrossfaderAtItsRightEndShowsItsHandleWholeBesideThePlusButton)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExpectedPanels expected;
    ASSERT_TRUE(expected.render(kHeaderCellWidth)) << expected.why;
    constexpr int32_t kFaderLeft = 376, kFaderRight = 702, kButtonWidth = 33, kHandleTop = 4 + 2;
    const Hcy::UIA::Rect plus{kFaderRight - kButtonWidth, 4 + 9, kFaderRight, 4 + 34};

    User user;
    writeFullDeckSettings(user);
    Running run;
    run.pid = user.start("fader", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("fader.err"));

    const PanelPicture& drawn = expected.crossfaderLeft;
    PanelPicture leftPart{330, 44, {}};
    for (int32_t y = 0; y < 44; ++y)
        for (int32_t x = 0; x < 330; ++x) leftPart.pixels.push_back(drawn.pixels[size_t(y) * size_t(drawn.width) + size_t(x)]);
    std::optional<Hcy::UIA::Point> fader;
    ASSERT_TRUE(eventually([&] { return bool(fader = find(server.display(), *main, leftPart)); }))
        << "the crossfader panel never showed";

    // The handle from the middle to the right, as the other test drags it
    // to the left; every move goes 20 pixels right of where the drag began.
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point o = rootOrigin(screen.x(), main->id);
    const int handleX = o.x + fader->x + kFaderLeft + 163, handleY = o.y + fader->y + 20;
    for (int drag = 0; drag < 3; ++drag) {
        hand.moveTo(handleX - 2, handleY);
        hand.moveTo(handleX, handleY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hand.button(1, true);
        for (int step = 0; step < 4; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            hand.moveTo(handleX + 20, handleY);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hand.button(1, false);
    }

    // Where, along the crossfader, its handle shows whole (panel columns);
    // and whether the "+" button shows as drawn.
    const PanelPicture& handle = expected.faderHandle;
    ASSERT_GT(handle.width, 0);
    std::optional<int32_t> handleAt;
    bool plusShown = false;
    EXPECT_TRUE(eventually([&] {
        hand.moveTo(o.x + main->width - 5, o.y + main->height - 5);
        TestSupport::XScreenshot shot(server.display(), main->id, fader->x, fader->y,
                                      std::min(drawn.width, main->width - fader->x), drawn.height);
        if (!shot.valid()) return false;
        handleAt.reset();
        for (int32_t left = kFaderLeft; left + handle.width <= kFaderRight && !handleAt; ++left) {
            bool same = true;
            for (int32_t y = 0; y < handle.height && same; ++y)
                for (int32_t x = 0; x < handle.width && same; ++x)
                    same = shot.pixel(left + x, kHandleTop + y) ==
                           shot.pixelOf(handle.pixels[size_t(y) * size_t(handle.width) + size_t(x)]);
            if (same) handleAt = left;
        }
        plusShown = true;
        for (int32_t y = plus.top; y < plus.bottom && plusShown; ++y)
            for (int32_t x = plus.left; x < plus.right && plusShown; ++x)
                plusShown = shot.pixel(x, y) == shot.pixelOf(drawn.pixels[size_t(y) * size_t(drawn.width) + size_t(x)]);
        return handleAt && *handleAt + handle.width == plus.left && plusShown;
    })) << "the handle shows whole at column " << (handleAt ? std::to_string(*handleAt) : std::string("none"))
        << " (the \"+\" button starts at " << plus.left << "); the \"+\" button as drawn: " << plusShown;

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("fader.err"));
}

// The status line's pixels of the recorder's panel at its place.
std::vector<uint32_t> statusLine(const std::string& display, const Shown& window, Hcy::UIA::Point panel)
{
    TestSupport::XScreenshot shot(display, window.id, panel.x + 56, panel.y + 56, 240, 20);
    std::vector<uint32_t> out;
    if (!shot.valid()) return out;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 240; ++x) out.push_back(shot.pixel(x, y));
    return out;
}

TEST(SorvaneMixerPanels, RecordingTheMixMakesTheRecordersStatusCountUpAndStoppingItShowsNotRecordingAgain)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExpectedPanels expected;
    ASSERT_TRUE(expected.render(240)) << expected.why;

    User user;
    // The right master area shows the recorder.
    writeFullDeckSettings(user, "<Entry Name=\"Status.Master Panel right\" Type=\"5\" Value=\"1\"></Entry>\n");
    Running run;
    run.pid = user.start("recorder", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("recorder.err"));
    std::optional<Hcy::UIA::Point> panel;
    ASSERT_TRUE(eventually([&] { return bool(panel = find(server.display(), *main, expected.recorderIdle)); }))
        << "the recorder's panel never showed as drawn, not recording";
    const std::vector<uint32_t> idle = statusLine(server.display(), *main, *panel);

    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point origin = rootOrigin(screen.x(), main->id);
    auto clickRecord = [&] {
        hand.moveTo(origin.x + panel->x + 74, origin.y + panel->y + 13);
        hand.moveTo(origin.x + panel->x + 76, origin.y + panel->y + 13);
        hand.click(1);
        hand.moveTo(origin.x + 5, origin.y + main->height - 5);
    };
    clickRecord();
    // The status line leaves "Not Rec." and, while the mix is recorded, its
    // size and time go on changing: two readings a little over a second
    // apart differ.
    std::vector<uint32_t> first;
    ASSERT_TRUE(eventually([&] {
        first = statusLine(server.display(), *main, *panel);
        return !first.empty() && first != idle;
    })) << "the status line never left \"Not Rec.\"";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(eventually([&] {
        const std::vector<uint32_t> later = statusLine(server.display(), *main, *panel);
        return !later.empty() && later != first && later != idle;
    })) << "the status line did not count up";

    clickRecord();
    EXPECT_TRUE(eventually([&] { return bool(find(server.display(), *main, expected.recorderIdle)); }))
        << "stopped, the panel did not show \"Not Rec.\" again";

    // The panel's Edit (widget 34, beside Cut) opens the browser's track
    // editor on the recording just made: its form's ground fills the list's
    // place.
    const auto editorPixels = [&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        int count = 0;
        if (!shot.valid()) return count;
        for (int y = 0; y < main->height; ++y)
            for (int x = 0; x < main->width; ++x)
                if ((shot.pixel(x, y) & 0xFFFFFFu) == (BrowserTrackEdit::kBackground & 0xFFFFFFu)) ++count;
        return count;
    };
    const int before = editorPixels();
    hand.moveTo(origin.x + panel->x + 162, origin.y + panel->y + 13);
    hand.moveTo(origin.x + panel->x + 164, origin.y + panel->y + 13);
    hand.click(1);
    hand.moveTo(origin.x + 5, origin.y + main->height - 5);
    EXPECT_TRUE(eventually([&] { return editorPixels() > before + 5000; }))
        << "Edit Last Recorded Track did not open the editor\n" << readAll(user.out("recorder.err"));
    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("recorder.err"));
    // The recording is a file of its own.
    size_t recordings = 0;
    const fs::path folder = user.home() / "Music/Sorvane/Recordings";
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".wav" && fs::file_size(entry.path()) > 44) ++recordings;
    EXPECT_EQ(recordings, 1u) << folder;
}
