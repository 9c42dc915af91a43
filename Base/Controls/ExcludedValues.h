#pragma once
// The values a list control refuses (kinds 3 and 6: an effect list, say,
// that hides the effects a unit cannot take), per channel.
//
// Threads: any thread asks (the audio thread's setValue among them) without
// a lock and without allocation; changes come from the GUI thread, one at a
// time (the writers take a lock of their own). A change never disturbs a
// reader: entries are atomic words, and a table that grows is replaced by a
// larger copy while the old one stays until the set goes, so a reader still
// walking it reads valid memory. A reader sees a change at once or at its
// next question, never half of one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ExcludedValues {
public:
    ExcludedValues();
    ~ExcludedValues();
    ExcludedValues(const ExcludedValues&) = delete;
    ExcludedValues& operator=(const ExcludedValues&) = delete;

    // ---- GUI thread ----
    void add(int32_t channel, int32_t key);
    // True when the key was excluded on the channel.
    bool remove(int32_t channel, int32_t key);

    // ---- any thread: no lock, no allocation ----
    bool contains(int32_t channel, int32_t key) const;
    bool containsOnAnyChannel(int32_t key) const;
    bool empty() const { return m_count.load(std::memory_order_acquire) == 0; }
    uint32_t size() const { return m_count.load(std::memory_order_acquire); }

private:
    struct Table;
    // With the writer lock held: the slot of the entry in the current
    // table, or -1.
    int64_t find(uint64_t entry) const;

    std::mutex m_writer;
    std::atomic<Table*> m_current{nullptr};
    // Every table made, the current one last (writer lock).
    std::vector<std::unique_ptr<Table>> m_tables;
    std::atomic<uint32_t> m_count{0};
};
