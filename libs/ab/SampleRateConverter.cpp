#include "libs/ab/SampleRateConverter.h"

#include "libs/ab/AudioBlockList.h"
#include "libs/ab/PackedFloat.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace Hcy::AB {

namespace {

// ---- the shared silence -----------------------------------------------------

struct ZeroBuffer {
    std::mutex lock;
    float* samples = nullptr;
    uint32_t users = 0;
};

ZeroBuffer& zeroBufferState()
{
    static ZeroBuffer state;
    return state;
}

const float* takeZeroBuffer()
{
    ZeroBuffer& z = zeroBufferState();
    std::lock_guard<std::mutex> hold(z.lock);
    if (z.users == 0) z.samples = new float[SampleRateConverter::kZeroBufferFrames]();
    ++z.users;
    return z.samples;
}

void releaseZeroBuffer()
{
    ZeroBuffer& z = zeroBufferState();
    std::lock_guard<std::mutex> hold(z.lock);
    if (--z.users == 0) {
        delete[] z.samples;
        z.samples = nullptr;
    }
}

// Input is converted in pieces of at most this many frames, so that the
// shared silence, which stands in for a missing input of any length, is
// never read past its end.
constexpr uint32_t kChunkFrames = SampleRateConverter::kZeroBufferFrames / 2;

// Cycles of at most this many fractions get their weights worked out at
// setup (at most 1024 x 36 floats for an 18-tap kernel: 144 KB).
constexpr uint64_t kMaxCachedPhases = 1024;

// ---- kernels ----------------------------------------------------------------

// Modified Bessel function I0 (Abramowitz and Stegun 9.8.1 and 9.8.2).
double besselI0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           (0.39894228 +
            t * (0.01328592 +
                 t * (0.00225319 +
                      t * (-0.00157565 +
                           t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

constexpr double kSincTaps = 16.0;
constexpr double kKaiserBeta = 8.0;

struct PolynomialKernel {
    uint32_t points;
    uint32_t degree;
    double pieces[4][6]; // c0 .. c_degree of |x| in [k, k + 1)
};

// Quality 0: Keys' cubic convolution with a = -0.5 (Catmull-Rom); quality 1:
// Keys' six-point cubic; quality 2: an eight-point quintic whose constants
// are single-precision values.
const PolynomialKernel kKernels[3] = {
    {4, 3, {{1, 0, -2.5, 1.5}, {2, -4, 2.5, -0.5}}},
    {6, 3, {{1, 0, -7.0 / 3.0, 4.0 / 3.0}, {5.0 / 2.0, -59.0 / 12.0, 3, -7.0 / 12.0}, {-3.0 / 2.0, 7.0 / 4.0, -2.0 / 3.0, 1.0 / 12.0}}},
    {8, 5, {{1, 0, -1.87302399f, -0.0835108012f, 1.57484603f, -0.618311226f},
            {0.451441675f, 3.10433793f, -8.84603691f, 7.73408079f, -2.81585836f, 0.372034907f},
            {9.00938606f, -21.7275257f, 19.6527004f, -8.48140812f, 1.76715064f, -0.14338401f},
            {-5.90981865f, 10.3496838f, -6.88088322f, 2.20463395f, -0.343589604f, 0.0209644325f}}},
};

int32_t clampQuality(int32_t quality) { return quality < 0 ? 0 : quality > 2 ? 2 : quality; }

// The kernel on the unit region [k, k + 1) of its argument y, as
// coefficients of y (the even kernel mirrored for negative k); all zero
// outside the kernel.
void regionPolynomial(const PolynomialKernel& kernel, int64_t k, double out[6])
{
    for (int d = 0; d < 6; ++d) out[d] = 0.0;
    const int64_t half = int64_t(kernel.points / 2);
    if (k >= 0 && k < half) {
        for (uint32_t d = 0; d <= kernel.degree; ++d) out[d] = kernel.pieces[k][d];
    } else if (k < 0 && k >= -half) {
        // y in [k, k + 1) means |y| = -y in (-k - 1, -k]: piece -k - 1.
        for (uint32_t d = 0; d <= kernel.degree; ++d)
            out[d] = kernel.pieces[-k - 1][d] * ((d & 1) ? -1.0 : 1.0);
    }
}

double binomial(uint32_t n, uint32_t k)
{
    double r = 1.0;
    for (uint32_t i = 1; i <= k; ++i) r = r * double(n - k + i) / double(i);
    return r;
}

// Coefficients of g of scale * p(a * g + c), p given by its coefficients of y.
void expand(const double p[6], uint32_t degree, double a, double c, double scale, double out[6])
{
    for (uint32_t e = 0; e <= degree; ++e) {
        double sum = 0.0;
        for (uint32_t d = e; d <= degree; ++d) sum += p[d] * binomial(d, e) * std::pow(a, double(e)) * std::pow(c, double(d - e));
        out[e] = sum * scale;
    }
}

// Owned, zeroed, 16-byte-aligned floats.
class AlignedFloats {
public:
    AlignedFloats() = default;
    ~AlignedFloats() { reset(); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;

    void allocate(size_t count)
    {
        reset();
        m_data = static_cast<float*>(::operator new((count ? count : 1) * sizeof(float), std::align_val_t(16)));
        std::memset(m_data, 0, (count ? count : 1) * sizeof(float));
        m_size = count;
    }
    void reset()
    {
        if (m_data) ::operator delete(m_data, std::align_val_t(16));
        m_data = nullptr;
        m_size = 0;
    }
    float* data() const { return m_data; }
    size_t size() const { return m_size; }
    float& operator[](size_t i) { return m_data[i]; }

private:
    float* m_data = nullptr;
    size_t m_size = 0;
};

uint32_t roundUp4(uint32_t n) { return (n + 3u) & ~3u; }

} // namespace

// ---- state --------------------------------------------------------------------

struct SampleRateConverter::Tables {
    uint32_t window = 0;       // floats in a channel's window (a multiple of 4)
    AlignedFloats coefficients; // polynomial table, up-sampling rows or down-sampling taps
    AlignedFloats weights;     // polynomial mode: the weights of the current output
    AlignedFloats rings;       // per channel: the window, stored twice over
    std::unique_ptr<uint32_t[]> writePosition; // per channel: next slot of its ring
    uint32_t groupFloats = 0;  // polynomial mode: floats per group of four taps
    // Polynomial mode with integer rates: the fraction runs through a short
    // cycle of values, so the weights of every one are worked out once here
    // (by the same evaluation as at run time) and looked up per output.
    AlignedFloats weightCache;
    double phaseUnit = 0.0;    // the phase's values are multiples of this
    double phaseUnitInverse = 0.0;
    uint32_t cachedPhases = 0; // 0: evaluated per output

    // Per call, by active channel.
    std::unique_ptr<const float*[]> inputs;
    std::unique_ptr<const float*[]> chunkInputs;
    std::unique_ptr<float*[]> outputs;
    std::unique_ptr<uint32_t[]> channelOf;
    std::unique_ptr<ChannelState*[]> outputStates;

    float* ring(uint32_t channel) const { return rings.data() + size_t(channel) * 2 * window; }
};

// The tap weights of the polynomial mode at fraction g, scaled to a unit sum.
void SampleRateConverter::evaluateWeights(const Tables& t, uint32_t degree, float fraction, float* weights)
{
    const __m128 g = _mm_set1_ps(fraction);
    const float* table = t.coefficients.data();
    __m128 sum = _mm_setzero_ps();
    for (uint32_t q = 0; q < t.window; q += 4, table += t.groupFloats) {
        const __m128 breakpoint = _mm_load_ps(table);
        __m128 below = _mm_load_ps(table + 4);
        __m128 above = _mm_load_ps(table + 8);
        for (uint32_t e = 1; e <= degree; ++e) {
            below = _mm_add_ps(_mm_mul_ps(below, g), _mm_load_ps(table + 4 + 8 * e));
            above = _mm_add_ps(_mm_mul_ps(above, g), _mm_load_ps(table + 8 + 8 * e));
        }
        const __m128 isBelow = _mm_cmplt_ps(g, breakpoint);
        const __m128 w = _mm_or_ps(_mm_and_ps(isBelow, below), _mm_andnot_ps(isBelow, above));
        _mm_store_ps(weights + q, w);
        sum = _mm_add_ps(sum, w);
    }
    // A stretched kernel sums to 1 only approximately (up to 0.4 % for the
    // four-point one); scaling the weights to a unit sum passes a constant
    // unchanged at every fraction.
    const __m128 pairs = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    const float total = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
    if (total != 0.0f && total != 1.0f) {
        const __m128 inverse = _mm_set1_ps(1.0f / total);
        for (uint32_t q = 0; q < t.window; q += 4) _mm_store_ps(weights + q, _mm_mul_ps(_mm_load_ps(weights + q), inverse));
    }
}

SampleRateConverter::SampleRateConverter() : m_zero(takeZeroBuffer()) {}

SampleRateConverter::~SampleRateConverter() { releaseZeroBuffer(); }

const float* SampleRateConverter::zeroBuffer()
{
    ZeroBuffer& z = zeroBufferState();
    std::lock_guard<std::mutex> hold(z.lock);
    return z.samples;
}

uint32_t SampleRateConverter::zeroBufferUsers()
{
    ZeroBuffer& z = zeroBufferState();
    std::lock_guard<std::mutex> hold(z.lock);
    return z.users;
}

double SampleRateConverter::kaiserSinc(double x)
{
    if (x == 0.0) return 1.0;
    const double r = 2.0 * x / kSincTaps;
    const double inside = 1.0 - r * r;
    if (inside <= 0.0) return 0.0;
    const double sinc = std::sin(M_PI * x) / (M_PI * x);
    return sinc * besselI0(kKaiserBeta * std::sqrt(inside)) / besselI0(kKaiserBeta);
}

double SampleRateConverter::polynomialKernel(int32_t quality, double x)
{
    const PolynomialKernel& kernel = kKernels[clampQuality(quality)];
    const double a = std::fabs(x);
    if (a >= kernel.points / 2.0) return 0.0;
    const double* c = kernel.pieces[uint32_t(a)];
    double sum = 0.0;
    for (int d = int(kernel.degree); d >= 0; --d) sum = sum * a + c[d];
    return sum;
}

void SampleRateConverter::setup(float fromRate, float toRate, uint32_t channelCount, int32_t quality)
{
    if (m_mode != ModeNone && fromRate == m_fromRate && toRate == m_toRate && channelCount == m_channelCount) return;

    m_tables.reset();
    m_mode = ModeNone;
    m_channelCount = 0;
    m_fromRate = m_toRate = m_ratio = 0.0f;
    if (!(fromRate > 0.0f) || !(toRate > 0.0f)) return;

    auto t = std::make_unique<Tables>();
    const double from = fromRate;
    const double to = toRate;
    const float ratio = toRate / fromRate;

    // step + numerator / denominator = from / to.
    int32_t step = 0;
    double numerator = from;
    double denominator = to;
    while (numerator >= denominator) {
        ++step;
        numerator -= to;
    }

    Mode mode;
    uint32_t factor = 0, points = 0, degree = 0, taps = 0;
    float gain = 1.0f;
    const double up = to / from;
    const double down = from / to;
    if (fromRate == toRate) {
        mode = ModeCopy;
    } else if (up == std::floor(up)) {
        factor = uint32_t(up);
        mode = factor == 2 ? ModeUp2 : ModeUp;
        numerator = 1.0;
        denominator = up;
    } else if (down == std::floor(down)) {
        factor = uint32_t(down);
        mode = factor == 2 ? ModeDown2 : ModeDown;
        gain = ratio;
    } else {
        mode = ModePolynomial;
    }

    if (mode == ModeUp || mode == ModeUp2) {
        // Row p - 1 gives output phase p / L: window slot q (0 oldest .. 15
        // newest, sample n - 15 + q) weighs K(7 - q + p / L), so phase 0 is
        // the input delayed by 8 samples.
        t->window = 16;
        t->coefficients.allocate(size_t(factor - 1) * 16);
        for (uint32_t p = 1; p < factor; ++p)
            for (uint32_t q = 0; q < 16; ++q)
                t->coefficients[size_t(p - 1) * 16 + q] = float(kaiserSinc(7.0 - double(q) + double(p) / factor));
    } else if (mode == ModeDown || mode == ModeDown2) {
        // One output every L inputs from the last 16 L inputs: slot q of the
        // window weighs K((16 L - 1 - q - 8 L) / L); the newest slot sits at
        // -8 (weight 0) and the sample 8 L back at the centre (weight 1).
        t->window = 16 * factor;
        t->coefficients.allocate(t->window);
        for (uint32_t q = 0; q < t->window; ++q)
            t->coefficients[q] = float(kaiserSinc((double(t->window) - 1.0 - double(q) - 8.0 * factor) / factor));
    } else if (mode == ModePolynomial) {
        const PolynomialKernel& kernel = kKernels[clampQuality(quality)];
        points = kernel.points;
        degree = kernel.degree;
        const double scale = ratio > 1.0f ? 1.0 : double(ratio);
        taps = ratio > 1.0f ? points : uint32_t(std::ceil(double(points) * from / to));
        const uint32_t padded = roundUp4(taps);
        t->window = padded;
        // Per group of four taps: the breakpoints, then for each power of g
        // from the highest down the coefficients below and above them.
        t->groupFloats = 4 + 8 * (degree + 1);
        t->coefficients.allocate(size_t(padded / 4) * t->groupFloats);
        t->weights.allocate(padded);
        const double half = points / 2.0;
        for (uint32_t q = 0; q < padded; ++q) {
            float* group = t->coefficients.data() + size_t(q / 4) * t->groupFloats;
            const uint32_t lane = q % 4;
            const int64_t j = int64_t(q) - int64_t(padded - taps); // 0 oldest .. taps - 1 newest
            double below[6] = {}, above[6] = {};
            double breakpoint = 2.0; // beyond every g in [0, 1): one piece only
            if (j >= 0) {
                // Tap weight at fraction g: scale * K(scale * (taps - 1 - j + g) - half).
                const double c = scale * double(int64_t(taps) - 1 - j) - half;
                const int64_t region = int64_t(std::floor(c + 1e-9));
                double p[6];
                regionPolynomial(kernel, region, p);
                expand(p, degree, scale, c, scale, below);
                const double crossing = (double(region + 1) - c) / scale;
                if (crossing < 1.0) {
                    breakpoint = crossing;
                    regionPolynomial(kernel, region + 1, p);
                    expand(p, degree, scale, c, scale, above);
                } else {
                    for (int d = 0; d < 6; ++d) above[d] = below[d];
                }
            }
            group[lane] = float(breakpoint);
            for (uint32_t e = 0; e <= degree; ++e) {
                const uint32_t power = degree - e;
                group[4 + 8 * e + lane] = float(below[power]);
                group[4 + 8 * e + 4 + lane] = float(above[power]);
            }
        }
    }

    if (mode == ModePolynomial && numerator == std::floor(numerator) && denominator == std::floor(denominator)) {
        // The phase takes the multiples of gcd(numerator, denominator) below
        // the denominator: 160 values for 44100 -> 48000, 147 back.
        uint64_t a = uint64_t(numerator), b = uint64_t(denominator);
        while (b) {
            const uint64_t r = a % b;
            a = b;
            b = r;
        }
        const uint64_t phases = a ? uint64_t(denominator) / a : 0;
        if (phases > 0 && phases <= kMaxCachedPhases) {
            t->phaseUnit = double(a);
            t->phaseUnitInverse = 1.0 / double(a);
            t->cachedPhases = uint32_t(phases);
            t->weightCache.allocate(size_t(phases) * t->window);
            for (uint32_t i = 0; i < phases; ++i)
                evaluateWeights(*t, degree, float(double(i) * t->phaseUnit / denominator),
                                t->weightCache.data() + size_t(i) * t->window);
        }
    }

    if (mode != ModeCopy) {
        t->rings.allocate(size_t(channelCount) * 2 * t->window);
        t->writePosition.reset(new uint32_t[channelCount]());
    }
    t->inputs.reset(new const float*[channelCount ? channelCount : 1]());
    t->chunkInputs.reset(new const float*[channelCount ? channelCount : 1]());
    t->outputs.reset(new float*[channelCount ? channelCount : 1]());
    t->channelOf.reset(new uint32_t[channelCount ? channelCount : 1]());
    t->outputStates.reset(new ChannelState*[channelCount ? channelCount : 1]());

    m_tables = std::move(t);
    m_mode = mode;
    m_channelCount = channelCount;
    m_fromRate = fromRate;
    m_toRate = toRate;
    m_ratio = ratio;
    m_step = step;
    m_stepNumerator = numerator;
    m_stepDenominator = denominator;
    m_points = points;
    m_degree = degree;
    m_taps = taps;
    m_factor = factor;
    m_gain = gain;
    m_phase = 0.0;
    m_pending = 1;
}

int32_t SampleRateConverter::outputFrames(int32_t inputFrames) const
{
    if (m_mode == ModeNone) return 0;
    if (m_mode == ModeCopy) return inputFrames;
    // ceil(((n - pending + 1) * den - phase) / (step * den + num)); every
    // term is an integer for integer rates, so the ceiling is made exact.
    const double x = double(int64_t(inputFrames) - m_pending + 1) * m_stepDenominator - m_phase;
    const double d = double(m_step) * m_stepDenominator + m_stepNumerator;
    if (!(x > 0.0) || !(d > 0.0)) return 0;
    int64_t c = int64_t(std::ceil(x / d));
    while (c > 0 && double(c - 1) * d >= x) --c;
    while (double(c) * d < x) ++c;
    return int32_t(c);
}

void SampleRateConverter::advance(int32_t outputFrames, int32_t inputFrames)
{
    if (m_mode == ModeNone || m_mode == ModeCopy || outputFrames < 0) return;
    const double m = outputFrames;
    const double whole = std::trunc(m_stepNumerator * m / m_stepDenominator);
    m_phase += m_stepNumerator * m - whole * m_stepDenominator;
    int64_t consumed = int64_t(m_step) * outputFrames + int64_t(whole) + m_pending;
    if (m_phase >= m_stepDenominator) {
        m_phase -= m_stepDenominator;
        ++consumed;
    }
    const int64_t pending = consumed - (inputFrames > 0 ? inputFrames : 0);
    m_pending = pending > 0 ? int32_t(pending) : 0;
}

void SampleRateConverter::clearHistory(uint32_t channel)
{
    if (!m_tables || !m_tables->writePosition || channel >= m_channelCount) return;
    std::memset(m_tables->ring(channel), 0, size_t(2) * m_tables->window * sizeof(float));
    m_tables->writePosition[channel] = 0;
}

void SampleRateConverter::shiftIn(uint32_t active, uint32_t from, uint32_t count)
{
    if (count == 0) return;
    Tables& t = *m_tables;
    const uint32_t window = t.window;
    for (uint32_t a = 0; a < active; ++a) {
        const uint32_t channel = t.channelOf[a];
        float* ring = t.ring(channel);
        uint32_t w = t.writePosition[channel];
        const float* in = t.chunkInputs[a] + from;
        for (uint32_t i = 0; i < count; ++i) {
            ring[w] = in[i];
            ring[w + window] = in[i];
            if (++w == window) w = 0;
        }
        t.writePosition[channel] = w;
    }
}

void SampleRateConverter::computeOutput(uint32_t active, uint32_t frame)
{
    Tables& t = *m_tables;
    const uint32_t window = t.window;
    switch (m_mode) {
    case ModePolynomial: {
        // The weights depend only on the fraction: once for all channels.
        const float* weights;
        if (t.cachedPhases) {
            // The phase is an exact multiple of the unit: rounding the
            // product finds its index without a division per output.
            weights = t.weightCache.data() + size_t(m_phase * t.phaseUnitInverse + 0.5) * window;
        } else {
            evaluateWeights(t, m_degree, float(m_phase / m_stepDenominator), t.weights.data());
            weights = t.weights.data();
        }
        for (uint32_t a = 0; a < active; ++a) {
            const uint32_t channel = t.channelOf[a];
            t.outputs[a][frame] = Packed::dot(t.ring(channel) + t.writePosition[channel], weights, window);
        }
        break;
    }
    case ModeUp:
    case ModeUp2: {
        const uint32_t p = uint32_t(m_phase);
        for (uint32_t a = 0; a < active; ++a) {
            const uint32_t channel = t.channelOf[a];
            const float* slots = t.ring(channel) + t.writePosition[channel];
            t.outputs[a][frame] = p == 0 ? slots[7] : Packed::dot(slots, t.coefficients.data() + size_t(p - 1) * 16, 16);
        }
        break;
    }
    case ModeDown:
    case ModeDown2: {
        for (uint32_t a = 0; a < active; ++a) {
            const uint32_t channel = t.channelOf[a];
            const float* slots = t.ring(channel) + t.writePosition[channel];
            t.outputs[a][frame] = m_gain * Packed::dot(slots, t.coefficients.data(), window);
        }
        break;
    }
    default: break;
    }
}

uint32_t SampleRateConverter::runChunk(uint32_t active, uint32_t available, uint32_t outputOffset, uint32_t wanted,
                                       bool lastChunk)
{
    uint32_t used = 0;
    uint32_t take = uint32_t(m_pending) < available ? uint32_t(m_pending) : available;
    shiftIn(active, 0, take);
    used += take;
    m_pending -= int32_t(take);

    uint32_t produced = 0;
    while (produced < wanted) {
        // More input is on its way in the next piece: wait for it, as one
        // whole block would have.
        if (m_pending > 0 && !lastChunk) break;
        computeOutput(active, outputOffset + produced);
        ++produced;
        int32_t k = m_step;
        m_phase += m_stepNumerator;
        if (m_phase >= m_stepDenominator) {
            m_phase -= m_stepDenominator;
            ++k;
        }
        const uint32_t left = available - used;
        take = uint32_t(k) < left ? uint32_t(k) : left;
        shiftIn(active, used, take);
        used += take;
        m_pending += k - int32_t(take);
    }
    return produced;
}

void SampleRateConverter::run(uint32_t active, int32_t inputFrames, int32_t outputFrames)
{
    Tables& t = *m_tables;
    const uint32_t total = inputFrames > 0 ? uint32_t(inputFrames) : 0;
    const uint32_t wanted = outputFrames > 0 ? uint32_t(outputFrames) : 0;
    const float* zero = m_zero;
    uint32_t used = 0;
    uint32_t produced = 0;
    for (;;) {
        const uint32_t piece = total - used < kChunkFrames ? total - used : kChunkFrames;
        const bool last = used + piece == total;
        for (uint32_t a = 0; a < active; ++a)
            t.chunkInputs[a] = t.inputs[a] == zero ? zero : t.inputs[a] + used;
        produced += runChunk(active, piece, produced, wanted - produced, last);
        used += piece;
        if (last || produced >= wanted) break;
    }
}

void SampleRateConverter::process(const AudioBlockList& input, AudioBlockList& output, int32_t inputFrames)
{
    if (m_mode == ModeNone) return;
    const int32_t n = inputFrames < 0 ? int32_t(input.frames()) : inputFrames;
    const uint32_t blocks = input.blockCount() < output.blockCount() ? input.blockCount() : output.blockCount();

    if (m_mode == ModeCopy) {
        for (uint32_t b = 0; b < blocks; ++b) output.block(b).copyBlock(input.block(b), 0, 0, uint32_t(n > 0 ? n : 0));
        return;
    }

    Tables& t = *m_tables;
    const float* zero = m_zero;
    int32_t outFrames = int32_t(output.frames());
    int32_t inFrames = n;
    uint32_t active = 0;
    uint32_t channel = 0;
    for (uint32_t b = 0; b < blocks && channel < m_channelCount; ++b) {
        const AudioBlock& in = input.block(b);
        AudioBlock& out = output.block(b);
        const uint32_t channels = in.channelCount() < out.channelCount() ? in.channelCount() : out.channelCount();
        for (uint32_t c = 0; c < channels && channel < m_channelCount; ++c, ++channel) {
            float* target = out.channel(c);
            if (!in.isValid() || !in.isChannelEnabled(c) || !target) {
                clearHistory(channel);
                continue;
            }
            const float* source = in.channel(c);
            // Never past a buffer, whatever the lists' frame counts say.
            if (source && inFrames > int32_t(in.capacityFrames())) inFrames = int32_t(in.capacityFrames());
            if (outFrames > int32_t(out.capacityFrames())) outFrames = int32_t(out.capacityFrames());
            t.inputs[active] = source ? source : (n > 0 ? zero : nullptr);
            t.outputs[active] = target;
            t.channelOf[active] = channel;
            ChannelState& state = out.state(c);
            state.busy.fetch_add(1, std::memory_order_relaxed);
            state.peakValid.store(false, std::memory_order_relaxed);
            t.outputStates[active] = &state;
            ++active;
        }
    }
    // Channels the lists do not reach restart from silence when they return.
    for (; channel < m_channelCount; ++channel) clearHistory(channel);

    if (active == 0)
        advance(outFrames, n);
    else
        run(active, inFrames, outFrames);

    for (uint32_t a = 0; a < active; ++a) t.outputStates[a]->busy.fetch_sub(1, std::memory_order_relaxed);

    for (uint32_t b = 0; b < blocks; ++b) {
        const AudioBlock& in = input.block(b);
        output.block(b).timedEntries().takeOver(in.timedEntries(), in.startOffset(),
                                                int64_t(in.startOffset()) + in.frames(), m_ratio);
    }
}

void SampleRateConverter::processBuffers(const float* const* inputs, int32_t inputFrames, float* const* outputs,
                                         int32_t outputFrames, uint32_t channelCount)
{
    if (m_mode == ModeNone) return;
    const uint32_t channels = channelCount < m_channelCount ? channelCount : m_channelCount;
    if (m_mode == ModeCopy) {
        // Never more than the outputs hold.
        const int32_t n = inputFrames < outputFrames ? inputFrames : outputFrames;
        if (n <= 0) return;
        for (uint32_t c = 0; c < channels; ++c) {
            if (!outputs[c]) continue;
            if (inputs[c])
                std::memmove(outputs[c], inputs[c], size_t(n) * sizeof(float));
            else
                std::memset(outputs[c], 0, size_t(n) * sizeof(float));
        }
        return;
    }
    Tables& t = *m_tables;
    const float* zero = m_zero;
    uint32_t active = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        if (!outputs[c]) {
            clearHistory(c);
            continue;
        }
        t.inputs[active] = inputs[c] ? inputs[c] : (inputFrames > 0 ? zero : nullptr);
        t.outputs[active] = outputs[c];
        t.channelOf[active] = c;
        ++active;
    }
    if (active == 0)
        advance(outputFrames, inputFrames);
    else
        run(active, inputFrames, outputFrames);
}

} // namespace Hcy::AB
