/*
 * Binds drive paths to a fixed number of slots, reads each disc's table of contents once, and
 * answers track queries and sector reads from that record. A slot is bound with setCdDriveLetter,
 * then filled by prepareCdDrive, and stays filled until it is released or bound again. Operations
 * that change a slot run one at a time under slotOps, while queries hold only driveLock for a
 * short look at the record. Sector reads hand their data to a sink chunk by chunk, and two atomic
 * flags let other threads stop them without waiting for a lock.
 */
#include "Base/Audio/Streams/CdDriveAccess.h"

#include "Base/Audio/Streams/CdDriveBackend.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Audio/Streams/CdToc.h"
#include "libs/gp/CriticalSection.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

using Hcy::GP::CriticalSection;
using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace CdDriveAccess {

namespace {

// A 2352-byte sector followed by 16 more bytes, which readSectors drops before the data goes on.
constexpr uint32_t kWideSectorBytes = 2368;

// The device, the TOC and both buffers are installed together by prepareCdDrive and dropped by
// releaseLocked. hasToc mirrors whether toc is set, so that it can be asked without a lock.
struct DriveRecord {
    int32_t lastError = 0;
    CdScsi::InquiryData inquiry = CdScsi::parseInquiry(nullptr, 0);
    bool mmc = false;
    CdScsi::ReadCommandChoice read;
    int32_t readFirst = 0;
    int32_t readEnd = 0;
    int32_t sectorsPerRead = 0;
    std::unique_ptr<uint8_t[]> readBuffer; // 16 sectors of 2352 bytes
    std::unique_ptr<uint8_t[]> staging;    // 16 sectors of 2368 bytes
    std::unique_ptr<CdDevice> device;
    std::unique_ptr<CdToc> toc;
    std::atomic<bool> hasToc{false};
    std::atomic<bool> abort{false};
    // Set for the whole of a release: stops reads the way the abort flag
    // does, without a reader that clears its abort flag at the start of a
    // request undoing it.
    std::atomic<bool> releasing{false};
};

// Lock order: slotOps, then the request lock, then driveLock.
struct Slots {
    // Serialises the operations that change a slot.
    CriticalSection slotOps;
    // Guards the bound drives and the TOCs for threads that do not hold the
    // request lock; a TOC or device changes only under both.
    CriticalSection driveLock;
    // The bound path outlives a release, so a slot can be prepared again without being bound
    // again.
    String drives[kSlots];
    DriveRecord records[kSlots];
};

Slots& slots()
{
    static Slots instance;
    return instance;
}

bool validSlot(int32_t slot) { return slot >= 0 && slot < kSlots; }

// Under driveLock.
int32_t matchingSlot(const String& path)
{
    const String drive = driveOfPath(path);
    // Unbound slots hold an empty string, so an empty drive must not be looked up as if it were a
    // path. When two slots are bound to the same drive, the lower one answers.
    if (drive.empty()) return -1;
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if (!slots().drives[slot].empty() && slots().drives[slot] == drive) return slot;
    return -1;
}

bool endsWithNoCase(const String& text, const char* tail)
{
    const size_t n = std::char_traits<char>::length(tail);
    if (text.size() < n) return false;
    return Hcy::GP::compareWideToNarrowNoCase(text.c_str() + (text.size() - n), tail, false) == 0;
}

// Fills in the inquiry data and the read command for a device that is not yet installed. If the
// inquiry fails, the record keeps the values parsed from no data at all.
void identify(CdDevice& device, DriveRecord& record)
{
    uint8_t answer[CdScsi::kInquiryBytes] = {};
    if (device.runCommand(CdScsi::inquiryCommand(), answer, sizeof answer))
        record.inquiry = CdScsi::parseInquiry(answer, sizeof answer);
    // Some drives answer the capabilities page only with the two bytes of
    // its newer form allocated as well.
    uint8_t page[CdScsi::kCapabilitiesSecondAllocation] = {};
    bool answered = device.runCommand(CdScsi::capabilitiesPageCommand(CdScsi::kCapabilitiesFirstAllocation), page,
                                      CdScsi::kCapabilitiesFirstAllocation);
    if (!answered || !CdScsi::answersCapabilitiesPage(page, CdScsi::kCapabilitiesFirstAllocation)) {
        // Cleared so that bytes of the first answer cannot be taken for part of the second.
        std::fill(std::begin(page), std::end(page), 0);
        answered = device.runCommand(CdScsi::capabilitiesPageCommand(CdScsi::kCapabilitiesSecondAllocation), page,
                                     CdScsi::kCapabilitiesSecondAllocation);
    }
    record.mmc = answered;
    record.read = CdScsi::chooseReadCommand(CdScsi::vendorOf(record.inquiry), record.mmc);
}

// With slotOps held.
void releaseLocked(int32_t slot)
{
    Slots& s = slots();
    DriveRecord& record = s.records[slot];
    // An unprepared slot is left alone, which also keeps its abort flag from being set for
    // nothing.
    if (!record.hasToc.load(std::memory_order_acquire)) return;
    // Both flags go up before the request lock is asked for; otherwise the release would have to
    // wait for the whole range being read instead of one chunk.
    record.releasing.store(true, std::memory_order_release);
    record.abort.store(true, std::memory_order_release);
    {
        // Waits for a read in progress, which the flags end at its next chunk.
        CriticalSectionGuard requests(CdReaderRequests::requestLock());
        CriticalSectionGuard drive(s.driveLock);
        record.hasToc.store(false, std::memory_order_release);
        record.toc.reset();
    }
    // Requests still waiting find no TOC and give their rings back.
    CdReaderRequests::drainForRelease();
    {
        // The locks were dropped for the drain and are taken again here. The device and buffers go
        // only now, after the TOC has been withdrawn and the waiting requests have been dealt
        // with.
        CriticalSectionGuard requests(CdReaderRequests::requestLock());
        CriticalSectionGuard drive(s.driveLock);
        record.device.reset();
        record.readBuffer.reset();
        record.staging.reset();
        record.sectorsPerRead = 0;
    }
    // Only the release's own flag is lowered. The abort flag stays up until the slot is prepared
    // again or setAbort clears it.
    record.releasing.store(false, std::memory_order_release);
}

// The caller holds driveLock, since the TOC could otherwise be freed during the decoding. Entry 0
// is the disc and entry n is track n counted from 1; a missing text or an index out of range gives
// an empty string.
String textOf(int32_t slot, int32_t entry, int32_t type)
{
    const CdToc* toc = slots().records[slot].toc.get();
    if (!toc || !toc->text || type < 0 || type >= CdTextTable::kTypes || entry < 0 || entry >= CdTextTable::kEntries)
        return String();
    return String(decodeCdText(toc->text->entries[size_t(type)][size_t(entry)], toc->text->characterCode));
}

} // namespace

// ---- names -------------------------------------------------------------------------

String driveOfPath(const String& path)
{
    // Both "/dev/sr0/" and "/dev/sr0/Track03.cda" become "/dev/sr0". A lone "/" is kept, and a
    // track name without any slash gives an empty drive.
    String drive = path;
    while (drive.size() > 1 && drive.back() == u'/') drive.pop_back();
    if (endsWithNoCase(drive, ".cda")) {
        const size_t slash = drive.rfind(u'/');
        drive = slash == String::npos ? String() : drive.substr(0, slash);
    }
    return drive;
}

int32_t slotOfPath(const String& path)
{
    CriticalSectionGuard drive(slots().driveLock);
    return matchingSlot(path);
}

String slotDrive(int32_t slot)
{
    if (!validSlot(slot)) return String();
    CriticalSectionGuard drive(slots().driveLock);
    return slots().drives[slot];
}

// "/dev/sr0/Track03.cda" gives drive "/dev/sr0" and track 2, as tracks count from 0 inside the
// program. "Track" must match in case, the extension need not. Both outputs are written only on
// success, and whether the disc has such a track is left to trackInfo.
bool parseCdTrackPath(const String& path, String& drive, int32_t& track)
{
    const size_t slash = path.rfind(u'/');
    if (slash == String::npos || slash == 0) return false;
    const String name = path.substr(slash + 1);
    // "TrackNN.cda": exactly eleven characters, two of them digits.
    if (name.size() != 11 || name.compare(0, 5, u"Track") != 0 || name[7] != u'.') return false;
    const char16_t tens = name[5];
    const char16_t ones = name[6];
    if (tens < u'0' || tens > u'9' || ones < u'0' || ones > u'9') return false;
    if (Hcy::GP::compareWideToNarrowNoCase(name.c_str() + 8, "cda", false) != 0) return false;
    const int32_t number = (tens - u'0') * 10 + (ones - u'0');
    // "Track00" would otherwise become track -1.
    if (number < 1) return false;
    drive = path.substr(0, slash);
    track = number - 1;
    return true;
}

// ---- slot operations -------------------------------------------------------------

void setCdDriveLetter(int32_t slot, const String& path)
{
    if (!validSlot(slot)) return;
    Slots& s = slots();
    CriticalSectionGuard ops(s.slotOps);
    // The old disc's record goes before the path changes, so its TOC cannot answer for the new
    // drive. slotOps is held throughout, which keeps a prepare from slipping in between.
    releaseLocked(slot);
    CriticalSectionGuard drive(s.driveLock);
    s.drives[slot] = path.empty() ? String() : driveOfPath(path);
}

// Returns the track count, or 0 when the slot is invalid, unbound or cannot be prepared.
// Everything is gathered in locals first and installed in one go at the end, so a failure on the
// way leaves no half-filled record.
int32_t prepareCdDrive(int32_t slot, bool reset)
{
    if (!validSlot(slot)) return 0;
    Slots& s = slots();
    CriticalSectionGuard ops(s.slotOps);
    if (reset) releaseLocked(slot);
    DriveRecord& record = s.records[slot];
    String node;
    {
        CriticalSectionGuard drive(s.driveLock);
        // A slot already prepared answers from its record without touching the drive; reset is
        // what forces the disc to be read anew.
        if (record.toc) return record.toc->trackCount;
        node = s.drives[slot];
    }
    if (node.empty()) return 0;

    // The drive is opened and read outside the locks: a slow drive must
    // not hold up the reader or the queries of the other slot.
    DriveRecord opened;
    int32_t error = kCdOk;
    std::unique_ptr<CdDevice> device = cdDriveBackend().open(Hcy::GP::pathToNative(node), error);
    auto setError = [&](int32_t code) {
        CriticalSectionGuard drive(s.driveLock);
        record.lastError = code;
    };
    if (!device) {
        setError(error);
        return 0;
    }
    identify(*device, opened);
    CdRawToc raw;
    auto toc = std::make_unique<CdToc>();
    if (device->readToc(raw) != kCdOk || !buildCdToc(raw, *toc)) {
        setError(kCdTocReadFailed);
        return 0;
    }
    std::vector<uint8_t> text;
    // Text is optional: a disc without it is prepared all the same, and its text queries give
    // empty strings.
    if (device->readCdText(text)) parseCdText(text.data(), text.size(), toc->trackCount, *toc);
    std::unique_ptr<uint8_t[]> readBuffer(new (std::nothrow) uint8_t[kSectorsPerRead * kCdSectorBytes]);
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[kSectorsPerRead * kWideSectorBytes]);
    if (!readBuffer || !staging) return 0;

    // Taken now because toc is empty once it has been moved into the record.
    const int32_t count = toc->trackCount;
    // Both locks, in the fixed order: the request lock keeps a sector read from seeing the device
    // change, driveLock does the same for the queries.
    CriticalSectionGuard requests(CdReaderRequests::requestLock());
    CriticalSectionGuard drive(s.driveLock);
    record.lastError = kCdOk;
    record.inquiry = opened.inquiry;
    record.mmc = opened.mmc;
    record.read = opened.read;
    record.readFirst = record.readEnd = 0;
    record.sectorsPerRead = kSectorsPerRead;
    record.readBuffer = std::move(readBuffer);
    record.staging = std::move(staging);
    record.device = std::move(device);
    record.toc = std::move(toc);
    record.abort.store(false, std::memory_order_release);
    // Stored last, with release order, so a thread that sees true through hasToc also sees the
    // record's fields filled in.
    record.hasToc.store(true, std::memory_order_release);
    return count;
}

int32_t prepareCdDriveByPath(const String& path, bool reset)
{
    const int32_t slot = slotOfPath(path);
    return slot < 0 ? 0 : prepareCdDrive(slot, reset);
}

int32_t getCdTrackCount(const String& path)
{
    CriticalSectionGuard drive(slots().driveLock);
    const int32_t slot = matchingSlot(path);
    if (slot < 0 || !slots().records[slot].toc) return 0;
    return slots().records[slot].toc->trackCount;
}

bool getCdTrackLengthSeconds(int32_t slot, int32_t track, int32_t& seconds)
{
    if (!validSlot(slot)) return false;
    CriticalSectionGuard drive(slots().driveLock);
    const CdToc* toc = slots().records[slot].toc.get();
    if (!toc || track < 0 || track >= toc->trackCount) return false;
    seconds = msfToRoundedSeconds(toc->length[size_t(track)]);
    return true;
}

bool getCdTrackLengthByDriveLetter(const String& path, int32_t track, int32_t& seconds)
{
    const int32_t slot = slotOfPath(path);
    return slot >= 0 && getCdTrackLengthSeconds(slot, track, seconds);
}

bool getCdTrackStartByDriveLetter(const String& path, int32_t track, int32_t& seconds)
{
    // One lock spans both the slot lookup and the TOC access, so the binding cannot change between
    // them.
    CriticalSectionGuard drive(slots().driveLock);
    const int32_t slot = matchingSlot(path);
    if (slot < 0) return false;
    const CdToc* toc = slots().records[slot].toc.get();
    if (!toc || track < 0 || track >= toc->trackCount) return false;
    seconds = msfToRoundedSeconds(toc->start[size_t(track)]);
    return true;
}

String getCdTrackText(const String& path, int32_t track, int32_t type)
{
    CriticalSectionGuard drive(slots().driveLock);
    const int32_t slot = matchingSlot(path);
    if (slot < 0 || !slots().records[slot].toc) return String();
    if (track < 0 || track >= slots().records[slot].toc->trackCount) return String();
    // Shifted by one because entry 0 holds the disc's own text.
    return textOf(slot, track + 1, type);
}

String getCdDiscText(const String& path, int32_t type)
{
    CriticalSectionGuard drive(slots().driveLock);
    const int32_t slot = matchingSlot(path);
    return slot < 0 ? String() : textOf(slot, 0, type);
}

void releaseCdDrive(int32_t slot)
{
    if (!validSlot(slot)) return;
    CriticalSectionGuard ops(slots().slotOps);
    releaseLocked(slot);
}

bool ejectCdDrive(int32_t slot)
{
    if (!validSlot(slot)) return false;
    Slots& s = slots();
    CriticalSectionGuard ops(s.slotOps);
    // A deck playing the disc would lose its audio under it.
    if (openCdStreamCount() > 0) return false;
    // The path is copied so that driveLock is free while the drive works; slotOps stays held, so
    // preparing or releasing waits for the eject.
    String node;
    {
        CriticalSectionGuard drive(s.driveLock);
        node = s.drives[slot];
    }
    return !node.empty() && cdDriveBackend().eject(Hcy::GP::pathToNative(node));
}

// A copy taken under driveLock. After a release, prepared is false and sectorsPerRead is 0, but
// the inquiry data and read command still describe the last drive prepared.
DriveInfo driveInfo(int32_t slot)
{
    DriveInfo info;
    if (!validSlot(slot)) return info;
    CriticalSectionGuard drive(slots().driveLock);
    const DriveRecord& record = slots().records[slot];
    info.prepared = record.toc != nullptr;
    info.lastError = record.lastError;
    info.inquiry = record.inquiry;
    info.mmc = record.mmc;
    info.read = record.read;
    info.sectorsPerRead = record.sectorsPerRead;
    info.readFirst = record.readFirst;
    info.readEnd = record.readEnd;
    return info;
}

// ---- streams and reader ------------------------------------------------------------

bool trackInfo(int32_t slot, int32_t track, TrackInfo& info)
{
    if (!validSlot(slot)) return false;
    CriticalSectionGuard drive(slots().driveLock);
    const CdToc* toc = slots().records[slot].toc.get();
    if (!toc || track < 0 || track >= toc->trackCount) return false;
    info.firstSector = toc->firstSector(track);
    info.lengthSectors = toc->lengthSectors(track);
    // A track of length 0 counts as not playable, though info has been filled in by then.
    return info.lengthSectors > 0;
}

bool hasToc(int32_t slot) { return validSlot(slot) && slots().records[slot].hasToc.load(std::memory_order_acquire); }

void setAbort(int32_t slot, bool abort)
{
    if (validSlot(slot)) slots().records[slot].abort.store(abort, std::memory_order_release);
}

// Reads sectors first to end - 1 for a caller that holds the request lock, which is what keeps the
// device and buffers in place during slow reads. An empty range succeeds and gives the sink only
// its closing call.
int32_t readSectors(int32_t slot, int32_t first, int32_t end, SectorSink& sink)
{
    if (!validSlot(slot)) return kCdReadFailed;
    DriveRecord& record = slots().records[slot];
    auto stopped = [&] {
        return record.abort.load(std::memory_order_acquire) || record.releasing.load(std::memory_order_acquire);
    };
    if (!record.device || !record.toc || !record.readBuffer) return kCdReadFailed;
    {
        // driveLock covers only the range that driveInfo reports, so queries are not held up by
        // the reading.
        CriticalSectionGuard drive(slots().driveLock);
        record.readFirst = first;
        record.readEnd = end;
    }
    if (stopped()) return kReadAborted;
    const uint32_t sectorBytes = record.read.sectorBytes == kWideSectorBytes ? kWideSectorBytes : kCdSectorBytes;
    int32_t outcome = kCdOk;
    // Sectors 100 to 139 go out as chunks at 100, 116 and 132 of 16, 16 and 8 sectors. The 64-bit
    // counter cannot overflow when end lies close to the largest int32_t.
    for (int64_t chunk = first; chunk < end; chunk += kSectorsPerRead) {
        const uint32_t n = uint32_t(std::min<int64_t>(kSectorsPerRead, end - chunk));
        uint8_t* target = sectorBytes == kCdSectorBytes ? record.readBuffer.get() : record.staging.get();
        for (int32_t attempt = 0; attempt < kReadAttempts; ++attempt) {
            outcome = record.device->readSectors(int32_t(chunk), n, sectorBytes, target);
            if (outcome == kCdOk) break;
        }
        if (stopped()) return kReadAborted;
        // What a failed read left in the buffer is no audio of these
        // sectors: handing it on would play the chunk before in their place.
        if (outcome != kCdOk) break;
        // Closes the gaps between wide sectors: sector 1 of a chunk moves from byte 2368 to byte
        // 2352, so the sink sees the same layout whichever command was used.
        if (sectorBytes != kCdSectorBytes)
            for (uint32_t i = 0; i < n; ++i)
                std::copy_n(record.staging.get() + size_t(i) * sectorBytes, kCdSectorBytes,
                            record.readBuffer.get() + size_t(i) * kCdSectorBytes);
        sink.sectors(int32_t(chunk), end, record.readBuffer.get(), n * kCdSectorBytes);
    }
    // The closing call, with no data, comes after a failed read as well as a complete one; an
    // aborted read returns without it.
    sink.sectors(end, end, nullptr, 0);
    return outcome;
}

} // namespace CdDriveAccess
