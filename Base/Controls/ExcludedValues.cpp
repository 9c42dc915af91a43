/*
 * Holds a set of channel and key pairs, each packed into one 64-bit word, in an array that readers
 * scan from the start without a lock. Writers take the mutex, then reuse a freed slot, append, or
 * publish a table of twice the size. Readers rely on the order of publication: a slot is filled
 * before the used count covers it, and a new table is filled before m_current points to it.
 */
#include "Base/Controls/ExcludedValues.h"

namespace {

// A free slot: no channel is -1 here (channels are 0 or more), so no entry
// packs to it.
constexpr uint64_t kFree = ~uint64_t(0);
constexpr uint32_t kFirstCapacity = 16;

// The channel takes the high half and the key the low half: channel 1, key 5 gives
// 0x0000000100000005. The casts through uint32_t keep a negative key from spreading its sign bits
// over the channel.
uint64_t pack(int32_t channel, int32_t key) { return uint64_t(uint32_t(channel)) << 32 | uint32_t(key); }
int32_t keyOf(uint64_t entry) { return int32_t(uint32_t(entry)); }

} // namespace

struct ExcludedValues::Table {
    explicit Table(uint32_t capacity) : capacity(capacity), slots(new std::atomic<uint64_t>[capacity])
    {
        for (uint32_t i = 0; i < capacity; ++i) slots[i].store(kFree, std::memory_order_relaxed);
    }
    const uint32_t capacity;
    // Slots in use so far (free ones among them after a removal).
    std::atomic<uint32_t> used{0};
    std::unique_ptr<std::atomic<uint64_t>[]> slots;
};

ExcludedValues::ExcludedValues() = default;
ExcludedValues::~ExcludedValues() = default;

int64_t ExcludedValues::find(uint64_t entry) const
{
    const Table* table = m_current.load(std::memory_order_relaxed);
    if (!table) return -1;
    const uint32_t used = table->used.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < used; ++i)
        if (table->slots[i].load(std::memory_order_relaxed) == entry) return i;
    return -1;
}

void ExcludedValues::add(int32_t channel, int32_t key)
{
    if (channel < 0) return;
    const uint64_t entry = pack(channel, key);
    std::lock_guard<std::mutex> hold(m_writer);
    if (find(entry) >= 0) return;
    Table* table = m_current.load(std::memory_order_relaxed);
    if (table) {
        const uint32_t used = table->used.load(std::memory_order_relaxed);
        // Freed slots are reused first, so repeated adding and removing does not grow the table.
        // The find above has already ruled out a duplicate in a later slot.
        for (uint32_t i = 0; i < used; ++i) {
            if (table->slots[i].load(std::memory_order_relaxed) != kFree) continue;
            table->slots[i].store(entry, std::memory_order_release);
            m_count.fetch_add(1, std::memory_order_release);
            return;
        }
        if (used < table->capacity) {
            table->slots[used].store(entry, std::memory_order_release);
            // Stored after the slot: a reader that acquires the new count also sees the entry.
            table->used.store(used + 1, std::memory_order_release);
            m_count.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    // Full (or none yet): a table twice the size with the entries so far,
    // published whole; the old one stays for readers still walking it.
    auto grown = std::make_unique<Table>(table ? table->capacity * 2 : kFirstCapacity);
    uint32_t n = 0;
    // Reached with every slot taken, so 16 entries move to a table of 32, which starts with 17 in
    // use.
    if (table)
        for (uint32_t i = 0; i < table->capacity; ++i) {
            const uint64_t kept = table->slots[i].load(std::memory_order_relaxed);
            if (kept != kFree) grown->slots[n++].store(kept, std::memory_order_relaxed);
        }
    grown->slots[n++].store(entry, std::memory_order_relaxed);
    grown->used.store(n, std::memory_order_relaxed);
    m_current.store(grown.get(), std::memory_order_release);
    m_tables.push_back(std::move(grown));
    m_count.fetch_add(1, std::memory_order_release);
}

bool ExcludedValues::remove(int32_t channel, int32_t key)
{
    if (channel < 0) return false;
    std::lock_guard<std::mutex> hold(m_writer);
    const int64_t at = find(pack(channel, key));
    if (at < 0) return false;
    // The used count stays as it is, since live entries may follow; readers pass over the hole
    // until add fills it.
    m_current.load(std::memory_order_relaxed)->slots[at].store(kFree, std::memory_order_release);
    m_count.fetch_sub(1, std::memory_order_release);
    return true;
}

bool ExcludedValues::contains(int32_t channel, int32_t key) const
{
    const Table* table = m_current.load(std::memory_order_acquire);
    if (!table || channel < 0) return false;
    const uint64_t entry = pack(channel, key);
    const uint32_t used = table->used.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < used; ++i)
        if (table->slots[i].load(std::memory_order_acquire) == entry) return true;
    return false;
}

bool ExcludedValues::containsOnAnyChannel(int32_t key) const
{
    const Table* table = m_current.load(std::memory_order_acquire);
    if (!table) return false;
    const uint32_t used = table->used.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < used; ++i) {
        const uint64_t entry = table->slots[i].load(std::memory_order_acquire);
        // The low half of a free slot reads as key -1, so without the first test a freed slot
        // would match that key.
        if (entry != kFree && keyOf(entry) == key) return true;
    }
    return false;
}
