#pragma once
// Test programs run the threads that ask for idle priority at normal
// priority (the test main turns the switch on): beside busy loops on every
// processor an idle thread never runs, and a test waiting on it waits out
// its bound. A test that checks the idle priority itself asks for it back
// for its own length:
//
//     TestSupport::IdleThreadsAtIdle idle;
#include "libs/gp/Thread.h"

namespace TestSupport {

class IdleThreadsAtIdle {
public:
    IdleThreadsAtIdle() : m_was(Hcy::GP::idlePriorityRunsNormal()) { Hcy::GP::setIdlePriorityRunsNormal(false); }
    ~IdleThreadsAtIdle() { Hcy::GP::setIdlePriorityRunsNormal(m_was); }
    IdleThreadsAtIdle(const IdleThreadsAtIdle&) = delete;
    IdleThreadsAtIdle& operator=(const IdleThreadsAtIdle&) = delete;

private:
    const bool m_was;
};

} // namespace TestSupport
