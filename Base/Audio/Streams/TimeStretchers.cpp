#include "Base/Audio/Streams/TimeStretchers.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The module clamps its stretch factor to this range; the buffers are
// warmed up at both ends of it.
constexpr double kWarmFactors[] = {0.1, 10.0};

} // namespace

// ---- SoundTouch -------------------------------------------------------------

std::unique_ptr<SoundTouchStretcher> SoundTouchStretcher::create(uint32_t sampleRate, uint32_t maxFrames)
{
    std::unique_ptr<SoundTouchStretcher> s(new (std::nothrow) SoundTouchStretcher);
    if (!s || sampleRate == 0) return nullptr;
    try {
        s->m_touch = std::make_unique<soundtouch::SoundTouch>();
        s->m_interleaved.assign(2 * kChunkFrames, 0.0f);
        s->m_touch->setChannels(2);
        s->m_touch->setSampleRate(sampleRate);
        s->m_touch->setPitch(1.0);
        s->m_touch->setTempo(1.0);
        // The FIFOs inside grow on demand. The module takes at most maxFrames
        // per block and puts chunks only while fewer are ready, so the output
        // side never holds more than maxFrames plus one chunk's worth, and
        // the input side never more than one analysis window plus a chunk.
        // Filling both at the extreme tempos grows them for good (clear
        // keeps the storage).
        const float silence[kChunkFrames] = {};
        std::vector<float> drainLeft(kChunkFrames), drainRight(kChunkFrames);
        const uint32_t outputTarget = maxFrames + 16 * kChunkFrames;
        for (double factor : kWarmFactors) {
            s->m_factor = 0.0;
            s->setStretchFactor(factor);
            for (uint32_t chunk = 0; chunk < 4096 && s->availableFrames() < outputTarget; ++chunk)
                s->put(silence, silence, kChunkFrames);
            while (s->take(drainLeft.data(), drainRight.data(), kChunkFrames) > 0) {
            }
            s->reset();
        }
        s->setStretchFactor(1.0);
    } catch (const std::exception&) {
        return nullptr;
    }
    return s;
}

SoundTouchStretcher::~SoundTouchStretcher() = default;

void SoundTouchStretcher::setStretchFactor(double factor)
{
    if (factor == m_factor || !(factor > 0.0)) return;
    m_factor = factor;
    m_touch->setTempo(1.0 / factor);
}

uint32_t SoundTouchStretcher::availableFrames() const { return m_touch->numSamples(); }

void SoundTouchStretcher::put(const float* left, const float* right, uint32_t frames)
{
    frames = std::min(frames, kChunkFrames);
    float* io = m_interleaved.data();
    for (uint32_t k = 0; k < frames; ++k) {
        io[2 * k] = left[k];
        io[2 * k + 1] = right[k];
    }
    m_touch->putSamples(io, frames);
}

uint32_t SoundTouchStretcher::take(float* left, float* right, uint32_t frames)
{
    uint32_t done = 0;
    float* io = m_interleaved.data();
    while (done < frames) {
        const uint32_t got = m_touch->receiveSamples(io, std::min(frames - done, kChunkFrames));
        if (got == 0) break;
        for (uint32_t k = 0; k < got; ++k) {
            left[done + k] = io[2 * k];
            right[done + k] = io[2 * k + 1];
        }
        done += got;
    }
    return done;
}

void SoundTouchStretcher::reset() { m_touch->clear(); }

// ---- Rubber Band ------------------------------------------------------------

std::unique_ptr<RubberBandStepStretcher> RubberBandStepStretcher::create(uint32_t sampleRate, RubberBandEngine engine,
                                                                         uint32_t maxProcessFrames)
{
    using RB = RubberBand::RubberBandStretcher;
    std::unique_ptr<RubberBandStepStretcher> s(new (std::nothrow) RubberBandStepStretcher);
    if (!s || sampleRate == 0 || maxProcessFrames == 0) return nullptr;
    try {
        // The faster engine resets phases at the transients it detects; its
        // default ("crisp") resets every bin, and a held tone then comes out
        // detuned (a 440 Hz sine stretched by 1 / 1.1 played at 442.3 Hz).
        // "Mixed" resets only above the range of musical fundamentals: the
        // drums stay crisp and the pitch stays where key lock keeps it.
        const RB::Options options = RB::OptionProcessRealTime | RB::OptionThreadingNever
                                    | (engine == RubberBandEngine::Finer
                                           ? RB::OptionEngineFiner
                                           : RB::OptionEngineFaster | RB::OptionTransientsMixed);
        s->m_stretcher = std::make_unique<RB>(sampleRate, 2, options, 1.0, 1.0);
        s->m_stretcher->setMaxProcessSize(maxProcessFrames);
        s->m_engine = engine;
        s->m_maxProcessFrames = maxProcessFrames;
        // The faster engine resizes its output ring and windows the first
        // time a ratio needs more room; visiting the extremes once (with a
        // few calls each) leaves them at their largest.
        std::vector<float> left(maxProcessFrames), right(maxProcessFrames);
        for (double factor : kWarmFactors) {
            s->setStretchFactor(factor);
            for (int call = 0; call < 8; ++call) {
                const uint32_t n = s->requiredFrames();
                s->process(left.data(), right.data(), n);
                while (s->retrieve(left.data(), right.data(), maxProcessFrames) > 0) {
                }
            }
        }
        s->setStretchFactor(1.0);
        s->reset();
    } catch (const std::exception&) {
        return nullptr;
    }
    return s;
}

RubberBandStepStretcher::~RubberBandStepStretcher() = default;

double RubberBandStepStretcher::setStretchFactor(double factor)
{
    if (factor != m_factor && factor > 0.0) {
        m_factor = factor;
        m_stretcher->setTimeRatio(factor);
    }
    return m_factor;
}

uint32_t RubberBandStepStretcher::requiredFrames() const
{
    const size_t n = m_stretcher->getSamplesRequired();
    return uint32_t(std::clamp<size_t>(n, 1, m_maxProcessFrames));
}

void RubberBandStepStretcher::process(const float* left, const float* right, uint32_t frames)
{
    const float* in[2] = {left, right};
    m_stretcher->process(in, std::min(frames, m_maxProcessFrames), false);
}

uint32_t RubberBandStepStretcher::availableFrames() const
{
    const int n = m_stretcher->available();
    return n > 0 ? uint32_t(n) : 0;
}

uint32_t RubberBandStepStretcher::retrieve(float* left, float* right, uint32_t frames)
{
    const uint32_t n = std::min(availableFrames(), frames);
    if (n == 0) return 0;
    float* out[2] = {left, right};
    return uint32_t(m_stretcher->retrieve(out, n));
}

void RubberBandStepStretcher::reset() { m_stretcher->reset(); }
