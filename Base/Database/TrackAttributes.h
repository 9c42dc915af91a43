#pragma once
// The numbers of a track's 54 attributes: one numbering for the track's
// changed-attribute mask, the copying of changes in commits, the attribute
// tables, the collection file and the per-track metadata block.
//
// A change of a tag-relevant attribute means the file's tags no longer agree
// with the track, so the track's tags-in-sync flag is cleared with it. The
// set is fixed: it is the list of what the tag writers store.
//
// Dates are packed into one signed 32-bit number, day + 256 * month +
// 65536 * year (Hcy::GP::DateTime::dateKey packs and checks them); 0 means no
// date.

#include <cstdint>

enum TrackAttribute : int32_t {
    kAttrWholeEntry = 0,        // no value: the bit alone says "copy everything"
    kAttrModifiedDate = 1,
    kAttrModifiedTime = 2,
    kAttrEntryFlags = 3,
    kAttrAudioId = 4,
    kAttrLocation = 5,
    kAttrTitle = 6,
    kAttrArtist = 7,
    kAttrAlbum = 8,
    kAttrGenre = 9,
    kAttrLabel = 10,
    kAttrComment = 11,
    kAttrKeyLyrics = 12,
    kAttrComment2 = 13,
    kAttrRemixer = 14,
    kAttrProducer = 15,
    kAttrMix = 16,
    kAttrCatalogNumber = 17,
    kAttrText18 = 18,
    kAttrText19 = 19,
    kAttrCoverArtId = 20,
    kAttrKey = 21,
    kAttrBitrate = 22,
    kAttrBpmTransient = 23,
    kAttrBpm = 24,
    kAttrBpmQuality = 25,
    kAttrPeakDb = 26,
    kAttrPerceivedDb = 27,
    kAttrAnalyzedDb = 28,
    kAttrPlayTime = 29,
    kAttrPlayCount = 30,
    kAttrRanking = 31,
    kAttrTrackCount = 32,
    kAttrTrackNumber = 33,
    kAttrImportDate = 34,
    kAttrLastPlayed = 35,
    kAttrReleaseDate = 36,
    kAttrPlayStateFlags = 37,
    kAttrFlags = 38,
    kAttrNumber39 = 39,
    kAttrFileSize = 40,
    kAttrLastPlayedTime = 41,
    kAttrBeatportId = 42,
    kAttrSubgenre = 43,
    kAttrColor = 44,
    kAttrVinylTrack = 45,
    kAttrIsrc = 46,
    kAttrTagReserve = 47,
    kAttrCues = 48,
    kAttrOriginalLoopSize = 49,
    kAttrOriginalLoopStart = 50,
    kAttrOriginalTitle = 51,
    kAttrOriginalTrackId = 52,
    kAttrSampleType = 53,
};

inline constexpr int32_t kTrackAttributeCount = 54;

inline constexpr bool isTrackAttribute(int32_t attribute)
{
    return attribute >= 0 && attribute < kTrackAttributeCount;
}

namespace TrackAttributeDetail {
constexpr uint64_t bits(int32_t first, int32_t last)
{
    uint64_t mask = 0;
    for (int32_t n = first; n <= last; ++n) mask |= uint64_t(1) << n;
    return mask;
}
} // namespace TrackAttributeDetail

// 4, 5, 6-22, 24-29, 31-34, 36, 39 and 48-53.
inline constexpr uint64_t kTagRelevantAttributes =
    TrackAttributeDetail::bits(4, 22) | TrackAttributeDetail::bits(24, 29) | TrackAttributeDetail::bits(31, 34) |
    TrackAttributeDetail::bits(36, 36) | TrackAttributeDetail::bits(39, 39) | TrackAttributeDetail::bits(48, 53);

inline constexpr bool isTagRelevantAttribute(int32_t attribute)
{
    return isTrackAttribute(attribute) && ((kTagRelevantAttributes >> attribute) & 1) != 0;
}

// The parts of a packed date; 0 gives 0, 0, 0.
struct UnpackedDate {
    int32_t day = 0;
    int32_t month = 0;
    int32_t year = 0;
};
inline constexpr UnpackedDate unpackDate(int32_t packed)
{
    return UnpackedDate{packed & 0xFF, (packed >> 8) & 0xFF, packed >> 16};
}
