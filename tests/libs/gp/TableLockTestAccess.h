#pragma once
#include "libs/gp/TableLock.h"
#include "libs/gp/KernelObject.h"

// Reaches the lock's kernel objects, so that a test can see each signal and
// each semaphore count, and can stand in for a thread that is half-way
// through an operation.
struct TableLockTestAccess {
    static bool takeWriterSignal(TableLock& lock) { return lock.m_writerWait.waitFor(0); }
    static void signalWriter(TableLock& lock) { lock.m_writerWait.set(); }
    // Whether the event holds a signal, without taking it.
    static bool eventSignalled(TableLock& lock)
    {
        Hcy::GP::OsHandle event = lock.m_writerWait.handle();
        return event && event->isSignalled();
    }
    static int takeReaderCounts(TableLock& lock)
    {
        int counts = 0;
        while (lock.m_readerRelease.waitFor(0)) ++counts;
        return counts;
    }
    static Hcy::GP::OsHandle event(TableLock& lock) { return lock.m_writerWait.handle(); }
    static bool hasWriterSection(TableLock& lock) { return lock.m_writers.isInitialised(); }
    // A writer that has set its flag and waits for the readers.
    static void setWriterFlag(TableLock& lock) { lock.m_state.fetch_or(TableLock::kWriterFlag); }
    static void clearWriterFlag(TableLock& lock) { lock.m_state.fetch_and(~TableLock::kWriterFlag); }
    // Readers that registered as waiting and have not reached the semaphore.
    static void registerWaitingReaders(TableLock& lock, uint32_t n)
    {
        lock.m_state.fetch_add(n * TableLock::kWaitingReaderUnit);
    }
};
