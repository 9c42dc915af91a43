#include "libs/gp/Volumes.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "libs/gp/DeviceNotification.h"
#include "libs/gp/FileName.h"
#include "libs/gp/VolumesLinux.h"

namespace Hcy::GP {

namespace {

struct Registration {
    String nameFilter;
    uint32_t kindFilter = VolumeKindAll;
    uint32_t letterFilter = 0;
    VolumeManagerListener* listener = nullptr;
};

// Process-wide state: exists, empty, from first use until process exit; the
// start and stop functions fill and empty it. Both locks are recursive so a
// listener may read the table or register listeners while it is told.
struct VolumeState {
    std::recursive_mutex tableLock;
    std::recursive_mutex listenerLock;
    std::vector<VolumeInfo> table;
    std::vector<Registration> registrations;
    VolumeSources sources;
    bool started = false;
};

VolumeState& state()
{
    static VolumeState s;
    return s;
}

String mountPointText(const std::string& mountPoint)
{
    return pathFromNative(mountPoint);
}

// path lies on the volume mounted at mountPoint ("/" holds everything absolute).
bool pathIsOnMount(const String& path, const String& mountPoint)
{
    if (mountPoint.empty()) return false;
    if (mountPoint == u"/") return !path.empty() && path[0] == u'/';
    if (path.size() < mountPoint.size()) return false;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == u'/';
}

bool registrationMatches(const Registration& r, const VolumeInfo& v)
{
    if (!r.nameFilter.empty() && r.nameFilter != v.name) return false;
    if (r.letterFilter != 0 && r.letterFilter != v.letter) return false;
    // A change of unknown kind may be of any kind.
    if (r.kindFilter != VolumeKindAll && v.kind != VolumeKindUnknown && (r.kindFilter & v.kind) == 0)
        return false;
    return true;
}

} // namespace

VolumeTableLock::VolumeTableLock() { state().tableLock.lock(); }
VolumeTableLock::~VolumeTableLock() { state().tableLock.unlock(); }

uint32_t getVolumeCount()
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    return uint32_t(s.table.size());
}

bool getVolumeInfo(uint32_t index, VolumeInfo& out)
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    if (index >= s.table.size()) return false;
    out = s.table[index];
    return true;
}

bool findVolumeInfo(const String& name, VolumeInfo& out)
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    for (const VolumeInfo& v : s.table) {
        if (v.name == name) {
            out = v;
            return true;
        }
    }
    return false;
}

bool findVolumeInfoForFileName(const FileName& file, VolumeInfo& out)
{
    // A name built on a volume carries it as its volume part; names split
    // from text have none and are found by their path.
    const String& path = file.volume().empty() ? file.fullPath() : file.volume();
    if (path.empty()) return false;
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    const VolumeInfo* best = nullptr;
    for (const VolumeInfo& v : s.table) {
        if (pathIsOnMount(path, v.name) && (!best || v.name.size() > best->name.size())) best = &v;
    }
    if (!best) return false;
    out = *best;
    return true;
}

bool isVolumeReady(const VolumeInfo& volume)
{
    if (volume.kind == VolumeKindFixed || volume.kind == VolumeKindNetwork) return true;
    // A mounted medium answers for its file system; a stale mount of a
    // pulled medium does not.
    std::string path = pathToNative(volume.name);
    if (path.empty()) return false;
    struct statvfs info;
    return ::statvfs(path.c_str(), &info) == 0;
}

bool getVolumeSerialNumber(const String& name, uint32_t& serial)
{
    const std::string native = pathToNative(name);
    if (native.empty()) return false;
    const VolumeSources sources = getVolumeSources();
    std::vector<VolumesLinux::MountEntry> mounts;
    VolumesLinux::readVolumeMounts(sources, mounts);
    std::string uuid;
    auto mount = std::find_if(mounts.begin(), mounts.end(),
                              [&](const VolumesLinux::MountEntry& m) { return m.mountPoint == native; });
    if (mount != mounts.end()) uuid = VolumesLinux::fileSystemUuidOf(mount->major, mount->minor, mount->source, sources);
    else if (native.rfind("/dev/", 0) == 0) uuid = VolumesLinux::fileSystemUuidOf(0, 0, native, sources);
    return VolumesLinux::serialOfUuid(uuid, serial);
}

bool rescanVolumes()
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    s.table.clear();
    std::vector<VolumesLinux::MountEntry> mounts;
    if (!VolumesLinux::readVolumeMounts(s.sources, mounts)) return false;
    // Linux has no drive types: the unknown-type and no-root-dir diagnostics have no counterpart.
    for (const auto& m : mounts) {
        VolumeInfo v;
        v.name = mountPointText(m.mountPoint);
        v.kind = VolumesLinux::volumeKindOf(m, s.sources);
        v.letter = m.mountId;
        // Floppy drives are never probed.
        if (v.kind == VolumeKindFloppy || isVolumeReady(v)) s.table.push_back(std::move(v));
    }
    // The optical drives, disc or not: a drive without a mounted disc is
    // still where an audio CD is played from.
    for (const std::string& node : VolumesLinux::readOpticalDrives(s.sources)) {
        VolumeInfo v;
        v.name = mountPointText(node);
        v.kind = VolumeKindCDROM;
        s.table.push_back(std::move(v));
    }
    return !s.table.empty();
}

bool updateVolumes()
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    return rescanVolumes();
}

void addVolumeManagerListenerFiltered(VolumeManagerListener* listener, const VolumeInfo& filter)
{
    if (!listener) return;
    VolumeState& s = state();
    std::lock_guard lock(s.listenerLock);
    s.registrations.push_back(Registration{filter.name, filter.kind, filter.letter, listener});
}

void addVolumeManagerListener(VolumeManagerListener* listener)
{
    VolumeInfo all;
    all.kind = VolumeKindAll;
    addVolumeManagerListenerFiltered(listener, all);
}

void removeVolumeManagerListener(VolumeManagerListener* listener)
{
    VolumeState& s = state();
    std::lock_guard lock(s.listenerLock);
    std::erase_if(s.registrations, [listener](const Registration& r) { return r.listener == listener; });
}

void notifyVolumeChange(uint32_t removed, const VolumeInfo& volume)
{
    VolumeState& s = state();
    VolumeInfo copy = volume;
    {
        std::lock_guard lock(s.tableLock);
        if (!s.started) return;
        if (!removed) rescanVolumes();
        // The mount point is the key on Linux, as the drive letter was.
        for (auto it = s.table.begin(); it != s.table.end(); ++it) {
            if (it->name == copy.name) {
                copy.kind = it->kind;
                copy.letter = it->letter;
                if (removed) s.table.erase(it);
                break;
            }
        }
    }
    // The table lock is released first: listeners may read the table.
    std::lock_guard lock(s.listenerLock);
    // Last registered first; a listener may register more while it is told,
    // so the index is re-checked against the list each step.
    for (size_t i = s.registrations.size(); i-- > 0;) {
        if (i >= s.registrations.size()) continue;
        Registration r = s.registrations[i];
        if (registrationMatches(r, copy)) r.listener->volumeChanged(removed, copy);
    }
}

bool startVolumes()
{
    VolumeState& s = state();
    {
        std::lock_guard lock(s.tableLock);
        s.started = true;
    }
    updateVolumes();
    if (deviceNotificationEnabled()) addDeviceNotificationListener(&libraryDeviceNotificationHelper());
    return true;
}

void stopVolumes()
{
    VolumeState& s = state();
    if (!volumesStarted()) return;
    if (deviceNotificationEnabled()) removeDeviceNotificationListener(&libraryDeviceNotificationHelper());
    {
        std::lock_guard lock(s.tableLock);
        s.started = false;
        s.table.clear();
    }
    std::lock_guard lock(s.listenerLock);
    s.registrations.clear();
}

bool volumesStarted()
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    return s.started;
}

void setVolumeSources(const VolumeSources& sources)
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    s.sources = sources;
}

VolumeSources getVolumeSources()
{
    VolumeState& s = state();
    std::lock_guard lock(s.tableLock);
    return s.sources;
}

} // namespace Hcy::GP
