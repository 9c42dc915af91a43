#pragma once
// Synthesized first-generation timecode: the signal a legacy timecode record
// or CD plays into an input pair, written from the medium's signal model so
// the decoders can be tested without any real medium.
//
// Model: one carrier per channel at one cycle per code (2000 Hz at speed 1 for
// the 2000-code media), the right channel's phase a quarter cycle past the
// left's: left cos(2 pi c), right cos(2 pi c + pi / 2) at code position c.
// Played forwards the right channel so reaches each peak a quarter period
// before the left, the pair (left, right) turns clockwise, and the decoders'
// phase-locked loops run at a positive frequency. Each channel carries the
// code's bit in its level for one of its
// own cycles, from one zero crossing of that channel to the next after a
// full cycle, so level steps never click: bit 1 is `bitStepDb` louder than
// bit 0. The bits are the outputs of a code family's shift register: the
// bit of code k is bit 0 of the register k forward steps after the seed.
// Speed scales every frequency; a negative speed runs the codes down.
//
// Faults on request: white noise, a DC offset, a dropped channel, clicks
// (dust), a clipped square in place of the sine, a steady level with no code
// in it. Everything is deterministic for a given seed.
//
// The shift register here is written from the families' definition on its
// own, apart from the decoder's: a fault in one is not copied into the
// other. render neither allocates nor locks, so it may run inside an
// allocation counter.

#include <cstdint>

namespace TestSupport {

// A code family's register: bits, forward taps and seed.
struct TimecodeFamilyDefinition {
    int32_t bits;
    uint32_t taps;
    uint32_t seed;
};
// Families 1..5.
TimecodeFamilyDefinition timecodeFamily(int32_t id);

// Steps of a shift register, independent of the library's.
class TimecodeRegister {
public:
    explicit TimecodeRegister(int32_t family);
    uint32_t forward(uint32_t s) const;
    uint32_t backward(uint32_t s) const;
    // The state `code` forward steps from the seed (negative: backward).
    uint32_t stateAt(int64_t code) const;
    int32_t bits() const { return m_def.bits; }
    uint32_t mask() const { return (1u << m_def.bits) - 1u; }
    uint32_t seed() const { return m_def.seed; }
    int64_t period() const { return int64_t(mask()); }

private:
    TimecodeFamilyDefinition m_def;
    uint32_t m_reverseTaps;
};

class LegacyTimecodeSignal {
public:
    enum class Drop { None, Left, Right };

    struct Options {
        double sampleRate = 44100.0;
        int32_t family = 1;
        double codesPerSecond = 2000.0; // at speed 1; one carrier cycle per code
        double startCode = 0.0;         // where the signal starts, in codes
        double speed = 1.0;
        float level = 0.25f;            // peak of a 0 bit
        float bitStepDb = 3.0f;         // a 1 bit is this much louder
        float noise = 0.0f;             // rms of white noise on each channel
        float dcLeft = 0.0f, dcRight = 0.0f;
        Drop drop = Drop::None;
        double clicksPerSecond = 0.0;
        float clickLevel = 0.6f;
        bool square = false;            // clip the carrier to a square
        bool steady = false;            // no code: every cycle at the 0 level
        uint32_t randomSeed = 12345;
    };

    explicit LegacyTimecodeSignal(const Options& options);

    // The next n samples of both channels.
    void render(float* left, float* right, int32_t n);
    void setSpeed(double speed) { m_options.speed = speed; }
    void setDrop(Drop drop) { m_options.drop = drop; }
    double speed() const { return m_options.speed; }
    // Continues from another code (a needle dropped elsewhere).
    void jumpTo(double code);
    // Where the medium is now, in codes.
    double code() const { return m_code; }
    // The bit of code k.
    int32_t bitOf(int64_t k) const;
    const TimecodeRegister& codeRegister() const { return m_register; }

private:
    float noise();
    void moveStateTo(int64_t k);

    Options m_options;
    TimecodeRegister m_register;
    double m_code = 0.0;
    int64_t m_stateCode = 0;   // the code m_state belongs to
    uint32_t m_state = 0;
    float m_level1 = 0.0f;
    uint64_t m_random = 0;
    int32_t m_clickLeft = 0;   // samples left of the current click
    float m_clickValue = 0.0f;
};

} // namespace TestSupport
