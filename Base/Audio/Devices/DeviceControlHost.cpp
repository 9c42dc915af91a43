#include "Base/Audio/Devices/DeviceControlHost.h"

#include "Base/Settings/AudioSettings.h"

#include <atomic>

namespace Audio::DeviceControlling {

namespace {
std::atomic<DeviceControlHostSource> g_source{nullptr};
}

void DeviceControlHost::setExternalMixer(bool external)
{
    if (AudioSettings* settings = getAudioSettings()) settings->setMixerExternal(external);
}

void setDeviceControlHostSource(DeviceControlHostSource source) { g_source.store(source, std::memory_order_release); }

DeviceControlHost* deviceControlHost()
{
    const DeviceControlHostSource source = g_source.load(std::memory_order_acquire);
    return source ? source() : nullptr;
}

} // namespace Audio::DeviceControlling
