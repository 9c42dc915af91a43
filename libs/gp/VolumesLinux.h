#pragma once
// Reading the mount table (/proc/self/mountinfo format) and deciding which
// mounts are volumes and of which kind. Internal to the base library; shared
// by the volume table and the device watcher.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/gp/Volumes.h"

namespace Hcy::GP::VolumesLinux {

struct MountEntry {
    uint32_t mountId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;         // the mount's root within its file system
    std::string mountPoint;   // escapes (\040 ...) decoded
    std::string fsType;
    std::string source;       // escapes decoded
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// Reads and parses the file; false when it cannot be read.
bool readMountTable(const std::string& path, std::vector<MountEntry>& out);
// True for mounts that hold user data (see Volumes.h).
bool isVolumeMount(const MountEntry& entry);
bool isNetworkFileSystem(std::string_view fsType);
// The kind of a volume mount, from its file-system type, the block device's
// sysfs entry below sources.sysfsRoot and (with sources.useUdev) udev.
uint32_t volumeKindOf(const MountEntry& entry, const VolumeSources& sources);
// The volume mounts of the table at sources.mountInfoPath, in table order.
bool readVolumeMounts(const VolumeSources& sources, std::vector<MountEntry>& out);

} // namespace Hcy::GP::VolumesLinux
