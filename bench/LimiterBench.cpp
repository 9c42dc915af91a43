// The master limiter per 128-frame stereo block at 44.1 kHz (N = 88).
//
// LimiterImpl (max tree and sliding complex sums) beside the direct form of
// the same arithmetic written here in float: the window maximum by scanning
// the last N peaks and the half-sine average as an N-tap filter over the
// last N maxima. Both run the same 2 s of noise whose level changes every
// few milliseconds (peaks up to 4.0, so the limiter works all the time),
// block after block; before the timing both run it once from a fresh start
// and the largest difference of their outputs is printed.
// Target: the limiter at least 3x faster than the direct form (CPU time),
// outputs equal within 1e-4.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fxcore/LimiterImpl.h"

namespace {

using Hcy::FXCORE::LimiterImpl;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr size_t kBlocks = 689; // 2 s

struct Signal {
    std::vector<float> left, right;
};

const Signal& input()
{
    static const Signal signal = [] {
        Signal s;
        const size_t frames = kBlocks * kFrames;
        s.left.resize(frames);
        s.right.resize(frames);
        std::mt19937 random(1);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), level(0.0f, 4.0f);
        float amplitude = 1.0f;
        for (size_t i = 0; i < frames; ++i) {
            if (i % 331 == 0) amplitude = level(random);
            s.left[i] = amplitude * unit(random);
            s.right[i] = amplitude * unit(random);
        }
        return s;
    }();
    return signal;
}

// The direct form: the same steps, the window maximum and the half-sine sum
// computed from scratch every frame.
class DirectLimiter {
public:
    DirectLimiter()
    {
        const double rate = kRate;
        m_n = size_t(std::nearbyint(rate * LimiterImpl::kWindowSeconds));
        m_gainFactor = float(std::log(2.0) / std::max(0.01 * rate, 1.0));
        m_attackFactor = float(std::log(2.0) / std::max(double(LimiterImpl::kDefaultAttack) * rate, 1.0));
        m_releaseFactor = float(std::log(2.0) / std::max(double(LimiterImpl::kDefaultRelease) * rate, 1.0));
        const double s = std::sin(M_PI / (2.0 * double(m_n)));
        // Weights oldest first, to run along the doubled ring of maxima.
        for (size_t j = m_n; j-- > 0;) m_weights.push_back(float(s * std::sin(M_PI * (double(j) + 0.5) / double(m_n))));
        m_peaks.assign(m_n, 1.0f);
        m_maxima.assign(2 * m_n, 0.0f);
        m_delay.assign(2 * m_n, 0.0f);
    }

    void process(float* left, float* right, uint32_t frames)
    {
        const size_t n = m_n;
        for (uint32_t i = 0; i < frames; ++i) {
            m_gain += (1.0f - m_gain) * m_gainFactor;
            const float vl = left[i] * m_gain, vr = right[i] * m_gain;
            const float p = std::max(std::fabs(vl), std::fabs(vr));
            const float d = p - m_envelope;
            m_envelope += d * (d > 0.0f ? m_attackFactor : m_releaseFactor);
            const float q = 1.0f / std::max(m_envelope, 1.0f);
            const float outL = m_delay[2 * m_slot], outR = m_delay[2 * m_slot + 1];
            m_delay[2 * m_slot] = vl * q;
            m_delay[2 * m_slot + 1] = vr * q;
            m_peaks[m_slot] = p * q;
            float m = 1.0f;
            for (size_t j = 0; j < n; ++j) m = std::max(m, m_peaks[j]);
            // The maxima twice over, so the last N lie side by side.
            m_maxima[m_slot] = m_maxima[m_slot + n] = m;
            const float* window = &m_maxima[m_slot + 1];
            float sum = 0.0f;
            for (size_t j = 0; j < n; ++j) sum += window[j] * m_weights[j];
            left[i] = outL / sum;
            right[i] = outR / sum;
            if (++m_slot == n) m_slot = 0;
        }
    }

private:
    size_t m_n = 0, m_slot = 0;
    float m_gainFactor = 0, m_attackFactor = 0, m_releaseFactor = 0;
    float m_gain = 1.0f, m_envelope = 0.0f;
    std::vector<float> m_weights, m_peaks, m_maxima, m_delay;
};

template <class Limiter>
void runBlocks(benchmark::State& state, Limiter& limiter)
{
    alignas(16) float left[kFrames], right[kFrames];
    size_t block = 0;
    for (auto _ : state) {
        std::memcpy(left, &input().left[block * kFrames], sizeof left);
        std::memcpy(right, &input().right[block * kFrames], sizeof right);
        limiter.process(left, right, kFrames);
        benchmark::DoNotOptimize(left[0]);
        benchmark::ClobberMemory();
        if (++block == kBlocks) block = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Limiter(benchmark::State& state)
{
    LimiterImpl limiter;
    limiter.setSampleRate(kRate);
    limiter.activate();
    runBlocks(state, limiter);
}
BENCHMARK(BM_Limiter)->Name("Limiter/LimiterImpl");

void BM_Direct(benchmark::State& state)
{
    DirectLimiter limiter;
    runBlocks(state, limiter);
}
BENCHMARK(BM_Direct)->Name("Limiter/direct form");

// Both over the whole signal from a fresh start, in 128-frame blocks.
float largestDifference()
{
    LimiterImpl limiter;
    limiter.setSampleRate(kRate);
    DirectLimiter direct;
    Signal a = input(), b = input();
    for (size_t at = 0; at < a.left.size(); at += kFrames) {
        limiter.process(&a.left[at], &a.right[at], kFrames);
        direct.process(&b.left[at], &b.right[at], kFrames);
    }
    float largest = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        largest = std::max({largest, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const float difference = largestDifference();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Limiter/LimiterImpl");
    const double ours = reporter.counter("Limiter/LimiterImpl", "items_per_second");
    const double direct = reporter.counter("Limiter/direct form", "items_per_second");
    const double blockSeconds = kFrames / double(kRate);
    char detail[96];
    std::snprintf(detail, sizeof detail, "limiter %.3f us/block (%.0fx real time), direct form %.3f us/block",
                  ours > 0 ? 1e6 * kFrames / ours : 0.0, blockSeconds * ours / kFrames,
                  direct > 0 ? 1e6 * kFrames / direct : 0.0);
    reporter.ratio("speed-up, direct form / LimiterImpl", RatioReporter::quotient(ours, direct), Target::atLeast(3.0),
                   Timing::Cpu, "x", detail);
    reporter.ratio("largest output difference from the direct form", double(difference), Target::atMost(1e-4),
                   Timing::None, "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
