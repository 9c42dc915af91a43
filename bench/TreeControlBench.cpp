// The tree view with 10,000 expanded nodes (100 folders of 99 entries) in
// DejaVu Sans at 12 pixels on a 1920 x 1080 control.
//
// 1. One wheel notch and the paint that follows (the content size
//    recomputed, the rows in view drawn), beside the peer: drawing only the
//    glyphs of the same rows (the "+" a node without an icon shows and its
//    text) at the same places with the same font. Targets:
//    within 1.5x of the peer, and under 4 ms a frame, CPU time.
// 2. Expanding a node of 1,000 children (and collapsing it again, so every
//    iteration expands the same way): under 10 ms, CPU time.
#include "BenchFont.h"
#include "BenchSupport.h"
#include "RatioReporter.h"

#include "libs/gp/String.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
constexpr int32_t kFolders = 100, kPerFolder = 99;
constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Fixture {
    BenchSupport::BenchFont face{0xFFE0E0E0};
    TKL::PictureManager& pictures = face.pictures;
    TKL::FontManager& fonts = face.fonts;
    TKL::TreeControl tree;
    TKL::TreeControl expanding;
    TKL::TreeNode* thousand = nullptr;
    Hcy::UIA::Picture picture;

    bool init()
    {
        if (!face.open()) return false;
        for (TKL::TreeControl* t : {&tree, &expanding}) {
            // The font first: widths are measured with the font they meet.
            t->rowItem().setFontId(1, &fonts);
            if (!t->rowItem().fontRef().get()) return false;
            t->setRowHeight(0);
            t->setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
        }
        int32_t n = 0;
        for (int32_t f = 0; f < kFolders; ++f) {
            TKL::TreeNode* folder = tree.addNode(nullptr, BenchSupport::benchTrackName(n++));
            for (int32_t c = 0; c < kPerFolder; ++c) tree.addNode(folder, BenchSupport::benchTrackName(n++));
            folder->expanded = true;
        }
        tree.invalidate();
        tree.scrollToNode(tree.nodeAtRow(5000), false);
        thousand = expanding.addNode(nullptr, u"thousand");
        for (int32_t c = 0; c < 1000; ++c) expanding.addNode(thousand, BenchSupport::benchTrackName(c));
        return picture.resize(kWidth, kHeight, true);
    }
    ~Fixture()
    {
        for (TKL::TreeControl* t : {&tree, &expanding}) t->rowItem().release(&pictures, &fonts);
    }
};

Fixture* g_fixture = nullptr;

void BM_TreeWheelNotchAndPaint(benchmark::State& state)
{
    TKL::TreeControl& tree = g_fixture->tree;
    Hcy::UIA::WheelEvent wheel;
    wheel.delta = 120;
    for (auto _ : state) {
        wheel.delta = -wheel.delta;
        tree.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        tree.paint(g_fixture->picture);
        benchmark::DoNotOptimize(g_fixture->picture.pixels());
        benchmark::ClobberMemory();
    }
}

// The peer: the texts of the rows in view, drawn where the tree draws them.
void BM_VisibleRowTextsOnly(benchmark::State& state)
{
    TKL::TreeControl& tree = g_fixture->tree;
    TKL::Font* font = tree.rowItem().fontRef().get();
    const Hcy::UIA::Rect view = tree.viewport();
    const int32_t step = tree.rowStep();
    const int32_t first = -tree.offsetY() / step;
    struct Row {
        const Hcy::GP::String* text;
        int32_t x, y;
    };
    std::vector<Row> rows;
    TKL::TreeNode* n = tree.nodeAtRow(first);
    for (int32_t y = view.top + tree.offsetY() + first * step; n && y < view.bottom; y += step, n = tree.nextNode(n))
        rows.push_back(Row{&n->shownText(), view.left + tree.indent() * n->depth(), y + 1});
    const int32_t icon = tree.iconWidth(), gap = tree.iconGap();
    for (auto _ : state) {
        for (const Row& r : rows) {
            font->drawText(g_fixture->picture, r.x + 1, r.y, icon - 2, step, u"+");
            const int32_t x = r.x + icon + gap + 1;
            font->drawText(g_fixture->picture, x, r.y, view.right - x, step, *r.text);
        }
        benchmark::DoNotOptimize(g_fixture->picture.pixels());
        benchmark::ClobberMemory();
    }
}

void BM_ExpandThousandChildren(benchmark::State& state)
{
    TKL::TreeControl& tree = g_fixture->expanding;
    for (auto _ : state) {
        tree.expandNode(g_fixture->thousand);
        tree.collapseNode(g_fixture->thousand);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_TreeWheelNotchAndPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleRowTextsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandThousandChildren)->Unit(benchmark::kMicrosecond);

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
        // The case is what it claims: 10,001 rows (the root shown), the view
        // in the middle of them, a notch that moves and comes back.
        const int32_t before = fixture.tree.offsetY();
        Hcy::UIA::WheelEvent wheel;
        wheel.delta = -120;
        fixture.tree.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        const bool moved = fixture.tree.offsetY() != before;
        wheel.delta = 120;
        fixture.tree.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        if (fixture.tree.rowCount() != kFolders * (kPerFolder + 1) + 1 || !moved || fixture.tree.offsetY() != before) {
            std::fprintf(stderr, "the tree is not the case the benchmark assumes\n");
            Hcy::GP::endRegionPool();
            return 1;
        }
        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_TreeWheelNotchAndPaint");
        reporter.timeRatio("tree wheel notch and paint at 1920 x 1080 / the visible rows' glyphs drawn alone",
                           "BM_TreeWheelNotchAndPaint", "BM_VisibleRowTextsOnly", Target::atMost(1.5), Timing::Cpu);
        reporter.ratio("tree wheel notch and paint, 10,000 expanded nodes",
                       reporter.seconds("BM_TreeWheelNotchAndPaint", Timing::Cpu) * 1e3, Target::below(4.0),
                       Timing::Cpu, " ms");
        reporter.ratio("expanding and collapsing a node of 1,000 children",
                       reporter.seconds("BM_ExpandThousandChildren", Timing::Cpu) * 1e3, Target::below(10.0),
                       Timing::Cpu, " ms");
        benchmark::Shutdown();
        result = reporter.allMet() ? 0 : 2;
    }
    Hcy::GP::endRegionPool();
    return result;
}
