/*
 * Turns the kernel's mount table into a list of volumes, and finds the optical drives and
 * file-system UUIDs through sysfs, udev and links to device nodes. Text passes through
 * parseMountInfo into MountEntry records; readVolumeMounts keeps those that isVolumeMount accepts,
 * and volumeKindOf tells the kind of such an entry. The paths and the use of udev come in with the
 * VolumeSources argument, and the functions share no state between calls. Where one source gives
 * no answer the next is tried: the device number before the node's name, udev before the UUID
 * links.
 */
#include "libs/gp/VolumesLinux.h"
#include "libs/gp/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace Hcy::GP::VolumesLinux {

namespace {

// The kernel writes blanks, tabs, newlines and backslashes of paths as
// three-digit octal escapes.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // Only a whole escape whose first digit is at most 3 is decoded, so that the value fits a
        // byte: "\040" gives 0<<6 | 4<<3 | 0 = 32, a blank. Anything else, such as a backslash too
        // near the end, is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.push_back(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

bool parseUnsignedField(std::string_view s, uint32_t& value)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range check
    // after the loop sees the true number. On failure `value` is left untouched.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    value = uint32_t(v);
    return true;
}

// The line is split at blanks before the escapes are decoded, since a decoded mount point may
// contain blanks itself. A false return can leave `e` partly filled.
bool parseLine(std::string_view line, MountEntry& e)
{
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    // id parent maj:min root mountpoint options [optional...] - fstype source superoptions
    if (fields.size() < 9) return false;
    // The optional fields vary in number, so the type and source are found from the lone "-". The
    // search starts at 6, which lets 0 stand for "not found". In "36 35 8:1 / /mnt rw shared:1 -
    // ext4 /dev/sda1 rw" the dash is field 7, the type field 8 and the source field 9.
    size_t dash = 0;
    for (size_t i = 6; i < fields.size(); ++i) {
        if (fields[i] == "-") { dash = i; break; }
    }
    if (dash == 0 || dash + 2 >= fields.size()) return false;
    if (!parseUnsignedField(fields[0], e.mountId)) return false;
    std::string_view dev = fields[2];
    size_t colon = dev.find(':');
    if (colon == std::string_view::npos) return false;
    if (!parseUnsignedField(dev.substr(0, colon), e.major)) return false;
    if (!parseUnsignedField(dev.substr(colon + 1), e.minor)) return false;
    e.root = unescapeMountField(fields[3]);
    e.mountPoint = unescapeMountField(fields[4]);
    e.fsType = unescapeMountField(fields[dash + 1]);
    e.source = unescapeMountField(fields[dash + 2]);
    return !e.mountPoint.empty() && e.mountPoint[0] == '/';
}

bool readSmallFile(const std::string& path, std::string& out)
{
    // No mount table is larger than this.
    return readWholeFile(path.c_str(), out, size_t(64) << 20);
}

// A file that cannot be read or is empty counts as a flag that is off.
bool readFlag(const std::string& path)
{
    std::string text;
    return readSmallFile(path, text) && !text.empty() && text[0] == '1';
}

std::string baseNameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sysfs folder of the block device: by device number, else by the name
// of the source's device node.
std::string blockDeviceFolder(const MountEntry& e, const VolumeSources& s)
{
    // Major 0 is no real block device number (btrfs mounts show it), so then only the source can
    // lead to the folder.
    if (e.major != 0) {
        std::string byNumber = s.sysfsRoot + "/dev/block/" + std::to_string(e.major) + ":" +
                               std::to_string(e.minor);
        if (::access(byNumber.c_str(), F_OK) == 0) return byNumber;
    }
    if (e.source.rfind("/dev/", 0) == 0) {
        std::string node = e.source;
        char resolved[PATH_MAX];
        // sysfs uses the kernel's device names, while the source may be a link such as
        // /dev/mapper/name that leads to dm-0. A source that cannot be resolved is used as given.
        if (::realpath(e.source.c_str(), resolved)) node = resolved;
        std::string byName = s.sysfsRoot + "/class/block/" + baseNameOf(node);
        if (::access(byName.c_str(), F_OK) == 0) return byName;
    }
    return {};
}

struct UdevHints {
    bool cdrom = false;
    bool floppy = false;
    bool removableBus = false;
};

UdevHints udevHintsFor(const MountEntry& e)
{
    UdevHints hints;
    if (e.major == 0) return hints;
    struct udev* udev = udev_new();
    if (!udev) return hints;
    struct udev_device* dev = udev_device_new_from_devnum(udev, 'b', makedev(e.major, e.minor));
    if (dev) {
        // The value's memory belongs to `dev`, so it is copied before `dev` is released. A missing
        // property reads as empty text.
        auto prop = [dev](const char* key) {
            const char* v = udev_device_get_property_value(dev, key);
            return std::string(v ? v : "");
        };
        hints.cdrom = prop("ID_CDROM") == "1";
        hints.floppy = prop("ID_DRIVE_FLOPPY") == "1";
        std::string bus = prop("ID_BUS");
        hints.removableBus = bus == "usb" || bus == "ieee1394" || prop("ID_DRIVE_FLASH_SD") == "1" ||
                             prop("ID_DRIVE_FLASH_MS") == "1";
        udev_device_unref(dev);
    }
    udev_unref(udev);
    return hints;
}

bool isPseudoFileSystem(std::string_view t)
{
    static constexpr std::string_view pseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2",
        "securityfs", "pstore", "debugfs", "tracefs", "configfs", "fusectl", "mqueue",
        "hugetlbfs", "bpf", "autofs", "binfmt_misc", "efivarfs", "nsfs", "rpc_pipefs",
        "selinuxfs", "squashfs", "overlay", "aufs", "nfsd", "fuse.gvfsd-fuse", "fuse.portal",
        "fuse.lxcfs", "shm", "none"};
    for (auto p : pseudo)
        if (t == p) return true;
    return false;
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // A fresh entry for each line keeps the values of a rejected line out of the next one.
        MountEntry e;
        if (parseLine(text.substr(pos, end - pos), e)) out.push_back(std::move(e));
        pos = end + 1;
    }
    return out;
}

bool readMountTable(const std::string& path, std::vector<MountEntry>& out)
{
    std::string text;
    if (!readSmallFile(path, text)) return false;
    out = parseMountInfo(text);
    return true;
}

bool isNetworkFileSystem(std::string_view t)
{
    static constexpr std::string_view network[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
        "davfs", "coda", "fuse.sshfs", "fuse.glusterfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs"};
    for (auto n : network)
        if (t == n) return true;
    return false;
}

// The order of the tests matters. The root counts even when it is an overlay, as in a container,
// and a network mount counts although a source such as "host:/share" is not below /dev/. Pseudo
// types are refused before the source is looked at, because a squashfs image can be mounted from
// /dev/loop0.
bool isVolumeMount(const MountEntry& e)
{
    if (e.mountPoint == "/") return true;
    if (isNetworkFileSystem(e.fsType)) return true;
    if (isPseudoFileSystem(e.fsType)) return false;
    // Bind mounts of a sub-folder (containers bind single files such as
    // /etc/hosts this way) are views of another volume, not volumes; btrfs
    // sub-volumes look alike but are volumes of their own.
    if (e.root != "/" && e.fsType != "btrfs") return false;
    return e.source.rfind("/dev/", 0) == 0;
}

uint32_t volumeKindOf(const MountEntry& e, const VolumeSources& s)
{
    // A disc mounted from an optical drive is a removable volume: the drive
    // itself is the CD drive entry of the table.
    if (isNetworkFileSystem(e.fsType)) return VolumeKindNetwork;
    if (e.fsType == "iso9660" || e.fsType == "udf") return VolumeKindRemovable;
    std::string folder = blockDeviceFolder(e, s);
    if (!folder.empty()) {
        // A folder found by number ends in a name like "8:17", so the link is followed to get the
        // kernel's name, such as "sdb1", before the prefixes are compared.
        std::string name = folder;
        char resolved[PATH_MAX];
        if (::realpath(folder.c_str(), resolved)) name = resolved;
        name = baseNameOf(name);
        if (name.rfind("sr", 0) == 0) return VolumeKindRemovable;
        if (name.rfind("fd", 0) == 0) return VolumeKindFloppy;
        // A partition keeps the flag in its disk's folder.
        if (readFlag(folder + "/removable") || readFlag(folder + "/../removable"))
            return VolumeKindRemovable;
    }
    // udev is asked last, for devices that sysfs left undecided: a USB hard disk may carry the
    // removable flag 0 and is then recognised by its bus. Without udev such a disk is reported as
    // fixed.
    if (s.useUdev) {
        UdevHints hints = udevHintsFor(e);
        if (hints.cdrom) return VolumeKindRemovable;
        if (hints.floppy) return VolumeKindFloppy;
        if (hints.removableBus) return VolumeKindRemovable;
    }
    return VolumeKindFixed;
}

bool readVolumeMounts(const VolumeSources& sources, std::vector<MountEntry>& out)
{
    std::vector<MountEntry> all;
    // The list is cleared only after the table was read, so a failure leaves the caller's entries
    // as they were.
    if (!readMountTable(sources.mountInfoPath, all)) return false;
    out.clear();
    for (auto& e : all) {
        if (!isVolumeMount(e)) continue;
        // A later mount on the same point hides the earlier one.
        for (auto it = out.begin(); it != out.end(); ++it) {
            if (it->mountPoint == e.mountPoint) {
                // The list holds at most one entry per mount point, so the first hit is the only
                // one. The loop has to end here because erase invalidates `it`.
                out.erase(it);
                break;
            }
        }
        out.push_back(std::move(e));
    }
    return true;
}

namespace {

// "sr12" -> ("sr", 12); names without a number sort after those with one.
std::pair<std::string, long> nameAndNumber(const std::string& name)
{
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    // Longer runs than nine digits are not taken as a number, so the result of strtol fits even a
    // 32-bit long.
    if (digits == name.size() || name.size() - digits > 9) return {name, -1};
    return {name.substr(0, digits), std::strtol(name.c_str() + digits, nullptr, 10)};
}

bool isSrName(const std::string& name)
{
    // At least one digit is required: without the size test the bare name "sr" would pass, since
    // all_of is true for an empty range.
    if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return false;
    return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// readdir promises no order, so a caller that needs one must sort. A folder that cannot be opened
// gives an empty list, just as an empty folder does.
std::vector<std::string> folderNames(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::string udevProperty(struct udev_device* dev, const char* key)
{
    const char* v = dev ? udev_device_get_property_value(dev, key) : nullptr;
    return v ? v : "";
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

} // namespace

std::vector<std::string> readOpticalDrives(const VolumeSources& s)
{
    const std::string folder = s.sysfsRoot + "/class/block";
    std::vector<std::string> names;
    // Stays null without useUdev or when udev cannot be set up; the drives are then found by name
    // and SCSI type alone.
    struct udev* udev = s.useUdev ? udev_new() : nullptr;
    for (const std::string& name : folderNames(folder)) {
        bool optical = isSrName(name);
        if (!optical) {
            // SCSI peripheral type 5: a CD or DVD drive, whatever its name.
            std::string type;
            // sysfs ends the value with a newline, so "5" and "5\n" match while a longer number
            // such as "50" does not.
            optical = readSmallFile(folder + "/" + name + "/device/type", type) && type.rfind("5", 0) == 0 &&
                      (type.size() == 1 || type[1] == '\n');
        }
        if (!optical && udev) {
            struct udev_device* dev = udev_device_new_from_subsystem_sysname(udev, "block", name.c_str());
            if (dev) {
                const char* devtype = udev_device_get_devtype(dev);
                // Asking for the type "disk" keeps partitions from being listed as drives of their
                // own.
                optical = udevProperty(dev, "ID_CDROM") == "1" && devtype && std::string(devtype) == "disk";
                udev_device_unref(dev);
            }
        }
        if (optical) names.push_back(name);
    }
    if (udev) udev_unref(udev);
    // As plain text "sr10" would come before "sr2"; the pairs ("sr", 2) and ("sr", 10) compare by
    // number.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return nameAndNumber(a) < nameAndNumber(b); });
    std::vector<std::string> nodes;
    for (const std::string& name : names) nodes.push_back("/dev/" + name);
    return nodes;
}

bool serialOfUuid(std::string_view uuid, uint32_t& serial)
{
    std::string digits;
    for (char c : uuid) {
        if (c == '-') continue;
        if (!isHexDigit(c)) return false;
        digits.push_back(c);
    }
    if (digits.empty()) return false;
    // "ABCD-1234" gives 0xABCD1234, "0123456789ABCDEF" gives 0x89ABCDEF, and a longer text that
    // begins with "1234abcd-" gives 0x1234ABCD. No more than 8 digits are left in each case, so
    // the value fits 32 bits.
    std::string_view used = digits;
    if (digits.size() == 16) used = used.substr(8);
    else if (digits.size() > 8) used = used.substr(0, 8);
    // strtoul needs terminated text, and a view cut out of `digits` does not end where the view
    // ends, hence the copy.
    serial = uint32_t(std::strtoul(std::string(used).c_str(), nullptr, 16));
    return true;
}

std::string fileSystemUuidOf(uint32_t major, uint32_t minor, const std::string& source, const VolumeSources& s)
{
    // An entry without a device number takes the one of its device node. st_rdev is the device the
    // node stands for; st_dev would be the file system the node lies on.
    if (major == 0 && source.rfind("/dev/", 0) == 0) {
        struct stat info;
        if (::stat(source.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            major = ::major(info.st_rdev);
            minor = ::minor(info.st_rdev);
        }
    }
    if (s.useUdev && major != 0) {
        std::string uuid;
        if (struct udev* udev = udev_new()) {
            struct udev_device* dev = udev_device_new_from_devnum(udev, 'b', makedev(major, minor));
            // `dev` may be null here: udevProperty then returns empty text, and the search goes on
            // with the links.
            uuid = udevProperty(dev, "ID_FS_UUID");
            if (dev) udev_device_unref(dev);
            udev_unref(udev);
        }
        if (!uuid.empty()) return uuid;
    }
    // The links of the UUID folder lead to the device nodes ("../../sdb1").
    if (source.rfind("/dev/", 0) != 0) return {};
    std::string device = source;
    char resolved[PATH_MAX];
    if (::realpath(source.c_str(), resolved)) device = resolved;
    device = baseNameOf(device);
    for (const std::string& name : folderNames(s.diskByUuidPath)) {
        char target[PATH_MAX];
        // readlink adds no terminator, so the text is built from the returned length.
        const ssize_t length = ::readlink((s.diskByUuidPath + "/" + name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        // The link's target "../../sdb1" and the source "/dev/sdb1" both shorten to "sdb1"; the
        // link's own name is the UUID.
        if (baseNameOf(std::string(target, size_t(length))) == device) return name;
    }
    return {};
}

} // namespace Hcy::GP::VolumesLinux
