// The deck waveform's paint per GUI tick.
//
// - A scroll frame: the play position advanced by one 20 ms tick at 45
//   pixels per second on a 1024 x 120 waveform whose decoded columns are
//   ready, painted; beside a full re-render of the same waveform in the
//   same run (every column of the window rendered from the same decoded
//   audio by the generator and coloured into a picture): at least 10 times
//   cheaper, and under 2 ms.
// - The same scroll frame with 100,000 cue markers attached (only the
//   visible ones drawn): under 2 ms.
// - One tick of four deck waveforms and four stripes: under 6 ms together.
// - Counted: the columns a scroll frame renders (the columns it moved), and
//   the decoded frames a paint turns into columns while the window fills
//   (at most 50,000).
//
// CPU time of the benchmark thread.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"

#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/GUI/Controls/WaveformAttachedElements.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kBlocks = 60 * kRate / kBlock; // one minute
constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 120;
constexpr double kTick = 0.02;

float sampleAt(uint32_t frame)
{
    const double t = double(frame) / kRate;
    return float((0.2 + 0.7 * std::fabs(std::sin(t * 1.7))) * std::sin(t * 2 * 3.14159265 * 98.0) +
                 0.1 * std::sin(t * 2 * 3.14159265 * 3100.0));
}

// A minute of decoded audio, committed in one-block fills.
StreamBuffer& decodedMinute()
{
    static StreamBuffer* buffer = [] {
        auto* b = new StreamBuffer;
        b->setCapacity(1u << 22);
        b->init(kRate, kBlock, kBlocks, 1.0f);
        std::vector<float> l(kBlock), r(kBlock);
        for (;;) {
            uint32_t first = 0, count = 0;
            b->planFill(first, count, 1, 64);
            if (count == 0) {
                b->clearPlan();
                break;
            }
            for (uint32_t k = 0; k < count; ++k) {
                for (uint32_t j = 0; j < kBlock; ++j) l[j] = r[j] = sampleAt((first + k) * kBlock + j);
                b->writeBlock(first + k, l.data(), r.data());
            }
            b->commitFill(count);
        }
        return b;
    }();
    return *buffer;
}

struct Deck {
    WaveformControl control;
    Hcy::UIA::Picture target;
    double position = 20.0;
    explicit Deck(int32_t top = 0)
    {
        control.setRect(Hcy::UIA::rectOfSize(0, top, kWidth, kHeight));
        control.attachStream(&decodedMinute());
        control.setVerticalMargin(8);
        control.setBackgroundColour(0xFF131414);
        target.resize(kWidth, top + kHeight, true);
        control.setPosition(position);
        // The window fills from the decoded audio within a few paints.
        for (int32_t i = 0; i < 64; ++i) control.paint(target);
    }
    int32_t sinceJump = 1000;
    // One tick on by 20 ms as the deck plays; after 50 s back to 20 s (a
    // jump: the window is drawn again over the next paints). True for a tick
    // that only scrolled on.
    bool tick()
    {
        position += kTick;
        if (position > 50.0) {
            position = 20.0;
            sinceJump = 0;
        }
        control.setPosition(position);
        control.paint(target);
        return ++sinceJump > 40;
    }
};

StripeData overview()
{
    StripeData s;
    s.setDimensions(1024, 64, 2584);
    s.allocate();
    for (int32_t r = 0; r < 1024; ++r)
        for (int32_t b = 0; b < 64; ++b) s.row(r)[b] = {0.02f * float((r + b) % 17), 0.3f, 0.3f, 0.2f};
    return s;
}

void BM_ScrollFrame(benchmark::State& state)
{
    Deck deck;
    uint64_t rendered = 0, computed = 0;
    int64_t ticks = 0;
    for (auto _ : state) {
        const uint64_t r = deck.control.renderedColumns(), c = deck.control.computedColumns();
        if (!deck.tick()) continue;
        rendered += deck.control.renderedColumns() - r;
        computed += deck.control.computedColumns() - c;
        ++ticks;
    }
    state.counters["columns_per_tick"] = double(rendered) / double(std::max<int64_t>(ticks, 1));
    state.counters["computed_per_tick"] = double(computed) / double(std::max<int64_t>(ticks, 1));
}

void BM_ScrollFrameWith100000Cues(benchmark::State& state)
{
    Deck deck;
    // A cue every 60 ms over 100 minutes: some 370 of them in the window.
    for (int32_t i = 0; i < 100000; ++i) {
        auto* marker = new WaveformAttachedPicture(i * 0.06);
        deck.control.addElement(marker, false);
    }
    for (auto _ : state) deck.tick();
}

// The peer: the same window rendered whole from the same decoded audio and
// coloured into a picture of its own.
void BM_FullRender(benchmark::State& state)
{
    Deck deck; // laid out: its columns and colours are the reference
    StreamBuffer& buffer = decodedMinute();
    const int32_t s = deck.control.samplesPerColumn();
    StripeData store;
    store.setDimensions(1024, kHeight, s);
    store.allocate();
    WaveformDataGenerator generator;
    generator.setTarget(&store, float(kRate));
    Hcy::UIA::Picture picture;
    picture.resize(1024, kHeight, true);
    const float base[4] = {0.075f, 0.078f, 0.078f, 1.0f};
    double position = 20.0;
    for (auto _ : state) {
        position += kTick;
        if (position > 50.0) position = 20.0;
        const int64_t first = int64_t(position * kRate) - int64_t(kWidth / 2) * s;
        generator.renderColumns(buffer.ringLeft(), buffer.ringRight(), int32_t(first), int32_t(buffer.capacity() - 1),
                                0, kWidth);
        for (int32_t x = 0; x < kWidth; ++x) {
            const StripeEntry* column = store.row(x);
            for (int32_t y = 0; y < kHeight; ++y)
                picture.row(y)[x] = deck.control.cellColour(column[y], &WaveformControl::colourMap3, 0, base);
        }
        benchmark::DoNotOptimize(picture.pixels());
    }
}

void BM_FourDecksAndFourStripes(benchmark::State& state)
{
    std::vector<std::unique_ptr<Deck>> decks;
    for (int32_t i = 0; i < 4; ++i) decks.push_back(std::make_unique<Deck>());
    std::vector<std::unique_ptr<WaveformControl>> stripes;
    Hcy::UIA::Picture stripePicture;
    stripePicture.resize(kWidth, 40, true);
    const StripeData data = overview();
    for (int32_t i = 0; i < 4; ++i) {
        auto c = std::make_unique<WaveformControl>();
        c->setRect(Hcy::UIA::rectOfSize(0, 0, kWidth, 40));
        c->setStripe(data, 180.0f);
        c->setOverlayColour(0x96000000);
        c->paint(stripePicture);
        stripes.push_back(std::move(c));
    }
    double position = 20.0;
    for (auto _ : state) {
        for (auto& d : decks) d->tick();
        position += kTick;
        for (auto& c : stripes) {
            c->setPosition(position);
            c->paint(stripePicture);
        }
    }
}

// The decoded frames the first paints of an empty window turn into columns.
double largestFillPaint()
{
    WaveformControl control;
    control.setRect(Hcy::UIA::rectOfSize(0, 0, kWidth, kHeight));
    control.attachStream(&decodedMinute());
    control.setPosition(20.0);
    Hcy::UIA::Picture picture;
    picture.resize(kWidth, kHeight, true);
    uint64_t largest = 0;
    for (int32_t i = 0; i < 64; ++i) {
        control.paint(picture);
        largest = std::max(largest, control.decodedFramesLastPaint());
    }
    return double(largest);
}

} // namespace

BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_ScrollFrameWith100000Cues)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_FullRender)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_FourDecksAndFourStripes)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    const double fill = largestFillPaint();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ScrollFrame");
    std::printf("  a %d x %d waveform at 45 px/s (980 frames per column), one 20 ms tick per frame\n", kWidth, kHeight);
    reporter.ratio("scroll frame, seconds", reporter.seconds("BM_ScrollFrame", Timing::Cpu), Target::below(0.002),
                   Timing::Cpu, " s");
    reporter.speedUp("scroll frame: how many times cheaper than a full re-render of the same waveform",
                     "BM_ScrollFrame", "BM_FullRender", Target::atLeast(10.0), Timing::Cpu);
    reporter.ratio("scroll frame with 100,000 cue markers, seconds",
                   reporter.seconds("BM_ScrollFrameWith100000Cues", Timing::Cpu), Target::below(0.002), Timing::Cpu,
                   " s");
    reporter.ratio("four deck waveforms and four stripes per tick, seconds",
                   reporter.seconds("BM_FourDecksAndFourStripes", Timing::Cpu), Target::below(0.006), Timing::Cpu,
                   " s");
    reporter.ratio("columns rendered per scroll tick (the columns moved: 0.9 per tick)",
                   reporter.counter("BM_ScrollFrame", "columns_per_tick"), Target::atMost(0.91), Timing::None, "",
                   "computed (from the overview, then from the audio) per tick: " +
                       RatioReporter::format(reporter.counter("BM_ScrollFrame", "computed_per_tick")));
    reporter.ratio("decoded frames turned into columns by one paint while the window fills", fill,
                   Target::atMost(double(WaveformControl::kFramesPerPaint)), Timing::None, "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
