#pragma once
// Per-thread I/O wait state on one socket or device: each thread that sends
// on it gets its own pair of wake events, made on the thread's first use and
// kept until the map is destroyed. Another thread can set a thread's events
// to end that thread's wait at once.

#include "libs/gp/ReadWriteLock.h"

#include <cstdint>
#include <map>

namespace Hcy::IPC {

struct OverlappedPair {
    int readEvent = -1;  // eventfd, -1 when the map was made without flag 1
    int writeEvent = -1; // eventfd, -1 when the map was made without flag 2
};

class ThreadOverlappedMap {
public:
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;

    explicit ThreadOverlappedMap(uint32_t flags);
    ~ThreadOverlappedMap();
    ThreadOverlappedMap(const ThreadOverlappedMap&) = delete;
    ThreadOverlappedMap& operator=(const ThreadOverlappedMap&) = delete;

    // The pair of the thread, created on first use. The reference stays valid
    // for the map's life.
    OverlappedPair& forCurrentThread(uint32_t threadId);
    // The pair of the thread, or null when it has none yet.
    OverlappedPair* find(uint32_t threadId);
    size_t size();

    // Wake events: set makes a poll on the event readable; reset clears it.
    static void setEvent(int event);
    static void resetEvent(int event);

private:
    uint32_t m_flags;
    std::map<uint32_t, OverlappedPair> m_pairs;
    Hcy::GP::ReadWriteLock m_lock;
};

} // namespace Hcy::IPC
