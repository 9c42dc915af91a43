#pragma once
// How many holders use each collection entry right now (track players, audio
// decks), and so whether an entry is in use. One process-wide object, reached
// through LockedCountMap::instance(); every operation may run on any thread.
//
// An entry is named by its address (the whole pointer). Null is never
// counted. Holders pair each increment with one decrement.

#include <cstdint>
#include <map>

#include "libs/gp/CriticalSection.h"

class LockedCountMap {
public:
    // Becomes the process-wide instance.
    LockedCountMap();
    // Clears the process-wide instance when it is this one.
    ~LockedCountMap();
    LockedCountMap(const LockedCountMap&) = delete;
    LockedCountMap& operator=(const LockedCountMap&) = delete;

    static LockedCountMap* instance();

    // Adds one (inserting the entry with 1).
    void increment(const void* entry);
    // Takes one from a present entry and removes it at 0; an absent entry
    // stays absent.
    void decrement(const void* entry);
    // 0 for an absent entry. May be out of date as soon as it is returned.
    int32_t count(const void* entry) const;
    bool isInUse(const void* entry) const { return count(entry) != 0; }
    // Entries counted now.
    size_t size() const;

private:
    mutable Hcy::GP::CriticalSection m_lock;
    std::map<const void*, int32_t> m_counts;
};
