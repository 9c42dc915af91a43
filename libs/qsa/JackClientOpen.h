#pragma once
// Opening a client of the running JACK server, never starting one.
//
// The client library waits a bounded while for the client's own threads to
// begin (a thousand sleeps of a millisecond, about five seconds on a busy
// machine) and fails the open when they have not: the server runs and
// answered, yet "Cannot start Jack client listener". A user whose machine
// is busy still expects the server to be used, so such an open is tried
// again for a generous while. An open that failed for want of a server, or
// that the server refused for good (a protocol or an option it does not
// take, no such client), is not tried again.

#include <jack/jack.h>

#include <chrono>
#include <thread>

namespace Hcy::QSA {

// How long an open that failed with the server running is tried again.
inline constexpr std::chrono::milliseconds kJackOpenPatience{30000};
// The pause between two tries.
inline constexpr std::chrono::milliseconds kJackOpenRetryPause{250};

// A failed open's status: whether a later try may succeed.
inline bool jackOpenMayBeRetried(jack_status_t status)
{
    constexpr int kForGood = JackServerFailed | JackVersionError | JackInvalidOption | JackNoSuchClient |
                             JackLoadFailure | JackInitFailure | JackNameNotUnique;
    return (int(status) & kForGood) == 0;
}

// `open` is jack_client_open or a function of its form; `tries`, when
// given, counts the calls. The status is the last try's.
template <typename Open>
jack_client_t* openJackClient(Open&& open, const char* name, jack_status_t& status,
                              std::chrono::milliseconds patience = kJackOpenPatience, int* tries = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        status = jack_status_t{};
        if (tries) ++*tries;
        if (jack_client_t* client = open(name, JackNoStartServer, &status)) return client;
        if (!jackOpenMayBeRetried(status) || std::chrono::steady_clock::now() >= until) return nullptr;
        std::this_thread::sleep_for(kJackOpenRetryPause);
    }
}

} // namespace Hcy::QSA
