#pragma once
// Import of a portable player's music library (the iPod database "iTunesDB",
// read only) and the shared result of the iTunes library import: track
// entries keyed by numeric id and playlists as lists of those ids, which the
// import thread turns into content lists with the two fill operations.
//
// The database is a tree of little-endian records. Every record starts with
// its four-letter tag, its header length (children begin at start + header
// length) and its total length (the next sibling begins at start + total
// length); in the track-list and playlist-list records ("mhlt", "mhlp") that
// third word counts the children instead, so siblings are bounded by the
// enclosing section ("mhsd"), never by a count.
//
// The file comes from a device the user plugs in: every length is checked
// against the enclosing record and the file before it is followed, a record
// that does not move the walk forward ends it, and a string is read only
// within its record, so a damaged database ends the walk with a read error
// instead of reading past the data or looping.
//
// Everything here runs on the import thread, which owns the data. The abort
// and interrupt flags are written by other threads: they are atomic bytes.

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/QueryFlag.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

class ContentList;
class IAppBase;

namespace Hcy::GP {
class Stream;
}

namespace ITUNES {

// The read error of the database walk. Only what() ("iTunes import error")
// is logged; the detail names what was expected.
class tReadError : public std::logic_error {
public:
    explicit tReadError(const Hcy::GP::String& detail) : std::logic_error("iTunes import error"), m_detail(detail) {}
    const Hcy::GP::String& detail() const { return m_detail; }

private:
    Hcy::GP::String m_detail;
};

} // namespace ITUNES

struct ITunesPlaylistRecord {
    ITunesPlaylistRecord() = default;
    explicit ITunesPlaylistRecord(const Hcy::GP::String& playlistName) : name(playlistName) {}

    Hcy::GP::String name;
    // Identity in an iTunes library file; empty from the iPod database.
    Hcy::GP::String persistentId;
    // The enclosing folder playlist's persistentId; empty at top level.
    Hcy::GP::String parentPersistentId;
    // Keys into the tracks, in playlist order; may repeat or name no track.
    std::vector<int32_t> trackIds;
    bool smart = false;
};

// What an import left out of a library it otherwise took: each is counted,
// so that one bad value or line costs that value or line, never the library.
struct ITunesImportReport {
    // Numbers outside the range their attribute takes: not set.
    int32_t valuesOutOfRange = 0;
    // Playlist items without a numeric "Track ID": skipped.
    int32_t playlistItemsSkipped = 0;
    // Folder links that would have closed a cycle of folders: dropped.
    int32_t folderLinksDropped = 0;

    // One warning naming what was left out; nothing when nothing was.
    void log() const;
};

// A cursor on one record of the database. A plain value: the walk keeps one
// per nesting level.
struct ITunesDbRecord {
    explicit ITunesDbRecord(Hcy::GP::Stream& stream);

    // Reads tag, header length and total length at the stream's position.
    // Throws "IPod database record expected" when they cannot be read, and
    // when the header length is outside 12..total length (for a record whose
    // third word is a length).
    void readHeader();
    bool hasTag(const char (&tag)[5]) const;
    // Seeks to start + header length and reads the header there.
    void enterFirstChild();
    // The next sibling inside parent: false (cursor unchanged) when there is
    // none, and also when this record's total length would not move the walk
    // forward or would leave the parent.
    bool nextSibling(const ITunesDbRecord& parent);
    // The record's string: the byte length at +28 (rounded down to even),
    // the UTF-16LE units from +40 up to the first zero unit. Throws "IPod
    // database string expected" when the string does not lie inside the
    // record and the file.
    Hcy::GP::String readString();
    // The int32 at start + offset; throws "IPod database integer expected".
    int32_t readInt(int32_t offset);

    int32_t headerLength = 0;
    int32_t totalLength = 0;
    int64_t start = -1;
    char tag[4] = {0, 0, 0, 0};
    Hcy::GP::Stream* stream;
    // The size of the stream's data, taken once: strings must end inside it.
    int64_t dataSize = -1;
};

// The music-folder fallback's file collector.
class ITunesDbFolderScanner {
public:
    ITunesDbFolderScanner(const QueryFlag* abortFlag, std::vector<Hcy::GP::FileName>* output,
                          IAppBase* app = nullptr);
    // Appends the playable audio files below folder (depth first, listing
    // order, dot-files skipped); stops as soon as the abort flag is set.
    void scan(const Hcy::GP::FileName& folder);

private:
    const QueryFlag* m_abortFlag;
    std::vector<Hcy::GP::FileName>* m_output;
    IAppBase* m_app;
};

// Reads one "mhit" into the track; returns its id.
int32_t readITunesDbTrack(ITunesDbRecord& record, ContentEntryTrack& track, const Hcy::GP::String& volumeText);
// Reads the children of one "mhyp" into the playlist.
void readITunesDbPlaylist(ITunesDbRecord& record, ITunesPlaylistRecord& playlist);
// Every ':' of the location becomes '/', the volume text goes in front, and
// the result is parsed as a file name (into fileName, which is returned).
Hcy::GP::FileName makeIPodLocation(const Hcy::GP::String& locationText, Hcy::GP::FileName& fileName,
                                   const Hcy::GP::String& volumeText);
// The text put in front of the database's locations: the volume part of the
// database file's name, or, where names carry no volume (Linux), the
// player's root folder, two levels above the database's folder
// (<root>/iPod_Control/iTunes/iTunesDB), without its trailing '/'.
Hcy::GP::String iPodVolumeText(const Hcy::GP::FileName& databaseFile);

class ITunesImportData {
public:
    // True when at least one track was read (finishImport's answer).
    bool readITunesDb(IAppBase* app, const Hcy::GP::FileName& databaseFile);
    bool scanIPodMusicFolder(IAppBase* app, const Hcy::GP::FileName& musicFolder, const QueryFlag* abortFlag);
    bool importIPod(IAppBase* app, const Hcy::GP::FileName& databaseFile, const Hcy::GP::FileName& musicFolder,
                    const QueryFlag* abortFlag);
    // Reads an iTunes library file (XML property list): a new track entry
    // owned by `owner` for every track but movies, under its iTunes id, and a
    // record for every playlist that lists tracks; then finishImport, whose
    // answer it returns. An abort during the parse keeps what was read;
    // every failure is logged here and answers false.
    bool importITunesXml(const Hcy::GP::FileName& libraryFile, IAppBase* owner, const QueryFlag* abortFlag);
    // False (with the empty-library warning) without tracks; drops the
    // playlists when none names a track; then orders them by parent.
    bool finishImport();
    // One pass: a playlist before the first one whose persistentId is its
    // parent's is swapped with it.
    void orderPlaylistsByParent();

    // The fills: the number of ids (tracks) handled by this call, from
    // position `resume` on. The list reference is released before return.
    int32_t addPlaylistToList(SmartPtr<ContentList> list, size_t playlistIndex, bool updateCollection,
                              bool keepImportDate, const QueryFlag* interruptFlag, int32_t resume);
    int32_t addAllTracksToList(SmartPtr<ContentList> list, bool updateCollection, bool keepImportDate,
                               const QueryFlag* interruptFlag, int32_t resume);

    std::map<int32_t, SmartPtr<ContentEntryTrack>> tracks;
    std::vector<ITunesPlaylistRecord> playlists;
    ITunesImportReport report;

private:
    void walk(ITunesDbRecord& root, IAppBase* app, const Hcy::GP::String& volumeText);
    // Inserts a track (count it whether or not); true when the interrupt flag
    // asks to stop.
    bool fillOne(ContentList& list, int32_t id, bool updateCollection, bool keepImportDate, int32_t today[3]);
};
