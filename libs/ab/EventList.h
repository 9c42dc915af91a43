#pragma once
// Sorted MIDI event lists of a block. Events are nodes from a pre-filled
// lock-free allocator: filing, reading and dropping events never touches the
// heap while the allocator has free nodes. Events posted from other threads
// wait on an EventStack until the list's owner merges them in.

#include <atomic>
#include <cstdint>

#include "libs/ab/MidiEvent.h"
#include "libs/gp/RegularAllocator.h"

namespace Hcy::AB {

// One event of a list: the 32-byte record, then the list links.
struct EventNode {
    MidiEvent event;
    void* payload = nullptr; // data travelling with the event (not owned)
    EventNode* previous = nullptr;
    EventNode* next = nullptr;
    uint64_t spare = 0;
};
static_assert(sizeof(EventNode) == 64);

// Prepares an allocator of event nodes: initialCount nodes at once, growing
// by growCount. False when the first nodes cannot be had.
bool initEventAllocator(Hcy::GP::Atomic::RegularAllocator& allocator, uint32_t initialCount, uint32_t growCount);

// Lock-free stack of nodes posted from any thread; one consumer takes the
// whole chain at once. Push and take-all never see the ABA problem: a push
// links to whatever head it exchanges, and nothing pops single nodes.
class EventStack {
public:
    EventStack() = default;
    EventStack(const EventStack&) = delete;
    EventStack& operator=(const EventStack&) = delete;

    // Any thread, no lock.
    void push(EventNode* node)
    {
        EventNode* head = m_head.load(std::memory_order_relaxed);
        do {
            node->next = head;
        } while (!m_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    }
    // Takes the whole chain (newest first, linked by next); null when empty.
    EventNode* detachAll() { return m_head.exchange(nullptr, std::memory_order_acquire); }
    // Takes the whole chain in arrival order (oldest first); null when empty.
    EventNode* detachAllInOrder();
    bool empty() const { return m_head.load(std::memory_order_relaxed) == nullptr; }

private:
    std::atomic<EventNode*> m_head{nullptr};
};

// An EventStack over a pool of its own with a fixed number of nodes: a push
// takes a node from the pool and fails (the event is dropped) when all of
// them are in use, so a flood of events can never make the pool grow on a
// thread that must not allocate. Producers on any thread; one consumer takes
// the whole chain and gives the nodes back.
class BoundedEventStack {
public:
    BoundedEventStack() = default;
    ~BoundedEventStack() { release(); }
    BoundedEventStack(const BoundedEventStack&) = delete;
    BoundedEventStack& operator=(const BoundedEventStack&) = delete;

    // Makes the pool of `nodes` nodes; false when it cannot be had. Not
    // concurrent with other use.
    bool prepare(uint32_t nodes);
    // Returns the pool to the heap; nothing may be on the stack or out.
    void release();
    bool isPrepared() const { return m_capacity != 0; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t inUse() const { return m_inUse.load(std::memory_order_relaxed); }

    // A copy of the event on the stack; false when the pool is exhausted or
    // not prepared. Any thread, no lock, no allocation.
    bool push(const MidiEvent& event) { return push(event, m_capacity); }
    // The same, but false once `limit` nodes are in use: the nodes beyond it
    // stay free for pushes with a higher limit.
    bool push(const MidiEvent& event, uint32_t limit);
    // Takes every event on the stack in arrival order: each node goes back
    // to the pool, then its event is handed to take(const MidiEvent&), so
    // that take can push it again (an event kept for a later block) even
    // when the pool was full. Events pushed meanwhile wait for the next
    // drain. The one consumer only.
    template <class Take>
    void drain(Take&& take)
    {
        for (EventNode* node = m_stack.detachAllInOrder(); node;) {
            EventNode* following = node->next;
            const MidiEvent event = node->event;
            giveBack(node);
            take(event);
            node = following;
        }
    }

private:
    void giveBack(EventNode* node);

    Hcy::GP::Atomic::RegularAllocator m_pool;
    EventStack m_stack;
    std::atomic<uint32_t> m_inUse{0};
    uint32_t m_capacity = 0;
};

// Event-position scaling of an interface that resamples: positions posted in
// device frames become engine frames.
struct EventPositionScaling {
    bool enabled = false;
    double engineToDeviceRatio = 1.0;
};

class EventList {
public:
    // The allocator must outlive the list. Several lists may share one.
    explicit EventList(Hcy::GP::Atomic::RegularAllocator& allocator) : m_allocator(&allocator) {}
    ~EventList() { clear(); }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // A cleared node from the list's allocator, not yet in any list. Any
    // thread (the allocator is lock-free). std::bad_alloc when the allocator
    // has no free node and cannot grow.
    EventNode* newNode();
    // Returns a node that is in no list to the allocator. Any thread.
    void releaseNode(EventNode* node);

    // Audio thread (the list's owner) from here on: no lock, no allocation
    // while the allocator has free nodes.

    // A kind-1 event at frame with the message word (status in the low
    // byte), port 0 and time 0, filed in order; the caller may set port and
    // time on the returned node.
    EventNode* allocateEvent(int32_t frame, uint32_t message);
    // A kind-4 event: tempo in beats per minute, beats per bar and beat unit
    // in the first two data bytes.
    EventNode* allocateTempoEvent(int32_t frame, float tempo, uint8_t beatsPerBar, uint8_t beatUnit);
    // The same from the allocator's free nodes only: null (nothing filed)
    // when none is free. Never reaches the heap: the forms for the audio
    // thread, whose callers count what they drop.
    EventNode* tryAllocateEvent(int32_t frame, uint32_t message);
    EventNode* tryAllocateTempoEvent(int32_t frame, float tempo, uint8_t beatsPerBar, uint8_t beatUnit);
    // Files a node after every node of a lower or equal frame.
    void insert(EventNode* node);
    // Takes everything posted on the stack, in arrival order; with scaling
    // enabled each frame (taken as unsigned) is multiplied by the
    // engine-to-device ratio and truncated.
    void mergeFromStack(EventStack& stack, const EventPositionScaling* scaling);
    // Reads the list frame by frame. A null cursor starts at the first node.
    // The cursor steps to the next node, whose frame is reported in
    // nextFrame (-1 when there is none); when it equals `frame` the record is
    // copied out and the result is true, otherwise the cursor steps back so
    // the node is seen again, and the result is false.
    bool nextEventAt(EventNode*& cursor, int32_t frame, MidiEvent& out, int32_t& nextFrame) const;
    // Keeps every node of frame >= frames, moved earlier by frames; returns
    // the others to the allocator.
    void advance(int32_t frames);
    // Returns every node to the allocator.
    void clear();

    EventNode* first() const { return m_first; }
    EventNode* last() const { return m_last; }
    uint32_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }

private:
    void unlink(EventNode* node);

    Hcy::GP::Atomic::RegularAllocator* m_allocator;
    EventNode* m_first = nullptr;
    EventNode* m_last = nullptr;
    uint32_t m_count = 0;
};

} // namespace Hcy::AB
