// A mixer under MIDI: a form of 64 vertical faders (20 x 200 each, an
// opaque track panel, a 20 x 12 handle picture) whose every fader moves a
// few pixels each tick. One tick: the 64 new positions set and the form's
// changes painted: the form's list of dirty rectangles taken and each
// rectangle painted (each fader gives only the rectangle of its old and new
// handle, so the list holds 64 rectangles apart).
//
// Peer, in the same binary and run: the least such a tick can cost,
// repainting the same 64 old-and-new handle areas by hand: the track colour
// filled and the handle picture blitted, with no form, no controls, no
// region. Also reported: the same ticks painted through the form's repaint
// region (the list turned into one banded region, which cuts the handles'
// rectangles apart at every other handle's edges), and composed by a
// window's form manager (which takes that region and paints a region of more
// than 200 rectangles as its bounding rectangle). Before timing, 200 ticks painted incrementally are compared pixel
// by pixel with the whole form painted anew: they must be the same.
// Target: a tick within 2x of the peer (CPU time per tick, medians).
#include "BenchSupport.h"

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

namespace TKL = Hcy::TKL;
using Hcy::UIA::Rect;

constexpr int kFaders = 64;
constexpr int32_t kFaderWidth = 20, kFaderHeight = 200, kHandleHeight = 12;
constexpr int32_t kWidth = kFaders * kFaderWidth, kHeight = kFaderHeight;
constexpr uint32_t kTrack = 0xFF202428, kHandlePicture = 40;

class BenchModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

void u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// An uncompressed 32-bit TGA of the handle: a light cap with a dark line.
std::vector<uint8_t> handleTga()
{
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.push_back(uint8_t(kFaderWidth)), out.push_back(0);
    out.push_back(uint8_t(kHandleHeight)), out.push_back(0);
    out.push_back(32), out.push_back(0x28); // top-down, 8 alpha bits
    for (int32_t y = 0; y < kHandleHeight; ++y)
        for (int32_t x = 0; x < kFaderWidth; ++x) {
            const uint8_t v = y == kHandleHeight / 2 ? 0x20 : uint8_t(0xC0 + y * 4);
            out.insert(out.end(), {v, v, uint8_t(v + 8), 0xFF});
        }
    return out;
}

// The position of fader i at tick t: a slow wave, a few pixels a tick.
float positionAt(int i, uint64_t t) { return 0.5f + 0.45f * std::sin(float(t) * 0.05f + float(i) * 0.3f); }

struct Mixer {
    std::vector<uint8_t> tga = handleTga(), pm, fm;
    std::vector<Hcy::GP::ResourceEntry> entries;
    Hcy::GP::ResourceTable table{};
    BenchModule module;
    TKL::ResourceManager resources;
    TKL::Form form;
    TKL::FormManager windowForms;
    std::vector<TKL::SelectorControl*> faders;
    Hcy::UIA::Picture picture;
    uint64_t tick = 0;

    bool init()
    {
        u32(pm, 3), u32(pm, 0); // empty picture and font indexes
        u32(fm, 3), u32(fm, 0);
        entries = {{"PICTURE", nullptr, kHandlePicture, tga.data(), uint32_t(tga.size())},
                   {"PM", nullptr, 1, pm.data(), uint32_t(pm.size())},
                   {"FM", nullptr, 1, fm.data(), uint32_t(fm.size())}};
        table = Hcy::GP::ResourceTable{entries.data(), uint32_t(entries.size())};
        module.setInstance(&table);
        if (!resources.init(1, 1)) return false;
        form.setResourceManager(&resources);
        form.setSize(TKL::Size{kWidth, kHeight});
        form.setBackgroundColour(0xFF000000);
        for (int i = 0; i < kFaders; ++i) {
            auto fader = std::make_unique<TKL::SelectorControl>(TKL::SelectorControl::FactoryMade{}, "Selector");
            fader->setId(i + 1);
            fader->setRect(Rect{i * kFaderWidth, 0, (i + 1) * kFaderWidth, kFaderHeight});
            fader->panel().setType(TKL::TextPanelColour);
            fader->panel().setColour(kTrack);
            fader->setTransparent(false);
            fader->setStepCount(1000);
            fader->setPictureId(kHandlePicture);
            fader->setNormalizedPosition(positionAt(i, 0));
            faders.push_back(static_cast<TKL::SelectorControl*>(form.addControl(std::move(fader))));
            faders.back()->setEnabled(true);
            faders.back()->setVisible(true);
        }
        if (!faders.front()->picture()) return false;
        picture.resize(kWidth, kHeight, true);
        picture.fill(0);
        windowForms.addForm(&form, 0, 0, kWidth, kHeight, true);
        windowForms.paintInto(picture, false);
        return true;
    }
    ~Mixer() { windowForms.removeAllForms(); }
    // The form's changes painted: its dirty rectangles taken and painted;
    // through its repaint region; through the window's form manager, as a
    // window's tick composes them.
    enum class Path { Rects, Region, Window } path = Path::Rects;
    TKL::DirtyRectList dirtyRects;
    void repaint()
    {
        switch (path) {
        case Path::Window: windowForms.paintInto(picture, true); return;
        case Path::Region: {
            Hcy::GP::UpdateRegion dirty;
            if (form.getRepaintRegion(dirty)) form.paintTo(picture, dirty);
            return;
        }
        case Path::Rects:
            if (form.takeDirtyRects(dirtyRects)) form.paintRects(picture, dirtyRects);
            return;
        }
    }
    void step()
    {
        ++tick;
        for (int i = 0; i < kFaders; ++i) faders[size_t(i)]->setNormalizedPosition(positionAt(i, tick));
        repaint();
    }
};

// The peer: the handles painted by hand where they were and where they go.
struct HandBlits {
    Hcy::UIA::Picture picture, handle;
    std::vector<int32_t> tops;
    uint64_t tick = 0;

    static int32_t topFor(float p)
    {
        const int32_t free = kFaderHeight - kHandleHeight;
        return free - int32_t(float(free - 1) * p);
    }
    void init(const Hcy::UIA::Picture& handlePicture)
    {
        handlePicture.copyTo(0, 0, kFaderWidth, kHandleHeight, handle);
        picture.resize(kWidth, kHeight, true);
        picture.fill(kTrack);
        for (int i = 0; i < kFaders; ++i) tops.push_back(topFor(positionAt(i, 0)));
    }
    void step()
    {
        ++tick;
        for (int i = 0; i < kFaders; ++i) {
            const int32_t top = topFor(positionAt(i, tick));
            const int32_t old = tops[size_t(i)];
            if (top == old) continue;
            const int32_t x = i * kFaderWidth;
            const int32_t from = std::min(top, old), to = std::max(top, old) + kHandleHeight;
            picture.fillRect(x, from, kFaderWidth, to - from, kTrack);
            picture.blit(x, top, kFaderWidth, kHandleHeight, handle, 0, 0);
            tops[size_t(i)] = top;
        }
    }
};

Mixer* g_mixer = nullptr;

void BM_FormOfFadersTick(benchmark::State& state)
{
    Mixer& mixer = *g_mixer;
    for (auto _ : state) mixer.step();
}

// The same ticks composed by a window's form manager, which paints a region
// of more than 200 rectangles as its bounds.
void BM_WindowTick(benchmark::State& state)
{
    Mixer& mixer = *g_mixer;
    mixer.path = Mixer::Path::Window;
    for (auto _ : state) mixer.step();
    mixer.path = Mixer::Path::Rects;
}

// The same ticks through the form's repaint region.
void BM_FormRegionTick(benchmark::State& state)
{
    Mixer& mixer = *g_mixer;
    mixer.path = Mixer::Path::Region;
    for (auto _ : state) mixer.step();
    mixer.path = Mixer::Path::Rects;
}

void BM_HandBlitsTick(benchmark::State& state)
{
    HandBlits peer;
    peer.init(*g_mixer->faders.front()->picture());
    for (auto _ : state) peer.step();
    benchmark::DoNotOptimize(peer.picture.pixels());
}

BENCHMARK(BM_FormOfFadersTick)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_WindowTick)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_FormRegionTick)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_HandBlitsTick)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// 200 incremental ticks against the whole form painted anew.
int64_t differingPixels(Mixer& mixer)
{
    for (int i = 0; i < 200; ++i) mixer.step();
    Hcy::UIA::Picture whole;
    whole.resize(kWidth, kHeight, true);
    whole.fill(0);
    Hcy::GP::UpdateRegion all(Hcy::GP::RegionRect{0, 0, kWidth, kHeight});
    mixer.form.paintTo(whole, all);
    int64_t differing = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) differing += mixer.picture.pixel(x, y) != whole.pixel(x, y);
    return differing;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!TKL::initToolkit(TKL::kTKLInterfaceVersion, TKL::kTKLLibraryVersion)) return 1;
    int64_t differing = -1;
    RatioReporter reporter;
    {
        auto mixer = std::make_unique<Mixer>();
        if (!mixer->init()) {
            std::fprintf(stderr, "the faders' form could not be set up\n");
            return 1;
        }
        differing = differingPixels(*mixer);
        g_mixer = mixer.get();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_mixer = nullptr;
    }
    BenchSupport::printSummaryHeading(reporter, "BM_HandBlitsTick");
    std::printf("  %d faders of %d x %d, handle %d x %d, every fader moved each tick\n", kFaders, kFaderWidth,
                kFaderHeight, kFaderWidth, kHandleHeight);
    reporter.ratio("pixels of 200 incremental ticks that differ from the whole form painted anew", double(differing),
                   Target::atMost(0), Timing::None, "");
    reporter.timeRatio("a tick of the form of faders against the hand-painted handles", "BM_FormOfFadersTick",
                       "BM_HandBlitsTick", Target::atMost(2.0), Timing::Cpu);
    reporter.timeRatio("the same ticks through the form's repaint region against the hand-painted handles",
                       "BM_FormRegionTick", "BM_HandBlitsTick", Target::reported(), Timing::Cpu);
    reporter.timeRatio("the same ticks composed by a window's form manager against the hand-painted handles",
                       "BM_WindowTick", "BM_HandBlitsTick", Target::reported(), Timing::Cpu);
    TKL::exitToolkit();
    benchmark::Shutdown();
    if (differing != 0) return 1;
    return reporter.allMet() ? 0 : 2;
}
