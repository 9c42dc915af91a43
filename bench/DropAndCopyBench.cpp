// Two figures of what the program does with other programs' files, in one
// run:
//   BM_DropTenThousand    10,000 dropped WAV files read from the drop's file
//                         list into a "$DnD" list of a temporary collection
//                         (each file a track whose facts are read);
//   BM_DirectList         the peer: the same list built directly from the
//                         same names in the same binary (the same entries,
//                         the same reads), without a drop;
//   BM_CopyOldRoot        an earlier version's root of 1 GiB (1,024 files
//                         of 1 MiB in 32 folders, and links) copied into a
//                         new root by the converter;
//   BM_CpA                the peer: `cp -a` of the same tree.
// Times are wall-clock (the copies' work is the file system's); each copy
// goes into a fresh folder, removed outside the timing.
#include "bench/BenchSupport.h"

#include "Base/App/AppDragDrop.h"
#include "Base/App/FileTypeTable.h"
#include "Base/App/UserDataConverter.h"
#include "Base/App/VersionManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Compares two bulk file jobs with a plain way of doing each. For the first, main writes small WAV
// files, gathers their names and wraps them in an in-process drop object; one case turns that
// object into a list through the drop code, the other builds the list entry by entry from the same
// names. For the second, main writes an old root folder, which the converter and cp each copy into
// numbered targets. Registry and file types are set up before any case runs, and what an iteration
// made is released or deleted while the timer is paused.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
constexpr int kCopyFolders = 32;
constexpr int kCopyFilesPerFolder = 32;
// 32 folders of 32 files of 1 MiB each make up the 1 GiB.
constexpr size_t kCopyFileBytes = size_t(1) << 20;

fs::path g_root;
std::vector<Hcy::GP::FileName> g_names;
std::unique_ptr<Hcy::UIA::DataObjectReader> g_drop;

void writeWav(const fs::path& path)
{
    // A 16-bit stereo WAV of 64 frames of silence: the reader's whole work.
    std::string bytes = "RIFF";
    // WAV numbers are stored low byte first: 292, or 0x124, is written as the bytes 24 01 00 00.
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i))); };
    auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) bytes.push_back(char(v >> (8 * i))); };
    // 64 frames of two 16-bit channels take 256 bytes. With the 44 bytes of header the file has
    // 300, and the RIFF size, which leaves out the first 8, is 36 + 256 = 292.
    const uint32_t data = 64 * 4;
    put32(36 + data);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    bytes += "data";
    put32(data);
    bytes.append(data, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

// A null list counts as 0 rows, so a failed build shows up as a wrong count in the callers' checks
// instead of a null access.
size_t rowsOf(const SmartPtr<ContentList>& list) { return list ? size_t(list->rowCount()) : 0; }

void BM_DropTenThousand(benchmark::State& state)
{
    Hcy::UIA::DragDropEvent drag;
    drag.data = g_drop.get();
    for (auto _ : state) {
        SmartPtr<ContentList> list = playlistFromDrop(nullptr, drag, nullptr);
        if (rowsOf(list) != size_t(kFiles)) state.SkipWithError("the drop did not give every file");
        // Releasing 10,000 entries is kept out of the figure. The queue is emptied after the
        // reset, so anything the release puts there is gone before the next iteration.
        state.PauseTiming();
        list.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}

void BM_DirectList(benchmark::State& state)
{
    for (auto _ : state) {
        // Created inside the timed part, because the drop it is compared with also makes a
        // temporary collection each time.
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, true);
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"$DnD", false, Hcy::GP::String());
        for (const Hcy::GP::FileName& name : g_names) {
            // Working on a copy leaves g_names the same for every iteration. The result of the
            // type check is not used; the call is there for its cost.
            Hcy::GP::FileName file(name);
            file.isKnownFileType();
            SmartPtr<ContentEntry> entry;
            // A file that gives no entry is skipped here and caught by the row count below, where
            // 9,999 rows already mark the run as failed.
            if (!createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, nullptr, file)) continue;
            SmartPtr<ContentEntryTrack> track = entry->asTrack();
            // The location comes before readTags, which needs to know the file it reads.
            track->setLocation(file, Hcy::GP::String());
            track->setAudioCd(false);
            track->readTags(false);
            list->insertEntry(entry, -1, false, false, nullptr, 0);
        }
        // From here on only the list is held, as in the drop case, where the caller gets nothing
        // else. Letting go of the manager is part of the timed work.
        manager.reset();
        if (rowsOf(list) != size_t(kFiles)) state.SkipWithError("the direct list lacks files");
        state.PauseTiming();
        list.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}

int g_copies = 0;

// Returns a path that does not exist yet. The counter is shared by both copy cases, so no name
// comes twice in a run. BM_CpA depends on the path being absent: cp would put the tree inside an
// existing folder, as target/old, instead of making the target the copy itself.
fs::path freshTarget()
{
    const fs::path target = g_root / ("target" + std::to_string(++g_copies));
    fs::remove_all(target);
    return target;
}

void BM_CopyOldRoot(benchmark::State& state)
{
    auto current = SorvaneVersionInfo::make(u"Sorvane 2", u"Sorvane Atlas 2", 2, 1, 2);
    auto previous = SorvaneVersionInfo::make(u"", u"Sorvane Atlas 2", 2, 1, 1);
    previous->setRootFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative((g_root / "old").string() + "/")));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = freshTarget();
        fs::create_directories(target);
        // Built while the timer is paused, so only convert itself is measured.
        UserDataConverter converter(current, previous);
        state.ResumeTiming();
        if (!converter.convert(Hcy::GP::FileName(Hcy::GP::pathFromNative(target.string() + "/"))))
            state.SkipWithError("the copy failed");
        state.PauseTiming();
        // Without this, every run would leave another 1 GiB on the disk.
        fs::remove_all(target);
        state.ResumeTiming();
    }
}

void BM_CpA(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = freshTarget();
        state.ResumeTiming();
        std::string source = (g_root / "old").string(), into = target.string();
        char program[] = "cp", flag[] = "-a";
        // posix_spawnp takes pointers to non-const char, hence the local arrays and the named
        // strings, which live until the child has been waited for.
        char* argv[] = {program, flag, source.data(), into.data(), nullptr};
        pid_t pid = 0;
        int status = 0;
        // The order of the tests matters: status is filled by waitpid, so it is read only after
        // both the start and the wait have succeeded.
        if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("cp -a failed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_DropTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectList)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is one whole copy. Wall time is needed for the peer in particular, since cp works
// in a child process whose CPU time is not counted as the benchmark's own.
BENCHMARK(BM_CopyOldRoot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    char folderTemplate[] = "/tmp/sorvane-drop-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    g_root = folderTemplate;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    if (!FileTypeTable::registerTypes()) return 1;

    fs::create_directories(g_root / "drop");
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = g_root / "drop" / ("Track " + std::to_string(i) + ".wav");
        writeWav(file);
        g_names.emplace_back(Hcy::GP::pathFromNative(file.string()));
    }
    // Takes the names gathered above, so it has to come after the loop. No real drag is involved:
    // the file list is handed over within the process.
    g_drop = std::make_unique<Hcy::UIA::DataObjectReader>(
        std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(Hcy::UIA::FileListClipBoardFormat(g_names)));

    const std::string block(kCopyFileBytes, 'x');
    for (int f = 0; f < kCopyFolders; ++f) {
        const fs::path folder = g_root / "old" / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kCopyFilesPerFolder; ++i)
            std::ofstream(folder / ("File " + std::to_string(i)), std::ios::binary) << block;
        // The link target is relative, so each link points to "File 0" in its own folder, in the
        // old root as well as in a copy.
        fs::create_symlink("File 0", folder / "link");
    }

    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_DirectList");
    reporter.timeRatio("10,000 dropped files into a \"$DnD\" list / the same list built directly",
                       "BM_DropTenThousand", "BM_DirectList", Target::atMost(1.5), Timing::Wall);
    reporter.timeRatio("an earlier version's 1 GiB root copied / cp -a of the same tree", "BM_CopyOldRoot", "BM_CpA",
                       Target::atMost(1.3), Timing::Wall);
    // Undone in the reverse order of the set-up: file types, then the registry, then the folder.
    FileTypeTable::unregisterTypes();
    LocationRegistry::destroyInstance();
    fs::remove_all(g_root);
    return 0;
}
