// The playlist files of a 100,000-track list, against the same bytes written
// without our layers, in the same run. Wall time, both sides writing to the
// same temporary folder, and both replacing the file as an export does (a
// temporary beside it, flushed to disk, renamed over it, the folder
// flushed):
//   - ContentList::exportM3u (full paths). Peer: one fwrite per line of the
//     same lines, taken beforehand (not timed), then fclose. Target: at most
//     twice the peer.
//   - ContentList::exportHtmlTrackList with ten columns. Peer: the same
//     document type and style block, then the same tree built from the
//     cell texts taken beforehand with XmlDocument alone and saved. Target:
//     at most 1.5 times the peer.
// Both pairs must write byte-identical files before anything is timed.
// Printed: the medians, the ratios, the targets, the resident set before
// the XHTML cases and the process's peak resident set before and after them.
// The M3U export's own work beyond the peer's is reading each row's entry
// and path text (through the registry's table of path views), cache misses
// both (the peer's lines lie one after the other); it fetches them rows
// ahead so that the misses overlap.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListExport.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/BinaryStream.h"
#include "libs/xml/XmlDocument.h"

using namespace GeneratedCollection;
namespace fs = std::filesystem;

namespace {

constexpr double kM3uTarget = 2.0;
constexpr double kHtmlTarget = 1.5;
const std::vector<int32_t> kColumns = {1, 2, 3, 4, 5, 7, 8, 9, 10, 22};

ContentList* g_list = nullptr;
fs::path g_folder;
std::vector<std::string> g_lines;                 // the M3U peer's lines, LF included
std::vector<std::vector<std::string>> g_cells;    // the XHTML peer's texts (UTF-8), header row first
std::string g_prologue;                           // document type and style block

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident set now, from /proc/self/statm.
long residentKiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

FileName nameOf(const char* leaf) { return FileName(Hcy::GP::pathFromNative((g_folder / leaf).string())); }

void BM_ExportM3u(benchmark::State& state)
{
    const FileName target = nameOf("ours.m3u");
    for (auto _ : state)
        if (!g_list->exportM3u(target, false)) state.SkipWithError("export failed");
}

// What our exports do to replace a file, done by hand: the bytes flushed
// to disk, the temporary renamed over the file, the folder flushed.
void replaceByHand(const fs::path& temporary, const fs::path& file)
{
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    ::rename(temporary.c_str(), file.c_str());
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void writePeerM3u(const fs::path& file)
{
    const fs::path temporary = file.string() + ".new";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    for (const std::string& line : g_lines) std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
    replaceByHand(temporary, file);
}

void BM_FwritePerLine_Peer(benchmark::State& state)
{
    const fs::path file = g_folder / "peer.m3u";
    for (auto _ : state) writePeerM3u(file);
}

void BM_ExportHtmlTrackList(benchmark::State& state)
{
    const FileName target = nameOf("ours.html");
    for (auto _ : state)
        if (!g_list->exportHtmlTrackList(target, kColumns, false)) state.SkipWithError("export failed");
}

// The same tree as the export from the texts alone.
bool writePeerHtml(const fs::path& file)
{
    XmlDocument document;
    XmlNodeRef root;
    if (!document.create("html") || !document.childElement(root, -1)) return false;
    XmlNodeRef head, meta, body, table;
    root.appendChild("head", nullptr, &head);
    head.appendChild("title", u"Track List ours", nullptr);
    head.appendChild("meta", nullptr, &meta);
    meta.setAttribute("http-equiv", u"Content-Type");
    meta.setAttribute("content", u"text/html; charset=utf-8");
    root.appendChild("body", nullptr, &body);
    body.setAttribute("bgcolor", u"#ffffff");
    body.appendChild("h1", u"Track List: ours", nullptr);
    body.appendChild("table", nullptr, &table);
    table.setAttribute("cellpadding", u"0");
    table.setAttribute("cellspacing", u"0");
    table.setAttribute("class", u"border");
    table.setAttribute("width", u"100px");
    String text;
    for (size_t row = 0; row < g_cells.size(); ++row) {
        XmlNodeRef line;
        table.appendChild("tr", nullptr, &line);
        for (const std::string& cell : g_cells[row]) {
            text.clear();
            text.appendUtf8(cell.data(), int32_t(cell.size()));
            line.appendChild(row == 0 ? "th" : "td", text.c_str(), nullptr);
        }
    }
    const fs::path temporary = file.string() + ".new";
    Hcy::GP::FileStream out;
    if (!out.open(FileName(Hcy::GP::pathFromNative(temporary.string())), Hcy::GP::StorageModeWrite)) return false;
    out.write(g_prologue.data(), uint32_t(g_prologue.size()));
    const bool saved = document.saveToStream(out, false);
    const bool closed = out.close();
    replaceByHand(temporary, file);
    return closed && saved;
}

void BM_XmlDocumentFromTexts_Peer(benchmark::State& state)
{
    // Named like ours so that title and heading are the same bytes.
    const fs::path file = g_folder / "peer" / "ours.html";
    for (auto _ : state)
        if (!writePeerHtml(file)) state.SkipWithError("peer failed");
}

// The cell texts of the exported tree, read back from the file our export
// wrote (the tree part, after the style block).
bool takeCells(const std::string& bytes)
{
    const size_t styleEnd = bytes.find("</style>\n");
    if (styleEnd == std::string::npos) return false;
    g_prologue = bytes.substr(0, styleEnd + 9);
    const std::string tree = bytes.substr(styleEnd + 9);
    XmlDocument document;
    XmlNodeRef node;
    if (!document.parseBuffer(tree.data(), tree.size(), XmlLimits::collection()) || !document.childElement(node, -1))
        return false;
    // html > body > table > tr
    if (!node.firstChildElement() || !node.nextElement() || !node.firstChildElement() || !node.nextElement() ||
        !node.firstChildElement())
        return false;
    do {
        std::vector<std::string> row;
        XmlNodeRef cell = node;
        if (cell.firstChildElement()) {
            do row.push_back(Hcy::GP::toUtf8(cell.text()));
            while (cell.nextElement());
        }
        g_cells.push_back(std::move(row));
    } while (node.nextElement());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    LocationRegistry::instance().init();
    char folderTemplate[] = "/tmp/sorvane-playlist-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) return 1;
    g_folder = folderTemplate;
    fs::create_directory(g_folder / "peer");

    SmartPtr<ContentCollectionMgr> manager = generatedManager();
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"EXPORT", false, String());
    for (const SmartPtr<ContentEntry>& entry : manager->getCollection()->entriesInOrder())
        list->insertEntry(entry, -1, false, false, nullptr, 0);
    g_list = list.get();

    // The peers' input and the proof that both sides write the same bytes.
    for (int32_t row = 0; row < list->rowCount(); ++row)
        g_lines.push_back(Hcy::GP::pathToNative(lookupEntryText(list->getEntry(row).get())) + "\n");
    bool same = list->exportM3u(nameOf("ours.m3u"), false);
    writePeerM3u(g_folder / "peer.m3u");
    same = same && readBytes(g_folder / "ours.m3u") == readBytes(g_folder / "peer.m3u");
    same = same && list->exportHtmlTrackList(nameOf("ours.html"), kColumns, false);
    const std::string html = readBytes(g_folder / "ours.html");
    same = same && takeCells(html) && g_cells.size() == size_t(list->rowCount()) + 1 &&
           writePeerHtml(g_folder / "peer" / "ours.html") && readBytes(g_folder / "peer" / "ours.html") == html;
    if (!same) {
        std::fprintf(stderr, "our files and the peers' files differ\n");
        return 1;
    }
    const long rssBeforeHtml = peakRssKiB();
    const long residentBeforeHtml = residentKiB();

    benchmark::RegisterBenchmark("BM_ExportM3u", BM_ExportM3u)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FwritePerLine_Peer", BM_FwritePerLine_Peer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExportHtmlTrackList", BM_ExportHtmlTrackList)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_XmlDocumentFromTexts_Peer", BM_XmlDocumentFromTexts_Peer)
        ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nA list of %d generated tracks; M3U %zu bytes, XHTML (%zu columns) %zu bytes\n", list->rowCount(),
                fs::file_size(g_folder / "ours.m3u"), kColumns.size(), html.size());
    BenchSupport::printSummaryHeading(reporter, "BM_ExportM3u");
    std::printf("  Wall time, both sides writing to the same folder:\n");
    reporter.timeRatio("exportM3u / one fwrite per line of the same lines", "BM_ExportM3u", "BM_FwritePerLine_Peer",
                       Target::atMost(kM3uTarget), Timing::Wall);
    reporter.timeRatio("exportHtmlTrackList, ten columns / the same tree built from the cell texts with XmlDocument",
                       "BM_ExportHtmlTrackList", "BM_XmlDocumentFromTexts_Peer", Target::atMost(kHtmlTarget),
                       Timing::Wall);
    // The generated collection sets the process's peak; the XHTML cases
    // raise it only when their document needs more than is free again.
    reporter.ratio("peak resident set after the XHTML cases", double(peakRssKiB()) / 1024.0, Target::reported(),
                   Timing::None, " MiB",
                   "before them: peak " + std::to_string(rssBeforeHtml / 1024) + " MiB, resident " +
                       std::to_string(residentBeforeHtml / 1024) + " MiB");
    const bool met = reporter.allMet();

    g_list = nullptr;
    list.reset();
    manager->clear(false);
    manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    fs::remove_all(g_folder);
    return met ? 0 : 2;
}
