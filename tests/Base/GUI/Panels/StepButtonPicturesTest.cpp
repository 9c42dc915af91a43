// The sliders' step buttons as the program's pictures draw them: each of
// the knobs', the horizontal fader's and the vertical faders' pairs has
// four frames of the size its presets place it in (idle, busy, held,
// hovered, told apart), the plus differs from the minus, and a knob of a
// preset with step buttons steps when its corner is pressed, which it
// cannot while the pictures are missing.

#include "Base/GUI/Panels/SliderPresets.h"

#include "libs/tkl/Form.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/support/PanelHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<uint32_t> frameOf(const Hcy::UIA::Picture& picture, int32_t frame)
{
    const int32_t w = picture.getFrameWidth(), h = picture.getFrameHeight();
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) pixels.push_back(picture.pixel(x, frame * h + y));
    return pixels;
}

class StepButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        setSliderPresetApplicationCheck([] { return true; });
    }
    void TearDown() override
    {
        for (uint32_t id : acquired) rig.resources.getPictureManager()->release(id);
        setSliderPresetApplicationCheck(nullptr);
    }
    Hcy::UIA::Picture* picture(uint32_t id)
    {
        Hcy::UIA::Picture* p = rig.resources.getPictureManager()->acquire(id);
        if (p) acquired.push_back(id);
        return p;
    }
    PanelRig::PanelHarness rig;
    std::vector<uint32_t> acquired;
};

TEST_F(StepButtons, EachPairHasFourDistinctFramesOfItsPlaceAndThePlusDiffersFromTheMinus)
{
    struct Pair {
        uint32_t minus, plus;
        int32_t width, height;
    };
    // The sizes of the mark rectangles the presets give them.
    const Pair pairs[] = {{61, 60, 9, 9}, {65, 496, 33, 25}, {68, 528, 22, 22}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.plus);
        Hcy::UIA::Picture* minus = picture(pair.minus);
        Hcy::UIA::Picture* plus = picture(pair.plus);
        ASSERT_NE(minus, nullptr) << "the program carries picture " << pair.minus;
        ASSERT_NE(plus, nullptr) << "the program carries picture " << pair.plus;
        for (Hcy::UIA::Picture* p : {minus, plus}) {
            EXPECT_EQ(p->getFrameWidth(), pair.width);
            EXPECT_EQ(p->getFrameHeight(), pair.height);
            EXPECT_EQ(p->height(), 4 * pair.height) << "four frames stacked";
            const auto idle = frameOf(*p, 0), busy = frameOf(*p, 1), held = frameOf(*p, 2), hover = frameOf(*p, 3);
            EXPECT_NE(idle, busy);
            EXPECT_NE(idle, held);
            EXPECT_NE(idle, hover);
            EXPECT_NE(held, hover);
        }
        // The plus's upright stroke crosses the tile's middle row above the
        // minus's bar: the centre column differs.
        const int32_t cx = pair.width / 2;
        bool differs = false;
        for (int32_t y = 1; y < pair.height / 2 - 1; ++y) differs = differs || plus->pixel(cx, y) != minus->pixel(cx, y);
        EXPECT_TRUE(differs);
    }
}

TEST_F(StepButtons, AKnobOfAPresetWithStepButtonsStepsWhenItsCornerIsPressed)
{
    Hcy::TKL::Form form;
    form.setResourceManager(&rig.resources);
    // The form's resources attached, as a loaded form's are.
    form.updateBackground();
    auto owned = std::make_unique<Hcy::TKL::SliderControl>();
    owned->setId(5);
    owned->setBounds({0, 0, 40, 40});
    owned->setSteps(10);
    auto* knob = static_cast<Hcy::TKL::SliderControl*>(form.addControl(std::move(owned)));
    ASSERT_NE(knob, nullptr);
    applySliderPreset(knob, 2);
    ASSERT_EQ(knob->rightMarkPicture(), 60);
    knob->setNormalizedPosition(0.5f);
    const auto move = [&](int32_t x, int32_t y) {
        // The pointer comes in over the knob, then moves there.
        Hcy::UIA::MouseMoveEvent event{x, y, 0};
        knob->handleEvent(Hcy::UIA::EventMouseEnter, &event);
        knob->handleEvent(Hcy::UIA::EventMouseMove, &event);
    };
    const auto click = [&](int32_t x, int32_t y) {
        for (int32_t action : {Hcy::UIA::MouseDown, Hcy::UIA::MouseUp}) {
            Hcy::UIA::MouseEvent event{x, y, 0, Hcy::UIA::MouseLeft, action};
            knob->handleEvent(Hcy::UIA::EventMouse, &event);
        }
    };
    move(35, 4);
    EXPECT_EQ(knob->state(), Hcy::TKL::SliderControl::StateOverIncrement) << "the plus in the upper right corner";
    click(35, 4);
    EXPECT_GT(knob->normalizedPosition(), 0.5f);
    const float stepped = knob->normalizedPosition();
    move(4, 4);
    EXPECT_EQ(knob->state(), Hcy::TKL::SliderControl::StateOverDecrement) << "the minus in the upper left corner";
    click(4, 4);
    click(4, 4);
    EXPECT_LT(knob->normalizedPosition(), stepped);
}

} // namespace
