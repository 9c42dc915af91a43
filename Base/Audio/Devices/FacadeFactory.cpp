#include "Base/Audio/Devices/FacadeFactory.h"

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Audio/Devices/HcyFacade.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/hwl/USBDeviceFilter.h"

namespace Audio::DeviceControlling {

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
    const PropertyMap copy = *stored;
    for (const auto& entry : copy) facade.setProperty(entry.first, entry.second);
}

// ---- the maker's interfaces ----------------------------------------------------

HcyFacadeFactory::HcyFacadeFactory(const Hcy::GP::String& name, std::shared_ptr<AudioPropertyStorage> storage)
    : FacadeFactory(name, std::move(storage))
{
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    for (int32_t type = AudioDeviceNames::TiberDJ; type <= AudioDeviceNames::PlextonMesa; ++type)
        m_supported.insert(names.getName(type));
}

std::shared_ptr<Facade> HcyFacadeFactory::create(const Hcy::GP::String& name)
{
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    std::shared_ptr<Facade> facade;
    if (name == names.getName(AudioDeviceNames::TiberDJ)) facade = std::make_shared<TiberFacade>(name);
    else if (name == names.getName(AudioDeviceNames::RhoneDJ)) facade = std::make_shared<RhoneFacade>(name);
    else if (name == names.getName(AudioDeviceNames::SorvaneTiber)) facade = std::make_shared<SorvaneTiberFacade>(name);
    else if (name == names.getName(AudioDeviceNames::SorvaneElbe)) facade = std::make_shared<ElbeFacade>(name);
    else if (name == names.getName(AudioDeviceNames::MeuseDJ)) facade = std::make_shared<MeuseFacade>(name);
    else if (name == names.getName(AudioDeviceNames::SorvaneDrava)) facade = std::make_shared<DravaFacade>(name);
    else if (name == names.getName(AudioDeviceNames::PlextonMesa)) facade = std::make_shared<PMesaFacade>(name);
    if (!facade) return nullptr;
    applyStoredProperties(Hcy::GP::toNarrowString(name), *facade);
    facade->open();
    return facade;
}

// ---- USB devices through the device monitor --------------------------------------

DeviceMonitorFacadeFactory::DeviceMonitorFacadeFactory(const Hcy::GP::String& name,
                                                       std::shared_ptr<AudioPropertyStorage> storage)
    : FacadeFactory(name, std::move(storage))
{
    using DeviceIO::DeviceMonitoring::usbDeviceProperties;
    using Hcy::HWL2::kFilterPlextonButteAudio;
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    m_devices[names.getName(AudioDeviceNames::CorvidKestrelQX1)] = usbDeviceProperties(0x08E4, 0x015B);
    m_devices[names.getName(AudioDeviceNames::CorvidEgretQX1)] = usbDeviceProperties(0x08E4, 0x015E);
    m_devices[names.getName(AudioDeviceNames::CorvidEgret60)] = usbDeviceProperties(0x08E4, 0x0158);
    // The two-deck controller's audio part is known by its hardware filter.
    m_devices[names.getName(AudioDeviceNames::PlextonButte)] =
        usbDeviceProperties(kFilterPlextonButteAudio.vendorId, kFilterPlextonButteAudio.productId);
    m_devices[names.getName(AudioDeviceNames::TallisTessel)] = usbDeviceProperties(0x15E4, 0x0026);
    for (const auto& entry : m_devices) m_supported.insert(entry.first);
}

std::shared_ptr<Facade> DeviceMonitorFacadeFactory::create(const Hcy::GP::String& name)
{
    auto it = m_devices.find(name);
    if (it == m_devices.end()) return nullptr;
    auto facade = std::make_shared<DeviceMonitorFacade>(name, it->second, false);
    applyStoredProperties(Hcy::GP::toNarrowString(name), *facade);
    facade->open();
    return facade;
}

// ---- every other device ----------------------------------------------------------

std::shared_ptr<Facade> GenericFacadeFactory::create(const Hcy::GP::String& name)
{
    auto facade = std::make_shared<GenericFacade>(name);
    DeviceControlHost* host = deviceControlHost();
    SettingsStore* store = host ? host->getSettings() : nullptr;
    SettingValue builtIn;
    if (store && store->getValue("Audio.DeviceName.BuiltIn.Win", builtIn) && builtIn.text() == name)
        facade->setProperty("defaultosaudiointerface", PropertyValue(std::any(true)));
    applyStoredProperties("Generic", *facade);
    facade->open();
    return facade;
}

} // namespace Audio::DeviceControlling
