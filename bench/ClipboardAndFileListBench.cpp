// Two figures of the clipboard and the file dialog, in one run:
//   BM_GetClipboard10MiB   our getClipboard of 10 MiB of UTF-8 text that
//                          another X client owns (TARGETS, then the INCR
//                          steps, the text made UTF-16 step by step into
//                          the format's string);
//   BM_BareXlibIncrRead    the peer: a bare Xlib client reading the same
//                          selection from the same owner with the same INCR
//                          steps into a byte string;
//   BM_DialogListing10k    the file dialog's listing of a folder of 10,000
//                          files (names, folder or file, the filter, the
//                          user's collation order);
//   BM_ReaddirStat10k      the peer: readdir and a stat of every entry,
//                          the names kept.
// The owner serves both reads in steps of 256 KiB on a server of the
// benchmark's own. Times are wall-clock (the X server and the file system
// work outside the benchmark thread); the summary prints ratios of medians.
#include "bench/BenchSupport.h"
#include "Base/GUI/Dialogs/FileDialogBrowser.h"
#include "libs/gp/FileType.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DisplayX11.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XvfbTestServer.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::UIA;

namespace {

constexpr size_t kTextBytes = size_t(10) << 20;
constexpr int kFiles = 10000;

std::unique_ptr<TestSupport::XvfbTestServer> g_server;
std::unique_ptr<TestSupport::XSelectionOwner> g_owner;
std::unique_ptr<TestSupport::TempDir> g_folder;
std::string g_text;

void BM_GetClipboard10MiB(benchmark::State& state)
{
    for (auto _ : state) {
        TextClipBoardFormat text;
        if (!getClipboard(text) || text.text().size() != kTextBytes) state.SkipWithError("the clipboard was not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

void BM_BareXlibIncrRead(benchmark::State& state)
{
    for (auto _ : state) {
        TestSupport::XSelectionReader reader(g_server->display(), "UTF8_STRING");
        while (!reader.finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!reader.succeeded() || reader.bytes().size() != kTextBytes) state.SkipWithError("the peer read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

void BM_DialogListing10k(benchmark::State& state)
{
    FileDialogRequest request;
    request.mode = FileDialog::ModeOpen;
    request.initialFolder = u"/";
    request.filters = {{u"All Files (*.*)", u"*.*"}};
    FileDialogBrowser browser(request);
    const Hcy::GP::String folder = Hcy::GP::pathFromNative(g_folder->path().string());
    for (auto _ : state) {
        if (!browser.openFolder(folder) || browser.entries().size() != size_t(kFiles))
            state.SkipWithError("the folder was not listed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_ReaddirStat10k(benchmark::State& state)
{
    const std::string folder = g_folder->path().string();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        while (const dirent* item = dir ? ::readdir(dir) : nullptr) {
            if (item->d_name[0] == '.') continue;
            struct stat info{};
            if (::fstatat(::dirfd(dir), item->d_name, &info, 0) == 0) names.emplace_back(item->d_name);
        }
        if (dir) ::closedir(dir);
        if (names.size() != size_t(kFiles)) state.SkipWithError("the folder was not read");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

BENCHMARK(BM_GetClipboard10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareXlibIncrRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DialogListing10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaddirStat10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_server = std::make_unique<TestSupport::XvfbTestServer>();
    if (!g_server->running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", g_server->whyNotRunning().c_str());
        return 1;
    }
    if (!createAsyncEventWindow() || !connectDisplayX11(g_server->display().c_str())) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Hcy::GP::registerStandardFileTypes();
    g_text.assign(kTextBytes, 'a');
    for (size_t i = 0; i < g_text.size(); ++i) g_text[i] = char('a' + i % 26);
    g_owner = std::make_unique<TestSupport::XSelectionOwner>(g_server->display(), "UTF8_STRING", g_text,
                                                            TestSupport::XSelectionOwner::Behaviour::Answer,
                                                            size_t(256) << 10);
    if (!g_owner->owns()) {
        std::fprintf(stderr, "the peer does not own the clipboard\n");
        return 1;
    }
    g_folder = std::make_unique<TestSupport::TempDir>();
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Track %05d.wav", (i * 7919) % kFiles);
        const int fd = ::open((g_folder->path() / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Both reads give the owner's text before anything is timed.
    TextClipBoardFormat check;
    if (!getClipboard(check) || Hcy::GP::toUtf8(check.text()) != g_text) {
        std::fprintf(stderr, "getClipboard did not read the owner's text\n");
        return 1;
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_BareXlibIncrRead");
    reporter.timeRatio("getClipboard of 10 MiB through INCR / a bare Xlib INCR read of the same selection",
                       "BM_GetClipboard10MiB", "BM_BareXlibIncrRead", Target::atMost(1.5), Timing::Wall);
    reporter.timeRatio("the dialog's listing of 10,000 files / readdir and stat of each", "BM_DialogListing10k",
                       "BM_ReaddirStat10k", Target::atMost(3.0), Timing::Wall);
    g_owner.reset();
    disconnectDisplayX11();
    destroyAsyncEventWindow();
    return 0;
}
