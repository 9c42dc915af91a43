#include "Base/Database/Scheduler.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"

bool Scheduler::addJobForEntry(const SmartPtr<ContentEntry>& entry, JobKind kind, int32_t priority, bool preempt)
{
    if (!entry) return false;
    // A manager that is already going queues a job that resolves nothing.
    return addJob(entry->getManager(), entry->getLocationId(), kind, priority, preempt);
}
