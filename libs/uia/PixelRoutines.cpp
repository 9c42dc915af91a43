/*
 * Fills and blits rectangles of 32-bit pixels by cutting them into horizontal runs and handing
 * each run to a store, tint or blend kernel. A processor feature mask leads to a variant, and the
 * variant to a pair of rectangle routines with their kernels bound at compile time. The rectangle
 * routines skip empty rectangles but do no clipping, so callers pass rectangles that lie inside
 * the pictures.
 */
#include "libs/uia/PixelRoutines.h"

#include "libs/gp/SystemInfo.h"

#include <algorithm>
#include <cstring>

namespace Hcy::UIA::DETAIL {

// Accelerated kernels (PixelRoutinesSse.cpp); on processors without SSE the
// portable ones stand in.
void storeRunSse(uint32_t* pixels, size_t count, uint32_t colour);
void tintRunSwar64(uint32_t* pixels, size_t count, uint32_t colour);
void storeRunSse2(uint32_t* pixels, size_t count, uint32_t colour);
void tintRunSse2(uint32_t* pixels, size_t count, uint32_t colour);
void blendRunSse2(uint32_t* target, const uint32_t* source, size_t count);

void storeRunPortable(uint32_t* pixels, size_t count, uint32_t colour)
{
    std::fill_n(pixels, count, colour);
}

void tintRunPortable(uint32_t* pixels, size_t count, uint32_t colour)
{
    // The weights are a and 256 - a, so white over white stays white: (255 * 128 + 255 * 128) >> 8
    // = 255. The result's top byte comes out 0 whatever the target held.
    const uint32_t a = colour >> 24, na = 256 - a;
    const uint32_t cr = ((colour >> 16) & 0xFF) * a, cg = ((colour >> 8) & 0xFF) * a, cb = (colour & 0xFF) * a;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t d = pixels[i];
        pixels[i] = (((cr + ((d >> 16) & 0xFF) * na) >> 8) << 16) | (((cg + ((d >> 8) & 0xFF) * na) >> 8) << 8)
                  | ((cb + (d & 0xFF) * na) >> 8);
    }
}

void blendRunPortable(uint32_t* target, const uint32_t* source, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t s = source[i], a = s >> 24;
        // Opaque and clear pixels must bypass the formula below: its weights add up to 255 while
        // the shift divides by 256, so at a = 255 a channel of 255 would come out as 65025 >> 8 =
        // 254.
        if (a == 255) {
            target[i] = s;
        } else if (a != 0) {
            const uint32_t d = target[i], na = 255 - a;
            const uint32_t r = (((s >> 16) & 0xFF) * a + ((d >> 16) & 0xFF) * na) >> 8;
            const uint32_t g = (((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na) >> 8;
            const uint32_t b = ((s & 0xFF) * a + (d & 0xFF) * na) >> 8;
            target[i] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

namespace {

// Without __SSE2__ the accelerated kernels are compiled out, so none is referenced and every
// variant gets the portable set. The Sse variant pairs its own store and tint with the portable
// blend.
constexpr RunKernels kernelsOf(PixelVariant variant)
{
#if defined(__SSE2__)
    switch (variant) {
    case PixelVariant::Sse2: return RunKernels{storeRunSse2, tintRunSse2, blendRunSse2};
    case PixelVariant::Sse: return RunKernels{storeRunSse, tintRunSwar64, blendRunPortable};
    case PixelVariant::Portable: break;
    }
#else
    (void)variant;
#endif
    return RunKernels{storeRunPortable, tintRunPortable, blendRunPortable};
}

template <PixelVariant V>
void fillRoutine(Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    constexpr RunKernels kernels = kernelsOf(V);
    const uint32_t a = colour >> 24;
    if (w <= 0 || h <= 0 || a == 0) return;
    const auto run = a == 255 ? kernels.store : kernels.tint;
    // Merging full rows also lengthens the run: 20 x 10 pixels on a picture 20 wide make one run
    // of 200, past kWideRunMinimum, where single rows of 20 would fall back to the portable
    // kernel. Full width implies x = 0 for a rectangle inside the picture.
    if (h >= 2 && w != picture.width()) {
        for (int32_t j = 0; j < h; ++j) run(picture.row(y + j) + x, size_t(w), colour);
    } else {
        // One row, or full rows, which lie end to end.
        run(picture.row(y) + x, size_t(w) * size_t(h), colour);
    }
}

template <PixelVariant V>
void blitRoutine(Picture& target, int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                 int32_t sourceY)
{
    constexpr RunKernels kernels = kernelsOf(V);
    if (w <= 0 || h <= 0) return;
    if (!source.hasAlpha()) {
        if (w == target.width() && w == source.width() && h > 1) {
            // Full rows of both lie end to end. memmove: a picture may copy
            // onto itself.
            std::memmove(target.row(y), source.row(sourceY), size_t(w) * size_t(h) * 4);
            return;
        }
        for (int32_t j = 0; j < h; ++j)
            std::memmove(target.row(y + j) + x, source.row(sourceY + j) + sourceX, size_t(w) * 4);
        return;
    }
    for (int32_t j = 0; j < h; ++j) kernels.blend(target.row(y + j) + x, source.row(sourceY + j) + sourceX, size_t(w));
}

template <PixelVariant V>
constexpr PixelRoutines routinesOf()
{
    return PixelRoutines{fillRoutine<V>, blitRoutine<V>};
}

} // namespace

RunKernels runKernels(PixelVariant variant)
{
    return kernelsOf(variant);
}

PixelVariant pixelVariantFor(uint32_t cpuFeatures)
{
#if defined(__SSE2__)
    // SSE2 is asked first because processors that have it report SSE as well.
    if (cpuFeatures & GP::CpuSSE2) return PixelVariant::Sse2;
    if (cpuFeatures & GP::CpuSSE) return PixelVariant::Sse;
#else
    (void)cpuFeatures;
#endif
    return PixelVariant::Portable;
}

PixelRoutines pixelRoutines(PixelVariant variant)
{
    switch (variant) {
    case PixelVariant::Sse2: return routinesOf<PixelVariant::Sse2>();
    case PixelVariant::Sse: return routinesOf<PixelVariant::Sse>();
    case PixelVariant::Portable: break;
    }
    return routinesOf<PixelVariant::Portable>();
}

} // namespace Hcy::UIA::DETAIL
