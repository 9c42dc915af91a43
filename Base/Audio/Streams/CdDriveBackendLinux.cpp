/*
 * Finds CD drives through udev and opens, reads and ejects them through libcdio. Opening checks
 * the name against the udev list, unless it is a CUE sheet, and wraps the libcdio handle in a
 * device that owns it. The table of contents should be read before any sectors, because that step
 * learns where the disc ends and the range check in sector reads depends on it. The CD-Text read
 * works on the device interface alone, so other backends can use it too. The pointer to the
 * installed backend is the state shared between threads.
 */
#include "Base/Audio/Streams/CdDriveBackendLinux.h"

#include "Base/Audio/Streams/CdToc.h"
#include "Base/Utils/Log.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

// libcdio writes its complaints to stderr; ours go to the program's log.
void logFromCdio(cdio_log_level_t level, const char message[])
{
    // libcdio levels rise with severity, so debug and info messages are dropped and warnings and
    // worse are kept.
    if (level < CDIO_LOG_WARN || !message) return;
    writeLog(kLogTrace, std::string("libcdio: ") + message);
}

// The handler is global to libcdio, so one installation serves every device. open and eject call
// this before they touch a drive, so that messages from those calls already reach the log.
void routeCdioLog()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(&logFromCdio); });
}

// "/music/Disc.CUE" passes when it is a regular file. A directory or a missing file of that name
// does not, and is then treated as a drive name.
bool isCueSheet(const std::string& node)
{
    if (node.size() < 4) return false;
    std::string tail = node.substr(node.size() - 4);
    // Taken as unsigned char because tolower is undefined for negative values, which plain char
    // gives for UTF-8 bytes.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct stat info {};
    return tail == ".cue" && ::stat(node.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Follows symbolic links to the real path. A path that cannot be resolved comes back unchanged, so
// comparing two results still works as a plain text comparison.
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Owns the libcdio handle from construction and destroys it with the object, so the handle must
// not be destroyed elsewhere.
class CdioDevice final : public CdDevice {
public:
    CdioDevice(CdIo_t* cdio, bool image) : m_cdio(cdio), m_image(image) {}
    ~CdioDevice() override { cdio_destroy(m_cdio); }

    bool runCommand(const CdScsi::CommandBlock& block, uint8_t* data, uint32_t size) override
    {
        // The length test also bounds the copy below into the fixed command field. An image has no
        // drive to send a command to.
        if (m_image || block.length == 0 || block.length > MAX_CDB_LEN) return false;
        mmc_cdb_t cdb{};
        std::memcpy(cdb.field, block.bytes.data(), block.length);
        // Eight seconds: a drive spinning up answers within that.
        return mmc_run_cmd_len(m_cdio, 8000, &cdb, block.length, SCSI_MMC_DATA_READ, size, data) ==
               DRIVER_OP_SUCCESS;
    }

    int32_t readToc(CdRawToc& toc) override
    {
        // Starts blank so that entries of an earlier read do not mix in. A failure further down
        // leaves it partly filled, so the contents count only with kCdOk.
        toc = CdRawToc{};
        const track_t first = cdio_get_first_track_num(m_cdio);
        const track_t last = cdio_get_last_track_num(m_cdio);
        if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || last < first) return kCdTocReadFailed;
        toc.firstTrack = first;
        toc.lastTrack = last;
        bool anyData = false;
        for (int32_t track = first; track <= last; ++track) {
            // libcdio's LBA counts the 2-second pre-gap: it is the address.
            const lba_t lba = cdio_get_track_lba(m_cdio, track_t(track));
            if (lba == CDIO_INVALID_LBA) return kCdTocReadFailed;
            // Any format other than audio is marked as data, including one libcdio cannot
            // determine.
            const bool data = cdio_get_track_format(m_cdio, track_t(track)) != TRACK_FORMAT_AUDIO;
            anyData = anyData || data;
            toc.add(uint8_t(track), data ? kCdControlData : 0, packMsf(lba));
        }
        const lba_t leadOut = cdio_get_track_lba(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
        if (leadOut == CDIO_INVALID_LBA) return kCdTocReadFailed;
        toc.add(kCdLeadOutTrack, 0, packMsf(leadOut));
        // Taking off the pre-gap brings the lead-out into the numbering readSectors uses, where it
        // is the first sector past the end.
        m_endSector = leadOut - kCdPregapFrames;
        // Asked only when a data track was seen, which spares plain audio discs the extra command.
        // A failure gives -1 here and does not fail the whole read.
        if (anyData) toc.firstSessionLeadOut = readFirstSessionLeadOut();
        return kCdOk;
    }

    bool readCdText(std::vector<uint8_t>& answer) override
    {
        // Not through libcdio's raw CD-Text: its buffer holds at most 9216
        // bytes, or what the drive's first header told, while the header
        // it hands back may tell up to 64 KiB.
        return readCdTextAnswer(*this, answer);
    }

    int32_t readSectors(int32_t lba, uint32_t count, uint32_t sectorBytes, uint8_t* out) override
    {
        // A smaller stride would make the padding size below wrap round to a huge unsigned number.
        if (sectorBytes < kCdSectorBytes) return kCdRangeRefused;
        // The drive refuses a range that leaves the disc; an image would
        // answer past its end with whatever lies there.
        if (lba < 0 || (m_endSector >= 0 && int64_t(lba) + count > m_endSector)) return kCdRangeRefused;
        // The layouts match, so the audio goes straight into the caller's buffer without the
        // scratch copy.
        if (sectorBytes == kCdSectorBytes) return outcome(cdio_read_audio_sectors(m_cdio, out, lba, count));
        // Sectors with a 16-byte tail: read the audio, then space it out.
        for (uint32_t done = 0; done < count;) {
            // A count of 40 is read as 16, 16 and 8 sectors. A failure in a later run leaves the
            // earlier sectors in the output, but the result does not tell how many.
            const uint32_t n = std::min<uint32_t>(count - done, kScratchSectors);
            const int32_t result = outcome(cdio_read_audio_sectors(m_cdio, m_scratch, lba + int32_t(done), n));
            if (result != kCdOk) return result;
            for (uint32_t i = 0; i < n; ++i) {
                // The stride is the caller's sector size: with 2368 bytes, sector 17 starts at
                // byte 40256.
                uint8_t* sector = out + size_t(done + i) * sectorBytes;
                std::memcpy(sector, m_scratch + size_t(i) * kCdSectorBytes, kCdSectorBytes);
                std::memset(sector + kCdSectorBytes, 0, sectorBytes - kCdSectorBytes);
            }
            done += n;
        }
        return kCdOk;
    }

private:
    static constexpr uint32_t kScratchSectors = 16;

    // A bad parameter is kept apart from other failures because the CD reader keeps the sectors
    // that arrived before a refused range and discards them after other errors.
    static int32_t outcome(driver_return_code_t code)
    {
        if (code == DRIVER_OP_SUCCESS) return kCdOk;
        return code == DRIVER_OP_BAD_PARAMETER ? kCdRangeRefused : kCdReadFailed;
    }

    int32_t readFirstSessionLeadOut()
    {
        // Sessions of up to 99 tracks: 4 bytes of header, 11 per descriptor.
        constexpr uint16_t kAllocation = 4 + 11 * 110;
        uint8_t answer[kAllocation] = {};
        // The buffer was zeroed, so an answer shorter than the allocation is followed by zeros,
        // not stray bytes. An image always ends here with -1.
        if (!runCommand(CdScsi::readFullTocCommand(kAllocation), answer, kAllocation)) return -1;
        return CdScsi::firstSessionLeadOut(answer, kAllocation);
    }

    CdIo_t* m_cdio;
    bool m_image;
    // Stays -1 until a table of contents has been read up to its lead-out; until then only
    // negative addresses are refused.
    int32_t m_endSector = -1;
    uint8_t m_scratch[kScratchSectors * kCdSectorBytes] = {};
};

} // namespace

CdDriveBackendLinux& CdDriveBackendLinux::instance()
{
    static CdDriveBackendLinux backend;
    return backend;
}

// Returns an empty list both when udev is unavailable and when there are no drives; open reports
// either as kCdNoDrive. Sorting makes the order independent of udev's enumeration.
std::vector<std::string> CdDriveBackendLinux::listDrives()
{
    std::vector<std::string> nodes;
    struct udev* udev = udev_new();
    if (!udev) return nodes;
    struct udev_enumerate* enumerate = udev_enumerate_new(udev);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, "block");
        udev_enumerate_add_match_property(enumerate, "ID_CDROM", "1");
        udev_enumerate_scan_devices(enumerate);
        struct udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            struct udev_device* device = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
            // A drive can be unplugged between the scan and this lookup.
            if (!device) continue;
            // The node text belongs to the udev device, so it is copied before the device is
            // released.
            if (const char* node = udev_device_get_devnode(device)) nodes.emplace_back(node);
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(udev);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::unique_ptr<CdDevice> CdDriveBackendLinux::open(const std::string& node, int32_t& error)
{
    routeCdioLog();
    error = kCdOk;
    const bool image = isCueSheet(node);
    if (!image) {
        const std::vector<std::string> drives = listDrives();
        if (drives.empty()) {
            error = kCdNoDrive;
            return nullptr;
        }
        // "/dev/cdrom" and its kin name the same drive as its node.
        const std::string target = resolved(node);
        // Both sides are resolved, so a link matches whichever side it stands on.
        if (std::none_of(drives.begin(), drives.end(), [&](const std::string& d) { return resolved(d) == target; })) {
            error = kCdNotACdDrive;
            return nullptr;
        }
    }
    // A drive still busy with a disc change refuses the first opens.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CdIo_t* cdio = cdio_open(node.c_str(), image ? DRIVER_BINCUE : DRIVER_LINUX))
            return std::make_unique<CdioDevice>(cdio, image);
    }
    error = kCdDeviceOpenFailed;
    return nullptr;
}

bool CdDriveBackendLinux::eject(const std::string& node)
{
    routeCdioLog();
    // An image has no tray to open.
    if (isCueSheet(node)) return false;
    return cdio_eject_media_drive(node.c_str()) == DRIVER_OP_SUCCESS;
}

namespace {
// Null stands for the program's own backend.
std::atomic<CdDriveBackend*> g_backend{nullptr};
}

bool readCdTextAnswer(CdDevice& device, std::vector<uint8_t>& answer)
{
    answer.clear();
    uint8_t header[4] = {};
    if (!device.runCommand(CdScsi::readCdTextCommand(sizeof header), header, sizeof header)) return false;
    // The length counts the bytes after its own two; a pack is 18 bytes.
    const uint32_t told = (uint32_t(header[0]) << 8 | header[1]) + 2;
    // At least one pack must follow the header: a length field of 20 gives 22 bytes, which just
    // passes.
    if (told < 4 + 18) return false;
    // The command's allocation length has 16 bits, while the told size can reach 65537; without
    // the cap it would wrap to 0 or 1.
    const uint16_t allocation = uint16_t(std::min<uint32_t>(told, 0xFFFF));
    answer.assign(allocation, 0);
    if (!device.runCommand(CdScsi::readCdTextCommand(allocation), answer.data(), allocation)) {
        // The buffer may be partly written, so a false result always comes with an empty answer.
        answer.clear();
        return false;
    }
    return true;
}

// Release pairs with the acquire in cdDriveBackend, so a thread that sees the pointer also sees
// the backend fully built.
void setCdDriveBackend(CdDriveBackend* backend) { g_backend.store(backend, std::memory_order_release); }

CdDriveBackend& cdDriveBackend()
{
    CdDriveBackend* backend = g_backend.load(std::memory_order_acquire);
    return backend ? *backend : CdDriveBackendLinux::instance();
}
