#pragma once
// Ending a Jack client whose activation failed, without leaving a thread of
// the client library running on a freed client.
//
// jack_activate starts the client's process thread and waits a bounded time
// (about a second) for it to begin. On a loaded machine the thread may be
// created but not yet scheduled when that wait runs out: the library then
// reports the activation failed, and as the client never became active, its
// close stops no thread. The thread begins later on the freed client and
// the program dies in it. So after a failed activation the thread the
// library names for the client is waited for, a bounded time, until it
// sleeps in its first cycle wait, and is ended there as the library's own
// deactivation ends it; only then is the client closed. A thread that never
// gets there within the bound keeps its client: it is left open for the rest
// of the run, its callbacks cleared, rather than freed under the thread.
// Keeping every such client would be simpler but costs more than an idle
// client: it holds the client's name on the server for the rest of the run,
// so the next open comes up under another name ("-01" added) and other
// programs' connections to our ports no longer find them.
//
// Users: the audio device's client and the MIDI client.

#include <jack/jack.h>
#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Hcy::QSA {

struct JackEndCalls {
    int (*deactivate)(jack_client_t*) = nullptr;
    int (*clientClose)(jack_client_t*) = nullptr;
    // Optional both; without them a thread left by a failed activation
    // cannot be found, and the client is kept open instead of closed.
    jack_native_thread_t (*clientThreadId)(jack_client_t*) = nullptr;
    int (*setThreadInitCallback)(jack_client_t*, JackThreadInitCallback, void*) = nullptr;
};

// The threads the library starts for one client, as each begins (its
// thread-init callback). Set on the client before its activation; it must
// outlive every thread of the client (kept alive with a client kept open).
class JackClientThreads {
public:
    // False without the library's thread-init callback.
    bool watch(const JackEndCalls& calls, jack_client_t* client);
    // The kernel's id of the thread with this handle; 0 while it has not begun.
    pid_t taskOf(pthread_t thread) const;

private:
    static void begun(void* self);
    struct Seen {
        std::atomic<pthread_t> handle{0};
        std::atomic<pid_t> task{0};
    };
    std::array<Seen, 4> m_seen{};
    std::atomic<uint32_t> m_count{0};
};

enum class JackEnd { Closed, KeptOpen };

// Ends a client whose jack_activate failed: closed once no thread of the
// library runs on it, kept open otherwise (see above). A client kept open
// has its callbacks taken off by `clearCallbacks` (the client's own step;
// the thread may still begin and call them), and `threads` stays alive
// with it, as the thread may still report to it. `boundMs` bounds the wait
// for a thread still starting.
JackEnd endAfterFailedActivation(const JackEndCalls& calls, jack_client_t* client,
                                 std::unique_ptr<JackClientThreads> threads,
                                 const std::function<void(jack_client_t*)>& clearCallbacks, int boundMs = 15000);

// Tests: called on the activating thread right before (true) and after
// (false) every client activation of the audio device and the MIDI client.
using JackActivationProbe = void (*)(bool before);
void setJackActivationProbeForTest(JackActivationProbe probe);
int activateJackClient(int (*activate)(jack_client_t*), jack_client_t* client);

} // namespace Hcy::QSA
