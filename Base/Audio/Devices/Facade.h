#pragma once
// The application's handle on one audio device, one facade per device id:
// a set of named properties ("active", "connect_timestamp", the routing and
// buffer defaults of the automatic audio configuration, the hardware
// switches of the maker's interfaces ...), whether the device is connected,
// and observers (FacadeSink) told when it comes and goes. Concrete facades
// say how they learn of their device: the maker's interfaces through the
// hardware layer (HcyFacade.h), USB devices through the device monitor
// (DeviceMonitorFacade.h); a GenericFacade knows nothing of connection.
//
// Threads: the property map has its own lock that every access takes, and
// values are copied in and out. Facade events come on the GUI thread (the
// hardware layer and the device monitor report there); a facade may also be
// read from other threads.

#include "Base/Audio/Devices/GenericPropertyMap.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Hcy::GP {
class DateTime;
}

namespace Audio::DeviceControlling {

// Observer of facades; each notification carries the facade's name.
class FacadeSink {
public:
    virtual void onFacadeChanged(Hcy::GP::String name) { (void)name; }
    virtual void onFacadeConnected(Hcy::GP::String name) { (void)name; }
    virtual void onFacadeDisconnected(Hcy::GP::String name) { (void)name; }
    virtual ~FacadeSink() = default;
};

class Facade {
public:
    // Empty property map, not open.
    explicit Facade(const Hcy::GP::String& name);
    virtual ~Facade();
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    virtual bool open() = 0;
    virtual void close() = 0;
    // Called whenever the device manager refreshes its device list.
    virtual void refresh() = 0;
    virtual Answer canReportConnection() const = 0;
    // The bool property "defaultosaudiointerface" (false when missing or
    // not a bool).
    virtual Answer isDefaultOSInterface() const;
    // The bool property "active" (false when missing or not a bool).
    virtual Answer isActive() const;
    virtual Answer isConnected() const = 0;
    virtual Answer hasInputMode() const = 0;
    virtual Answer hasSoftwareLock() const { return Answer(false); }
    // Any thread: stores a copy under the property lock, replacing any
    // earlier value.
    virtual void setProperty(const std::string& name, const PropertyValue& value);
    // Any thread: false when the name is absent (out untouched).
    virtual bool getProperty(const std::string& name, PropertyValue& out) const;
    // Hooks; nothing by default.
    virtual void onActivate() {}
    virtual void onDeactivate() {}
    // The device manager's periodic update (about once a second, GUI thread).
    virtual void syncControls() {}
    virtual void onDeviceConnected() {}
    virtual void onDeviceDisconnected() {}

    Hcy::GP::String getName() const { return m_name; }
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }

    // True, out set, when the property exists and holds exactly that type
    // (through getProperty, so a subclass that reads the hardware is
    // honoured); false, out unchanged, otherwise.
    bool getBoolProperty(const std::string& name, bool& out) const;
    bool getIntProperty(const std::string& name, int32_t& out) const;
    bool getIntListProperty(const std::string& name, std::vector<int32_t>& out) const;
    bool getDateTimeProperty(const std::string& name, Hcy::GP::DateTime& out) const;
    // A list of the XMOS interfaces' input modes, as integers.
    bool getInputModeList(const std::string& name, std::vector<int32_t>& out) const;

    // Makes this the chosen audio interface (see Facade.cpp).
    void activate();
    // Only when active: onDeactivate, then "activebutdisconnected" and
    // "active" false.
    void deactivate();

    // Any thread; a sink added during a notification is told from the next
    // pass on.
    void addSink(FacadeSink* sink) { m_sinks.addSink(sink); }
    void removeSink(FacadeSink* sink) { m_sinks.removeSink(sink); }

protected:
    // The device was attached: "connect_timestamp" now, then every sink's
    // onFacadeChanged, then every sink's onFacadeConnected.
    void notifyConnected();
    // The device is gone: "activebutdisconnected" follows isActive, a zero
    // "connect_timestamp", the audio device stopped when it is this one,
    // then onFacadeChanged and onFacadeDisconnected passes.
    void notifyDisconnected();
    void setOpen(bool open) { m_open.store(open, std::memory_order_release); }
    // Stores a known value (setProperty).
    void setKnown(const std::string& name, const std::any& value) { setProperty(name, PropertyValue(value)); }

private:
    void notifyPass(void (FacadeSink::*operation)(Hcy::GP::String));

    CallbackSink m_sinks{true};
    mutable std::mutex m_propertyLock;
    PropertyMap m_properties;
    std::atomic<bool> m_open{false};
    Hcy::GP::String m_name;
};

} // namespace Audio::DeviceControlling
