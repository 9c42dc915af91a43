#pragma once
// Per-thread I/O wait state on one socket or device: each thread that sends
// on it gets its own pair of wake events, made on the thread's first use.
// Another thread can set a thread's events to end that thread's wait at once.
//
// A thread's pair is closed when the thread ends or the map goes, whichever
// comes first, so threads that come and go hold no descriptors after them.

#include <cstdint>
#include <memory>

namespace Hcy::IPC {

class ThreadExitRelease;

struct OverlappedPair {
    int readEvent = -1;  // eventfd, -1 when the map was made without flag 1
    int writeEvent = -1; // eventfd, -1 when the map was made without flag 2
};

class ThreadOverlappedMap {
public:
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;

    explicit ThreadOverlappedMap(uint32_t flags);
    // Closes the pairs of every thread still alive.
    ~ThreadOverlappedMap();
    ThreadOverlappedMap(const ThreadOverlappedMap&) = delete;
    ThreadOverlappedMap& operator=(const ThreadOverlappedMap&) = delete;

    // The calling thread's pair (`threadId` is the caller's id), created on
    // first use. The reference stays valid until the thread ends or the map
    // goes.
    OverlappedPair& forCurrentThread(uint32_t threadId);
    // Sets both events of the thread's pair, ending its wait; nothing when
    // the thread has no pair (never made one, or has ended). Any thread.
    void setEvents(uint32_t threadId);
    bool contains(uint32_t threadId);
    size_t size();

    // Wake events: set makes a poll on the event readable; reset clears it.
    static void setEvent(int event);
    static void resetEvent(int event);

private:
    friend class ThreadExitRelease;
    // Shared with the threads that hold a pair, so a thread that ends after
    // the map went finds nothing to release.
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace Hcy::IPC
