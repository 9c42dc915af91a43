#include "Base/Database/AudioFileTags/ImageResizeEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "libs/uia/Picture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Hcy::UIA::Picture;

namespace {

// A pass filters a strip of kLanes rows (or columns) at once: the strip's
// bytes are turned into doubles once, laid out source position by source
// position with the lanes side by side, so that each weight multiplies
// kLanes independent sums with whole vector operations. Every sum is still
// taken from the first source index to the last, exactly as one sum at a
// time would be, so the strips change the speed and never a byte.
constexpr int32_t kLanes = 16;

std::unique_ptr<uint8_t[]> allocateBytes(size_t count)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
}

// The byte of a sum: value + 0.5 truncated towards zero, then 0..255.
inline uint8_t toByte(double sum)
{
    const double v = sum + 0.5;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return uint8_t(int32_t(v));
}

// out[(i - begin) * kLanes + lane] = the sum over the window of position i
// of strip[j * kLanes + lane] * weight, for i in [begin, end).
void filterStrip(const double* strip, const ContributionTable& table, int32_t begin, int32_t end, uint8_t* out)
{
    alignas(16) double sums[kLanes];
    for (int32_t i = begin; i < end; ++i) {
        const double* weight = table.weightsOf(i);
        const double* s = strip + size_t(table.first[size_t(i)]) * kLanes;
        const int32_t count = table.last[size_t(i)] - table.first[size_t(i)] + 1;
#if defined(__SSE2__)
        __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int32_t k = 0; k < count; ++k, s += kLanes) {
            const __m128d w = _mm_set1_pd(weight[k]);
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(s + 0), w));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(s + 2), w));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(s + 4), w));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(s + 6), w));
            a4 = _mm_add_pd(a4, _mm_mul_pd(_mm_loadu_pd(s + 8), w));
            a5 = _mm_add_pd(a5, _mm_mul_pd(_mm_loadu_pd(s + 10), w));
            a6 = _mm_add_pd(a6, _mm_mul_pd(_mm_loadu_pd(s + 12), w));
            a7 = _mm_add_pd(a7, _mm_mul_pd(_mm_loadu_pd(s + 14), w));
        }
        _mm_store_pd(sums + 0, a0);
        _mm_store_pd(sums + 2, a1);
        _mm_store_pd(sums + 4, a2);
        _mm_store_pd(sums + 6, a3);
        _mm_store_pd(sums + 8, a4);
        _mm_store_pd(sums + 10, a5);
        _mm_store_pd(sums + 12, a6);
        _mm_store_pd(sums + 14, a7);
#else
        for (int32_t lane = 0; lane < kLanes; ++lane) sums[lane] = 0.0;
        for (int32_t k = 0; k < count; ++k, s += kLanes) {
            const double w = weight[k];
            for (int32_t lane = 0; lane < kLanes; ++lane) sums[lane] += s[lane] * w;
        }
#endif
        uint8_t* o = out + size_t(i - begin) * kLanes;
        for (int32_t lane = 0; lane < kLanes; ++lane) o[lane] = toByte(sums[lane]);
    }
}

// kLanes bytes to doubles.
inline void widen(const uint8_t* bytes, double* out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    const __m128i q0 = _mm_unpacklo_epi16(lo, zero), q1 = _mm_unpackhi_epi16(lo, zero);
    const __m128i q2 = _mm_unpacklo_epi16(hi, zero), q3 = _mm_unpackhi_epi16(hi, zero);
    _mm_storeu_pd(out + 0, _mm_cvtepi32_pd(q0));
    _mm_storeu_pd(out + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(q0, 0x4E)));
    _mm_storeu_pd(out + 4, _mm_cvtepi32_pd(q1));
    _mm_storeu_pd(out + 6, _mm_cvtepi32_pd(_mm_shuffle_epi32(q1, 0x4E)));
    _mm_storeu_pd(out + 8, _mm_cvtepi32_pd(q2));
    _mm_storeu_pd(out + 10, _mm_cvtepi32_pd(_mm_shuffle_epi32(q2, 0x4E)));
    _mm_storeu_pd(out + 12, _mm_cvtepi32_pd(q3));
    _mm_storeu_pd(out + 14, _mm_cvtepi32_pd(_mm_shuffle_epi32(q3, 0x4E)));
#else
    for (int32_t lane = 0; lane < kLanes; ++lane) out[lane] = double(bytes[lane]);
#endif
}

// A strip of kLanes source positions' worth of doubles: strip[j * kLanes + lane].
struct Strip {
    std::unique_ptr<double[]> values;
    std::unique_ptr<uint8_t[]> bytes; // one strip row of bytes, or the results
    bool allocate(int32_t sourceLength, int32_t destinationLength)
    {
        values.reset(new (std::nothrow) double[size_t(sourceLength) * kLanes]);
        bytes.reset(new (std::nothrow) uint8_t[size_t(std::max(sourceLength, destinationLength)) * kLanes]);
        return values && bytes;
    }
};

// The table of a pass, or an empty one when it cannot be had.
ContributionTable tableFor(const GenericImageProcessingFilter& filter, int32_t destination, int32_t source)
{
    try {
        return computeContributions(filter, destination, source, double(destination) / double(source));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// float to int: truncated towards zero, limited to the int range.
int32_t truncToInt(float value)
{
    if (!(value > 0.0f)) return value > -2147483648.0f ? int32_t(value) : std::numeric_limits<int32_t>::min();
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

} // namespace

double Lanczos3ImageProcessingFilter::weight(double x) const
{
    const double w = width();
    x = std::fabs(x);
    if (x >= w) return 0.0;
    auto sinc = [](double y) {
        if (y == 0.0) return 1.0;
        const double p = std::numbers::pi * y;
        return std::sin(p) / p;
    };
    return sinc(x) * sinc(x / w);
}

ContributionTable computeContributions(const GenericImageProcessingFilter& filter, int32_t destinationSize,
                                       int32_t sourceSize, double scale)
{
    ContributionTable table;
    if (destinationSize < 1 || sourceSize < 1 || !(scale > 0.0)) return table;
    double support = filter.width();
    double filterScale = 1.0;
    if (scale < 1.0) {
        support = filter.width() / scale;
        filterScale = scale;
    }
    table.windowSize = 2 * int32_t(std::ceil(support)) + 1;
    table.first.resize(size_t(destinationSize));
    table.last.resize(size_t(destinationSize));
    table.weights.assign(size_t(destinationSize) * size_t(table.windowSize), 0.0);
    const double shift = 0.5 / scale - 0.5;
    for (int32_t i = 0; i < destinationSize; ++i) {
        const double center = double(i) / scale;
        int32_t left = std::max(0, int32_t(std::floor(center - support)));
        int32_t right = std::min(sourceSize - 1, int32_t(std::ceil(center + support)));
        if (right - left + 1 > table.windowSize) {
            if (left >= sourceSize) --right;
            else ++left;
        }
        table.first[size_t(i)] = left;
        table.last[size_t(i)] = right;
        double* weight = table.weights.data() + size_t(i) * size_t(table.windowSize);
        double sum = 0.0;
        for (int32_t j = left; j <= right; ++j) {
            const double w = filterScale * filter.weight(filterScale * (center - double(j) + shift));
            weight[j - left] = w;
            sum += w;
        }
        if (sum > 0.0 && sum != 1.0) {
            const double factor = 1.0 / sum;
            for (int32_t j = left; j <= right; ++j) weight[j - left] *= factor;
        }
    }
    return table;
}

bool ImageResizeEngine::scaleRows(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                  int32_t destinationWidth, int32_t rowCount) const
{
    if (sourceWidth < 1 || destinationWidth < 1 || rowCount < 1) return rowCount == 0;
    if (sourceWidth == destinationWidth) {
        std::memcpy(destination, source, size_t(sourceWidth) * size_t(rowCount));
        return true;
    }
    const ContributionTable table = tableFor(*m_filter, destinationWidth, sourceWidth);
    Strip strip;
    if (table.size() == 0 || !strip.allocate(sourceWidth, destinationWidth)) return false;
    for (int32_t row0 = 0; row0 < rowCount; row0 += kLanes) {
        const int32_t lanes = std::min(kLanes, rowCount - row0);
        // Transposed: the bytes of source position j of every row of the
        // strip side by side (rows past the end read as 0 and are dropped).
        uint8_t* t = strip.bytes.get();
        if (lanes < kLanes) std::memset(t, 0, size_t(sourceWidth) * kLanes);
        for (int32_t lane = 0; lane < lanes; ++lane) {
            const uint8_t* row = source + size_t(row0 + lane) * size_t(sourceWidth);
            for (int32_t j = 0; j < sourceWidth; ++j) t[size_t(j) * kLanes + size_t(lane)] = row[j];
        }
        for (int32_t j = 0; j < sourceWidth; ++j) widen(t + size_t(j) * kLanes, strip.values.get() + size_t(j) * kLanes);
        filterStrip(strip.values.get(), table, 0, destinationWidth, t);
        for (int32_t lane = 0; lane < lanes; ++lane) {
            uint8_t* row = destination + size_t(row0 + lane) * size_t(destinationWidth);
            for (int32_t i = 0; i < destinationWidth; ++i) row[i] = t[size_t(i) * kLanes + size_t(lane)];
        }
    }
    return true;
}

bool ImageResizeEngine::scaleColumns(const uint8_t* source, int32_t sourceHeight, uint8_t* destination,
                                     int32_t destinationHeight, int32_t columnCount) const
{
    return scaleColumnsPart(source, sourceHeight, destination, destinationHeight, destinationHeight, columnCount);
}

bool ImageResizeEngine::scaleColumnsPart(const uint8_t* source, int32_t sourceHeight, uint8_t* destination,
                                         int32_t destinationHeight, int32_t keptRows, int32_t columnCount) const
{
    if (sourceHeight < 1 || destinationHeight < 1 || columnCount < 1) return columnCount == 0;
    keptRows = std::clamp(keptRows, 0, destinationHeight);
    if (sourceHeight == destinationHeight) {
        std::memcpy(destination, source, size_t(columnCount) * size_t(keptRows));
        return true;
    }
    const ContributionTable table = tableFor(*m_filter, destinationHeight, sourceHeight);
    Strip strip;
    if (table.size() == 0 || !strip.allocate(sourceHeight, destinationHeight)) return false;
    uint8_t padded[kLanes] = {};
    for (int32_t x0 = 0; x0 < columnCount; x0 += kLanes) {
        const int32_t lanes = std::min(kLanes, columnCount - x0);
        for (int32_t j = 0; j < sourceHeight; ++j) {
            const uint8_t* bytes = source + size_t(j) * size_t(columnCount) + size_t(x0);
            if (lanes < kLanes) {
                std::memcpy(padded, bytes, size_t(lanes));
                bytes = padded;
            }
            widen(bytes, strip.values.get() + size_t(j) * kLanes);
        }
        uint8_t* t = strip.bytes.get();
        filterStrip(strip.values.get(), table, 0, keptRows, t);
        for (int32_t i = 0; i < keptRows; ++i)
            std::memcpy(destination + size_t(i) * size_t(columnCount) + size_t(x0), t + size_t(i) * kLanes,
                        size_t(lanes));
    }
    return true;
}

std::unique_ptr<uint8_t[]> ImageResizeEngine::resizePlane(const uint8_t* source, int32_t destinationWidth,
                                                          int32_t destinationHeight, int32_t sourceWidth,
                                                          int32_t sourceHeight) const
{
    return resizePlaneRows(source, destinationWidth, destinationHeight, sourceWidth, sourceHeight, destinationHeight);
}

std::unique_ptr<uint8_t[]> ImageResizeEngine::resizePlaneRows(const uint8_t* source, int32_t destinationWidth,
                                                              int32_t destinationHeight, int32_t sourceWidth,
                                                              int32_t sourceHeight, int32_t keptRows) const
{
    if (!source || destinationWidth < 1 || destinationHeight < 1 || sourceWidth < 1 || sourceHeight < 1)
        return nullptr;
    keptRows = std::clamp(keptRows, 1, destinationHeight);
    std::unique_ptr<uint8_t[]> out = allocateBytes(size_t(destinationWidth) * size_t(keptRows));
    if (!out) return nullptr;
    if (int64_t(destinationHeight) * sourceWidth < int64_t(destinationWidth) * sourceHeight) {
        std::unique_ptr<uint8_t[]> between = allocateBytes(size_t(sourceWidth) * size_t(keptRows));
        if (!between
            || !scaleColumnsPart(source, sourceHeight, between.get(), destinationHeight, keptRows, sourceWidth)
            || !scaleRows(between.get(), sourceWidth, out.get(), destinationWidth, keptRows))
            return nullptr;
    } else {
        std::unique_ptr<uint8_t[]> between = allocateBytes(size_t(destinationWidth) * size_t(sourceHeight));
        if (!between || !scaleRows(source, sourceWidth, between.get(), destinationWidth, sourceHeight)
            || !scaleColumnsPart(between.get(), sourceHeight, out.get(), destinationHeight, keptRows,
                                 destinationWidth))
            return nullptr;
    }
    return out;
}

std::unique_ptr<Picture> ImageResizeEngine::resize(const Picture& source, int32_t width, int32_t height,
                                                   uint32_t options) const
{
    const int32_t sourceWidth = source.width(), sourceHeight = source.height();
    if (!source.hasPixels() || sourceWidth < 1 || sourceHeight < 1 || width < 1 || height < 1) return nullptr;

    // Single precision, as the sizes of the cached pictures were always
    // worked out.
    const float aspect = float(sourceWidth) / float(sourceHeight);
    int32_t scaledWidth = width, scaledHeight = height;
    if (std::fabs(aspect - float(width) / float(height)) > 0.01f) {
        if (options & FitWidth) {
            scaledHeight = truncToInt(float(width) / aspect);
            scaledWidth = width;
        } else {
            scaledHeight = std::min(height, truncToInt(float(width) / aspect));
            scaledWidth = std::min(width, truncToInt(float(height) * aspect));
        }
    }
    // A picture far narrower (or flatter) than the box still shows as one
    // pixel across rather than as nothing, which no plane can be scaled to.
    scaledWidth = std::max(scaledWidth, 1);
    scaledHeight = std::max(scaledHeight, 1);

    const bool canvas = (options & Canvas) != 0;
    const int32_t resultWidth = canvas ? width : scaledWidth;
    const int32_t resultHeight = canvas ? height : scaledHeight;
    auto result = std::make_unique<Picture>();
    if (!result->resize(resultWidth, resultHeight, true)) return nullptr;
    result->fill(0x01000000);
    const int32_t offsetX = (resultWidth - scaledWidth) / 2;
    const int32_t offsetY = (options & FitWidth) ? 0 : (resultHeight - scaledHeight) / 2;
    // Rows below the canvas are dropped; they are not computed either.
    const int32_t keptRows = std::min(scaledHeight, resultHeight - offsetY);

    const bool keepAlpha = (options & KeepAlpha) != 0;
    const int32_t planeCount = keepAlpha ? 4 : 3;
    std::unique_ptr<uint8_t[]> planes[4];
    {
        std::unique_ptr<uint8_t[]> split = allocateBytes(size_t(sourceWidth) * size_t(sourceHeight));
        if (!split) return nullptr;
        for (int32_t p = 0; p < planeCount; ++p) {
            // Red, green, blue, alpha: bits 16, 8, 0 and 24 of the words.
            const int shift = p == 0 ? 16 : p == 1 ? 8 : p == 2 ? 0 : 24;
            uint8_t* to = split.get();
            for (int32_t y = 0; y < sourceHeight; ++y) {
                const uint32_t* row = source.row(y);
                for (int32_t x = 0; x < sourceWidth; ++x) *to++ = uint8_t(row[x] >> shift);
            }
            planes[p] = resizePlaneRows(split.get(), scaledWidth, scaledHeight, sourceWidth, sourceHeight, keptRows);
            if (!planes[p]) return nullptr;
        }
    }

    const int32_t shownWidth = std::min(scaledWidth, resultWidth - offsetX);
    for (int32_t y = 0; y < keptRows; ++y) {
        const size_t at = size_t(y) * size_t(scaledWidth);
        const uint8_t *red = planes[0].get() + at, *green = planes[1].get() + at, *blue = planes[2].get() + at;
        const uint8_t* alpha = keepAlpha ? planes[3].get() + at : nullptr;
        for (int32_t x = 0; x < shownWidth; ++x) {
            const uint32_t a = alpha ? alpha[x] : 255u;
            result->blendPixel(x + offsetX, y + offsetY,
                               (a << 24) | (uint32_t(red[x]) << 16) | (uint32_t(green[x]) << 8) | blue[x]);
        }
    }
    return result;
}
