#pragma once
// Event targets and the GUI thread's event queue.
//
// Every object that reacts to events on the GUI thread is an EventTarget.
// Other threads never call a target directly: they post a command to the
// target's asynchronous id (postAsyncCommand), and the GUI thread delivers it
// from its event loop (runEventLoop / processPendingEvents). Delivery happens
// under the id table's lock, so once unregisterAsyncEventTarget has returned
// no further delivery reaches the object; commands for unknown or unregistered
// ids are dropped.
//
// The loop is a poll loop woken by an eventfd for cross-thread posts; the
// windowing layer adds its own descriptors (display connection, timer tick)
// to the same loop with addLoopWatch.
//
// An object may intercept another object's events: a HookableEventTarget
// passes each event through the EventHooks attached to it (the hook added
// last first) before its own handleEvent.
//
// An exception that escapes a handler during delivery is written to the
// crash report first (the stack is still that of the delivery) and then
// propagates.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace Hcy::GP {
class GuiThreadChannel;
}

namespace Hcy::UIA {

struct TimerNode;
class EventHook;
class HookableEventTarget;

class EventTarget {
public:
    virtual ~EventTarget() = default;
    // Routes an event to this target; the base forwards it unchanged to
    // handleEvent. Subclasses override it to route elsewhere (hooks).
    virtual bool dispatchEvent(int32_t type, void* event);
    // Reacts to an event; true when handled. The base handles nothing.
    virtual bool handleEvent(int32_t type, void* event);

    // GUI thread. Subscribes this target to the timer service (Timer.h):
    // every `intervalMs`, rounded to the base tick, it receives event type
    // 2 (EventTimer) with a TimerEvent. Subscriptions of higher order fire
    // first within a tick. Returns the subscription's handle.
    TimerNode* startTimer(int32_t intervalMs, int32_t order = 0);
    // GUI thread. Ends a subscription of this target; a null handle or one
    // of another target is ignored. A target stops its timers before it is
    // destroyed.
    void stopTimer(TimerNode* handle);
};

// ---- hooks -------------------------------------------------------------------
// GUI thread only.

// A node of a target's hook chain.
struct HookChainNode {
    HookChainNode* previous = nullptr;
    HookChainNode* next = nullptr;
    EventHook* hook = nullptr;
    HookableEventTarget* target = nullptr;
};

// A node of a hook's list of the targets it is attached to.
struct HookTargetNode {
    HookTargetNode* previous = nullptr;
    HookTargetNode* next = nullptr;
    HookableEventTarget* target = nullptr;
};

// An event target whose events first pass its chain of hooks.
class HookableEventTarget : public EventTarget {
public:
    HookableEventTarget() = default;
    // Removes every hook (each hook forgets this target).
    ~HookableEventTarget() override;
    HookableEventTarget(const HookableEventTarget&) = delete;
    HookableEventTarget& operator=(const HookableEventTarget&) = delete;

    // With hooks: the head of the chain gets the event; else handleEvent.
    bool dispatchEvent(int32_t type, void* event) override;

    // Puts the hook at the head of the chain, so it sees events before the
    // hooks added earlier; nothing when it is attached already.
    void addHook(EventHook* hook);
    // Unlinks the hook's node; nothing when the hook is not attached.
    void removeHook(EventHook* hook);
    bool hasHooks() const { return m_head != nullptr; }

private:
    HookChainNode* m_head = nullptr;
    HookChainNode* m_tail = nullptr;
};

// Intercepts the events of the targets it is attached to, at most once per
// target. A hook that removes itself from a target inside onEvent must not
// pass that event on afterwards: its node is gone.
class EventHook {
public:
    EventHook() = default;
    // Detaches itself from every target.
    virtual ~EventHook();
    EventHook(const EventHook&) = delete;
    EventHook& operator=(const EventHook&) = delete;

    // Sees an event of `target` at `node` of its chain. The base passes it
    // on: to the next node's hook, else to the target's handleEvent. An
    // override handles the event itself (returning its result) or calls the
    // base to pass it on.
    virtual bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event);

    // The hook's side of addHook and removeHook: false when the target is
    // already in the list (attach) or not in it (detach).
    bool attachTarget(HookableEventTarget* target);
    bool detachTarget(HookableEventTarget* target);
    bool isAttachedTo(const HookableEventTarget* target) const;

private:
    HookTargetNode* m_head = nullptr;
    HookTargetNode* m_tail = nullptr;
};

// ---- cross-thread delivery -------------------------------------------------

// Registers a target for cross-thread commands. Ids start at 1 and are never
// reused within the process.
uint32_t registerAsyncEventTarget(EventTarget* target);
// After this returns no command reaches the target (a delivery running on the
// GUI thread at the time is waited for).
void unregisterAsyncEventTarget(uint32_t id);

// Queues command `type` for the target with `id`; returns at once, from any
// thread, without locking or allocating (safe on the audio thread). False
// when the queue does not exist (before createAsyncEventWindow or after
// destroyAsyncEventWindow) or is full; the command is then lost.
// On delivery the target's dispatchEvent gets (type, pointer to a scratch byte).
bool postAsyncCommand(uint32_t id, int32_t type);
// mode 1 on the GUI thread: delivers synchronously before returning (result:
// whether a target was found). Any other case posts as postAsyncCommand.
bool sendAsyncCommand(uint32_t id, int32_t type, int32_t mode);
// As postAsyncCommand, but the event the target gets points at a 32-bit
// copy of `value` (a command event carries its command id this way).
bool postAsyncEvent(uint32_t id, int32_t type, int32_t value);

// Creates the asynchronous event queue and makes the calling thread the GUI
// thread; registers openAsyncEventChannel as the base library's way to the
// GUI thread (GuiThreadChannel.h). False, with nothing opened, when the
// descriptor that wakes the GUI thread cannot be made: every post from
// another thread would sit unseen in the queue.
bool createAsyncEventWindow();
// Drops every queued command and every loop watch; posts afterwards are lost
// until the next create.
void destroyAsyncEventWindow();
// True on the thread that called createAsyncEventWindow (while it exists).
bool isGuiThread();
// Whether the queue exists (between createAsyncEventWindow and
// destroyAsyncEventWindow). Any thread.
bool hasAsyncEventWindow();

// A channel of the base library over this queue: each post is a command to a
// target of its own whose delivery runs `deliver`.
std::unique_ptr<Hcy::GP::GuiThreadChannel> openAsyncEventChannel(std::function<void()> deliver);

// AsyncEventTarget<T>: T (an EventTarget) addressable from other threads by
// its asynchronous id, from construction to destruction.
template <class T = EventTarget>
class AsyncEventTarget : public T {
public:
    template <class... Args>
    explicit AsyncEventTarget(Args&&... args)
        : T(std::forward<Args>(args)...), m_asyncId(registerAsyncEventTarget(this))
    {
    }
    ~AsyncEventTarget() override { unregisterAsync(); }
    AsyncEventTarget(const AsyncEventTarget&) = delete;
    AsyncEventTarget& operator=(const AsyncEventTarget&) = delete;

    uint32_t getAsyncId() const { return m_asyncId; }
    bool postCommand(int32_t type) const { return postAsyncCommand(m_asyncId, type); }

protected:
    // Ends delivery early: a derived destructor calls it before tearing down
    // the state its handler uses, so no delivery can meet a half-destroyed
    // object. Waits for a delivery running on another thread.
    void unregisterAsync()
    {
        if (m_asyncId) unregisterAsyncEventTarget(m_asyncId);
        m_asyncId = 0;
    }

private:
    uint32_t m_asyncId;
};

// ---- the GUI thread's loop ---------------------------------------------------
// All of these run on the GUI thread, except quitEventLoop and wakeEventLoop.

// Delivers every command queued at the time of the call, stopping early
// when the loop is asked to quit. Returns the number of commands taken from
// the queue.
int processPendingEvents();
// Waits up to timeoutMs (-1: without limit) for a post or a watched
// descriptor, then processes what is pending. Returns false when the loop was
// asked to quit.
bool waitAndProcessEvents(int timeoutMs);
// Runs until quitEventLoop; returns the code given to it.
int runEventLoop();
// Makes runEventLoop return `code` after the event it is handling: the
// posts still queued stay queued. Any thread.
void quitEventLoop(int code = 0);
// Wakes a waiting loop without posting anything; any thread.
void wakeEventLoop();

// A descriptor the loop polls; `onReady` runs on the GUI thread with the
// returned poll events. Returns a watch id (> 0) or 0 when fd < 0.
// `hasPending`, when given, is asked before each wait: a source that reads
// its descriptor into a queue of its own (Xlib) says there that input is
// waiting although the descriptor has none; the loop then does not sleep and
// runs onReady with POLLIN.
using LoopWatchCallback = std::function<void(short revents)>;
using LoopPendingCallback = std::function<bool()>;
uint32_t addLoopWatch(int fd, short events, LoopWatchCallback onReady, LoopPendingCallback hasPending = {});
void removeLoopWatch(uint32_t watchId);
// Whether the watch still exists (destroyAsyncEventWindow drops them all).
bool hasLoopWatch(uint32_t watchId);
// A watch whose callbacks are no news for loopActivityCount (the GUI
// timer's: a tick is a tick). A quiet watch whose callback handles news
// only at times (the display's: an input event is news, the paint of what
// the window itself asked to repaint is not) counts those with
// noteLoopActivity.
void setLoopWatchQuiet(uint32_t watchId);
void noteLoopActivity();
// The events the loop handled so far: every posted event delivered and
// every callback of a watch that is not quiet, and what quiet watches
// noted (the display's input among it). Equal counts mean the loop handled nothing but ticks in between:
// a window that rests its tick compares it. GUI thread.
uint64_t loopActivityCount();

// The owner of the running message loop (the application) takes part in
// every event the loop handles. GUI thread.
class EventLoopObserver {
public:
    virtual ~EventLoopObserver() = default;
    // Before a posted event is delivered from the queue.
    virtual void beforePostedEvent() = 0;
    // After each posted event and each watch callback.
    virtual void afterLoopEvent() = 0;
};
// One observer at a time; null takes it away. Returns the previous one.
EventLoopObserver* setEventLoopObserver(EventLoopObserver* observer);

} // namespace Hcy::UIA
