/*
 * Moves MIDI events from producers into a list sorted by frame, which is then read and advanced
 * block by block. Events pushed on a stack come off newest first; detachAllInOrder turns them
 * round and mergeFromStack inserts them into the list. Nodes are constructed in memory taken from
 * an allocator and have to go back to the one they came from. BoundedEventStack adds a count of
 * nodes in use, which keeps its pool within the prepared capacity.
 */
#include "libs/ab/EventList.h"

#include <algorithm>
#include <new>

namespace Hcy::AB {

bool initEventAllocator(Hcy::GP::Atomic::RegularAllocator& allocator, uint32_t initialCount, uint32_t growCount)
{
    return allocator.init(sizeof(EventNode), initialCount, growCount, 0);
}

bool BoundedEventStack::prepare(uint32_t nodes)
{
    // A second call keeps the first capacity and reports success. Zero nodes on an unprepared
    // stack give false.
    if (m_capacity != 0 || nodes == 0) return m_capacity != 0;
    if (!initEventAllocator(m_pool, nodes, nodes)) return false;
    m_capacity = nodes;
    return true;
}

EventNode* EventStack::detachAllInOrder()
{
    // The chain comes newest first: reverse it.
    EventNode* chain = detachAll();
    EventNode* ordered = nullptr;
    while (chain) {
        EventNode* following = chain->next;
        // A chain 3, 2, 1 comes out as 1, 2, 3. Only next is rewritten; insert sets both links
        // later.
        chain->next = ordered;
        ordered = chain;
        chain = following;
    }
    return ordered;
}

void BoundedEventStack::release()
{
    // The nodes live in the pool's memory, so the stack is emptied, its events dropped unread,
    // before the blocks are freed.
    drain([](const MidiEvent&) {});
    m_pool.freeBlocks();
    m_capacity = 0;
    m_inUse.store(0, std::memory_order_relaxed);
}

bool BoundedEventStack::push(const MidiEvent& event, uint32_t limit)
{
    if (m_capacity == 0) return false;
    // Count first: the pool's first chunk holds exactly the capacity, so a
    // push that got a count below it always finds a free node and the pool
    // never grows.
    if (m_inUse.fetch_add(1, std::memory_order_acq_rel) >= std::min(limit, m_capacity)) {
        // Takes back the reservation made by the test. With limit 2, the third push reads 2 and is
        // refused.
        m_inUse.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    EventNode* node = new (m_pool.allocate()) EventNode;
    // The event is filled in before the push, which makes the node visible to whoever empties the
    // stack.
    node->event = event;
    m_stack.push(node);
    return true;
}

void BoundedEventStack::giveBack(EventNode* node)
{
    if (!node) return;
    node->~EventNode();
    // The node returns to the pool before the count drops. In the other order a push could win a
    // count while no node was free yet, and the pool would have to grow.
    m_pool.release(node);
    m_inUse.fetch_sub(1, std::memory_order_acq_rel);
}

EventNode* EventList::newNode()
{
    return new (m_allocator->allocate()) EventNode; // allocate() throws std::bad_alloc
}

void EventList::releaseNode(EventNode* node)
{
    if (!node) return;
    node->~EventNode();
    m_allocator->release(node);
}

EventNode* EventList::allocateEvent(int32_t frame, uint32_t message)
{
    EventNode* node = newNode();
    node->event.kind = kMidiShortMessage;
    node->event.frame = frame;
    node->event.setMessageWord(message);
    insert(node);
    return node;
}

EventNode* EventList::tryAllocateEvent(int32_t frame, uint32_t message)
{
    void* block = m_allocator->tryAllocate();
    // An empty allocator leaves the list as it was and the event is not added.
    if (!block) return nullptr;
    EventNode* node = new (block) EventNode;
    node->event.kind = kMidiShortMessage;
    node->event.frame = frame;
    node->event.setMessageWord(message);
    insert(node);
    return node;
}

EventNode* EventList::tryAllocateTempoEvent(int32_t frame, float tempo, uint8_t beatsPerBar, uint8_t beatUnit)
{
    void* block = m_allocator->tryAllocate();
    if (!block) return nullptr;
    EventNode* node = new (block) EventNode;
    node->event.kind = kMidiTempo;
    node->event.frame = frame;
    node->event.message[1] = beatsPerBar;
    node->event.message[2] = beatUnit;
    node->event.setTempo(tempo);
    insert(node);
    return node;
}

EventNode* EventList::allocateTempoEvent(int32_t frame, float tempo, uint8_t beatsPerBar, uint8_t beatUnit)
{
    EventNode* node = newNode();
    node->event.kind = kMidiTempo;
    node->event.frame = frame;
    node->event.message[1] = beatsPerBar;
    node->event.message[2] = beatUnit;
    node->event.setTempo(tempo);
    insert(node);
    return node;
}

void EventList::insert(EventNode* node)
{
    // Events mostly arrive in order: search from the end for the last node
    // not later than this one, so equal frames keep their arrival order.
    EventNode* after = m_last;
    while (after && after->event.frame > node->event.frame) after = after->previous;
    // A null after means that the list is empty or that all its events are later, so the node
    // becomes the first. Inserting frame 20 into 10, 20, 30 puts it behind the existing 20.
    node->previous = after;
    node->next = after ? after->next : m_first;
    if (node->next) node->next->previous = node;
    else m_last = node;
    if (after) after->next = node;
    else m_first = node;
    ++m_count;
}

void EventList::mergeFromStack(EventStack& stack, const EventPositionScaling* scaling)
{
    EventNode* ordered = stack.detachAllInOrder();
    const bool scale = scaling && scaling->enabled;
    while (ordered) {
        // Read before insert, which overwrites the node's next.
        EventNode* following = ordered->next;
        // The frame is scaled as an unsigned number and its fraction cut off: 101 at ratio 0.5
        // becomes 50.
        if (scale)
            ordered->event.frame =
                int32_t(uint32_t(double(uint32_t(ordered->event.frame)) * scaling->engineToDeviceRatio));
        insert(ordered);
        ordered = following;
    }
}

bool EventList::nextEventAt(EventNode*& cursor, int32_t frame, MidiEvent& out, int32_t& nextFrame) const
{
    // The cursor is the last event handed out, null at the start, and -1 means that no event
    // follows. With events at 0, 0 and 64, asking for frame 0 three times gives true, true, then
    // false with nextFrame 64.
    nextFrame = -1;
    if (!m_first) return false;
    EventNode* node = cursor ? cursor->next : m_first;
    if (!node) return false;
    nextFrame = node->event.frame;
    if (node->event.frame == frame) {
        out = node->event;
        cursor = node;
        return true;
    }
    cursor = node->previous; // the same node is seen again next time
    return false;
}

// Only the neighbours, the ends and the count change. The node keeps its own links and still has
// to be released.
void EventList::unlink(EventNode* node)
{
    (node->previous ? node->previous->next : m_first) = node->next;
    (node->next ? node->next->previous : m_last) = node->previous;
    --m_count;
}

void EventList::advance(int32_t frames)
{
    EventNode* node = m_first;
    while (node) {
        EventNode* following = node->next;
        // Advancing by 256 drops an event at 255, moves 256 to 0 and 300 to 44. All survivors move
        // equally, so the order holds. A nextEventAt cursor on a dropped node must not be used
        // again.
        if (node->event.frame >= frames) {
            node->event.frame -= frames;
        } else {
            unlink(node);
            releaseNode(node);
        }
        node = following;
    }
}

void EventList::clear()
{
    EventNode* node = m_first;
    while (node) {
        // Read before the node goes back to the allocator. Unlinking is not needed, as the ends
        // and the count are reset after the loop.
        EventNode* following = node->next;
        releaseNode(node);
        node = following;
    }
    m_first = m_last = nullptr;
    m_count = 0;
}

} // namespace Hcy::AB
