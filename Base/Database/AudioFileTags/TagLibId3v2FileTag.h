#pragma once
// The ID3v2 tag of MP3 and AIFF files (TagLib's MPEG and AIFF files and its
// ID3v2 frames), with the private block in a PRIV frame owned by
// "SORVANE4".
//
// Field map (track field: frame; the generic tag is TagLib's combined tag,
// which for MP3 also reaches an ID3v1 or APE tag the file already has):
//   title, album, artist, genre: the generic tag (TIT2, TALB, TPE1, TCON)
//   content group TIT1, LABEL TPUB, composer TCOM, REMIXER TPE4, PRODUCER
//   TIPL (whole text), KEY TKEY ("off" stored as "o"), TRACK/OF_TRACKS TRCK
//   ("7/12"), COMMENT COMM ("eng", empty description), KEY_LYRICS USLT,
//   RELEASE_DATE TDRC ("2011-03-07" or "2011"), RANKING/PLAYCOUNT POPM
//   (the new frame keeps the play counter of the first old frame, else of
//   a PCNT frame; an unrated track keeps a counter above 0 in a PCNT frame,
//   which the reader takes where there is no POPM frame),
//   BPM TBPM (whole beats), PLAYTIME/BITRATE the audio properties (read
//   only), COVERARTID the first APIC (read only, when nothing named a cover).
// Texts go to TagLib as UTF-8; new frames use TagLib's default encoding
// (Latin-1), which it widens when a value needs it. Frames this mapping does
// not own stay as they are.
//
// AIFF: the write never drops or shortens a chunk other than the ID3 chunk.
// A damaged form (a chunk running past the end of a cut file) is refused
// with the file unchanged, and a save whose other chunks differ from the
// file's is not kept.
//
// Versions: an ID3v2.3 tag is saved as 2.3, any other (2.2, 2.4, none yet)
// as 2.4. The MP3 save writes the ID3v1 and APE tags the file has and adds
// none: every tag type, others stripped, no duplication.
//
// Threads: as the tag classes (AudioFileTag.h); every call opens its own
// TagLib file.

#include <cstdint>
#include <string>

#include "Base/Database/AudioFileTags/AudioFileTag.h"

namespace TagLib {
class ByteVector;
namespace ID3v2 {
class Frame;
class Tag;
}
}

class TagLibId3v2FileTag {
public:
    enum Kind : int32_t { KindMpeg = 0, KindAiff = 2 };

    // The owner of the private block's PRIV frame.
    static constexpr const char* kPrivateOwner = "SORVANE4";
    // The owner written into new POPM frames (reading takes any owner).
    static constexpr const char* kRatingOwner = "rating@halcyra.com";

    struct DateRecord {
        int32_t year = 0, month = 0, day = 0;
    };

    // True when the file was saved.
    bool write(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients);
    // True when the tag was read; skipPrivateBlock is ignored (the private
    // frame is always read).
    bool read(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients);

    // "COMM": the first comments frame with an empty description; any other
    // id: the first frame of that id. Null when there is none.
    static TagLib::ID3v2::Frame* findFrame(TagLib::ID3v2::Tag* tag, const char* id);
    static TagLib::ID3v2::Frame* findPrivateFrame(TagLib::ID3v2::Tag* tag);
    static void removeFrames(TagLib::ID3v2::Tag* tag, const char* id);
    static void removePrivateFrames(TagLib::ID3v2::Tag* tag);
    // The most complete date of the tag's TDRC frames: -1 without a TDRC
    // frame, else 0.
    static int32_t readRecordingDate(TagLib::ID3v2::Tag* tag, DateRecord& date);

protected:
    ~TagLibId3v2FileTag() = default;
};

class ID3Tag : public AudioFileTag, private TagLibId3v2FileTag {
public:
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};

class AIFFTag : public AudioFileTag, private TagLibId3v2FileTag {
public:
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;
};
