#pragma once
// The keys of the browser tree's nodes, as the tree and the favourites use
// them: "$COLLECTION" for the collection's main list, "$PLAYLISTS" for the
// playlists root, "$RECORDINGS" for the recordings, and for a playlist or
// folder "$PLAYLIST", the separator (code 7), and its path with each "\"
// written as the separator.
//
// Stored in the settings, a key writes the separator as "/t" and a "/" as
// "//". Reading one depends on the settings file's "Version": from
// version 1 on, "/t" is the separator and "//" a "/", and decoding stops at
// any other character after a "/" (or at a final "/"); version 0 is the
// legacy form, in which "//" is a "\" and every other "/" but a final one
// a separator.

#include "libs/gp/String.h"

#include <cstdint>

namespace BrowserNodeKeys {

constexpr char16_t kSeparator = 7;
constexpr const char16_t* kCollection = u"$COLLECTION";
constexpr const char16_t* kPlaylists = u"$PLAYLISTS";
constexpr const char16_t* kPlaylist = u"$PLAYLIST";
constexpr const char16_t* kRecordings = u"$RECORDINGS";

// An empty path gives the empty key; "$COLLECTION" itself.
Hcy::GP::String keyOfPath(const Hcy::GP::String& path);
// The empty path for a key without a separator.
Hcy::GP::String pathOfKey(const Hcy::GP::String& key);
Hcy::GP::String encodeStored(const Hcy::GP::String& key);
Hcy::GP::String decodeStored(const Hcy::GP::String& stored, int32_t version);
// A key the tree can hold: one of its own ("$" first, no control character
// but the separator, and with a path after "$PLAYLIST").
bool isNodeKey(const Hcy::GP::String& key);

} // namespace BrowserNodeKeys
