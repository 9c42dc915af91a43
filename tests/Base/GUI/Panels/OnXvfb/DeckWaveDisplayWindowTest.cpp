// A click on the deck waveform with the real pointer: the full-size deck
// waveform (form 645 of the program's resources) hosted under the main
// form in the panel form manager of a native window on an X server of the
// test's own. XTest clicks just beside a cue point of a stopped deck
// without a tempo: the deck jumps to the cue ("Select Cue Point", "Jump to
// selected Cue Point"), presses "Cue", and the pointer is moved onto the
// cue's marker; a click far from any cue moves it onto the snapped time.

#include "Base/GUI/Panels/DeckWaveDisplayForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Window.h"
#include "libs/uia/WindowParams.h"
#include "tests/Base/GUI/Frame/OnXvfb/FrameRig.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace DeckWaveDisplayWindowTests {

using Hcy::UIA::Point;

constexpr int32_t kWidth = 800, kHeight = 400;
constexpr int32_t kWindowX = 30, kWindowY = 40;
constexpr Point kPanel{20, 120};
constexpr int32_t kPanelWidth = 600, kPanelHeight = 120;

// The deck controls the gestures write, in a real control table, and the
// program's resources.
class Engine : public PanelEngine {
public:
    explicit Engine(Hcy::TKL::ResourceManager* resources) : m_resources(resources)
    {
        add(100, u"Deck Play", 4, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        add(103, u"Seek Position", 4, ControlValue::fromFloat(0), ControlValue::fromFloat(1), ControlValue::fromFloat(0));
        add(206, u"Cue", 4, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        add(2307, u"Select Cue Point", 4, ControlValue::fromInt(-1), ControlValue::fromInt(100),
            ControlValue::fromInt(-1));
        add(2312, u"Jump to selected Cue Point", 4, ControlValue::fromInt(0), ControlValue::fromInt(1),
            ControlValue::fromInt(0));
        add(2182, u"Beatjump", 4, ControlValue::fromFloat(-64), ControlValue::fromFloat(64), ControlValue::fromFloat(0));
        add(4162, u"Deck Zoom", 4, ControlValue::fromFloat(-1), ControlValue::fromFloat(1),
            ControlValue::fromFloat(-0.75f));
        add(2314, u"Snap Mode Wavedisplay", 1, ControlValue::fromInt(0), ControlValue::fromInt(1),
            ControlValue::fromInt(1));
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return m_resources; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }

    int32_t intOf(int32_t id) const { return controls.control(id)->currentValue(0).toInt(); }

    ControlManager controls;
    CallbackSink sinks{true};

private:
    void add(int32_t id, const char16_t* name, uint32_t channels, ControlValue min, ControlValue max, ControlValue initial)
    {
        controls.add(std::make_unique<::Control>(&controls, name, id, channels, 0, min, max, initial),
                     ControlManager::kUIList);
    }
    Hcy::TKL::ResourceManager* m_resources;
};

// A stopped deck at 10 s of a 200 s track, no tempo, one cue at 12 s.
class Player : public TrackPlayer {
public:
    Player() : TrackPlayer(nullptr, ReaderOption::Track) {}
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return 1; }
    double positionSeconds() const override { return 10.0; }
    double trackLengthSeconds() const override { return 200.0; }
    bool hasStream() const override { return true; }
    Playhead playhead() const override
    {
        Playhead p;
        p.positionSeconds = 10.0;
        p.cueStartMs = -1000.0; // the current cue is elsewhere
        return p;
    }
};

class DeckWaveDisplayOnXvfb : public FrameRig::OnXvfb {};

TEST_F(DeckWaveDisplayOnXvfb, AClickBesideACueJumpsToItAndMovesThePointerOntoItsMarker)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
    Hcy::TKL::ResourceManager* resources = application->getResourceManager();
    ASSERT_NE(resources, nullptr);
    Engine engine(resources);
    auto player = std::make_shared<Player>();
    ContentEntryTrackCue cue;
    cue.setType(ContentEntryTrackCue::TypeCue);
    cue.setStart(12000.0);
    player->setCues({cue});

    SorvaneMainForm main;
    PanelFormManager forms;
    Hcy::TKL::Window<Hcy::UIA::PopupWindow> window(nullptr, &forms, false);
    window.setResourceManager(resources);
    main.setResourceManager(resources);
    ASSERT_TRUE(main.loadResource(SorvaneMainForm::kFormId));
    ASSERT_TRUE(forms.addPanelForm(&main));
    forms.setLayoutsActive(true);
    forms.requestLayout();
    auto* form = new DeckWaveDisplayForm(&engine, player, false, 3, 0);
    ASSERT_TRUE(forms.addPanelForm(form)); // the main form owns it now
    forms.placeForm(DeckWaveDisplayForm::kResource, kPanel.x, kPanel.y, kPanelWidth, kPanelHeight, true);
    forms.finishPlacement();
    WaveformControl* control = form->waveform();
    ASSERT_NE(control, nullptr);

    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    TestSupport::XTestHand hand(server->display());
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return hand.viewable(window.getNativeHandle()); }));
    // Painted once: the control's mapping from time to pixels holds.
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        form->update();
        return control->secondsPerColumn() > 0.0 && std::isfinite(control->timeToPixel(12.0));
    }));
    settle();

    // Where a point of the control is on the screen.
    auto onScreen = [&](double px, int32_t y) {
        const Hcy::UIA::Rect& r = control->getRect();
        return control->toScreen({r.left + int32_t(std::lround(px)), r.top + y});
    };
    auto pointer = [&] {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(hand.get(), DefaultRootWindow(hand.get()), &root, &child, &x, &y, &wx, &wy, &mask);
        return Point{x, y};
    };

    // 150 ms after the cue: within its 300 ms.
    const int32_t row = control->getRect().height() / 2;
    const double cueX = control->timeToPixel(12.0);
    const Point beside = onScreen(control->timeToPixel(12.15), row);
    ASSERT_GE(std::lround(control->timeToPixel(12.15) - cueX), 3) << "the zoom puts the click on the cue itself";
    hand.moveTo(beside.x, beside.y);
    hand.click(1);
    const Point target = onScreen(cueX, row);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return engine.intOf(2312) == 1; })) << "the click reached the form";
    EXPECT_EQ(engine.intOf(2307), 0);
    EXPECT_TRUE(WindowTests::pumpUntil([&] {
        XSync(hand.get(), False);
        const Point p = pointer();
        return p.x == target.x && p.y == target.y;
    })) << "pointer at " << pointer().x << "," << pointer().y << ", the cue's marker at " << target.x << "," << target.y;

    // Far from the cue: the snapped time, on the row clicked.
    const int32_t lowRow = control->getRect().height() - 10;
    const Point far = onScreen(control->timeToPixel(7.3), lowRow);
    hand.moveTo(far.x, far.y);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return form->hoverAction() == DeckWaveDisplayBase::HoverCueOrSeek &&
                                                     form->hoveredCue() == -1; }));
    const Point snapped = onScreen(control->timeToPixel(form->hoverMarker().time()), lowRow);
    EXPECT_TRUE(WindowTests::pumpUntil([&] {
        XSync(hand.get(), False);
        const Point p = pointer();
        return p.x == snapped.x && p.y == snapped.y;
    })) << "pointer at " << pointer().x << "," << pointer().y << ", the snapped time at " << snapped.x << "," << snapped.y;
    // The press on the stopped deck held "Cue"; the release lets go of it.
    EXPECT_TRUE(WindowTests::pumpUntil([&] { return engine.intOf(206) == 0; }));

    window.close();
    forms.removeAllForms();
}

} // namespace DeckWaveDisplayWindowTests
