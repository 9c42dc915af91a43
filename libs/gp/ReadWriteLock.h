#pragma once
// Many readers at once, one writer at a time. Callers take it through scoped
// sections:
//
//     { RWLockBase::ReadLockSection read(lock);  ... }
//     { RWLockBase::WriteLockSection write(lock); ... }
//
// Policy: readers share; a writer excludes readers and other writers. A
// waiting writer does not hold back new readers; it gets the lock the first
// time the reader count drops to 0, and from then until it is inside arriving
// readers wait. Once a writer is inside, arriving readers wait until it leaves
// and then enter together. The writing thread may nest write sections and take
// read sections inside them. A read section cannot be turned into a write
// section (release the read first).

#include <atomic>
#include <cstdint>

#include "libs/gp/CriticalSection.h"

namespace Hcy::GP {

class ReadWriteLock;

class RWLockBase {
public:
    enum Mode : int32_t { ReadMode = 1, WriteMode = 2 };

    class LockSection {
    public:
        LockSection(ReadWriteLock& lock, int32_t mode);
        LockSection(ReadWriteLock* lock, int32_t mode);
        virtual ~LockSection();
        LockSection(const LockSection&) = delete;
        LockSection& operator=(const LockSection&) = delete;

    private:
        ReadWriteLock* m_lock;
        int32_t m_mode;
    };
    class ReadLockSection : public LockSection {
    public:
        explicit ReadLockSection(ReadWriteLock& lock) : LockSection(lock, ReadMode) {}
        explicit ReadLockSection(ReadWriteLock* lock) : LockSection(lock, ReadMode) {}
    };
    class WriteLockSection : public LockSection {
    public:
        explicit WriteLockSection(ReadWriteLock& lock) : LockSection(lock, WriteMode) {}
        explicit WriteLockSection(ReadWriteLock* lock) : LockSection(lock, WriteMode) {}
    };
};

class ReadWriteLock : public RWLockBase {
public:
    ReadWriteLock();
    virtual ~ReadWriteLock(); // no section may be held
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    // 1 read, 2 write; any other mode does nothing.
    void lock(int32_t mode);
    void unlock(int32_t mode);

    // State, for tests and diagnostics.
    int32_t readers() const { return m_readers.load(); }
    int32_t writerDepth() const { return m_writerDepth.load(); }
    bool isWriterWaiting() const { return m_writerWaiting.load(); }
    bool isHandingOver() const { return m_handOver.load(); }

private:
    void lockRead();
    void lockWrite();
    void unlockRead();
    void unlockWrite();

    CriticalSection m_writerLock;
    CriticalSection m_stateLock;
    Event m_writerWakeUp;
    std::atomic<int32_t> m_readers{0};
    std::atomic<int32_t> m_writerDepth{0};
    std::atomic<bool> m_handOver{false};
    std::atomic<bool> m_writerWaiting{false};
};

} // namespace Hcy::GP

using Hcy::GP::ReadWriteLock;
using Hcy::GP::RWLockBase;
