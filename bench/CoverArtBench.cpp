// Cover-art cache: the Lanczos-3 resize of a cover to the cache's three
// sizes, and the whole store of a large JPEG cover.
//
// Peers, in the same run, over the same pixels:
//   three sizes   libswscale's SWS_LANCZOS (accurate rounding, full-resolution
//                 chroma in and out) from the same 0xAARRGGBB words (its BGRA)
//                 to the same three scaled sizes, a scaling context made for
//                 each size as our engine makes its weight tables for each;
//                 also with the contexts made before the run. The largest
//                 per-channel difference between the two results is printed
//                 before the table.
//   JPEG store    the decode of the same JPEG alone, so the summary shows
//                 what the three sizes, the id and the files add to it.
// Times are wall-clock per iteration; the summary prints medians.
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/ImageResizeEngine.h"
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/SystemInfo.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using Hcy::UIA::Picture;

namespace {

// The scaled sizes of a square cover: 186 x 125 fitted inside gives
// 125 x 125; the list size 75 x 75 and the small size 56 x 56 fill their
// canvases.
struct CacheSize {
    // width, height and options go to our resize as they are; scaled is the side of the square
    // that swscale produces and that largestDifference compares, so it must agree with what our
    // engine makes of the other three.
    int32_t width, height;
    uint32_t options;
    int32_t scaled;
};
constexpr CacheSize kSizes[3] = {{186, 125, 0, 125}, {75, 75, 6, 75}, {56, 56, 2, 56}};
constexpr int kSwsFlags = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// A photo-like square: smooth gradients, a few hard edges and noise.
const Picture& cover(int32_t side)
{
    // Each side is generated once and kept until the program ends, so the returned reference stays
    // valid and the peers read the very same pixels.
    static std::map<int32_t, std::unique_ptr<Picture>> made;
    std::unique_ptr<Picture>& p = made[side];
    if (!p) {
        p = std::make_unique<Picture>();
        if (!p->resize(side, side, true)) std::abort();
        // Seeding with the side makes the noise, and so the whole picture, the same in every run.
        std::mt19937 rng{uint32_t(side)};
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const uint32_t noise = rng() & 15;
                // Red runs from 0 in the first column to 255 in the last, and green does the same
                // down the rows. The divisor is side - 1, so a side must be at least 2.
                const uint32_t r = uint32_t(x) * 255 / uint32_t(side - 1);
                const uint32_t g = uint32_t(y) * 255 / uint32_t(side - 1);
                // Blue forms a checkerboard of cells 97 wide and 61 high, which supplies the hard
                // edges. At x = 100, y = 0 the sum 1 + 0 is odd, giving 200 to 215; at x = 0, y =
                // 0 it is even, giving 40 to 55.
                const uint32_t b = ((x / 97 + y / 61) & 1) ? 200 + noise : 40 + noise;
                p->row(y)[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
    }
    return *p;
}

// The filter is made once and shared, while the engine is made on each call, so its set-up is part
// of the measured time.
std::unique_ptr<Picture> ours(const Picture& source, const CacheSize& size)
{
    static const Lanczos3ImageProcessingFilter filter;
    return ImageResizeEngine(filter).resize(source, size.width, size.height, size.options);
}

// BGRA names the order of bytes in memory, which matches 0xAARRGGBB words on a little-endian
// machine. The caller owns the context and releases it with sws_freeContext.
SwsContext* swsContext(int32_t side, int32_t scaled)
{
    return sws_getContext(side, side, AV_PIX_FMT_BGRA, scaled, scaled, AV_PIX_FMT_BGRA, kSwsFlags, nullptr, nullptr,
                          nullptr);
}

void swsScale(SwsContext* context, const Picture& source, std::vector<uint32_t>& out, int32_t scaled)
{
    // A vector reused by the caller allocates only while it grows. The first size, 125 x 125, is
    // the largest, so the two after it fit into the same memory.
    out.resize(size_t(scaled) * size_t(scaled));
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(source.pixels())};
    // Strides count bytes, not pixels: a 3000-pixel row takes 12,000. This relies on the picture's
    // rows following each other without padding.
    const int inStride[1] = {source.width() * 4};
    uint8_t* to[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int toStride[1] = {scaled * 4};
    sws_scale(context, in, inStride, 0, source.height(), to, toStride);
}

void BM_OursThreeSizes(benchmark::State& state)
{
    const Picture& source = cover(int32_t(state.range(0)));
    // One iteration covers all three sizes, so the reported time is their sum.
    for (auto _ : state)
        for (const CacheSize& size : kSizes) {
            std::unique_ptr<Picture> out = ours(source, size);
            if (!out) state.SkipWithError("resize failed");
            benchmark::DoNotOptimize(out->pixels());
        }
}

void BM_SwscaleThreeSizes(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    const Picture& source = cover(side);
    std::vector<uint32_t> out;
    for (auto _ : state)
        for (const CacheSize& size : kSizes) {
            // Making and freeing the context inside the loop is deliberate: its set-up is counted
            // here, in contrast to the prepared case below.
            SwsContext* context = swsContext(side, size.scaled);
            swsScale(context, source, out, size.scaled);
            sws_freeContext(context);
            benchmark::DoNotOptimize(out.data());
        }
}

void BM_SwscalePreparedThreeSizes(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    const Picture& source = cover(side);
    SwsContext* contexts[3];
    // These contexts are made before the timed loop and freed after it, so only the scaling itself
    // is measured.
    for (int i = 0; i < 3; ++i) contexts[i] = swsContext(side, kSizes[i].scaled);
    std::vector<uint32_t> out;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) {
            swsScale(contexts[i], source, out, kSizes[i].scaled);
            benchmark::DoNotOptimize(out.data());
        }
    for (SwsContext* c : contexts) sws_freeContext(c);
}

const std::vector<uint8_t>& coverJpeg()
{
    // The encoding runs once, on the first call. Both JPEG cases call this before their loops, so
    // it never counts towards their times.
    static const std::vector<uint8_t> bytes = [] {
        const Picture& p = cover(3000);
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        // libjpeg needs the error manager in place before jpeg_create_compress, which may already
        // report errors through it. The standard one ends the process on a fatal error.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // Starting from a null buffer, libjpeg allocates the memory itself and enlarges it as
        // needed. The final pointer and size are set by jpeg_finish_compress, so they are read
        // only after it.
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = JDIMENSION(p.width());
        c.image_height = JDIMENSION(p.height());
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; the quality comes
        // afterwards because the defaults would overwrite it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(size_t(p.width()) * 3);
        // jpeg_write_scanlines advances next_scanline, and that alone moves this loop forward.
        while (c.next_scanline < c.image_height) {
            const uint32_t* px = p.row(int32_t(c.next_scanline));
            for (int32_t x = 0; x < p.width(); ++x) {
                // Splits the word into R, G, B bytes and drops alpha: 0xFF102030 becomes 0x10,
                // 0x20, 0x30.
                row[size_t(x) * 3] = uint8_t(px[x] >> 16);
                row[size_t(x) * 3 + 1] = uint8_t(px[x] >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(px[x]);
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::vector<uint8_t> out(buffer, buffer + size);
        // The buffer came from malloc inside libjpeg, so it is released with free, after the copy.
        std::free(buffer);
        return out;
    }();
    return bytes;
}

std::filesystem::path g_cacheRoot;

// main creates the CoverArtManager on the temporary folder before the cases run. Each iteration
// stores the same bytes.
void BM_StoreJpeg3000(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = coverJpeg();
    Hcy::GP::String id;
    for (auto _ : state)
        if (!storeEmbeddedCover(jpeg.data(), jpeg.size(), id)) state.SkipWithError("store failed");
}

void BM_DecodeJpeg3000(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = coverJpeg();
    for (auto _ : state) {
        Hcy::GP::MemoryStorage storage;
        // The cast only satisfies attach's parameter type; the storage is opened for reading, and
        // the static vector outlives it.
        storage.attach(Hcy::GP::StorageModeRead, const_cast<uint8_t*>(jpeg.data()), uint32_t(jpeg.size()));
        Hcy::GP::Stream stream(&storage);
        Picture p;
        if (!p.readJPEG(stream, false)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(p.pixels());
    }
}

// main looks the results up by name and argument, such as BM_OursThreeSizes/3000, so new names or
// sides have to be changed there as well.
BENCHMARK(BM_OursThreeSizes)->Arg(3000)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscaleThreeSizes)->Arg(3000)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwscalePreparedThreeSizes)->Arg(3000)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreJpeg3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeJpeg3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest difference of one channel between our sizes and swscale's.
int largestDifference(int32_t side)
{
    int largest = 0;
    std::vector<uint32_t> theirs;
    for (const CacheSize& size : kSizes) {
        std::unique_ptr<Picture> mine = ours(cover(side), size);
        SwsContext* context = swsContext(side, size.scaled);
        swsScale(context, cover(side), theirs, size.scaled);
        sws_freeContext(context);
        for (int32_t y = 0; y < size.scaled; ++y)
            for (int32_t x = 0; x < size.scaled; ++x) {
                // Our pixel is read by coordinates, swscale's from a packed array: with scaled =
                // 75, x = 3, y = 2 is element 153.
                const uint32_t a = mine->pixel(x, y), b = theirs[size_t(y) * size_t(size.scaled) + size_t(x)];
                // Shifts 0, 8 and 16 pick blue, green and red; alpha is left out. For 0xFF804020
                // against 0xFF7E4521 the differences are 1, 5 and 2, so 5 counts.
                for (int shift : {0, 8, 16})
                    largest = std::max(largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
            }
    }
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    Hcy::GP::SystemInfo::init();
    char folder[] = "/tmp/sorvane-coverart-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    if (!::mkdtemp(folder)) return 1;
    g_cacheRoot = folder;
    if (!CoverArtManager::create(Hcy::GP::FileName(Hcy::GP::pathFromNative(g_cacheRoot.string()) + u"/"))) return 1;
    // This also generates both covers before any benchmark needs them. Index 0 is the 3000 side
    // and index 1 the 1000 side, the order the summary loop expects.
    const int difference[2] = {largestDifference(3000), largestDifference(1000)};
    std::printf("largest per-channel difference from swscale: %d (3000 x 3000), %d (1000 x 1000)\n", difference[0],
                difference[1]);
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_SwscaleThreeSizes/3000");
    std::printf("  The cache's three sizes of a cover, Lanczos-3 (wall time):\n");
    for (int i = 0; i < 2; ++i) {
        const std::string side = i == 0 ? "3000" : "1000";
        const std::string cover = side + " x " + side + " cover";
        const double ours = reporter.seconds("BM_OursThreeSizes/" + side);
        const double fresh = reporter.seconds("BM_SwscaleThreeSizes/" + side);
        const double prepared = reporter.seconds("BM_SwscalePreparedThreeSizes/" + side);
        const std::string largest = "largest channel difference " + std::to_string(difference[i]);
        // The only ratio here with a limit: 30 ms against 15 ms would give 2.0 and pass, while
        // anything above 3.0 misses the target.
        reporter.ratio("three sizes of a " + cover + " / swscale Lanczos, a context per size",
                       RatioReporter::quotient(ours, fresh), Target::atMost(3.0), Timing::Wall, "x",
                       RatioReporter::timePair(ours, fresh) + "; " + largest);
        reporter.ratio("three sizes of a " + cover + " / swscale Lanczos, contexts made before",
                       RatioReporter::quotient(ours, prepared), Target::reported(), Timing::Wall, "x",
                       RatioReporter::timePair(ours, prepared));
    }
    reporter.timeRatio("store of a 3000 x 3000 JPEG cover (decode, three sizes, id, files) / its decode alone",
                       "BM_StoreJpeg3000", "BM_DecodeJpeg3000", Target::reported(), Timing::Wall);
    benchmark::Shutdown();
    // The manager is shut down before its folder is deleted.
    CoverArtManager::shutdown();
    std::error_code ec;
    // With an error code passed in, a failed removal is ignored and does not affect the exit
    // status.
    std::filesystem::remove_all(g_cacheRoot, ec);
    // 0 means the targets were met and 2 that one was missed; 1 is returned above when the set-up
    // fails.
    return reporter.allMet() ? 0 : 2;
}
