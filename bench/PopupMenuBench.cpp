// Opening a drawn popup menu of 2,000 entries and painting it the first
// time, against painting the same 2,000 captions as text lines with the
// same font (the program's menu font 54, DejaVu Sans at 12 pixels, from the
// program's own resources) in the same binary: the menu measures every
// caption to size itself, lays out (a scroll bar: 2,000 rows do not fit a
// 1024 x 768 form) and paints its body and the rows that show; the peer
// draws every caption once into a picture tall enough for all of them.
// Target: open + first paint at most 1.5 times the peer (CPU time, medians).
// Also reported: a menu of 100,000 entries opened and painted (the same
// work grown fifty times; no target, it must not stall).

#include "bench/BenchSupport.h"

#include "libs/gp/Resources.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::TKL;

namespace {

constexpr uint32_t kMenuFont = 54;
constexpr int32_t kEntries = 2000;
constexpr double kTarget = 1.5;

class BenchModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

Hcy::GP::String caption(int32_t i)
{
    const std::string text = "Track " + std::to_string(i) + " - The quick brown fox (124.00 BPM)";
    return Hcy::GP::String(text.begin(), text.end());
}

struct Scene {
    ResourceManager resources;
    std::unique_ptr<Form> form;
    PopupMenu* menu = nullptr;
    Hcy::UIA::Picture picture;
    bool ready = false;

    explicit Scene(int32_t entries)
    {
        if (!resources.init(1, 1)) return;
        form = std::make_unique<Form>();
        form->setResourceManager(&resources);
        form->setSize(Size{1024, 768});
        form->updateBackground();
        auto made = std::make_unique<PopupMenu>();
        made->setId(1);
        menu = static_cast<PopupMenu*>(form->addControl(std::move(made)));
        for (int32_t i = 0; i < entries; ++i) menu->addItem(caption(i), {}, 1000 + i);
        picture.resize(1024, 768, true);
        ready = menu->rowHeight() > 12 && form->getFontManager() != nullptr;
    }
    ~Scene()
    {
        form.reset();
        resources.release();
    }
    void openAndPaint()
    {
        menu->popup(10, 10);
        menu->paint(picture);
        menu->closeAll();
    }
};

Scene* g_menu = nullptr;
Scene* g_big = nullptr;

void BM_MenuOpenAndFirstPaint(benchmark::State& state)
{
    for (auto _ : state) g_menu->openAndPaint();
    state.counters["rows_shown"] = double(g_menu->menu->contentRect().height() / g_menu->menu->rowHeight());
}

// The peer: the same captions, each drawn once as a line of its own.
void BM_TextLines(benchmark::State& state)
{
    Font* font = g_menu->form->getFontManager()->acquire(kMenuFont);
    const int32_t line = font ? font->lineHeight() : 14;
    Hcy::UIA::Picture lines;
    lines.resize(400, line * kEntries, true);
    std::vector<Hcy::GP::String> captions;
    for (int32_t i = 0; i < kEntries; ++i) captions.push_back(caption(i));
    for (auto _ : state) {
        for (int32_t i = 0; i < kEntries; ++i) font->drawText(lines, 8, i * line, 392, line, captions[size_t(i)]);
        benchmark::DoNotOptimize(lines.pixel(10, 10));
    }
    g_menu->form->getFontManager()->release(kMenuFont);
}

void BM_HundredThousandEntries(benchmark::State& state)
{
    for (auto _ : state) g_big->openAndPaint();
}

BENCHMARK(BM_MenuOpenAndFirstPaint)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TextLines)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_HundredThousandEntries)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchModule module;
    module.setInstance(&Hcy::GP::programResources());
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    PopupMenu::Style style;
    style.fontId = kMenuFont;
    style.highlightText = true;
    PopupMenu::setDefaultStyle(style);
    int status = 0;
    {
        Scene menu(kEntries), big(100000);
        if (!menu.ready || !big.ready) {
            std::fprintf(stderr, "the program's menu font %u could not be loaded\n", kMenuFont);
            status = 1;
        } else {
            g_menu = &menu;
            g_big = &big;
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            BenchSupport::printSummaryHeading(reporter, "BM_TextLines");
            reporter.timeRatio("open + first paint of a menu of 2,000 entries / 2,000 text lines in the same font",
                               "BM_MenuOpenAndFirstPaint", "BM_TextLines", Target::atMost(kTarget), Timing::Cpu);
            reporter.ratio("open + first paint of a menu of 100,000 entries",
                           reporter.secondsIfRan("BM_HundredThousandEntries", Timing::Cpu) * 1000.0,
                           Target::reported(), Timing::Cpu, " ms");
            status = reporter.allMet() ? 0 : 2;
        }
        g_menu = g_big = nullptr;
    }
    exitToolkit();
    module.setInstance(nullptr);
    benchmark::Shutdown();
    return status;
}
