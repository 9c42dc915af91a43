// The GUI thread's event queue on Linux: a bounded lock-free ring of
// (target id, command) pairs filled by any thread, an eventfd that wakes the
// GUI thread's poll loop, and the id-to-target table under one re-entrant
// lock that delivery holds while the target runs.

#include "libs/uia/AsyncEvent.h"

#include "libs/gp/GuiThreadChannel.h"
#include "libs/gp/LibraryLog.h"
#include "libs/uia/UnhandledException.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Hcy::UIA {

bool EventTarget::dispatchEvent(int32_t type, void* event)
{
    return handleEvent(type, event);
}

bool EventTarget::handleEvent(int32_t, void*)
{
    return false;
}

namespace {

// Bounded multi-producer queue (sequence-numbered slots). Producers never
// lock or allocate, so the audio thread may post. The storage is static so a
// post racing the queue's destruction never touches freed memory.
class CommandRing {
public:
    static constexpr uint64_t kCapacity = 16384; // power of two

    CommandRing()
    {
        for (uint64_t i = 0; i < kCapacity; ++i) m_slots[i].seq.store(i, std::memory_order_relaxed);
    }

    bool push(uint32_t id, int32_t type, int32_t value)
    {
        uint64_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[pos & (kCapacity - 1)];
            uint64_t seq = slot.seq.load(std::memory_order_acquire);
            int64_t diff = int64_t(seq) - int64_t(pos);
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.id = id;
                    slot.type = type;
                    slot.value = value;
                    slot.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // full
            } else {
                pos = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    // Single consumer (the GUI thread).
    bool pop(uint32_t& id, int32_t& type, int32_t& value)
    {
        uint64_t pos = m_head.load(std::memory_order_relaxed);
        Slot& slot = m_slots[pos & (kCapacity - 1)];
        uint64_t seq = slot.seq.load(std::memory_order_acquire);
        if (int64_t(seq) - int64_t(pos + 1) < 0) return false; // empty or being written
        id = slot.id;
        type = slot.type;
        value = slot.value;
        m_head.store(pos + 1, std::memory_order_relaxed);
        slot.seq.store(pos + kCapacity, std::memory_order_release);
        return true;
    }

    // Upper bound of what is queued now (consumer side).
    uint64_t approximateSize() const
    {
        uint64_t tail = m_tail.load(std::memory_order_acquire);
        uint64_t head = m_head.load(std::memory_order_relaxed);
        return tail > head ? tail - head : 0;
    }

private:
    struct Slot {
        std::atomic<uint64_t> seq{0};
        uint32_t id = 0;
        int32_t type = 0;
        int32_t value = 0;
    };
    alignas(64) std::atomic<uint64_t> m_tail{0};
    alignas(64) std::atomic<uint64_t> m_head{0};
    Slot m_slots[kCapacity];
};

struct Watch {
    uint32_t id;
    int fd;
    short events;
    // Shared: a pass holds the callback it runs by a counted reference (the
    // callback may remove its own watch), which copies nothing.
    std::shared_ptr<const LoopWatchCallback> callback;
    LoopPendingCallback pending;
    bool quiet = false;
};

// GUI thread: loopActivityCount.
uint64_t g_loopActivity = 0;

// One wait's descriptors, kept from pass to pass: the loop wakes at least
// every tick, and at rest a pass allocates nothing. One set per depth of
// nested waits (a modal loop runs inside a handler of the outer pass, whose
// set it must leave alone).
struct LoopScratch {
    std::vector<pollfd> fds;
    std::vector<uint32_t> ids;
    std::vector<uint8_t> pending;
};

struct State {
    CommandRing ring;
    std::atomic<bool> open{false};
    // Created once and kept for the whole process: a post racing a destroy
    // must never write to a descriptor number that has been reused.
    std::atomic<int> wakeFd{-1};
    std::atomic<std::thread::id> guiThread{};

    std::recursive_mutex tableLock;
    std::map<uint32_t, EventTarget*> targets;
    uint32_t lastId = 0;

    std::atomic<bool> quitRequested{false};
    std::atomic<int> quitCode{0};

    // GUI thread only.
    std::vector<Watch> watches;
    uint32_t lastWatchId = 0;
    EventLoopObserver* observer = nullptr;
    std::vector<std::unique_ptr<LoopScratch>> scratch;
    size_t waitDepth = 0;
};

State& state()
{
    static State* s = new State; // never destroyed: posts may come during exit
    return *s;
}

void signalWake()
{
    int fd = state().wakeFd.load(std::memory_order_acquire);
    if (fd < 0) return;
    uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up"; nothing to do then.
    ssize_t r;
    do {
        r = ::write(fd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void drainWake()
{
    int fd = state().wakeFd.load(std::memory_order_acquire);
    if (fd < 0) return;
    // One read takes the whole count (no semaphore mode) and leaves the
    // descriptor unreadable until the next write.
    uint64_t value;
    ssize_t r;
    do {
        r = ::read(fd, &value, sizeof value);
    } while (r < 0 && errno == EINTR);
}

bool deliver(uint32_t id, int32_t type, int32_t value)
{
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.tableLock);
    auto it = s.targets.find(id);
    if (it == s.targets.end()) return false;
    // The record: the value for events that carry one, a zero otherwise (the
    // scratch of plain commands).
    int32_t record = value;
    try {
        it->second->dispatchEvent(type, &record);
    } catch (...) {
        DETAIL::reportUnhandledException("event delivery");
        throw;
    }
    return true;
}

void runReadyWatches(const std::vector<pollfd>& fds, const std::vector<uint32_t>& ids)
{
    State& s = state();
    for (size_t i = 0; i < ids.size(); ++i) {
        short revents = fds[i + 1].revents;
        if (!revents) continue;
        // The watch may have been removed by an earlier callback of this pass.
        for (auto& w : s.watches) {
            if (w.id == ids[i]) {
                const std::shared_ptr<const LoopWatchCallback> cb = w.callback; // it may remove its watch
                if (!w.quiet) ++g_loopActivity;
                (*cb)(revents);
                if (s.observer) s.observer->afterLoopEvent();
                break;
            }
        }
        if (s.quitRequested.load()) return;
    }
}

} // namespace

uint32_t registerAsyncEventTarget(EventTarget* target)
{
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.tableLock);
    uint32_t id = ++s.lastId;
    s.targets[id] = target;
    return id;
}

void unregisterAsyncEventTarget(uint32_t id)
{
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.tableLock);
    s.targets.erase(id);
}

bool postAsyncCommand(uint32_t id, int32_t type)
{
    // Any thread, the audio thread included: no lock, no allocation.
    return postAsyncEvent(id, type, 0);
}

bool postAsyncEvent(uint32_t id, int32_t type, int32_t value)
{
    // Any thread, the audio thread included: no lock, no allocation.
    State& s = state();
    if (!s.open.load(std::memory_order_acquire)) return false;
    if (!s.ring.push(id, type, value)) return false;
    signalWake();
    return true;
}

bool sendAsyncCommand(uint32_t id, int32_t type, int32_t mode)
{
    if (mode == 1 && isGuiThread()) return deliver(id, type, 0);
    return postAsyncCommand(id, type);
}

bool createAsyncEventWindow()
{
    State& s = state();
    if (s.wakeFd.load() < 0) {
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                     Hcy::GP::W(std::string("The GUI thread's wake-up descriptor could not be made: ") +
                                                std::strerror(error)));
            return false;
        }
        s.wakeFd.store(fd, std::memory_order_release);
    }
    s.guiThread.store(std::this_thread::get_id());
    s.quitRequested.store(false);
    s.open.store(true, std::memory_order_release);
    Hcy::GP::setGuiThreadChannelFactory(&openAsyncEventChannel);
    return true;
}

namespace {

class ChannelTarget : public EventTarget {
public:
    explicit ChannelTarget(std::function<void()> deliver) : m_deliver(std::move(deliver)) {}
    // GUI thread.
    bool handleEvent(int32_t, void*) override
    {
        m_deliver();
        return true;
    }

private:
    std::function<void()> m_deliver;
};

class AsyncEventChannel : public Hcy::GP::GuiThreadChannel {
public:
    explicit AsyncEventChannel(std::function<void()> deliver) : m_target(std::move(deliver)) {}
    bool post() override { return m_target.postCommand(1); }

private:
    AsyncEventTarget<ChannelTarget> m_target;
};

} // namespace

std::unique_ptr<Hcy::GP::GuiThreadChannel> openAsyncEventChannel(std::function<void()> deliver)
{
    return std::make_unique<AsyncEventChannel>(std::move(deliver));
}

void destroyAsyncEventWindow()
{
    State& s = state();
    s.open.store(false, std::memory_order_release);
    uint32_t id;
    int32_t type, value;
    while (s.ring.pop(id, type, value)) {
    }
    drainWake();
    s.guiThread.store(std::thread::id{});
    s.watches.clear();
}

bool hasAsyncEventWindow() { return state().open.load(std::memory_order_acquire); }

bool isGuiThread()
{
    State& s = state();
    return s.open.load(std::memory_order_acquire) && s.guiThread.load() == std::this_thread::get_id();
}

namespace {

// The posted events queued when the pass began (the wake-up already
// drained by the caller).
int deliverQueuedEvents()
{
    State& s = state();
    // Only what was queued when the pass began: a handler that posts again
    // is served by the next pass instead of starving the loop.
    uint64_t budget = s.ring.approximateSize();
    int taken = 0;
    uint32_t id;
    int32_t type, value;
    while (budget > 0 && !s.quitRequested.load() && s.ring.pop(id, type, value)) {
        --budget;
        ++taken;
        ++g_loopActivity;
        if (s.observer) s.observer->beforePostedEvent();
        deliver(id, type, value);
        if (s.observer) s.observer->afterLoopEvent();
    }
    if (s.ring.approximateSize() > 0) signalWake(); // keep the rest in view
    return taken;
}

} // namespace

int processPendingEvents()
{
    drainWake();
    return deliverQueuedEvents();
}

bool waitAndProcessEvents(int timeoutMs)
{
    State& s = state();
    if (s.quitRequested.load()) return false;

    struct Depth {
        size_t& depth;
        explicit Depth(size_t& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(s.waitDepth);
    if (s.scratch.size() < s.waitDepth) s.scratch.push_back(std::make_unique<LoopScratch>());
    LoopScratch& scratch = *s.scratch[s.waitDepth - 1];
    std::vector<pollfd>& fds = scratch.fds;
    std::vector<uint32_t>& watchIds = scratch.ids;
    std::vector<uint8_t>& pending = scratch.pending;
    fds.clear();
    watchIds.clear();
    pending.clear();
    fds.push_back(pollfd{s.wakeFd.load(), POLLIN, 0});
    bool anyPending = false;
    for (const auto& w : s.watches) {
        fds.push_back(pollfd{w.fd, w.events, 0});
        watchIds.push_back(w.id);
        pending.push_back(w.pending && w.pending() ? 1 : 0);
        anyPending = anyPending || pending.back() != 0;
    }
    int n;
    do {
        n = ::poll(fds.data(), fds.size(), anyPending ? 0 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && anyPending) {
        for (size_t i = 0; i < pending.size(); ++i)
            if (pending[i]) {
                if (!fds[i + 1].revents) ++n;
                fds[i + 1].revents |= POLLIN;
            }
    }

    // The wake-up descriptor is read only when the poll found it readable:
    // a pass woken by the tick or the display has nothing there, and the
    // read would be a system call for nothing. The queue is looked at on
    // every pass all the same (a post writes its wake-up after its event).
    if (n > 0 && (fds[0].revents & POLLIN) != 0) drainWake();
    deliverQueuedEvents();
    if (n > 0) runReadyWatches(fds, watchIds);
    return !s.quitRequested.load();
}

int runEventLoop()
{
    State& s = state();
    while (waitAndProcessEvents(-1)) {
    }
    s.quitRequested.store(false);
    return s.quitCode.load();
}

void quitEventLoop(int code)
{
    State& s = state();
    s.quitCode.store(code);
    s.quitRequested.store(true);
    signalWake();
}

void wakeEventLoop()
{
    signalWake();
}

EventLoopObserver* setEventLoopObserver(EventLoopObserver* observer)
{
    State& s = state();
    EventLoopObserver* previous = s.observer;
    s.observer = observer;
    return previous;
}

uint32_t addLoopWatch(int fd, short events, LoopWatchCallback onReady, LoopPendingCallback hasPending)
{
    if (fd < 0) return 0;
    State& s = state();
    uint32_t id = ++s.lastWatchId;
    s.watches.push_back(Watch{id, fd, events, std::make_shared<const LoopWatchCallback>(std::move(onReady)),
                              std::move(hasPending)});
    return id;
}

void removeLoopWatch(uint32_t watchId)
{
    State& s = state();
    for (auto it = s.watches.begin(); it != s.watches.end(); ++it) {
        if (it->id == watchId) {
            s.watches.erase(it);
            return;
        }
    }
}

void setLoopWatchQuiet(uint32_t watchId)
{
    for (auto& w : state().watches)
        if (w.id == watchId) w.quiet = true;
}

uint64_t loopActivityCount() { return g_loopActivity; }

void noteLoopActivity() { ++g_loopActivity; }

bool hasLoopWatch(uint32_t watchId)
{
    for (const auto& w : state().watches)
        if (w.id == watchId) return true;
    return false;
}

} // namespace Hcy::UIA
