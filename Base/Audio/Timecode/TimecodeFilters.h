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

#include <cstdint>

namespace TimecodeFilters {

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
    alignas(16) float b0[4] = {1, 1, 1, 1};
    alignas(16) float b1[4] = {};
    alignas(16) float b2[4] = {};
    alignas(16) float a1[4] = {};
    alignas(16) float a2[4] = {};
    alignas(16) float x1[4] = {};
    alignas(16) float x2[4] = {};
    alignas(16) float y1[4] = {};
    alignas(16) float y2[4] = {};

    // Butterworth sections at four cut-offs, tangents in double precision.
    void design(const float hz[4], float rate, Pass pass, double damping = kSqrt2);
    // The same with the four-lane rational tangent: for every sample.
    void designFast(const float hz[4], float rate, Pass pass, float damping = float(kSqrt2));
    void step(const float in[4], float out[4])
    {
        for (int32_t i = 0; i < 4; ++i) {
            const float y = b0[i] * in[i] + b1[i] * x1[i] + b2[i] * x2[i] - a1[i] * y1[i] - a2[i] * y2[i];
            x2[i] = x1[i];
            x1[i] = in[i];
            y2[i] = y1[i];
            y1[i] = y;
            out[i] = y;
        }
    }
    void clear();
    void clearLane(int32_t lane) { x1[lane] = x2[lane] = y1[lane] = y2[lane] = 0.0f; }
};

// Four fourth-order Butterworth low-passes: two four-lane stages.
struct FourLaneLow4 {
    FourLaneBiquad first, second;
    void design(const float hz[4], float rate);
    void designFast(const float hz[4], float rate);
    void step(const float in[4], float out[4])
    {
        alignas(16) float mid[4];
        first.step(in, mid);
        second.step(mid, out);
    }
    void clear()
    {
        first.clear();
        second.clear();
    }
};

// Four one-pole low-passes side by side.
struct FourLaneOnePole {
    alignas(16) float b[4] = {1, 1, 1, 1};
    alignas(16) float a[4] = {};
    alignas(16) float x1[4] = {};
    alignas(16) float y1[4] = {};
    void design(const float hz[4], float rate);
    void step(const float in[4], float out[4])
    {
        for (int32_t i = 0; i < 4; ++i) {
            const float y = b[i] * in[i] + b[i] * x1[i] - a[i] * y1[i];
            x1[i] = in[i];
            y1[i] = y;
            out[i] = y;
        }
    }
    void clear();
    void fill(float v);
};

} // namespace TimecodeFilters
