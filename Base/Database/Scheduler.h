#pragma once
// The collection's background work as its entries and managers queue it:
// one kind of work (JobKind) for one entry of one manager, run later on the
// background thread. The application owns the one scheduler of the run and
// hands it out through IAppBase::getScheduler (CollectionEngine.h reaches it
// from this library).
//
// This is the scheduler's queueing side, the part every collection class
// calls; the queue and its worker implement it.

#include <cstdint>

#include "Base/Utils/SmartPtr.h"

class ContentEntry;
class ContentCollectionMgr;

// The kinds of work. A job of a kind not listed does nothing.
enum class JobKind : int32_t {
    Verify = 1,                 // "Verifying": the manager's immediate file check
    Update = 2,                 // "Updating": file facts and tags again when stale
    UpdateAndCheckAnalysis = 3, // "Analyzing": as Update, then analysis when data is missing
    ReadTag = 4,                // "Reading Tag"
    WriteTag = 5,               // "Writing Tag"
    Analyze = 6,                // "Analyzing": full analysis with BPM detection
    AnalyzeQuiet = 7,           // "Analyzing": as Analyze, quiet about missing transients
    DetectGain = 8,             // "Detecting Gain"
    DetermineTime = 9,          // "Determining Time"
    DetectBpm = 10,             // "Detecting BPM"
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Queues the job of (kind, entry id, manager), or raises the priority of
    // the one queued already (a request never lowers it). A negative
    // priority asks for the kind's default. With preempt a running job of
    // much lower priority is stopped and queued again. Any thread.
    virtual bool addJob(const SmartPtr<ContentCollectionMgr>& manager, uint32_t entryId, JobKind kind,
                        int32_t priority, bool preempt) = 0;
    // Removes the entry's queued job of the kind; a running one stops without
    // being queued again (with wait, this returns once it has stopped).
    virtual void removeJob(const SmartPtr<ContentEntry>& entry, JobKind kind, bool wait) = 0;

    // addJob for the entry's owning manager and its location id; false for
    // no entry.
    bool addJobForEntry(const SmartPtr<ContentEntry>& entry, JobKind kind, int32_t priority, bool preempt);
};
