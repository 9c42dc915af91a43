#pragma once
// Folding what a track's file says into the collection's track. A fresh
// track read from the file's tags holds only what the file carries; the
// merge takes it attribute by attribute so that values the file lacks never
// erase what the collection knows, values the user owns (the import date)
// are only filled when empty, and a text an 8-bit tag could not hold
// unchanged does not count as a different text.

#include <cstdint>

#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

class ContentEntryTrack;

// Merges `source` into the target: `first` unless preferByVersion, else
// `first` when `second`'s metadata block version is above 4 and `second`
// otherwise. The target is changed in place; the result is a copy of it
// (null when there is no target or it is being destroyed).
SmartPtr<ContentEntryTrack> mergeTrackInfo(const SmartPtr<ContentEntryTrack>& first,
                                           const SmartPtr<ContentEntryTrack>& second,
                                           const SmartPtr<ContentEntryTrack>& source, bool preferByVersion);
// The same merge for a caller that keeps the target and needs no copy of
// it: false when there is no target.
bool mergeTrackInfoInPlace(const SmartPtr<ContentEntryTrack>& first, const SmartPtr<ContentEntryTrack>& second,
                           const SmartPtr<ContentEntryTrack>& source, bool preferByVersion);

// Whether the file's text says nothing new against the collection's text.
// Texts equal unit for unit are. A file text whose every unit fits 8 bits
// (as an 8-bit tag stores it) is also equal to a collection text of the
// same length whose units agree with it in their low 8 bits: the tag could
// not have held the collection's characters ("Ł" comes back as "A").
bool textsEqualForTags(const Hcy::GP::String& collectionText, const Hcy::GP::String& fileText);

// The padding a tag writer leaves: with a known reserve at least as large as
// the bytes used, what remains (-1 when nothing does); otherwise 512.
int32_t tagPaddingSize(bool known, int32_t reserved, int32_t used);
