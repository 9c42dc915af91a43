#pragma once
// How the CD drive access reaches a drive: a backend lists the computer's
// CD drives, opens one, ejects a disc; an open drive answers identification
// commands, its table of contents, its raw CD-Text and reads of audio
// sectors. The program's backend is libcdio on Linux (CdDriveBackendLinux);
// tests install backends of their own.
//
// A drive is named by its device node ("/dev/sr0"); the Linux backend also
// opens a CD image described by a CUE sheet (a name ending ".cue").
//
// Threads: a backend is used from the collection's threads (open, eject)
// and the CD reader thread (reads); an open drive by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Streams/CdScsiCommands.h"

struct CdRawToc;

// Outcomes of drive operations. A read refused for its range answers the
// system's invalid-parameter code: the CD reader keeps what arrived before.
enum CdDriveError : int32_t {
    kCdOk = 0,
    kCdTocReadFailed = 1,     // the table of contents could not be read
    kCdDeviceOpenFailed = 3,  // the device could not be opened
    kCdNoDrive = 5,           // the computer has no CD drive
    kCdNotACdDrive = 8,       // the name is no CD drive of the computer
    kCdReadFailed = 31,       // a read failed for another reason (a pulled disc)
    kCdRangeRefused = 87,     // the drive refused the range (invalid parameter)
};

class CdDevice {
public:
    virtual ~CdDevice() = default;

    // Sends a command block that transfers `size` bytes in; true when the
    // command completed. Drives that take no commands answer false.
    virtual bool runCommand(const CdScsi::CommandBlock& block, uint8_t* data, uint32_t size) = 0;
    // kCdOk or kCdTocReadFailed.
    virtual int32_t readToc(CdRawToc& toc) = 0;
    // The READ TOC format 5 answer (4-byte header, then 18-byte packs);
    // false when the disc has none or the drive cannot tell.
    virtual bool readCdText(std::vector<uint8_t>& answer) = 0;
    // Reads `count` sectors from `lba` into `out`, `sectorBytes` (2352, or
    // 2368 where the drive adds 16 bytes) each. kCdOk, kCdRangeRefused or
    // kCdReadFailed.
    virtual int32_t readSectors(int32_t lba, uint32_t count, uint32_t sectorBytes, uint8_t* out) = 0;
};

class CdDriveBackend {
public:
    virtual ~CdDriveBackend() = default;

    // The device nodes of the computer's CD drives, with or without a disc.
    virtual std::vector<std::string> listDrives() = 0;
    // Opens the drive of a device node (kCdNoDrive, kCdNotACdDrive or
    // kCdDeviceOpenFailed in `error` when it cannot).
    virtual std::unique_ptr<CdDevice> open(const std::string& node, int32_t& error) = 0;
    // Ejects the disc of the drive; true when the drive did.
    virtual bool eject(const std::string& node) = 0;
};

// Reads a drive's CD-Text (READ TOC format 5) through its commands: the
// 4-byte header first, then the whole answer into a buffer of the size that
// header tells. The answer is that buffer, so a drive whose second header
// tells more than its first hands over no more than was allocated. False
// when a command fails or the header tells of no packs.
bool readCdTextAnswer(CdDevice& device, std::vector<uint8_t>& answer);

// The backend the drive access uses: the one installed, else the program's
// own (libcdio). Null restores the program's own. The backend must outlive
// every open drive: install before preparing drives, remove after
// releasing them.
void setCdDriveBackend(CdDriveBackend* backend);
CdDriveBackend& cdDriveBackend();
