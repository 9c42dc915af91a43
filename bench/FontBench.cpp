// One line of text in a TrueType font: the toolkit's renderer, which takes
// every glyph from its face's cache, beside the same line rendered with
// FreeType's FT_Load_Char for every character and blended the same way.
//
// The same work: DejaVu Sans at 12 pixels (unhinted, as the toolkit asks
// FreeType), a 200-character line, the same placement, rounding and blend
// into a picture of the same size. Both give the same pixels; main checks
// that before timing. CPU time per line, median of the repetitions.
// Target: the cached renderer at least 5 times faster, without allocating.

#include "BenchSupport.h"

#include "libs/gp/Resources.h"
#include "libs/tkl/FontData.h"
#include "libs/tkl/GlyphRenderer.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "tests/support/AllocationCounter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Hcy::UIA::Picture;
namespace DETAIL = Hcy::TKL::DETAIL;

constexpr uint32_t kFontId = 4;
constexpr uint32_t kPixelSize = 12;
constexpr int32_t kWidth = 1600;
constexpr int32_t kHeight = 16;
constexpr uint32_t kColour = 0xFF202020;
constexpr double kTarget = 5.0;

std::vector<uint8_t> g_fontBytes;

std::u16string benchLine()
{
    const std::u16string text = u"Track 12: The quick brown fox (124.00 BPM) jumps over the lazy dog - ";
    std::u16string line;
    while (line.size() < 200) line += text;
    line.resize(200);
    return line;
}

const std::u16string g_line = benchLine();

class BenchModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The toolkit's renderer over a manager's face of the TTFd resource.
struct Ours {
    DETAIL::FontDataManager bytes;
    DETAIL::SizedFontDataManager faces{&bytes};
    DETAIL::TrueTypeFont font;

    bool init()
    {
        DETAIL::SizedFontData* face = faces.acquire(DETAIL::SizedFontDataManager::makeKey(kFontId, kPixelSize));
        return face && font.init(face, int32_t(kPixelSize));
    }
    void draw(Picture& target) { font.drawText(target, 0, 0, kWidth, kHeight, kColour, g_line); }
};

// The same line with FreeType rendering every character as it comes.
struct Peer {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    bool init()
    {
        return FT_Init_FreeType(&library) == 0
               && FT_New_Memory_Face(library, g_fontBytes.data(), FT_Long(g_fontBytes.size()), 0, &face) == 0
               && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 && FT_Set_Pixel_Sizes(face, kPixelSize, 0) == 0;
    }
    ~Peer()
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    static int32_t roundAdvance(long v) // 26.6 to pixels, ties to even
    {
        long q = v >= 0 ? v / 64 : -((-v + 63) / 64);
        const long r = v - q * 64;
        if (r > 32 || (r == 32 && (q & 1) != 0)) ++q;
        return int32_t(q);
    }

    void draw(Picture& target)
    {
        int32_t pen = 0;
        for (char16_t c : g_line) {
            if (pen >= kWidth) break;
            if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            const int32_t left = pen + slot->bitmap_left;
            const int32_t top = int32_t(kPixelSize) - slot->bitmap_top;
            for (int32_t r = 0; r < int32_t(bitmap.rows); ++r) {
                const int32_t y = top + r;
                if (y < 0 || y >= kHeight) continue;
                uint32_t* row = target.row(y);
                const uint8_t* coverage = bitmap.buffer + ptrdiff_t(r) * bitmap.pitch;
                for (int32_t col = 0; col < int32_t(bitmap.width); ++col) {
                    const int32_t x = left + col;
                    const uint32_t g = coverage[col];
                    if (g == 0 || x < 0 || x >= kWidth) continue;
                    const uint32_t t = row[x];
                    const uint32_t keep = 256 - g;
                    uint32_t out = g << 24;
                    for (int shift : {0, 8, 16})
                        out |= (((((t >> shift) & 0xFF) * keep + ((kColour >> shift) & 0xFF) * g) >> 8) & 0xFF) << shift;
                    row[x] = out;
                }
            }
            pen += roundAdvance(slot->advance.x);
        }
    }
};

Ours* g_ours = nullptr;
Peer* g_peer = nullptr;

void BM_CachedLine(benchmark::State& state)
{
    Picture target;
    if (!target.resize(kWidth, kHeight, true)) std::abort();
    target.fill(0);
    g_ours->draw(target); // warm: every glyph of the line is in the cache
    uint64_t heapCalls = 0;
    {
        TestSupport::AllocationCounter counter;
        for (auto _ : state) {
            g_ours->draw(target);
            benchmark::DoNotOptimize(target.pixels());
        }
        heapCalls = counter.allocations() + counter.deallocations();
    }
    state.counters["heap_calls_per_line"] = double(heapCalls) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_line.size()));
}

void BM_FreeTypeLine(benchmark::State& state)
{
    Picture target;
    if (!target.resize(kWidth, kHeight, true)) std::abort();
    target.fill(0);
    for (auto _ : state) {
        g_peer->draw(target);
        benchmark::DoNotOptimize(target.pixels());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(g_line.size()));
}

BENCHMARK(BM_CachedLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeLine)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        g_fontBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (g_fontBytes.empty()) {
        std::fprintf(stderr, "DejaVu Sans is missing (fonts-dejavu-core)\n");
        return 1;
    }
    const Hcy::GP::ResourceEntry entries[] = {
        {"TTFd", nullptr, kFontId, g_fontBytes.data(), uint32_t(g_fontBytes.size())}};
    const Hcy::GP::ResourceTable table{entries, 1};
    BenchModule module;
    module.setInstance(&table);

    Ours ours;
    Peer peer;
    if (!ours.init() || !peer.init()) {
        std::fprintf(stderr, "the font does not open\n");
        return 1;
    }
    // The same work: both draw the same pixels.
    Picture a, b;
    if (!a.resize(kWidth, kHeight, true) || !b.resize(kWidth, kHeight, true)) return 1;
    a.fill(0);
    b.fill(0);
    ours.draw(a);
    peer.draw(b);
    if (std::memcmp(a.pixels(), b.pixels(), size_t(kWidth) * kHeight * 4) != 0) {
        std::fprintf(stderr, "the two renderings differ\n");
        return 1;
    }
    g_ours = &ours;
    g_peer = &peer;

    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_CachedLine");
    std::printf("  A 200-character line of DejaVu Sans at 12 pixels:\n");
    reporter.timeRatio("speed-up, FT_Load_Char for every character / cached glyphs", "BM_FreeTypeLine", "BM_CachedLine",
                       Target::atLeast(kTarget), Timing::Cpu);
    reporter.ratio("heap calls per line of the cached renderer", reporter.counterIfRan("BM_CachedLine", "heap_calls_per_line"),
                   Target::atMost(0), Timing::None, "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
