#include "libs/gp/ReadWriteLock.h"

#include "libs/gp/KernelObject.h"
#include "libs/gp/Thread.h"

namespace Hcy::GP {

RWLockBase::LockSection::LockSection(ReadWriteLock& lock, int32_t mode) : LockSection(&lock, mode) {}

RWLockBase::LockSection::LockSection(ReadWriteLock* lock, int32_t mode) : m_lock(lock), m_mode(mode)
{
    if (m_lock) m_lock->lock(m_mode);
}

RWLockBase::LockSection::~LockSection()
{
    if (m_lock) m_lock->unlock(m_mode);
}

ReadWriteLock::ReadWriteLock() = default;

ReadWriteLock::~ReadWriteLock()
{
    m_writerWakeUp.close();
    m_stateLock.destroy();
    m_writerLock.destroy();
}

void ReadWriteLock::lock(int32_t mode)
{
    // One report per lock: the inner locks and the writer's wait below are
    // part of this one.
    if (mode == ReadMode) {
        reportBlockingWait(BlockingWait::ReadWriteLockRead);
        lockRead();
    } else if (mode == WriteMode) {
        reportBlockingWait(BlockingWait::ReadWriteLockWrite);
        lockWrite();
    }
}

void ReadWriteLock::unlock(int32_t mode)
{
    if (mode == ReadMode)
        unlockRead();
    else if (mode == WriteMode)
        unlockWrite();
}

void ReadWriteLock::lockRead()
{
    m_stateLock.enterUnreported();
    // A woken writer is taking over; it needs no lock to finish doing so.
    while (m_handOver.load()) yieldThread();
    bool tookWriterLock = false;
    if (m_writerDepth.load() != 0) {
        // A writer is inside (or it is this thread, whose writer lock is
        // recursive): queue behind it.
        m_stateLock.leave();
        m_writerLock.enterUnreported();
        m_stateLock.enterUnreported();
        tookWriterLock = true;
    }
    m_readers.fetch_add(1);
    m_stateLock.leave();
    if (tookWriterLock) m_writerLock.leave();
}

void ReadWriteLock::lockWrite()
{
    m_writerLock.enterUnreported(); // held for the whole write section
    m_stateLock.enterUnreported();
    if (m_readers.load() == 0 || m_writerDepth.load() > 0) {
        m_writerDepth.fetch_add(1);
        m_stateLock.leave();
        return;
    }
    m_writerWaiting.store(true);
    m_stateLock.leave();
    m_writerWakeUp.waitUnreported();
    // This order: a reader that sees hand-over cleared then sees the writer
    // inside and queues on the writer lock.
    m_writerDepth.fetch_add(1);
    m_writerWaiting.store(false);
    m_handOver.store(false);
}

void ReadWriteLock::unlockRead()
{
    m_stateLock.enterUnreported();
    if (m_readers.fetch_sub(1) == 1 && m_writerWaiting.load() && !m_handOver.load()) {
        m_handOver.store(true);
        m_writerWakeUp.set();
    }
    m_stateLock.leave();
}

void ReadWriteLock::unlockWrite()
{
    m_stateLock.enterUnreported();
    m_writerDepth.fetch_sub(1);
    m_stateLock.leave();
    m_writerLock.leave();
}

} // namespace Hcy::GP
