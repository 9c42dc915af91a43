// The simple list with 10,000 rows of 4 columns in DejaVu Sans at 12
// pixels, as a track list dialog would fill it.
//
// 1. A header click that sorts by the title column (press and release on
//    its header cell; the direction turns each click), beside the peer:
//    std::stable_sort of the same 10,000 titles with the same collation
//    (the user's, ignoring case), in the same directions in turn. Target:
//    within 1.5x on CPU time.
// 2. One wheel notch on a 1920 x 1080 list and its paint (the rows it keeps
//    moved, the row uncovered drawn), beside a full repaint of the same
//    list at the same place (every row in view drawn again). Target: the
//    notch at least 3x cheaper, CPU time.
#include "BenchFont.h"
#include "BenchSupport.h"
#include "RatioReporter.h"

#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/ListControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
constexpr int32_t kRows = 10000;
constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Fixture {
    BenchSupport::BenchFont face{0xFFE0E0E0};
    TKL::PictureManager& pictures = face.pictures;
    TKL::FontManager& fonts = face.fonts;
    TKL::ListControl sorting;
    TKL::ListControl scrolling;
    Hcy::UIA::Picture picture;
    std::vector<Hcy::GP::String> titles;

    static void fill(TKL::ListControl& list)
    {
        list.setColumn(0, 600, u"Title");
        list.setColumn(1, 500, u"Artist");
        list.setColumn(2, 120, u"BPM");
        list.setColumn(3, 120, u"Time");
        list.setRowCount(kRows);
        for (int32_t r = 0; r < kRows; ++r) {
            list.setCellText(r, 0, BenchSupport::benchTrackName(r).c_str());
            list.setCellText(r, 1, BenchSupport::benchTrackName(r * 7 + 1).c_str());
            list.setCellText(r, 2, Hcy::GP::toWideString(std::to_string(90 + r % 60) + ".0").c_str());
            list.setCellText(r, 3, Hcy::GP::toWideString(std::to_string(2 + r % 6) + ":" + std::to_string(10 + r % 50)).c_str());
            list.setRowData(r, r);
            if (r % 11 == 0) list.setRowMarked(r, true);
        }
    }

    bool init()
    {
        if (!face.open()) return false;
        for (TKL::ListControl* list : {&sorting, &scrolling}) {
            list->cellPanel().setFontId(1, &fonts);
            list->headerPanel().setFontId(1, &fonts);
            if (!list->cellPanel().currentFont().get()) return false;
            list->setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
            list->setTracksColour(0xFF202428);
            fill(*list);
        }
        for (int32_t r = 0; r < kRows; ++r) titles.push_back(sorting.getCellText(r, 0));
        scrolling.selectRow(4005);
        scrolling.scrollToRow(4000, true);
        scrolling.layout();
        return picture.resize(kWidth, kHeight, true);
    }
    ~Fixture()
    {
        for (TKL::ListControl* list : {&sorting, &scrolling}) {
            list->cellPanel().release(&pictures, &fonts);
            list->headerPanel().release(&pictures, &fonts);
        }
    }
};

Fixture* g_fixture = nullptr;

void clickTitleHeader()
{
    Hcy::UIA::MouseEvent press;
    press.x = 300;
    press.y = 5;
    g_fixture->sorting.handleEvent(Hcy::UIA::EventMouse, &press);
    Hcy::UIA::MouseEvent release = press;
    release.action = Hcy::UIA::MouseUp;
    g_fixture->sorting.handleEvent(Hcy::UIA::EventMouse, &release);
}

void BM_HeaderClickSort(benchmark::State& state)
{
    for (auto _ : state) {
        clickTitleHeader();
        benchmark::ClobberMemory();
    }
}

void BM_StableSortOfTheTitles(benchmark::State& state)
{
    std::vector<Hcy::GP::String> titles = g_fixture->titles;
    int32_t direction = 1;
    for (auto _ : state) {
        std::stable_sort(titles.begin(), titles.end(), [&](const Hcy::GP::String& a, const Hcy::GP::String& b) {
            return Hcy::GP::compareStringsLocale(a.c_str(), b.c_str(), false) * direction < 0;
        });
        direction = -direction;
        benchmark::DoNotOptimize(titles.data());
        benchmark::ClobberMemory();
    }
}

void BM_WheelNotchAndPaint(benchmark::State& state)
{
    TKL::ListControl& list = g_fixture->scrolling;
    Hcy::UIA::WheelEvent wheel;
    wheel.delta = 120;
    for (auto _ : state) {
        // Down and up in turn: the list stays in the middle of its rows.
        wheel.delta = -wheel.delta;
        list.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        list.paint(g_fixture->picture);
        benchmark::DoNotOptimize(g_fixture->picture.pixels());
        benchmark::ClobberMemory();
    }
}

void BM_FullRepaint(benchmark::State& state)
{
    TKL::ListControl& list = g_fixture->scrolling;
    for (auto _ : state) {
        list.invalidate();
        list.paint(g_fixture->picture);
        benchmark::DoNotOptimize(g_fixture->picture.pixels());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_HeaderClickSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortOfTheTitles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelNotchAndPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    int result = 1;
    {
        Fixture fixture;
        if (!fixture.init()) {
            std::fprintf(stderr, "DejaVu Sans (fonts-dejavu-core) is needed\n");
            Hcy::GP::endRegionPool();
            return 1;
        }
        g_fixture = &fixture;
        // The cases do what they claim: a header click sorts the titles as
        // the peer does; a notch moves one row and draws about one row.
        clickTitleHeader();
        std::vector<Hcy::GP::String> sorted = fixture.titles;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Hcy::GP::String& a, const Hcy::GP::String& b) {
            return Hcy::GP::compareStringsLocale(a.c_str(), b.c_str(), false) < 0;
        });
        bool same = true;
        for (int32_t r = 0; r < kRows; ++r) same = same && fixture.sorting.getCellText(r, 0) == sorted[size_t(r)];
        clickTitleHeader(); // back to the direction the measured clicks start with
        clickTitleHeader();
        TKL::ListControl& list = fixture.scrolling;
        list.paint(fixture.picture);
        const uint64_t full = list.rowsPainted();
        const int32_t before = list.offsetY();
        Hcy::UIA::WheelEvent wheel;
        wheel.delta = -120;
        list.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        list.paint(fixture.picture);
        const uint64_t notch = list.rowsPainted() - full;
        wheel.delta = 120;
        list.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        list.paint(fixture.picture);
        if (!same || list.offsetY() != before || notch > 2 || full < 60) {
            std::fprintf(stderr, "the list is not the case the benchmark assumes (sorted %d, %llu rows a page, %llu a notch)\n",
                         int(same), (unsigned long long)full, (unsigned long long)notch);
            Hcy::GP::endRegionPool();
            return 1;
        }
        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_HeaderClickSort");
        std::printf("  %d rows, %llu drawn by a full repaint\n", kRows, (unsigned long long)full);
        reporter.timeRatio("header click sorting 10,000 rows / stable_sort of the titles, same collation",
                           "BM_HeaderClickSort", "BM_StableSortOfTheTitles", Target::atMost(1.5), Timing::Cpu);
        reporter.timeRatio("full repaint at 1920 x 1080 / a wheel notch and its paint", "BM_FullRepaint",
                           "BM_WheelNotchAndPaint", Target::atLeast(3.0), Timing::Cpu);
        benchmark::Shutdown();
        result = reporter.allMet() ? 0 : 2;
    }
    Hcy::GP::endRegionPool();
    return result;
}
