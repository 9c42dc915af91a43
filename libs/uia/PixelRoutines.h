#pragma once
// The pixel kernels behind Picture's fill and blit routines, one set per
// processor variant. Every variant produces exactly the pixels of the
// portable one; the accelerated ones hand runs shorter than kWideRunMinimum
// pixels to the portable code. Internal to the windowing library.

#include "libs/uia/Picture.h"

#include <cstddef>
#include <cstdint>

namespace Hcy::UIA::DETAIL {

constexpr size_t kWideRunMinimum = 32;

// Portable kernels over one run of pixels.
void storeRunPortable(uint32_t* pixels, size_t count, uint32_t colour);
void tintRunPortable(uint32_t* pixels, size_t count, uint32_t colour);
void blendRunPortable(uint32_t* target, const uint32_t* source, size_t count);

// The kernels of one variant; the routines below apply them to rectangles.
struct RunKernels {
    void (*store)(uint32_t*, size_t, uint32_t);
    void (*tint)(uint32_t*, size_t, uint32_t);
    void (*blend)(uint32_t*, const uint32_t*, size_t);
};
RunKernels runKernels(PixelVariant variant);

} // namespace Hcy::UIA::DETAIL
