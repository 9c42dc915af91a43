// Sorvane: the program's module starts the libraries and the application,
// the GUI thread's message loop runs until the application quits, and the
// module shuts everything down again.

#include "Base/App/SorvaneAppModule.h"
#include "libs/gp/HeapPolicy.h"
#include "libs/gp/Resources.h"
#include "libs/gp/Thread.h"
#include "libs/gp/Volumes.h"
#include "libs/uia/Application.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

SorvaneAppModuleLinux g_module;

// The threads of the process as the kernel lists them, with their names.
std::string threadsOfTheProcess(int& count)
{
    std::string names;
    count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return names;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        ++count;
        std::string name;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        if (FILE* comm = std::fopen(path.c_str(), "re")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, comm)) name = line;
            std::fclose(comm);
        }
        while (!name.empty() && name.back() == '\n') name.pop_back();
        // (A thread started without a name, or one gone while it was read.)
        if (name.empty()) name = std::string("thread ") + entry->d_name;
        names += (names.empty() ? "" : ", ") + name;
    }
    ::closedir(tasks);
    return names;
}

// The volume sources kept as files below one folder.
Hcy::GP::VolumeSources volumeSourcesBelow(const std::string& folder)
{
    Hcy::GP::VolumeSources sources;
    sources.mountInfoPath = folder + "/mountinfo";
    sources.sysfsRoot = folder + "/sys";
    sources.useUdev = false;
    sources.diskByUuidPath = folder + "/disk/by-uuid";
    return sources;
}

} // namespace

int main(int, char**)
{
    // Blocks of 128 KiB and more (deck, sampler and recorder buffers, decoded
    // pictures, what the collection read and the queries free) keep mappings
    // of their own, so that pages never touched stay out of the resident set
    // and a freed block goes back to the system (HeapPolicy.h). Set before
    // anything allocates on another thread.
    Hcy::GP::keepLargeBlocksMapped();
    // The background readers (folders, libraries, the collection's idle work)
    // run at idle priority so that they never take time from the decks or the
    // window. On a machine kept busy on every processor by other programs
    // that starves them wholly; SORVANE_IDLE_THREADS=normal runs them at
    // normal priority instead. Read once, before any thread is started.
    if (const char* idle = std::getenv("SORVANE_IDLE_THREADS"); idle && std::string(idle) == "normal")
        Hcy::GP::setIdlePriorityRunsNormal(true);
    // SORVANE_VOLUME_SOURCES=<folder> takes the volume table from files
    // below that folder instead of the machine: "mountinfo" (in the kernel's
    // format, also followed for arrivals and removals), "sys/" (the block
    // devices' removable flags) and "disk/by-uuid/", without udev. The
    // end-to-end tests present removable volumes with it. Read once, before
    // the libraries start reading the table.
    if (const char* volumes = std::getenv("SORVANE_VOLUME_SOURCES"); volumes && *volumes)
        Hcy::GP::setVolumeSources(volumeSourcesBelow(volumes));
    Hcy::UIA::setModuleInstance(&Hcy::GP::programResources());
    Hcy::UIA::runModule();
    // Every thread the program started has ended once the module is down;
    // one still running would outlive the objects it uses. The end-to-end
    // tests ask for the count to see that, as nothing can be seen from
    // outside in the instant before the process ends.
    if (std::getenv("SORVANE_REPORT_EXIT_THREADS")) {
        // A thread that was just joined can stay listed for a moment: the
        // kernel wakes the joiner before it has released the thread's
        // entry, and on a busy machine a thread of low priority may wait a
        // while for the processor to get that far. One that still runs
        // stays listed: up to five seconds are given.
        int count = 0;
        std::string names = threadsOfTheProcess(count);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (count > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            names = threadsOfTheProcess(count);
        }
        std::fprintf(stderr, "Threads at exit: %d (%s)\n", count, names.c_str());
    }
    // A refused start has said why on standard error; a run that started,
    // and a second instance that handed over to the first, end with 0.
    return g_module.exitCode();
}
