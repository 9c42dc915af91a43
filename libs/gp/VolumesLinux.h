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

// The machine's optical drives, with a disc or without, as device nodes
// ("/dev/sr0"), in the order of their names' numbers: the block devices
// below sources.sysfsRoot named "sr<n>" or whose SCSI type is 5 (a CD-ROM),
// and with sources.useUdev those udev marks ID_CDROM.
std::vector<std::string> readOpticalDrives(const VolumeSources& sources);

// 32 bits of a file system's UUID text (dashes ignored, hexadecimal digits
// only): a text of at most 8 digits whole (FAT's "ABCD-1234"), 16 digits
// (NTFS) their last 8, any longer text its first 8. False for an empty text
// or one with other characters.
bool serialOfUuid(std::string_view uuid, uint32_t& serial);
// The UUID text of the file system on the block device (major:minor, or the
// device node `source` when the number is unknown): udev's ID_FS_UUID with
// sources.useUdev, else the link of sources.diskByUuidPath that leads to
// the device. Empty when none is known.
std::string fileSystemUuidOf(uint32_t major, uint32_t minor, const std::string& source,
                             const VolumeSources& sources);

} // namespace Hcy::GP::VolumesLinux
