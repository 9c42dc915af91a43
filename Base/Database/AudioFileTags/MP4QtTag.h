#pragma once
// The tags of MP4 audio files (M4A, AAC in MP4): the iTunes-style item list
// and the program's private block, read and written by our own atom walker
// (no tag library).
//
//   "ftyp" ...                                    (at offset 4, or no MP4)
//   "moov"
//     track atoms -> "mdia" -> "minf" -> "stbl" -> "stco" / "co64"
//                                        (chunk offsets into the media data)
//     "udta" -> "meta" (version and flags word) -> "ilst"
//       A9nam TITLE, A9alb album, A9ART ARTIST, A9gen GENRE, A9cmt COMMENT,
//       A9day RELEASE_DATE ("2019-07-14", or "2019" without month and day;
//         read as the whole date where it has one; an item that already
//         says the track's date is kept as it is): each a "data" child
//         (type word 1, locale word 0, UTF-8); read from the last one, 1024
//         bytes at most
//       "gnre" ID3v1 genre number + 1 (read only), "tmpo" BPM cut to an
//       integer, "trkn" TRACK of OF_TRACKS, "covr" the cover (read only,
//       when the track names none)
//       "----" freeform items under the mean "com.apple.iTunes": "publisher"
//         LABEL, "initialkey" KEY, "rating wmp" RANKING ("mixartist"
//         REMIXER, read only); any other "----" item is kept as it is
//       HYSV: the program's container
//         HYDX: "data" (no type and locale words) with the padded block
//   "mdat" the media data
//
// Atom sizes: 0 on a top-level atom runs to the end of the file; 1 is a
// 64-bit size after the type. An atom larger than its parent, or a size
// below 8, fails the call with the file untouched.
//
// Reading brings nothing into the track unless the whole walk succeeds. A
// stored block size after a read is the HYDX "data" payload's size, so a
// second write pads the block to it.
//
// Writing copies the file atom by atom into a locked temporary beside it,
// replacing the items it writes, and renames it over the file with the
// file's permission bits; on any failure the file stays as it was and the
// temporary goes. When the item list grows or shrinks every chunk offset
// (stco and co64) that points behind it is moved by the same amount; a
// 32-bit offset that would not fit any more fails the write. Files without
// moov, udta, meta or ilst are copied unchanged.
//
// Threads: as the tag classes (AudioFileTag.h); one MP4QtTag per call.

#include <cstdint>

#include "Base/Database/AudioFileTags/AudioFileTag.h"

class MP4QtTag : public AudioFileTag {
public:
    // 0 done, 1 failed (no location, the file cannot be opened, has no
    // "ftyp" at offset 4, or an atom of the walked levels is malformed).
    // With skipPrivateBlock the HYSV container is not read.
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    // 0 done, 1 failed with the file untouched. privateBlockOnly is ignored.
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};
