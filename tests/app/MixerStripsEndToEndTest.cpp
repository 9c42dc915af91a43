// The mixer strips beside the micro and small decks, and the master area's
// HD view, in the running program as a user meets them:
// - at a first start (micro decks) and with small decks, each of decks A
//   and B shows its channel fader in its strip, drawn as the test draws the
//   strip's panel in its own process from the program's resources with the
//   engine's starting values; deck A's fader dragged down with the pointer
//   (XTest) shows at its bottom and moves the engine's "Volume Fader": a
//   MIDI controller on a real JACK server whose mapping sends the fader's
//   value back hears it fall;
// - the log names none of the strips' and the master area's cells as a
//   form the window does not hold;
// - with "Master Panel View" on, the master area's HD cells show effect
//   units 1 and 2.

#include "tests/app/ControllerMapping.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/JackMidiClient.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr auto entry = &ProgramRun::settingsEntry;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The engine controls the strips' panels show, with the ranges and starting
// values the program registers.
class StripEngine : public PanelEngine {
public:
    explicit StripEngine(Hcy::TKL::ResourceManager& resources) : m_resources(resources)
    {
        using namespace MixerControls;
        add(kVolumeFader, 4, 4, F(0), F(1), F(1));
        add(kMixerMode, 1, 3, I(0), I(1), I(0));
        for (int32_t id : {kMonitorDeckPflLeft, kMonitorDeckPflRight}) add(id, 4, 0, F(0), F(1), F(0));
        for (int32_t id : {kEqLow, kEqMid, kEqHigh}) add(id, 4, 0, F(0), F(1), F(0.5f));
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_resources; }
    CallbackSink* panelEngineSinks() override { return &m_sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    // The GUI tick's delivery, then time enough for the knobs' value labels
    // to give way to their captions.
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

// The fader's column of a strip panel (the fader widget's rectangle) as
// the program draws it, with the fader at its start (1) and at its bottom
// (0); `at` is the rectangle in the panel.
struct FaderPictures {
    DeckScreen::Patch top, bottom;
    Hcy::UIA::Rect at{};
};

std::optional<FaderPictures> drawFader(const std::function<std::unique_ptr<PanelFormBase>(PanelEngine*)>& make)
{
    struct Module : Hcy::UIA::AppModule {
        bool init() override { return true; }
        void exit(bool) override {}
    } module;
    module.setInstance(&Hcy::GP::programResources());
    Hcy::GP::startRegionPool();
    std::optional<FaderPictures> out;
    if (Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) {
        Hcy::TKL::ResourceManager resources;
        if (resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) {
            AppControlTypes::registerAll();
            setSliderPresetApplicationCheck(+[] { return true; });
            {
                StripEngine engine(resources);
                std::unique_ptr<PanelFormBase> panel = make(&engine);
                const Hcy::TKL::Control* fader = panel->findControl(DeckVolumeForm::kFaderWidget);
                auto paint = [&](DeckScreen::Patch& patch) {
                    engine.tick();
                    const Hcy::TKL::Size size = panel->getSize();
                    Hcy::UIA::Picture picture;
                    if (!picture.resize(size.width, size.height, true)) return false;
                    if (!panel->paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width,
                                                                                            size.height})))
                        return false;
                    const Hcy::UIA::Rect r = fader->getRect();
                    patch.width = r.width();
                    patch.height = r.height();
                    for (int32_t y = r.top; y < r.bottom; ++y)
                        for (int32_t x = r.left; x < r.right; ++x) patch.pixels.push_back(picture.pixel(x, y));
                    return true;
                };
                FaderPictures pictures;
                if (fader) {
                    pictures.at = fader->getRect();
                    const bool top = paint(pictures.top);
                    engine.controls.control(MixerControls::kVolumeFader)->setValue(0, F(0.0f), true);
                    if (top && paint(pictures.bottom)) out = pictures;
                }
            }
            setSliderPresetApplicationCheck(nullptr);
            resources.release();
        }
        Hcy::TKL::exitToolkit();
    }
    Hcy::GP::endRegionPool();
    module.setInstance(nullptr);
    return out;
}

Hcy::UIA::Point rootOrigin(Display* x, ::Window window)
{
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    return {left, top};
}

// The form ids the layout names for the mixer strips' and the master
// area's cells this window holds panels for.
std::set<int32_t> stripAndMasterCells()
{
    std::set<int32_t> ids;
    for (int32_t first : {905, 909, 913, 917, 921, 925, 929, 933, 937, 949})
        for (int32_t n = 0; n < 4; ++n) ids.insert(first + n);
    for (int32_t id = 2301; id <= 2312; ++id) ids.insert(id);
    for (int32_t id = 2361; id <= 2372; ++id) ids.insert(id);
    for (int32_t id : {2212, 2213, 2215, 2232, 2321, 2322, 2381, 2382, 2351, 2352}) ids.insert(id);
    return ids;
}

// Those of the ids the log named as forms the window does not hold.
std::vector<int32_t> unheldStripCells(const std::string& log)
{
    const std::set<int32_t> ours = stripAndMasterCells();
    std::vector<int32_t> named;
    const std::string marker = "the main window does not hold (not built yet): ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        std::istringstream ids(log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()));
        std::string id;
        while (std::getline(ids, id, ','))
            if (ours.count(std::atoi(id.c_str()))) named.push_back(std::atoi(id.c_str()));
    }
    return named;
}

// The value of the last control change 7 the controller heard; -1 when none.
int32_t lastFaderValue(const TestSupport::JackMidiClient& controller)
{
    int32_t value = -1;
    for (const auto& m : controller.received())
        if (m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 7) value = m[2];
    return value;
}

struct StripCase {
    const char* name;
    std::string deckSize; // empty: none stored (a first start)
    std::function<std::unique_ptr<PanelFormBase>(PanelEngine*)> panel;
};

void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

class SorvaneMixerStrips : public ::testing::TestWithParam<StripCase> {};

} // namespace

TEST_P(SorvaneMixerStrips, EachDeckShowsItsChannelFaderAndADragMovesTheEnginesFader)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    const StripCase& strip = GetParam();
    const std::optional<FaderPictures> fader = drawFader(strip.panel);
    ASSERT_TRUE(fader) << "the strip's panel could not be drawn";

    // A controller whose mapping moves deck A's fader with control change 7
    // and sends the fader's value back the same way.
    TestSupport::JackMidiClient controller("stripfader");
    ASSERT_TRUE(controller.ok());
    ControllerMapping::MappingMaker maker;
    const std::string mapping = maker.faderBlob(controller.outName(), controller.inName());
    ASSERT_FALSE(mapping.empty());

    User user;
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << entry("Audio.DriverName", 3, "Jack") << entry("Audio.DeviceName.Win", 3, "Jack audio device")
        << entry("DeviceIO.Config.Controller", 3, mapping)
        << (strip.deckSize.empty() ? "" : entry("Status.Deck Size", 5, strip.deckSize))
        << entry("View.Window.Size.X", 1, "1024") << entry("View.Window.Size.Y", 1, "768")
        << entry("Version", 1, "3") << "</SorvaneSettings></HcyXML>\n";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Running run;
    run.pid = user.start("strip", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("strip.err"));
    const int width = main->width, height = main->height;
    auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    // One fader per deck: deck A's in the left half, deck B's in the right.
    std::vector<Hcy::UIA::Point> faders;
    EXPECT_TRUE(eventually([&] {
        const auto now = shot();
        faders = now.valid() ? DeckScreen::inDeckOrder(DeckScreen::find(now, width, height, fader->top, false))
                             : std::vector<Hcy::UIA::Point>{};
        return faders.size() == 2 && faders[0].x < width / 2 && faders[1].x > width / 2;
    })) << faders.size() << " faders shown; "
        << DeckScreen::keep(shot(), width, height, user.out("strip.ppm"));
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(unheldStripCells(log), std::vector<int32_t>{}) << "cells named as not held";
    ASSERT_EQ(faders.size(), 2u);

    // The controller hears the program once it has connected to it.
    ASSERT_TRUE(eventually([&] { return !controller.peers(true).empty() && !controller.peers(false).empty(); }))
        << "the program never connected to the controller; " << logText(rootOf(user) / "Sorvane.log");

    // Deck A's handle dragged from the top of its track to below its end:
    // each move goes further down, spaced so the program reads each.
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point origin = rootOrigin(screen.x(), main->id);
    const int handleX = origin.x + faders[0].x + fader->at.width() / 2;
    const int handleY = origin.y + faders[0].y + 8;
    const Hcy::UIA::Point bottomAt = faders[0];
    EXPECT_TRUE(eventually([&] {
        hand.moveTo(handleX, handleY - 2);
        hand.moveTo(handleX, handleY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hand.button(1, true);
        for (int step = 1; step <= 8; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            hand.moveTo(handleX, handleY + step * (fader->at.height() + 20) / 8);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hand.button(1, false);
        hand.moveTo(origin.x + width - 5, origin.y + height - 5);
        const auto now = shot();
        return now.valid() && DeckScreen::matchesAt(now, fader->bottom, bottomAt.x, bottomAt.y);
    })) << "deck A's fader never showed at its bottom; "
        << DeckScreen::keep(shot(), width, height, user.out("dragged.ppm"));
    // The engine's fader followed: its value came back to the controller.
    EXPECT_TRUE(eventually([&] {
        const int32_t value = lastFaderValue(controller);
        return value >= 0 && value <= 2;
    })) << "the controller last heard " << lastFaderValue(controller);
    // Deck B's fader stayed where it was.
    EXPECT_TRUE(DeckScreen::matchesAt(shot(), fader->top, faders[1].x, faders[1].y));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("strip.err"));
    run.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(
    DeckSizes, SorvaneMixerStrips,
    ::testing::Values(StripCase{"FirstStartMicro", "",
                                [](PanelEngine* e) -> std::unique_ptr<PanelFormBase> {
                                    return std::make_unique<DeckVolumeForm>(e, 0, DeckVolumeForm::kMicroStripVariant);
                                }},
                      StripCase{"Small", "1;1",
                                [](PanelEngine* e) -> std::unique_ptr<PanelFormBase> {
                                    return std::make_unique<DeckEQForm>(e, 0, true);
                                }}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// "Master Panel View" on: the HD cells beside the master panel show effect
// units 1 and 2 (each panel's own unit number in its top-left corner).
TEST(SorvaneMasterArea, TheHdViewShowsEffectUnitsOneAndTwoBesideTheMasterPanel)
{
    REQUIRE_XVFB(server);
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    AppControlTypes::registerAll();
    // Form 710's corner with only the unit's own number shown.
    auto corner = [&](int32_t unit) {
        return pictures.drawn(710, {363, 83}, {0, 0, 24, 22}, [unit](Hcy::TKL::Form& form) {
            for (int32_t key = 1001; key <= 1004; ++key)
                if (Hcy::TKL::Control* number = form.findControl(key)) number->setVisible(key - 1001 == unit);
            return true;
        });
    };
    const std::optional<DeckScreen::Patch> one = corner(0), two = corner(1);
    ASSERT_TRUE(one && two);

    User user;
    writeNullDeviceSettings(user, entry("Status.Master Panel View", 5, "1") + entry("View.Window.Size.X", 1, "1600") +
                                      entry("View.Window.Size.Y", 1, "900"));
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Running run;
    run.pid = user.start("hd", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("hd.err"));
    const int width = main->width, height = main->height;
    auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    // Both in the master area's row (under the header), unit 1 at the
    // window's left edge, unit 2 right of the middle.
    std::vector<Hcy::UIA::Point> left, right;
    EXPECT_TRUE(eventually([&] {
        const auto now = shot();
        if (!now.valid()) return false;
        left = DeckScreen::find(now, width, std::min(height, 200), *one, false);
        right = DeckScreen::find(now, width, std::min(height, 200), *two, false);
        return left.size() == 1 && right.size() == 1 && left[0].x < 10 && right[0].x > width / 2;
    })) << left.size() << " unit 1, " << right.size() << " unit 2 corners; "
        << DeckScreen::keep(shot(), width, height, user.out("hd.ppm"));
    EXPECT_EQ(unheldStripCells(logText(rootOf(user) / "Sorvane.log")), std::vector<int32_t>{});
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("hd.err"));
    run.pid = -1;
}
