#pragma once
// The tag classes: one per tag format, each mapping the track's fields to
// the fields of its format and carrying the private per-track metadata block
// (MetadataCodec.h) in its own carrier. A tag object lives for one call: the
// codec registered for a file type (TagCodecs.h) makes it on its stack,
// runs it and destroys it, also when the call throws. None keeps state
// between calls.
//
// Built: ID3Tag (MP3) and AIFFTag (AIFF), both ID3v2 (TagLibId3v2FileTag.h);
// VorbisTag (Ogg Vorbis) and FLACTag (FLAC), Xiph comments
// (TagLibXiphCommentTag.h); WMATag (WMA), header attributes (WMATag.h);
// WavTag (WAV), the RIFF INFO list (WavTag.h); MP4QtTag (MP4 and M4A), the
// item list of the atoms (MP4QtTag.h).
//
// Threads: the collection's job thread and the GUI thread, each call with
// its own tag object and file handles, under the track's tag lock. Never
// on the audio thread.

#include <cstdint>
#include <string>

#include "Base/Database/TagCodecs.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class FileType;
}
class ContentEntryTrack;

// The root of the tag classes; no operations of its own.
class FileTag {};

class AudioFileTag : public FileTag {
public:
    virtual ~AudioFileTag() = default;
    // Fills the track from the file's tag: 0 done, 1 failed. skipPrivateBlock
    // asks for the reduced read of the search for moved files; without
    // withTransients the private block's transients are skipped.
    virtual int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) = 0;
    // Writes the track into the file's tag: 0 done, 1 failed. withPrivateBlock
    // stores the private block, without its transients unless withTransients;
    // privateBlockOnly is false from every caller and ignored.
    virtual int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                          bool privateBlockOnly) = 0;
};

// The codec of a tag class: each call makes a Tag, runs it and destroys it.
template <class Tag>
class AudioFileTagCodec final : public TagCodec {
public:
    int32_t readTags(ContentEntryTrack& track, bool skipPrivateBlock, bool withTransients) override
    {
        Tag tag;
        return tag.read(trackRef(track), skipPrivateBlock, withTransients);
    }
    int32_t writeTags(ContentEntryTrack& track, bool withPrivateBlock, bool withTransients,
                      bool privateBlockOnly) override
    {
        Tag tag;
        return tag.write(trackRef(track), withPrivateBlock, withTransients, privateBlockOnly);
    }

private:
    static SmartPtr<ContentEntryTrack> trackRef(ContentEntryTrack& track);
};

// Registers the tag classes for the application's types (any may be null):
// ID3Tag for MP3, AIFFTag for AIFF, FLACTag for FLAC, VorbisTag for Ogg
// Vorbis, WMATag for WMA, WavTag for WAV, MP4QtTag for MP4;
// unregisterAudioFileTags removes them again.
void registerAudioFileTags(const Hcy::GP::FileType* mp3, const Hcy::GP::FileType* aiff,
                           const Hcy::GP::FileType* flac = nullptr, const Hcy::GP::FileType* oggVorbis = nullptr,
                           const Hcy::GP::FileType* wma = nullptr, const Hcy::GP::FileType* wav = nullptr,
                           const Hcy::GP::FileType* mp4 = nullptr);
void unregisterAudioFileTags(const Hcy::GP::FileType* mp3, const Hcy::GP::FileType* aiff,
                             const Hcy::GP::FileType* flac = nullptr, const Hcy::GP::FileType* oggVorbis = nullptr,
                             const Hcy::GP::FileType* wma = nullptr, const Hcy::GP::FileType* wav = nullptr,
                             const Hcy::GP::FileType* mp4 = nullptr);

// Cleans a text read from a tag, in place: every unit below 32 becomes a
// space; a combining diaeresis (U+0308) is dropped, turning a preceding A,
// O, U, a, o or u into Ä, Ö, Ü, ä, ö, ü (other letters stay as they are); a
// text of spaces only becomes empty.
void cleanTagText(Hcy::GP::String& text);

// The leading decimal digits of a tag's number text, as "%u" reads them
// (white space first skipped); 0 when there are none, 2^32 - 1 at most.
uint32_t leadingDigits(const std::string& text);

// The BITRATE a reader stores from a tag library's bit rate in kbit/s:
// times 1000 in 64 bits and kept within the attribute's range (0 up to
// 2^31 - 1). A file's header may claim anything (an AIFF of 2,000,000,000
// Hz, an Ogg file of 138 bytes): the product in 32 bits overflowed and
// stored a wrong or negative rate.
int32_t bitrateFromKbps(int64_t kbps);

// ---- implementation -----------------------------------------------------------------

SmartPtr<ContentEntryTrack> audioFileTagTrackRef(ContentEntryTrack& track);

template <class Tag>
SmartPtr<ContentEntryTrack> AudioFileTagCodec<Tag>::trackRef(ContentEntryTrack& track)
{
    return audioFileTagTrackRef(track);
}
