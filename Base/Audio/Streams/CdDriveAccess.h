#pragma once
// The two audio-CD drive slots (0 and 1). The music collection binds each
// slot to a drive, prepares it (opens the drive and reads its table of
// contents and CD-Text), asks for track counts, lengths and texts, releases
// and ejects; the CD reader thread (CdReaderThread.h) reads ranges of audio
// sectors of a prepared slot for the CD streams.
//
// A drive is named by its device node ("/dev/sr0"). A path names the drive
// of a slot when it is that node or a CD track below it
// ("/dev/sr0/Track03.cda": the node, "/", "Track", the track number from 1
// in two digits, ".cda"). Names compare exactly.
//
// A slot is empty (no drive), bound (a drive, closed) or prepared (drive
// open, TOC read, read buffers held). Tracks are counted from 0 in every
// operation here.
//
// Threads: the slot operations come from the collection's threads and are
// serialised among themselves; queries may run beside them. Sector reads
// run on the CD reader thread under the CD request lock, which a slot
// operation also takes before it changes what a read uses.

#include <cstdint>

#include "Base/Audio/Streams/CdScsiCommands.h"
#include "libs/gp/String.h"

namespace CdDriveAccess {

constexpr int32_t kSlots = 2;
constexpr int32_t kSectorsPerRead = 16;
// Attempts of one chunk of sectors before its outcome stands.
constexpr int32_t kReadAttempts = 3;
// The outcome of a read stopped through the abort flag.
constexpr int32_t kReadAborted = -1;

// ---- slot operations ----------------------------------------------------------
// Releases the slot's drive when one is bound, then binds the drive the
// path names (an empty path leaves the slot empty).
void setCdDriveLetter(int32_t slot, const Hcy::GP::String& path);
// With reset, releases first. When the slot holds no TOC yet: opens the
// drive and reads its TOC (and CD-Text); on success keeps them with the
// drive open and its read buffers. The track count; 0 on any failure (the
// drive is then closed).
int32_t prepareCdDrive(int32_t slot, bool reset);
// The same for the slot whose drive the path names; 0 when none does.
int32_t prepareCdDriveByPath(const Hcy::GP::String& path, bool reset);
// The track count of the named slot's TOC; 0 without a slot or TOC.
int32_t getCdTrackCount(const Hcy::GP::String& path);
// A track's length in whole seconds, rounded to nearest; false without a
// TOC or when the track is not below the count.
bool getCdTrackLengthSeconds(int32_t slot, int32_t track, int32_t& seconds);
bool getCdTrackLengthByDriveLetter(const Hcy::GP::String& path, int32_t track, int32_t& seconds);
// A track's start on the disc in whole seconds, rounded (track 1 usually
// starts at 2 s); false as above.
bool getCdTrackStartByDriveLetter(const Hcy::GP::String& path, int32_t track, int32_t& seconds);
// CD-Text entry track + 1 (or 0, the disc's) of a pack type (0 title,
// 1 performer, ... 15), decoded as UTF-8; empty when no slot is named, the
// type is outside 0..15, the track is out of range or there is no CD-Text.
Hcy::GP::String getCdTrackText(const Hcy::GP::String& path, int32_t track, int32_t type);
Hcy::GP::String getCdDiscText(const Hcy::GP::String& path, int32_t type);
// When the slot is prepared: forgets its TOC, stops a read of it in
// progress (the abort flag; the CD reader is woken twice 200 ms apart and
// then polled every 30 ms until no request is pending), closes the drive
// and frees its buffers.
void releaseCdDrive(int32_t slot);
// Ejects the slot's disc; refused (false) while any CD stream is open.
bool ejectCdDrive(int32_t slot);

// ---- names --------------------------------------------------------------------
// The drive a path names: the folder of a name ending ".cda" (any case),
// else the path itself, without trailing "/".
Hcy::GP::String driveOfPath(const Hcy::GP::String& path);
// The slot bound to the drive the path names, or -1.
int32_t slotOfPath(const Hcy::GP::String& path);
Hcy::GP::String slotDrive(int32_t slot);
// Splits a CD track path into its drive and track (from 0): the name must
// be "Track", two decimal digits from 01 to 99 and the extension "cda" (any
// case) below a non-empty folder. False for anything else.
bool parseCdTrackPath(const Hcy::GP::String& path, Hcy::GP::String& drive, int32_t& track);

// ---- what a prepared drive is --------------------------------------------------
struct DriveInfo {
    bool prepared = false;
    int32_t lastError = 0;        // a CdDriveError of the last open or TOC read
    CdScsi::InquiryData inquiry;  // spaces when the drive did not answer
    bool mmc = false;             // answers the CD capabilities page
    CdScsi::ReadCommandChoice read;
    int32_t sectorsPerRead = 0;
    int32_t readFirst = 0;        // the last read range (LBA)
    int32_t readEnd = 0;
};
DriveInfo driveInfo(int32_t slot);

// ---- for the CD streams and the CD reader -----------------------------------------
struct TrackInfo {
    int32_t firstSector = 0;   // LBA
    int32_t lengthSectors = 0;
};
// True with the track's place when the slot is prepared, the track is below
// the count and its length is not 0.
bool trackInfo(int32_t slot, int32_t track, TrackInfo& info);
// Lock-free: the slot holds a TOC.
bool hasToc(int32_t slot);

class SectorSink {
public:
    // A chunk of sectors read: from LBA chunkStart, `bytes` bytes (a whole
    // number of 2352-byte sectors) of the range that ends at `end`. Called
    // once more at the end with chunkStart = end and no data.
    virtual void sectors(int32_t chunkStart, int32_t end, const uint8_t* data, uint32_t bytes) = 0;

protected:
    ~SectorSink() = default;
};

// CD reader thread, under the request lock: reads LBA first .. end - 1 in
// chunks of 16, each tried up to three times, checking the abort flag
// between chunks. Each chunk read is handed to the sink; a chunk whose
// attempts all failed ends the read (its buffer holds no audio). Returns
// kCdOk, the failed chunk's outcome (kCdRangeRefused when the drive
// refused the range), or kReadAborted.
int32_t readSectors(int32_t slot, int32_t first, int32_t end, SectorSink& sink);
// Sets the slot's abort flag (any thread).
void setAbort(int32_t slot, bool abort);

} // namespace CdDriveAccess
