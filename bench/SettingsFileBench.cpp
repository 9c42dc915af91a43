// Loading and saving a settings file that holds every registered key plus
// 2,000 control-state ("Status.") keys, beside a bare Xerces SAX2 parse of
// the same file with a handler that does nothing (the floor for loading).
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"

#include <benchmark/benchmark.h>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct BenchFiles {
    std::string folder;
    std::string path;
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
    }
    ~BenchFiles()
    {
        ::unlink(path.c_str());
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

// Baseline: Xerces SAX2 over the same file, no work in the handler.
void BM_BareXercesParse(benchmark::State& state)
{
    BenchFiles& f = files();
    using namespace xercesc;
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    DefaultHandler handler;
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    for (auto _ : state) reader->parse(f.path.c_str());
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
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXercesParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Print the load/bare-parse ratio after the table.
    struct Collect : benchmark::ConsoleReporter {
        double load = 0, bare = 0, save = 0;
        void ReportRuns(const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& r : runs) {
                std::string name = r.benchmark_name();
                double ms = r.GetAdjustedRealTime();
                if (name.find("SettingsLoad") != std::string::npos) load = ms;
                else if (name.find("BareXerces") != std::string::npos) bare = ms;
                else if (name.find("SettingsSave") != std::string::npos) save = ms;
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.bare > 0)
        std::printf("load %.2f ms, save %.2f ms, bare Xerces parse %.2f ms, load/bare ratio %.2f\n", reporter.load,
                    reporter.save, reporter.bare, reporter.load / reporter.bare);
    benchmark::Shutdown();
    return 0;
}
