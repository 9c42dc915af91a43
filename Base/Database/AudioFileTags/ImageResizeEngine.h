#pragma once
// Picture scaling with a separable two-pass filter, in practice Lanczos-3:
// how cover pictures of any size become the cover-art cache's three sizes.
//
// A picture is split into 8-bit planes (red, green, blue and, when asked,
// alpha); each plane is filtered along one axis into an intermediate and then
// along the other. The weights of a pass are computed once per (destination
// position, source index) pair into a contribution table; the per-pixel work
// is a multiply-add over the window, summed in double precision from the
// first source index to the last. The results decide the cover-art ids, so
// every path here gives the same bytes for the same input.
//
// Pure computation on the caller's thread; an engine holds no state besides
// its filter, and one engine may serve several threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::UIA {
class Picture;
}

// A filter kernel: its support (the kernel is 0 at and beyond it) and its
// value at a distance.
class GenericImageProcessingFilter {
public:
    explicit GenericImageProcessingFilter(double width) : m_width(width) {}
    virtual ~GenericImageProcessingFilter() = default;
    virtual double weight(double x) const = 0;
    double width() const { return m_width; }

private:
    double m_width;
};

// sinc(x) * sinc(x / 3) for |x| < 3, else 0; sinc(0) = 1 and
// sinc(y) = sin(pi y) / (pi y). Evaluated in extended precision.
class Lanczos3ImageProcessingFilter : public GenericImageProcessingFilter {
public:
    Lanczos3ImageProcessingFilter() : GenericImageProcessingFilter(3.0) {}
    double weight(double x) const override;
};

// The weights of one pass: for each destination position the first and the
// last source index it reads (both inclusive) and one weight per index of
// that range. Every position has room for windowSize weights.
struct ContributionTable {
    int32_t windowSize = 0;
    std::vector<int32_t> first;
    std::vector<int32_t> last;
    std::vector<double> weights; // destination positions x windowSize

    int32_t size() const { return int32_t(first.size()); }
    const double* weightsOf(int32_t position) const { return weights.data() + size_t(position) * size_t(windowSize); }
};

// scale = destinationSize / sourceSize. Shrinking widens the support to
// width / scale and compresses the kernel by scale; a window that comes out
// one index too wide loses its first index. Weights are normalised to sum 1
// when their sum is positive and not already exactly 1. Empty for sizes
// below 1 (and throws std::bad_alloc when the table cannot be had).
ContributionTable computeContributions(const GenericImageProcessingFilter& filter, int32_t destinationSize,
                                       int32_t sourceSize, double scale);

class ImageResizeEngine {
public:
    // Bits of resize's options.
    enum Option : uint32_t {
        // Keep the alpha channel; without it every result pixel is opaque.
        KeepAlpha = 1,
        // The result is exactly width x height with the scaled picture
        // placed in it; without it the result has the scaled size.
        Canvas = 2,
        // Scale to exactly `width` wide (the height follows the aspect
        // ratio) and place at the top; without it the picture is fitted
        // inside width x height and centred vertically.
        FitWidth = 4,
    };

    // The filter stays the caller's and must outlive the engine.
    explicit ImageResizeEngine(const GenericImageProcessingFilter& filter) : m_filter(&filter) {}
    virtual ~ImageResizeEngine() = default;

    // A new picture of `source` scaled to width x height by the options, or
    // null: for a source without pixels, a width or height below 1, or when
    // memory runs out. Canvas pixels the picture does not cover are ARGB
    // 0x01000000; with FitWidth a picture taller than the canvas is cut at
    // the bottom. A difference of at most 0.01 between the two aspect ratios
    // scales to exactly the requested size. The source is never changed.
    std::unique_ptr<Hcy::UIA::Picture> resize(const Hcy::UIA::Picture& source, int32_t width, int32_t height,
                                              uint32_t options) const;

    // A plane of sourceWidth x sourceHeight bytes scaled to
    // destinationWidth x destinationHeight; null when memory runs out or a
    // size is below 1. The pass that leaves the smaller intermediate runs
    // first: columns first when dH * sW < dW * sH.
    std::unique_ptr<uint8_t[]> resizePlane(const uint8_t* source, int32_t destinationWidth, int32_t destinationHeight,
                                           int32_t sourceWidth, int32_t sourceHeight) const;

    // One pass over `rowCount` rows of an 8-bit plane (rows packed without
    // padding): every row from sourceWidth to destinationWidth bytes. Equal
    // widths copy the rows unchanged. False when memory runs out.
    bool scaleRows(const uint8_t* source, int32_t sourceWidth, uint8_t* destination, int32_t destinationWidth,
                   int32_t rowCount) const;
    // The same along the columns of a plane `columnCount` bytes wide.
    bool scaleColumns(const uint8_t* source, int32_t sourceHeight, uint8_t* destination, int32_t destinationHeight,
                      int32_t columnCount) const;

    const GenericImageProcessingFilter& filter() const { return *m_filter; }

private:
    const GenericImageProcessingFilter* m_filter;
};
