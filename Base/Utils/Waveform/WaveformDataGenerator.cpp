/*
 * Turns stereo samples into columns of cells that hold line coverage and low, mid and high band
 * levels. Samples pass one at a time through the band analyser; renderColumn spreads each result
 * over the cells its line crosses and splits it between two accumulators, and composeColumn adds a
 * column's own share to the spill of the column before it. addSamples and finish cut a stream into
 * whole columns and pass them to renderColumns, which can also be called directly on ring buffers.
 * Filter state, envelopes and the last line height carry over between calls, so columns have to be
 * rendered in rising order.
 */
#include "Base/Utils/Waveform/WaveformDataGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Base/Utils/Log.h"
#include "libs/gp/FloatMode.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

constexpr const char* kCheckSource = "..\\Base\\Utils\\Waveform\\WaveformDataGenerator";
// The lines the check reports name: a pending column, whole columns from
// the input, the padded tail.
constexpr int32_t kCheckPendingColumn = 124;
constexpr int32_t kCheckInputColumns = 138;
constexpr int32_t kCheckFinish = 174;

StripeEntry& operator+=(StripeEntry& a, const StripeEntry& b)
{
    a.coverage += b.coverage;
    a.low += b.low;
    a.mid += b.mid;
    a.high += b.high;
    return a;
}

StripeEntry scaled(const StripeEntry& e, float factor)
{
    return StripeEntry{e.coverage * factor, e.low * factor, e.mid * factor, e.high * factor};
}

} // namespace

// Four Chamberlin state-variable filters run side by side (150 Hz low-pass,
// two 670.82 Hz band-passes, 3000 Hz high-pass; 670.82 Hz is the geometric
// mean of 300 and 1500 Hz), followed by three envelope followers.
struct alignas(16) WaveformBandAnalyser {
    // Lane 0 feeds the low band, lanes 1 and 3 the mid band and lane 2 the high band. These four
    // arrays stay first in the 16-byte aligned struct because step loads them with aligned
    // instructions; a lone float placed before them would break that.
    float f[4] = {};
    float d[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    float bp[4] = {};
    float lp[4] = {};
    float p = 0.0f;
    float q = 0.0f;
    float rate = 0.0f;
    float envLow = 0.0f;
    float envMid = 0.0f;
    float envHigh = 0.0f;
    float attackLow = 0.0f, releaseLow = 0.0f;
    float attackMid = 0.0f, releaseMid = 0.0f;
    float attackHigh = 0.0f, releaseHigh = 0.0f;

    void setup(float sampleRate)
    {
        // Written as a negation so that NaN is refused as well. On a new analyser the rate then
        // stays 0 and step returns empty entries.
        if (!(sampleRate > 0.0f)) return;
        constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
        const float bands[4] = {150.0f, 670.82f, 3000.0f, 670.82f};
        for (int lane = 0; lane < 4; ++lane) {
            f[lane] = kTwoPi * bands[lane] / sampleRate;
            d[lane] = 2.0f;
            bp[lane] = 0.0f;
            lp[lane] = 0.0f;
        }
        p = q = 0.0f;
        rate = sampleRate;
        envLow = envMid = envHigh = 0.0f;
        // One-pole smoothing factor for a time constant in seconds. At 44100 Hz and 0.010 s it is
        // exp(-1/441), about 0.9977: after 441 samples of steady input about 37% of the original
        // gap is left.
        auto coefficient = [sampleRate](float seconds) { return std::exp(-1.0f / (sampleRate * seconds)); };
        attackLow = coefficient(0.010f);
        releaseLow = coefficient(0.100f);
        attackMid = coefficient(0.005f);
        releaseMid = coefficient(0.035f);
        attackHigh = coefficient(0.0025f);
        releaseHigh = coefficient(0.025f);
    }

    static void follow(float& envelope, float value, float attack, float release)
    {
        const float magnitude = std::fabs(value);
        // A rising magnitude uses the shorter attack time and a falling one the longer release
        // time, so peaks show quickly and fade slowly.
        const float c = magnitude > envelope ? attack : release;
        envelope = (1.0f - c) * magnitude + c * envelope;
    }

    StripeEntry step(float left, float right)
    {
        if (!(rate > 0.0f)) return StripeEntry{};
        const float x = (left + right) * 0.5f;
        float hp[4];
#if defined(__SSE__)
        Hcy::GP::setAudioFloatMode();
        const __m128 vx = _mm_set1_ps(x);
        const __m128 vf = _mm_load_ps(f);
        __m128 vbp = _mm_load_ps(bp);
        __m128 vlp = _mm_load_ps(lp);
        // The high-pass value needs the band-pass and low-pass states of the previous sample,
        // while the low-pass update below needs the new band-pass state. The scalar branch keeps
        // the same order.
        const __m128 vhp = _mm_sub_ps(_mm_sub_ps(vx, _mm_mul_ps(_mm_load_ps(d), vbp)), vlp);
        vbp = _mm_add_ps(vbp, _mm_mul_ps(vf, vhp));
        vlp = _mm_add_ps(vlp, _mm_mul_ps(vf, vbp));
        _mm_store_ps(bp, vbp);
        _mm_store_ps(lp, vlp);
        _mm_storeu_ps(hp, vhp);
#else
        for (int lane = 0; lane < 4; ++lane) {
            hp[lane] = x - d[lane] * bp[lane] - lp[lane];
            bp[lane] += f[lane] * hp[lane];
            lp[lane] += f[lane] * bp[lane];
        }
#endif
        float high = hp[2];
        if (rate < 44000.0f) {
            // At low rates the 3000 Hz high-pass sits too close to Nyquist:
            // two one-pole stages stand in, scaled down with the rate.
            high = (rate / 44100.0f) * ((x - p) - q);
            // The second stage must follow the same x - p that the output above was taken from, so
            // the old p is kept before the first stage moves on.
            const float previousP = p;
            p += f[2] * (x - p);
            q += f[2] * ((x - previousP) - q);
        }
        follow(envLow, lp[0], attackLow, releaseLow);
        follow(envMid, bp[3], attackMid, releaseMid);
        follow(envHigh, high, attackHigh, releaseHigh);
        bp[3] = bp[1];
        // Coverage is 1 for each sample, so after averaging over a column it tells which fraction
        // of the samples drew through a cell.
        return StripeEntry{1.0f, 0.6f * envLow, envMid, 1.2f * envHigh};
    }
};

struct WaveformDataGenerator::Accumulator {
    // Height where this column's line ended; the next column's line starts there, which keeps the
    // drawn line unbroken.
    float lastPosition = 0.0f;
    std::vector<StripeEntry> a; // this column's share of its samples
    std::vector<StripeEntry> b; // the share that spills into the next column
};

// Defined here because the header only forward-declares the analyser, and delete needs the
// complete type.
void WaveformDataGenerator::AnalyserDeleter::operator()(WaveformBandAnalyser* analyser) const { delete analyser; }

WaveformDataGenerator::WaveformDataGenerator() : m_analyser(new WaveformBandAnalyser) {}

WaveformDataGenerator::WaveformDataGenerator(float sampleRate, double lengthSeconds) : WaveformDataGenerator()
{
    // Rounding up makes 1024 rows hold the whole length: 44100 Hz for 180 s is 7938000 frames, or
    // 7751.95 per row, which gives 7752. A NaN, zero, negative or too large result becomes 0, and
    // addSamples then ignores its input.
    const double frames = std::ceil(double(sampleRate) * lengthSeconds / double(kOverviewRows));
    const int32_t framesPerRow = frames >= 1.0 && frames < 2147483647.0 ? int32_t(frames) : 0;
    // The dimensions have to be set before setTarget, which sizes the accumulators from them.
    m_own.setDimensions(kOverviewRows, kOverviewBins, framesPerRow);
    setTarget(&m_own, sampleRate);
    m_pendingLeft.clear();
    m_pendingRight.clear();
    m_nextColumn = 0;
    m_own.allocate();
}

WaveformDataGenerator::~WaveformDataGenerator() = default;

bool WaveformDataGenerator::setTarget(StripeData* target, float sampleRate)
{
    m_target = target;
    m_sampleRate = sampleRate;
    if (m_target) {
        m_analyser->setup(sampleRate);
        prepareAccumulators();
    }
    return true;
}

bool WaveformDataGenerator::prepareAccumulators()
{
    if (!m_target) return false;
    const int32_t rows = m_target->rowCount();
    const int32_t bins = m_target->binCount();
    // With an unchanged size the accumulators keep their contents, so the line height and spill of
    // the last call carry into the next one.
    if (rows == m_cachedRows && bins == m_cachedBins) return true;
    m_cachedRows = rows;
    m_cachedBins = bins;
    m_accumulators.clear();
    // Still returns true for an empty target; callers therefore also test whether the accumulators
    // are empty.
    if (rows < 1 || bins < 1) return true;
    m_accumulators.resize(size_t(rows));
    for (Accumulator& accumulator : m_accumulators) {
        accumulator.lastPosition = float(bins) * 0.5f;
        accumulator.a.assign(size_t(bins), StripeEntry{});
        accumulator.b.assign(size_t(bins), StripeEntry{});
    }
    return true;
}

bool WaveformDataGenerator::renderColumn(const float* left, const float* right, int32_t sampleOffset,
                                         int32_t sampleMask, int32_t column)
{
    if (!prepareAccumulators() || m_accumulators.empty()) return false;
    const int32_t framesPerRow = m_target->framesPerRow();
    if (framesPerRow < 1) return false;
    const uint32_t mask = uint32_t(m_target->rowMask());
    Accumulator& current = m_accumulators[uint32_t(column) & mask];
    // Unsigned arithmetic lets column 0 find its predecessor: -1 under a mask of 1023 is slot
    // 1023.
    const Accumulator& previous = m_accumulators[uint32_t(column - 1) & mask];
    std::fill(current.a.begin(), current.a.end(), StripeEntry{});
    std::fill(current.b.begin(), current.b.end(), StripeEntry{});

    const int32_t bins = m_cachedBins;
    // With 64 bins both values are 31, so samples of -1, 0 and 1 land at heights 0, 31 and 62.
    const float half = float(bins - 2) / 2.0f;
    const float centre = half;
    float last = previous.lastPosition;
    const float perFrame = 1.0f / float(framesPerRow);
    for (int32_t j = 0; j < framesPerRow; ++j) {
        // A mask of -1 keeps every bit and reads a plain array. With a ring mask of 4095, offset
        // 4090 and j = 10 give 4100, which wraps to 4.
        const uint32_t index = (uint32_t(sampleOffset) + uint32_t(j)) & uint32_t(sampleMask);
        const float l = left[index];
        const float r = right[index];
        const StripeEntry e = m_analyser->step(l, r);
        float x = (l + r) * 0.5f;
        // std::clamp would pass NaN on, and converting it to an integer below is undefined.
        if (std::isnan(x)) x = 0.0f; // a broken sample draws at the centre line
        const float position = std::clamp(x, -1.0f, 1.0f) * half + centre;
        const float t = float(j) * perFrame;
        const StripeEntry here = scaled(e, 1.0f - t);
        const StripeEntry spill = scaled(e, t);
        // The line from the previous sample's height to this one's.
        const int32_t from = std::max(0, int32_t(std::rint(std::min(last, position) - 0.5f)));
        // From height 34.1 to 46.5 the line fills bins 34 to 46. Each of the 13 bins gets the full
        // weight, so a steep line is not thinned out.
        const int32_t to = std::min(bins - 1, int32_t(std::rint(std::max(last, position) - 0.5f)));
        for (int32_t bin = from; bin <= to; ++bin) {
            current.a[size_t(bin)] += here;
            current.b[size_t(bin)] += spill;
        }
        last = position;
    }
    current.lastPosition = last;
    // Dividing by the frame count makes the shares averages. With 4 frames per row and a cell
    // crossed by every sample, the own coverage is (1 + 0.75 + 0.5 + 0.25) / 4 = 0.625 and the
    // spill 0.375; in a steady signal the two add up to 1 when composed.
    for (int32_t bin = 0; bin < bins; ++bin) {
        current.a[size_t(bin)] = scaled(current.a[size_t(bin)], perFrame);
        current.b[size_t(bin)] = scaled(current.b[size_t(bin)], perFrame);
    }
    return true;
}

bool WaveformDataGenerator::composeColumn(int32_t column)
{
    if (!m_target || !prepareAccumulators() || m_accumulators.empty()) return false;
    const uint32_t mask = uint32_t(m_target->rowMask());
    const Accumulator& current = m_accumulators[uint32_t(column) & mask];
    const Accumulator& previous = m_accumulators[uint32_t(column - 1) & mask];
    StripeEntry* row = m_target->row(column);
    if (!row) return false;
    for (int32_t bin = 0; bin < m_cachedBins; ++bin) {
        StripeEntry sum = current.a[size_t(bin)];
        sum += previous.b[size_t(bin)];
        // Overwrites the cell instead of adding to it, so a column first composed from spill alone
        // can be composed again once its own samples are rendered.
        row[bin] = sum;
    }
    return true;
}

bool WaveformDataGenerator::renderColumns(const float* left, const float* right, int32_t sampleOffset,
                                          int32_t sampleMask, int32_t firstColumn, int32_t columnCount)
{
    if (columnCount < 1 || !left || !right || !m_target) return false;
    const uint32_t framesPerRow = uint32_t(m_target->framesPerRow());
    bool ok = true;
    // All columns are rendered before the first is composed, and they share accumulator slots
    // through the row mask. A call should therefore span fewer columns than there are rows, or a
    // slot is reused before its share has been composed.
    for (int32_t c = 0; c < columnCount && ok; ++c)
        ok = renderColumn(left, right, int32_t(uint32_t(sampleOffset) + uint32_t(c) * framesPerRow), sampleMask,
                          firstColumn + c);
    // One column more than rendered: the next column already shows the part
    // of the last rendered column's line that spills into it.
    for (int32_t c = 0; c <= columnCount && ok; ++c) ok = composeColumn(firstColumn + c);
    return ok;
}

void WaveformDataGenerator::addSamples(const float* left, const float* right, int32_t frameCount)
{
    if (!left || !right || !m_target || frameCount < 1) return;
    const int32_t framesPerRow = m_target->framesPerRow();
    if (framesPerRow < 1) return;
    int32_t remaining = frameCount;
    if (!m_pendingLeft.empty()) {
        // Tops up the held-back column first. With 100 frames per row, 30 pending and 250 new, 70
        // complete one column, 100 of the other 180 are rendered straight from the input and 80
        // are held back.
        const int32_t take = std::min(remaining, framesPerRow - int32_t(m_pendingLeft.size()));
        m_pendingLeft.insert(m_pendingLeft.end(), left, left + take);
        m_pendingRight.insert(m_pendingRight.end(), right, right + take);
        if (int32_t(m_pendingLeft.size()) < framesPerRow) return;
        if (!renderColumns(m_pendingLeft.data(), m_pendingRight.data(), 0, -1, m_nextColumn, 1))
            RTCheck("render pending column", kCheckSource, kCheckPendingColumn);
        m_pendingLeft.clear();
        m_pendingRight.clear();
        // Advances after a failed render too, so later samples keep their place in time.
        ++m_nextColumn;
        left += take;
        right += take;
        remaining -= take;
    }
    const int32_t columns = remaining / framesPerRow;
    if (columns >= 1) {
        if (!renderColumns(left, right, 0, -1, m_nextColumn, columns))
            RTCheck("render input columns", kCheckSource, kCheckInputColumns);
        m_nextColumn += columns;
    }
    const int32_t used = columns * framesPerRow;
    m_pendingLeft.insert(m_pendingLeft.end(), left + used, left + remaining);
    m_pendingRight.insert(m_pendingRight.end(), right + used, right + remaining);
}

void WaveformDataGenerator::finish()
{
    if (m_pendingLeft.empty() || !m_target) return;
    const int32_t framesPerRow = m_target->framesPerRow();
    if (framesPerRow < 1) return;
    const int32_t pending = int32_t(m_pendingLeft.size());
    // Rounds up to whole columns: 80 pending frames at 100 per row give one column with 20 zeros.
    // A second call finds nothing pending and does nothing.
    const int32_t columns = (pending + framesPerRow - 1) / framesPerRow;
    m_pendingLeft.resize(size_t(columns) * size_t(framesPerRow), 0.0f);
    m_pendingRight.resize(size_t(columns) * size_t(framesPerRow), 0.0f);
    if (!renderColumns(m_pendingLeft.data(), m_pendingRight.data(), 0, -1, m_nextColumn, columns))
        RTCheck("render final columns", kCheckSource, kCheckFinish);
    m_pendingLeft.clear();
    m_pendingRight.clear();
    m_nextColumn += columns;
}

// Gives the generator's own record even when setTarget has pointed it at another one.
void WaveformDataGenerator::getStripeData(StripeData& out) const { out = m_own; }
