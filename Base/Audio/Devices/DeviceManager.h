#pragma once
// The facades of every audio device the program has seen, keyed by device
// id (ordered by code units: where the first facade with some property is
// wanted, the smaller id wins), and the factories that make them (tried in
// the order of their names). It answers which facade is active, which is
// the operating system's built-in device and which are connected but not in
// use, switches the active facade, and passes every facade event on to its
// own listeners. A facade is never removed: a device that goes away keeps
// its facade, which reports itself disconnected.
//
// Threads: the GUI thread adds factories and facades and asks; facade events
// may come from another thread and only read the map. The map has its own
// lock and every walk works on a copy, so no facade is called under it.

#include "Base/Audio/Devices/Facade.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Audio::DeviceControlling {

class FacadeFactory;

class DeviceManagerSink {
public:
    virtual void onDevicesUpdated() {}
    // Any facade event; the facade is empty when its id is unknown.
    virtual void onFacadeChanged(std::shared_ptr<Facade> facade) { (void)facade; }
    virtual ~DeviceManagerSink() = default;
};

class DeviceManager : public FacadeSink {
public:
    using FacadePtr = std::shared_ptr<Facade>;
    using FacadeMap = std::map<Hcy::GP::String, FacadePtr>;

    DeviceManager();
    // Closes every facade in key order.
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    void addListener(DeviceManagerSink* sink) { m_listeners.addSink(sink); }
    void removeListener(DeviceManagerSink* sink) { m_listeners.removeSink(sink); }

    // False, and nothing changed, when a factory of that name exists.
    bool addFactory(const std::shared_ptr<FacadeFactory>& factory);
    // ensureFacade for each id in order, then onDevicesUpdated. True.
    bool updateDevices(const std::vector<Hcy::GP::String>& deviceIds);
    // An existing facade is refreshed. Otherwise the first accepting factory
    // makes one, the manager observes it, stores it and refreshes it. False
    // when no factory accepts the id.
    bool ensureFacade(const Hcy::GP::String& deviceId);

    FacadePtr facadeByName(const Hcy::GP::String& deviceId) const;
    // The first facade in key order that is active, or empty.
    FacadePtr currentFacade() const;
    // The first facade in key order that is the built-in device, or empty.
    FacadePtr defaultOSFacade() const;
    // The connected facades that are not active, earliest connected first
    // (no time stamp counts as earliest; equal times keep key order).
    void connectedInactiveFacades(std::vector<FacadePtr>& out) const;
    // Deactivates every other facade first, then activates the one with the
    // id (when there is one).
    void activateFacade(const Hcy::GP::String& deviceId);
    // "defaultosaudiointerface": true for the facade with that id, false
    // for all others.
    void setBuiltInDevice(const Hcy::GP::String& osName);
    // Every facade's syncControls, in key order. GUI thread (the tick's
    // periodic work): it walks a list of the facades kept from its last
    // call and made again only after a facade was added, so that a call
    // while the devices stand copies and allocates nothing.
    void syncFacades();

    FacadeMap facades() const;
    size_t factoryCount() const { return m_factories.size(); }

    // FacadeSink: every event goes to onFacadeEvent.
    void onFacadeChanged(Hcy::GP::String name) override { onFacadeEvent(name); }
    void onFacadeConnected(Hcy::GP::String name) override { onFacadeEvent(name); }
    void onFacadeDisconnected(Hcy::GP::String name) override { onFacadeEvent(name); }
    // Any thread: every listener's onFacadeChanged with the facade of the id.
    void onFacadeEvent(const Hcy::GP::String& deviceId);

private:
    CallbackSink m_listeners{true};
    mutable std::mutex m_facadeLock;
    FacadeMap m_facades;
    // Moves on, under m_facadeLock, whenever the map gets a facade.
    std::atomic<uint64_t> m_facadesRevision{0};
    // syncFacades's own (GUI thread): the facades in key order as of
    // m_syncedRevision.
    std::vector<FacadePtr> m_syncList;
    uint64_t m_syncedRevision = UINT64_MAX;
    std::map<Hcy::GP::String, std::shared_ptr<FacadeFactory>> m_factories;
};

} // namespace Audio::DeviceControlling
