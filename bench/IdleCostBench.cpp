// What the built program costs while it sits idle, beside a bare Xlib
// program (ColdStartPeer) that shows one window, in the same run on the
// same private Xvfb: resident memory once the start has settled and at its
// peak, CPU seconds over 10 s of idling, and threads. The program runs with
// an empty collection (a first start in a fresh home) and with a collection
// of 100,000 tracks (bench/GeneratedCollection.h, written once per run,
// stored once by the program itself so that it has the program's form, and
// linked into each home); it takes the null audio device (no Jack server to
// reach, no sound card needed).
//
// Each start is timed from exec to the log's "Start-up completed." line; the
// 100,000-track case also times its quit (SIGTERM, as a session's end sends
// it, to the process's end) and checks that the quit left the collection
// file it did not change alone: its bytes (size and modification time) as
// they were and no backup made.
//
// Cases (3 repetitions, interleaved; one start per repetition; the
// iteration time is the exec-to-settled time, of no interest itself):
//   Sorvane/0, Sorvane/100000   counters: rss_mb (after the idle 10 s),
//       peak_mb (VmHWM), cpu_s (user + system over the 10 s), threads,
//       wakeups_per_s (voluntary context switches of all threads),
//       started_s (exec to "Start-up completed."), quit_s, rewritten (1
//       when the quit wrote the collection file or made a backup).
//   Bare                        the peer: rss_mb, peak_mb, cpu_s, threads.
// Targets: resident memory under 100 MB empty and 250 MB with 100,000
// tracks, idle CPU under 1 % of one core, with 100,000 tracks the start
// within 4 s and the quit within 1 s (wall time), and no rewrite.
// SORVANE_PROGRAM names another build of the program to start instead.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "bench/BenchSupport.h"
#include "bench/ProgramProcesses.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/DateTime.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
// Xlib's None would shadow Timing::None below; this file needs neither.
#undef None
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kIdleSeconds = 10.0;
// After "Start-up completed." the program may still finish what the start
// queued (first paints, jobs): the idle window begins this long after it.
constexpr double kSettleSeconds = 2.0;
constexpr uint32_t kLargeCollection = 100000;
const char* const kDataFolder = "Documents/Halcyra/Sorvane 2.1.2";

TestSupport::XvfbTestServer* g_server = nullptr;
fs::path g_largeCollection; // the generated file, linked into each home

std::string programPath() { return ProgramProcesses::programPath(SORVANE_PROGRAM); }
using ProgramProcesses::secondsSince;
using ProgramProcesses::spawn;

// Sends SIGTERM and waits for the end (SIGKILL after a minute); the seconds
// it took, or -1 when it had to be killed.
double end(pid_t pid)
{
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    while (secondsSince(start) < 60.0) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return secondsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1.0;
}

// The process's figures as the kernel keeps them.
struct ThreadFigures {
    double cpuSeconds = 0, wakeups = 0;
};

struct ProcessFigures {
    double rssMb = 0, peakMb = 0, cpuSeconds = 0, wakeups = 0;
    int threads = 0;
    // By thread name (threads of one name summed): which of them idles
    // dearly.
    std::map<std::string, ThreadFigures> byThread;
};

// utime + stime of a /proc stat line, in seconds.
double cpuSecondsOfStat(const std::string& stat)
{
    // Fields after the command's closing parenthesis: state is field 3,
    // utime 14 and stime 15.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ProcessFigures figuresOf(pid_t pid)
{
    ProcessFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream in(line);
        std::string key;
        double value = 0;
        in >> key >> value;
        if (key == "VmRSS:") f.rssMb = value / 1024.0;
        else if (key == "VmHWM:") f.peakMb = value / 1024.0;
        else if (key == "Threads:") f.threads = int(value);
    }
    // Wake-ups: the voluntary context switches of every thread.
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        std::string name = readWhole(it->path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        ThreadFigures& thread = f.byThread[name];
        std::ifstream task(it->path() / "status");
        for (std::string line; std::getline(task, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) thread.wakeups += std::stod(line.substr(24));
        f.wakeups += thread.wakeups;
        thread.cpuSeconds += cpuSecondsOfStat(readWhole(it->path() / "stat"));
    }
    f.cpuSeconds = cpuSecondsOfStat(readWhole("/proc/" + std::to_string(pid) + "/stat"));
    return f;
}

// The program's log (UTF-16LE; the lines looked for are ASCII).
std::string readLog(const fs::path& home)
{
    std::ifstream in(home / kDataFolder / "Sorvane.log", std::ios::binary);
    std::string log;
    for (char c; in.get(c);)
        if (c) log += c;
    return log;
}

struct IdleRun {
    bool ok = false;
    std::string why;
    ProcessFigures figures;
    double startedSeconds = 0, quitSeconds = 0;
    bool rewritten = false;
};

// Idles `kSettleSeconds` and then `kIdleSeconds`; the figures over the
// latter (RSS and threads at its end).
ProcessFigures idle(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    const ProcessFigures before = figuresOf(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    ProcessFigures after = figuresOf(pid);
    after.cpuSeconds -= before.cpuSeconds;
    after.wakeups -= before.wakeups;
    for (auto& [name, thread] : after.byThread) {
        const auto was = before.byThread.find(name);
        if (was == before.byThread.end()) continue;
        thread.cpuSeconds -= was->second.cpuSeconds;
        thread.wakeups -= was->second.wakeups;
    }
    return after;
}

size_t filesIn(const fs::path& folder)
{
    std::error_code error;
    size_t n = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
}

// One start, idle and quit. With `keep`, the start is not idled and the
// collection file the quit left replaces the file at `keep`.
IdleRun runProgram(uint32_t tracks, const fs::path* keep = nullptr)
{
    IdleRun run;
    TestSupport::TempDir home;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const fs::path data = home.path() / kDataFolder;
    const fs::path collection = data / "collection.kxl";
    struct stat before {};
    if (tracks) {
        fs::create_directories(data);
        std::error_code linked;
        fs::create_hard_link(g_largeCollection, collection, linked);
        if (linked) fs::copy_file(g_largeCollection, collection);
        // Dated back, so that a rewrite shows even within the same second.
        fs::last_write_time(collection, fs::file_time_type::clock::now() - std::chrono::hours(30));
        ::stat(collection.c_str(), &before);
    }
    const std::vector<std::string> environment{
        "DISPLAY=" + g_server->display(),
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
        "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
        "PATH=/usr/bin:/bin",
        "JACK_NO_START_SERVER=1",
        "JACK_DEFAULT_SERVER=sorvane-idle-cost-none-" + std::to_string(::getpid()),
    };
    const auto start = Clock::now();
    const pid_t pid = spawn({programPath()}, environment);
    if (pid <= 0) {
        run.why = "the program could not be started";
        return run;
    }
    bool started = false;
    while (secondsSince(start) < 120.0) {
        if (readLog(home.path()).find("Start-up completed.") != std::string::npos) {
            started = true;
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            run.why = "the program ended during its start";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.startedSeconds = secondsSince(start);
    if (!started) {
        end(pid);
        run.why = "the start did not complete within two minutes";
        return run;
    }
    if (!keep) run.figures = idle(pid);
    run.quitSeconds = end(pid);
    if (keep) {
        std::error_code error;
        fs::remove(*keep, error);
        fs::copy_file(collection, *keep, error);
        if (error) {
            run.why = "the collection file the quit left could not be kept: " + error.message();
            return run;
        }
    }
    const std::string log = readLog(home.path());
    if (log.find("\"Null audio device\"") == std::string::npos) {
        run.why = "the start did not run on the null audio device";
        return run;
    }
    if (run.quitSeconds < 0) {
        run.why = "the program did not end within a minute of SIGTERM";
        return run;
    }
    if (tracks) {
        struct stat after {};
        ::stat(collection.c_str(), &after);
        run.rewritten = after.st_ino != before.st_ino || after.st_size != before.st_size ||
                        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || filesIn(data / "Backup/Collection") != 0;
    }
    run.ok = true;
    return run;
}

// The bare window: started, its window mapped (seen from the root's
// substructure), then idled as the program is.
IdleRun runPeer()
{
    IdleRun run;
    Display* x = XOpenDisplay(g_server->display().c_str());
    if (!x) {
        run.why = "the watcher could not open the display";
        return run;
    }
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
    const auto start = Clock::now();
    const pid_t pid = spawn({COLD_START_PEER, "1024", "768"}, {"DISPLAY=" + g_server->display()});
    bool mapped = false;
    while (pid > 0 && !mapped && secondsSince(start) < 60.0) {
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            mapped = mapped || event.type == MapNotify;
        }
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        if (!mapped) ::poll(&fd, 1, 10);
    }
    XCloseDisplay(x);
    if (pid <= 0 || !mapped) {
        if (pid > 0) end(pid);
        run.why = "the bare window was not mapped within a minute";
        return run;
    }
    run.startedSeconds = secondsSince(start);
    run.figures = idle(pid);
    run.quitSeconds = end(pid);
    run.ok = true;
    return run;
}

void report(benchmark::State& state, const IdleRun& run)
{
    state.SetIterationTime(run.startedSeconds);
    state.counters["rss_mb"] = run.figures.rssMb;
    state.counters["peak_mb"] = run.figures.peakMb;
    state.counters["cpu_s"] = run.figures.cpuSeconds;
    state.counters["threads"] = run.figures.threads;
    state.counters["wakeups_per_s"] = run.figures.wakeups / kIdleSeconds;
    state.counters["started_s"] = run.startedSeconds;
    state.counters["quit_s"] = run.quitSeconds;
    state.counters["rewritten"] = run.rewritten ? 1.0 : 0.0;
}

// The threads that took CPU or woke over the idle window, dearest first
// (clock ticks are 10 ms: a thread under one tick shows 0).
void printThreadSplit(const std::string& label, const ProcessFigures& figures)
{
    std::vector<std::pair<std::string, ThreadFigures>> threads(figures.byThread.begin(), figures.byThread.end());
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) {
        return a.second.cpuSeconds != b.second.cpuSeconds ? a.second.cpuSeconds > b.second.cpuSeconds
                                                          : a.second.wakeups > b.second.wakeups;
    });
    std::string line = "  " + label + " threads over " + RatioReporter::format(kIdleSeconds) +
                       " s idle (CPU s, wake-ups a second):";
    for (const auto& [name, thread] : threads) {
        if (thread.cpuSeconds <= 0 && thread.wakeups <= 0) continue;
        line += " " + name + " " + RatioReporter::format(thread.cpuSeconds) + " s " +
                RatioReporter::format(thread.wakeups / kIdleSeconds) + "/s;";
    }
    std::printf("%s\n", line.c_str());
}

void Sorvane(benchmark::State& state)
{
    for (auto _ : state) {
        const IdleRun run = runProgram(uint32_t(state.range(0)));
        if (!run.ok) {
            state.SkipWithError(run.why.c_str());
            return;
        }
        report(state, run);
        printThreadSplit("Sorvane/" + std::to_string(state.range(0)), run.figures);
    }
}

void Bare(benchmark::State& state)
{
    for (auto _ : state) {
        const IdleRun run = runPeer();
        if (!run.ok) {
            state.SkipWithError(run.why.c_str());
            return;
        }
        report(state, run);
    }
}

BENCHMARK(Sorvane)->Arg(0)->Arg(kLargeCollection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Bare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The generated collection written once, as the program writes it.
bool writeLargeCollection(const fs::path& file)
{
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    bool written = false;
    {
        CollectionFileBenchSupport::DeletionThread deleter;
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
        manager->setFileOperationActive(true);
        // Every track as the program leaves it once it has seen its file:
        // with the file's facts dated, so the start queues no refresh of it.
        const int32_t seen = Hcy::GP::DateTime::dateKey(2026, 1, 15);
        for (uint32_t n = 0; n < kLargeCollection; ++n) {
            SmartPtr<ContentEntryTrack> track = GeneratedCollection::makeTrack(GeneratedCollection::valuesOf(n));
            track->setModifiedDate(seen);
            track->setModifiedTime(int32_t(36000 + n % 3600));
            track->clearChangedAttributes();
            manager->commitChange(SmartPtr<ContentEntry>(track.get()), 0);
        }
        manager->setFileOperationActive(false);
        written = manager->loadOrStoreFileLocked(Hcy::GP::FileName(Hcy::GP::W(file.string())), true, false, false,
                                                 nullptr) == ContentCollectionMgr::FileReadCurrent;
        manager->clear(false);
        manager.reset();
        deleter.stop();
    }
    LocationRegistry::destroyInstance();
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    // The preparing start is for the large collection alone: a filter that
    // leaves that case out (e.g. "Sorvane/0|Bare") saves the minute it takes.
    bool largeRuns = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--benchmark_filter=";
        if (arg.rfind(flag, 0) == 0) largeRuns = arg.find(std::to_string(kLargeCollection)) != std::string::npos;
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved, 3)) return 1;
    TestSupport::TempDir files;
    g_largeCollection = files.path() / "collection.kxl";
    if (!writeLargeCollection(g_largeCollection)) {
        std::fprintf(stderr, "The generated collection could not be written\n");
        return 1;
    }
    TestSupport::XvfbTestServer server(24, true);
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb could not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    g_server = &server;
    // One untimed start and quit of the program under test first: it reads
    // the program's files into the page cache and shows that the start
    // completes. A quit that finds the file it read unchanged leaves it as
    // it is; one that stores it (a program that does not know the file is
    // current) leaves the file in the program's own form, and that file is
    // the one every timed start reads.
    if (largeRuns) {
        const IdleRun prepare = runProgram(kLargeCollection, &g_largeCollection);
        if (!prepare.ok) {
            std::fprintf(stderr, "The preparing start failed: %s\n", prepare.why.c_str());
            return 1;
        }
    }
    std::printf("Collection of %u tracks: %.1f MB\n", kLargeCollection,
                double(fs::file_size(g_largeCollection)) / 1e6);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Bare");
    const std::string empty = "Sorvane/0", large = "Sorvane/" + std::to_string(kLargeCollection);
    auto median = [&](const std::string& name, const char* counter) { return reporter.counterIfRan(name, counter); };
    const double bareRss = median("Bare", "rss_mb"), barePeak = median("Bare", "peak_mb");
    const double bareCpu = median("Bare", "cpu_s");
    const std::string bare = "bare window: " + RatioReporter::format(bareRss) + " MB steady, " +
                             RatioReporter::format(barePeak) + " MB peak, " + RatioReporter::format(bareCpu) +
                             " CPU s, " + RatioReporter::format(median("Bare", "threads")) + " thread(s)";
    std::printf("  Idle after the start, fresh home, null audio (medians); %s; load %s\n", bare.c_str(),
                [] {
                    std::ifstream in("/proc/loadavg");
                    std::string a, b, c;
                    in >> a >> b >> c;
                    return a + " " + b + " " + c;
                }()
                    .c_str());
    for (const auto& [name, label, rssTarget] :
         {std::tuple{empty, std::string("empty collection"), 100.0},
          std::tuple{large, std::string("100,000 tracks"), 250.0}}) {
        reporter.ratio(label + ": steady resident memory, MB", median(name, "rss_mb"), Target::below(rssTarget),
                       Timing::None, "MB", bare);
        reporter.ratio(label + ": peak resident memory, MB", median(name, "peak_mb"), Target::reported(), Timing::None,
                       "MB", "bare window: " + RatioReporter::format(barePeak) + " MB");
        reporter.ratio(label + ": idle CPU, % of one core", median(name, "cpu_s") / kIdleSeconds * 100.0,
                       Target::below(1.0), Timing::Cpu, "%",
                       "process CPU over " + RatioReporter::format(kIdleSeconds) + " s; bare window: " +
                           RatioReporter::format(bareCpu / kIdleSeconds * 100.0) + " %");
        reporter.ratio(label + ": threads", median(name, "threads"), Target::reported(), Timing::None, "",
                       "bare window: " + RatioReporter::format(median("Bare", "threads")));
        reporter.ratio(label + ": wake-ups a second (all threads)", median(name, "wakeups_per_s"), Target::reported(),
                       Timing::None, "",
                       "voluntary context switches; bare window: " +
                           RatioReporter::format(median("Bare", "wakeups_per_s")));
    }
    reporter.ratio("100,000 tracks: exec to \"Start-up completed.\", s", median(large, "started_s"),
                   Target::atMost(4.0), Timing::Wall, "s",
                   "empty collection: " + RatioReporter::format(median(empty, "started_s")) + " s");
    reporter.ratio("100,000 tracks: quit without changes, s", median(large, "quit_s"), Target::atMost(1.0),
                   Timing::Wall, "s", "empty collection: " + RatioReporter::format(median(empty, "quit_s")) + " s");
    reporter.ratio("100,000 tracks: the unchanged collection rewritten (1) or left alone (0)",
                   median(large, "rewritten"), Target::atMost(0.0), Timing::None, "");
    return 0;
}
