#pragma once
// Reader/writer lock of the collection's indexed tables. One 32-bit state
// word: active readers in bits 0-15, waiting readers in bits 16-29, the writer
// flag in bit 30. Readers that meet the writer flag wait on a semaphore; the
// writer waits on an event for the active readers to leave; writers queue on
// a critical section. A writer that has set its flag holds back new readers.
//
// Neither side is recursive: a thread holding the read side must not take it
// again while a writer may be waiting, and the writer must not take the read
// side.

#include <atomic>
#include <cstdint>

#include "libs/gp/CriticalSection.h"

class TableLock {
public:
    static constexpr uint32_t kActiveReaderMask = 0x0000FFFFu;
    static constexpr uint32_t kWaitingReaderUnit = 0x00010000u;
    static constexpr uint32_t kWaitingReaderMask = 0x3FFF0000u;
    static constexpr uint32_t kWriterFlag = 0x40000000u;

    // State 0; creates the reader semaphore, the writer lock and the
    // writer-wait event.
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // The writer-wait event (created by the constructor; creating it again
    // does nothing).
    bool createEvent();
    void closeEvent();

    void lockRead();
    // Takes one active reader off; the last one wakes a writer that waits.
    void unlockRead();
    void lockWrite();
    void unlockWrite();

    uint32_t state() const { return m_state.load(std::memory_order_acquire); }
    static uint32_t activeReaders(uint32_t state) { return state & kActiveReaderMask; }
    static uint32_t waitingReaders(uint32_t state) { return (state & kWaitingReaderMask) >> 16; }

    class ReadSection {
    public:
        explicit ReadSection(TableLock& lock) : m_lock(lock) { m_lock.lockRead(); }
        ~ReadSection() { m_lock.unlockRead(); }
        ReadSection(const ReadSection&) = delete;
        ReadSection& operator=(const ReadSection&) = delete;

    private:
        TableLock& m_lock;
    };
    class WriteSection {
    public:
        explicit WriteSection(TableLock& lock) : m_lock(lock) { m_lock.lockWrite(); }
        ~WriteSection() { m_lock.unlockWrite(); }
        WriteSection(const WriteSection&) = delete;
        WriteSection& operator=(const WriteSection&) = delete;

    private:
        TableLock& m_lock;
    };

private:
    std::atomic<uint32_t> m_state{0};
    Hcy::GP::Semaphore m_readerRelease;
    Hcy::GP::Event m_writerWait;
    Hcy::GP::CriticalSection m_writers;
};
