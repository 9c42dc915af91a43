#pragma once
// What the audio stream benchmarks share: a scratch folder for the files they
// make, and the timed loop that reads a whole file through one of our
// readers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "libs/gp/String.h"

namespace BenchSupport {

// A new folder under the system's temporary folder; aborts when none can be
// made (the benchmark has nothing to read then).
inline std::string makeScratchFolder()
{
    std::string folder = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    return folder;
}

// One iteration opens the file, reads its announced blocks one by one (up to
// the first that delivers nothing) and closes it. Items are the frames
// delivered, so the rate is frames per second.
template <class Stream>
void readWholeStream(benchmark::State& state, const std::string& path)
{
    const Hcy::GP::String wide = Hcy::GP::W(path);
    std::vector<float> left, right;
    int64_t frames = 0;
    for (auto _ : state) {
        Stream stream;
        if (!stream.open(wide.c_str())) {
            state.SkipWithError("open failed");
            return;
        }
        // Sized once: later iterations open the same file.
        if (left.size() < stream.getBlockFrames()) {
            left.resize(stream.getBlockFrames());
            right.resize(stream.getBlockFrames());
        }
        const uint32_t blocks = stream.getBlockCount();
        for (uint32_t n = 0; n < blocks; ++n) {
            const uint32_t delivered = stream.readBlock(left.data(), right.data());
            if (delivered == 0) break;
            frames += delivered;
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
        stream.close();
    }
    state.SetItemsProcessed(frames);
}

} // namespace BenchSupport
