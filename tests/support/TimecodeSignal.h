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

// X11's None macro, where a file read X11's headers first (the test units
// of the program's end-to-end tests), would replace the enumerators below.
#pragma push_macro("None")
#undef None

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

// Synthesized second-generation timecode ("Vinyl Gen2" records, "CD Gen2").
//
// Model: both channels carry a carrier (2500 Hz vinyl, 3000 Hz CD at speed
// 1), left cos(2 pi p), right cos(2 pi p + pi / 2) at carrier phase p, so the
// pair turns the same way as the first-generation signal's when played
// forwards. Below it both channels carry the same code tone at the codes per
// second (1000 vinyl, 1200 CD): one level per code period, high for a 1 and
// low for a 0, with a raised-cosine step a quarter period wide where the
// bit changes. So where a period's bit differs from the one before, its
// steepest slope has the bit's sign (a rise into a 1); a run of equal bits
// holds its level, and a decoder repeats the last slope's bit. Played
// backwards the slopes turn over, and each is again the sign of the bit
// being entered: the same bits arrive in reverse order.
//
// The bits are the outputs of a code family's register, the bit of code k
// bit 0 of the register k forward steps from the seed. The medium places
// the step into the bit of code k at position k + codeShift: by default
// half a code early, so that each bit's level is centred on its code and
// the medium is the same read either way round (forwards the step into
// bit k lies half a code below k, backwards the step into bit k half a
// code above it).
//
// Speed scales every frequency; 45 rpm multiplies it by 1.35 more. Faults on
// request: white noise, mains hum (50 or 60 Hz), clicks, a dropped channel,
// inverted polarity, exchanged channels, no code at all. render neither
// allocates nor locks.
class Gen2TimecodeSignal {
public:
    enum class Drop { None, Left, Right };

    struct Options {
        double sampleRate = 44100.0;
        int32_t family = 4;
        double carrierHz = 2500.0;
        double codesPerSecond = 1000.0;
        double startCode = 0.0;
        double speed = 1.0;
        bool fortyFive = false;
        float carrierLevel = 0.2f;
        float codeLevel = 0.15f;
        float noise = 0.0f;          // rms of white noise on each channel
        double humHz = 50.0;
        float humLevel = 0.0f;       // peak of the hum on both channels
        double clicksPerSecond = 0.0;
        float clickLevel = 0.6f;
        Drop drop = Drop::None;
        bool inverted = false;       // both channels negated
        bool exchanged = false;      // left and right exchanged
        bool noCode = false;         // the carrier alone
        double stepWidth = 0.25;     // of a bit change, in code periods (0..1)
        double codeShift = -0.5;     // where the step into a code's bit lies, in codes from it
        uint32_t randomSeed = 12345;
    };

    explicit Gen2TimecodeSignal(const Options& options);

    void render(float* left, float* right, int32_t n);
    void setSpeed(double speed) { m_options.speed = speed; }
    void setDrop(Drop drop) { m_options.drop = drop; }
    void setExchanged(bool on) { m_options.exchanged = on; }
    void setInverted(bool on) { m_options.inverted = on; }
    void jumpTo(double code);
    // Where the medium is now, in codes.
    double code() const { return m_code; }
    const Options& options() const { return m_options; }

private:
    float noise();
    float codeTone(double position) const;
    void moveStateTo(int64_t k);

    Options m_options;
    TimecodeRegister m_register;
    double m_code = 0.0;
    double m_carrierPhase = 0.0;
    double m_humPhase = 0.0;
    int64_t m_stateCode = 0;
    uint32_t m_state = 0;
    uint64_t m_random = 0;
    int32_t m_clickLeft = 0;
    float m_clickValue = 0.0f;
};

} // namespace TestSupport

#pragma pop_macro("None")
