#pragma once
// The table of the computer's volumes and the listeners of volume changes.
//
// On Linux a volume is a mounted file system that holds user data: the root
// file system, every mount of a block device and every network mount
// (pseudo file systems such as proc, sysfs, cgroup or tmpfs are left out).
// A volume's name is its mount point ("/", "/media/ann/STICK"); there are no
// drive letters, so `letter` carries the mount's id instead. Every optical
// drive, with a disc or without, is an entry of its own after the mounts: kind
// VolumeKindCDROM, named by its device node ("/dev/sr0"), mount id 0. These
// are the CD drives; a data disc mounted from one is a removable volume. The table is
// process-wide, guarded by the volume lock, and may be read from any thread.

#include <cstdint>
#include <string>

#include "libs/gp/String.h"

namespace Hcy::GP {

class FileName;

enum VolumeKind : uint32_t {
    VolumeKindUnknown = 0,
    VolumeKindFixed = 1,
    VolumeKindCDROM = 2,
    VolumeKindFloppy = 4,
    VolumeKindRemovable = 8,
    VolumeKindNetwork = 16,
    VolumeKindAll = 0xFFFF,   // listener filter: every volume, kind 0 included
};

struct VolumeInfo {
    String name;          // the mount point, without a trailing "/" except for the root
    uint32_t kind = 0;    // a VolumeKind
    uint32_t letter = 0;  // the mount id (never 0 for a mounted volume); 0 unknown
};

class VolumeManagerListener {
public:
    // removed: 1 for a removal, 0 for an arrival. Called on the thread that
    // reports the change (the GUI thread for arrivals seen by the watcher).
    virtual void volumeChanged(uint32_t removed, const VolumeInfo& volume) = 0;

protected:
    ~VolumeManagerListener() = default;
};

// ---- the table ----------------------------------------------------------------
uint32_t getVolumeCount();
bool getVolumeInfo(uint32_t index, VolumeInfo& out);
// The first entry whose name equals `name` exactly (case-sensitive).
bool findVolumeInfo(const String& name, VolumeInfo& out);
// The volume that holds the file: the entry with the longest mount point
// that contains the name's path.
bool findVolumeInfoForFileName(const FileName& file, VolumeInfo& out);
// Rescans the table under the volume lock; true when it is not empty.
bool updateVolumes();
// The rescan itself (the volume lock is recursive, so callers holding it may
// call this too).
bool rescanVolumes();
// Fixed and network volumes are ready; others when their mount point answers.
bool isVolumeReady(const VolumeInfo& volume);
// The volume's serial number: 32 bits of the UUID of the file system
// mounted at `name` (an optical drive's: of the disc in it). False when the
// volume has no UUID or is not in the mount table.
bool getVolumeSerialNumber(const String& name, uint32_t& serial);

// Holds the volume lock for a scope (for callers that read several entries
// as one state).
class VolumeTableLock {
public:
    VolumeTableLock();
    ~VolumeTableLock();
    VolumeTableLock(const VolumeTableLock&) = delete;
    VolumeTableLock& operator=(const VolumeTableLock&) = delete;
};

// ---- listeners ----------------------------------------------------------------
// filter.name empty: any volume; filter.letter 0: any mount id; filter.kind:
// a mask of VolumeKind bits (VolumeKindAll for all). A change of unknown kind
// (0) reaches every registration, since it may be of any kind. Null
// listeners are ignored. Registrations last until stopVolumes.
void addVolumeManagerListenerFiltered(VolumeManagerListener* listener, const VolumeInfo& filter);
void addVolumeManagerListener(VolumeManagerListener* listener);
// Ends every registration of the listener; once it returns the listener is
// not being told and never will be (a listener may not remove itself while
// it is told).
void removeVolumeManagerListener(VolumeManagerListener* listener);
// Updates the table (an arrival rescans it, a removal erases the entry of the
// same mount point) and tells the matching listeners, last registered first.
// A removal of a volume that was not in the table is still told, with kind 0.
// Nothing happens while volumes are not started.
void notifyVolumeChange(uint32_t removed, const VolumeInfo& volume);

// ---- start and stop (library start-up and exit) -------------------------------
bool startVolumes();
void stopVolumes();
bool volumesStarted();

// ---- where the table comes from ------------------------------------------------
// Tests point these at files of their own; the watcher of DeviceNotification
// reads the same mount table.
struct VolumeSources {
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::string sysfsRoot = "/sys";   // for the block devices' "removable" flag
    bool useUdev = true;              // udev properties (bus, CD drive) of block devices
    // Links named by file-system UUIDs to their devices: where the serial of
    // a volume is found without udev.
    std::string diskByUuidPath = "/dev/disk/by-uuid";
};
void setVolumeSources(const VolumeSources& sources);
VolumeSources getVolumeSources();

} // namespace Hcy::GP
