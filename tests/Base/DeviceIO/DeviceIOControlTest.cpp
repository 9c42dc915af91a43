/*
 * Checks a device element and the device base on their own, with no accessors or bridge involved.
 * The element tests build elements from a direction, a name, support flags and a low and high
 * value, then read back the starting state and the range as floats. The device test uses a
 * subclass that sends nothing, so just the base's deck setting and flags are exercised, in
 * sequence on one object.
 */
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }
} // namespace

TEST(DeviceIOControl, NewElements)
{
    DeviceIOControl knob(DeviceIOControl::Input, u"Ch01.CC.007", DeviceIOControl::SupportsFaderOrKnob, I(0), I(127),
                         true);
    // The constructor is given neither a value mode nor an accessor count, so 3 and 0 are what
    // each new element starts with.
    EXPECT_EQ(knob.valueMode, 3);
    EXPECT_EQ(knob.accessorCount, 0);
    EXPECT_TRUE(knob.storable);
    EXPECT_EQ(knob.direction, DeviceIOControl::Input);
    EXPECT_EQ(knob.name, u"Ch01.CC.007");
}

// An element's range reaches the accessors as two floats; a range without a
// span (as a damaged mapping file may give) is refused rather than divided by.
TEST(DeviceIOControl, RangesWithoutSpanAreInvalid)
{
    // Rows with valid false leave the expected bounds at 0, which are not compared. For -3.0e38 to
    // 3.0e38 both ends are finite floats, but their difference of 6.0e38 exceeds the float maximum
    // of about 3.4e38.
    const struct {
        ControlValue low, high;
        bool valid;
        float expectLow, expectHigh;
    } cases[] = {
        {I(0), I(127), true, 0.0f, 127.0f},
        {I(0), I(16383), true, 0.0f, 16383.0f},
        {ControlValue::fromBool(false), ControlValue::fromBool(true), true, 0.0f, 1.0f},
        {F(-1.0f), F(1.0f), true, -1.0f, 1.0f},
        {I(127), I(0), true, 127.0f, 0.0f}, // a reversed element is fine
        {I(64), I(64), false, 0, 0},
        {F(0.5f), I(0), true, 0.5f, 0.0f},
        {F(NAN), F(1.0f), false, 0, 0},
        {F(-INFINITY), F(1.0f), false, 0, 0},
        {F(-3.0e38f), F(3.0e38f), false, 0, 0}, // the span itself overflows
        {ControlValue(), ControlValue(), false, 0, 0},
    };
    for (const auto& c : cases) {
        DeviceIOControl e(DeviceIOControl::Input, u"x", DeviceIOControl::SupportsButton, c.low, c.high, false);
        // -7 is no row's expected bound, so a write to low on refusal would show up.
        float low = -7.0f, high = -7.0f;
        EXPECT_EQ(e.inputRange(low, high), c.valid) << c.low.toDouble() << ".." << c.high.toDouble();
        if (c.valid) {
            EXPECT_EQ(low, c.expectLow);
            EXPECT_EQ(high, c.expectHigh);
        } else {
            EXPECT_EQ(low, -7.0f); // untouched
        }
    }
    EXPECT_EQ(DeviceIOControl::valueAsFloat(I(100)), 100.0f);
    EXPECT_EQ(DeviceIOControl::valueAsFloat(F(0.25f)), 0.25f);
    EXPECT_EQ(DeviceIOControl::valueAsFloat(ControlValue::fromBool(true)), 1.0f);
    // A default-constructed value reads as 0, not as an error.
    EXPECT_EQ(DeviceIOControl::valueAsFloat(ControlValue()), 0.0f);
}

namespace {
// A device without a transport: what it would send is dropped.
class SilentDevice : public DeviceIOBase {
public:
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
};
} // namespace

TEST(DeviceIOBase, DeckSettingAndFlags)
{
    SilentDevice device;
    EXPECT_EQ(device.deckAssignment(), DeviceIOBase::FocusDeck);
    device.setDeckAssignment(DeviceIOBase::DeckC);
    EXPECT_EQ(device.deckAssignment(), 3);
    // Choosing a deck leaves the mapping unmodified; mappingChanged() raises the flag.
    EXPECT_FALSE(device.isMappingModified());
    device.mappingChanged();
    EXPECT_TRUE(device.isMappingModified());
    device.clearMappingModified();
    EXPECT_FALSE(device.isMappingModified());
    EXPECT_FALSE(device.isInputBlocked());
    device.setInputBlocked(true);
    EXPECT_TRUE(device.isInputBlocked());
}
