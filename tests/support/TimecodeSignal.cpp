/*
 * Produces two kinds of test timecode, sample by sample, from a shift register whose output bits
 * set either the loudness of the carrier or a separate low tone. Both generators keep a fractional
 * position in codes and a register state with the code it belongs to. For a sample, render steps
 * the state to the position, forms carrier and code, adds the requested faults, writes the pair
 * and then advances the position. A jump instead rebuilds the state from the family's seed. Noise
 * and clicks draw from one generator state, so switching either on changes the random sequence of
 * the other.
 */
#include "tests/support/TimecodeSignal.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace TestSupport {

TimecodeFamilyDefinition timecodeFamily(int32_t id)
{
    switch (id) {
    case 1: return {23, 0x410410u, 1u};
    case 2: return {22, 0x204840u, 1u};
    case 3: return {20, 0xAAB2Cu, 0xD7F87u};
    case 4: return {22, 0x206080u, 1u};
    case 5: return {22, 0x206200u, 1u};
    }
    // With asserts compiled out, an unknown id gets the definition of family 1.
    assert(false);
    return {23, 0x410410u, 1u};
}

namespace {
// Folds the upper half onto the lower by XOR until bit 0 holds the parity: 1 for an odd number of
// set bits, so 0x410 gives 0.
uint32_t parityOf(uint32_t x)
{
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1u;
}
} // namespace

// Stepping back works because the taps of all five families include the top bit. Forward shifts
// that bit out but mixes it into the new bit 0, so bit 0 and the other taps, now one place higher,
// recover it. For family 1, 0x410410 becomes 0x20821.
TimecodeRegister::TimecodeRegister(int32_t family) : m_def(timecodeFamily(family))
{
    // The top tap of the forward feedback lands at bit 0 of the backward
    // one; the others move up by one.
    m_reverseTaps = ((m_def.taps << 1) & mask()) | 1u;
}

// The mask drops the bit shifted past the top. In family 1, 0x10 meets the tap at bit 4 and
// becomes 0x21. State 0 would stay 0, so a seed must not be zero.
uint32_t TimecodeRegister::forward(uint32_t s) const { return ((s << 1) | parityOf(s & m_def.taps)) & mask(); }

// Undoes forward: in family 1, 0x21 has two bits under the reverse taps, parity 0, and gives 0x10
// again.
uint32_t TimecodeRegister::backward(uint32_t s) const
{
    return (s >> 1) | (parityOf(s & m_reverseTaps) << (m_def.bits - 1));
}

uint32_t TimecodeRegister::stateAt(int64_t code) const
{
    // The remainder takes the sign of the code, so a negative one is lifted into range: code -1
    // becomes period - 1. This relies on the register repeating after 2^bits - 1 steps. The loop
    // below is linear, up to 8388606 steps for family 1.
    int64_t k = code % period();
    if (k < 0) k += period();
    uint32_t s = m_def.seed;
    for (int64_t i = 0; i < k; ++i) s = forward(s);
    return s;
}

// The added 1 keeps the generator state nonzero even for random seed 0; xorshift would never leave
// zero.
LegacyTimecodeSignal::LegacyTimecodeSignal(const Options& options)
    : m_options(options), m_register(options.family), m_random(uint64_t(options.randomSeed) * 2654435761u + 1u)
{
    m_level1 = options.level * std::pow(10.0f, options.bitStepDb / 20.0f);
    jumpTo(options.startCode);
}

void LegacyTimecodeSignal::jumpTo(double code)
{
    m_code = code;
    // The same rounding as the left channel's in render, so the first sample after a jump needs no
    // register step: 9.8 gives code 10.
    m_stateCode = int64_t(std::floor(code + 0.25));
    m_state = m_register.stateAt(m_stateCode);
}

// Costs one register step per code moved, in either direction, which is little between
// neighbouring samples.
void LegacyTimecodeSignal::moveStateTo(int64_t k)
{
    while (m_stateCode < k) {
        m_state = m_register.forward(m_state);
        ++m_stateCode;
    }
    while (m_stateCode > k) {
        m_state = m_register.backward(m_state);
        --m_stateCode;
    }
}

// Walks from the seed and leaves the playing state alone, so it can be asked for codes far from
// the current position, at the cost of stateAt.
int32_t LegacyTimecodeSignal::bitOf(int64_t k) const { return int32_t(m_register.stateAt(k) & 1u); }

float LegacyTimecodeSignal::noise()
{
    // xorshift64*, four uniforms summed: close enough to Gaussian.
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        m_random ^= m_random >> 12;
        m_random ^= m_random << 25;
        m_random ^= m_random >> 27;
        const uint64_t r = m_random * 2685821657736338717ull;
        // The top 24 bits fit a float exactly and give a uniform value from -0.5 up to 0.5.
        sum += float(r >> 40) / float(1ull << 24) - 0.5f;
    }
    // Four uniforms of variance 1/12 each: variance 1/3.
    return sum * std::sqrt(3.0f);
}

void LegacyTimecodeSignal::render(float* left, float* right, int32_t n)
{
    const double step = m_options.speed * m_options.codesPerSecond / m_options.sampleRate;
    const double clickChance = m_options.clicksPerSecond / m_options.sampleRate;
    for (int32_t i = 0; i < n; ++i) {
        // The left channel's cycle of code k runs from its zero crossing a
        // quarter cycle before k to the one three quarters after; the
        // right channel's, a quarter cycle ahead in phase, from half a cycle
        // before k to half a cycle after.
        const int64_t kLeft = int64_t(std::floor(m_code + 0.25));
        const int64_t kRight = int64_t(std::floor(m_code + 0.5));
        moveStateTo(kLeft);
        uint32_t bitLeft = m_state & 1u;
        // The right channel is at most one code ahead, and its bit is then the feedback that
        // forward would shift in. At 10.6 the left is still in code 10 and the right already in
        // 11. The state itself must stay at the left's code.
        uint32_t bitRight = kRight == kLeft ? bitLeft : parityOf(m_state & timecodeFamily(m_options.family).taps);
        if (m_options.steady) bitLeft = bitRight = 0;
        const float aLeft = bitLeft ? m_level1 : m_options.level;
        const float aRight = bitRight ? m_level1 : m_options.level;
        const double angle = 2.0 * std::numbers::pi * (m_code - std::floor(m_code));
        float l = float(std::cos(angle));
        float r = float(std::cos(angle + std::numbers::pi / 2.0));
        if (m_options.square) {
            l = l >= 0.0f ? 1.0f : -1.0f;
            r = r >= 0.0f ? 1.0f : -1.0f;
        }
        l = l * aLeft + m_options.dcLeft;
        r = r * aRight + m_options.dcRight;
        if (m_options.noise > 0.0f) {
            l += m_options.noise * noise();
            r += m_options.noise * noise();
        }
        // A draw is made even while a click is running, but a new click waits until the old one
        // has ended. At 44100 Hz a click lasts 23 samples, going 0.6, -0.42, 0.294 and so on at
        // the default level.
        if (clickChance > 0.0) {
            m_random ^= m_random >> 12;
            m_random ^= m_random << 25;
            m_random ^= m_random >> 27;
            const double u = double((m_random * 2685821657736338717ull) >> 11) / double(1ull << 53);
            if (m_clickLeft == 0 && u < clickChance) {
                // About half a millisecond of a decaying spike, either sign.
                m_clickLeft = int32_t(m_options.sampleRate * 0.0005) + 1;
                m_clickValue = (u < clickChance / 2.0 ? 1.0f : -1.0f) * m_options.clickLevel;
            }
        }
        if (m_clickLeft > 0) {
            l += m_clickValue;
            r += m_clickValue;
            m_clickValue *= -0.7f;
            --m_clickLeft;
        }
        // Comes after the other faults, so a dropped channel is exactly zero, without offset,
        // noise or click.
        if (m_options.drop == Drop::Left) l = 0.0f;
        if (m_options.drop == Drop::Right) r = 0.0f;
        left[i] = l;
        right[i] = r;
        m_code += step;
    }
}

Gen2TimecodeSignal::Gen2TimecodeSignal(const Options& options)
    : m_options(options), m_register(options.family), m_random(uint64_t(options.randomSeed) * 2654435761u + 7u)
{
    jumpTo(options.startCode);
}

void Gen2TimecodeSignal::jumpTo(double code)
{
    m_code = code;
    // Must match the floor in render and codeTone. With the default shift of -0.5, position 10.6
    // lies in the period of code 11. The carrier and hum phases run on through a jump.
    m_stateCode = int64_t(std::floor(code - m_options.codeShift));
    m_state = m_register.stateAt(m_stateCode);
}

void Gen2TimecodeSignal::moveStateTo(int64_t k)
{
    while (m_stateCode < k) {
        m_state = m_register.forward(m_state);
        ++m_stateCode;
    }
    while (m_stateCode > k) {
        m_state = m_register.backward(m_state);
        --m_stateCode;
    }
}

float Gen2TimecodeSignal::noise()
{
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        m_random ^= m_random >> 12;
        m_random ^= m_random << 25;
        m_random ^= m_random >> 27;
        const uint64_t r = m_random * 2685821657736338717ull;
        sum += float(r >> 40) / float(1ull << 24) - 0.5f;
    }
    return sum * std::sqrt(3.0f);
}

// The code tone at a position (in codes): the level of the bit whose
// period holds it, +1 or -1, with a raised-cosine step (stepWidth) centred
// on each boundary where the bit changes. m_state holds the
// register of code floor(position) + shift.
float Gen2TimecodeSignal::codeTone(double position) const
{
    const double shifted = position - m_options.codeShift;
    const int64_t period = int64_t(std::floor(shifted));
    const double u = shifted - double(period);
    const uint32_t s = m_state;
    // Bit 0 of the register is the bit of this period's code, bit 1 the one
    // before; the feedback gives the next.
    const float before = (s >> 1) & 1u ? 1.0f : -1.0f;
    const float bit = s & 1u ? 1.0f : -1.0f;
    const float after = parityOf(s & timecodeFamily(m_options.family).taps) ? 1.0f : -1.0f;
    // Half of a step lies on either side of a boundary, so this period draws the end of one step
    // and the start of the next. From -1 to 1 with width 0.25, u = 0 gives 0 and u = 0.125 reaches
    // 1. With width 0 the middle case takes u from 0 up to 1, and the divisions by half are not
    // reached.
    const double half = 0.5 * m_options.stepWidth;
    if (u < half) return before + (bit - before) * float(0.5 - 0.5 * std::cos(std::numbers::pi * (u + half) / (2.0 * half)));
    if (u < 1.0 - half) return bit;
    return bit + (after - bit) * float(0.5 - 0.5 * std::cos(std::numbers::pi * (u - 1.0 + half) / (2.0 * half)));
}

void Gen2TimecodeSignal::render(float* left, float* right, int32_t n)
{
    const double factor = m_options.fortyFive ? 1.35 : 1.0;
    const double step = m_options.speed * factor * m_options.codesPerSecond / m_options.sampleRate;
    const double carrierPerCode = m_options.carrierHz / m_options.codesPerSecond;
    const double clickChance = m_options.clicksPerSecond / m_options.sampleRate;
    for (int32_t i = 0; i < n; ++i) {
        // codeTone reads the state without moving it, so this has to come first and use the same
        // period.
        moveStateTo(int64_t(std::floor(m_code - m_options.codeShift)));
        const double angle = 2.0 * std::numbers::pi * m_carrierPhase;
        float l = m_options.carrierLevel * float(std::cos(angle));
        float r = m_options.carrierLevel * float(std::cos(angle + std::numbers::pi / 2.0));
        if (!m_options.noCode) {
            const float code = m_options.codeLevel * codeTone(m_code);
            l += code;
            r += code;
        }
        if (m_options.humLevel > 0.0f) {
            const float hum = m_options.humLevel * float(std::sin(2.0 * std::numbers::pi * m_humPhase));
            l += hum;
            r += hum;
            // Advances by sample rate alone, so the hum keeps its frequency whatever the speed.
            m_humPhase += m_options.humHz / m_options.sampleRate;
            m_humPhase -= std::floor(m_humPhase);
        }
        if (m_options.noise > 0.0f) {
            l += m_options.noise * noise();
            r += m_options.noise * noise();
        }
        if (clickChance > 0.0) {
            m_random ^= m_random >> 12;
            m_random ^= m_random << 25;
            m_random ^= m_random >> 27;
            const double u = double((m_random * 2685821657736338717ull) >> 11) / double(1ull << 53);
            if (m_clickLeft == 0 && u < clickChance) {
                m_clickLeft = int32_t(m_options.sampleRate * 0.0005) + 1;
                m_clickValue = (u < clickChance / 2.0 ? 1.0f : -1.0f) * m_options.clickLevel;
            }
        }
        if (m_clickLeft > 0) {
            l += m_clickValue;
            r += m_clickValue;
            m_clickValue *= -0.7f;
            --m_clickLeft;
        }
        if (m_options.drop == Drop::Left) l = 0.0f;
        if (m_options.drop == Drop::Right) r = 0.0f;
        if (m_options.inverted) {
            l = -l;
            r = -r;
        }
        // Swapping comes after the drop, so with both set a dropped left channel is silent in the
        // right output.
        if (m_options.exchanged) std::swap(l, r);
        left[i] = l;
        right[i] = r;
        m_code += step;
        // Deriving the carrier from the code step makes speed and the 45 rpm factor scale both
        // alike. The defaults give 2.5 cycles per code. The floor keeps the phase within one cycle
        // for negative speeds too.
        m_carrierPhase += step * carrierPerCode;
        m_carrierPhase -= std::floor(m_carrierPhase);
    }
}

} // namespace TestSupport
