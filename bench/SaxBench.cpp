// Writes and reads back a generated 100,000-element document through the SAX
// nodes, side by side with the baselines in the same run:
//   writing: a bare write of the same bytes to a file (the page-cache
//            limit: neither side flushes to disk);
//   reading: a bare Xerces-C SAX2 parse of the same file (bench/
//            BareFileBaselines.h).
// Prints the ratios of the medians (ours / baseline) of the benchmark
// thread's CPU time at the end; they are reported.

#include "bench/BareFileBaselines.h"
#include "bench/BenchSupport.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using Hcy::GP::String;

namespace {

// Number of ENTRY elements written, and the count a read must give back: main stops before timing
// when the two differ.
constexpr int kEntries = 100000;

// Benchmark functions receive only their State, so the paths reach them through globals that main
// fills before the first write.
std::string g_path;
std::string g_rawPath;

// ---- nodes --------------------------------------------------------------------
class EntryNode : public SaxNode {
public:
    const String& nodeName() const override { return m_name; }
    void readAttributes(SaxNodeAttributes& attrs) override
    {
        attrs.getAttribute(u"ID", m_id);
        attrs.getAttribute(u"TITLE", m_title);
        attrs.getAttribute(u"BPM", m_bpm);
        sum += m_id.toInt();
    }
    // Counted at the end of an element, so `count` holds the entries read to completion.
    void endElement() override { ++count; }
    void writeAttributes(SaxNodeAttributes& attrs) override
    {
        m_id.setInt(index);
        attrs.setAttribute(u"ID", m_id);
        // Titles repeat every 16 entries and artists every 7, so a pair recurs after 112: index
        // 100 takes title 4 and artist 2. The same index gives the same text on every run.
        attrs.setAttribute(u"TITLE", m_titles[index % 16]);
        attrs.setAttribute(u"ARTIST", m_artists[index % 7]);
        attrs.setAttribute(u"BPM", u"128.000");
    }

    int index = 0;
    long long sum = 0;
    int count = 0;

private:
    String m_name{u"ENTRY"};
    XmlValue m_id, m_title, m_bpm;
    // The & and < here, and the quotation marks in the artists, cannot stand bare in a
    // double-quoted attribute value, so the writer's escaping is part of the measured work.
    std::vector<String> m_titles = [] {
        std::vector<String> v;
        for (int i = 0; i < 16; ++i) v.push_back(Hcy::GP::W("Track title " + std::to_string(i) + " & more <live>"));
        return v;
    }();
    std::vector<String> m_artists = [] {
        std::vector<String> v;
        for (int i = 0; i < 7; ++i) v.push_back(Hcy::GP::W("Artist \"" + std::to_string(i) + "\" caf\u00e9"));
        return v;
    }();
};

class RootNode : public SaxNode {
public:
    const String& nodeName() const override { return m_name; }
    // Any child name gets the same node, which stays owned by the root; no allocation per element
    // is needed here.
    SaxNodeRead* childNode(const char16_t*) override { return &entry; }
    void writeAttributes(SaxNodeAttributes& attrs) override { attrs.setAttribute(u"VERSION", u"19"); }
    void writeChildren(SaxWriter& writer) override
    {
        for (int i = 0; i < kEntries; ++i) {
            // Must come before writeNode, since the entry takes its ID, title and artist from it.
            entry.index = i;
            writer.writeNode(&entry);
        }
    }
    EntryNode entry;

private:
    String m_name{u"COLLECTION"};
};

// ---- runs -----------------------------------------------------------------------
bool writeOurs()
{
    RootNode root;
    return SaxSerializationHelper::writeNodeTree(Hcy::GP::FileName(Hcy::GP::W(g_path)), &root);
}

int readOurs()
{
    // A fresh root per call starts the count at zero; a reused one would add up the entries of
    // successive reads.
    RootNode root;
    SaxSerializationHelper::readNodeTree(Hcy::GP::FileName(Hcy::GP::W(g_path)), &root);
    return root.entry.count;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes unformatted, whitespace included. A file that cannot
    // be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Set once in main after the first write. It stays right while BM_SaxWrite rewrites the file,
// because the content depends only on the index.
size_t g_size = 0;

void BM_SaxWrite(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(writeOurs());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_size));
}
void BM_RawWrite_Baseline(benchmark::State& state)
{
    // Loaded before the loop, so only the write is timed. The output goes to a second path,
    // leaving the document intact for the read cases.
    std::string bytes = fileBytes(g_path);
    for (auto _ : state) BareFileBaselines::writeBare(g_rawPath, bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
void BM_SaxRead(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(readOurs());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_size));
}
void BM_BareXercesSax2Parse_Baseline(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(BareFileBaselines::parseXerces(g_path));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_size));
}

BENCHMARK(BM_SaxWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaxRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXercesSax2Parse_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    // Xerces-C has to be initialised before any parser is created.
    ensureXMLPlatform();
    // The process id keeps simultaneous runs out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("sorvane-saxbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_path = (dir / "collection.xml").string();
    g_rawPath = (dir / "raw.xml").string();
    // This untimed write gives the size, the raw bytes and the input of the read cases, so those
    // work even when a filter leaves out BM_SaxWrite.
    if (!writeOurs()) {
        std::fprintf(stderr, "could not write %s\n", g_path.c_str());
        return 1;
    }
    g_size = std::filesystem::file_size(g_path);
    if (readOurs() != kEntries) {
        std::fprintf(stderr, "read back the wrong number of entries\n");
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The extra one is the COLLECTION root: 100,001 elements.
    std::printf("\nDocument: %d elements, %.1f MB\n", kEntries + 1, double(g_size) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_SaxWrite");
    reporter.timeRatio("write through the SAX nodes / bare write of the same bytes", "BM_SaxWrite",
                       "BM_RawWrite_Baseline", Target::reported(), Timing::Cpu);
    reporter.timeRatio("read through the SAX nodes / bare Xerces SAX2 parse", "BM_SaxRead",
                       "BM_BareXercesSax2Parse_Baseline", Target::reported(), Timing::Cpu);

    std::filesystem::remove_all(dir);
    // Both ratios are only reported, so they do not affect the exit status.
    return 0;
}
