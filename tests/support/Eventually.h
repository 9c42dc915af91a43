#pragma once
// Polls a condition until it holds or the time runs out; for tests that wait
// on another thread without a hook to wait on. The default bound is generous:
// a condition that holds returns at once, and under ThreadSanitizer on a
// loaded two-core machine another thread's few blocks can take seconds.
#include <chrono>
#include <thread>

namespace TestSupport {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport
