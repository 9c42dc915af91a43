// Recursive scan of a generated tree of 100,000 files: our DirectoryIterator
// (which builds a FileName and looks its type up for every entry) against
// std::filesystem::recursive_directory_iterator on the same tree, in the same
// run. The summary is the ratio of the medians of the benchmark thread's
// CPU time, its system calls included (target: at most 1.2).
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"

namespace fs = std::filesystem;
using namespace Hcy::GP;

namespace {

// Builds a throwaway tree of empty files and times two ways of walking it. Each scan visits every
// entry, adds up the path lengths so that the paths are really produced, and returns the number of
// entries. The main function registers the file types and makes the tree, runs both scans once
// untimed, benchmarks them and then removes the tree. The untimed counts must agree, or the exit
// status is 1 whatever the ratio says.
fs::path g_root;
constexpr int kTop = 100, kSub = 10, kFiles = 100;   // 100 x 10 x 100 files

void makeTree()
{
    // mkdtemp replaces the X's in place, so it needs a writable string; afterwards tmpl holds the
    // real folder name.
    std::string tmpl = (fs::temp_directory_path() / "sorvane-scan-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_root = tmpl;
    static const char* extensions[] = {".wav", ".mp3", ".aiff", ".xml", ".flac"};
    for (int t = 0; t < kTop; ++t) {
        fs::path top = g_root / ("artist " + std::to_string(t));
        fs::create_directory(top);
        for (int s = 0; s < kSub; ++s) {
            fs::path sub = top / ("album " + std::to_string(s));
            fs::create_directory(sub);
            for (int f = 0; f < kFiles; ++f) {
                // The extension cycles with f, so each folder of 100 files gets 20 of each type.
                std::string name = sub / ("track " + std::to_string(f) + extensions[f % 5]);
                int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
    }
}

size_t scanOurs()
{
    FileName start;
    start.setDirectory(W(g_root.string()), true);
    DirectoryIterator it(nullptr, start, DirectoryIterator::Recursive);
    FileName entry;
    size_t count = 0, length = 0;
    while (it.next(entry)) {
        ++count;
        length += entry.fullPath().size();
    }
    it.close();
    benchmark::DoNotOptimize(length);
    return count;
}

// Folders count as entries too: the full tree gives 100 + 1,000 + 100,000 = 101,100, and scanOurs
// has to reach the same number.
size_t scanStd()
{
    size_t count = 0, length = 0;
    for (const auto& e : fs::recursive_directory_iterator(g_root)) {
        ++count;
        length += e.path().native().size();
    }
    benchmark::DoNotOptimize(length);
    return count;
}

void BM_DirectoryIterator(benchmark::State& state)
{
    size_t n = 0;
    for (auto _ : state) n = scanOurs();
    state.counters["entries"] = double(n);
}
BENCHMARK(BM_DirectoryIterator)->Unit(benchmark::kMillisecond);

void BM_StdRecursiveDirectoryIterator(benchmark::State& state)
{
    size_t n = 0;
    for (auto _ : state) n = scanStd();
    state.counters["entries"] = double(n);
}
BENCHMARK(BM_StdRecursiveDirectoryIterator)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    registerStandardFileTypes();
    makeTree();
    // Besides giving the counts, these passes let the system cache the directory data before the
    // timed scans start.
    const size_t ours = scanOurs(), theirs = scanStd();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("entries: DirectoryIterator %zu, recursive_directory_iterator %zu\n", ours, theirs);
    BenchSupport::printSummaryHeading(reporter, "BM_DirectoryIterator");
    reporter.timeRatio("DirectoryIterator / std::filesystem::recursive_directory_iterator over the same tree",
                       "BM_DirectoryIterator", "BM_StdRecursiveDirectoryIterator", Target::atMost(1.2), Timing::Cpu);
    // Given an error code, remove_all reports a failure there instead of throwing, so a leftover
    // tree does not affect the exit status.
    std::error_code ec;
    fs::remove_all(g_root, ec);
    if (ours != theirs) return 1;
    return reporter.allMet() ? 0 : 2;
}
