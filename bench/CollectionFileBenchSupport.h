#pragma once
// What the benchmarks reading and writing whole collection files share: the
// deferred-deletion thread.

#include <atomic>
#include <thread>

#include "Base/Utils/RefCount.h"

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

} // namespace CollectionFileBenchSupport
