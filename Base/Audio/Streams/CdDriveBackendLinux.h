#pragma once
// The CD drive backend of the program: libcdio over the Linux CD-ROM
// controls, drives found through udev (block devices with ID_CDROM=1, with
// or without a disc).
//
// A name ending ".cue" (any letter case) that names a file is opened with
// libcdio's BIN/CUE image driver instead: an image reads like a drive
// (table of contents and sectors as the image holds them).
//
// Identification commands and the CD-Text read go to real drives through
// libcdio's MMC pass-through; an image takes none. The first session's lead-out of a
// multi-session disc comes from the drive's full TOC. Sectors are read with
// cdio_read_audio_sectors, which hands out 2352 bytes per sector; where
// 2368-byte sectors are asked for the 16 bytes after each sector's audio
// are zero.

#include "Base/Audio/Streams/CdDriveBackend.h"

class CdDriveBackendLinux final : public CdDriveBackend {
public:
    std::vector<std::string> listDrives() override;
    std::unique_ptr<CdDevice> open(const std::string& node, int32_t& error) override;
    bool eject(const std::string& node) override;

    // The process-wide instance.
    static CdDriveBackendLinux& instance();
};
