#pragma once
// The tags of WAV files: the INFO list of the RIFF structure, read and
// written by our own chunk walker (no tag library).
//
//   "RIFF" "WAVE"
//     ... fmt, data, cue, bext and any other chunk: copied byte for byte
//     "LIST" "INFO" [an extra length word some writers add, when it equals
//                    the list's size - 8: skipped, never written]
//       INAM TITLE, IPRD ALBUM, IART ARTIST, IGNR GENRE, ICMT COMMENT:
//         UTF-8 without a terminating zero, written only when not empty;
//         read up to the first zero byte (at most 1 KiB of an item), as
//         lenient UTF-8, as Windows-1252 when that gives nothing; an empty
//         item clears its field
//       "trkn": TRACK and OF_TRACKS as two big-endian 16-bit numbers
//         (written only, when TRACK > 0)
//       HYSV: the program's container, sub-chunks
//         HYDX: "data" (u32 little-endian n, n bytes of the padded block)
//   "free" chunks are dropped when the file is rewritten.
//
// Reading walks the RIFF chunk by its own size (bytes after it are left
// alone) and brings nothing into the track unless the whole walk succeeds.
// Writing copies the file chunk by chunk into a locked temporary beside
// it, flushes it and renames it over the file with the file's permission
// bits: on any failure the file stays as it was and the temporary goes.
// The stored block size after a read is the "data" sub-chunk's size.
//
// Threads: as the tag classes (AudioFileTag.h); one WavTag per call.

#include <cstdint>

#include "Base/Database/AudioFileTags/AudioFileTag.h"

class WavTag : public AudioFileTag {
public:
    // 0 done, 1 failed (no location, the file cannot be opened, is no
    // RIFF WAVE file or a chunk claims more bytes than its level holds).
    // skipPrivateBlock is ignored.
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    // 0 done, 1 failed with the file untouched. privateBlockOnly is ignored.
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};
