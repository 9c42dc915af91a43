/*
 * Applies numbered presets to a slider and checks the result from four sides: the exact order of
 * the property calls, the end state, a repeated application that changes nothing, and no effect at
 * all without the application. The order is seen through a slider subclass that notes each setter
 * call before passing it on; the end state is read back from a plain slider. Presets act only
 * while a registered check answers true. That check is shared by the whole process, so the fixture
 * registers it before a test and clears it afterwards. The last test covers the slider's own
 * repaint counting, which the repeated application relies on.
 */
#include "Base/GUI/Panels/SliderPresets.h"

#include "libs/tkl/SliderControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Hcy::TKL::Point;
using Hcy::TKL::Rect;
using Hcy::TKL::SliderControl;

namespace {

// Gives the four edges, not a position and a size: "(31,0,40,9)" in the tables below is 9 wide and
// 9 high.
std::string str(const Rect& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
         + std::to_string(r.bottom) + ")";
}
std::string str(Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// Records every property call in order, then lets the slider store it.
class RecordingSlider : public SliderControl {
public:
    // Starts empty for a preset, because setBounds, which makeSlider calls, is not among the
    // recorded setters.
    std::vector<std::string> calls;
// The text argument is an expression over the parameter v, so each setter picks its own format. A
// bool goes through std::to_string and reads 1 or 0, never true or false. The entry is added
// before the base setter runs, so the list keeps the order in which the preset made the calls.
#define REC(method, type, text)                                                   \
    void method(type v) override                                                  \
    {                                                                             \
        calls.push_back(std::string(#method) + "=" + text);                       \
        SliderControl::method(v);                                                 \
    }
    REC(setMarkPopup, bool, std::to_string(v))
    REC(setKnobMode, bool, std::to_string(v))
    REC(setMainPicture, int32_t, std::to_string(v))
    REC(setMainPictureOffset, Point, str(v))
    REC(setDisabledPicture, int32_t, std::to_string(v))
    REC(setSecondValuePicture, int32_t, std::to_string(v))
    REC(setRightMarkPicture, int32_t, std::to_string(v))
    REC(setRightMarkRect, const Rect&, str(v))
    REC(setLeftMarkPicture, int32_t, std::to_string(v))
    REC(setLeftMarkRect, const Rect&, str(v))
    REC(setTrackRect, const Rect&, str(v))
    REC(setFillPicture, int32_t, std::to_string(v))
    REC(setHandleLength, int32_t, std::to_string(v))
    REC(setHandleOffset, Point, str(v))
    REC(setVertical, bool, std::to_string(v))
    REC(setValueText, bool, std::to_string(v))
    REC(setTextPanelPicture, int32_t, std::to_string(v))
    REC(setTextPanelType, int32_t, std::to_string(v))
    REC(setTextPanelColour, uint32_t, std::to_string(v))
    REC(setTextTopMargin, int32_t, std::to_string(v))
    REC(setTextLeftMargin, int32_t, std::to_string(v))
    REC(setHoverDisabled, bool, std::to_string(v))
#undef REC
};

// The application's check as it registers it while it exists.
class SliderPresets : public ::testing::Test {
protected:
    // Without a check that answers true, applySliderPreset leaves the slider alone and every
    // expectation of a fixture test would fail.
    void SetUp() override { setSliderPresetApplicationCheck([] { return true; }); }
    // Clears the process-wide check, since SliderPresetsWithoutApp expects to start with none
    // registered.
    void TearDown() override { setSliderPresetApplicationCheck(nullptr); }
};

// The origin is off zero on purpose for the rectangles: at width 40 the slider spans 100 to 140,
// yet preset 1 must place its right mark at (31,0,40,9), so mark rectangles count from the
// slider's own corner.
RecordingSlider makeSlider(int32_t width)
{
    RecordingSlider s;
    s.setBounds({100, 50, 100 + width, 120});
    return s;
}

} // namespace

// Compares whole call lists, so a missing, additional or reordered call fails even when the slider
// would end up looking the same.
TEST_F(SliderPresets, GroupsSetTheirPropertiesInOrder)
{
    // Order decides the result where a preset sets a property twice. Preset 11 first sets panel
    // type 1 and top margin 30, then type 0 and margin 15, and the later values stay. Presets 29
    // and 1000 make just the one call that starts every list.
    const struct { uint32_t preset; std::vector<std::string> calls; } cases[] = {
        {1, {"setMarkPopup=1", "setTextPanelPicture=37", "setMainPicture=467", "setTextTopMargin=36", "setKnobMode=1",
             "setDisabledPicture=51", "setLeftMarkPicture=61", "setRightMarkPicture=60", "setRightMarkRect=(31,0,40,9)",
             "setLeftMarkRect=(0,0,9,9)", "setSecondValuePicture=54"}},
        {11, {"setMarkPopup=1", "setTextPanelType=1", "setTextPanelColour=1", "setTextTopMargin=30",
              "setTextPanelType=0", "setTextPanelColour=1", "setTextTopMargin=15", "setTextLeftMargin=2",
              "setTextPanelPicture=36", "setMainPicture=17", "setDisabledPicture=67", "setLeftMarkPicture=61",
              "setRightMarkPicture=60", "setRightMarkRect=(31,0,40,9)", "setLeftMarkRect=(0,0,9,9)", "setKnobMode=1"}},
        {4, {"setMarkPopup=1", "setTextPanelType=1", "setTextPanelColour=1", "setTextTopMargin=30", "setTextTopMargin=27",
             "setTextPanelPicture=37", "setMainPicture=638", "setSecondValuePicture=640", "setDisabledPicture=709",
             "setLeftMarkPicture=61", "setRightMarkPicture=60", "setRightMarkRect=(31,0,40,9)",
             "setLeftMarkRect=(0,0,9,9)", "setKnobMode=1"}},
        {16, {"setMarkPopup=1", "setValueText=0", "setMainPicture=484", "setKnobMode=0", "setVertical=0",
              "setHandleLength=77", "setHandleOffset=(0,2)", "setLeftMarkPicture=65", "setRightMarkPicture=496",
              "setRightMarkRect=(7,9,40,34)", "setLeftMarkRect=(0,9,33,34)", "setFillPicture=79",
              "setTrackRect=(88,20,238,23)"}},
        {18, {"setMarkPopup=1", "setValueText=0", "setMainPicture=466", "setKnobMode=0", "setHandleLength=16",
              "setLeftMarkPicture=68", "setRightMarkPicture=528", "setRightMarkRect=(24,60,46,82)",
              "setLeftMarkRect=(2,60,24,82)", "setFillPicture=77", "setTrackRect=(22,4,25,54)"}},
        {19, {"setMarkPopup=1", "setValueText=0", "setMainPicture=466", "setKnobMode=0", "setFillPicture=77",
              "setHandleLength=16", "setTrackRect=(23,3,26,167)", "setRightMarkRect=(24,169,46,191)",
              "setLeftMarkRect=(2,169,24,191)", "setLeftMarkPicture=68", "setRightMarkPicture=528"}},
        {26, {"setMarkPopup=1", "setValueText=0", "setMainPicture=176", "setKnobMode=1", "setVertical=0",
              "setHoverDisabled=1"}},
        {29, {"setMarkPopup=1"}},
        {1000, {"setMarkPopup=1"}},
    };
    for (const auto& c : cases) {
        // A new slider for each case, as the recorded calls would otherwise pile up from one
        // preset to the next.
        RecordingSlider s = makeSlider(40);
        applySliderPreset(&s, c.preset);
        EXPECT_EQ(s.calls, c.calls) << "preset " << c.preset;
    }
}

// Checks the end state instead of the path to it. A -5 in a row means that the preset must not
// touch that property, so the value put in beforehand has to survive: preset 17 sets main picture
// 466 and leaves the other three pictures alone.
TEST_F(SliderPresets, PictureTables)
{
    // preset, main, disabled, panel picture, second value, knob mode, value text
    const struct { uint32_t preset; int32_t main, disabled, panel, second; bool knob, text; } cases[] = {
        {0, 621, 713, 37, 54, true, true},   {1, 467, 51, 37, 54, true, true},    {5, 621, 713, 36, 54, true, true},
        {6, 467, 712, 36, 54, true, true},   {9, 620, 713, 36, 54, true, true},   {10, 474, 712, 36, 54, true, true},
        {22, 155, 712, 36, 54, true, true},  {23, 621, 713, 37, 54, true, true},  {24, 156, 712, 36, 54, true, true},
        {2, 639, 709, 37, 640, true, true},  {3, 638, 709, 37, 640, true, true},  {4, 638, 709, 37, 640, true, true},
        {7, 639, 709, 36, 640, true, true},  {8, 638, 709, 36, 640, true, true},  {11, 17, 67, 36, -5, true, true},
        {12, 24, 7, 0, 640, true, true},     {28, 205, 258, 0, 640, true, true},
        {13, 64, -5, -5, -5, false, false},  {15, 64, -5, -5, -5, false, false},  {21, 64, -5, -5, -5, false, false},
        {17, 466, -5, -5, -5, false, false}, {20, 466, -5, -5, -5, false, false},
        {25, 182, -5, -5, -5, true, false},  {27, 107, -5, -5, -5, true, false},
    };
    for (const auto& c : cases) {
        SliderControl s;
        s.setBounds({0, 0, 50, 50});
        // Values the form resource gave: -5 marks "kept as the form set it".
        s.setDisabledPicture(-5);
        s.setTextPanelPicture(-5);
        s.setSecondValuePicture(-5);
        // Main picture, knob mode and value text get no marker beforehand, because each row names
        // the value the preset must leave there.
        applySliderPreset(&s, c.preset);
        EXPECT_EQ(s.mainPicture(), c.main) << c.preset;
        EXPECT_EQ(s.disabledPicture(), c.disabled) << c.preset;
        EXPECT_EQ(s.textPanelPicture(), c.panel) << c.preset;
        EXPECT_EQ(s.secondValuePicture(), c.second) << c.preset;
        EXPECT_EQ(s.knobMode(), c.knob) << c.preset;
        EXPECT_EQ(s.valueText(), c.text) << c.preset;
        EXPECT_TRUE(s.markPopup()) << c.preset;
    }
}

// Preset 14 is the case that sets no main picture: 333 stands for whatever the form chose, and
// just its offset changes, to (15,5).
TEST_F(SliderPresets, Preset14KeepsTheFormsPictureAndMovesIt)
{
    SliderControl s;
    s.setMainPicture(333);
    applySliderPreset(&s, 14);
    EXPECT_EQ(s.mainPicture(), 333);
    EXPECT_EQ(s.mainPictureOffset(), (Point{15, 5}));
    EXPECT_TRUE(s.knobMode());
    EXPECT_FALSE(s.valueText());
}

TEST_F(SliderPresets, ApplyingAgainChangesNothing)
{
    for (uint32_t preset = 0; preset < kSliderPresetCount; ++preset) {
        SliderControl s;
        s.setBounds({0, 0, 60, 200});
        applySliderPreset(&s, preset);
        // Reading the count also resets it, so the requests of the first application do not count
        // against the second.
        s.takeRepaintRequests();
        const uint32_t panelType = s.textPanelType();
        applySliderPreset(&s, preset);
        EXPECT_EQ(s.textPanelType(), panelType) << preset;
        // Presets 11 and 12 pass the text panel through the solid type on
        // their way to none, which repaints; the end state is the same.
        if (preset != 11 && preset != 12) {
            // Zero is reached because setting a property to the value it already has requests no
            // repaint.
            EXPECT_EQ(s.takeRepaintRequests(), 0u) << preset;
        }
    }
}

// A plain TEST, not the fixture, so that no check is registered when it starts. It covers both
// ways of having no application: no check at all, and a check that answers false.
TEST(SliderPresetsWithoutApp, NothingChangesBeforeTheApplicationExists)
{
    RecordingSlider s = makeSlider(40);
    applySliderPreset(&s, 1); // no check registered
    EXPECT_TRUE(s.calls.empty());
    setSliderPresetApplicationCheck([] { return false; });
    applySliderPreset(&s, 1);
    EXPECT_TRUE(s.calls.empty());
    // Leaves the process-wide check cleared for the tests that run after this one.
    setSliderPresetApplicationCheck(nullptr);
}

TEST(SliderControl, RepaintOnlyForDrawnProperties)
{
    SliderControl s;
    s.setMainPicture(5);
    // Taking the count sets it back to zero, so the next expectation covers just the calls made in
    // between.
    EXPECT_EQ(s.takeRepaintRequests(), 1u);
    s.setMainPicture(5); // unchanged
    s.setTextTopMargin(3);
    s.setTextLeftMargin(3);
    s.setMarkPopup(true);
    s.setValueText(false);
    s.setHoverDisabled(true);
    // The repeated picture asks for nothing because it is unchanged; the margins, the mark popup,
    // the value text and the hover switch do not request a repaint here either.
    EXPECT_EQ(s.takeRepaintRequests(), 0u);
    s.setTrackRect({1, 2, 3, 4});
    s.setTextPanelColour(0xFF00FF00);
    s.setVertical(false);
    // One request for each of the three calls. The last one counts only because a new slider
    // starts vertical; setting the same direction again would add nothing.
    EXPECT_EQ(s.takeRepaintRequests(), 3u);
}
