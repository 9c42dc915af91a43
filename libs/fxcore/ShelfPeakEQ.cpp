/*
 * Turns each band's frequency, width and gain into biquad coefficients and runs stereo blocks
 * through them in place. A knob value passes through the band law to setBand, which records a
 * glide and sets the band's bit in m_dirty. The next process call picks that bit up: advanceGlides
 * moves the band one frame on and computeBands writes the result into m_stages, which the frame
 * loop reads. setSampleRate bypasses the glide and computes every band itself. Setters and process
 * share m_bands, m_dirty and m_stages with no synchronisation, so their calls must not overlap.
 */
#include "libs/fxcore/ShelfPeakEQ.h"

#include <bit>
#include <cmath>

#include <xmmintrin.h>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {
constexpr float kTwoPi = 6.28319f;
constexpr float kDbPerNeper = 8.685785f; // 20 / ln 10
// Far above the smallest normal float (about 1.2e-38), yet lost to rounding when added to a sample
// larger than roughly 2e-13.
constexpr float kOutputOffset = 1e-20f;
} // namespace

template <int Bands, int Stages>
ShelfPeakEQ<Bands, Stages>::ShelfPeakEQ(const EqChainSection (&chain)[kSections], BandLaw law) : m_law(law)
{
    for (int s = 0; s < kSections; ++s) {
        m_chain[s] = chain[s];
        m_kindsUsed |= 1u << int(chain[s].kind);
    }
    // The law is not called here: without a rate setBand would ignore its result.
    for (int b = 0; b < Bands; ++b) m_knobs[b] = kDefaultKnob;
    // Until a rate is known every section passes its input.
    for (Stage& stage : m_stages)
        for (int lane = 0; lane < 4; ++lane) {
            stage.b0[lane] = 1.0f;
            stage.b1[lane] = stage.b2[lane] = stage.a1[lane] = stage.a2[lane] = 0.0f;
        }
    clearMemories();
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::clearMemories()
{
    for (Memory& m : m_memory)
        for (int lane = 0; lane < 4; ++lane) m.x1[lane] = m.x2[lane] = m.y1[lane] = m.y2[lane] = 0.0f;
    // The pipeline feeds lanes 2-3 on the next frame, so leaving it filled would send an old
    // sample into the cleared second half.
    for (float& p : m_pipeline) p = 0.0f;
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::setSampleRate(float rate)
{
    m_rate = rate;
    m_reciprocalRate = 1.0f / rate;
    m_glideStep = 1.0f / (kGlideSeconds * rate);
    // Runs after the rate fields are stored, because setBand reads them. Values given directly to
    // setBand are not kept in m_knobs, so the law's values replace them here.
    for (int b = 0; b < Bands; ++b) setKnob(b, m_knobs[b]);
    // Every band straight to its target: a rate change is no knob move.
    for (int b = 0; b < Bands; ++b) {
        EqBandState& band = m_bands[b];
        band.omega = band.startOmega + band.deltaOmega;
        band.width = band.startWidth + band.deltaWidth;
        band.gain = band.startGain + band.deltaGain;
        band.t = 1.0f;
    }
    computeBands((1u << Bands) - 1);
    // setKnob has just marked every band; with the coefficients already computed, the next block
    // can start on the still path.
    m_dirty = 0;
    clearMemories();
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::setKnob(int band, float x)
{
    if (band < 0 || band >= Bands) return;
    // Stored even while the rate is unknown, so that setSampleRate can apply it later.
    m_knobs[band] = x;
    const EqBandSetting s = m_law(band, x);
    setBand(band, s.hz, s.width, s.g, s.dbShare);
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::setBand(int band, float hz, float width, float g, float dbShare)
{
    // The negated comparison also turns away a NaN rate.
    if (band < 0 || band >= Bands || !(m_rate > 0.0f)) return;
    const float lowest = kLowestFrequency * m_rate;
    const float highest = kHighestFrequency * m_rate;
    // At 48000 Hz the range is about 1.95 Hz to 22560 Hz, which keeps omega at or below about
    // 2.95, short of pi.
    if (hz < lowest) hz = lowest;
    else if (hz > highest) hz = highest;
    const float omega = kTwoPi * hz * m_reciprocalRate;
    // g must be positive for a finite logarithm. For example, g = 2 gives about 6.02 dB with
    // dbShare 1 and 3.01 dB with dbShare 0.5.
    const float gain = kDbPerNeper * dbShare * std::log(g);

    EqBandState& b = m_bands[band];
    const bool jump = m_activation <= 0;
    if (jump) {
        b.omega = omega;
        b.width = width;
        b.gain = gain;
    }
    b.startOmega = b.omega;
    b.startWidth = b.width;
    b.startGain = b.gain;
    b.deltaOmega = omega - b.startOmega;
    b.deltaWidth = width - b.startWidth;
    b.deltaGain = gain - b.startGain;
    // After a jump the deltas are 0 and t is already 1, so the dirty bit set below costs a single
    // pass of advanceGlides, which computes the coefficients and clears the bit.
    b.t = jump ? 1.0f : 0.0f;
    m_dirty |= 1u << band;
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::computeBands(uint32_t mask)
{
    // Up to four bands in the lanes of one computation; a model with more
    // bands would take a second round.
    for (int first = 0; first < Bands; first += 4) {
        const uint32_t round = (mask >> first) & 0xF;
        if (round == 0) continue;
        // Lanes without a band keep these neutral values; their results are computed but not
        // copied to a section.
        alignas(16) float omega[4] = {1.0f, 1.0f, 1.0f, 1.0f}, width[4] = {1.0f, 1.0f, 1.0f, 1.0f},
                          gain[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int lane = 0; lane < 4 && first + lane < Bands; ++lane) {
            omega[lane] = m_bands[first + lane].omega;
            width[lane] = m_bands[first + lane].width;
            gain[lane] = m_bands[first + lane].gain;
        }
        const EqBandTerms terms = eqBandTerms(_mm_load_ps(omega), _mm_load_ps(width), _mm_load_ps(gain));
        // Each kind the chain uses, for all four lanes.
        struct Lanes {
            alignas(16) float b0[4], b1[4], b2[4], a1[4], a2[4];
        };
        // Indexed by the kind's enum value, so those values must stay below 4. Entries for kinds
        // the chain lacks stay unset, and no section reads them.
        Lanes kinds[4];
        for (EqSectionKind kind : {EqSectionKind::Peak, EqSectionKind::LowShelf, EqSectionKind::HighShelf}) {
            if (!(m_kindsUsed & (1u << int(kind)))) continue;
            const BiquadCoefficients4 c = eqSectionCoefficients(kind, terms);
            Lanes& l = kinds[int(kind)];
            _mm_store_ps(l.b0, c.b0);
            _mm_store_ps(l.b1, c.b1);
            _mm_store_ps(l.b2, c.b2);
            _mm_store_ps(l.a1, c.a1);
            _mm_store_ps(l.a2, c.a2);
        }
        for (int s = 0; s < kSections; ++s) {
            const EqChainSection& section = m_chain[s];
            const int lane = section.band - first;
            if (section.kind == EqSectionKind::Pass || lane < 0 || lane >= 4 || !(round & (1u << lane))) continue;
            const Lanes& c = kinds[int(section.kind)];
            // Whole vectors written back: the frame loop reads them as
            // vectors at once, and a vector load after narrower stores to
            // the same place stalls.
            Stage& stage = m_stages[s % Stages];
            const bool secondHalf = s >= Stages;
            auto put = [secondHalf](float* lanes, float value) {
                // Only one pair of lanes is replaced. The other pair belongs to another section,
                // perhaps driven by a band outside this mask, and must survive.
                const __m128 v = _mm_load_ps(lanes), pair = _mm_set1_ps(value);
                _mm_store_ps(lanes, secondHalf ? _mm_shuffle_ps(v, pair, _MM_SHUFFLE(0, 0, 1, 0))
                                               : _mm_shuffle_ps(pair, v, _MM_SHUFFLE(3, 2, 0, 0)));
            };
            put(stage.b0, c.b0[lane]);
            put(stage.b1, c.b1[lane]);
            put(stage.b2, c.b2[lane]);
            put(stage.a1, c.a1[lane]);
            put(stage.a2, c.a2[lane]);
        }
    }
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::advanceGlides()
{
    // A copy, because the loop clears the bit of a band that arrives, and that band still needs
    // coefficients for its final values.
    const uint32_t gliding = m_dirty;
    for (uint32_t pending = gliding; pending != 0; pending &= pending - 1) {
        const int index = std::countr_zero(pending);
        EqBandState& b = m_bands[index];
        // At 48000 Hz the step is 1/4800, so a glide takes about 4800 frames.
        b.t += m_glideStep;
        if (b.t >= 1.0f) {
            b.t = 1.0f;
            m_dirty &= ~(1u << index);
        }
        b.omega = b.startOmega + b.deltaOmega * b.t;
        b.width = b.startWidth + b.deltaWidth * b.t;
        b.gain = b.startGain + b.deltaGain * b.t;
    }
    computeBands(gliding);
}

template <int Bands, int Stages>
BiquadCoefficients ShelfPeakEQ<Bands, Stages>::sectionCoefficients(int section) const
{
    const Stage& stage = m_stages[section % Stages];
    // The left lane is enough, as both channels hold the same coefficients. With Stages = 2,
    // section 3 is stage 1, lane 2.
    const int lane = (section / Stages) * 2;
    return {stage.b0[lane], stage.b1[lane], stage.b2[lane], stage.a1[lane], stage.a2[lane]};
}

template <int Bands, int Stages>
void ShelfPeakEQ<Bands, Stages>::process(float* left, float* right, uint32_t frames)
{
    struct Coefficients {
        __m128 b0[Stages], b1[Stages], b2[Stages], a1[Stages], a2[Stages];
    };
    auto load = [this](Coefficients& c) {
        for (int s = 0; s < Stages; ++s) {
            c.b0[s] = _mm_load_ps(m_stages[s].b0);
            c.b1[s] = _mm_load_ps(m_stages[s].b1);
            c.b2[s] = _mm_load_ps(m_stages[s].b2);
            c.a1[s] = _mm_load_ps(m_stages[s].a1);
            c.a2[s] = _mm_load_ps(m_stages[s].a2);
        }
    };

    __m128 x1[Stages], x2[Stages], y1[Stages], y2[Stages];
    for (int s = 0; s < Stages; ++s) {
        x1[s] = _mm_load_ps(m_memory[s].x1);
        x2[s] = _mm_load_ps(m_memory[s].x2);
        y1[s] = _mm_load_ps(m_memory[s].y1);
        y2[s] = _mm_load_ps(m_memory[s].y2);
    }
    __m128 out = _mm_load_ps(m_pipeline);
    const __m128 offset = _mm_set1_ps(kOutputOffset);

    // One frame: the new left and right samples enter lanes 0-1, the first
    // half's output of the previous frame lanes 2-3. The feed-forward and
    // feedback terms of each delay are paired, so that a 0 dB section
    // (b1 = a1, b2 = a2, equal memories) adds exactly nothing.
    auto frame = [&](uint32_t i, const Coefficients& c) {
        // Both inputs are loaded before either output is stored, as the buffers are overwritten in
        // place.
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        __m128 in = _mm_movelh_ps(x, out);
        for (int s = 0; s < Stages; ++s) {
            const __m128 first = _mm_sub_ps(_mm_mul_ps(c.b1[s], x1[s]), _mm_mul_ps(c.a1[s], y1[s]));
            const __m128 second = _mm_sub_ps(_mm_mul_ps(c.b2[s], x2[s]), _mm_mul_ps(c.a2[s], y2[s]));
            const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.b0[s], in), first), second);
            // The older memory is moved first; the other order would lose x1 before x2 received
            // it.
            x2[s] = x1[s];
            x1[s] = in;
            y2[s] = y1[s];
            y1[s] = y;
            in = y;
        }
        out = in;
        // Lanes 2-3 hold the finished samples; lanes 0-1 are only halfway through the chain and
        // wait in out for the next frame.
        const __m128 result = _mm_add_ps(_mm_movehl_ps(out, out), offset);
        _mm_store_ss(left + i, result);
        _mm_store_ss(right + i, _mm_shuffle_ps(result, result, _MM_SHUFFLE(1, 1, 1, 1)));
    };

    Coefficients c;
    uint32_t i = 0;
    // Gliding bands: new coefficients every frame.
    for (; i < frames && m_dirty != 0; ++i) {
        // Advancing comes before loading, so each frame is filtered with the coefficients of its
        // own glide position.
        advanceGlides();
        load(c);
        frame(i, c);
    }
    // Still: the coefficients stay where they are.
    if (i < frames) {
        // Needed even after the gliding loop's loads: with no band dirty that loop never ran, and
        // c is still unset.
        load(c);
        for (; i < frames; ++i) frame(i, c);
    }

    for (int s = 0; s < Stages; ++s) {
        _mm_store_ps(m_memory[s].x1, x1[s]);
        _mm_store_ps(m_memory[s].x2, x2[s]);
        _mm_store_ps(m_memory[s].y1, y1[s]);
        _mm_store_ps(m_memory[s].y2, y2[s]);
    }
    _mm_store_ps(m_pipeline, out);
    // A non-finite input stays in the sections' memories for good.
    constexpr size_t kMemoryFloats = sizeof(Memory) / sizeof(float) * Stages;
    // The memories are checked as one flat run of floats, 16 per stage, so Memory must hold
    // nothing but its float arrays.
    recoverState(statesFinite(&m_memory[0].x1[0], kMemoryFloats) && statesFinite(m_pipeline, 4),
                 [this] { clearMemories(); });
}

// The member bodies live in this source file, so a model with another band or stage count needs
// its own line here to link.
template class ShelfPeakEQ<3, 2>;
template class ShelfPeakEQ<3, 3>;
template class ShelfPeakEQ<4, 2>;

} // namespace Hcy::FXCORE
