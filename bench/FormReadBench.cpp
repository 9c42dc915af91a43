// Reading a form resource of 500 labels (each with a rectangle, an anchor,
// a tooltip, a coloured text panel and a caption of its own) into a form,
// against reading the same bytes field by field through the same typed
// stream without making anything: the cost of the factory, the controls,
// the text items (translation lookup, line count) and the sorted control
// list over the bare parse. The form is written by the form writer once;
// both cases read it from memory. Target: the form read within 10 times the
// raw read (CPU time per form).
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::TKL;

namespace {

constexpr int kLabels = 500;

// The form's bytes, as the writer writes them.
const std::vector<unsigned char>& formBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        Form form;
        form.setSize(Size{1280, 800});
        form.setTooltip(u"Deck");
        for (int i = 0; i < kLabels; ++i) {
            auto label = std::make_unique<LabelControl>();
            label->setId(i + 1);
            label->setRect(Hcy::UIA::Rect{i % 40 * 30, i / 40 * 20, i % 40 * 30 + 28, i / 40 * 20 + 18});
            label->setAnchor(uint32_t(i % 4));
            label->setTooltip(Hcy::GP::W("Tooltip " + std::to_string(i)));
            label->setTextString(Hcy::GP::W("Caption " + std::to_string(i)));
            label->setColour(0xFF000000u | uint32_t(i));
            form.addControl(std::move(label));
        }
        Hcy::GP::MemoryStream stream;
        stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 65536);
        if (!form.write(stream)) std::abort();
        const unsigned char* data = stream.memory().data();
        return std::vector<unsigned char>(data, data + stream.memory().position());
    }();
    return bytes;
}

void setItems(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kLabels);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(formBytes().size()));
}

void BM_FormRead(benchmark::State& state)
{
    std::vector<unsigned char> bytes = formBytes();
    for (auto _ : state) {
        Hcy::GP::MemoryStream stream;
        stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        Form form;
        if (!form.read(stream) || form.controlCount() != size_t(kLabels)) state.SkipWithError("form read");
        benchmark::DoNotOptimize(form.controls().data());
    }
    setItems(state);
}

// Every field of the same bytes, through the typed stream, summed.
int64_t readRaw(Hcy::GP::Stream& s)
{
    int64_t sum = 0;
    auto panel = [&] {
        for (int i = 0; i < 5; ++i) sum += s.readInt32(); // version, type, colour, reference
    };
    sum += s.readInt32();
    panel();
    sum += s.readInt32() + s.readInt32();
    sum += s.readInt8();
    sum += int64_t(s.readNarrowString().size());
    const int32_t count = s.readInt32();
    for (int32_t i = 0; i < count; ++i) {
        sum += s.readInt32() + s.readInt32();                                  // marker, key
        sum += int64_t(s.readNarrowString().size() + s.readNarrowString().size()); // names
        for (int k = 0; k < 5; ++k) sum += s.readInt32();                      // version, edges
        sum += s.readInt8();
        sum += s.readInt32() + s.readInt32();                                  // anchor, layer
        sum += int64_t(s.readNarrowString().size());                           // tooltip
        sum += s.readInt32();                                                  // label part version
        sum += s.readInt32();                                                  // text panel version
        panel();
        for (int k = 0; k < 5; ++k) sum += s.readInt32();                      // text item, font, alignments
        sum += int64_t(s.readNarrowString().size());                           // caption
        for (int k = 0; k < 5; ++k) sum += s.readInt32();                      // margins, frame
    }
    if (s.storage()->hasFailed()) std::abort();
    return sum;
}

void BM_RawStreamRead(benchmark::State& state)
{
    std::vector<unsigned char> bytes = formBytes();
    for (auto _ : state) {
        Hcy::GP::MemoryStream stream;
        stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        benchmark::DoNotOptimize(readRaw(stream));
    }
    setItems(state);
}

BENCHMARK(BM_FormRead)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_RawStreamRead)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    formBytes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_FormRead");
    reporter.timeRatio("form of " + std::to_string(kLabels) + " labels (" + std::to_string(formBytes().size()) +
                           " bytes) read into a form / read field by field through the same stream",
                       "BM_FormRead", "BM_RawStreamRead", Target::atMost(10.0), Timing::Cpu);
    exitToolkit();
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
