// The browser's forms on generated collections, each beside the collection
// doing the same work directly, in one run:
//   - the track editor: one edit (a new title) applied to 1,000 selected
//     tracks, from opening the editor on them to its Apply, beside
//     committing the same 1,000 title changes directly through the
//     collection (each track brought up to its file as the editor does, a
//     copy of it looked up, its title set, all in one commit); target: at
//     most 2x. The tracks' files are real WAV files written for the run, so
//     the check against the file is the one a user's collection costs (a
//     stat of a file whose stamp is current), not a search of every volume
//     for a file that is nowhere. Reported beside it: the editor against the
//     commit alone, without the check;
//   - the search field: one keystroke's live search over 50,000 tracks, the
//     text parsed, set as the list's filter and the list's rows mapped (the
//     mapping thread's work, run on the benchmark thread), beside the
//     collection's own query of the same text (parsed and evaluated over
//     the same collection's tables, as bench/CollectionSearchBench.cpp
//     times it); target: at most 1.5x per search text, CPU time. Reported
//     beside it: the wall time from the keystroke until the browser's
//     idle-class mapping thread has the rows ready (thread start and
//     scheduling on a shared machine included).
// Both sides give the same result (checked before the timing). The editor's
// figures are wall time.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserSearch.h"
#include "Base/GUI/Browser/BrowserTrackEdit.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "bench/RatioReporter.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr uint32_t kEditTracks = 1000;
constexpr uint32_t kSearchTracks = 50000;
constexpr double kEditTarget = 2.0;
constexpr double kSearchTarget = 1.5;
const char* const kSearches[] = {"love", "$ARTIST = x", "$BPM = 128"};
const char* const kSearchNames[] = {"AnyFieldWord", "ArtistContainsX", "BpmNear128"};

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

struct EditCase {
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> list;
    BrowserTrackEdit* edit = nullptr;
    int flip = 0;
};

String nextTitle(int& flip) { return (++flip & 1) ? String(u"Edited A") : String(u"Edited B"); }

void BM_EditorApply(benchmark::State& state, EditCase* c)
{
    for (auto _ : state) {
        c->edit->editEntries(c->list, true);
        c->edit->onControlEvent(BrowserTrackEdit::EdTitle, Hcy::TKL::EventTouchBegin, nullptr);
        c->edit->setFieldText(BrowserTrackEdit::EdTitle, nextTitle(c->flip));
        c->edit->onControlEvent(BrowserTrackEdit::EdTitle, Hcy::TKL::EventTouchEnd, nullptr);
        c->edit->apply();
    }
}

// The same title changes committed straight to the collection; recheck: each
// track first brought up to its file, as the editor does before it copies.
void directCommit(EditCase& c, bool recheck = true)
{
    const String title = nextTitle(c.flip);
    std::vector<uint32_t> ids;
    c.list->collectRowIds(ids);
    ContentCollectionMgr::CommitHandle handle;
    c.manager->beginCommit(handle);
    for (uint32_t id : ids) {
        if (recheck) {
            uint32_t refreshed = id;
            if (c.manager->recheckTrack(&refreshed)) id = refreshed;
        }
        SmartPtr<ContentEntry> copy = c.manager->lookupEntryCopy(id);
        copy->asTrack()->setTitle(title);
        c.manager->applyChange(handle, copy, 0);
    }
    c.manager->endCommit(handle);
}

void BM_DirectCommit(benchmark::State& state, EditCase* c)
{
    for (auto _ : state) directCommit(*c);
}

void BM_DirectCommitOnly(benchmark::State& state, EditCase* c)
{
    for (auto _ : state) directCommit(*c, false);
}

// A short silent 16-bit stereo WAV file: enough for the tag reader and the
// file stamp, which is all the check against the file looks at.
bool writeSilentWav(const std::filesystem::path& path)
{
    constexpr uint32_t kFrames = 441, kRate = 44100;
    const uint32_t dataBytes = kFrames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.write(b, 4);
    };
    const auto u16 = [&](uint16_t v) {
        const char b[2] = {char(v), char(v >> 8)};
        out.write(b, 2);
    };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    const std::string silence(dataBytes, '\0');
    out.write(silence.data(), std::streamsize(silence.size()));
    return bool(out);
}

// The first `tracks` generated tracks, each at a WAV file of its own below
// folder, committed as generatedManager commits them.
SmartPtr<ContentCollectionMgr> managerOnFiles(const std::filesystem::path& folder, uint32_t tracks)
{
    SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, true);
    manager->setOptionB(false);
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    for (uint32_t n = 0; n < tracks; ++n) {
        TrackValues v = valuesOf(n);
        const std::filesystem::path file = folder / ("track " + std::to_string(n) + ".wav");
        if (!writeSilentWav(file)) return nullptr;
        v.location = FileName(W(file.string()));
        manager->applyChange(handle, makeTrack(v), 0);
    }
    manager->endCommit(handle);
    return manager;
}

struct SearchCase {
    SmartPtr<ContentCollectionMgr> manager;
    std::unique_ptr<BrowserFormBase> form;
    std::unique_ptr<BrowserSearch> search;
};

size_t liveSearch(SearchCase& c, const String& text)
{
    c.search->applySearchText(text, false, false);
    while (!c.form->isMappingReady()) std::this_thread::yield();
    return c.form->mapping().size();
}

size_t collectionQuery(SearchCase& c, const String& text)
{
    SearchExpression first;
    parseSearchExpression(text, first);
    std::vector<uint32_t> ids;
    c.manager->getCollection()->tables().evaluate(first, ids);
    return ids.size();
}

void BM_LiveSearch(benchmark::State& state, SearchCase* c, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) {
        // Another text first, untimed: every timed search changes the filter.
        state.PauseTiming();
        liveSearch(*c, String(u"zzzz"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(hits = liveSearch(*c, text));
    }
    state.counters["hits"] = double(hits);
}

// The same work on the benchmark thread: the text parsed by the search
// field, set as the list's filter and the rows mapped by the list's manager
// (what the mapping thread runs), without the thread's start and wake-up.
size_t liveSearchWork(SearchCase& c, const String& text)
{
    const String expression = BrowserSearch::expressionText(0, text);
    SearchExpression parsed;
    parseSearchExpression(expression, parsed);
    const SmartPtr<ContentList>& list = c.form->currentList();
    c.manager->setListFilter(list->getPath(), text, 0, parsed);
    std::vector<uint32_t> rows;
    c.manager->buildListView(list->getPath(), rows, nullptr);
    return rows.size();
}

void BM_LiveSearchWork(benchmark::State& state, SearchCase* c, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = liveSearchWork(*c, text));
    state.counters["hits"] = double(hits);
}

void BM_CollectionQuery(benchmark::State& state, SearchCase* c, int search)
{
    const String text = W(kSearches[search]);
    size_t hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = collectionQuery(*c, text));
    state.counters["hits"] = double(hits);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();
    Hcy::GP::startRegionPool();
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return 1;
    Hcy::TKL::ResourceManager resources;
    if (!resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) return 1;

    std::string folderTemplate = (std::filesystem::temp_directory_path() / "sorvane-editbench-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data())) return 1;
    const std::filesystem::path trackFolder(folderTemplate);
    // The track files go however the run ends.
    struct RemoveFolder {
        std::filesystem::path folder;
        ~RemoveFolder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removeFolder{trackFolder};
    EditCase edit;
    edit.manager = managerOnFiles(trackFolder, kEditTracks);
    if (!edit.manager) {
        std::fprintf(stderr, "the track files could not be written below %s\n", trackFolder.c_str());
        return 1;
    }
    edit.manager->setCollectionListEnabled(true);
    edit.list = edit.manager->getSharedMember();
    for (int32_t row = 0; row < edit.list->rowCount(); ++row) edit.manager->setListSelection(edit.list->getPath(), row, true);
    auto editor = std::make_unique<BrowserTrackEdit>();
    editor->setResourceManager(&resources);
    if (!editor->loadResource(BrowserTrackEdit::kForm)) return 1;
    editor->initControls();
    edit.edit = editor.get();
    // Both sides write every title (checked once each before the timing).
    auto titlesAre = [&](const String& title) {
        for (int32_t row = 0; row < edit.list->rowCount(); ++row) {
            SmartPtr<ContentEntry> e = edit.list->getEntry(row);
            if (!e || e->asTrack()->getTitle() != title) return false;
        }
        return true;
    };
    edit.edit->editEntries(edit.list, true);
    edit.edit->onControlEvent(BrowserTrackEdit::EdTitle, Hcy::TKL::EventTouchBegin, nullptr);
    edit.edit->setFieldText(BrowserTrackEdit::EdTitle, u"Checked");
    edit.edit->onControlEvent(BrowserTrackEdit::EdTitle, Hcy::TKL::EventTouchEnd, nullptr);
    edit.edit->apply();
    if (edit.edit->trackCount() != int32_t(kEditTracks) || !titlesAre(u"Checked")) {
        std::fprintf(stderr, "the editor did not write all %u titles\n", kEditTracks);
        return 1;
    }
    edit.flip = 0;
    directCommit(edit);
    if (!titlesAre(u"Edited A")) {
        std::fprintf(stderr, "the direct commit did not write all titles\n");
        return 1;
    }

    SearchCase search;
    search.manager = generatedManager(nullptr, kSearchTracks);
    search.manager->setCollectionListEnabled(true);
    search.form = std::make_unique<BrowserFormBase>(nullptr);
    search.form->setCurrentList(search.manager->getSharedMember(), 0);
    search.search = std::make_unique<BrowserSearch>();
    search.search->attach(nullptr, search.form.get());
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        const String text = W(kSearches[i]);
        const size_t shown = liveSearch(search, text), found = collectionQuery(search, text);
        if (shown != found) {
            std::fprintf(stderr, "the live search shows %zu rows of \"%s\", the query finds %zu\n", shown,
                         kSearches[i], found);
            return 1;
        }
    }

    benchmark::RegisterBenchmark("EditorApply/1000", BM_EditorApply, &edit)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DirectCommit/1000", BM_DirectCommit, &edit)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DirectCommitOnly/1000", BM_DirectCommitOnly, &edit)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        benchmark::RegisterBenchmark((std::string("LiveSearch/") + kSearchNames[i] + "/50000").c_str(), BM_LiveSearch,
                                     &search, i)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("LiveSearchWork/") + kSearchNames[i] + "/50000").c_str(),
                                     BM_LiveSearchWork, &search, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("CollectionQuery/") + kSearchNames[i] + "/50000").c_str(),
                                     BM_CollectionQuery, &search, i)
            ->Unit(benchmark::kMillisecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, "EditorApply/1000");
    const double ours = reporter.seconds("EditorApply/1000"), peer = reporter.seconds("DirectCommit/1000");
    reporter.ratio("one edit applied to 1000 tracks by the track editor / the same 1000 title changes committed "
                   "directly, each track checked against its file first",
                   RatioReporter::quotient(ours, peer), Target::atMost(kEditTarget), Timing::Wall, "x",
                   RatioReporter::timePair(ours, peer));
    const double commitOnly = reporter.seconds("DirectCommitOnly/1000");
    reporter.ratio("one edit applied to 1000 tracks by the track editor / the same 1000 title changes committed "
                   "directly without the check against the files",
                   RatioReporter::quotient(ours, commitOnly), Target::reported(), Timing::Wall, "x",
                   RatioReporter::timePair(ours, commitOnly));
    for (int i = 0; i < int(std::size(kSearches)); ++i) {
        const std::string live = std::string("LiveSearch/") + kSearchNames[i] + "/50000";
        const std::string work = std::string("LiveSearchWork/") + kSearchNames[i] + "/50000";
        const std::string query = std::string("CollectionQuery/") + kSearchNames[i] + "/50000";
        const double w = reporter.cpuSeconds(work), b = reporter.cpuSeconds(query);
        reporter.ratio(std::string("live search of \"") + kSearches[i] +
                           "\" over 50000 tracks, parse + filter set + rows mapped / the collection's query",
                       RatioReporter::quotient(w, b), Target::atMost(kSearchTarget), Timing::Cpu, "x",
                       RatioReporter::timePair(w, b) + ", " + RatioReporter::format(reporter.counter(work, "hits")) +
                           " hits");
        const double a = reporter.seconds(live);
        reporter.ratio(std::string("live search of \"") + kSearches[i] +
                           "\": keystroke to mapping ready on the idle-class mapping thread",
                       a > 0 ? a * 1e3 : std::nan(""), Target::reported(), Timing::Wall, " ms");
    }

    search.form->onQuit();
    search.search.reset();
    search.form.reset();
    search.manager->clear(false);
    search.manager.reset();
    editor.reset();
    edit.list.reset();
    edit.manager->clear(false);
    edit.manager.reset();
    resources.release();
    Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    Hcy::GP::endRegionPool();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
