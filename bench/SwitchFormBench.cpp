// A form of 745 switches (the count of a full skin, in its mix of click
// modes), each with a rectangle, a tooltip, a coloured panel and a caption,
// read from the form writer's bytes and painted once into a 1280 x 800
// picture, against the same form with 745 labels in place of the switches
// in the same binary: what the switch's larger record and its frame logic
// cost over the plainest captioned control. Target: within 2 times the
// labels (CPU time per form read and painted, medians).
#include "bench/BenchSupport.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::TKL;

namespace {

constexpr int kControls = 745;
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

Hcy::UIA::Rect cell(int i)
{
    const int32_t x = i % 40 * 32, y = i / 40 * 40;
    return Hcy::UIA::Rect{x, y, x + 30, y + 36};
}

// The modes of a full skin's switches: 363 press, 195 press and release,
// 180 release inside, 7 raw.
uint32_t modeOf(int i)
{
    if (i < 363) return SwitchControl::ModePress;
    if (i < 558) return SwitchControl::ModePressAndRelease;
    if (i < 738) return SwitchControl::ModeReleaseInside;
    return SwitchControl::ModeRaw;
}

std::vector<unsigned char> written(const Form& form)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 65536);
    if (!form.write(stream)) std::abort();
    const unsigned char* data = stream.memory().data();
    return std::vector<unsigned char>(data, data + stream.memory().position());
}

const std::vector<unsigned char>& switchForm()
{
    static const std::vector<unsigned char> bytes = [] {
        Form form;
        form.setSize(Size{kWidth, kHeight});
        for (int i = 0; i < kControls; ++i) {
            auto made = std::make_unique<SwitchControl>();
            made->setId(i + 1);
            made->setRect(cell(i));
            made->setTooltip(Hcy::GP::W("Tooltip " + std::to_string(i)));
            made->setTextString(Hcy::GP::W("Caption " + std::to_string(i)));
            made->setMode(modeOf(i));
            made->setStateFrames(i % 2 == 0);
            made->setPressedFrames(i % 3 == 0);
            form.addControl(std::move(made));
        }
        return written(form);
    }();
    return bytes;
}

const std::vector<unsigned char>& labelForm()
{
    static const std::vector<unsigned char> bytes = [] {
        Form form;
        form.setSize(Size{kWidth, kHeight});
        for (int i = 0; i < kControls; ++i) {
            auto label = std::make_unique<LabelControl>();
            label->setId(i + 1);
            label->setRect(cell(i));
            label->setTooltip(Hcy::GP::W("Tooltip " + std::to_string(i)));
            label->setTextString(Hcy::GP::W("Caption " + std::to_string(i)));
            label->setColour(0xFFB0B0B0);
            form.addControl(std::move(label));
        }
        return written(form);
    }();
    return bytes;
}

void readAndPaint(benchmark::State& state, const std::vector<unsigned char>& source)
{
    std::vector<unsigned char> bytes = source;
    Hcy::UIA::Picture picture;
    if (!picture.resize(kWidth, kHeight, true)) {
        state.SkipWithError("picture");
        return;
    }
    const Hcy::GP::UpdateRegion whole(Hcy::GP::RegionRect{0, 0, kWidth, kHeight});
    for (auto _ : state) {
        Hcy::GP::MemoryStream stream;
        stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        Form form;
        if (!form.read(stream) || form.controlCount() != size_t(kControls)) state.SkipWithError("form read");
        form.updateBackground();
        form.paintTo(picture, whole);
        benchmark::DoNotOptimize(picture.pixels());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kControls);
}

void BM_SwitchForm(benchmark::State& state) { readAndPaint(state, switchForm()); }
void BM_LabelForm(benchmark::State& state) { readAndPaint(state, labelForm()); }

BENCHMARK(BM_SwitchForm)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_LabelForm)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    switchForm();
    labelForm();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_LabelForm");
    reporter.timeRatio("form of " + std::to_string(kControls) + " switches read and painted / the same form of labels",
                       "BM_SwitchForm", "BM_LabelForm", Target::atMost(2.0), Timing::Cpu);
    exitToolkit();
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
