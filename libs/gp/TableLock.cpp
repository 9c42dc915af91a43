#include "libs/gp/TableLock.h"

#include <new>

#include "libs/gp/LibraryLog.h"

namespace Hcy::GP {

namespace {

thread_local TableLock::PrepareFailure t_failNextPrepare = TableLock::PrepareFailure::None;

} // namespace

TableLock::TableLock() : m_readerRelease(0)
{
    // Prepared here rather than left to the owner: a writer waiting on an
    // event that was never created would never be woken.
    createEvent();
}

TableLock::~TableLock()
{
    closeEvent();
    m_readerRelease.close();
}

void TableLock::failNextPrepareForTest(PrepareFailure step) { t_failNextPrepare = step; }

bool TableLock::createEvent()
{
    if (m_writerWait.isOpen()) return false;
    const PrepareFailure failure = t_failNextPrepare;
    t_failNextPrepare = PrepareFailure::None;

    if (failure == PrepareFailure::Event || !m_writerWait.create()) return false;
    bool sectionMade = false;
    if (failure != PrepareFailure::CriticalSection) {
        try {
            sectionMade = m_writers.init();
        } catch (const std::bad_alloc&) {
            sectionMade = false;
        }
    }
    if (!sectionMade) {
        // Half a lock is worse than none: a writer could set its flag and
        // never be serialised. Leave nothing behind.
        m_writerWait.close();
        return false;
    }
    return true;
}

void TableLock::closeEvent()
{
    m_writers.destroy();
    m_writerWait.close();
}

void TableLock::lockReadContended()
{
    uint32_t seen = m_state.load(std::memory_order_acquire);
    for (;;) {
        if (seen & kWriterFlag) {
            // Count ourselves as waiting; the writer releases one semaphore
            // count per waiting reader when it leaves. The release does not
            // grant the lock: we compete again from the start.
            if (m_state.compare_exchange_weak(seen, seen + kWaitingReaderUnit, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                m_readerRelease.wait();
                seen = m_state.load(std::memory_order_acquire);
            }
            continue;
        }
        if (m_state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

bool TableLock::lockWrite()
{
    if (!isPrepared()) {
        // The lock serves lower layers too, so it reports through the
        // libraries' way into the log.
        writeLibraryLog(kLogError,
                                 u"TableLock: write refused, the lock's event or critical section could not be created");
        return false;
    }
    m_writers.enter();
    uint32_t seen = m_state.fetch_or(kWriterFlag, std::memory_order_acq_rel) | kWriterFlag;
    // A reader's last unlock can signal the event after we already saw the
    // active count at zero; that stale signal wakes the next writer at once.
    // So look again after every wake-up and never trust a single wait.
    while (activeReaders(seen) != 0) {
        m_writerWait.wait();
        seen = m_state.load(std::memory_order_acquire);
    }
    return true;
}

void TableLock::unlockWrite()
{
    if (!isPrepared()) {
        writeLibraryLog(kLogError, u"TableLock: unlockWrite without a granted lockWrite");
        return;
    }
    // Clearing the flag and taking the waiting readers off in one step is the
    // same as doing it in two: while we hold the writers' section and the
    // flag is clear, no reader can register as waiting.
    uint32_t seen = m_state.load(std::memory_order_acquire);
    while (!m_state.compare_exchange_weak(seen, seen & ~(kWriterFlag | kWaitingReaderMask),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    // One count for each reader that registered, including one that has not
    // begun to wait yet: the semaphore keeps the count for it.
    const uint32_t waiting = waitingReaders(seen);
    if (waiting) m_readerRelease.release(int32_t(waiting));
    m_writers.leave();
}

} // namespace Hcy::GP
