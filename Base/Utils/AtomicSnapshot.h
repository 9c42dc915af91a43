#pragma once
// An immutable value that any thread reads without a lock while one writer
// at a time replaces it as a whole: readers never pair part of the old value
// with part of the new one, and the old one is freed by the writer once no
// reader can still see it.
//
//     AtomicSnapshot<std::vector<int32_t>> list;
//     {
//         AtomicSnapshot<std::vector<int32_t>>::Reader r(list);  // any thread, the audio thread too
//         use(*r);                                               // stays whole until r ends
//     }
//     list.publish(std::make_unique<const std::vector<int32_t>>(next)); // never on the audio thread
//
// Readers announce themselves in one of two counters, chosen by the parity
// of the publication epoch they saw. A publication swaps the value in, moves
// the epoch on (readers arriving later use the other counter and can only
// see the new value) and waits until the counter of the epoch it ended is
// empty: only readers that arrived before the swap are counted there, and
// each holds a value for the few loads of its read section. Then it frees
// the old value. A reader never waits: it retries its announcement only
// when a publication moved the epoch between its two loads of it.
//
// Threads: Reader on any thread (no allocation, no lock, no wait; keep the
// section short: a publication waits for it). publish on threads that may
// wait and free (the GUI thread, the wiring thread); publications are
// serialised among themselves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

template <class T>
class AtomicSnapshot {
public:
    explicit AtomicSnapshot(std::unique_ptr<const T> initial = std::make_unique<const T>())
        : m_current(initial.release())
    {
    }
    ~AtomicSnapshot() { delete m_current.load(std::memory_order_acquire); }
    AtomicSnapshot(const AtomicSnapshot&) = delete;
    AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;

    class Reader {
    public:
        explicit Reader(const AtomicSnapshot& owner)
        {
            for (;;) {
                const uint32_t epoch = owner.m_epoch.load(std::memory_order_seq_cst);
                m_counter = &owner.m_readers[epoch & 1];
                m_counter->fetch_add(1, std::memory_order_seq_cst);
                // Counted under the epoch still running: a publication
                // waits for this reader or swapped before it arrived.
                if (owner.m_epoch.load(std::memory_order_seq_cst) == epoch) break;
                m_counter->fetch_sub(1, std::memory_order_release);
            }
            m_value = owner.m_current.load(std::memory_order_seq_cst);
        }
        ~Reader() { m_counter->fetch_sub(1, std::memory_order_release); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const T& operator*() const { return *m_value; }
        const T* operator->() const { return m_value; }

    private:
        std::atomic<uint32_t>* m_counter = nullptr;
        const T* m_value = nullptr;
    };

    // Makes `next` the value; returns once the previous one is freed.
    void publish(std::unique_ptr<const T> next)
    {
        std::lock_guard<std::mutex> serial(m_publishing);
        const T* old = m_current.exchange(next.release(), std::memory_order_seq_cst);
        const uint32_t epoch = m_epoch.load(std::memory_order_relaxed);
        m_epoch.store(epoch + 1, std::memory_order_seq_cst);
        while (m_readers[epoch & 1].load(std::memory_order_acquire) != 0) std::this_thread::yield();
        delete old;
    }

private:
    std::atomic<const T*> m_current;
    mutable std::atomic<uint32_t> m_epoch{0};
    mutable std::atomic<uint32_t> m_readers[2] = {};
    std::mutex m_publishing;
};
