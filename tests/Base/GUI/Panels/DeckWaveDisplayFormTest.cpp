// The deck waveform panels on the panel rig with the program's resources
// (form 645, the marker sheets, fonts 61 and 64) and a player whose
// position, length, tempo and cues the test sets: the settings, the
// markers by grid mode and tempo, the hover labels, the click gestures on
// the deck's controls, the stripe's end warning, the zoom and scratching.

#include "Base/GUI/Panels/DeckWaveDisplayBase.h"
#include "Base/GUI/Panels/DeckWaveDisplayForm.h"

#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/GUI/Panels/PanelEngineFake.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"

#include <thread>

#include "libs/tkl/ControlFactory.h"
#include "libs/uia/MouseEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class TestPlayer : public TrackPlayer {
public:
    // A track reader: its main stream buffer (without a track, at 44100 Hz)
    // is the waveform's source.
    TestPlayer() : TrackPlayer(nullptr, ReaderOption::Track) {}
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return 1; }
    double positionSeconds() const override { return position; }
    double trackLengthSeconds() const override { return length; }
    bool hasStream() const override { return loaded; }
    Playhead playhead() const override
    {
        Playhead p;
        p.positionSeconds = position;
        p.cueStartMs = cueMs;
        return p;
    }
    void play(bool on) { setSpeed(on ? 1.0 : 0.0); }
    double position = 10.0;
    bool loaded = true; // false: an empty deck
    double length = 200.0;
    double cueMs = 0.0;
};

// A timecode control as the deck's transport reports it: an absolute
// position and its active flag.
class TimecodeControl : public TransportControl {
public:
    double speed() const override { return 1.0; }
    double tempoSpeed() const override { return 1.0; }
    double averageSpeed() const override { return 1.0; }
    bool hasAbsolutePosition() const override { return true; }
    double position() const override { return at; }
    double positionOffset() const override { return 0.0; }
    bool skipping() const override { return false; }
    bool active() const override { return isActive; }
    double at = 0.0;
    bool isActive = false;
};

ContentEntryTrackCue cue(int32_t type, double startMs, int32_t hotcue = -1)
{
    ContentEntryTrackCue c;
    c.setType(type);
    c.setStart(startMs);
    c.setHotcue(hotcue);
    return c;
}

struct Rig {
    PanelRig::PanelHarness harness;
    std::unique_ptr<PanelEngineFake> engine;
    std::shared_ptr<TestPlayer> player = std::make_shared<TestPlayer>();
    SettingsStore* store = nullptr;

    bool start()
    {
        if (!harness.start()) return false;
        // The program's start registers its own control types; the rig's
        // toolkit knows only its own.
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        engine = std::make_unique<PanelEngineFake>(harness);
        auto& e = harness.engine;
        e.add(100, u"Deck Play", 4, 0, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        e.add(103, u"Seek Position", 4);
        e.add(206, u"Cue", 4, 0, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        e.add(2307, u"Select Cue Point", 4, 0, ControlValue::fromInt(-1), ControlValue::fromInt(100),
              ControlValue::fromInt(-1));
        e.add(2312, u"Jump to selected Cue Point", 4, 0, ControlValue::fromInt(0), ControlValue::fromInt(1),
              ControlValue::fromInt(0));
        e.add(2182, u"Beatjump", 4, 0, ControlValue::fromFloat(-64), ControlValue::fromFloat(64));
        e.add(2580, u"Deck Mode CD", 1, 0, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        e.add(4162, u"Deck Zoom", 4, 0, ControlValue::fromFloat(-1), ControlValue::fromFloat(1),
              ControlValue::fromFloat(-0.75f));
        e.add(2314, u"Snap Mode Wavedisplay", 1, 0, ControlValue::fromInt(0), ControlValue::fromInt(1),
              ControlValue::fromInt(1));
        e.add(2187, u"Jog Touch", 4, 0, ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        e.add(121, u"Scratch", 4, 0, ControlValue::fromFloat(-100), ControlValue::fromFloat(100));
        e.add(5129, u"Playback Mode Int/Rel/Abs", 4, 0, ControlValue::fromInt(0), ControlValue::fromInt(2),
              ControlValue::fromInt(2));
        initSettingsRegistry();
        return true;
    }
    ::Control* control(int32_t id) { return harness.engine.control(id); }
    int32_t intOf(int32_t id, int32_t channel = 0) { return control(id)->currentValue(channel).toInt(); }
    double floatOf(int32_t id, int32_t channel = 0) { return control(id)->currentValue(channel).toDouble(); }
};

// A stripe display (kind 1) with its own control, 200 columns over the
// player's 200 s.
struct StripeDisplay {
    WaveformControl control;
    std::unique_ptr<DeckWaveDisplayBase> form;
    StripeDisplay(Rig& rig, int32_t mouseMode = 0)
    {
        form = std::make_unique<DeckWaveDisplayBase>(rig.engine.get(), rig.player, DeckWaveDisplayBase::KindStripe, 3,
                                                     mouseMode, 0);
        control.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 40));
        form->attachWaveform(&control);
        StripeData stripe;
        stripe.setDimensions(64, 8, 100);
        stripe.allocate();
        rig.player->setStripe(stripe);
        form->update(); // takes the player's overview, builds the markers
        Hcy::UIA::Picture picture;
        picture.resize(220, 60, true);
        control.paint(picture);
    }
    ~StripeDisplay() { form.reset(); }
};

Hcy::UIA::MouseEvent mouse(int32_t x, int32_t button, int32_t action)
{
    Hcy::UIA::MouseEvent e;
    e.x = x;
    e.y = 10;
    e.button = button;
    e.action = action;
    return e;
}

// Sends the control's forwarded event as the control does.
void forward(WaveformControl& control, int32_t type, void* event) { control.handleEvent(type, event); }

template <class T>
std::vector<T*> elementsOf(const WaveformControl& control)
{
    std::vector<T*> out;
    for (WaveformAttachedElement* e : control.elements())
        if (auto* t = dynamic_cast<T*>(e)) out.push_back(t);
    return out;
}

} // namespace

TEST(DeckWaveDisplay, SettingsPlaceThePlayLineAndChooseTheGridFrames)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->setReportedValue(120.0);
    rig.player->setCues({cue(ContentEntryTrackCue::TypeGrid, 0.0)});
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    WaveformControl* control = form.waveform();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(form.panelFormId(), 645);
    EXPECT_EQ(control->verticalMargin(), 8);
    EXPECT_EQ(control->backgroundColour(), 0xFF131414u);

    struct Case {
        int32_t gridMode;
        int32_t frame; // -1: no grid element
    } cases[] = {{0, 12}, {1, 13}, {2, 14}, {3, -1}};
    for (const Case& c : cases) {
        SettingsStore store;
        store.setValue(DeckWaveDisplayBase::kGridModeKey, SettingValue(c.gridMode), true);
        store.setValue(DeckWaveDisplayBase::kPlayMarkerPosKey, SettingValue(25), true);
        store.setValue(DeckWaveDisplayBase::kColorModeKey, SettingValue(1), true);
        form.readSettings(store);
        EXPECT_EQ(form.gridMode(), c.gridMode);
        EXPECT_EQ(form.warningSeconds(), 30);
        EXPECT_FLOAT_EQ(control->markerPosition(), 0.25f);
        EXPECT_EQ(control->colourMode(), 1);
        form.update();
        auto intervals = elementsOf<WaveformAttachedPictureInterval>(*control);
        if (c.frame < 0) {
            EXPECT_TRUE(intervals.empty()) << c.gridMode;
        } else {
            ASSERT_EQ(intervals.size(), 1u) << c.gridMode;
            EXPECT_EQ(intervals[0]->frame(), c.frame);
            EXPECT_FLOAT_EQ(intervals[0]->step(), 0.5f);
            EXPECT_EQ(intervals[0]->pictureId(), 44u); // variant 3: the second sheet
            EXPECT_TRUE(intervals[0]->hasPicture());
        }
    }
    // The play line at a quarter of the width.
    Hcy::UIA::Picture picture;
    picture.resize(control->getRect().right + 2, control->getRect().bottom + 2, true);
    control->paint(picture);
    EXPECT_NEAR(control->timeToPixel(rig.player->position), control->getRect().width() * 0.25, 1.0);
}

TEST(DeckWaveDisplay, AnEmptyDeckRepaintsOnATickOnlyWhenWhatItShowsChanged)
{
    // An idle window's empty decks repainted their displays every tick. The
    // tick now repaints an empty deck's display once, then again only for a
    // new position; an update that is not the tick's (settings) still
    // repaints, and a deck with a track repaints every tick as before.
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->loaded = false;
    for (bool stripe : {false, true}) {
        SCOPED_TRACE(stripe ? "stripe" : "waveform");
        std::unique_ptr<DeckWaveDisplayBase> form;
        WaveformControl own;
        WaveformControl* control = nullptr;
        if (stripe) {
            // A stripe form's events, as the deck stripe forms route them.
            struct TickedStripe : DeckWaveDisplayBase {
                using DeckWaveDisplayBase::DeckWaveDisplayBase;
                bool handleEvent(int32_t type, void* event) override { return handleDeckFormEvent(type, event); }
            };
            form = std::make_unique<TickedStripe>(rig.engine.get(), rig.player, DeckWaveDisplayBase::KindStripe, 3, 0, 0);
            own.setRect(Hcy::UIA::rectOfSize(0, 0, 200, 40));
            form->attachWaveform(&own);
            control = &own;
        } else {
            auto display = std::make_unique<DeckWaveDisplayForm>(rig.engine.get(), rig.player, false, 3, 0);
            control = display->waveform();
            form = std::move(display);
        }
        ASSERT_NE(control, nullptr);
        form->setVisible(true);
        Hcy::UIA::TimerEvent tickEvent{nullptr, 20};
        const auto tick = [&] {
            control->validate();
            form->handleEvent(Hcy::UIA::EventTimer, &tickEvent);
            return control->dirtyMask() != 0;
        };
        rig.player->loaded = false;
        rig.player->position = 0.0;
        // The first ticks paint what the construction left pending (its
        // markers), then the display rests.
        EXPECT_TRUE(tick());
        tick();
        EXPECT_FALSE(tick());
        EXPECT_FALSE(tick());
        rig.player->position = 3.0;
        EXPECT_TRUE(tick());
        EXPECT_FALSE(tick());
        control->validate();
        form->update();
        EXPECT_NE(control->dirtyMask(), 0u);
        rig.player->loaded = true;
        EXPECT_TRUE(tick());
        EXPECT_TRUE(tick());
        rig.player->loaded = false;
        EXPECT_TRUE(tick());
        EXPECT_FALSE(tick());
        if (stripe) form.reset();
    }
}

TEST(DeckWaveDisplay, BelowFortyBpmTheBeatsAreTransientsAndTheHoverSaysCueOrSnap)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->setReportedValue(39.9);
    rig.player->setCues({cue(ContentEntryTrackCue::TypeGrid, 0.0), cue(ContentEntryTrackCue::TypeCue, 20000.0, 0)});
    rig.player->play(true);
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    SettingsStore store;
    form.readSettings(store);
    form.update();
    WaveformControl& control = *form.waveform();
    Hcy::UIA::Picture picture;
    picture.resize(control.getRect().right + 2, control.getRect().bottom + 2, true);
    control.paint(picture); // laid out: the mapping holds
    EXPECT_EQ(elementsOf<WaveformAttachedPictureTransients>(control).size(), 1u);
    EXPECT_TRUE(elementsOf<WaveformAttachedPictureInterval>(control).empty());
    // Over the cue at 20 s, and far from it.
    const int32_t atCue = int32_t(std::lround(control.timeToPixel(20.1)));
    form.setMousePosition(atCue, 5, true);
    form.updateHover();
    EXPECT_EQ(form.hoverMarker().labelText(), Hcy::GP::String(u"cue"));
    EXPECT_EQ(form.hoveredCue(), 1);
    form.setMousePosition(int32_t(std::lround(control.timeToPixel(12.0))), 5, true);
    form.updateHover();
    EXPECT_EQ(form.hoverMarker().labelText(), Hcy::GP::String(u"snap"));
    EXPECT_EQ(form.hoverAction(), DeckWaveDisplayBase::HoverCueOrSeek);
}

TEST(DeckWaveDisplay, TenBeatsAheadIsBarsOnTheStripeAndBeatsOnThePlayingWaveform)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->setReportedValue(120.0);
    rig.player->position = 10.0;
    {
        StripeDisplay stripe(rig);
        // 1 s per column: 10 beats at 120 BPM are 5 s ahead.
        stripe.form->setMousePosition(int32_t(std::lround(stripe.control.timeToPixel(15.0))), 5, true);
        stripe.form->updateHover();
        EXPECT_EQ(stripe.form->hoverMarker().labelText(), Hcy::GP::String(u"bars +2"));
        EXPECT_EQ(stripe.form->hoverBeats(), 8);
        // The click jumps 8 beats.
        auto down = mouse(int32_t(std::lround(stripe.control.timeToPixel(15.0))), Hcy::UIA::MouseLeft,
                          Hcy::UIA::MouseDown);
        forward(stripe.control, Hcy::UIA::EventMouse, &down);
        EXPECT_DOUBLE_EQ(rig.floatOf(2182), 8.0);
    }
    rig.player->play(true);
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    form.update();
    WaveformControl& control = *form.waveform();
    Hcy::UIA::Picture picture;
    picture.resize(control.getRect().right + 2, control.getRect().bottom + 2, true);
    control.paint(picture);
    form.setMousePosition(int32_t(std::lround(control.timeToPixel(15.0))), 5, true);
    form.updateHover();
    EXPECT_EQ(form.hoverMarker().labelText(), Hcy::GP::String(u"beats +10"));
    EXPECT_EQ(form.hoverBeats(), 10);
}

TEST(DeckWaveDisplay, ClicksJumpToANearCueCueAStoppedDeckAndTheRightButtonTogglesPlay)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->setReportedValue(0.0); // no tempo: cue points and seeks
    rig.player->setCues({cue(ContentEntryTrackCue::TypeCue, 10000.0), cue(ContentEntryTrackCue::TypeCue, 40000.0)});
    rig.player->cueMs = 10000.0; // the current cue is the one at 10 s
    StripeDisplay stripe(rig);
    // 1 s per column. 40.2 s lies within 300 ms of the second cue.
    auto down = mouse(int32_t(std::lround(stripe.control.timeToPixel(40.2))), Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown);
    forward(stripe.control, Hcy::UIA::EventMouse, &down);
    EXPECT_EQ(rig.intOf(2307), 1);
    EXPECT_EQ(rig.intOf(2312), 1);
    EXPECT_EQ(rig.intOf(206), 0);
    // On the current cue of the stopped deck: "Cue" is pressed, and let go
    // with the button.
    rig.control(2312)->setValue(0, ControlValue::fromInt(0), true);
    auto onCurrent = mouse(int32_t(std::lround(stripe.control.timeToPixel(10.0))), Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown);
    forward(stripe.control, Hcy::UIA::EventMouse, &onCurrent);
    EXPECT_EQ(rig.intOf(206), 1);
    EXPECT_EQ(rig.intOf(2312), 0);
    auto up = onCurrent;
    up.action = Hcy::UIA::MouseUp;
    forward(stripe.control, Hcy::UIA::EventMouse, &up);
    EXPECT_EQ(rig.intOf(206), 0);
    // The right button toggles "Deck Play".
    auto right = mouse(50, Hcy::UIA::MouseRight, Hcy::UIA::MouseDown);
    forward(stripe.control, Hcy::UIA::EventMouse, &right);
    EXPECT_EQ(rig.intOf(100), 1);
    forward(stripe.control, Hcy::UIA::EventMouse, &right);
    EXPECT_EQ(rig.intOf(100), 0);
}

TEST(DeckWaveDisplay, TheStripeBlinksEveryTwentyFiveTicksInTheLastThirtySecondsOnlyWhilePlaying)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    StripeDisplay stripe(rig);
    SettingsStore store;
    stripe.form->readSettings(store);
    rig.player->position = 180.0; // 20 s before the end
    // Stopped: never.
    for (int32_t i = 0; i < 60; ++i) {
        stripe.form->update();
        EXPECT_EQ(stripe.control.overlayColour(), DeckWaveDisplayBase::kBlinkDark) << i;
    }
    rig.player->play(true);
    std::vector<uint32_t> seen;
    for (int32_t i = 0; i < 76; ++i) {
        stripe.form->update();
        seen.push_back(stripe.control.overlayColour());
    }
    // The first flip on the first tick, then every 25.
    for (int32_t i = 0; i < 76; ++i)
        EXPECT_EQ(seen[size_t(i)], (i / 25) % 2 == 0 ? DeckWaveDisplayBase::kBlinkRed : DeckWaveDisplayBase::kBlinkDark)
            << i;
    // Earlier in the track: no warning.
    rig.player->position = 100.0;
    stripe.form->update();
    EXPECT_EQ(stripe.control.overlayColour(), DeckWaveDisplayBase::kBlinkDark);
}

TEST(DeckWaveDisplay, ZoomFollowsDeckZoomAndItsButtonsAndTheResetTakesTheDefault)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    EXPECT_NEAR(DeckWaveDisplayForm::pixelsPerSecondForZoom(-0.75f), 52.87f, 0.01f);
    EXPECT_FLOAT_EQ(DeckWaveDisplayForm::pixelsPerSecondForZoom(0.0f), 500.0f);
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 1);
    EXPECT_EQ(form.panelFormId(), 646);
    WaveformControl& control = *form.waveform();
    EXPECT_NEAR(control.pixelsPerSecond(), 52.87f, 0.01f);
    rig.control(4162)->setValue(1, ControlValue::fromFloat(0.0f), true);
    form.onControlChanged(*rig.control(4162), 1, ControlValue::fromFloat(0.0f));
    EXPECT_FLOAT_EQ(control.pixelsPerSecond(), 500.0f);
    // The zoom buttons step by 0.25 on the form's deck.
    for (int32_t key : {DeckWaveDisplayForm::kZoomInKey, DeckWaveDisplayForm::kZoomOutKey}) {
        const auto accessors = form.gui().accessorsOf(key);
        ASSERT_EQ(accessors.size(), 1u) << key;
        EXPECT_FLOAT_EQ(float(accessors[0]->stepSize().toDouble()), 0.25f);
    }
    // The reset button and the settings write "Deck.Default.Zoom".
    SettingsStore store;
    store.setValue(DeckWaveDisplayForm::kDefaultZoomKey, SettingValue(0.5f), true);
    form.readSettings(store);
    EXPECT_FLOAT_EQ(float(rig.floatOf(4162, 1)), 0.5f);
    rig.control(4162)->setValue(1, ControlValue::fromFloat(-1.0f), true);
    form.onControlEvent(DeckWaveDisplayForm::kZoomResetKey, Hcy::TKL::EventValueChanged, nullptr);
    EXPECT_FLOAT_EQ(float(rig.floatOf(4162, 1)), 0.5f);
    // The compact variant has no zoom buttons in use.
    DeckWaveDisplayForm compact(rig.engine.get(), rig.player, false, DeckWaveDisplayForm::kCompactVariant, 2);
    EXPECT_EQ(compact.panelFormId(), 7662);
    ASSERT_NE(compact.waveform(), nullptr);
}

TEST(DeckWaveDisplay, DraggingScratchesThroughTheEngineCallback)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.control(2314)->setValue(0, ControlValue::fromInt(0), true); // free mode
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    form.onControlChanged(*rig.control(2314), 0, ControlValue::fromInt(0));
    EXPECT_EQ(form.hoverMode(), 2);
    WaveformControl& control = *form.waveform();
    Hcy::UIA::Picture picture;
    picture.resize(control.getRect().right + 2, control.getRect().bottom + 2, true);
    control.paint(picture);
    const double spc = control.secondsPerColumn();
    ASSERT_GT(spc, 0.0);

    Hcy::UIA::MouseMoveEvent enter{100, 10, 0};
    forward(control, Hcy::UIA::EventMouseEnter, &enter);
    auto down = mouse(100, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown);
    forward(control, Hcy::UIA::EventMouse, &down);
    EXPECT_TRUE(form.isDragging());
    EXPECT_EQ(rig.intOf(2187), 1);
    // With the button down the window sends its moves as drags (it holds
    // the capture); plain moves count the same.
    Hcy::UIA::MouseMoveEvent drag{94, 10, 0};
    forward(control, Hcy::UIA::EventMouseDrag, &drag);
    EXPECT_NEAR(form.pendingScratch(), 6 * spc * 0.081, 1e-6);
    Hcy::UIA::MouseMoveEvent move{90, 10, 0};
    forward(control, Hcy::UIA::EventMouseMove, &move);
    EXPECT_NEAR(form.pendingScratch(), 10 * spc * 0.081, 1e-6);
    // The audio thread's blocks take it over: "Scratch" becomes a speed
    // that moves the deck forward by the 10 columns dragged and then rests.
    double travelled = 0.0;
    int32_t blocks = 0;
    for (; blocks < 1000 && (blocks == 0 || form.scratchFilter().moving()); ++blocks) {
        form.onEngineBlock(44100, 512);
        if (form.scratchFilter().moving()) travelled += rig.floatOf(121) * 512.0 / 44100.0;
    }
    EXPECT_EQ(form.pendingScratch(), 0.0f);
    EXPECT_GT(blocks, 10); // smoothed over many blocks, not handed over in one
    EXPECT_LT(blocks, 1000);
    EXPECT_NEAR(travelled, 10 * spc, 10 * spc * 0.02);
    // At rest "Scratch" is 0 again, not the tail's last speed.
    EXPECT_EQ(rig.floatOf(121), 0.0);
    auto up = mouse(90, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp);
    forward(control, Hcy::UIA::EventMouse, &up);
    EXPECT_FALSE(form.isDragging());
    EXPECT_EQ(rig.intOf(2187), 0);
    // The right button pauses a playing deck and does not start it again on release.
    rig.control(100)->setValue(0, ControlValue::fromInt(1), true);
    auto rightDown = mouse(90, Hcy::UIA::MouseRight, Hcy::UIA::MouseDown);
    forward(control, Hcy::UIA::EventMouse, &rightDown);
    EXPECT_EQ(rig.intOf(100), 0);
    auto rightUp = mouse(90, Hcy::UIA::MouseRight, Hcy::UIA::MouseUp);
    forward(control, Hcy::UIA::EventMouse, &rightUp);
    EXPECT_EQ(rig.intOf(100), 0);
    // Stopped: a right click starts it.
    forward(control, Hcy::UIA::EventMouse, &rightDown);
    forward(control, Hcy::UIA::EventMouse, &rightUp);
    EXPECT_EQ(rig.intOf(100), 1);
}

TEST(DeckWaveDisplay, TheAudioThreadTakesTheScratchWithoutAllocatingOrWaiting)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.control(2314)->setValue(0, ControlValue::fromInt(0), true);
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    WaveformControl& control = *form.waveform();
    Hcy::UIA::Picture picture;
    picture.resize(control.getRect().right + 2, control.getRect().bottom + 2, true);
    control.paint(picture);
    Hcy::UIA::MouseMoveEvent enter{100, 10, 0};
    forward(control, Hcy::UIA::EventMouseEnter, &enter);
    auto down = mouse(100, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown);
    forward(control, Hcy::UIA::EventMouse, &down);
    // The GUI thread drags while an audio thread runs blocks: the blocks
    // neither allocate nor wait, and nothing stays pending once they ran.
    std::atomic<bool> stop{false};
    std::atomic<bool> safe{false};
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        while (!stop.load()) form.onEngineBlock(44100, 512);
        form.onEngineBlock(44100, 512);
        safe.store(counter.realTimeSafe());
    });
    for (int32_t i = 0; i < 2000; ++i) {
        Hcy::UIA::MouseMoveEvent move{100 - (i % 2 == 0 ? 3 : 0), 10, 0};
        forward(control, Hcy::UIA::EventMouseMove, &move);
    }
    stop.store(true);
    audio.join();
    EXPECT_TRUE(safe.load());
    EXPECT_EQ(form.pendingScratch(), 0.0f);
}

// The transport marker shows where the deck's transport control (a
// timecode record) says the track is, while that control is not the one in
// charge and the deck is not in internal mode; the stripe has none.
TEST(DeckWaveDisplay, TheTransportMarkerShowsTheControlsPositionOutsideInternalMode)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    TimecodeControl timecode;
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 1);
    form.update();
    WaveformControl& control = *form.waveform();
    const WaveformAttachedPicture& marker = form.transportMarker();
    bool added = false;
    for (WaveformAttachedElement* e : control.elements()) added = added || e == &marker;
    EXPECT_TRUE(added);
    EXPECT_EQ(marker.frame(), 15); // variant 3: the second sheet's frame
    EXPECT_EQ(marker.pictureId(), 44u);

    struct Case {
        bool withControl;
        int32_t mode; // "Playback Mode Int/Rel/Abs" on deck 1
        bool active;
        bool visible;
    } cases[] = {
        {true, 0, false, true},   // absolute, the record not in charge
        {true, 1, false, true},   // relative
        {true, 0, true, false},   // the control in charge
        {true, 2, false, false},  // internal
        {false, 0, false, false}, // no control
    };
    double at = 30.0;
    for (const Case& c : cases) {
        at += 7.25;
        timecode.at = at;
        timecode.isActive = c.active;
        rig.player->setTransportControl(c.withControl ? &timecode : nullptr);
        rig.control(5129)->setValue(1, ControlValue::fromInt(c.mode), true);
        rig.control(5129)->setValue(0, ControlValue::fromInt(2), true); // another deck's mode counts not
        form.update();
        EXPECT_EQ(marker.isVisible(), c.visible) << c.mode << " " << c.active << " " << c.withControl;
        if (c.visible) {
            EXPECT_DOUBLE_EQ(marker.time(), at);
        }
    }
    rig.player->setTransportControl(nullptr);

    // A click-seek stripe keeps its transport marker hidden.
    rig.player->setTransportControl(&timecode);
    rig.control(5129)->setValue(0, ControlValue::fromInt(0), true);
    {
        StripeDisplay stripe(rig, 1);
        stripe.form->update();
        EXPECT_FALSE(stripe.form->transportMarker().isVisible());
    }
    rig.player->setTransportControl(nullptr);
}

// In free mode (hover mode 2) the hover marker follows the mouse without
// snapping, labelled "search" on a deck in CD mode and nothing otherwise.
TEST(DeckWaveDisplay, FreeHoverSaysSearchOnlyInCdModeAndDoesNotSnap)
{
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.harness.why;
    rig.player->setReportedValue(120.0);
    rig.player->setCues({cue(ContentEntryTrackCue::TypeCue, 12000.0, 0)});
    rig.player->play(true);
    rig.control(2314)->setValue(0, ControlValue::fromInt(0), true);
    DeckWaveDisplayForm form(rig.engine.get(), rig.player, false, 3, 0);
    EXPECT_EQ(form.hoverMode(), 2);
    form.update();
    WaveformControl& control = *form.waveform();
    Hcy::UIA::Picture picture;
    picture.resize(control.getRect().right + 2, control.getRect().bottom + 2, true);
    control.paint(picture);
    // Right beside the cue: free mode neither snaps to it nor counts beats.
    const int32_t x = int32_t(std::lround(control.timeToPixel(12.1)));
    for (int32_t cd : {0, 1}) {
        rig.control(2580)->setValue(0, ControlValue::fromInt(cd), true);
        form.setMousePosition(x, 5, true);
        form.updateHover();
        EXPECT_EQ(form.hoverMarker().labelText(), cd ? Hcy::GP::String(u"search") : Hcy::GP::String()) << cd;
        EXPECT_TRUE(form.hoverMarker().isVisible());
        EXPECT_DOUBLE_EQ(form.hoverMarker().time(), control.pixelToTime(x)) << cd;
        EXPECT_EQ(form.hoverAction(), DeckWaveDisplayBase::HoverNone);
        EXPECT_EQ(form.hoveredCue(), -1);
    }
    // Back in snap mode the same point is the cue.
    rig.control(2314)->setValue(0, ControlValue::fromInt(1), true);
    form.onControlChanged(*rig.control(2314), 0, ControlValue::fromInt(1));
    rig.player->play(false);
    form.updateHover();
    EXPECT_EQ(form.hoverMarker().labelText(), Hcy::GP::String(u"cue"));
    // The mouse leaving hides the marker.
    forward(control, Hcy::UIA::EventMouseLeave, nullptr);
    EXPECT_FALSE(form.hoverMarker().isVisible());
}
