// Auto-sizing a column of the generic list ("List2") over 100,000 rows of
// track titles (8 to 90 characters) in DejaVu Sans at 12 pixels:
//   - the first time, every cell measured: against measuring the same
//     strings with the font directly, taking their widest (the floor of any
//     auto-size). Target: within 1.2x of the peer (CPU time).
//   - again with nothing changed: the widest text is kept per column.
//     Target: under 1 ms (CPU time).
// Both give the same width before either is timed.
#include "BenchFont.h"
#include "BenchSupport.h"
#include "bench/RatioReporter.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/ListControl2.h"
#include "libs/uia/Application.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
// Compares a list's own search for its preferred column width with a plain loop over the same
// strings and font, then times the repeated query. One Fixture owns the font, the list and the
// strings; main builds it, checks that both ways agree and publishes it through a global pointer
// for the benchmarks. The region pool is started before the fixture exists, and the pointer has to
// be set before the benchmarks run.
constexpr int kRows = 100000;

std::vector<std::u16string> titles()
{
    const char16_t* words[] = {u"Deep", u"House", u"Mix", u"(Original", u"Mix)", u"Sunrise", u"feat.", u"Nova",
                               u"Extended", u"Remix", u"Bassline", u"Groove", u"124", u"BPM", u"Night", u"Drive"};
    // The fixed seed and the plain modulo give the same titles on every run, so timings compare
    // like with like.
    std::mt19937 random(133);
    std::vector<std::u16string> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // The remainder is 0 to 82, hence lengths of 8 to 90.
        const size_t length = 8 + random() % 83;
        std::u16string text;
        while (text.size() < length) {
            if (!text.empty()) text += u' ';
            text += words[random() % std::size(words)];
        }
        // The loop stops at or past the wanted length, so this only ever cuts: for length 8,
        // "Sunrise Mix" becomes "Sunrise " with its trailing space.
        text.resize(length);
        out.push_back(std::move(text));
    }
    return out;
}

// The order of the members matters: pictures and fonts refer into face, and face, declared first,
// is destroyed last, after the list that uses its fonts.
struct Fixture {
    BenchSupport::BenchFont face;
    TKL::PictureManager& pictures = face.pictures;
    TKL::FontManager& fonts = face.fonts;
    TKL::ListControl2 list;
    std::vector<std::u16string> texts = titles();

    // The font has to be open before the cell item can take it. Returns false when it is not
    // available, and direct() may be used only after a true result.
    bool init()
    {
        if (!face.open()) return false;
        list.cellItem().setFontId(1, &fonts);
        list.setColumnCount(2);
        for (const std::u16string& text : texts) list.appendRow()->setCellText(0, Hcy::GP::String(text), 2);
        // Reported once after all rows are in, not once per row.
        list.cellsChanged();
        return font() != nullptr;
    }
    // The cast lets const callers reach cellItem(); the font is only looked up, not changed.
    const TKL::Font* font() const { return const_cast<TKL::ListControl2&>(list).cellItem().fontRef().get(); }
    // Text widths alone, without cell margins: widths of 310, 545 and 120 give 545, and no strings
    // at all give 0.
    int32_t direct() const
    {
        const TKL::Font& f = *font();
        int32_t widest = 0;
        for (const std::u16string& text : texts) widest = std::max(widest, f.measureText(text));
        return widest;
    }
    ~Fixture()
    {
        // Runs in the destructor body, while the managers inside face are still alive.
        list.cellItem().release(&pictures, &fonts);
    }
};

// Not an owner: it points at main's local fixture, because benchmark functions receive nothing but
// their state.
Fixture* g_fixture = nullptr;

void BM_AutoSizeFirstTime(benchmark::State& state)
{
    for (auto _ : state) {
        // Drops the kept width so that each pass measures all the cells; without it only the first
        // pass would.
        g_fixture->list.invalidatePreferredWidths();
        benchmark::DoNotOptimize(g_fixture->list.getPreferredColumnWidth(0));
    }
}

void BM_MeasureWithTheFont(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(g_fixture->direct());
}

void BM_AutoSizeUnchanged(benchmark::State& state)
{
    // Fills the kept width before the timing, whichever benchmark ran before and left it invalid.
    g_fixture->list.getPreferredColumnWidth(0);
    for (auto _ : state) benchmark::DoNotOptimize(g_fixture->list.getPreferredColumnWidth(0));
}

BENCHMARK(BM_AutoSizeFirstTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureWithTheFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoSizeUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    {
        Fixture fixture;
        if (!fixture.init()) {
            std::fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is needed\n");
            return 1;
        }
        g_fixture = &fixture;
        // The list's width includes the cell margins and direct() does not, so a 545-pixel text
        // with margins of 3 and 3 must give 551.
        const int32_t margins = fixture.list.cellItem().leftMargin() + fixture.list.cellItem().rightMargin();
        if (fixture.list.getPreferredColumnWidth(0) != fixture.direct() + margins) {
            std::fprintf(stderr, "the list's auto-size differs from the widest text measured directly\n");
            return 1;
        }
        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_AutoSizeFirstTime");
        reporter.timeRatio("auto-size of 100,000 rows / the same strings measured with the font",
                           "BM_AutoSizeFirstTime", "BM_MeasureWithTheFont", Target::atMost(1.2), Timing::Cpu);
        // Seconds become milliseconds here: 0.0004 s is reported as 0.4 and meets the target.
        reporter.ratio("auto-size again, nothing changed, ms",
                       reporter.seconds("BM_AutoSizeUnchanged", Timing::Cpu) * 1e3, Target::below(1.0), Timing::Cpu,
                       "ms");
        benchmark::Shutdown();
        g_fixture = nullptr;
        const bool met = reporter.allMet();
        Hcy::GP::endRegionPool();
        // 2 means a target was missed, as distinct from 1 for a setup that failed.
        return met ? 0 : 2;
    }
}
