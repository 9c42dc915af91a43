// The iTunes library import end to end: a 100,000-track library file (20
// keys a track, 1,000 playlists of 100 items) parsed into the typed tree,
// mapped to track entries through the key table and to playlist records,
// finished, and the tree released. The peer is a bare parse of the same file
// through the same parser set-up with a handler that does nothing, so the
// ratio is the cost of the tree and the mapping (CPU time, target at most
// 4x). Released trees and entries are deleted between iterations, outside
// the timing: in the program the deferred-deletion thread does that.

#include "bench/BenchSupport.h"
#include "bench/ITunesLibraryGenerator.h"

#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/LocationRegistry.h"
#include "libs/xml/SaxParseHandler.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using Hcy::GP::FileName;

std::string g_plistPath;

class NoHandler : public XERCES_CPP_NAMESPACE::HandlerBase {};

void BM_ITunesImportXml(benchmark::State& state)
{
    for (auto _ : state) {
        {
            ITunesImportData data;
            benchmark::DoNotOptimize(data.importITunesXml(FileName(Hcy::GP::W(g_plistPath)), nullptr, nullptr));
            benchmark::DoNotOptimize(data.tracks.size());
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}
void BM_BareParse_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        NoHandler handler;
        SaxSerializationHelper::parseFile(FileName(Hcy::GP::W(g_plistPath)), &handler, XmlLimits::propertyList(),
                                          DoctypeRule::ExternalIdentifierOnly);
    }
}

BENCHMARK(BM_ITunesImportXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-itunesimport-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_plistPath = (dir / "iTunes Music Library.xml").string();
    const std::string plist = ITunesLibraryGenerator::generate({});
    std::ofstream(g_plistPath, std::ios::binary) << plist;
    LocationRegistry::instance().init();

    // The import must make what was generated: every track, every playlist.
    size_t tracks = 0, playlists = 0;
    {
        ITunesImportData data;
        const bool ok = data.importITunesXml(FileName(Hcy::GP::W(g_plistPath)), nullptr, nullptr);
        tracks = data.tracks.size();
        playlists = data.playlists.size();
        if (!ok || tracks != 100000 || playlists != 1000) {
            std::fprintf(stderr, "the generated library did not import (%zu tracks, %zu playlists)\n", tracks,
                         playlists);
            return 1;
        }
    }
    deleteQueuedObjects(false);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLibrary: %zu tracks, %zu playlists, %.1f MB\n", tracks, playlists, double(plist.size()) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_ITunesImportXml");
    reporter.timeRatio("library file into entries and records / bare parse, do-nothing handler",
                       "BM_ITunesImportXml", "BM_BareParse_Baseline", Target::atMost(4.0), Timing::Cpu);
    std::filesystem::remove_all(dir);
    return 0;
}
