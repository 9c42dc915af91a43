#pragma once
// The Xiph (Vorbis) comment of Ogg Vorbis and FLAC files (TagLib's Vorbis
// and FLAC files and their XiphComment), with the private block as basE91
// text in a "SORVANE4" field.
//
// Field map (track field: comment field):
//   title, album, artist, genre: TITLE, ALBUM, ARTIST, GENRE
//   LABEL: ORGANIZATION (PUBLISHER read too, and removed by a write)
//   TRACK: TRACKNUMBER (0 when missing or not a number)
//   OF_TRACKS: TRACKTOTAL, else TOTALTRACKS, else after a "/" in
//     TRACKNUMBER (0 when none); written as TRACKTOTAL (TOTALTRACKS
//     removed) with a track number and a total, else the file's stays
//   BITRATE: the audio properties' kbit/s times 1000 (bitrateFromKbps)
//   COMMENT: COMMENT; KEY: INITIALKEY (unchanged); REMIXER: MIXARTIST
//   RELEASE_DATE: DATE ("2011-03-07", or "2011" when month and day are not
//     known; YEAR removed); read from DATE, else from YEAR, a missing month
//     or day as 1 (so the program reads back its own dates, and other
//     taggers' DATE)
//   BPM: BPM (whole beats, a half to the even neighbour; read as its
//     leading integer); RANKING: "RATING WMP" (0..255 unchanged)
// A field is removed with all its values before its one new value is added;
// fields of other names stay as they are. Texts read are cleaned by
// cleanXiphText (no diaeresis folding); numbers and the block are not.
//
// FLACTag also reads the FLAC file's PICTURE blocks through libFLAC, when
// the comment left the track without a cover. Ogg Vorbis files carry no
// cover here.
//
// Threads: as the tag classes (AudioFileTag.h); every call opens its own
// TagLib file.

#include <cstdint>

#include "Base/Database/AudioFileTags/AudioFileTag.h"

namespace TagLib {
class String;
namespace Ogg {
class XiphComment;
}
}

class TagLibXiphCommentTag {
public:
    enum Kind : int32_t { KindVorbis = 0, KindFlac = 1 };

    // The field that carries the private block.
    static constexpr const char* kPrivateField = "SORVANE4";

    // True when the file was saved.
    bool write(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients);
    // True when the comment was read. skipPrivateBlock reads only title,
    // album and artist, and merges nothing.
    bool read(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients);

    // The first non-empty value of the field; empty when the field is
    // missing or all its values are empty.
    static TagLib::String firstFieldValue(const TagLib::Ogg::XiphComment& comment, const char* field);
    // The same for a field name made once: a name from a C string is a new
    // TagLib text, with its allocation, on every call.
    static TagLib::String firstFieldValue(const TagLib::Ogg::XiphComment& comment, const TagLib::String& field);

protected:
    ~TagLibXiphCommentTag() = default;
};

class VorbisTag : public AudioFileTag, private TagLibXiphCommentTag {
public:
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};

class FLACTag : public AudioFileTag, private TagLibXiphCommentTag {
public:
    // The comment, then, when the track has no cover, every PICTURE block
    // with data (the last one the cover-art cache accepts wins). A metadata
    // chain that cannot be read still gives 0 once the comment was read.
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};

// Cleans a text read from a Xiph comment, in place: every unit below 32
// becomes a space; a text of spaces only becomes empty. Unlike cleanTagText
// it folds no diaeresis.
void cleanXiphText(Hcy::GP::String& text);
