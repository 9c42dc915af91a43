#pragma once
// The per-track metadata block: what the program knows of a track that no
// standard tag field carries (analysis results, collection fields, cues and
// loops, transients, a small cover picture), kept as one private binary block
// in the audio file's tag so that the track brings it along to another
// collection. The codec knows no tag format: each tag class hands it a byte
// stream and stores the bytes in its own carrier.
//
// The block is a tree of chunks, little-endian throughout. A chunk is a
// 12-byte header (id, payload size, child count; three u32) and a payload:
// the chunk's own data, then its children. An id is the big-endian reading of
// its four letters stored as a little-endian word, so the root "SRMD" shows
// as the bytes D, M, R, S. Texts are a u32 count of UTF-16 units and the
// units; numbers are 32-bit, floats single precision, cue positions double.
//
//     SRMD
//       DATA   the track's fields, the cue list CUEP (always), TRNS, ARTW
//              and LOOP (the fields of a recorded loop), each only when it
//              has a value
//       HDR    CHKS (checksum), FMOD (modification date), VRSN (version 4)
//
// Children are written in ascending id order, so DATA precedes HDR and the
// block ends with the VRSN value. The checksum is the wrapping u32 sum of
// every byte from SRMD's child-count word to four bytes before the end (the
// VRSN value is outside it), taken while the CHKS value is still 0.
//
// Chunks a decode meets but does not know are kept with the track (its
// preserved-chunk table, keyed by parent id and id) and written back by every
// encode after the known children of their parent, so that chunks of newer
// program versions survive a round trip.
//
// Writer and reader share one rule of form: a chunk that carries data of its
// own (every kind but the containers and the chunks that carry nothing)
// begins with that data, and its children follow it. So a kept child of
// such a chunk is written only after the chunk's own data, which is then
// written even when the track has no value for it (an empty text, the
// number or id as the track holds it), and dropped when the data has no
// form without a value (transients, a picture). A known chunk of a form the
// reader does not know (an id whose length word is not 256) is kept whole,
// as read, in the same table, and written back as it was unless the track
// has a value of its own for it by then. A block that decodes thus encodes
// into one that decodes to the same fields.
//
// Decoding is all or nothing. The whole block is first read and checked
// (every size and count against what remains of its chunk, the payload
// sizes against the track's file size in bytes, the version, the checksum,
// which must be present); only a block that passes is applied to the track, and a
// failed decode leaves the track exactly as it was. What a block carries
// for files outside the track (the transient markers, the cover picture) is
// held in HeldMetadataFiles and written only by commitHeldMetadataFiles,
// after the tag read has merged its records: the transients then go under
// the audio id the collection's track holds, never under one the block
// names.
//
// Threads: MetadataCodec::init builds the chunk registry at start-up before
// any tag job runs, shutdown empties it at exit after they stopped; between
// them any number of threads encode and decode at once, each with its own
// stream and track. Never on the audio thread (allocation, file I/O).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Base/Analysis/TransientList.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class IStorage;
class Stream;
}
namespace Hcy::UIA {
class Picture;
}
class ContentEntryTrack;

// The word of a four-letter chunk id: the first letter in the top byte.
constexpr uint32_t metadataChunkId(const char (&letters)[5])
{
    return (uint32_t(uint8_t(letters[0])) << 24) | (uint32_t(uint8_t(letters[1])) << 16) |
           (uint32_t(uint8_t(letters[2])) << 8) | uint32_t(uint8_t(letters[3]));
}

// Flags of encodeTrackMetadata and decodeTrackMetadata.
enum MetadataCodecFlags : uint32_t {
    kMetadataWithoutTransients = 1, // no TRNS written; TRNS skipped on reading
    kMetadataWithoutCoverArt = 2,   // no ARTW written; ARTW skipped on reading
};

class MetadataCodec {
public:
    // The version this program writes; a block of a higher one is refused.
    static constexpr int32_t kBlockVersion = 4;

    // Builds the chunk registry, once. A second call is reported as an
    // RTCheck failure in the log and changes nothing.
    static void init();
    // Empties the registry; without a prior init it reports the RTCheck
    // failure.
    static void shutdown();
    static bool isInitialised();
};

// What a decoded block carries for files outside the track, held until the
// tag read has decided what becomes of the block.
struct HeldMetadataFiles {
    HeldMetadataFiles();
    ~HeldMetadataFiles();
    HeldMetadataFiles(const HeldMetadataFiles&) = delete;
    HeldMetadataFiles& operator=(const HeldMetadataFiles&) = delete;

    void clear();

    // The TRNS markers (both lists) when the block held them.
    bool hasTransients = false;
    TransientList transients[TransientList::kBands];
    // The ARTW picture when the cover-art cache did not hold its id yet, and
    // the id the block named for it (backslash form).
    std::unique_ptr<Hcy::UIA::Picture> cover;
    Hcy::GP::String coverArtId;
};

// Writes the block of the track at the stream's position, which must be 0
// of a stream holding nothing else (the checksum is taken from position 0);
// the stream is set to little-endian first. Flags: MetadataCodecFlags. 0
// when written; 1 only when the registry is not built (RTCheck logged) or
// there is no track.
int32_t encodeTrackMetadata(Hcy::GP::Stream& stream, const SmartPtr<ContentEntryTrack>& track, uint32_t flags);

// Reads the block from position 0 of the stream (set to little-endian) to
// the track: 0 when applied, 1 when refused, the track then untouched. A
// refused block: any size or count beyond what remains of its chunk or
// beyond the track's file size (or a file size not known), a root other
// than SRMD, a version above 4, a missing or wrong checksum, a TRNS or ARTW
// that cannot be read (an ARTW picture of 0 pixels or beyond 186 x 125 is
// not taken, the rest of the block is). On success the preserved-chunk table is replaced by
// the chunks this block did not know and the stored metadata version
// becomes the block's (4 when it names none).
//
// With `held`, the transients and the cover picture wait there for
// commitHeldMetadataFiles (a tag read decoding into a staging record passes
// it and commits after the merge); without, they are committed to the
// track right after a successful decode.
int32_t decodeTrackMetadata(Hcy::GP::Stream& stream, const SmartPtr<ContentEntryTrack>& track, uint32_t flags,
                            HeldMetadataFiles* held = nullptr);
// The same from a carrier's bytes in memory: the block starts at `bytes`,
// `size` bytes are there (padding after the block allowed); they are read
// in place, never copied, and stay the caller's.
int32_t decodeTrackMetadata(const uint8_t* bytes, size_t size, const SmartPtr<ContentEntryTrack>& track,
                            uint32_t flags, HeldMetadataFiles* held = nullptr);

// Writes what a successful decode held, for `track` as the merge left it:
// the cover picture goes to the cover-art cache, and when the track still
// names the block's cover id it gets the id the cache gave the picture; the
// transients become the transients file of the track's audio id when it
// has none yet (nothing for an all-zero id; a tag may name any track's id,
// and an existing file is never replaced from one). Empties `held`.
void commitHeldMetadataFiles(HeldMetadataFiles& held, ContentEntryTrack& track);

// The block checksum: the wrapping u32 sum of the n bytes that follow the
// first two words of the stream (n: the second word, SRMD's payload size),
// fewer when the data ends first. The stream's position is kept.
uint32_t computeBlockChecksum(Hcy::GP::Stream& stream);

// n zero bytes at the stream's position (the carriers' padding).
void writeZeroBytes(Hcy::GP::Stream& stream, uint32_t n);

// Reverses the value's four bytes unless the byte order word is 1
// (little-endian).
void swapForByteOrder(int32_t byteOrder, uint32_t& value);

// Cover-art id spellings: the block and the collection file store an id with
// forward slashes; older blocks (picture version 7) used a colon.
Hcy::GP::String toPortableCoverId(const Hcy::GP::String& id);   // '\' -> '/'
Hcy::GP::String fromPortableCoverId(const Hcy::GP::String& id); // '/' -> '\'
Hcy::GP::String fromLegacyCoverId(const Hcy::GP::String& id);   // ':' -> '\'
