// The four modulated low-pass filters measured, not only computed: a
// -40 dBFS exponential sine sweep (20 Hz to 20 kHz) through each engine at
// five fixed cutoffs (the envelope filters at amount 0.5, which holds the
// follower out of the cutoff, with the range setting the note; the LFO
// filters at a fixed LFO phase) matches, window by window, a run of the
// filters' difference equations in double precision within 0.1 dB, down
// to 117 dB below full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "libs/fxcore/LadderFilterEGImpl.h"
#include "libs/fxcore/LadderFilterLFOImpl.h"
#include "libs/fxcore/XoneFilterEGImpl.h"
#include "libs/fxcore/XoneFilterLFOImpl.h"
#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FXCORE;

constexpr double kFs = 44100.0;
constexpr double kPi = std::numbers::pi;
constexpr double kFloor = 1e-18;
constexpr size_t kLength = size_t(1) << 17;
constexpr float kResonanceKnob = 0.5f;

// ---- the laws in double ----

double exp2c(double x)
{
    const double n = std::nearbyint(x);
    const double f = x - n;
    return (((0.056 * f + 0.242) * f + 0.693) * f + 1.0) * std::ldexp(1.0, int(n));
}
double noteHz(double m) { return 8.17742 * exp2c(0.0833292 * m); }
double tanT(double x) { return x + 0.333333 * x * x * x + 0.133333 * x * x * x * x * x; }
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
double g(double fc) { return tanT(kPi / kFs * std::max(fc, 0.0)); }
double dryShare(double fc) { return (clamp(fc, 12000.0, 14079.3) - 12000.0) * 0.000480931; }

// One sample of the four-pole ladder with saturating feedback, the loop
// solved as written: u = x - sat(k (G^4 u + S)).
double ladder(double G, double rho, double k, double* z, double x)
{
    const double S = (1.0 - rho) * (((G * z[0] + z[1]) * G + z[2]) * G + z[3]);
    const double a = k * G * G * G * G, b = k * S, p = a * x + b;
    double u;
    if (p >= 0.0) {
        if (p - 0.5 * a <= 0.5) {
            u = (x - b) / (1.0 + a);
        } else if (p - a < 1.5) {
            const double beta = b - 0.5, D = 1.0 - (beta - 1.0) * a, N = beta * beta - 2.0 * beta + 2.0 * x - 1.0;
            u = N / (D + std::sqrt(D * D - a * a * N));
        } else {
            u = x - 1.0;
        }
    } else {
        if (p + 0.5 * a >= -0.5) {
            u = (x - b) / (1.0 + a);
        } else if (p + a > -1.5) {
            const double beta = b + 0.5, D = -((beta + 1.0) * a + 1.0), N = beta * beta + 2.0 * beta - 2.0 * x - 1.0;
            u = N / (D - std::sqrt(D * D - a * a * N));
        } else {
            u = x + 1.0;
        }
    }
    double in = u, y2 = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double w = G * in - rho * z[i];
        const double y = w + z[i];
        z[i] = w + kFloor;
        if (i == 1) y2 = y;
        in = y;
    }
    return y2;
}

// "Filter:92 Pulse" at range d, amount 0.5: note (-20 - 129) d + 129.
struct XoneEGReference {
    double gg, I, wetGain, dry, sum, prod, norm, h = 0, b = 0, l = 0;
    explicit XoneEGReference(double d)
    {
        const double fc = noteHz((-20.0 - 129.0) * d + 129.0);
        gg = g(fc);
        I = 60.0 - 50.0 * (clamp(fc, 400.0, 3000.0) - 400.0) * 0.000384615;
        const double wet = 10.0 * clamp(d, 0.0, 0.1);
        dry = 1.0 - wet;
        const double r = (2.0 - kResonanceKnob) * kResonanceKnob;
        const double k = 2.0 * (1.0 - 0.88 * r);
        const double compensation = r > 0.5 ? 1.0 - (r - 0.5) * 2.0 * 0.3 : 1.0;
        wetGain = compensation * wet;
        sum = k + 2.0 * gg;
        prod = gg * (k + gg);
        norm = 1.0 / (1.0 + prod);
    }
    double sat(double v) const
    {
        const double w = clamp(v, -2.0 * I, 2.0 * I);
        return w * (1.0 - std::fabs(w) * 0.25 / I);
    }
    double step(double x)
    {
        const double hp = (x - sum * b - prod * h - l) * norm;
        const double bp = (hp + h) * gg + b;
        const double lp = (bp + b) * gg + l;
        h = hp + kFloor;
        b = sat(bp) + kFloor;
        l = sat(lp) + kFloor;
        return wetGain * lp + dry * x;
    }
};

// "Filter Pulse" at range d, amount 0.5.
struct LadderEGReference {
    double G, rho, k, gain, m, z[4] = {};
    explicit LadderEGReference(double d)
    {
        const double fc = noteHz(std::min((-20.0 - 129.0) * d + 129.0, 140.0));
        const double gg = g(fc);
        G = gg / (1.0 + gg);
        rho = (gg - 1.0) / (gg + 1.0);
        const double r = 0.82 * (2.0 - kResonanceKnob) * kResonanceKnob;
        const double q = (2.0 - r) * r;
        m = dryShare(fc);
        gain = (1.0 + 0.5 * q * (clamp(fc, 46.0, 540.0) - 46.0) * 0.00202429) * (1.0 - m);
        k = 4.0 * r * (1.0 - 0.33 * (clamp(fc, 5000.0, 12000.0) - 5000.0) * 0.000142857);
    }
    double step(double x) { return gain * ladder(G, rho, k, z, x) + m * x; }
};

// The LFO filters at phase p of a triangle, range 1, no "UP": note
// 129 - 92 w, w = 2p up to mid-cycle.
double lfoNote(double w) { return 129.0 - w * 92.0; }

struct XoneLFOReference {
    double w, k, t1 = 0, t2 = 0;
    explicit XoneLFOReference(double p) : w(p <= 0.5 ? 2.0 * p : 2.0 * (1.0 - p))
    {
        const double r = (2.0 - kResonanceKnob) * kResonanceKnob;
        k = 2.0 * (1.99 - 1.75 * r);
    }
    double step(double x)
    {
        const double fc = noteHz(lfoNote(w));
        const double gg = g(fc), mix = dryShare(fc);
        const double hp = (x - (k + gg) * t1 - t2) / (1.0 + gg * (k + gg));
        const double bp = gg * hp + t1;
        const double lp = gg * bp + t2;
        t1 = 2.0 * bp - t1 + kFloor;
        t2 = 2.0 * lp - t2 + kFloor;
        return lp + (x - lp) * mix;
    }
};

// The sweep term is smoothed with a half-life of 1.25 ms from 0 on.
struct LadderLFOReference {
    double w, q, k0, smoothing, term = 0, z[4] = {};
    explicit LadderLFOReference(double p) : w(p <= 0.5 ? 2.0 * p : 2.0 * (1.0 - p))
    {
        const double r = 0.84 * (2.0 - kResonanceKnob) * kResonanceKnob;
        q = (2.0 - r) * r;
        k0 = 4.0 * r;
        smoothing = 0.693147 / std::max(1.0, 0.00125 * kFs);
    }
    double step(double x)
    {
        term = term + (w - term) * smoothing + kFloor;
        const double fc = noteHz(129.0 - term * 92.0);
        const double gg = g(fc), mix = dryShare(fc);
        const double G = gg / (1.0 + gg), rho = (gg - 1.0) / (gg + 1.0);
        const double k = k0 * (1.0 - 0.33 * (clamp(fc, 5000.0, 12000.0) - 5000.0) * 0.000142857);
        const double gain = (1.0 + 0.72 * q * (clamp(fc, 46.0, 540.0) - 46.0) * 0.00202429) * (1.0 - mix);
        return gain * ladder(G, rho, k, z, x) + mix * x;
    }
};

// ---- the sweep and its comparison ----

std::vector<float> sweep()
{
    std::vector<float> x(kLength);
    const double f0 = 20.0, f1 = 20000.0, T = double(kLength) / kFs, L = std::log(f1 / f0);
    for (size_t n = 0; n < kLength; ++n) {
        const double t = double(n) / kFs;
        x[n] = float(0.01 * std::sin(2.0 * kPi * f0 * T / L * (std::exp(t / T * L) - 1.0)));
    }
    return x;
}

struct Comparison {
    double worstDb = 0.0;
    size_t windows = 0;
};

// Window by window (1024 frames), the level of `ours` against the
// reference's where the reference is above 1e-6 RMS.
Comparison compare(const std::vector<float>& ours, const std::vector<double>& reference)
{
    Comparison c;
    constexpr size_t kWindow = 1024;
    for (size_t at = 0; at + kWindow <= ours.size(); at += kWindow) {
        double a = 0.0, b = 0.0;
        for (size_t i = at; i < at + kWindow; ++i) {
            a += double(ours[i]) * double(ours[i]);
            b += reference[i] * reference[i];
        }
        a = std::sqrt(a / kWindow);
        b = std::sqrt(b / kWindow);
        if (b < 1e-6) continue;
        c.worstDb = std::max(c.worstDb, std::fabs(20.0 * std::log10(a / b)));
        ++c.windows;
    }
    return c;
}

// The reference runs one silent sample first, as the engines' prepare does.
template <class Reference>
std::vector<double> runReference(Reference ref, const std::vector<float>& x)
{
    ref.step(0.0);
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) y[n] = ref.step(double(x[n]));
    return y;
}

template <class Engine>
std::vector<float> runEnvelopeEngine(float range, const std::vector<float>& x)
{
    Engine e;
    e.reset(float(kFs));
    e.setMode(0.0f);
    const float knobs[5] = {0.0f, 0.5f, kResonanceKnob, 0.0f, range};
    for (int32_t k = 0; k < 5; ++k) e.setKnob(k, knobs[k]);
    e.setButton(4, 1.0f);
    e.prepare();
    std::vector<float> l = x, r = x;
    for (size_t at = 0; at < l.size(); at += 128) e.process(l.data() + at, r.data() + at, 128);
    EXPECT_EQ(l, r);
    return l;
}

template <class Engine>
std::vector<float> runLfoEngine(float phase, const std::vector<float>& x)
{
    Engine e;
    e.reset(float(kFs));
    e.setMode(0.0f);
    const float knobs[5] = {0.0f, 0.0f, kResonanceKnob, 0.0f, 1.0f};
    for (int32_t k = 2; k < 5; ++k) e.setKnob(k, knobs[k]);
    e.setButton(4, 1.0f);
    e.setLfoPhase(phase);
    e.prepare();
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        float l = x[n], r = x[n];
        e.step(l, r);
        y[n] = l;
        if (n % 128 == 127) e.endBlock();
    }
    return y;
}

class ModulatedFilterSweep : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
    const std::vector<float> m_sweep = sweep();

    void expectMatch(const std::vector<float>& ours, const std::vector<double>& reference, const std::string& what)
    {
        const Comparison c = compare(ours, reference);
        EXPECT_LT(c.worstDb, 0.1) << what;
        EXPECT_GT(c.windows, kLength / 1024 / 4) << what; // a quarter of the sweep at least
    }
};

// Notes 121.6, 106.7, 84.3, 54.5 and 24.7 (about 9 kHz down to 34 Hz).
constexpr float kRanges[] = {0.05f, 0.15f, 0.3f, 0.5f, 0.7f};
// Notes 119.8, 101.4, 83, 64.6 and 46.2 (about 8.3 kHz down to 120 Hz).
constexpr float kPhases[] = {0.05f, 0.15f, 0.25f, 0.35f, 0.45f};

} // namespace

TEST_F(ModulatedFilterSweep, XoneFilterEGMatchesItsEquationsInDouble)
{
    for (const float d : kRanges)
        expectMatch(runEnvelopeEngine<XoneFilterEGImpl>(d, m_sweep), runReference(XoneEGReference(d), m_sweep),
                    "range " + std::to_string(d));
}

TEST_F(ModulatedFilterSweep, LadderFilterEGMatchesItsEquationsInDouble)
{
    for (const float d : kRanges)
        expectMatch(runEnvelopeEngine<LadderFilterEGImpl>(d, m_sweep), runReference(LadderEGReference(d), m_sweep),
                    "range " + std::to_string(d));
}

TEST_F(ModulatedFilterSweep, XoneFilterLFOMatchesItsEquationsInDouble)
{
    for (const float p : kPhases)
        expectMatch(runLfoEngine<XoneFilterLFOImpl>(p, m_sweep), runReference(XoneLFOReference(p), m_sweep),
                    "phase " + std::to_string(p));
}

TEST_F(ModulatedFilterSweep, LadderFilterLFOMatchesItsEquationsInDouble)
{
    for (const float p : kPhases)
        expectMatch(runLfoEngine<LadderFilterLFOImpl>(p, m_sweep), runReference(LadderLFOReference(p), m_sweep),
                    "phase " + std::to_string(p));
}
