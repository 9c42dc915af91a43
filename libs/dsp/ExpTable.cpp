#include "libs/dsp/ExpTable.h"

#include <cmath>

namespace Hcy::DSP {

ExpTable::ExpTable()
{
    for (int32_t i = 0; i <= kLastIndex; ++i)
        m_entries[i].value = float(std::exp2(double(i) / kStepsPerOctave - 20.0));
    for (int32_t i = 0; i < kLastIndex; ++i) m_entries[i].slope = m_entries[i + 1].value - m_entries[i].value;
    m_entries[kLastIndex].slope = 0.0f;
}

const ExpTable& dbToGainTable()
{
    static const ExpTable table;
    return table;
}

namespace {
// Filled at start-up, so that no audio thread is the first to ask.
[[maybe_unused]] const ExpTable& g_filledAtStart = dbToGainTable();
} // namespace

} // namespace Hcy::DSP
