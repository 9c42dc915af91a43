// Loading and saving a settings file that holds every registered key plus
// 2,000 control-state ("Status.") keys. Baselines in the same run:
//   loading: a bare Xerces SAX2 parse of the same file with a handler that
//            does nothing (the floor for loading);
//   saving: a bare write + fsync + rename of the same bytes, the way every
//           save replaces the file (the floor for saving).
#include "bench/BenchSupport.h"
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

#include <fcntl.h>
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

// Baseline: the saved bytes written to a new file beside the target, synced
// and renamed over it, with nothing else.
void BM_BareWriteSyncRename(benchmark::State& state)
{
    BenchFiles& f = files();
    const std::string temp = f.rawPath + ".tmp";
    for (auto _ : state) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::write(fd, f.bytes.data(), f.bytes.size()) == ssize_t(f.bytes.size());
        ok = fd >= 0 && ::fsync(fd) == 0 && ok;
        ok = fd >= 0 && ::close(fd) == 0 && ok;
        ok = ok && ::rename(temp.c_str(), f.rawPath.c_str()) == 0;
        if (!ok) state.SkipWithError("write failed");
    }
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
BENCHMARK(BM_BareWriteSyncRename)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXercesParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* ours, const char* base) {
        const double a = reporter.seconds(ours), b = reporter.seconds(base);
        if (a <= 0 || b <= 0) return;
        std::printf("  %-10s %-20s %8.2f ms  vs %-22s %8.2f ms  ratio %.2f\n", what, ours, a * 1e3, base, b * 1e3,
                    a / b);
    };
    BenchSupport::printSummaryHeading(reporter, "BM_SettingsLoad");
    ratio("load", "BM_SettingsLoad", "BM_BareXercesParse");
    ratio("SAX nodes", "BM_SaxFrameworkOnly", "BM_BareXercesParse");
    ratio("save", "BM_SettingsSave", "BM_BareWriteSyncRename");
    benchmark::Shutdown();
    return 0;
}
