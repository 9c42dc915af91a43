#pragma once
// What the timecode tests share: every test runs in the floating-point mode
// of the audio thread, and bit streams come from the test support's own
// shift register (tests/support/TimecodeSignal.h), not the library's.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "libs/gp/FloatMode.h"
#include "tests/support/TimecodeSignal.h"

namespace TimecodeTest {

class AudioModeTest : public ::testing::Test {
private:
    Hcy::GP::AudioFloatModeScope m_mode;
};

// The bits of codes first, first + step, ... (count of them): step +1 plays
// forwards, -1 backwards.
inline std::vector<int32_t> codeBits(int32_t family, int64_t first, int32_t count, int32_t step = 1)
{
    const TestSupport::TimecodeRegister reg(family);
    uint32_t s = reg.stateAt(first);
    std::vector<int32_t> bits;
    bits.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        bits.push_back(int32_t(s & 1u));
        s = step > 0 ? reg.forward(s) : reg.backward(s);
    }
    return bits;
}

} // namespace TimecodeTest
