#include "Base/Database/VolumeList.h"

#include <atomic>

namespace {
std::atomic<VolumeListSource*> g_source{nullptr};
}

void setVolumeListSource(VolumeListSource* source) { g_source.store(source, std::memory_order_release); }

bool isVolumeListRegistered() { return g_source.load(std::memory_order_acquire) != nullptr; }

bool findVolumeBySerial(const Hcy::GP::String& serial, VolumeRecord& out)
{
    VolumeListSource* source = g_source.load(std::memory_order_acquire);
    return source && !serial.empty() && source->findVolumeBySerial(serial, out);
}

bool findVolumeByName(const Hcy::GP::String& driveName, VolumeRecord& out)
{
    VolumeListSource* source = g_source.load(std::memory_order_acquire);
    return source && !driveName.empty() && source->findVolumeByName(driveName, out);
}
