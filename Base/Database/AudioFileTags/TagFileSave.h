#pragma once
// How the tag writers that go through TagLib (MP3, AIFF, FLAC, Ogg Vorbis,
// WMA) change a user's audio file. TagLib saves in place: a tag that grows
// moves all the audio after it, and a full disk or a crash in the middle
// leaves the music cut or shifted. So the edit is made on a copy beside the
// file, locked as every temporary of ours is, and the copy is flushed and
// renamed over the file only when every write went through (see
// replaceFileThrough). The file keeps its mode; a name that is a symbolic
// link has the file it points to replaced, the link stays.
//
// A file we may not write is refused before anything is copied (see
// tagFileTarget).
//
// Threads: any; one write of a file at a time (the track's tag lock).

#include <functional>
#include <string>

namespace TagLib {
class IOStream;
}

// The file a tag write of `nativePath` replaces, in `target`: the file the
// name leads to through symbolic links. False, with nothing done, when it
// cannot be found or openTagFile gives no writable stream on it: a file we
// may not write stays as it is, whoever could replace it through its folder.
// Every writer that replaces a whole file (WavTag, MP4QtTag, saveTagFile)
// starts here.
bool tagFileTarget(const std::string& nativePath, std::string& target);

// Removes what killed writes of `target` left beside it: the stale hidden
// temporaries every tag writer now makes (Hcy::GP::TemporaryNaming::Hidden,
// ".<name>.XXXXXX.hcysave"), and the stale "<name>.tmp-XXXXXX" copies of
// earlier versions. Every tag writer calls it before it writes.
void removeStaleTagTemporaries(const std::string& target);

// Runs `edit` on a stream over a copy of the file at `nativePath`; `edit`
// opens TagLib's file class on it, changes the tag and answers whether the
// save succeeded (false also for a file that is not of its kind). True only
// when the file now holds the edit whole; on false it holds what it held
// before, byte for byte, and the failed step is logged.
bool saveTagFile(const std::string& nativePath, const std::function<bool(TagLib::IOStream& copy)>& edit);
