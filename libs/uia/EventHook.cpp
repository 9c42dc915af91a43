// Hook chains: each hookable target keeps a doubly linked chain of the hooks
// attached to it, newest first; each hook keeps the list of its targets, so
// that whichever of the two goes first detaches the other.

#include "libs/uia/AsyncEvent.h"

namespace Hcy::UIA {

HookableEventTarget::~HookableEventTarget()
{
    while (m_head) removeHook(m_head->hook);
}

// The newest hook gets the event first, and the result is whatever the chain returns; a hook that
// answers without calling the base onEvent keeps the event from older hooks and from handleEvent.
bool HookableEventTarget::dispatchEvent(int32_t type, void* event)
{
    if (!m_head) return handleEvent(type, event);
    return m_head->hook->onEvent(m_head, this, type, event);
}

void HookableEventTarget::addHook(EventHook* hook)
{
    // The hook's own target list is updated first and refuses a target it already holds, so adding
    // a hook twice makes no second chain node.
    if (!hook || !hook->attachTarget(this)) return;
    auto* node = new HookChainNode;
    node->hook = hook;
    node->target = this;
    // Added in the order A, B, the chain is B, A, and an event goes to B, then A, then
    // handleEvent.
    node->next = m_head;
    (m_head ? m_head->previous : m_tail) = node;
    m_head = node;
}

void HookableEventTarget::removeHook(EventHook* hook)
{
    if (!hook || !hook->detachTarget(this)) return;
    for (HookChainNode* node = m_head; node; node = node->next) {
        if (node->hook != hook) continue;
        (node->previous ? node->previous->next : m_head) = node->next;
        (node->next ? node->next->previous : m_tail) = node->previous;
        // The node is gone after this, so the loop must end here rather than read its next
        // pointer.
        delete node;
        return;
    }
}

// Each removeHook calls back into detachTarget, which takes the head off this list, so the loop
// ends once no target is left.
EventHook::~EventHook()
{
    while (m_head) m_head->target->removeHook(this);
}

bool EventHook::onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event)
{
    // The default is to pass the event on; the last hook in the chain, or a null node, leads to
    // the target's own handler.
    if (node && node->next) return node->next->hook->onEvent(node->next, target, type, event);
    return target->handleEvent(type, event);
}

bool EventHook::attachTarget(HookableEventTarget* target)
{
    if (isAttachedTo(target)) return false;
    auto* node = new HookTargetNode;
    node->target = target;
    node->next = m_head;
    (m_head ? m_head->previous : m_tail) = node;
    m_head = node;
    return true;
}

bool EventHook::detachTarget(HookableEventTarget* target)
{
    for (HookTargetNode* node = m_head; node; node = node->next) {
        if (node->target != target) continue;
        (node->previous ? node->previous->next : m_head) = node->next;
        (node->next ? node->next->previous : m_tail) = node->previous;
        delete node;
        return true;
    }
    return false;
}

bool EventHook::isAttachedTo(const HookableEventTarget* target) const
{
    for (const HookTargetNode* node = m_head; node; node = node->next)
        if (node->target == target) return true;
    return false;
}

} // namespace Hcy::UIA
