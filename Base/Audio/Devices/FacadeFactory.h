#pragma once
// The facade factories: which facade class a device id gets, consulted by
// the device manager in the order of their names:
//   "01_HcyFactory"            the maker's audio interfaces (HcyFacade.h)
//   "02_DeviceMonitorFactory"  USB devices known by vendor and product id
//   "03_GenericFactory"        every other name (GenericFacade)
// Each factory applies the stored default properties of the device (the
// automatic audio configuration) to the new facade, then opens it, so a
// device that is plugged in already is reported connected with its stored
// properties in place. GUI thread.

#include "Base/Audio/Devices/DeviceMonitorFacade.h"
#include "libs/gp/String.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Audio::DeviceControlling {

class AudioPropertyStorage;
class Facade;

class FacadeFactory {
public:
    FacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage);
    virtual ~FacadeFactory();

    // Whether the name is in the supported set (exact comparison).
    virtual bool accepts(const Hcy::GP::String& name) const;
    // Empty when this factory makes no facade for the name.
    virtual std::shared_ptr<Facade> create(const Hcy::GP::String& name) = 0;

    const Hcy::GP::String& getName() const { return m_name; }
    const std::set<Hcy::GP::String>& supportedNames() const { return m_supported; }

    // Copies the stored map of the device (when the storage has one) into
    // the facade, entry by entry in key order.
    void applyStoredProperties(const std::string& deviceName, Facade& facade) const;

protected:
    // applyStoredProperties with the stored map of `storedName`, then the
    // facade's open; answers the facade.
    std::shared_ptr<Facade> openWithStoredProperties(std::shared_ptr<Facade> facade,
                                                     const std::string& storedName) const;

    std::set<Hcy::GP::String> m_supported;

private:
    Hcy::GP::String m_name;
    std::shared_ptr<AudioPropertyStorage> m_storage;
};

class HcyFacadeFactory : public FacadeFactory {
public:
    static constexpr const char16_t* kName = u"01_HcyFactory";
    // Supports the device types 0 to 6, each with its facade class.
    HcyFacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage);
    std::shared_ptr<Facade> create(const Hcy::GP::String& name) override;
};

class DeviceMonitorFacadeFactory : public FacadeFactory {
public:
    static constexpr const char16_t* kName = u"02_DeviceMonitorFactory";
    using MatchProperties = DeviceMonitorFacade::MatchProperties;

    DeviceMonitorFacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage);
    std::shared_ptr<Facade> create(const Hcy::GP::String& name) override;
    const std::map<Hcy::GP::String, MatchProperties>& deviceTable() const { return m_devices; }

private:
    std::map<Hcy::GP::String, MatchProperties> m_devices;
};

class GenericFacadeFactory : public FacadeFactory {
public:
    static constexpr const char16_t* kName = u"03_GenericFactory";
    using FacadeFactory::FacadeFactory;
    bool accepts(const Hcy::GP::String&) const override { return true; }
    // The facade of the device the settings name as the built-in one
    // ("Audio.DeviceName.BuiltIn.Win") is marked "defaultosaudiointerface";
    // every generic facade receives the stored properties of "Generic".
    std::shared_ptr<Facade> create(const Hcy::GP::String& name) override;
};

} // namespace Audio::DeviceControlling
