#pragma once
// The reading and writing of a track's file tags, dispatched by the file's
// type. Each tag format (ID3v2 in MP3 and AIFF, MP4 atoms, RIFF INFO in WAV,
// FLAC and Ogg Vorbis comments, WMA) registers a codec for the file types
// that carry it. The type comes from the extension of the track's location,
// never from the file's content: an MP3 named .wav goes to the WAV codec.
//
// Result codes: 0 done; 1 the file is missing, or its tag could not be read
// or written; 2 the file type has no tag codec. A missing file answers 1
// whatever its extension.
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
    // Reads the file's tag into the track. skipPrivateBlock asks for the
    // reduced read of the search for moved files (what each format leaves
    // out is its own); without withTransients the private block's transient
    // markers are skipped.
    virtual int32_t readTags(ContentEntryTrack& track, bool skipPrivateBlock, bool withTransients) = 0;
    // Writes the track into the file's tag; withPrivateBlock stores the
    // private per-track metadata block, without withTransients it leaves the
    // transient markers out. privateBlockOnly is false from every caller and
    // the formats ignore it.
    virtual int32_t writeTags(ContentEntryTrack& track, bool withPrivateBlock, bool withTransients,
                              bool privateBlockOnly) = 0;

protected:
    ~TagCodec() = default;
};

// Registers the codec for the type, replacing an earlier one; null removes
// the type's codec. Null types are ignored.
void registerTagCodec(const Hcy::GP::FileType* type, TagCodec* codec);

// The collection's tag-read job passes withTransients true; only the search
// for moved or missing files sets skipPrivateBlock.
int32_t readTrackTags(ContentEntryTrack& track, bool skipPrivateBlock, bool withTransients);
int32_t writeTrackTags(ContentEntryTrack& track, bool withPrivateBlock, bool withTransients, bool privateBlockOnly);
// writeTrackTags with all three flags false.
int32_t writeTrackTagsDefault(ContentEntryTrack& track);
