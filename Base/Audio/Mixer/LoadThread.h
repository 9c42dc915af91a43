#pragma once
// The mixer deck's "LoadThread": runs load jobs (opening and closing
// tracks, loading samples and loop slots) one after the other, in the order
// posted, as soon as they are posted.
//
// Two ways in:
// - post(job): any thread but the audio thread (the queue allocates and
//   locks, the wake-up is a system call).
// - postRequest(request): the audio thread (loads and unloads asked by
//   mapped commands). A plain record goes into a fixed pool of
//   kRequestNodes; no allocation, lock or system call. A request finding no
//   free node is dropped and counted. The load thread is not woken from the
//   audio thread: the refresh thread's 20 ms tick wakes it while requests
//   wait (RefreshThread::setLoadThread), and the owner's handler runs each,
//   between jobs. A refresh thread that sleeps is woken by the request
//   (lock-free: RefreshThread::wake).
//
// A load changes what the refresh thread has to do: after each run of jobs
// and requests, a sleeping refresh thread is woken.
//
// Started by its owner (the mixer deck, at its first start) with startWith
// and stopped with stop (at its shutdown): the flag is cleared, the thread
// woken and joined. Jobs still queued when the object is destroyed are
// destroyed without running.

#include "Base/Utils/JobThread.h"
#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <cstdint>

enum class LoadRequestKind : uint8_t {
    LoadIntoDeck = 0,      // index: deck 0..3
    LoadIntoPreview = 1,   // index: 4
    LoadIntoSampleSlot = 2, // index: sample slot 0..15
    UnloadDeck = 3,        // index: channel 0..4
    UnloadSampleSlot = 4,  // index: sample slot 0..15
    // Mapped commands of the decks, fired on the audio thread; requester:
    // the Controllable whose command fired.
    ListLoad = 5,          // "Load From List"
    LoadNext = 6,          // "Load Next Track"
    Unload = 7,            // "Unload" (decks and sample slots)
    // Mapped commands of the sample slots; requester: the slot's
    // Controllable.
    SlotCopyFromLoopRecorder = 8, // "Copy From Loop Recorder"
    SlotSave = 9,                 // "Save Sample"
    // index: the source slot ("Copy From Slot" value); requester: the target
    // slot's Controllable.
    SlotCopyFromSlot = 10, // "Copy From Slot"
    // index: the source deck ("Load From Deck" value); requester: the slot's
    // Controllable.
    SlotLoadFromDeck = 11,        // "Load From Deck"
    // requester: the slot's Controllable.
    SlotLoadFromDefaultDeck = 12, // "Load From Default Deck"
    SlotListLoad = 13,            // the slot's "Load From List"
};

// A load or unload asked on the audio thread: plain data, resolved again on
// the load thread (the entry by its key, the requester by the owner).
struct LoadRequest {
    LoadRequestKind kind = LoadRequestKind::LoadIntoDeck;
    int32_t index = -1;
    int64_t key = 0;                 // the collection entry's primary key; 0 none
    const void* requester = nullptr; // the asking control owner, or null
};

// The owner's side: carries out one request on the load thread.
class LoadRequestHandler {
public:
    virtual ~LoadRequestHandler() = default;
    virtual void executeLoadRequest(const LoadRequest& request) = 0;
};

class RefreshThread;

class LoadThread : public Hcy::GP::Thread {
public:
    static constexpr const char* kThreadName = "LoadThread";
    // Enough for a controller's burst of commands within one block.
    static constexpr int32_t kRequestNodes = 1024;

    LoadThread();
    ~LoadThread() override;

    // Starts the thread unless it runs: flag set first, then the thread
    // named "LoadThread". The handler takes the audio thread's requests.
    bool startWith(LoadRequestHandler* handler);
    // Clears the flag, wakes the thread and waits for it without time-out.
    // Not from a job.
    void stop();
    bool isRunningFlagSet() const { return m_running.load(std::memory_order_acquire); }

    // Any thread but the audio thread: appends the job and wakes the thread.
    void post(const JobFunction& job);
    // Audio thread: no allocation, lock or system call. False (counted) when
    // no request node is free.
    bool postRequest(const LoadRequest& request);
    bool hasRequests() const { return !m_requests.empty(); }
    uint64_t droppedRequests() const { return m_droppedRequests.load(std::memory_order_relaxed); }
    // Not the audio thread.
    void wake() { m_wake.set(); }
    // The refresh thread that requests and finished loads wake. Before
    // start.
    void setRefreshThread(RefreshThread* refresh) { m_refreshThread = refresh; }

    void run() override;

private:
    void runRequests();

    LoadRequestHandler* m_handler = nullptr;
    RefreshThread* m_refreshThread = nullptr;
    Hcy::GP::Event m_wake{false};
    JobQueue m_jobs;
    PreAllocatedAtomicQueue<LoadRequest> m_requests;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_droppedRequests{0};
};
