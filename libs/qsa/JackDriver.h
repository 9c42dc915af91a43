#pragma once
// The Jack driver: one device, "Jack audio device", that joins a running
// Jack server as a client. It registers one Jack port per enabled engine
// channel, named by the engine, copies each process cycle's port buffers
// into its blocks and back, and hands each cycle to the engine. The Jack
// client library is loaded by name when the driver starts; without it, or
// without one of the functions the device needs, the driver offers no
// device. The program never starts a Jack server itself.
//
// When the server shuts down, the device stops, its client is closed and
// the device is reported removed; a fresh device is listed again, so that
// the device can be chosen (or found again by the engine) once a server
// runs. That follow-up runs on a thread of the driver's own, because Jack
// calls the shutdown handler in a context where little is allowed.

#include <cstdint>
#include <memory>
#include <string>

#include "libs/qsa/BaseDriver.h"

namespace Hcy::QSA {

class JackClientHolder;
struct JackFunctions;

class JackDriver : public AudioDriver<int> {
public:
    struct Options {
        // The client library, loaded by this name.
        std::string libraryName = "libjack.so.0";
        // Tests: a function of the library to treat as missing.
        std::string hiddenFunction;
    };

    explicit JackDriver(AudioEngine* owner);
    JackDriver(AudioEngine* owner, Options options);
    ~JackDriver() override;

    Hcy::GP::String getName() const override;
    // Loads the library and lists the device; true also without a device.
    bool initialize() override;
    // Removes the device, closes the client and lets the library go (it
    // stays mapped: see initialize).
    void shutdown() override;

    bool isLibraryLoaded() const { return m_module != nullptr; }
    // Users of the shared client (0 when there is none); for tests.
    int32_t clientUserCount() const;
    // The open client's handle (a jack_client_t), null when none; for
    // measurements that ask the server about the client's cycles.
    void* clientHandle() const;
    // Xruns the server reported to the driver's client since the driver
    // started (the server counts them for all its clients).
    uint64_t xrunCount() const;
    // Tests: the next activation of a client fails as if the server refused.
    static void failNextActivationForTest();

private:
    struct ShutdownWatcher;
    void listDevice();
    void stopWatcher();
    void unload();
    // Runs on the watcher thread after the server went away.
    void followServerShutdown();

    Options m_options;
    void* m_module = nullptr;
    std::unique_ptr<JackFunctions> m_functions;
    std::unique_ptr<JackClientHolder> m_holder;
    std::unique_ptr<ShutdownWatcher> m_watcher;
};

} // namespace Hcy::QSA
