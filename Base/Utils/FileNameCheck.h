#pragma once
// Checks and cleans names of files and folders built from track data.
// A character is allowed when its code lies in 32..127 and it is not in the
// chosen set of forbidden characters:
//   0  none
//   1  . : * / \ " | < > ?          (what every caller uses)
//   2  set 1 plus ' & ,
// An index outside 0-2 is treated as set 2, the strictest.

#include "libs/gp/String.h"

#include <cstdint>

// Builds the three sets once; later calls do nothing. The checks build them
// themselves when needed.
void buildFileNameCharSets();

// True when every one of the `count` characters is allowed (true for 0).
bool isValidFileName(const char16_t* text, uint32_t count, int32_t setIndex);

// Replaces every forbidden character by "_"; the length stays the same.
void sanitizeFileName(Hcy::GP::String& text, int32_t setIndex);

// One component of a file name made from outside text (a track's tags, a
// setting from a file someone else made), which may hold anything: "/" and
// every control character (a zero included) become "_", the text is cut at
// a character's end to at most `maxBytes` bytes as the file system counts
// them (pathToNative; a name may have 255), and "." or ".." give an empty
// text, since they name folders. A name built from it and fixed text in a
// folder stays in that folder.
Hcy::GP::String fileNameComponent(const Hcy::GP::String& text, size_t maxBytes);
