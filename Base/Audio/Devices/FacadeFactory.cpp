/*
 * Decides by name which facade class a device gets, and hands out the facade filled with stored
 * defaults and opened. Two factories build their supported set from the same table that create
 * searches, so accepts and create agree; the generic one takes any name. All of them finish in
 * openWithStoredProperties, which keeps the order of properties first and open second. The storage
 * is optional, and without it a facade simply starts without stored defaults.
 */
#include "Base/Audio/Devices/FacadeFactory.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Audio/Devices/HcyFacade.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/hwl/USBDeviceFilter.h"

namespace Audio::DeviceControlling {

namespace {

// Gives every facade class a creation function of one signature, so that the table below can hold
// plain function pointers.
template <class FacadeClass>
std::shared_ptr<Facade> makeFacade(const Hcy::GP::String& name)
{
    return std::make_shared<FacadeClass>(name);
}

// The maker's interfaces: the device type whose name a facade class serves,
// in the order the names are compared.
struct HcyFacadeRow {
    int32_t type;
    std::shared_ptr<Facade> (*make)(const Hcy::GP::String& name);
};
// A new row is enough to support another type: the constructor takes the accepted names from here
// and create takes the maker. If two types had the same name, the earlier row would win.
const HcyFacadeRow kHcyFacades[] = {
    {AudioDeviceNames::TiberDJ, &makeFacade<TiberFacade>},
    {AudioDeviceNames::RhoneDJ, &makeFacade<RhoneFacade>},
    {AudioDeviceNames::SorvaneTiber, &makeFacade<SorvaneTiberFacade>},
    {AudioDeviceNames::SorvaneElbe, &makeFacade<ElbeFacade>},
    {AudioDeviceNames::MeuseDJ, &makeFacade<MeuseFacade>},
    {AudioDeviceNames::SorvaneDrava, &makeFacade<DravaFacade>},
    {AudioDeviceNames::PlextonMesa, &makeFacade<PMesaFacade>},
};

} // namespace

FacadeFactory::FacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage)
    : m_name(name), m_storage(std::move(storage))
{
}

FacadeFactory::~FacadeFactory() = default;

bool FacadeFactory::accepts(const Hcy::GP::String& name) const { return m_supported.count(name) != 0; }

void FacadeFactory::applyStoredProperties(const std::string& deviceName, Facade& facade) const
{
    if (!m_storage) return;
    const std::shared_ptr<const PropertyMap> stored = m_storage->getDefaults(deviceName);
    if (!stored) return;
    // The loop walks its own copy, so nothing done while storing into the facade can disturb the
    // iteration.
    const PropertyMap copy = *stored;
    for (const auto& entry : copy) facade.setProperty(entry.first, entry.second);
}

std::shared_ptr<Facade> FacadeFactory::openWithStoredProperties(std::shared_ptr<Facade> facade,
                                                                const std::string& storedName) const
{
    // Open may stamp "connect_timestamp" at once when the device is present; defaults applied
    // afterwards could overwrite such live values.
    applyStoredProperties(storedName, *facade);
    // The result is not checked: a facade that could not open, for instance because there is no
    // device monitor, is still returned and keeps its properties.
    facade->open();
    return facade;
}

// ---- the maker's interfaces ----------------------------------------------------

HcyFacadeFactory::HcyFacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage)
    : FacadeFactory(name, std::move(storage))
{
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    for (const HcyFacadeRow& row : kHcyFacades) m_supported.insert(names.getName(row.type));
}

std::shared_ptr<Facade> HcyFacadeFactory::create(const Hcy::GP::String& name)
{
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    for (const HcyFacadeRow& row : kHcyFacades)
        if (name == names.getName(row.type))
            return openWithStoredProperties(row.make(name), Hcy::GP::toNarrowString(name));
    // Reached when create is called with a name that accepts would have refused.
    return nullptr;
}

// ---- USB devices through the device monitor --------------------------------------

DeviceMonitorFacadeFactory::DeviceMonitorFacadeFactory(const Hcy::GP::String& name,
                                                       std::shared_ptr<AudioPropertyStorage> storage)
    : FacadeFactory(name, std::move(storage))
{
    using DeviceIO::DeviceMonitoring::usbDeviceProperties;
    using Hcy::HWL2::kFilterPlextonButteAudio;
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    // The key is the name the facade will carry, the value what the monitor has to match.
    // Assigning through the index means that a name entered twice keeps the later ids.
    m_devices[names.getName(AudioDeviceNames::CorvidKestrelQX1)] = usbDeviceProperties(0x08E4, 0x015B);
    m_devices[names.getName(AudioDeviceNames::CorvidEgretQX1)] = usbDeviceProperties(0x08E4, 0x015E);
    m_devices[names.getName(AudioDeviceNames::CorvidEgret60)] = usbDeviceProperties(0x08E4, 0x0158);
    // The two-deck controller's audio part is known by its hardware filter.
    m_devices[names.getName(AudioDeviceNames::PlextonButte)] =
        usbDeviceProperties(kFilterPlextonButteAudio.vendorId, kFilterPlextonButteAudio.productId);
    m_devices[names.getName(AudioDeviceNames::TallisTessel)] = usbDeviceProperties(0x15E4, 0x0026);
    // Must follow the last table entry, since a device added after this loop would be refused by
    // accepts.
    for (const auto& entry : m_devices) m_supported.insert(entry.first);
}

std::shared_ptr<Facade> DeviceMonitorFacadeFactory::create(const Hcy::GP::String& name)
{
    auto it = m_devices.find(name);
    if (it == m_devices.end()) return nullptr;
    // The false makes hasInputMode answer no for every device of this table.
    return openWithStoredProperties(std::make_shared<DeviceMonitorFacade>(name, it->second, false),
                                    Hcy::GP::toNarrowString(name));
}

// ---- every other device ----------------------------------------------------------

std::shared_ptr<Facade> GenericFacadeFactory::create(const Hcy::GP::String& name)
{
    auto facade = std::make_shared<GenericFacade>(name);
    DeviceControlHost* host = deviceControlHost();
    // Without a host or a settings store the facade is still made, only without the built-in mark.
    SettingsStore* store = host ? host->getSettings() : nullptr;
    SettingValue builtIn;
    if (store && store->getValue("Audio.DeviceName.BuiltIn.Win", builtIn) && builtIn.text() == name)
        facade->setProperty("defaultosaudiointerface", PropertyValue(std::any(true)));
    // The defaults are looked up under one shared name, not the device's own. They are applied
    // after the mark above, so a stored "defaultosaudiointerface" replaces it: marked true, then
    // stored false, gives false.
    return openWithStoredProperties(facade, "Generic");
}

} // namespace Audio::DeviceControlling
