#pragma once
// What the benchmarks reading and writing whole collection files share: the
// deferred-deletion thread and the line that sets a timed case against the bare parse of the file.

#include <atomic>
#include <cstdio>
#include <thread>

#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"

namespace CollectionFileBenchSupport {

// Frees released objects as the program's deferred-deletion thread does, at
// normal priority (at idle priority, it would starve on a machine busy with
// other work and let released tracks pile up).
class DeletionThread {
public:
    DeletionThread()
        : m_thread([this] {
              while (!m_stop.load()) deleteQueuedObjects(true);
          })
    {
    }
    ~DeletionThread() { stop(); }

    // Stops the thread and frees what is still queued.
    void stop()
    {
        if (!m_thread.joinable()) return;
        m_stop.store(true);
        m_thread.join();
        deleteQueuedObjects(false);
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Prints a timed case's median against the bare parse's; false only when
// both ran and the ratio is over its target.
inline bool printRatioToBareParse(const char* label, double seconds, double bareParse, double target)
{
    if (seconds <= 0 || bareParse <= 0) return true;
    const double ratio = seconds / bareParse;
    std::printf("  %s %7.0f ms  ratio to bare parse %.2f  (target <= %.1f: %s)\n", label, seconds * 1e3, ratio,
                target, ratio <= target ? "met" : "MISSED");
    return ratio <= target;
}

} // namespace CollectionFileBenchSupport
