#pragma once
// The reading and writing of a track's file tags, dispatched by the file's
// type. Each tag format (ID3 in MP3, MP4 atoms, RIFF INFO in WAV, FLAC and
// Ogg Vorbis comments, WMA, AIFF) registers a codec for the file types that
// carry it. A type without a registered codec has no supported tag: its
// files answer 2.
//
// Result codes: 0 done, 1 the file is missing or its tag could not be read
// or written, 2 the file type has no supported tag; codecs may pass on
// further codes of their own.
//
// The codecs are called under the track's tag lock (ContentEntryTrack), one
// tag operation at a time in the whole process. Registration is for the run
// (or a test); any thread may dispatch.

#include <cstdint>

namespace Hcy::GP {
class FileType;
}
class ContentEntryTrack;

class TagCodec {
public:
    // Reads the file's tags into the track. `mode` and `flag` are the
    // codec's own; a codec also stores the per-track metadata block's
    // version and chunk map into the track.
    virtual int32_t readTags(ContentEntryTrack& track, int32_t mode, int32_t flag) = 0;
    // Writes the track into the file's tags; the options and the flag are
    // the codec's own.
    virtual int32_t writeTags(ContentEntryTrack& track, bool optionA, bool optionB, bool flag) = 0;

protected:
    ~TagCodec() = default;
};

// Registers the codec for the type, replacing an earlier one; null removes
// the type's codec. Null types are ignored.
void registerTagCodec(const Hcy::GP::FileType* type, TagCodec* codec);

// By the type of the track's location (its extension among the registered
// file types).
int32_t readFileTags(ContentEntryTrack& track, int32_t mode, int32_t flag);
int32_t writeFileTags(ContentEntryTrack& track, bool optionA, bool optionB, bool flag);
// writeFileTags with both options and the flag false.
int32_t writeFileTagsBasic(ContentEntryTrack& track);
