// Update regions over a 1920 x 1080 window.
//
// Main case: two regions, each the union of 1,000 random rectangles (the
// dirty parts of a busy screen), united and subtracted. Peer, in the same
// run: the same operations on byte bitmaps of the rectangles' bounding box
// (a | b, a & ~b, eight pixels a word). Both give the same pixels (checked
// before the run). The argument is the largest side of a rectangle (the
// smallest is a sixteenth of it): small rectangles cut the screen into many
// bands (tens of thousands of rectangles for sides up to 64), the hardest
// case for the region; the summary gives each size. The operands and the
// results stay in the flat form the combinations leave (nothing here asks
// for the node list).
//
// Second case: one region built from 1,000 rectangles one at a time, the
// odd ones united and the even ones subtracted in turn, beside a bitmap
// cleared and then set or cleared row by row for each rectangle. Each step
// of the region is a band combination over the whole region, so this case
// grows with the region's size; it is reported, not targeted.
//
// Times are the benchmark thread's CPU time; the summary prints ratios of
// medians.
#include "bench/BenchSupport.h"
#include "libs/gp/UpdateRegion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Hcy::GP::RegionRect;
using Hcy::GP::UpdateRegion;

namespace {

constexpr int kCount = 1000;
constexpr RegionRect kWindow{0, 0, 1920, 1080};

// Controls' dirty rectangles: maxSide / 16 to maxSide pixels a side, inside
// the window.
std::vector<RegionRect> randomRectangles(uint32_t seed, int32_t maxSide)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> x(0, kWindow.right - 1), y(0, kWindow.bottom - 1),
        size(maxSide / 16, maxSide);
    std::vector<RegionRect> out;
    for (int i = 0; i < kCount; ++i) {
        const int32_t left = x(random), top = y(random);
        out.push_back({left, top, std::min(left + size(random), kWindow.right),
                       std::min(top + size(random), kWindow.bottom)});
    }
    return out;
}

constexpr int32_t kSides[] = {64, 128, 256};

// The bounding box of every rectangle of every case.
RegionRect boundingBox();

struct Bitmap {
    RegionRect box = boundingBox();
    int32_t width = box.right - box.left;
    std::vector<uint8_t> bits = std::vector<uint8_t>(size_t(width) * size_t(box.bottom - box.top));

    void fill(const RegionRect& r, uint8_t value)
    {
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memset(&bits[size_t(y - box.top) * size_t(width) + size_t(r.left - box.left)], value,
                        size_t(r.right - r.left));
    }
    uint64_t count() const { return uint64_t(std::count(bits.begin(), bits.end(), uint8_t(1))); }
};

UpdateRegion unionOf(const std::vector<RegionRect>& rects)
{
    UpdateRegion region, one;
    for (const RegionRect& r : rects) {
        one.set(r);
        region.combine(region, one);
    }
    return region;
}

Bitmap bitmapOf(const std::vector<RegionRect>& rects)
{
    Bitmap b;
    for (const RegionRect& r : rects) b.fill(r, 1);
    return b;
}

uint64_t covered(const UpdateRegion& region)
{
    uint64_t n = 0;
    for (const RegionRect& r : region) n += uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
    return n;
}

// The operands of one size, made once.
struct Operands {
    explicit Operands(int32_t maxSide)
        : first(randomRectangles(1000, maxSide)), second(randomRectangles(2000, maxSide))
    {
    }
    std::vector<RegionRect> first, second;
    UpdateRegion a = unionOf(first);
    UpdateRegion b = unionOf(second);
    Bitmap aBits = bitmapOf(first);
    Bitmap bBits = bitmapOf(second);
};
Operands& operands(int64_t maxSide)
{
    // Never destroyed: their regions would outlive the node pool.
    static Operands* all[] = {new Operands(kSides[0]), new Operands(kSides[1]), new Operands(kSides[2])};
    for (size_t i = 0; i < std::size(kSides); ++i)
        if (kSides[i] == maxSide) return *all[i];
    std::abort();
}

RegionRect boundingBox()
{
    // Every case's rectangles lie in the window; the bitmaps cover the box
    // of the rectangles of the largest side, the widest spread.
    static const RegionRect box = [] {
        RegionRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int32_t side : kSides)
            for (uint32_t seed : {1000u, 2000u})
                for (const RegionRect& r : randomRectangles(seed, side))
                    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
                         std::max(b.bottom, r.bottom)};
        return b;
    }();
    return box;
}

// Eight pixels a word (the compiler vectorises these further).
template <class Op>
void bitmapOperation(const Bitmap& a, const Bitmap& b, Bitmap& out, Op op)
{
    const size_t words = out.bits.size() / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t x, y;
        std::memcpy(&x, &a.bits[i * 8], 8);
        std::memcpy(&y, &b.bits[i * 8], 8);
        const uint64_t z = op(x, y);
        std::memcpy(&out.bits[i * 8], &z, 8);
    }
    for (size_t i = words * 8; i < out.bits.size(); ++i) out.bits[i] = uint8_t(op(a.bits[i], b.bits[i]));
}
void bitmapUnion(const Bitmap& a, const Bitmap& b, Bitmap& out)
{
    bitmapOperation(a, b, out, [](uint64_t x, uint64_t y) { return x | y; });
}
void bitmapSubtraction(const Bitmap& a, const Bitmap& b, Bitmap& out)
{
    // Pixels are 0 or 1.
    bitmapOperation(a, b, out, [](uint64_t x, uint64_t y) { return x & ~y; });
}

void BM_RegionUnion(benchmark::State& state)
{
    const Operands& o = operands(state.range(0));
    UpdateRegion out;
    for (auto _ : state) {
        out.combine(o.a, o.b);
        benchmark::DoNotOptimize(out.rectCount());
    }
    state.counters["rects"] = double(out.rectCount());
}

void BM_RegionSubtraction(benchmark::State& state)
{
    const Operands& o = operands(state.range(0));
    UpdateRegion out;
    for (auto _ : state) {
        out.subtract(o.a, o.b);
        benchmark::DoNotOptimize(out.rectCount());
    }
    state.counters["rects"] = double(out.rectCount());
}

void BM_BitmapUnion(benchmark::State& state)
{
    const Operands& o = operands(state.range(0));
    Bitmap out;
    for (auto _ : state) {
        bitmapUnion(o.aBits, o.bBits, out);
        benchmark::DoNotOptimize(out.bits.data());
        benchmark::ClobberMemory();
    }
}

void BM_BitmapSubtraction(benchmark::State& state)
{
    const Operands& o = operands(state.range(0));
    Bitmap out;
    for (auto _ : state) {
        bitmapSubtraction(o.aBits, o.bBits, out);
        benchmark::DoNotOptimize(out.bits.data());
        benchmark::ClobberMemory();
    }
}

void regionOneByOne(UpdateRegion& region)
{
    region.clear();
    UpdateRegion one;
    for (int i = 0; i < kCount; ++i) {
        one.set(operands(kSides[1]).first[size_t(i)]);
        if (i % 2 == 0) region.combine(region, one);
        else region.subtract(region, one);
    }
}

void bitmapOneByOne(Bitmap& bitmap)
{
    std::fill(bitmap.bits.begin(), bitmap.bits.end(), 0);
    for (int i = 0; i < kCount; ++i) bitmap.fill(operands(kSides[1]).first[size_t(i)], i % 2 == 0 ? 1 : 0);
}

void BM_RegionOneByOne(benchmark::State& state)
{
    UpdateRegion region;
    for (auto _ : state) {
        regionOneByOne(region);
        benchmark::DoNotOptimize(region.rectCount());
    }
    state.counters["rects"] = double(region.rectCount());
}

void BM_BitmapOneByOne(benchmark::State& state)
{
    Bitmap bitmap;
    for (auto _ : state) {
        bitmapOneByOne(bitmap);
        benchmark::DoNotOptimize(bitmap.bits.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_RegionUnion)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitmapUnion)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionSubtraction)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitmapSubtraction)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionOneByOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitmapOneByOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    {
        // The same work: each pair ends with the same pixels covered.
        UpdateRegion region;
        Bitmap bitmap;
        bool same = true;
        for (int32_t side : kSides) {
            const Operands& o = operands(side);
            region.combine(o.a, o.b);
            bitmapUnion(o.aBits, o.bBits, bitmap);
            same = same && covered(region) == bitmap.count() && covered(o.a) == o.aBits.count();
            region.subtract(o.a, o.b);
            bitmapSubtraction(o.aBits, o.bBits, bitmap);
            same = same && covered(region) == bitmap.count();
            std::printf("sides up to %d: operands of %d and %d rectangles\n", side, o.a.rectCount(),
                        o.b.rectCount());
        }
        regionOneByOne(region);
        bitmapOneByOne(bitmap);
        same = same && covered(region) == bitmap.count();
        if (!same) {
            std::fprintf(stderr, "the region and the bitmap disagree\n");
            return 1;
        }
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_RegionUnion/64");
    for (const char* side : {"64", "128", "256"}) {
        const std::string u = std::string("/") + side;
        reporter.timeRatio(std::string("union, sides up to ") + side + " / bitmap union", "BM_RegionUnion" + u,
                           "BM_BitmapUnion" + u, Target::below(1.0), Timing::Cpu);
        reporter.timeRatio(std::string("subtraction, sides up to ") + side + " / bitmap subtraction",
                           "BM_RegionSubtraction" + u, "BM_BitmapSubtraction" + u, Target::below(1.0), Timing::Cpu);
    }
    reporter.timeRatio("1,000 rectangles one at a time / the same on a bitmap", "BM_RegionOneByOne", "BM_BitmapOneByOne",
                       Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    Hcy::GP::endRegionPool();
    return reporter.allMet() ? 0 : 2;
}
