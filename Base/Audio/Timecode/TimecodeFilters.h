#pragma once
// The filter building blocks of the second-generation timecode decoder, all
// designed by the bilinear transform with pre-warping: K = tan(pi fc / rate).
//
// - OnePole: y = b x + b x[-1] - a y[-1], b = 2K / (2K + 2), a = (2K - 2) / (2K + 2).
// - Butterworth2: second order, low- or high-pass; Butterworth4Low: two such
//   sections with damping 0.76536686 and 1.847759.
// - FourLane*: four sections side by side, one cut-off per lane, so one
//   vector step filters four signals. Their coefficients are recomputed each
//   sample where the cut-off follows the speed; the tangent then comes from
//   an 8192-entry table (tableTan) or a rational form evaluated for four
//   lanes at once (rationalTan4).
//
// Every cut-off is first limited to 8/17 of the rate (limitCutoff): at or
// above half the rate the pre-warped tangent runs past pi / 2, where the
// table wraps round to 0 and the bilinear form turns unstable.
//
// Coefficient design and stepping run on the audio thread: no allocation.
// The tangent table is static data built before main.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace TimecodeFilters {

// Four floats that one vector instruction works on (gcc and clang vector
// extension: lanes read and written by subscript, arithmetic per lane).
// The decoder builds its lanes in registers: filling an array a float at
// a time and loading it whole stalls on the store.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes loadLanes(const float in[4])
{
    Lanes v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

inline void storeLanes(Lanes v, float out[4]) { std::memcpy(out, &v, sizeof v); }

// A lane comparison's result: all ones where it holds, else 0.
typedef int32_t LaneMask __attribute__((vector_size(16)));

// Per lane: a where the mask is set, else b.
inline Lanes select(LaneMask mask, Lanes a, Lanes b)
{
    return Lanes((mask & LaneMask(a)) | (~mask & LaneMask(b)));
}

// The largest sample the timecode readers take in: 60 dB above full scale,
// beyond any line signal, yet its square and every gain the filters put on
// it stay far inside the float range. A larger one (or no number at all)
// is garbage from the device: squared it overflows to infinity, and the
// next filter step subtracts infinity from infinity, a value that is no
// number and stays in the filter's state for ever.
constexpr float kMaxInput = 1000.0f;
// False for a sample beyond kMaxInput and for one that is no number.
inline bool usableSample(float x) { return std::fabs(x) <= kMaxInput; }

constexpr int32_t kTanTableSize = 8192;
// Table steps per radian: the 8192 entries span [0, pi / 2).
constexpr double kTanTableScale = 5215.189;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kDampingA = 0.76536686;
constexpr double kDampingB = 1.847759;

// The highest cut-off a filter at this rate is given.
inline float limitCutoff(float hz, float rate)
{
    const float top = rate * (8.0f / 17.0f);
    return hz > top ? top : hz;
}

// tan(angle) for angle in [0, pi / 2): entry rint(angle x 5215.189) & 0x1FFF.
double tableTan(double angle);
// tan(angle) for angle in [0, pi / 2) to single precision.
float rationalTan(float angle);
void rationalTan4(const float angle[4], float out[4]);

enum class Pass { Low, High };

struct OnePole {
    float b = 1.0f, a = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;
    void design(double hz, double rate);
    float step(float x)
    {
        const float y = b * x + b * x1 - a * y1;
        x1 = x;
        y1 = y;
        return y;
    }
    void clear() { x1 = y1 = 0.0f; }
    void fill(float v) { x1 = y1 = v; }
};

// Normalised second-order coefficients for a tangent K and damping d.
struct SectionCoefficients {
    float b0, b1, b2, a1, a2;
};
SectionCoefficients sectionFor(double k, double damping, Pass pass);

struct Butterworth2 {
    SectionCoefficients c{1, 0, 0, 0, 0};
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void design(double hz, double rate, Pass pass, double damping = kSqrt2);
    // With the tangent from the table: cheap enough to call every sample.
    void designFast(float hz, float rate, Pass pass);
    float step(float x)
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void clear() { x1 = x2 = y1 = y2 = 0.0f; }
};

// A second-order Butterworth low-pass in double precision, for a cut-off
// far below the rate (10 Hz at up to 192 kHz). There the poles lie so close
// to 1 that single-precision coefficients miss 1 + a1 + a2, on which the
// gain at 0 Hz rests, by almost as much as it is: at 192 kHz a 10 Hz
// section passed a steady level 1.8 times over, and its rounding noise is
// amplified as much.
struct PreciseLow2 {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void design(double hz, double rate);
    float step(float in)
    {
        const double x = in;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return float(y);
    }
    void clear() { x1 = x2 = y1 = y2 = 0.0; }
};

struct Butterworth4Low {
    Butterworth2 a, b;
    void design(double hz, double rate);
    void designFast(float hz, float rate);
    float step(float x) { return b.step(a.step(x)); }
    void clear()
    {
        a.clear();
        b.clear();
    }
};

// Four second-order sections in one vector step (direct form I, so that a
// coefficient change every sample leaves the states meaningful).
struct FourLaneBiquad {
    Lanes b0 = {1, 1, 1, 1};
    Lanes b1 = {};
    Lanes b2 = {};
    Lanes a1 = {};
    Lanes a2 = {};
    Lanes x1 = {};
    Lanes x2 = {};
    Lanes y1 = {};
    Lanes y2 = {};

    // Butterworth sections at four cut-offs, tangents in double precision.
    void design(const float hz[4], float rate, Pass pass, double damping = kSqrt2);
    // The same with the four-lane rational tangent: for every sample.
    void designFast(const float hz[4], float rate, Pass pass, float damping = float(kSqrt2));
    Lanes step(Lanes in)
    {
        const Lanes y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return y;
    }
    void step(const float in[4], float out[4]) { storeLanes(step(loadLanes(in)), out); }
    void clear();
    void clearLane(int32_t lane) { x1[lane] = x2[lane] = y1[lane] = y2[lane] = 0.0f; }
};

// Four fourth-order Butterworth low-passes: two four-lane stages.
struct FourLaneLow4 {
    FourLaneBiquad first, second;
    void design(const float hz[4], float rate);
    void designFast(const float hz[4], float rate);
    Lanes step(Lanes in) { return second.step(first.step(in)); }
    void step(const float in[4], float out[4]) { storeLanes(step(loadLanes(in)), out); }
    void clear()
    {
        first.clear();
        second.clear();
    }
};

// Four one-pole low-passes side by side.
struct FourLaneOnePole {
    Lanes b = {1, 1, 1, 1};
    Lanes a = {};
    Lanes x1 = {};
    Lanes y1 = {};
    void design(const float hz[4], float rate);
    Lanes step(Lanes in)
    {
        const Lanes y = b * in + b * x1 - a * y1;
        x1 = in;
        y1 = y;
        return y;
    }
    void step(const float in[4], float out[4]) { storeLanes(step(loadLanes(in)), out); }
    void clear();
    void fill(float v);
};

} // namespace TimecodeFilters
