/*
 * Turns an element's raw values into floats and checks that its range has a span.
 */
#include "Base/DeviceIO/DeviceIOControl.h"

#include <cmath>

float DeviceIOControl::valueAsFloat(const ControlValue& value)
{
    return value.type == ControlValue::Float ? value.payload.f : float(value.toInt());
}

bool DeviceIOControl::inputRange(float& low, float& high) const
{
    const float l = valueAsFloat(rangeLow);
    const float h = valueAsFloat(rangeHigh);
    // Two finite ends can still overflow when subtracted, as -3e38 and 3e38 do.
    if (!std::isfinite(l) || !std::isfinite(h) || !std::isfinite(h - l) || h == l) return false;
    low = l;
    high = h;
    return true;
}
