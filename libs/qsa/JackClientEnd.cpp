#include "libs/qsa/JackClientEnd.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "libs/qsa/JackConnections.h"

namespace Hcy::QSA {

namespace {

std::atomic<JackActivationProbe> g_probe{nullptr};

// The state letter of one of our own threads ('S' while it sleeps), 0 once
// it is gone.
char taskState(pid_t task)
{
    const std::string path = "/proc/self/task/" + std::to_string(task) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return 0;
    char text[512] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const std::string line(text, got);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

} // namespace

bool JackClientThreads::watch(const JackEndCalls& calls, jack_client_t* client)
{
    return calls.setThreadInitCallback && calls.setThreadInitCallback(client, &JackClientThreads::begun, this) == 0;
}

void JackClientThreads::begun(void* self)
{
    auto* threads = static_cast<JackClientThreads*>(self);
    const uint32_t slot = threads->m_count.fetch_add(1, std::memory_order_relaxed);
    if (slot >= threads->m_seen.size()) return;
    threads->m_seen[slot].handle.store(::pthread_self(), std::memory_order_relaxed);
    threads->m_seen[slot].task.store(::gettid(), std::memory_order_release);
}

pid_t JackClientThreads::taskOf(pthread_t thread) const
{
    for (const Seen& seen : m_seen) {
        const pid_t task = seen.task.load(std::memory_order_acquire);
        if (task != 0 && ::pthread_equal(seen.handle.load(std::memory_order_relaxed), thread)) return task;
    }
    return 0;
}

namespace {

JackEnd closeOrKeep(const JackEndCalls& calls, jack_client_t* client, const JackClientThreads& threads, int boundMs)
{
    // A client the server refused after its thread ran is active in the
    // library's eyes: deactivating stops and joins that thread, and the
    // library forgets it.
    calls.deactivate(client);
    if (!calls.clientThreadId) {
        // Nothing tells whether a thread is left: keep the client.
        deliverJackMessage(true, "A Jack client whose activation failed is kept open for the rest of the run.");
        return JackEnd::KeptOpen;
    }
    const jack_native_thread_t left = calls.clientThreadId(client);
    if (left == jack_native_thread_t{}) {
        calls.clientClose(client);
        return JackEnd::Closed;
    }
    // The thread was created but the library stopped waiting for it. Once
    // it has begun (its init callback ran) and sleeps, it waits for a cycle
    // that never comes to an inactive client: it is cancelled there, as the
    // library cancels a deactivated client's thread, and joined.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    int sleeping = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t task = threads.taskOf(left);
        const char state = task ? taskState(task) : 0;
        sleeping = (state == 'S') ? sleeping + 1 : 0;
        if (sleeping >= 3) {
            ::pthread_cancel(left);
            ::pthread_join(left, nullptr);
            calls.clientClose(client);
            deliverJackMessage(false, "The process thread of a Jack client whose activation failed was ended "
                                      "before its client was closed.");
            return JackEnd::Closed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sleeping ? 5 : 2));
    }
    deliverJackMessage(true, "A Jack client whose activation failed is kept open for the rest of the run: its "
                             "process thread did not start in time.");
    return JackEnd::KeptOpen;
}

} // namespace

JackEnd endAfterFailedActivation(const JackEndCalls& calls, jack_client_t* client,
                                 std::unique_ptr<JackClientThreads> threads,
                                 const std::function<void(jack_client_t*)>& clearCallbacks, int boundMs)
{
    const JackEnd end = closeOrKeep(calls, client, *threads, boundMs);
    if (end == JackEnd::KeptOpen) {
        clearCallbacks(client);
        // The thread may still begin and report to the notes.
        (void)threads.release();
    }
    return end;
}

void setJackActivationProbeForTest(JackActivationProbe probe) { g_probe.store(probe); }

int activateJackClient(int (*activate)(jack_client_t*), jack_client_t* client)
{
    const JackActivationProbe probe = g_probe.load(std::memory_order_relaxed);
    if (probe) probe(true);
    const int result = activate(client);
    if (probe) probe(false);
    return result;
}

} // namespace Hcy::QSA
