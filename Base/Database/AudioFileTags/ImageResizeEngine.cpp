#include "Base/Database/AudioFileTags/ImageResizeEngine.h"

#include <algorithm>
#include <array>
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

// The working memory of a pass over one strip: the strip's bytes per
// channel, transposed (position j's bytes of all lanes side by side), the
// doubles of one channel, and the results of one channel.
struct Strip {
    int32_t sourceLength = 0;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<double[]> values;
    std::unique_ptr<uint8_t[]> results;
    bool allocate(int32_t channels, int32_t source, int32_t destination)
    {
        sourceLength = source;
        bytes.reset(new (std::nothrow) uint8_t[size_t(channels) * size_t(source) * kLanes]);
        values.reset(new (std::nothrow) double[size_t(source) * kLanes]);
        results.reset(new (std::nothrow) uint8_t[size_t(destination) * kLanes]);
        return bytes && values && results;
    }
    uint8_t* channel(int32_t c) { return bytes.get() + size_t(c) * size_t(sourceLength) * kLanes; }
    // The doubles of a channel's bytes, then its sums for [0, count).
    void filter(int32_t c, const ContributionTable& table, int32_t count)
    {
        const uint8_t* b = channel(c);
        for (int32_t j = 0; j < sourceLength; ++j) widen(b + size_t(j) * kLanes, values.get() + size_t(j) * kLanes);
        filterStrip(values.get(), table, 0, count, results.get());
    }
};

// The table of a pass from `source` to `destination` positions, of which
// only the first `count` are made (the weights of a position do not depend
// on how many follow it), or an empty table when it cannot be had.
ContributionTable tableFor(const GenericImageProcessingFilter& filter, int32_t destination, int32_t source,
                           int32_t count)
{
    try {
        return computeContributions(filter, count, source, double(destination) / double(source));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Where a pass reads its bytes: a plane of bytes, or the channels of a
// picture's 0xAARRGGBB words read in place, red, green, blue and alpha
// (bits 16, 8, 0 and 24), all from one read of each word; so a picture's
// first pass needs no planes of its own. Each gathers a strip into the
// strip's transposed channel bytes; lanes past `lanes` are left alone.
struct BytePlane {
    const uint8_t* data;
    size_t stride;
    int32_t channels() const { return 1; }
    uint8_t at(size_t row, size_t column, int32_t) const { return data[row * stride + column]; }
    void gatherRows(Strip& strip, size_t row0, int32_t lanes, int32_t width) const
    {
        const uint8_t* rows[kLanes];
        for (int32_t lane = 0; lane < lanes; ++lane) rows[lane] = data + (row0 + size_t(lane)) * stride;
        uint8_t* out = strip.channel(0);
        for (int32_t j = 0; j < width; ++j, out += kLanes)
            for (int32_t lane = 0; lane < lanes; ++lane) out[lane] = rows[lane][j];
    }
    void gatherColumns(Strip& strip, size_t column0, int32_t lanes, int32_t height) const
    {
        uint8_t* out = strip.channel(0);
        for (int32_t j = 0; j < height; ++j, out += kLanes)
            std::memcpy(out, data + size_t(j) * stride + column0, size_t(lanes));
    }
};
struct PictureChannels {
    const uint32_t* data;
    size_t stride;
    int32_t count; // 3, or 4 with alpha
    int32_t channels() const { return count; }
    uint8_t at(size_t row, size_t column, int32_t channel) const
    {
        static constexpr int kShifts[4] = {16, 8, 0, 24};
        return uint8_t(data[row * stride + column] >> kShifts[channel]);
    }
    template <bool alpha>
    static void split(uint32_t word, size_t at, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a)
    {
        r[at] = uint8_t(word >> 16);
        g[at] = uint8_t(word >> 8);
        b[at] = uint8_t(word);
        if constexpr (alpha) a[at] = uint8_t(word >> 24);
    }
    template <bool alpha>
    void gatherRowsOf(Strip& strip, size_t row0, int32_t lanes, int32_t width) const
    {
        const uint32_t* rows[kLanes];
        for (int32_t lane = 0; lane < lanes; ++lane) rows[lane] = data + (row0 + size_t(lane)) * stride;
        uint8_t *r = strip.channel(0), *g = strip.channel(1), *b = strip.channel(2), *a = strip.channel(alpha ? 3 : 0);
        for (int32_t j = 0; j < width; ++j)
            for (int32_t lane = 0; lane < lanes; ++lane)
                split<alpha>(rows[lane][j], size_t(j) * kLanes + size_t(lane), r, g, b, a);
    }
    void gatherRows(Strip& strip, size_t row0, int32_t lanes, int32_t width) const
    {
        if (count == 4) gatherRowsOf<true>(strip, row0, lanes, width);
        else gatherRowsOf<false>(strip, row0, lanes, width);
    }
    template <bool alpha>
    void gatherColumnsOf(Strip& strip, size_t column0, int32_t lanes, int32_t height) const
    {
        uint8_t *r = strip.channel(0), *g = strip.channel(1), *b = strip.channel(2), *a = strip.channel(alpha ? 3 : 0);
        for (int32_t j = 0; j < height; ++j) {
            const uint32_t* row = data + size_t(j) * stride + column0;
            for (int32_t lane = 0; lane < lanes; ++lane)
                split<alpha>(row[lane], size_t(j) * kLanes + size_t(lane), r, g, b, a);
        }
    }
    void gatherColumns(Strip& strip, size_t column0, int32_t lanes, int32_t height) const
    {
        if (count == 4) gatherColumnsOf<true>(strip, column0, lanes, height);
        else gatherColumnsOf<false>(strip, column0, lanes, height);
    }
};

// Every row from sourceWidth to destinationWidth bytes (the table's sizes),
// each channel into its destination plane.
template <class Source>
bool rowsPass(const ContributionTable& table, const Source& source, int32_t sourceWidth, uint8_t* const* destinations,
              int32_t destinationWidth, int32_t rowCount)
{
    const int32_t channels = source.channels();
    if (sourceWidth == destinationWidth) {
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t y = 0; y < rowCount; ++y)
                for (int32_t x = 0; x < sourceWidth; ++x)
                    destinations[c][size_t(y) * size_t(destinationWidth) + size_t(x)] = source.at(size_t(y), size_t(x), c);
        return true;
    }
    Strip strip;
    if (table.size() != destinationWidth || !strip.allocate(channels, sourceWidth, destinationWidth)) return false;
    for (int32_t row0 = 0; row0 < rowCount; row0 += kLanes) {
        const int32_t lanes = std::min(kLanes, rowCount - row0);
        // Rows past the end read as 0; their results are dropped.
        if (lanes < kLanes) std::memset(strip.bytes.get(), 0, size_t(channels) * size_t(sourceWidth) * kLanes);
        source.gatherRows(strip, size_t(row0), lanes, sourceWidth);
        for (int32_t c = 0; c < channels; ++c) {
            strip.filter(c, table, destinationWidth);
            const uint8_t* t = strip.results.get();
            for (int32_t lane = 0; lane < lanes; ++lane) {
                uint8_t* row = destinations[c] + size_t(row0 + lane) * size_t(destinationWidth);
                for (int32_t i = 0; i < destinationWidth; ++i) row[i] = t[size_t(i) * kLanes + size_t(lane)];
            }
        }
    }
    return true;
}

// Every column from sourceHeight to destinationHeight, of which the first
// keptRows rows are made and written (the table holds at least those),
// each channel into its plane.
template <class Source>
bool columnsPass(const ContributionTable& table, const Source& source, int32_t sourceHeight,
                 uint8_t* const* destinations, int32_t destinationHeight, int32_t keptRows, int32_t columnCount)
{
    const int32_t channels = source.channels();
    keptRows = std::clamp(keptRows, 0, destinationHeight);
    if (sourceHeight == destinationHeight) {
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t y = 0; y < keptRows; ++y)
                for (int32_t x = 0; x < columnCount; ++x)
                    destinations[c][size_t(y) * size_t(columnCount) + size_t(x)] = source.at(size_t(y), size_t(x), c);
        return true;
    }
    Strip strip;
    if (table.size() < keptRows || !strip.allocate(channels, sourceHeight, keptRows)) return false;
    for (int32_t x0 = 0; x0 < columnCount; x0 += kLanes) {
        const int32_t lanes = std::min(kLanes, columnCount - x0);
        if (lanes < kLanes) std::memset(strip.bytes.get(), 0, size_t(channels) * size_t(sourceHeight) * kLanes);
        source.gatherColumns(strip, size_t(x0), lanes, sourceHeight);
        for (int32_t c = 0; c < channels; ++c) {
            strip.filter(c, table, keptRows);
            for (int32_t i = 0; i < keptRows; ++i)
                std::memcpy(destinations[c] + size_t(i) * size_t(columnCount) + size_t(x0),
                            strip.results.get() + size_t(i) * kLanes, size_t(lanes));
        }
    }
    return true;
}

// The tables of a plane's two passes.
// The columns' table covers only the rows that are kept: a picture one
// pixel wide and thousands tall fitted to a width scales to millions of
// rows, of which a canvas keeps a few dozen.
struct PlaneTables {
    ContributionTable rows;    // source width -> destination width
    ContributionTable columns; // source height -> destination height, the kept rows
    bool make(const GenericImageProcessingFilter& filter, int32_t destinationWidth, int32_t destinationHeight,
              int32_t sourceWidth, int32_t sourceHeight, int32_t keptRows)
    {
        if (sourceWidth != destinationWidth) {
            rows = tableFor(filter, destinationWidth, sourceWidth, destinationWidth);
            if (rows.size() == 0) return false;
        }
        if (sourceHeight != destinationHeight) {
            columns = tableFor(filter, destinationHeight, sourceHeight, keptRows);
            if (columns.size() == 0) return false;
        }
        return true;
    }
};

using Planes = std::array<std::unique_ptr<uint8_t[]>, 4>;

// The source's channels scaled to destinationWidth x destinationHeight, of
// which the first keptRows rows are made. The pass that leaves the smaller
// intermediate runs first (columns first when dH * sW < dW * sH); the
// second reads the intermediate planes.
template <class Source>
bool resizeSource(const PlaneTables& tables, const Source& source, int32_t destinationWidth,
                  int32_t destinationHeight, int32_t sourceWidth, int32_t sourceHeight, int32_t keptRows,
                  Planes& out)
{
    const int32_t channels = source.channels();
    const bool columnsFirst = int64_t(destinationHeight) * sourceWidth < int64_t(destinationWidth) * sourceHeight;
    const size_t betweenSize = columnsFirst ? size_t(sourceWidth) * size_t(keptRows)
                                            : size_t(destinationWidth) * size_t(sourceHeight);
    Planes between;
    uint8_t* betweenPlanes[4] = {};
    uint8_t* outPlanes[4] = {};
    for (int32_t c = 0; c < channels; ++c) {
        out[size_t(c)] = allocateBytes(size_t(destinationWidth) * size_t(keptRows));
        between[size_t(c)] = allocateBytes(betweenSize);
        if (!out[size_t(c)] || !between[size_t(c)]) return false;
        outPlanes[c] = out[size_t(c)].get();
        betweenPlanes[c] = between[size_t(c)].get();
    }
    if (columnsFirst) {
        if (!columnsPass(tables.columns, source, sourceHeight, betweenPlanes, destinationHeight, keptRows,
                         sourceWidth))
            return false;
        for (int32_t c = 0; c < channels; ++c)
            if (!rowsPass(tables.rows, BytePlane{betweenPlanes[c], size_t(sourceWidth)}, sourceWidth, outPlanes + c,
                          destinationWidth, keptRows))
                return false;
    } else {
        if (!rowsPass(tables.rows, source, sourceWidth, betweenPlanes, destinationWidth, sourceHeight)) return false;
        for (int32_t c = 0; c < channels; ++c)
            if (!columnsPass(tables.columns, BytePlane{betweenPlanes[c], size_t(destinationWidth)}, sourceHeight,
                             outPlanes + c, destinationHeight, keptRows, destinationWidth))
                return false;
    }
    return true;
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
    ContributionTable table;
    if (sourceWidth != destinationWidth
        && (table = tableFor(*m_filter, destinationWidth, sourceWidth, destinationWidth)).size() == 0)
        return false;
    return rowsPass(table, BytePlane{source, size_t(sourceWidth)}, sourceWidth, &destination, destinationWidth,
                    rowCount);
}

bool ImageResizeEngine::scaleColumns(const uint8_t* source, int32_t sourceHeight, uint8_t* destination,
                                     int32_t destinationHeight, int32_t columnCount) const
{
    if (sourceHeight < 1 || destinationHeight < 1 || columnCount < 1) return columnCount == 0;
    ContributionTable table;
    if (sourceHeight != destinationHeight
        && (table = tableFor(*m_filter, destinationHeight, sourceHeight, destinationHeight)).size() == 0)
        return false;
    return columnsPass(table, BytePlane{source, size_t(columnCount)}, sourceHeight, &destination,
                       destinationHeight, destinationHeight, columnCount);
}

std::unique_ptr<uint8_t[]> ImageResizeEngine::resizePlane(const uint8_t* source, int32_t destinationWidth,
                                                          int32_t destinationHeight, int32_t sourceWidth,
                                                          int32_t sourceHeight) const
{
    if (!source || destinationWidth < 1 || destinationHeight < 1 || sourceWidth < 1 || sourceHeight < 1)
        return nullptr;
    PlaneTables tables;
    if (!tables.make(*m_filter, destinationWidth, destinationHeight, sourceWidth, sourceHeight, destinationHeight))
        return nullptr;
    Planes planes;
    if (!resizeSource(tables, BytePlane{source, size_t(sourceWidth)}, destinationWidth, destinationHeight,
                      sourceWidth, sourceHeight, destinationHeight, planes))
        return nullptr;
    return std::move(planes[0]);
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

    // The planes: red, green, blue and, when kept, alpha.
    const bool keepAlpha = (options & KeepAlpha) != 0;
    PlaneTables tables;
    Planes planes;
    if (!tables.make(*m_filter, scaledWidth, scaledHeight, sourceWidth, sourceHeight, keptRows)
        || !resizeSource(tables, PictureChannels{source.pixels(), size_t(sourceWidth), keepAlpha ? 4 : 3},
                         scaledWidth, scaledHeight, sourceWidth, sourceHeight, keptRows, planes))
        return nullptr;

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
