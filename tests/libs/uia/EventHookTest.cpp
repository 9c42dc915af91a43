#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Hcy::UIA;

namespace {

using Trace = std::vector<std::string>;

class Target : public HookableEventTarget {
public:
    explicit Target(Trace& trace) : m_trace(trace) {}
    bool handleEvent(int32_t type, void*) override
    {
        m_trace.push_back("target " + std::to_string(type));
        return type != 0;
    }

private:
    Trace& m_trace;
};

// Notes each event and passes it on, unless told to swallow it.
class Hook : public EventHook {
public:
    Hook(Trace& trace, std::string name) : m_trace(trace), m_name(std::move(name)) {}
    bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
    {
        m_trace.push_back(m_name);
        if (type == swallow) return true;
        return EventHook::onEvent(node, target, type, event);
    }
    int32_t swallow = -1;

private:
    Trace& m_trace;
    std::string m_name;
};

} // namespace

TEST(EventHook, WithoutHooksTheTargetHandlesItself)
{
    Trace trace;
    Target t(trace);
    EXPECT_FALSE(t.hasHooks());
    EXPECT_TRUE(t.dispatchEvent(5, nullptr));
    EXPECT_FALSE(t.dispatchEvent(0, nullptr)); // the target's own answer
    EXPECT_EQ(trace, (Trace{"target 5", "target 0"}));
}

// The hook added last sees events first; passing on reaches the earlier
// hooks, then the target, whose answer comes back through the chain.
TEST(EventHook, LastAddedRunsFirstAndPassesOn)
{
    Trace trace;
    Target t(trace);
    Hook a(trace, "A"), b(trace, "B");
    t.addHook(&a);
    t.addHook(&b);
    EXPECT_TRUE(t.dispatchEvent(7, nullptr));
    EXPECT_EQ(trace, (Trace{"B", "A", "target 7"}));

    trace.clear();
    EXPECT_FALSE(t.dispatchEvent(0, nullptr));
    EXPECT_EQ(trace, (Trace{"B", "A", "target 0"}));

    // A hook that handles the event ends it there.
    trace.clear();
    b.swallow = 9;
    EXPECT_TRUE(t.dispatchEvent(9, nullptr));
    EXPECT_EQ(trace, (Trace{"B"}));
    a.swallow = 8;
    trace.clear();
    EXPECT_TRUE(t.dispatchEvent(8, nullptr));
    EXPECT_EQ(trace, (Trace{"B", "A"}));
}

TEST(EventHook, AddingTwiceKeepsOneNodeAndRemovingTwiceIsHarmless)
{
    Trace trace;
    Target t(trace);
    Hook a(trace, "A");
    t.addHook(&a);
    t.addHook(&a);
    EXPECT_FALSE(a.attachTarget(&t)); // already in the hook's list
    t.dispatchEvent(1, nullptr);
    EXPECT_EQ(trace, (Trace{"A", "target 1"}));

    t.removeHook(&a);
    EXPECT_FALSE(t.hasHooks());
    EXPECT_FALSE(a.isAttachedTo(&t));
    t.removeHook(&a);
    t.addHook(nullptr);
    trace.clear();
    t.dispatchEvent(2, nullptr);
    EXPECT_EQ(trace, (Trace{"target 2"}));
}

// Removing a hook from the middle keeps the rest of the chain linked in
// order, and a hook may serve many targets.
TEST(EventHook, RemovalFromTheMiddleAndSharedHooks)
{
    Trace trace;
    Target t1(trace), t2(trace);
    Hook a(trace, "A"), b(trace, "B"), c(trace, "C");
    t1.addHook(&a);
    t1.addHook(&b);
    t1.addHook(&c);
    t2.addHook(&b);
    t1.removeHook(&b);
    t1.dispatchEvent(1, nullptr);
    EXPECT_EQ(trace, (Trace{"C", "A", "target 1"}));
    EXPECT_TRUE(b.isAttachedTo(&t2));
    trace.clear();
    t2.dispatchEvent(2, nullptr);
    EXPECT_EQ(trace, (Trace{"B", "target 2"}));
    t1.removeHook(&c); // the head
    t1.removeHook(&a); // the last one
    trace.clear();
    t1.dispatchEvent(3, nullptr);
    t1.addHook(&a); // a chain emptied and filled again
    t1.dispatchEvent(4, nullptr);
    EXPECT_EQ(trace, (Trace{"target 3", "A", "target 4"}));
}

// Whichever side goes first detaches the other: no dangling chain node or
// target entry is left behind (AddressSanitizer and the checks below see it).
TEST(EventHook, DestroyingEitherSideDetachesTheOther)
{
    Trace trace;
    Target survivor(trace);
    auto hook = std::make_unique<Hook>(trace, "H");
    auto other = std::make_unique<Hook>(trace, "O");
    {
        Target t(trace);
        t.addHook(hook.get());
        survivor.addHook(hook.get());
        survivor.addHook(other.get());
    } // the target goes first
    EXPECT_TRUE(hook->isAttachedTo(&survivor));

    hook.reset(); // the hook goes first
    survivor.dispatchEvent(6, nullptr);
    EXPECT_EQ(trace, (Trace{"O", "target 6"}));

    {
        Target t(trace);
        t.addHook(other.get());
        other.reset();
        EXPECT_FALSE(t.hasHooks());
        trace.clear();
        t.dispatchEvent(7, nullptr);
        EXPECT_EQ(trace, (Trace{"target 7"}));
    }
    EXPECT_FALSE(survivor.hasHooks());
}

// A hook may take itself out of the chain while it handles an event, as a
// modal state ends on its own last event.
TEST(EventHook, AHookMayRemoveItselfWhenItHandlesTheEvent)
{
    Trace trace;
    Target t(trace);
    Hook a(trace, "A");
    class OneShot : public EventHook {
    public:
        bool onEvent(HookChainNode*, HookableEventTarget* target, int32_t, void*) override
        {
            ++calls;
            static_cast<HookableEventTarget*>(target)->removeHook(this);
            return true;
        }
        int calls = 0;
    } once;
    t.addHook(&a);
    t.addHook(&once);
    EXPECT_TRUE(t.dispatchEvent(1, nullptr));
    t.dispatchEvent(2, nullptr);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(trace, (Trace{"A", "target 2"}));
}
