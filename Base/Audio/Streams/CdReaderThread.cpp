/*
 * Runs the background thread that moves sectors from a CD drive into the rings of the streams that
 * asked for them. A stream acquires a slot, posts a range and polls for completion; the thread
 * takes the request, reads it through a sink that writes into the ring, settles the ring by the
 * outcome and marks the slot done. One process-wide state object holds the request table, the slot
 * owners and the stream being served. Cancelling takes the serve lock alone, so it can get through
 * while a long read holds the request lock.
 */
#include "Base/Audio/Streams/CdReaderThread.h"

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdDriveBackend.h"
#include "Base/Audio/Streams/CdToc.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

#include <atomic>
#include <memory>

using Hcy::GP::CriticalSection;
using Hcy::GP::CriticalSectionGuard;

namespace {

// The plain fields are written and read under the request lock. The stream pointer can also be
// cleared under the serve lock alone, by a cancel, which is why it is atomic.
struct RequestEntry {
    // Set while the request waits; the thread takes it by clearing it.
    std::atomic<CDDAAudioStreamLinux*> stream{nullptr};
    int32_t first = 0;
    int32_t count = 0;
    int32_t driveSlot = 0;
    // Cleared by post and set once the ring is settled. A request withdrawn while still waiting
    // never sets it.
    std::atomic<bool> done{false};
};

class ReaderThread;

struct ReaderState {
    std::atomic<bool> running{false};
    Hcy::GP::Event event{false};
    CriticalSection requestLock;
    CriticalSection serveLock;
    RequestEntry requests[CdReaderRequests::kSlots];
    // Under the request lock.
    CDDAAudioStreamLinux* owners[CdReaderRequests::kSlots] = {};
    int32_t ownedCount = 0;
    // Follows ownedCount, but is atomic so that openCdStreamCount can read it without waiting for
    // a range read to end.
    std::atomic<int32_t> openStreams{0};
    // Under the serve lock.
    int32_t servedIndex = -1;
    CDDAAudioStreamLinux* served = nullptr;
    std::unique_ptr<ReaderThread> thread;
};

ReaderState& state()
{
    static ReaderState instance;
    return instance;
}

// Writes the sectors of the served stream's range into its ring.
class RingSink final : public CdDriveAccess::SectorSink {
public:
    RingSink(CDDAAudioStreamLinux* stream, int32_t base, int32_t driveSlot)
        : m_stream(stream), m_base(base), m_driveSlot(driveSlot)
    {
    }

    void sectors(int32_t chunkStart, int32_t, const uint8_t* data, uint32_t bytes) override
    {
        // The closing call of a read carries no data and ends here.
        if (!data || bytes < kCdSectorBytes) return;
        ReaderState& s = state();
        // Held for the whole write, so a cancel returns only after a write in progress has
        // finished.
        CriticalSectionGuard serve(s.serveLock);
        // Checked for every chunk, because the stream may have cancelled or the drive been
        // released since the last one.
        if (s.served != m_stream || !CdDriveAccess::hasToc(m_driveSlot)) return;
        // Ring positions count from the start of the track: with a base of 10000, a chunk at 10016
        // of 37632 bytes writes 16 sectors at position 16.
        m_stream->ring().write(chunkStart - m_base, data, int32_t(bytes / kCdSectorBytes));
    }

private:
    CDDAAudioStreamLinux* m_stream;
    int32_t m_base;
    int32_t m_driveSlot;
};

class ReaderThread final : public Hcy::GP::Thread {
public:
    void run() override
    {
        ReaderState& s = state();
        while (s.running.load(std::memory_order_acquire)) {
            s.event.wait();
            // One wake-up serves everything that waits, so several posts may share a single
            // signal. Checking the running flag between requests lets a stop take effect without
            // emptying the table.
            while (s.running.load(std::memory_order_acquire) && serveNext()) {
            }
        }
    }

private:
    // Serves the waiting request of the lowest slot; false when none waits.
    static bool serveNext()
    {
        ReaderState& s = state();
        // Held until the range is finished, so the entry's plain fields cannot change during the
        // read.
        CriticalSectionGuard requests(s.requestLock);
        int32_t index = 0;
        while (index < CdReaderRequests::kSlots && !s.requests[index].stream.load(std::memory_order_acquire))
            ++index;
        if (index == CdReaderRequests::kSlots) return false;
        RequestEntry& entry = s.requests[index];
        CDDAAudioStreamLinux* stream = nullptr;
        int32_t base = 0;
        {
            CriticalSectionGuard serve(s.serveLock);
            stream = entry.stream.exchange(nullptr, std::memory_order_acq_rel);
            // Withdrawn between the look and the take.
            if (!stream) return true;
            s.served = stream;
            s.servedIndex = index;
            // Read while the stream cannot go: outside the serve lock a
            // stream that cancels may be destroyed at once.
            base = stream->trackFirstSector();
            // Cleared under the serve lock, before the read. A cancel sets the flag under the same
            // lock, so its abort cannot be wiped out by this line.
            CdDriveAccess::setAbort(entry.driveSlot, false);
        }
        const int32_t driveSlot = entry.driveSlot;
        // Stands when the drive has lost its table of contents, so the ring is reverted without a
        // read.
        int32_t outcome = kCdReadFailed;
        if (CdDriveAccess::hasToc(driveSlot)) {
            RingSink sink(stream, base, driveSlot);
            // The end is exclusive: base 10000, first 75 and count 150 read sectors 10075 to
            // 10224.
            outcome = CdDriveAccess::readSectors(driveSlot, base + entry.first, base + entry.first + entry.count, sink);
        }
        {
            CriticalSectionGuard serve(s.serveLock);
            // A stream that cancelled has given its ring back itself.
            if (s.served == stream) {
                FrameRingBuffer& ring = stream->ring();
                if (outcome == kCdOk)
                    ring.commit();
                else if (outcome == kCdRangeRefused)
                    ring.commitPartial();
                else
                    ring.revert();
            }
            s.served = nullptr;
            s.servedIndex = -1;
        }
        // Set last, so a stream that sees it finds its ring already committed or reverted. It is
        // also set after a cancelled read.
        entry.done.store(true, std::memory_order_release);
        return true;
    }
};

} // namespace

// Returns false when a reader thread already exists or when the event or thread cannot be created.
bool startCdReader()
{
    ReaderState& s = state();
    if (s.thread) return false;
    {
        CriticalSectionGuard requests(s.requestLock);
        if (!s.event.create()) return false;
        // Must be set before the thread starts, since its loop ends at once when it finds the flag
        // false.
        s.running.store(true, std::memory_order_release);
    }
    auto thread = std::make_unique<ReaderThread>();
    if (!thread->start("CD Reader")) {
        CriticalSectionGuard requests(s.requestLock);
        s.running.store(false, std::memory_order_release);
        s.event.close();
        return false;
    }
    s.thread = std::move(thread);
    return true;
}

void stopCdReader()
{
    ReaderState& s = state();
    // The drives are released while the thread still runs, because a release relies on it to work
    // off the waiting requests.
    for (int32_t slot = 0; slot < CdDriveAccess::kSlots; ++slot)
        if (!CdDriveAccess::slotDrive(slot).empty()) CdDriveAccess::setCdDriveLetter(slot, Hcy::GP::String());
    {
        // Waits for the range being read. The flag is cleared before the event is set, so the
        // woken thread sees it and leaves its loop.
        CriticalSectionGuard requests(s.requestLock);
        s.running.store(false, std::memory_order_release);
        s.event.set();
    }
    // Joined before its event goes: the thread may be about to wait on it.
    if (s.thread) {
        s.thread->join();
        s.thread.reset();
    }
    // Posts and wake-ups check the running flag and set the event under this lock, so none can be
    // in the middle of using the event as it closes.
    CriticalSectionGuard requests(s.requestLock);
    s.event.close();
}

bool isCdReaderRunning() { return state().running.load(std::memory_order_acquire); }

int32_t openCdStreamCount() { return state().openStreams.load(std::memory_order_acquire); }

namespace CdReaderRequests {

CriticalSection& requestLock() { return state().requestLock; }

int32_t acquire(CDDAAudioStreamLinux* stream)
{
    ReaderState& s = state();
    CriticalSectionGuard requests(s.requestLock);
    // With no owner left, any old request or done mark is stale and is cleared before the slots
    // are used again.
    if (s.ownedCount == 0) {
        for (int32_t i = 0; i < kSlots; ++i) {
            s.requests[i].stream.store(nullptr, std::memory_order_release);
            s.requests[i].done.store(false, std::memory_order_release);
            s.owners[i] = nullptr;
        }
    }
    ++s.ownedCount;
    for (int32_t i = 0; i < kSlots; ++i) {
        if (s.owners[i]) continue;
        s.owners[i] = stream;
        s.openStreams.fetch_add(1, std::memory_order_acq_rel);
        return i;
    }
    // All five slots are owned, so the count raised above is taken back.
    --s.ownedCount;
    return -1;
}

void release(int32_t slot)
{
    if (slot < 0 || slot >= kSlots) return;
    ReaderState& s = state();
    CriticalSectionGuard requests(s.requestLock);
    // A second release of the same slot ends here, so neither count is lowered twice.
    if (!s.owners[slot]) return;
    --s.ownedCount;
    s.openStreams.fetch_sub(1, std::memory_order_acq_rel);
    s.owners[slot] = nullptr;
    // Taken inside the request lock, as the lock order demands. Holding the request lock already
    // means that no range is being read at this point.
    CriticalSectionGuard serve(s.serveLock);
    s.requests[slot].stream.store(nullptr, std::memory_order_release);
}

bool post(int32_t slot, CDDAAudioStreamLinux* stream, int32_t first, int32_t count, int32_t driveSlot)
{
    if (slot < 0 || slot >= kSlots || !stream || !CdDriveAccess::hasToc(driveSlot)) return false;
    ReaderState& s = state();
    CriticalSectionGuard requests(s.requestLock);
    RequestEntry& entry = s.requests[slot];
    entry.first = first;
    entry.count = count;
    entry.driveSlot = driveSlot;
    entry.done.store(false, std::memory_order_release);
    // Stored last: a non-null pointer is what marks the entry as waiting, so the range and the
    // cleared done mark must be in place first. A request still waiting in this slot is replaced.
    entry.stream.store(stream, std::memory_order_release);
    // While the thread does not run, the event may be closed and is left alone; the request just
    // stays in the table.
    if (s.running.load(std::memory_order_acquire)) s.event.set();
    return true;
}

bool isDone(int32_t slot)
{
    return slot >= 0 && slot < kSlots && state().requests[slot].done.load(std::memory_order_acquire);
}

// Waits at most for the chunk being written or the final settling of a ring, not for the rest of
// the range.
void cancel(int32_t slot, CDDAAudioStreamLinux* stream)
{
    if (slot < 0 || slot >= kSlots) return;
    ReaderState& s = state();
    CriticalSectionGuard serve(s.serveLock);
    CDDAAudioStreamLinux* waiting = stream;
    // Clears the slot only if it still holds this stream. A failed exchange overwrites its first
    // argument, so a copy is passed and the stream pointer stays usable below.
    s.requests[slot].stream.compare_exchange_strong(waiting, nullptr, std::memory_order_acq_rel);
    if (s.served == stream) {
        // With this cleared, the sink drops further chunks and the thread skips the commit. The
        // abort flag then ends the read itself at the next check between chunks.
        s.served = nullptr;
        CdDriveAccess::setAbort(stream->driveSlot(), true);
    }
}

// A request being served no longer counts, since taking it cleared its pointer. No lock is held,
// so the answer may be outdated as soon as it is returned.
bool anyPending()
{
    for (const RequestEntry& entry : state().requests)
        if (entry.stream.load(std::memory_order_acquire)) return true;
    return false;
}

void drainForRelease()
{
    ReaderState& s = state();
    // Each wake-up needs the request lock and so waits for the range being read. A caller of this
    // function must not hold that lock, or the thread could take no request and the polling would
    // not end.
    auto wake = [&] {
        CriticalSectionGuard requests(s.requestLock);
        if (!s.running.load(std::memory_order_acquire)) return false;
        s.event.set();
        return true;
    };
    if (!wake()) return;
    Hcy::GP::sleepMs(kReleaseWakeGapMs);
    // The thread may have been stopped during the pause, in which case there is nothing left to
    // wait for.
    if (!wake()) return;
    while (anyPending() && isCdReaderRunning()) Hcy::GP::sleepMs(kPollMs);
}

} // namespace CdReaderRequests
