#pragma once
// The hand-controlled channel filters as their design reads, in double, for
// the ladder and Xone filter tests: the control laws from knob and button
// values to settled cutoffs, resonance, routing, weights and modes, and both
// models' sample loops run on those values. The ladder's loop is solved by
// bisection here, not by the model's closed form.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/SineLevel.h"

namespace HandFilterDesign {

// What a test sets, as the host would: the form, then every knob and button.
struct Controls {
    bool single = true;
    float knob[5] = {0.5f, 0.8f, 1.0f, 0.4f, 1.0f};
    bool button[5] = {true, false, false, false, true};
};

template <class Model>
void apply(Model& m, const Controls& c)
{
    m.setSingleKnobMode(c.single);
    m.setCutoffKnob(c.knob[0]);
    m.setMainKnob(c.knob[1]);
    m.setResonanceKnob(c.knob[2]);
    m.setSecondKnob(c.knob[3]);
    m.setDryWetKnob(c.knob[4]);
    m.setSingleOn(c.button[0]);
    m.setSplitSwitch(c.button[1]);
    m.setBandRejectSwitch(c.button[2]);
    m.setOn(c.button[4]);
}

struct Laws {
    double firstSpan, firstBase, secondSpan, secondBase;
    double separateSpan, separateBase;
    double resonanceMax;
    double scaleSpan, scaleCutBase, scaleSecondBase, scaleStep, scaleLimit;
    double singleResonance;
    double deadZone, highFactor, lowFactor;
};

inline constexpr Laws kLadderLaws{103, 30, 103, 25, 125, 5, 0.82, 125, 5, 10, 0.066, 5, 0.5, 0.01, 100.0001, 100.0001};
inline constexpr Laws kXoneLaws{104, 30, 96, 30, 109, 20, 1.0, 129, 20, 32, 0.015, 12, 0.0, 0.03, 33.333366, 33.333332};

inline double hzOfPitch(double pitch) { return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0); }

enum Mode { LowPass = 0, HighPass = 1 };

// Every ramped value once the ramps have settled.
struct Settled {
    double firstPitch, secondPitch;
    double firstHz, secondHz;
    double r;
    double routing, dry, secondWeight, firstWeight;
    Mode firstMode, secondMode;
    double q;
};

inline Settled settle(const Laws& c, const Controls& k, double previousQ = 0.5)
{
    const bool single = k.single;
    const double cut = single ? k.knob[0] : k.knob[1];
    const double sec = single ? 1.0 : k.knob[3];
    const double rho = single ? c.singleResonance : k.knob[2];
    const bool on = single ? k.button[0] : k.button[4];
    const double wet = single ? 1.0 : k.knob[4];
    const double e = on ? wet : 0.0;
    const bool bandReject = !single && k.button[2];
    const bool separate = !single && !k.button[1];

    Settled s{};
    const double d = cut - 0.5;
    double p = std::min(0.5 - std::fabs(d), 0.475) * 1.0526316;
    if (d > 0) p = 1 - p;
    s.q = separate ? previousQ : p;
    if (separate) {
        s.secondPitch = cut * c.separateSpan + c.separateBase;
        s.firstPitch = std::min(s.secondPitch, sec * c.separateSpan + c.separateBase);
    } else {
        const double sq = 2 * s.q - 1;
        s.firstPitch = (std::min(sq, 0.0) + 1) * c.firstSpan + c.firstBase;
        s.secondPitch = std::max(sq, 0.0) * c.secondSpan + c.secondBase;
    }
    s.firstHz = hzOfPitch(s.firstPitch);
    s.secondHz = hzOfPitch(s.secondPitch);

    double scale = 1;
    const double n1 = cut * c.scaleSpan + c.scaleCutBase, n3 = sec * c.scaleSpan + c.scaleSecondBase;
    if (separate && n1 <= n3) scale = 1 - c.scaleStep * std::min(n3 - n1, c.scaleLimit);
    s.r = c.resonanceMax * rho * (2 - rho) * scale;

    const double w = (2 - e) * e;
    if (separate && bandReject) {
        s.routing = 1, s.dry = 1 - w, s.secondWeight = w, s.firstWeight = w;
    } else if (separate) {
        s.routing = 0, s.dry = 1 - w, s.secondWeight = w, s.firstWeight = 0;
    } else {
        const double eta = (std::clamp(s.q, 0.5, 0.5 + c.deadZone) - 0.5) * c.highFactor;
        const double lambda = (0.5 - std::clamp(s.q, 0.5 - c.deadZone, 0.5)) * c.lowFactor;
        s.routing = 1, s.dry = 1 - (lambda + eta) * w, s.secondWeight = eta * w, s.firstWeight = lambda * w;
    }
    s.firstMode = separate && !bandReject ? HighPass : LowPass;
    s.secondMode = s.firstMode == LowPass ? HighPass : LowPass;
    return s;
}

// ---- the ladder ----

inline double sat(double v)
{
    const double a = std::fabs(v);
    if (a <= 0.5) return v;
    if (a >= 1.5) return v < 0 ? -1.0 : 1.0;
    return (v < 0 ? -1.0 : 1.0) * (1 - (1.5 - a) * (1.5 - a) / 2);
}

struct LadderStage {
    double G, beta, G4, k, compensation, fade;
    Mode mode;

    LadderStage(double hz, double r, Mode m, double rate) : mode(m)
    {
        const double a = std::max(hz, 0.0) * M_PI / rate;
        const double g = a + a * a * a * (0.3333333 + 0.1333333 * a * a);
        G = g / (1 + g);
        beta = (g - 1) / (g + 1);
        G4 = G * G * G * G;
        k = 4 * r * (1 - (std::clamp(hz, 5000.0, 12000.0) - 5000) * 4.7142858e-5);
        compensation = 1 + (2 - r) * r * (m == LowPass ? 1.84 : 1.0) * (std::clamp(hz, 46.0, 80.0) - 46) * 0.014705882;
        fade = (std::clamp(hz, 14000.0, 15000.0) - 14000) * 0.001;
    }

    // One frame on one channel's memories z.
    double run(double* z, double x) const
    {
        const double s = (((G * z[0] + z[1]) * G + z[2]) * G + z[3]) * (1 - beta);
        // u - x + sat(k (G^4 u + s)) rises with u; the root lies within x +- 1.
        double u = (x - k * s) / (1 + k * G4);
        if (std::fabs(k * (G4 * u + s)) > 0.5) {
            double lo = x - 1, hi = x + 1;
            for (int i = 0; i < 200 && hi - lo > 1e-15 * std::max(1.0, std::fabs(x)); ++i) {
                const double mid = (lo + hi) / 2;
                (mid - x + sat(k * (G4 * mid + s)) > 0 ? hi : lo) = mid;
            }
            u = (lo + hi) / 2;
        }
        double o[5] = {u, 0, 0, 0, 0};
        for (int stage = 0; stage < 4; ++stage) {
            const double zn = G * o[stage] - beta * z[stage];
            o[stage + 1] = zn + z[stage];
            z[stage] = zn;
        }
        const double tapped = mode == LowPass ? o[4] : o[0] - 4 * o[1] + 6 * o[2] - 4 * o[3] + o[4];
        return tapped * (1 - fade) * compensation + (mode == LowPass ? fade : 0.0) * x;
    }
};

// ---- the Xone filter ----

struct XoneStage {
    double twoR, g, h, fade;
    double mode; // the settled mode lane

    XoneStage(double hz, double r, Mode m, double rate) : mode(m)
    {
        twoR = 2 * (1 - (1.75 * r - (m == LowPass ? 0.99 : 0.9)));
        // The model holds cutoffs to 0.44 x rate (the loop's stability).
        g = std::min(std::max(hz, 0.0), 0.44 * rate) * M_PI / rate;
        h = 1 / ((twoR + g) * g + 1);
        fade = (std::clamp(hz, 9000.0, 14880.0) - 9000) * 0.00017006803;
    }

    double run(double* z, double x) const
    {
        const double hp = (x - 2 * ((twoR + g) * z[0] + z[1])) * h;
        z[0] += g * hp;
        const double z2 = z[1] + g * z[0];
        const double lp = z2 + z[1];
        z[1] = z2;
        return (lp + (hp - lp) * mode) * (1 - fade) + fade * (1 - mode) * x;
    }
};

// Both filters of a model with their routing and mix, per channel.
template <class Stage>
class Reference {
public:
    Reference(const Settled& s, double rate)
        : m_s(s), m_first(s.firstHz, s.r, s.firstMode, rate), m_second(s.secondHz, s.r, s.secondMode, rate)
    {
    }
    const Stage& first() const { return m_first; }
    const Stage& second() const { return m_second; }

    double frame(int channel, double x)
    {
        const double a = m_first.run(m_z[0][channel], x);
        const double v = a + (x - a) * m_s.routing;
        const double b = m_second.run(m_z[1][channel], v);
        return m_s.dry * x + m_s.secondWeight * b + m_s.firstWeight * a;
    }

private:
    Settled m_s;
    Stage m_first, m_second;
    double m_z[2][2][4] = {};
};

using LadderReference = Reference<LadderStage>;
using XoneReference = Reference<XoneStage>;

// Sines through a filter: left at hz[i], right at hz[i + 1], amplitude a,
// 0.3 s to settle and 0.2 s fitted. `fresh` gives a silent filter for each
// pair and runs a stereo buffer through it. Returns the gain in dB per
// frequency.
using StereoRun = std::function<void(std::vector<float>& left, std::vector<float>& right)>;

inline std::vector<double> measuredDb(const std::function<StereoRun()>& fresh, double rate,
                                      const std::vector<double>& hz, double amplitude)
{
    const size_t settleFrames = size_t(rate * 0.3), frames = settleFrames + size_t(rate * 0.2);
    std::vector<double> db(hz.size());
    for (size_t pair = 0; pair < hz.size(); pair += 2) {
        const size_t other = std::min(pair + 1, hz.size() - 1);
        std::vector<float> left(frames), right(frames);
        TestSupport::fillSine(left.data(), frames, amplitude, hz[pair], rate);
        TestSupport::fillSine(right.data(), frames, amplitude, hz[other], rate);
        fresh()(left, right);
        db[pair] = TestSupport::toDb(TestSupport::sineAmplitude(left.data(), settleFrames, frames, hz[pair], rate) / amplitude);
        db[other] = TestSupport::toDb(TestSupport::sineAmplitude(right.data(), settleFrames, frames, hz[other], rate) / amplitude);
    }
    return db;
}

// The same through a reference in double.
template <class Ref>
std::vector<double> referenceDb(const Settled& s, double rate, const std::vector<double>& hz, double amplitude)
{
    return measuredDb(
        [&] {
            return StereoRun([&s, rate](std::vector<float>& left, std::vector<float>& right) {
                Ref ref(s, rate);
                for (size_t i = 0; i < left.size(); ++i) {
                    left[i] = float(ref.frame(0, left[i]));
                    right[i] = float(ref.frame(1, right[i]));
                }
            });
        },
        rate, hz, amplitude);
}

// A model set up as the host does it (rate, form, knobs, buttons, activate)
// and run in 128-frame blocks.
template <class Model>
std::vector<double> modelDb(const Controls& c, double rate, const std::vector<double>& hz, double amplitude)
{
    return measuredDb(
        [&] {
            return StereoRun([&c, rate](std::vector<float>& left, std::vector<float>& right) {
                Model m;
                m.setSampleRate(float(rate));
                apply(m, c);
                m.activate();
                for (size_t at = 0; at < left.size(); at += 128) {
                    const uint32_t n = uint32_t(std::min<size_t>(128, left.size() - at));
                    m.process(left.data() + at, right.data() + at, n);
                }
            });
        },
        rate, hz, amplitude);
}

} // namespace HandFilterDesign
