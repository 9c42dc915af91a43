// The phase meter: a bar from the default value's place to the position,
// the position line, and two markers a quarter of the width either side of
// the default.

#include "libs/tkl/PhaseTempoControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Hcy::TKL::PhaseTempoControl;
using Hcy::TKL::SliderValue;

namespace {

// One letter per column of a 100 x 2 meter: '.' untouched, 'b' bar,
// 'p' position line, 'm' marker, '?' anything else.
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

void setUp(PhaseTempoControl& m)
{
    m.setRect(Hcy::UIA::Rect{0, 0, 100, 2});
    m.setup(100);
    m.setMinimum(SliderValue::fromInt(-4096));
    m.setMaximum(SliderValue::fromInt(4096));
    m.setDefaultValue(SliderValue::fromInt(0));
}

} // namespace

TEST(PhaseTempo, AtItsDefaultOnlyThePositionLineAndTheMarkersAreDrawn)
{
    PhaseTempoControl m;
    setUp(m);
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
    PhaseTempoControl m;
    setUp(m);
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

TEST(PhaseTempo, TheRecordsBackgroundIsDrawnBehindTheLines)
{
    // Common record (100 x 2) and slider part version 13 with a colour
    // background.
    std::vector<uint8_t> bytes;
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    const auto f32 = [&](float f) {
        uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        u32(b);
    };
    u32(7), u32(0), u32(0), u32(100), u32(2), bytes.push_back(0), u32(0), u32(3), u32(0);
    u32(13), u32(1), u32(0);                      // version, knob reference
    u32(1), u32(1), u32(0xFF123456), u32(1), u32(0); // colour panel
    f32(-4096.0f), f32(4096.0f), u32(100);
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    u32(0), f32(1.0f), u32(8), f32(0.2f), f32(0.0f), u32(0);

    Hcy::GP::startRegionPool();
    {
        Hcy::TKL::Form form;
        PhaseTempoControl m;
        Hcy::GP::MemoryStorage storage;
        storage.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        Hcy::GP::Stream stream;
        stream.setStorage(&storage);
        ASSERT_TRUE(m.read(stream));
        EXPECT_FALSE(m.vertical());
        m.setPosition(50.0f);
        m.setForm(&form);
        const std::string drawn = columns(m);
        EXPECT_EQ(drawn[50], 'p');
        EXPECT_EQ(drawn[10], '?'); // the background's colour
        m.detachFromForm();
    }
    Hcy::GP::endRegionPool();
}

// The phase the deck panel shows, -1..1 of a beat as -4096..4096: where the
// position line, the bar and the quarter markers fall.
TEST(PhaseTempo, PhasesPlaceTheLineTheBarAndTheMarkers)
{
    struct Case {
        float phase;
        const char* drawn; // columns 20..80
    };
    // Markers at 25 and 75 (the default at 50); phase p at 100 - trunc(100 x
    // (1 - (p + 1) / 2)).
    const Case cases[] = {
        // -0.5: the line at 25 under the marker, the bar 26..49 towards
        // the default.
        {-0.5f, ".....mbbbbbbbbbbbbbbbbbbbbbbbb.........................m....."},
        {0.0f, ".....m........................p........................m....."},
        // 0.25: the line at 63, the bar 51..62.
        {0.25f, ".....m.........................bbbbbbbbbbbbp...........m....."},
    };
    for (const Case& c : cases) {
        PhaseTempoControl m;
        setUp(m);
        m.setPositionFromValue(c.phase * 4096.0f);
        const std::string drawn = columns(m).substr(20, 61);
        EXPECT_EQ(drawn, c.drawn) << c.phase;
    }
}
