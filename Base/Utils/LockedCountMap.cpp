/*
 * Keeps one holder count per address in a map, with each access to the map under one lock. The
 * object constructed last is published through an atomic pointer.
 */
#include "Base/Utils/LockedCountMap.h"

#include <atomic>

namespace {
std::atomic<LockedCountMap*> g_instance{nullptr};
} // namespace

LockedCountMap::LockedCountMap() { g_instance.store(this, std::memory_order_release); }

LockedCountMap::~LockedCountMap()
{
    LockedCountMap* self = this;
    // Does nothing when a newer object has taken the pointer over.
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

LockedCountMap* LockedCountMap::instance() { return g_instance.load(std::memory_order_acquire); }

void LockedCountMap::increment(const void* entry)
{
    if (!entry) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    ++m_counts[entry];
}

void LockedCountMap::decrement(const void* entry)
{
    if (!entry) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    auto found = m_counts.find(entry);
    if (found == m_counts.end()) return;
    // Erasing at 0 keeps size() to entries in use: after two increments, the first decrement
    // leaves 1 and the second removes the entry.
    if (--found->second == 0) m_counts.erase(found);
}

int32_t LockedCountMap::count(const void* entry) const
{
    if (!entry) return 0;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    auto found = m_counts.find(entry);
    return found == m_counts.end() ? 0 : found->second;
}

size_t LockedCountMap::size() const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return m_counts.size();
}
