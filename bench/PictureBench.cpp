// Picture drawing and PNG reading on a 1920 x 1080 picture.
// Peers, in the same run, over the same pixels:
//   opaque fill          std::fill of the same colour over the same words;
//   opaque full-row blit memcpy of the same bytes between the same buffers;
//   alpha blit, tint     the SSE2 routines against the portable ones (the
//                        pixels are identical, see the tests);
//   PNG decode           libpng's simplified reader (png_image_finish_read)
//                        into BGRA bytes, the same pixels our reader gives
//                        (checked before the run).
// Times are the benchmark thread's CPU time per iteration; the summary
// prints ratios of medians.
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/SystemInfo.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace Hcy::UIA;
using DETAIL::PixelVariant;

namespace {

// All pictures and PNG buffers here have this size: 1920 x 1080 is 2,073,600 pixels, or 8,294,400
// bytes at four bytes each. The peers walk kPixels words straight from pixels(), so the comparison
// relies on the rows lying one after the other without padding.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kPixels = size_t(kWidth) * size_t(kHeight);

// A cover-like picture: gradients, a little noise, alpha over its range.
void fillScene(Picture& p)
{
    if (!p.resize(kWidth, kHeight, true)) std::abort();
    // The seed is fixed and the standard defines mt19937's sequence, so every run draws, encodes
    // and decodes the same picture.
    std::mt19937 rng(7);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t noise = rng() & 7;
            // x + y ends at 2998, so alpha runs from 0 in the top left corner to 2998 * 255 / 3000
            // = 254 in the bottom right and never reaches 255. Blue stays within 128 to 135. The
            // word is 0xAARRGGBB, which a little-endian machine stores as the bytes B, G, R, A
            // that the PNG code asks for.
            const uint32_t a = uint32_t((x + y) * 255 / (kWidth + kHeight));
            p.row(y)[x] = (a << 24) | ((uint32_t(x) * 255 / kWidth) << 16) | ((uint32_t(y) * 255 / kHeight) << 8)
                        | ((128 + noise) & 0xFF);
        }
}

Picture& scene()
{
    static Picture p;
    // The comma expression draws the picture when this static is initialised, so it happens once,
    // on the first call. p must be declared before it. All callers share this one picture and must
    // leave its pixels and alpha flag alone.
    static bool made = (fillScene(p), true);
    (void)made;
    return p;
}

void setBytes(benchmark::State& state)
{
    // Counts the 32-bit pixels produced, also for the PNG readers, whose rate is therefore of
    // decoded bytes and not of compressed input.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * 4);
}

void BM_PictureOpaqueFill(benchmark::State& state)
{
    Picture p;
    if (!p.resize(kWidth, kHeight, true)) std::abort();
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        // The colour changes on each pass, and the OR holds alpha at 255 even when the counter
        // wraps from 0xFFFFFFFF to 0, so the fill stays opaque.
        p.fillRect(0, 0, kWidth, kHeight, colour++ | 0xFF000000);
        benchmark::DoNotOptimize(p.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_StdFill(benchmark::State& state)
{
    Picture p;
    if (!p.resize(kWidth, kHeight, true)) std::abort();
    uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        // Goes through the same colours as BM_PictureOpaqueFill, as one run over the whole buffer.
        std::fill(p.pixels(), p.pixels() + kPixels, colour++ | 0xFF000000);
        benchmark::DoNotOptimize(p.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_PictureOpaqueBlit(benchmark::State& state)
{
    Picture target;
    if (!target.resize(kWidth, kHeight, true)) std::abort();
    const Picture& source = scene(); // no alpha flag: copied as it is
    for (auto _ : state) {
        target.blit(0, 0, kWidth, kHeight, source, 0, 0);
        benchmark::DoNotOptimize(target.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_Memcpy(benchmark::State& state)
{
    Picture target;
    if (!target.resize(kWidth, kHeight, true)) std::abort();
    const Picture& source = scene();
    for (auto _ : state) {
        // Four bytes per pixel, the whole picture in one call, from the same shared source as
        // BM_PictureOpaqueBlit.
        std::memcpy(target.pixels(), source.pixels(), kPixels * 4);
        benchmark::DoNotOptimize(target.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void alphaBlit(benchmark::State& state, PixelVariant variant)
{
    // A copy of its own, because the alpha flag is set on it next. Setting that on scene() would
    // turn the opaque blit benchmark, which reads the same picture, into a blend.
    Picture source;
    scene().copyTo(0, 0, kWidth, kHeight, source);
    source.setHasAlpha(true);
    Picture target;
    if (!target.resize(kWidth, kHeight, true)) std::abort();
    target.setPixelVariant(variant);
    for (auto _ : state) {
        // Each blit must blend over the same opaque background and not over the last result. The
        // refill runs with the timer stopped, so only the blit is measured.
        state.PauseTiming();
        target.fill(0xFF204060);
        state.ResumeTiming();
        target.blit(0, 0, kWidth, kHeight, source, 0, 0);
        benchmark::DoNotOptimize(target.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_AlphaBlitSse2(benchmark::State& state) { alphaBlit(state, PixelVariant::Sse2); }
void BM_AlphaBlitPortable(benchmark::State& state) { alphaBlit(state, PixelVariant::Portable); }

void tint(benchmark::State& state, PixelVariant variant)
{
    Picture target;
    scene().copyTo(0, 0, kWidth, kHeight, target);
    target.setPixelVariant(variant);
    for (auto _ : state) {
        // Alpha 0x80 is about half (128 of 255). The target is not restored between passes, so
        // each tint lies over the one before; both variants start from the same copy of the scene.
        target.fillRect(0, 0, kWidth, kHeight, 0x80FF8040);
        benchmark::DoNotOptimize(target.pixels());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}

void BM_TintSse2(benchmark::State& state) { tint(state, PixelVariant::Sse2); }
void BM_TintPortable(benchmark::State& state) { tint(state, PixelVariant::Portable); }

const std::vector<uint8_t>& pngFile()
{
    // Encoded once, on the first call. The check in main makes that call, which keeps drawing and
    // encoding out of the timed loops.
    static std::vector<uint8_t> file = [] {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_BGRA;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only reports the size needed. The second call writes the file
        // and sets size to the bytes really used, to which the vector is then cut. A row stride of
        // 0 means tightly packed rows.
        png_image_write_to_memory(&image, nullptr, &size, 0, scene().pixels(), 0, nullptr);
        std::vector<uint8_t> out(size);
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, scene().pixels(), 0, nullptr)) std::abort();
        out.resize(size);
        return out;
    }();
    return file;
}

bool readOurs(Picture& p, bool detectAlpha)
{
    const std::vector<uint8_t>& file = pngFile();
    Hcy::GP::MemoryStorage storage;
    // The storage is opened for reading over the static vector's bytes, which outlive it; the cast
    // is there only because attach takes a non-const pointer.
    storage.attach(Hcy::GP::StorageModeRead, const_cast<uint8_t*>(file.data()), uint32_t(file.size()));
    Hcy::GP::Stream stream(&storage);
    return p.readPNG(stream, detectAlpha);
}

bool readSimplified(std::vector<uint8_t>& out)
{
    const std::vector<uint8_t>& file = pngFile();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    // Must come after the begin call, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which is worked out from the format: here 1920 * 1080 * 4 bytes.
    image.format = PNG_FORMAT_BGRA;
    out.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

void BM_ReadPng(benchmark::State& state)
{
    Picture p;
    for (auto _ : state) {
        if (!readOurs(p, state.range(0) != 0)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p.pixels());
    }
    setBytes(state);
}

void BM_PngSimplified(benchmark::State& state)
{
    // Kept outside the loop, so after the first pass the resize in readSimplified finds the right
    // size and allocates nothing.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!readSimplified(out)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

// UseRealTime makes the library choose iteration counts by wall time; the ratios in main still ask
// for CPU time.
BENCHMARK(BM_PictureOpaqueFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PictureOpaqueBlit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaBlitSse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaBlitPortable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TintSse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TintPortable)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is what BM_ReadPng passes on as detectAlpha: 0 for the plain read, 1 for the read
// with detection. It also gives the /0 and /1 names that main looks up.
BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngSimplified)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // As the program starts: the pixel routines follow the processor.
    Hcy::GP::SystemInfo::init();
    // The same work: both readers give the same pixels.
    Picture ours;
    std::vector<uint8_t> theirs;
    // The order matters: memcmp runs only once both reads have succeeded and both buffers are
    // filled.
    if (!readOurs(ours, false) || !readSimplified(theirs)
        || std::memcmp(ours.pixels(), theirs.data(), kPixels * 4) != 0) {
        std::fprintf(stderr, "the PNG readers disagree\n");
        return 1;
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_StdFill");
    // The first name is divided by the second: 1.2 ms against 1.0 ms gives 1.2, within the limit
    // of 1.5.
    reporter.timeRatio("opaque fill / std::fill of the same colour", "BM_PictureOpaqueFill", "BM_StdFill",
                       Target::atMost(1.5), Timing::Cpu);
    reporter.timeRatio("opaque full-row blit / memcpy of the same bytes", "BM_PictureOpaqueBlit", "BM_Memcpy",
                       Target::atMost(1.5), Timing::Cpu);
    reporter.timeRatio("alpha blit, SSE2 / portable", "BM_AlphaBlitSse2", "BM_AlphaBlitPortable", Target::reported(),
                       Timing::Cpu);
    reporter.timeRatio("tint, SSE2 / portable", "BM_TintSse2", "BM_TintPortable", Target::reported(), Timing::Cpu);
    reporter.timeRatio("PNG decode / libpng's simplified reader", "BM_ReadPng/0", "BM_PngSimplified",
                       Target::atMost(1.3), Timing::Cpu);
    reporter.timeRatio("PNG decode with alpha detection / libpng's simplified reader", "BM_ReadPng/1",
                       "BM_PngSimplified", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    // Exit status 2 means a target was missed, while 1 is kept for a failed start or readers that
    // disagree, so a script can tell them apart.
    return reporter.allMet() ? 0 : 2;
}
