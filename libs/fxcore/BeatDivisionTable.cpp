#include "libs/fxcore/BeatDivisionTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Hcy::FXCORE {

namespace {

// Nearest integer, ties to even, held to [low, high]; a position that is
// not a number counts as the low end.
int32_t nearestWithin(float x, int32_t low, int32_t high)
{
    if (!(x >= float(low))) return low;
    if (!(x <= float(high))) return high;
    return int32_t(std::nearbyint(x));
}

} // namespace

int32_t BeatDivisionTable::indexAt(float position) const
{
    return nearestWithin(float(m_count - 1) * position, 0, m_count - 1);
}

float BeatDivisionTable::lengthAt(float position) const
{
    if (m_count < 2) return value(0);
    const float a = float(m_count - 1) * position;
    const int32_t i = nearestWithin(a - 0.5f, 0, m_count - 2);
    const float f = a - float(i);
    return value(i) * (1.0f - f) + value(i + 1) * f;
}

void BeatDivisionTable::copyLabel(int32_t index, char* buffer, size_t size) const
{
    if (!buffer || size == 0) return;
    const char* text = label(index);
    const size_t length = text ? std::min(std::strlen(text), size - 1) : 0;
    if (length) std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

} // namespace Hcy::FXCORE
