#pragma once
// What every benchmark here shares: the repetitions, the floating-point
// mode, the cores it may use, the machine's load and the heading of its
// summary.
//
// Each benchmark runs 5 repetitions unless --benchmark_repetitions says
// otherwise, and its summary (RatioReporter) takes, per case, the median of
// its repetitions.
//
// Every benchmark including this prints the machine's load averages and the
// CPUs it may use as it starts, and the load again as it ends: a figure
// measured while the load was above one per CPU was measured on a loaded
// machine and may be far from its quiet value (scripts/bench marks such
// rows "loaded").
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/RatioReporter.h"
#include "libs/gp/FloatMode.h"

namespace BenchSupport {

constexpr int kDefaultRepetitions = 5;

// The calling thread in the floating-point mode the engine runs every block
// in: decaying meters and fades never reach the slow denormal range, so a
// benchmark times what the engine would.
inline void flushDenormalsAsTheEngineDoes() { Hcy::GP::setAudioFloatMode(); }

// How a benchmark's cases are repeated when the command line does not say.
enum class Repetitions {
    // Each case's repetitions back to back.
    InTurn,
    // The repetitions of all cases in a random order: a machine busy with
    // other work then weighs on each case alike and the ratios hold.
    Interleaved,
};

// Initialises the library, asking for `defaultRepetitions` (interleaved
// when asked) where the command line names none: a benchmark whose ratios
// sit near their target over a wide spread asks for more than the usual.
// Unrecognised arguments are an error.
inline bool initialize(int argc, char** argv, Repetitions order = Repetitions::InTurn,
                       int defaultRepetitions = kDefaultRepetitions)
{
    static std::string repetitions;
    repetitions = "--benchmark_repetitions=" + std::to_string(defaultRepetitions);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    auto named = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    if (!named("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (order == Repetitions::Interleaved && !named("--benchmark_enable_random_interleaving"))
        args.push_back(interleave.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Takes "--name=a,b,c" out of the command line (call it before initialize,
// which refuses arguments it does not know) and returns the numbers, or
// `fallback` when the argument is missing or holds no positive number.
inline std::vector<uint32_t> takeSizes(int& argc, char** argv, const char* name, std::vector<uint32_t> fallback)
{
    const std::string prefix = std::string(name) + "=";
    std::vector<uint32_t> sizes;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        for (const char* p = argv[i] + prefix.size(); *p;) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(p, &end, 10);
            if (end == p) break;
            if (v > 0 && v <= 0xFFFFFFFFul) sizes.push_back(uint32_t(v));
            p = *end == ',' ? end + 1 : end;
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return sizes.empty() ? fallback : sizes;
}

// The collection sizes a collection benchmark runs at, from "--tracks=a,b,c":
// 1,000, 10,000 and 100,000 tracks in one run unless told otherwise, so that
// the cost per track shows how it grows.
inline std::vector<uint32_t> takeTrackSizes(int& argc, char** argv)
{
    return takeSizes(argc, argv, "--tracks", {1000, 10000, 100000});
}

// The name the benchmarks written before RatioReporter took over its work
// know it by: seconds(), counter() and repetitions() as they were.
using MedianReporter = RatioReporter;

// "ratios of medians over 5 repetitions" (or the count the cases had).
inline void printSummaryHeading(const RatioReporter& reporter, const std::string& anyCase)
{
    std::printf("\nSummary: ratios of medians over %zu repetition(s) of each case\n", reporter.repetitions(anyCase));
}

// The logical cores this process may run on: fewer than the machine has when
// it is pinned (taskset, a container's cpuset).
inline int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// The physical cores among them: logical cores that share a core (SMT
// siblings) count once. Where the topology cannot be read, each logical core
// counts.
inline int usablePhysicalCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return usableCores();
    std::set<std::pair<long, long>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long package = -1, core = -1;
        std::ifstream(topology + "physical_package_id") >> package;
        std::ifstream(topology + "core_id") >> core;
        cores.insert(core < 0 ? std::make_pair(-1L - cpu, 0L) : std::make_pair(package, core));
    }
    return cores.empty() ? usableCores() : int(cores.size());
}

// The 1, 5 and 15 minute load averages as /proc/loadavg gives them
// ("0.52 0.61 0.70"); empty where it cannot be read.
inline std::string loadAverages()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) return {};
    return one + " " + five + " " + fifteen;
}

// The CPUs the machine has online (the load averages count the runnable
// tasks of all of them).
inline int onlineCpus()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : usableCores();
}

// Above one runnable task per CPU over the last minute: a loaded machine.
inline bool machineLoaded()
{
    std::ifstream file("/proc/loadavg");
    double one = 0;
    return (file >> one) && one > double(onlineCpus());
}

// Prints the load and the CPUs as the program starts and the load as it
// ends (an object of static storage: constructed before main, destroyed
// after it returns).
class MachineLoadNote {
public:
    MachineLoadNote()
    {
        std::printf("Machine load at the start: %s (1, 5, 15 min); %d CPU(s) online, %d this benchmark may use\n",
                    text().c_str(), onlineCpus(), usableCores());
        std::fflush(stdout);
    }
    ~MachineLoadNote()
    {
        std::printf("Machine load at the end: %s (1, 5, 15 min)%s\n", text().c_str(),
                    machineLoaded() ? ": above 1 per CPU, the figures were measured on a loaded machine" : "");
        std::fflush(stdout);
    }
    MachineLoadNote(const MachineLoadNote&) = delete;
    MachineLoadNote& operator=(const MachineLoadNote&) = delete;

private:
    static std::string text()
    {
        const std::string load = loadAverages();
        return load.empty() ? "unknown" : load;
    }
};
inline const MachineLoadNote machineLoadNote;

} // namespace BenchSupport
