#include "Base/Database/TableLock.h"

TableLock::TableLock() : m_readerRelease(0), m_writerWait(false)
{
    // Created here rather than left to the owner: a writer waiting on an
    // event that was never created would never be woken.
    createEvent();
}

TableLock::~TableLock()
{
    closeEvent();
    m_readerRelease.close();
}

bool TableLock::createEvent() { return m_writerWait.create(); }

void TableLock::closeEvent() { m_writerWait.close(); }

void TableLock::lockRead()
{
    uint32_t seen = m_state.load(std::memory_order_acquire);
    for (;;) {
        if (seen & kWriterFlag) {
            // Count ourselves as waiting; the writer releases us when it leaves.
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

void TableLock::unlockRead()
{
    const uint32_t before = m_state.fetch_sub(1, std::memory_order_acq_rel);
    if (activeReaders(before) == 1 && (before & kWriterFlag)) m_writerWait.set();
}

void TableLock::lockWrite()
{
    m_writers.enter();
    uint32_t seen = m_state.fetch_or(kWriterFlag, std::memory_order_acq_rel) | kWriterFlag;
    // The event may still be set from an earlier hand-over: look again after
    // every wake-up.
    while (activeReaders(seen) != 0) {
        m_writerWait.wait();
        seen = m_state.load(std::memory_order_acquire);
    }
}

void TableLock::unlockWrite()
{
    uint32_t seen = m_state.load(std::memory_order_acquire);
    while (!m_state.compare_exchange_weak(seen, seen & ~(kWriterFlag | kWaitingReaderMask),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    const uint32_t waiting = waitingReaders(seen);
    if (waiting) m_readerRelease.release(int32_t(waiting));
    m_writers.leave();
}
