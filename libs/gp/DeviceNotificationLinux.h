#pragma once
// The watcher behind device-arrival notification: a thread that follows the
// mount table and a udev monitor, and hands what it sees to the GUI thread's
// event queue, where the listeners are told. Internal to the base library.

#include <memory>
#include <string>

#include "libs/gp/Thread.h"
#include "libs/gp/Volumes.h"

namespace Hcy::GP {

class DeviceWatcherLinux : public AbortReadyThread {
public:
    // sources: the mount table to follow and whether to monitor udev;
    // intervalMs: how often a mount table that signals no changes is reread.
    DeviceWatcherLinux(const VolumeSources& sources, int intervalMs);
    ~DeviceWatcherLinux() override;

    // GUI thread: takes the first snapshot of the mount table, registers the
    // delivery target on the GUI queue and starts the thread. False when the
    // mount table cannot be read or the thread cannot start.
    bool start(const std::string& name);
    // Ends the thread and drops what was not delivered yet.
    void stop();
    // Makes the thread reread the mount table now.
    void wake();

    void run() override;

    // GUI thread: tells the listeners everything handed over so far.
    void deliverPending();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Hcy::GP
