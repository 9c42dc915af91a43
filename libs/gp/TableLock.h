#pragma once
// Reader/writer lock of the collection's indexed tables and the location
// registry. One 32-bit state word: active readers in bits 0-15, waiting
// readers in bits 16-29, the writer flag in bit 30. Readers that meet the
// writer flag wait on a semaphore; the writer waits on an event for the
// active readers to leave; writers queue on a critical section. A writer that
// has set its flag holds back new readers, so a stream of readers cannot
// starve it.
//
// Readers that meet no writer touch only the state word (one compare-and-swap
// to enter, one atomic decrement to leave); the kernel objects are used only
// when a thread really has to wait.
//
// Neither side is recursive: a thread holding the read side must not take it
// again while a writer may be waiting (it would wait behind that writer, which
// waits for the first read to end), must not take the write side, and the
// writer must not take either side again.
//
// The counts are not checked: at most 65535 simultaneous readers and 16383
// waiting readers, or the fields carry into each other.

#include <atomic>
#include <cstdint>

#include "libs/gp/CriticalSection.h"

struct TableLockTestAccess;

namespace Hcy::GP {

class TableLock {
public:
    static constexpr uint32_t kActiveReaderMask = 0x0000FFFFu;
    static constexpr uint32_t kWaitingReaderUnit = 0x00010000u;
    static constexpr uint32_t kWaitingReaderMask = 0x3FFF0000u;
    static constexpr uint32_t kWriterFlag = 0x40000000u;

    // State 0; creates the reader semaphore and prepares the lock
    // (createEvent). When preparing fails the lock still reads, but refuses
    // every write.
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // Creates the writer-wait event and the writers' critical section. False
    // at once, changing nothing, when the event already exists; false, with
    // neither object left behind, when either cannot be created.
    bool createEvent();
    // Destroys the critical section and closes the event. No lock operation
    // may run or follow until createEvent succeeds again.
    void closeEvent();
    // Both the event and the critical section exist: writes are possible.
    bool isPrepared() const { return m_writerWait.isOpen() && m_writers.isInitialised(); }

    // Returns once the caller counts as an active reader.
    void lockRead()
    {
        uint32_t seen = m_state.load(std::memory_order_relaxed);
        if ((seen & kWriterFlag) == 0 &&
            m_state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return;
        lockReadContended();
    }
    // Counts the caller as an active reader only when no writer holds the
    // lock or waits for it; never waits (the form for callers that must not
    // block behind a writer: they answer "busy" instead).
    bool tryLockRead()
    {
        uint32_t seen = m_state.load(std::memory_order_relaxed);
        while ((seen & kWriterFlag) == 0) {
            if (m_state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    // Takes one active reader off; the last one wakes a writer that waits.
    void unlockRead()
    {
        const uint32_t before = m_state.fetch_sub(1, std::memory_order_acq_rel);
        if (activeReaders(before) == 1 && (before & kWriterFlag)) m_writerWait.set();
    }
    // Returns true once no reader is active and the caller is the writer.
    // False at once, with an error in the log, when the lock is not prepared:
    // without its event the writer could never be woken. Only a successful
    // lockWrite is paired with unlockWrite.
    bool lockWrite();
    // Leaves as the writer and releases every reader that queued meanwhile.
    void unlockWrite();

    uint32_t state() const { return m_state.load(std::memory_order_acquire); }
    static uint32_t activeReaders(uint32_t state) { return state & kActiveReaderMask; }
    static uint32_t waitingReaders(uint32_t state) { return (state & kWaitingReaderMask) >> 16; }

    // Holds the read side when tryLockRead granted it (see held()).
    class TryReadSection {
    public:
        explicit TryReadSection(TableLock& lock) : m_lock(lock), m_held(lock.tryLockRead()) {}
        ~TryReadSection()
        {
            if (m_held) m_lock.unlockRead();
        }
        TryReadSection(const TryReadSection&) = delete;
        TryReadSection& operator=(const TryReadSection&) = delete;
        bool held() const { return m_held; }

    private:
        TableLock& m_lock;
        const bool m_held;
    };
    class ReadSection {
    public:
        explicit ReadSection(TableLock& lock) : m_lock(lock) { m_lock.lockRead(); }
        ~ReadSection() { m_lock.unlockRead(); }
        ReadSection(const ReadSection&) = delete;
        ReadSection& operator=(const ReadSection&) = delete;

    private:
        TableLock& m_lock;
    };
    // Holds the write side when the lock granted it (see held()).
    class WriteSection {
    public:
        explicit WriteSection(TableLock& lock) : m_lock(lock), m_held(lock.lockWrite()) {}
        ~WriteSection()
        {
            if (m_held) m_lock.unlockWrite();
        }
        WriteSection(const WriteSection&) = delete;
        WriteSection& operator=(const WriteSection&) = delete;
        bool held() const { return m_held; }

    private:
        TableLock& m_lock;
        const bool m_held;
    };

    // Tests: makes the calling thread's next createEvent fail at the given
    // step, as an exhausted system would.
    enum class PrepareFailure { None, Event, CriticalSection };
    static void failNextPrepareForTest(PrepareFailure step);

private:
    friend struct ::TableLockTestAccess;
    void lockReadContended();

    std::atomic<uint32_t> m_state{0};
    Hcy::GP::Event m_writerWait{false};
    Hcy::GP::Semaphore m_readerRelease;
    Hcy::GP::CriticalSection m_writers{false};
};

} // namespace Hcy::GP

using Hcy::GP::TableLock;
