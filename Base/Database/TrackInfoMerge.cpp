/*
 * Folds the values read from a track's file into a collection track, attribute by attribute, and
 * sizes the padding of a tag. Both entry points let mergeTarget pick the track to change and then
 * run merge on it; mergeTrackInfo also returns a clone of the result. Each attribute has its own
 * test for "the file has a value", and one that fails it leaves the target alone. Texts go through
 * textsEqualForTags first, so a narrowed copy from an 8-bit tag does not replace the fuller text.
 */
#include "Base/Database/TrackInfoMerge.h"

#include <cmath>

#include "Base/Database/ContentEntryTrack.h"

using Hcy::GP::String;

namespace {

// A metadata block of this version or later makes the first candidate the
// merge target.
constexpr int32_t kNewestMetadataVersion = 4;

// The rule of every text attribute: an empty file text changes nothing, nor
// does one the collection's text already says.
template <class Get, class Set>
void mergeText(ContentEntryTrack& target, const ContentEntryTrack& source, Get get, Set set)
{
    const String& from = (source.*get)();
    if (from.empty()) return;
    const String& to = (target.*get)();
    if (!to.empty() && textsEqualForTags(to, from)) return;
    (target.*set)(from);
}

// Compares day, month and year after unpacking, so packed values that differ in any other way
// still count as the same date and trigger no setter.
bool sameDate(int32_t a, int32_t b)
{
    const UnpackedDate x = unpackDate(a), y = unpackDate(b);
    return x.day == y.day && x.month == y.month && x.year == y.year;
}

void merge(ContentEntryTrack& t, const ContentEntryTrack& s, bool preferByVersion)
{
    using T = ContentEntryTrack;
    mergeText(t, s, &T::getTitle, &T::setTitle);
    mergeText(t, s, &T::getArtist, &T::setArtist);
    mergeText(t, s, &T::getAttribute19Text, &T::setAttribute19Text);
    if (!s.getCoverArtId().empty()) {
        // Without preferByVersion a differing cover id replaces the target's; with it the id is
        // only filled in when the target has none.
        if (!preferByVersion) mergeText(t, s, &T::getCoverArtId, &T::setCoverArtId);
        else if (t.getCoverArtId().empty()) t.setCoverArtId(s.getCoverArtId());
    }
    mergeText(t, s, &T::getAlbum, &T::setAlbum);
    mergeText(t, s, &T::getLabel, &T::setLabel);
    mergeText(t, s, &T::getProducer, &T::setProducer);
    if (s.getTrackNumber() >= 1) t.setTrackNumber(s.getTrackNumber());
    if (s.getTrackCount() >= 1) t.setTrackCount(s.getTrackCount());
    if (!s.getKey().empty()) {
        const String key = s.getKey();
        if (t.getKey().empty() || !textsEqualForTags(t.getKey(), key)) t.setKey(key);
    }
    mergeText(t, s, &T::getRating, &T::setRating);
    mergeText(t, s, &T::getComment, &T::setComment);
    mergeText(t, s, &T::getGenre, &T::setGenre);
    if (s.getReleaseDatePacked() >= 1 && !sameDate(t.getReleaseDatePacked(), s.getReleaseDatePacked())) {
        const UnpackedDate d = unpackDate(s.getReleaseDatePacked());
        t.setReleaseDate(d.day, d.month, d.year);
    }
    // Zero is a value here and overwrites the target's ranking; only a negative one means the file
    // has none. The play count differs: its zero leaves the target as it is.
    if (s.getRanking() >= 0) t.setRanking(s.getRanking());
    if (s.getPlayCount() >= 1) t.setPlayCount(s.getPlayCount());
    // A tempo that rounds to the same whole BPM is the same tempo told less
    // exactly; a locked one is the user's.
    if (s.hasBpm()) {
        // For example, 127.6 and 128.4 both round to 128 and the target's tempo stays, while 128.4
        // against 128.6 gives 128 and 129, so the file's is taken. The lock counts only when the
        // target has a tempo to protect.
        const bool keep = t.hasBpm() && (t.isBpmLocked() || std::lround(s.getBpm()) == std::lround(t.getBpm()));
        if (!keep) {
            t.setAttr24Float(s.getBpm());
            t.setUnitFloat(1.0f);
        }
    }
    mergeText(t, s, &T::getSubgenre, &T::setSubgenre);
    mergeText(t, s, &T::getKeyLyrics, &T::setKeyLyrics);
    mergeText(t, s, &T::getRemixer, &T::setRemixer);
    mergeText(t, s, &T::getMix, &T::setMix);
    mergeText(t, s, &T::getCatalogNumber, &T::setCatalogNumber);
    mergeText(t, s, &T::getAttribute18Text, &T::setAttribute18Text);
    if (s.getBitrate() != 0) t.setBitrate(s.getBitrate());
    if (s.getPlayCount() >= 1) t.setPlayCount(s.getPlayCount());
    if (s.getPlayTime() >= 0) t.setPlayTime(s.getPlayTime());
    if (s.getLastPlayedPacked() >= 1 && !sameDate(t.getLastPlayedPacked(), s.getLastPlayedPacked())) {
        const UnpackedDate d = unpackDate(s.getLastPlayedPacked());
        t.setLastPlayed(d.day, d.month, d.year);
    }
    // The import date is the collection's own: only ever filled in.
    if (t.getImportDatePacked() < 1 && s.getImportDatePacked() >= 1) {
        const UnpackedDate d = unpackDate(s.getImportDatePacked());
        t.setImportDate(d.day, d.month, d.year);
    }
    if (s.hasPerceivedDb()) t.setPerceivedDb(s.getPerceivedDb());
    if (s.hasPeakDb()) t.setPeakDb(s.getPeakDb());
}

} // namespace

namespace {

// Returns a reference to one of its arguments, so the result lives no longer than the caller's
// pointers.
const SmartPtr<ContentEntryTrack>& mergeTarget(const SmartPtr<ContentEntryTrack>& first,
                                               const SmartPtr<ContentEntryTrack>& second, bool preferByVersion)
{
    // The whole || expression is the condition of the ?:. With preferByVersion, version 5 in
    // second picks first and version 4 picks second. A null second is then picked itself, leaving
    // no target even when first is set.
    return !preferByVersion || (second && second->getMetadataVersion() > kNewestMetadataVersion) ? first : second;
}

} // namespace

bool mergeTrackInfoInPlace(const SmartPtr<ContentEntryTrack>& first, const SmartPtr<ContentEntryTrack>& second,
                           const SmartPtr<ContentEntryTrack>& source, bool preferByVersion)
{
    const SmartPtr<ContentEntryTrack>& target = mergeTarget(first, second, preferByVersion);
    if (!target) return false;
    // A null source is allowed: nothing is merged and the result is still true, which tells that a
    // target exists, not that it changed.
    if (source) merge(*target, *source, preferByVersion);
    return true;
}

SmartPtr<ContentEntryTrack> mergeTrackInfo(const SmartPtr<ContentEntryTrack>& first,
                                           const SmartPtr<ContentEntryTrack>& second,
                                           const SmartPtr<ContentEntryTrack>& source, bool preferByVersion)
{
    if (!mergeTrackInfoInPlace(first, second, source, preferByVersion)) return nullptr;
    // The target is picked again after the merge, so this relies on the setters leaving second's
    // metadata version on the same side of the limit.
    SmartPtr<ContentEntry> copy = mergeTarget(first, second, preferByVersion)->clone();
    return copy ? copy->asTrack() : nullptr;
}

// The argument order matters: collection "Ł" against file "A" is equal, but collection "A" against
// file "Ł" is not.
bool textsEqualForTags(const String& collectionText, const String& fileText)
{
    // Must come before the loop, which would reject identical texts holding a unit above 0xFF.
    if (collectionText == fileText) return true;
    if (collectionText.size() != fileText.size()) return false;
    for (size_t i = 0; i < fileText.size(); ++i) {
        // A unit beyond 8 bits: the file's tag holds real wide text, which
        // counts as it stands.
        if (fileText[i] > 0xFF) return false;
        if ((collectionText[i] & 0xFF) != fileText[i]) return false;
    }
    return true;
}

int32_t tagPaddingSize(bool known, int32_t reserved, int32_t used)
{
    // With 1000 reserved, 900 used leaves 100, 1000 used gives -1, and 1100 used no longer fits
    // and falls to 512.
    if (known && reserved >= used) return reserved > used ? reserved - used : -1;
    return 512;
}
