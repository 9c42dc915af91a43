/*
 * Keeps one process-wide function pointer and calls it on each request, so the host returned is
 * whatever the source answers at that moment.
 */
#include "Base/Audio/Devices/DeviceControlHost.h"

#include <atomic>

namespace Audio::DeviceControlling {

namespace {
std::atomic<DeviceControlHostSource> g_source{nullptr};
}

void setDeviceControlHostSource(DeviceControlHostSource source) { g_source.store(source, std::memory_order_release); }

DeviceControlHost* deviceControlHost()
{
    const DeviceControlHostSource source = g_source.load(std::memory_order_acquire);
    return source ? source() : nullptr;
}

} // namespace Audio::DeviceControlling
