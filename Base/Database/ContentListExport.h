#pragma once
// What the playlist files of a list (ContentList::exportM3u, importM3u,
// exportHtmlTrackList) and the browser share: the location text of an entry
// and the test for URL lines.

#include "libs/gp/String.h"

class ContentEntry;

// The full path of the entry's location as the location registry holds it
// (the container part left off); empty for no entry and an entry without
// location.
Hcy::GP::String lookupEntryText(const ContentEntry* entry);

// True when the text begins with "http://", "https://", "ftp://" or
// "file://", compared exactly (case-sensitive).
bool isUrlText(const Hcy::GP::String& text);
