// The phase meter: a bar from the default value's place to the position,
// the position line, and two markers a quarter of the width either side of
// the default.

#include "libs/tkl/PhaseTempoControl.h"

#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <string>

using Hcy::TKL::PhaseTempoControl;
using Hcy::TKL::SliderValue;

namespace {

// One letter per column of a 100 x 2 meter: '.' untouched, 'b' bar,
// 'p' position line, 'm' marker.
std::string columns(PhaseTempoControl& meter)
{
    Hcy::UIA::Picture target;
    EXPECT_TRUE(target.resize(101, 2, true));
    target.fill(0);
    meter.paint(target);
    std::string out;
    for (int32_t x = 0; x < 101; ++x) {
        const uint32_t p = target.pixel(x, 1);
        out += p == 0                                    ? '.'
             : p == PhaseTempoControl::kBarColour      ? 'b'
             : p == PhaseTempoControl::kPositionColour ? 'p'
             : p == PhaseTempoControl::kMarkerColour   ? 'm'
                                                       : '?';
    }
    return out;
}

PhaseTempoControl meter()
{
    PhaseTempoControl m;
    m.setRect(Hcy::UIA::Rect{0, 0, 100, 2});
    m.setup(100);
    m.setMinimum(SliderValue::fromInt(-4096));
    m.setMaximum(SliderValue::fromInt(4096));
    m.setDefaultValue(SliderValue::fromInt(0));
    return m;
}

} // namespace

TEST(PhaseTempo, AtItsDefaultOnlyThePositionLineAndTheMarkersAreDrawn)
{
    PhaseTempoControl m = meter();
    m.setPosition(50.0f);
    const std::string drawn = columns(m);
    // Default and position at 100 - 50 = 50; markers at 100 - 25 - 50 and
    // 100 - 50 + 25.
    EXPECT_EQ(drawn.find_first_not_of('.'), 25u);
    EXPECT_EQ(drawn[25], 'm');
    EXPECT_EQ(drawn[50], 'p');
    EXPECT_EQ(drawn[75], 'm');
    EXPECT_EQ(drawn.find('b'), std::string::npos);
}

TEST(PhaseTempo, TheBarRunsFromTheDefaultToThePosition)
{
    PhaseTempoControl m = meter();
    // Positions whose fractions are exact in binary, so the places below
    // are exact too.
    m.setPosition(87.5f); // x = 100 - trunc(12.5) = 88, right of the default at 50
    std::string drawn = columns(m);
    EXPECT_EQ(drawn[88], 'p');
    for (int32_t x = 51; x < 88; ++x) EXPECT_EQ(drawn[size_t(x)], x == 75 ? 'm' : 'b') << x;
    EXPECT_EQ(drawn[50], '.');
    EXPECT_EQ(drawn[89], '.');

    m.setPosition(37.5f); // x = 100 - trunc(62.5) = 38, left of the default
    drawn = columns(m);
    EXPECT_EQ(drawn[38], 'p');
    for (int32_t x = 39; x < 50; ++x) EXPECT_EQ(drawn[size_t(x)], 'b') << x;
    EXPECT_EQ(drawn[50], '.');
    EXPECT_EQ(drawn[37], '.');

    // Without fill-from-default the bar runs to the left edge.
    m.setFillFromDefault(false);
    drawn = columns(m);
    for (int32_t x = 1; x < 38; ++x) EXPECT_EQ(drawn[size_t(x)], x == 25 ? 'm' : 'b') << x;
    EXPECT_EQ(drawn[39], '.');
}
