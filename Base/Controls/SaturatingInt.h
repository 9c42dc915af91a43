#pragma once
// A double truncated into an int without undefined behaviour: false for a
// NaN (out untouched), values beyond the int range saturate.

#include <cmath>
#include <cstdint>

inline bool toIntSaturating(double x, int32_t& out)
{
    if (std::isnan(x)) return false;
    if (x >= 2147483647.0) out = INT32_MAX;
    else if (x <= -2147483648.0) out = INT32_MIN;
    else out = int32_t(x);
    return true;
}
