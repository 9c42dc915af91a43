/*
 * Keeps one pair of eventfds per thread id in a locked std::map that the map object owns through a
 * shared_ptr. A thread's first forCurrentThread call inserts its pair and notes the map, by
 * weak_ptr, in a thread_local list. When the thread ends, the list's destructor erases the pair
 * from the maps that still exist. Other threads reach a pair by id through setEvents, under the
 * same lock.
 */
#include "libs/ipc/ThreadOverlappedMap.h"

#include "libs/gp/ReadWriteLock.h"
#include "libs/ipc/FileDescriptor.h"

#include <map>
#include <utility>
#include <vector>

#include <sys/eventfd.h>

namespace Hcy::IPC {

namespace {

struct OwnedPair {
    explicit OwnedPair(uint32_t flags)
    {
        if (flags & ThreadOverlappedMap::kRead)
            readEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (flags & ThreadOverlappedMap::kWrite)
            writeEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // Copies the raw numbers, so it has to follow both resets. With flags 1 only readEvent is
        // created and view.writeEvent is -1.
        view = {readEvent.get(), writeEvent.get()};
    }
    FileDescriptor readEvent;
    FileDescriptor writeEvent;
    OverlappedPair view;
};

} // namespace

struct ThreadOverlappedMap::Shared {
    explicit Shared(uint32_t f) : flags(f) {}

    void release(uint32_t threadId)
    {
        RWLockBase::WriteLockSection write(lock);
        pairs.erase(threadId);
    }

    const uint32_t flags;
    Hcy::GP::ReadWriteLock lock;
    std::map<uint32_t, OwnedPair> pairs;
};

// The maps in which the calling thread holds a pair; when the thread ends,
// each of them that still exists closes the pair.
class ThreadExitRelease {
public:
    ~ThreadExitRelease()
    {
        // A successful lock() keeps Shared alive until release returns, even if the map object is
        // destroyed meanwhile.
        for (auto& [map, threadId] : m_maps)
            if (const auto shared = map.lock())
                shared->release(threadId);
    }

    void add(const std::shared_ptr<ThreadOverlappedMap::Shared>& map, uint32_t threadId)
    {
        // Maps gone meanwhile leave nothing to release: forget them, so a
        // long-lived thread that uses many short-lived ports stays small.
        std::erase_if(m_maps, [](const auto& entry) { return entry.first.expired(); });
        m_maps.emplace_back(map, threadId);
    }

private:
    std::vector<std::pair<std::weak_ptr<ThreadOverlappedMap::Shared>, uint32_t>> m_maps;
};

namespace {
thread_local ThreadExitRelease t_exitRelease;
} // namespace

ThreadOverlappedMap::ThreadOverlappedMap(uint32_t flags) : m_shared(std::make_shared<Shared>(flags)) {}

ThreadOverlappedMap::~ThreadOverlappedMap() = default;

OverlappedPair& ThreadOverlappedMap::forCurrentThread(uint32_t threadId)
{
    {
        // Later calls end here under the shared lock. The scope drops it before the write lock is
        // taken below.
        RWLockBase::ReadLockSection read(m_shared->lock);
        const auto it = m_shared->pairs.find(threadId);
        if (it != m_shared->pairs.end())
            return it->second.view;
    }
    OverlappedPair* pair = nullptr;
    bool inserted = false;
    {
        RWLockBase::WriteLockSection write(m_shared->lock);
        auto [it, made] = m_shared->pairs.try_emplace(threadId, m_shared->flags);
        // std::map nodes don't move when other threads insert or erase, so this pointer outlives
        // the lock until this thread's own entry is erased.
        pair = &it->second.view;
        inserted = made;
    }
    // Registering only on insertion gives one exit entry per pair.
    if (inserted)
        t_exitRelease.add(m_shared, threadId);
    return *pair;
}

void ThreadOverlappedMap::setEvents(uint32_t threadId)
{
    // Under the lock: the thread's end closes its pair, and a descriptor
    // number closed meanwhile could already name another file.
    RWLockBase::ReadLockSection read(m_shared->lock);
    const auto it = m_shared->pairs.find(threadId);
    if (it == m_shared->pairs.end())
        return;
    setEvent(it->second.view.readEvent);
    setEvent(it->second.view.writeEvent);
}

bool ThreadOverlappedMap::contains(uint32_t threadId)
{
    RWLockBase::ReadLockSection read(m_shared->lock);
    return m_shared->pairs.count(threadId) != 0;
}

size_t ThreadOverlappedMap::size()
{
    RWLockBase::ReadLockSection read(m_shared->lock);
    return m_shared->pairs.size();
}

void ThreadOverlappedMap::setEvent(int event)
{
    if (event < 0)
        return;
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter, so sets made before a reset accumulate.
    [[maybe_unused]] ssize_t n = ::write(event, &one, sizeof one);
}

void ThreadOverlappedMap::resetEvent(int event)
{
    if (event < 0)
        return;
    uint64_t value;
    // One read returns the whole counter and zeroes it: after three sets it yields 3. At zero,
    // EFD_NONBLOCK makes it fail instead of blocking.
    [[maybe_unused]] ssize_t n = ::read(event, &value, sizeof value);
}

} // namespace Hcy::IPC
