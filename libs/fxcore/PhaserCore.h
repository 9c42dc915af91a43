#pragma once
// The signal core of the three phasers: per channel a chain of four
// second-order all-pass sections (quality 0.5, a double real pole) swept to
// one centre frequency, fed by the input plus the feedback of the chain's
// output through a loop filter. The loop has no delay, so it is solved in
// closed form each sample:
//
//     p_j = a1 i1_j + i2_j - a1 o1_j - a o2_j    (each section's past)
//     P3 = p3 + a (p2 + a p1)    P4 = p4 + a P3    P = P3 + k (P4 - P3)
//     chain:  y = g x + P,  g = a^3 + k (a^4 - a^3)
//     loop:   x = (x_in + fb term(P)) / (1 - fb c g)
//
// where the loop filter, linear in its input, is term(y) = c y + its state
// part. x is held to +-limit and soft-clipped, xs = x (1 - |x| / (2 limit))
// (at most limit / 2), and xs runs the sections: y1 = a xs + p1, y2 = a y1
// + p2, ...; each section's last input and output move back one place as
// the new ones are stored. Three or four sections blend by k (the phasers without the
// crossfade use four: Blend = false).
//
// The loop filters are the members' policies: AllPassLoop (a delay of
// about 1/88200 s at low frequencies), LowPassLoop (a bilinear one-pole)
// and LowPassAllPassLoop (the two in series).
//
// Every stored state has 1e-18 added, so none decays into denormals.
// Plain records on the audio thread.

#include <cmath>

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

constexpr float kPhaserFloor = 1e-18f;

// Note to Hz with the quadratic exp2.
inline float phaserHz(float note) { return 8.17742f * FastMath::exp2q(0.0833292f * note); }

struct PhaserSections {
    float a = 0.0f, a1 = 0.0f, g = 0.0f;
    float i1[4] = {}, i2[4] = {}, o1[4] = {}, o2[4] = {};
    float p[4] = {};

    // The RBJ all-pass at `hz`, held to lowest..highest (a NaN frequency
    // reads as the lowest); `twoPiOverFs` = 6.28319 / fs.
    void tune(float hz, float lowest, float highest, float twoPiOverFs)
    {
        const float f = std::fmin(std::fmax(hz, lowest), highest);
        const float w = twoPiOverFs * f;
        const float s = FastMath::sinP(w);
        const float c = FastMath::cosP(w);
        const float inv = 1.0f / (1.0f + s);
        a = (1.0f - s) * inv;
        a1 = -2.0f * c * inv;
    }
    void blendGain(float k)
    {
        const float a3 = a * a * a;
        g = a3 + k * (a3 * a - a3);
    }
    template <bool Blend>
    float past(float k)
    {
        for (int j = 0; j < 4; ++j) p[j] = a1 * i1[j] + i2[j] - a1 * o1[j] - a * o2[j];
        const float p3 = p[2] + a * (p[1] + a * p[0]);
        const float p4 = p[3] + a * p3;
        if constexpr (Blend) return p3 + k * (p4 - p3);
        else return p4;
    }
    template <bool Blend>
    float run(float xs, float k)
    {
        float in = xs;
        float y[4];
        for (int j = 0; j < 4; ++j) {
            y[j] = a * in + p[j];
            i2[j] = i1[j];
            o2[j] = o1[j];
            i1[j] = in + kPhaserFloor;
            o1[j] = y[j] + kPhaserFloor;
            in = y[j];
        }
        if constexpr (Blend) return y[2] + k * (y[3] - y[2]);
        else return y[3];
    }
    bool finite() const
    {
        float sum = 0.0f;
        for (int j = 0; j < 4; ++j) sum += i1[j] + i2[j] + o1[j] + o2[j];
        return std::isfinite(sum);
    }
};

// The first-order all-pass (l + z^-1) / (1 + l z^-1); l = 1/3 at 44.1 kHz,
// 0 at 88.2 kHz (one sample), negative above.
struct AllPassLoop {
    struct State {
        float z = 0.0f;
    };
    float l = 0.0f, c = 1.0f; // c = 1 - l^2

    void setRate(float rate)
    {
        const float r = rate * 1.1337868e-5f;
        l = (1.0f - r) / (1.0f + r);
        c = 1.0f - l * l;
    }
    float gain() const { return l; }
    float term(float past, const State& s) const { return l * past + c * s.z; }
    void update(float y, State& s) const { s.z = y - l * s.z + kPhaserFloor; }
    static bool finite(const State& s) { return std::isfinite(s.z); }
};

// The bilinear one-pole low-pass at min(cap, 0.494 fs), T = tan(pi fc / fs)
// through sinP / cosP: term = c1 y + c2 z, z <- (y - (T - 1) z) / (1 + T).
struct LowPassLoop {
    struct State {
        float z = 0.0f;
    };
    float T = 0.0f, c1 = 0.0f, c2 = 0.0f, inv = 1.0f;

    void setRate(float rate, float cap)
    {
        const float fc = std::fmin(cap, 0.494f * rate);
        const float x = 3.14159f * fc / rate;
        T = FastMath::sinP(x) / FastMath::cosP(x);
        inv = 1.0f / (1.0f + T);
        c1 = T * inv;
        c2 = 2.0f * T * inv;
    }
    float gain() const { return c1; }
    float term(float past, const State& s) const { return c1 * past + c2 * s.z; }
    void update(float y, State& s) const { s.z = (y - (T - 1.0f) * s.z) * inv + kPhaserFloor; }
    static bool finite(const State& s) { return std::isfinite(s.z); }
};

// The low-pass, then the all-pass: w1 = c1 y + c2 z1, term = l w1 + (1 -
// l^2) z2; after the sections v = (y - (T - 1) z1) / (1 + T), w1 = T (v +
// z1), z1 <- v, z2 <- w1 - l z2.
struct LowPassAllPassLoop {
    struct State {
        float z1 = 0.0f, z2 = 0.0f;
    };
    LowPassLoop lowPass;
    AllPassLoop allPass;

    void setRate(float rate, float cap)
    {
        lowPass.setRate(rate, cap);
        allPass.setRate(rate);
    }
    float gain() const { return lowPass.c1 * allPass.l; }
    float term(float past, const State& s) const
    {
        return allPass.l * (lowPass.c1 * past + lowPass.c2 * s.z1) + allPass.c * s.z2;
    }
    void update(float y, State& s) const
    {
        const float v = (y - (lowPass.T - 1.0f) * s.z1) * lowPass.inv;
        const float w1 = lowPass.T * (v + s.z1);
        s.z1 = v + kPhaserFloor;
        s.z2 = w1 - allPass.l * s.z2 + kPhaserFloor;
    }
    static bool finite(const State& s) { return std::isfinite(s.z1 + s.z2); }
};

// One channel: its sections, its loop state and loop denominator.
template <class Loop>
struct PhaserChannel {
    PhaserSections sections;
    typename Loop::State loop;
    float denominator = 1.0f;

    void solveDenominator(const Loop& filter, float fb) { denominator = 1.0f - fb * filter.gain() * sections.g; }

    // One sample: returns the unlimited loop value x; `xs` gets the clipped
    // one that fed the sections.
    template <bool Blend>
    float step(const Loop& filter, float in, float fb, float k, float limit, float clip, float& xs)
    {
        const float past = sections.past<Blend>(k);
        const float x = (in + fb * filter.term(past, loop)) / denominator;
        const float held = std::fmin(std::fmax(x, -limit), limit); // a NaN x reads as -limit
        xs = held * (1.0f - clip * std::fabs(held));
        filter.update(sections.run<Blend>(xs, k), loop);
        return x;
    }
    bool finite() const { return sections.finite() && Loop::finite(loop); }
    // The states to zero; the coefficients stay.
    void clearStates()
    {
        for (int j = 0; j < 4; ++j)
            sections.i1[j] = sections.i2[j] = sections.o1[j] = sections.o2[j] = sections.p[j] = 0.0f;
        loop = typename Loop::State();
    }
};

} // namespace Hcy::FXCORE
