// Hostile colours, mode numbers and periods on multi-colour LEDs, for the
// AddressSanitizer build: a colour or mode number outside the LED never
// indexes past its elements.
#include "Base/DeviceIO/DeviceIODynamicOutput.h"

#include "Base/DeviceIO/DeviceIOControl.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

// Runs one list of extreme numbers through a two-colour and then a three-colour LED, using each
// number both as a colour index and as a mode number. Each round offers a new mode, shows the
// colour directly, switches the output on and off, and ticks. The mode count and the send count
// are checked at the end.
TEST(DynamicOutputMutation, ColoursAndModesOutsideTheLed)
{
    // Declared outside the loop so the controls outlive each manager; unique_ptr keeps their
    // addresses stable as the vector grows.
    std::vector<std::unique_ptr<DeviceIOControl>> elements;
    auto element = [&] {
        elements.push_back(std::make_unique<DeviceIOControl>(1, u"Led", 0, ControlValue::fromInt(0),
                                                             ControlValue::fromInt(127), false));
        return elements.back().get();
    };
    const int32_t hostile[] = {-1,
                               -2,
                               -3,
                               -4,
                               2,
                               3,
                               64,
                               std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()};
    for (int32_t colours : {2, 3}) {
        // A period of 0 counts as 1.
        DeviceIODynamicOutputManager leds(0);
        int32_t sends = 0;
        leds.setSendCallback([&](DeviceIOControl*, const ControlValue&) { ++sends; });
        DeviceIOLEDMultiColor multi{DeviceIOLED(element()), DeviceIOLED(element())};
        if (colours == 3) multi.addColor(DeviceIOLED(element()));
        DeviceIOControl* key = element();
        leds.addMultiColorLED(key, multi);
        for (int32_t c : hostile) {
            DeviceIOMultiColorModeValues v;
            v.firstColor = c;
            v.first = ControlValue::fromInt(127);
            v.secondColor = c;
            v.second = ControlValue::fromInt(1);
            leds.addMode(DeviceIODynamicOutputMode(2, 40, c, v));
            multi.showColor(c, ControlValue::fromInt(9));
            // Here c is a mode number: -1 and -2 show colours 0 and 1 directly, -4 is ignored, and
            // 3 is a default blink on both LEDs.
            leds.onOutput(key, ControlValue::fromInt(127), c);
            leds.onOutput(key, ControlValue::fromInt(0), c);
            for (int i = 0; i < 3; ++i) leds.tick();
        }
        // Only colour 2 of a three-colour LED is one it has.
        EXPECT_EQ(leds.findOutput(key)->modeCount(), colours == 2 ? 3u : 7u) << "no mode outside the LED was taken";
        // Mode -1 alone already sends, so zero would mean the outputs were never reached.
        EXPECT_GT(sends, 0);
    }
}

} // namespace
