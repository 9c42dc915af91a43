/*
 * Adds to one process-wide counter unless the calling thread's own exemption depth is above zero.
 */
#include "Base/Database/CollectionChanges.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_changes{0};
// A depth rather than a flag: two nested exemptions take it 1, 2, 1, 0.
thread_local int32_t t_exempt = 0;

} // namespace

void noteCollectionChange()
{
    if (t_exempt == 0) g_changes.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t collectionChangeCount() { return g_changes.load(std::memory_order_acquire); }

CollectionChangeExemption::CollectionChangeExemption() { ++t_exempt; }

CollectionChangeExemption::~CollectionChangeExemption() { --t_exempt; }
