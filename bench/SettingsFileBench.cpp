// Loading and saving a settings file that holds every registered key plus
// 2,000 control-state ("Status.") keys. Baselines in the same run:
//   loading: a bare Xerces SAX2 parse of the same file with a handler that
//            does nothing (the floor for loading);
//   saving: a bare write + fsync + rename of the same bytes (the folder
//           flushed too), the way every save replaces the file (the floor
//           for saving).
// Loading is compared on the benchmark thread's CPU time, saving on wall
// time (the disk's wait is the floor); the ratios are reported.
#include "bench/BareFileBaselines.h"
#include "bench/BenchSupport.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

struct BenchFiles {
    std::string folder;
    std::string path;
    std::string rawPath;   // where the baseline writes the same bytes
    std::string bytes;     // the saved file
    Hcy::GP::FileName file;
    std::unique_ptr<SettingsStore> store;

    BenchFiles()
    {
        ensureXMLPlatform();
        initSettingsRegistry();
        for (int i = 0; i < 2000; ++i)
            registerSettingsKey("Status.Bench Control " + std::to_string(i), 0,
                                SettingValue(std::vector<float>{0.5f, 0.25f}), 31);
        char tmpl[] = "/tmp/sorvane-settings-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        path = folder + "/Sorvane Settings.qsi";
        file = Hcy::GP::FileName(Hcy::GP::W(path));
        store = std::make_unique<SettingsStore>();
        store->validateAll();
        store->setValue("Browser.Dir.Root", SettingValue(Hcy::GP::W("/home/dj/Music/Sorvane")), true);
        store->save(file, 0xFFFFFFFFu);
        rawPath = folder + "/Raw Settings.qsi";
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ~BenchFiles()
    {
        ::unlink(path.c_str());
        ::unlink(rawPath.c_str());
        ::rmdir(folder.c_str());
    }
};

BenchFiles& files()
{
    static BenchFiles f;
    return f;
}

void BM_SettingsSave(benchmark::State& state)
{
    BenchFiles& f = files();
    for (auto _ : state) {
        bool ok = f.store->save(f.file, 0xFFFFFFFFu);
        if (!ok) state.SkipWithError("save failed");
    }
    state.counters["entries"] = double(f.store->size());
}

// Baseline: the saved bytes written to a new file beside the target, synced,
// renamed over it and the folder synced, with nothing else.
void BM_BareWriteSyncRename(benchmark::State& state)
{
    BenchFiles& f = files();
    for (auto _ : state)
        if (!BareFileBaselines::writeSyncRename(f.rawPath, f.bytes)) state.SkipWithError("write failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void BM_SettingsLoad(benchmark::State& state)
{
    BenchFiles& f = files();
    // Loading replaces entries in place, as the application's start-up load
    // into its store does; the store is built once.
    SettingsStore loaded;
    loaded.stampVersion();
    for (auto _ : state) {
        bool ok = loaded.load(f.file, 0xFFFFFFFFu);
        if (!ok) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
}

// Baseline: Xerces SAX2 over the same file, a handler that only counts.
void BM_BareXercesParse(benchmark::State& state)
{
    BenchFiles& f = files();
    for (auto _ : state) benchmark::DoNotOptimize(BareFileBaselines::parseXerces(f.path));
}

// The SAX node framework alone: the same elements, nodes that do nothing.
class IdleNode : public SaxNode {
public:
    explicit IdleNode(const char16_t* name) : m_name(name) {}
    const Hcy::GP::String& nodeName() const override { return m_name; }
    void readAttributes(SaxNodeAttributes&) override { ++count; }
    SaxNodeRead* childNode(const char16_t*) override { return child; }
    int64_t count = 0;
    void endElement() override {}
    void writeAttributes(SaxNodeAttributes&) override {}
    SaxNodeRead* child = nullptr;

private:
    Hcy::GP::String m_name;
};

void BM_SaxFrameworkOnly(benchmark::State& state)
{
    BenchFiles& f = files();
    IdleNode entry(u"Entry"), settings(u"SorvaneSettings");
    settings.child = &entry;
    SaxNodeMap nodes;
    SaxSerializationHelper::addNode(nodes, &settings);
    for (auto _ : state) SaxSerializationHelper::readDocument(nodes, f.file, Hcy::GP::String(u"HcyXML"));
    state.counters["entries"] = double(entry.count) / double(state.iterations());
}

BENCHMARK(BM_SaxFrameworkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWriteSyncRename)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXercesParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_SettingsLoad");
    reporter.timeRatio("load / bare Xerces SAX2 parse of the file", "BM_SettingsLoad", "BM_BareXercesParse",
                       Target::reported(), Timing::Cpu);
    reporter.timeRatio("SAX nodes alone / bare Xerces SAX2 parse of the file", "BM_SaxFrameworkOnly",
                       "BM_BareXercesParse", Target::reported(), Timing::Cpu);
    reporter.timeRatio("save / bare write + fsync + rename of the same bytes", "BM_SettingsSave",
                       "BM_BareWriteSyncRename", Target::reported(), Timing::Wall);
    benchmark::Shutdown();
    return 0;
}
