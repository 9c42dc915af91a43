// Eliding the cells of a list as a paint does: 10,000 track titles of 8 to
// 90 characters, each shortened to a 150-pixel column with the ellipsis "~"
// at the end (mode 0), in DejaVu Sans at 12 pixels.
//
// Peers, in the same run, over the same texts and font:
//   measure only   one width measurement per text, the least any elision
//                  must do to learn whether a text fits;
//   shrink-by-one  the plain way: drop the last character, append "~",
//                  measure, until it fits, building every candidate.
// All three agree on every text (checked before the run). CPU time per
// paint of 10,000 cells; the summary gives microseconds per text and the
// allocations per text of ours (only the shortened results may allocate).
#include "BenchFont.h"
#include "BenchSupport.h"

#include "libs/tkl/Font.h"
#include "libs/tkl/TextItem.h"
#include "libs/uia/Application.h"
#include "tests/support/AllocationCounter.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
constexpr int kCells = 10000;
constexpr int32_t kColumn = 150;

std::vector<std::u16string> cellTexts()
{
    const char16_t* words[] = {u"Deep", u"House", u"Mix", u"(Original", u"Mix)", u"Sunrise", u"feat.", u"Nova",
                               u"Extended", u"Remix", u"Bassline", u"Groove", u"124", u"BPM", u"Night", u"Drive"};
    std::mt19937 random(64);
    std::vector<std::u16string> out;
    for (int i = 0; i < kCells; ++i) {
        std::u16string text;
        const size_t length = std::uniform_int_distribution<size_t>(8, 90)(random);
        while (text.size() < length) {
            if (!text.empty()) text += u' ';
            text += words[random() % std::size(words)];
        }
        text.resize(length);
        out.push_back(text);
    }
    return out;
}

const std::vector<std::u16string> g_cells = cellTexts();

struct Fixture {
    BenchSupport::BenchFont face;
    TKL::PictureManager& pictures = face.pictures;
    TKL::FontManager& fonts = face.fonts;
    TKL::DETAIL::TextItem item;

    bool init()
    {
        if (!face.open()) return false;
        item.setFontId(1, &fonts);
        item.setEllipsis(u"~");
        return item.currentFont().get() != nullptr;
    }
    ~Fixture()
    {
        item.release(&fonts);
    }
};

Fixture* g_fixture = nullptr;

const TKL::Font& font() { return *g_fixture->item.currentFont().get(); }

// The plain way, building and measuring every candidate.
std::u16string shrinkByOne(const std::u16string& text)
{
    if (font().measureText(text) <= kColumn) return text;
    const int32_t ellipsis = font().measureText(u"~");
    if (ellipsis > kColumn) return {};
    std::u16string candidate = text;
    while (!candidate.empty()) {
        candidate.pop_back();
        if (font().measureText(candidate + u"~") <= kColumn) return candidate + u"~";
    }
    return u"~";
}

void BM_ElideCells(benchmark::State& state)
{
    Hcy::GP::String out;
    int64_t shortened = 0;
    for (auto _ : state) {
        shortened = 0;
        for (const std::u16string& cell : g_cells) {
            // As a paint draws a cell: the shortened text, or the cell itself.
            if (g_fixture->item.elideInto(cell, kColumn, out)) ++shortened;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["shortened"] = double(shortened);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}

void BM_MeasureOnly(benchmark::State& state)
{
    int64_t tooWide = 0;
    for (auto _ : state) {
        tooWide = 0;
        for (const std::u16string& cell : g_cells) tooWide += font().measureText(cell) > kColumn;
        benchmark::DoNotOptimize(tooWide);
    }
    state.counters["shortened"] = double(tooWide);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}

void BM_ShrinkByOne(benchmark::State& state)
{
    for (auto _ : state) {
        for (const std::u16string& cell : g_cells) {
            std::u16string out = shrinkByOne(cell);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
}

BENCHMARK(BM_ElideCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShrinkByOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Fixture fixture;
    if (!fixture.init()) {
        std::fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is needed\n");
        return 1;
    }
    g_fixture = &fixture;
    // The same results, and the allocations of one paint (the glyphs are
    // rendered once, by the check, before counting).
    int shortened = 0;
    for (const std::u16string& cell : g_cells) {
        const std::u16string ours = fixture.item.elide(cell, kColumn);
        if (ours != shrinkByOne(cell)) {
            std::fprintf(stderr, "the elisions disagree on a cell\n");
            return 1;
        }
        shortened += ours != cell;
    }
    uint64_t allocations = 0;
    {
        Hcy::GP::String out;
        TestSupport::AllocationCounter counter;
        for (const std::u16string& cell : g_cells) fixture.item.elideInto(cell, kColumn, out);
        allocations = counter.allocations();
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ElideCells");
    const double ours = reporter.cpuSeconds("BM_ElideCells");
    std::printf("  eliding %d cells (%d shortened): %.3f us per text (CPU)\n", kCells, shortened, ours * 1e6 / kCells);
    reporter.timeRatio("eliding / measuring each text once (the floor)", "BM_ElideCells", "BM_MeasureOnly",
                       Target::reported(), Timing::Cpu);
    reporter.timeRatio("eliding / shrink-by-one", "BM_ElideCells", "BM_ShrinkByOne", Target::below(1.0), Timing::Cpu);
    reporter.ratio("allocations per paint, per shortened result", shortened > 0 ? double(allocations) / shortened : 0.0,
                   Target::atMost(1.0), Timing::None, "",
                   std::to_string(allocations) + " allocations for " + std::to_string(shortened) + " shortened results");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
