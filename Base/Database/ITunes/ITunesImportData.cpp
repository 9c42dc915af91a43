/*
 * Builds track entries and playlists from an iPod database, or from the audio files under a music
 * folder when the database yields no track, and copies them into content lists. The database is
 * loaded into memory and walked with nested ITunesDbRecord cursors: database, sections, list,
 * items, strings. Copied cursors share one stream, so moving on begins with a seek from the
 * cursor's own start. A read error ends the walk but keeps what was stored; finishImport then
 * judges the result. The fill operations work on that data and can be interrupted and resumed by
 * position.
 */
#include "Base/Database/ITunes/ITunesImportData.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileType.h"

#include <climits>
#include <cstring>

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Tag, header length, total length.
constexpr int32_t kRecordHeaderBytes = 12;
// An "mhod" string: its byte length at +28, its units from +40.
constexpr int32_t kStringLengthOffset = 28;
constexpr int32_t kStringOffset = 40;
// The twelve words of an "mhit" read in sequence from +12.
constexpr int32_t kTrackWordsOffset = 12;
// Twelve words from +12 cover the bytes up to +59, so the last one used below, at +56, has index
// (56 - 12) / 4 = 11.
constexpr int kTrackWords = 12;
// An "mhip": three ignored words from +12, the track id at +24.
constexpr int32_t kItemTrackIdOffset = 24;

// Compared with the word at +12 of an "mhod". readITunesDbTrack filters by the range kTitle to
// kGenre, so the values must stay contiguous.
enum StringType : int32_t { kTitle = 1, kLocation = 2, kAlbum = 3, kArtist = 4, kGenre = 5 };

// The detail stays inside the exception: readITunesDb logs what(), which is the same for every
// failure.
[[noreturn]] void fail(const char16_t* detail)
{
    throw ITUNES::tReadError(String(detail));
}

// For these tags the third word is a child count, so readHeader must not compare the header length
// with it: a list with a 92-byte header and 3 tracks would fail as 92 > 3.
bool isCountRecord(const char* tag)
{
    return std::memcmp(tag, "mhlt", 4) == 0 || std::memcmp(tag, "mhlp", 4) == 0;
}

// A null flag means that nobody can ask to stop. Relaxed order is enough because no other data is
// read on the strength of the flag.
bool flagSet(const QueryFlag* flag)
{
    return flag && flag->load(std::memory_order_relaxed) != 0;
}

void logText(int32_t level, const char* id)
{
    writeLog(level, StringTable::lookup(id));
}

// Null when no entry could be created; callers test for it before they use the track.
SmartPtr<ContentEntryTrack> newTrack(IAppBase* app)
{
    SmartPtr<ContentEntry> entry;
    createContentEntryOfKind(entry, app, ContentEntryTypeTrack, nullptr, FileName());
    return entry ? entry->asTrack() : nullptr;
}

} // namespace

// ---- ITunesDbRecord ---------------------------------------------------------
ITunesDbRecord::ITunesDbRecord(Hcy::GP::Stream& s) : stream(&s)
{
    // Must be set before any string is read: readString refuses strings that end beyond it, and
    // the initial -1 would refuse them all.
    if (s.storage()) dataSize = Hcy::GP::storageSize64(*s.storage());
    readHeader();
}

// Works at the current stream position, so callers seek first. The position is taken before the
// tag is read, because every later offset counts from the tag's first byte.
void ITunesDbRecord::readHeader()
{
    Hcy::GP::IStorage* storage = stream->storage();
    start = storage ? storage->getPosition64() : -1;
    const bool read = stream->read(tag, 4) == 4;
    headerLength = stream->readInt32();
    totalLength = stream->readInt32();
    // One test after all three reads is enough: a truncated integer shows up as a failed storage.
    // The fields are already overwritten when this throws, so the cursor is of no use afterwards.
    if (!read || !storage || storage->hasFailed()) fail(u"IPod database record expected");
    // A header shorter than its own three words, or one reaching past the
    // record, would put the children before the record or outside it.
    if (headerLength < kRecordHeaderBytes || (!isCountRecord(tag) && headerLength > totalLength))
        fail(u"IPod database record expected");
}

// Compares four bytes and leaves out the literal's terminator, since the stored tag has none.
bool ITunesDbRecord::hasTag(const char (&t)[5]) const
{
    return std::memcmp(tag, t, 4) == 0;
}

// Turns this cursor into the child, losing the parent's bounds. Callers therefore copy the parent
// first and keep the original for nextSibling.
void ITunesDbRecord::enterFirstChild()
{
    stream->storage()->seek64(start + headerLength, Hcy::GP::SeekFromStart);
    readHeader();
}

bool ITunesDbRecord::nextSibling(const ITunesDbRecord& parent)
{
    // A total length of zero or less would visit the same record again (or
    // one before it): the walk ends here instead.
    if (totalLength <= 0) return false;
    // A record at 100 with total length 40 puts its sibling at 140. A parent that ends at 140 has
    // no such sibling, as the end is exclusive. The sum is in 64 bits and cannot wrap.
    const int64_t next = start + int64_t(totalLength);
    if (next >= parent.start + int64_t(parent.totalLength)) return false;
    stream->storage()->seek64(next, Hcy::GP::SeekFromStart);
    readHeader();
    return true;
}

// The offset counts from the record's tag, not from the end of its header. The stream is left
// behind the value, which does no harm because the next access seeks again.
int32_t ITunesDbRecord::readInt(int32_t offset)
{
    stream->storage()->seek64(start + offset, Hcy::GP::SeekFromStart);
    const int32_t value = stream->readInt32();
    if (stream->storage()->hasFailed()) fail(u"IPod database integer expected");
    return value;
}

String ITunesDbRecord::readString()
{
    Hcy::GP::IStorage* storage = stream->storage();
    storage->seek64(start + kStringLengthOffset, Hcy::GP::SeekFromStart);
    // Clearing the lowest bit drops half a unit: 7 becomes 6. A negative length stays negative and
    // is caught by the range test below.
    const int32_t length = stream->readInt32() & ~int32_t(1);
    if (storage->hasFailed()) fail(u"IPod database string expected");
    // The string must lie inside its record and the file before anything is
    // allocated for it: a damaged length (up to 2 GiB) is refused, not read.
    const int64_t end = start + kStringOffset + int64_t(length);
    // With the record at 1000 and a length of 10, the units take 1040 to 1049 and the end is 1050,
    // so the total length must be at least 50.
    if (length < 0 || end > start + int64_t(totalLength) || end > dataSize)
        fail(u"IPod database string expected");
    storage->seek64(start + kStringOffset, Hcy::GP::SeekFromStart);
    // Ten bytes make five units. They are read raw here and put together from their bytes in the
    // loop below, so the machine's own byte order does not matter.
    std::u16string units(size_t(length / 2), u'\0');
    if (length > 0 && stream->read(units.data(), uint32_t(length)) != uint32_t(length))
        fail(u"IPod database string expected");
    String text;
    text.reserve(units.size());
    for (char16_t unit : units) {
        // The file is little-endian whatever the machine.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&unit);
        const char16_t value = char16_t(bytes[0] | (bytes[1] << 8));
        if (value == 0) break;
        text.push_back(value);
    }
    return text;
}

// ---- the records -------------------------------------------------------------
FileName makeIPodLocation(const String& locationText, FileName& fileName, const String& volumeText)
{
    // With the volume text "/media/player", ":Music:F00:a.mp3" becomes
    // "/media/player/Music/F00/a.mp3". The leading ':' supplies the separator, which is why the
    // volume text must not end in '/'.
    String path = locationText;
    for (char16_t& c : path)
        if (c == u':') c = u'/';
    fileName.assign(volumeText + path);
    return fileName;
}

String iPodVolumeText(const FileName& databaseFile)
{
    if (!databaseFile.volume().empty()) return databaseFile.volume();
    // For /media/player/iPod_Control/iTunes/iTunesDB, folder is .../iTunes, up is .../iPod_Control
    // and root is /media/player. A path with too few levels gives an empty text, and the locations
    // then stand without a prefix.
    FileName folder(databaseFile, FileName::Folder);
    FileName up;
    FileName root;
    if (!folder.getParent(up) || !up.getParent(root)) return String();
    // A player mounted at "/" ends up with an empty text, which still gives correct absolute
    // paths.
    String text = root.fullPath();
    while (!text.empty() && text.back() == u'/') text.pop_back();
    return text;
}

// Fills the number fields from the fixed words, then the texts from the "mhod" children. A damaged
// child throws out of here before the id is returned, so walk does not store the half-read track.
int32_t readITunesDbTrack(ITunesDbRecord& record, ContentEntryTrack& track, const String& volumeText)
{
    int32_t words[kTrackWords];
    record.stream->storage()->seek64(record.start + kTrackWordsOffset, Hcy::GP::SeekFromStart);
    for (int32_t& word : words) {
        word = record.stream->readInt32();
        if (record.stream->storage()->hasFailed()) fail(u"IPod database integer expected");
    }
    const int32_t id = words[(16 - kTrackWordsOffset) / 4];
    // 215499 ms gives 215 s and 215500 ms gives 216 s.
    const int32_t milliseconds = words[(40 - kTrackWordsOffset) / 4];
    // Half a second rounds up, in 64 bits so that a huge length cannot wrap.
    track.setPlayTime(int32_t((int64_t(milliseconds) + 500) / 1000));
    track.setTrackNumber(words[(44 - kTrackWordsOffset) / 4]);
    // The stored value is scaled by 1000, so 128 becomes 128000; the product is formed in 64 bits
    // to keep a damaged value from overflowing it.
    track.setBitrate(int32_t(int64_t(words[(56 - kTrackWordsOffset) / 4]) * 1000));

    // A header that fills the whole record leaves no room for children; entering one would read
    // the following record as a child.
    if (record.headerLength >= record.totalLength) return id;
    ITunesDbRecord child = record;
    child.enterFirstChild();
    do {
        // In a do-while loop, continue jumps to the condition, so the cursor still moves to the
        // next sibling.
        if (!child.hasTag("mhod")) continue;
        const int32_t type = child.readInt(12);
        // Other types are passed over before readString, because their contents need not be laid
        // out as a string and could raise a read error.
        if (type < kTitle || type > kGenre) continue;
        const String text = child.readString();
        switch (type) {
        case kTitle: track.setTitle(text); break;
        case kAlbum: track.setAlbum(text); break;
        case kArtist: track.setArtist(text); break;
        case kGenre: track.setGenre(text); break;
        case kLocation: {
            FileName file;
            track.setLocation(makeIPodLocation(text, file, volumeText), String());
            break;
        }
        }
    } while (child.nextSibling(record));
    return id;
}

void readITunesDbPlaylist(ITunesDbRecord& record, ITunesPlaylistRecord& playlist)
{
    if (record.headerLength >= record.totalLength) return;
    ITunesDbRecord child = record;
    child.enterFirstChild();
    do {
        if (child.hasTag("mhip")) {
            // The words at +12, +16 and +20 are read in passing.
            for (int32_t offset = 12; offset < kItemTrackIdOffset; offset += 4) child.readInt(offset);
            // Ids are taken as they come, without a look at the tracks: the playlist section may
            // precede the track section. fillOne deals with ids that match nothing.
            playlist.trackIds.push_back(child.readInt(kItemTrackIdOffset));
        } else if (child.hasTag("mhod")) {
            // Type 1 holds the title of a track and, here, the name of the playlist. If there are
            // several, the last one stays.
            if (child.readInt(12) == kTitle) playlist.name = child.readString();
        }
    } while (child.nextSibling(record));
}

// ---- the folder scan -----------------------------------------------------------
ITunesDbFolderScanner::ITunesDbFolderScanner(const QueryFlag* abortFlag, std::vector<FileName>* output,
                                             IAppBase* app)
    : m_abortFlag(abortFlag), m_output(output), m_app(app)
{
}

void ITunesDbFolderScanner::scan(const FileName& folder)
{
    const Hcy::GP::FileTypeGroup* audio = engineFileTypes(m_app);
    // The iterator walks depth first in listing order, enters each folder
    // once (a link loop is not followed again) and stops at its depth
    // limit, so a damaged or hostile tree ends the scan.
    Hcy::GP::DirectoryIterator items(nullptr, folder, Hcy::GP::DirectoryIterator::Recursive);
    FileName item;
    // The flag is tested before each step, so an abort leaves the files found so far in the
    // output; scanIPodMusicFolder then discards them.
    while (!flagSet(m_abortFlag) && items.next(item)) {
        if (item.kind() != FileName::File) continue;
        String name;
        item.getFileName(name, true);
        if (!name.empty() && name.front() == u'.') continue;
        item.isKnownFileType();
        const Hcy::GP::FileType* type = item.fileType();
        // Without an audio group from the engine nothing is collected, and a file with no type or
        // the Unknown type is left out.
        if (audio && type && type != Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Unknown) &&
            audio->contains(type))
            m_output->push_back(item);
    }
}

// ---- ITunesImportData -----------------------------------------------------------
void ITunesImportData::walk(ITunesDbRecord& root, IAppBase* app, const String& volumeText)
{
    if (root.headerLength >= root.totalLength) return;
    ITunesDbRecord section = root;
    section.enterFirstChild();
    do {
        if (section.hasTag("mhsd") && section.headerLength < section.totalLength) {
            ITunesDbRecord list = section;
            list.enterFirstChild();
            const bool trackList = list.hasTag("mhlt");
            // The list's third word is no length, so the room for items is measured against the
            // end of the enclosing section.
            const bool hasItems = list.start + list.headerLength < section.start + section.totalLength;
            if ((trackList || list.hasTag("mhlp")) && hasItems) {
                // The count comes from the file: 64 bits, so a count of INT32_MIN
                // still ends the walk after the first item without overflowing.
                int64_t remaining = list.totalLength;
                // The list cursor is copied after its header was checked; its siblings are later
                // bounded by the section, not by the list.
                ITunesDbRecord item = list;
                item.enterFirstChild();
                do {
                    if (trackList && item.hasTag("mhit")) {
                        SmartPtr<ContentEntryTrack> track = newTrack(app);
                        // Leaves the item loop only; the walk goes on with the next section.
                        if (!track) break;
                        const int32_t id = readITunesDbTrack(item, *track, volumeText);
                        // A repeated id replaces the earlier track. The countdown below covers
                        // matching records alone, so foreign records between the items do not use
                        // up the count.
                        tracks[id] = track;
                        --remaining;
                    } else if (!trackList && item.hasTag("mhyp")) {
                        // Added before it is read, so a playlist cut short by a read error stays
                        // with the ids read up to then.
                        playlists.emplace_back(String());
                        readITunesDbPlaylist(item, playlists.back());
                        --remaining;
                    }
                } while (remaining > 0 && item.nextSibling(section));
            }
        }
        // Once both kinds are present the walk stops; a further playlist section would append its
        // records to those already read.
        if (!tracks.empty() && !playlists.empty()) break;
    } while (section.nextSibling(root));
}

bool ITunesImportData::readITunesDb(IAppBase* app, const FileName& databaseFile)
{
    if (databaseFile.kind() == FileName::Empty) {
        logText(kLogError, "IDS_COULD_NOT_FIND_IPOD");
        return false;
    }
    const String volumeText = iPodVolumeText(databaseFile);
    Hcy::GP::FileStream file;
    if (!file.open(databaseFile, 1)) {
        logText(kLogError, "IDS_COULD_NOT_OPEN_IPOD_LIB");
        return false;
    }
    // The tag alone decides the format: a file of another kind is not
    // reported as a damaged database because its next words are no lengths.
    char tag[4] = {0, 0, 0, 0};
    // A file shorter than four bytes passes this test and is reported further down as a damaged
    // database.
    if (file.read(tag, 4) == 4 && std::memcmp(tag, "mhbd", 4) != 0) {
        logText(kLogError, "IDS_UNKNOWN_IPOD_FORMAT");
        file.close();
        return false;
    }
    // The walk seeks for nearly every field, and each seek on the file
    // empties the C library's buffer, costing a read call per field: the
    // database (some megabytes) is read once and walked in memory. Offsets
    // in it are 32-bit, so a larger file cannot be a database.
    const int64_t size = Hcy::GP::storageSize64(*file.storage());
    std::vector<char> bytes;
    bool complete = size >= 0 && size <= INT32_MAX;
    if (complete) {
        bytes.resize(size_t(size));
        // The tag check has moved the position by four bytes, so the full read must go back to the
        // start.
        file.storage()->seek64(0, Hcy::GP::SeekFromStart);
        complete = file.read(bytes.data(), uint32_t(size)) == uint32_t(size);
    }
    file.close();
    Hcy::GP::MemoryStream memory;
    memory.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    memory.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    try {
        if (!complete) fail(u"IPod database record expected");
        ITunesDbRecord root(memory);
        walk(root, app, volumeText);
    } catch (const ITUNES::tReadError& error) {
        String text;
        // The cast to uint8_t keeps a char above 0x7F from being sign-extended: 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (const char* c = error.what(); *c; ++c) text.push_back(char16_t(uint8_t(*c)));
        writeLog(kLogError, text);
    }
    // Also reached after a read error: tracks stored before the damage still make the import
    // succeed.
    return finishImport();
}

bool ITunesImportData::scanIPodMusicFolder(IAppBase* app, const FileName& musicFolder, const QueryFlag* abortFlag)
{
    if (musicFolder.kind() == FileName::Empty) {
        logText(kLogError, "IDS_COULD_NOT_FIND_IPOD");
        return false;
    }
    std::vector<FileName> files;
    ITunesDbFolderScanner(abortFlag, &files, app).scan(musicFolder);
    if (flagSet(abortFlag)) return false;
    // Playlists left from a database read name database ids, which could coincide with the 1, 2,
    // 3... given to the files here and so point to unrelated tracks.
    playlists.clear();
    int32_t id = 0;
    for (const FileName& file : files) {
        SmartPtr<ContentEntryTrack> track = newTrack(app);
        if (!track) continue;
        track->setLocation(file, String());
        tracks[++id] = track;
    }
    return finishImport();
}

bool ITunesImportData::importIPod(IAppBase* app, const FileName& databaseFile, const FileName& musicFolder,
                                  const QueryFlag* abortFlag)
{
    // A failed read leaves no tracks behind, since finishImport fails just when there are none, so
    // the folder scan starts from an empty map.
    if (readITunesDb(app, databaseFile)) return true;
    if (flagSet(abortFlag)) return false;
    return scanIPodMusicFolder(app, musicFolder, abortFlag);
}

void ITunesImportReport::log() const
{
    if (valuesOutOfRange == 0 && playlistItemsSkipped == 0 && folderLinksDropped == 0) return;
    writeLog(kLogWarning, formatText(u"iTunes import: %1% value(s) out of range not set, %2% playlist item(s) "
                                     u"without a track id skipped, %3% folder link(s) closing a cycle dropped",
                                     int64_t(valuesOutOfRange), int64_t(playlistItemsSkipped),
                                     int64_t(folderLinksDropped)));
}

bool ITunesImportData::finishImport()
{
    if (tracks.empty()) {
        logText(kLogWarning, "IDS_EMPTY_ITUNES_LIB");
        return false;
    }
    bool anyIds = false;
    for (const ITunesPlaylistRecord& playlist : playlists) anyIds = anyIds || !playlist.trackIds.empty();
    if (!anyIds) playlists.clear();
    orderPlaylistsByParent();
    return true;
}

void ITunesImportData::orderPlaylistsByParent()
{
    // With a child at 0 and its folder at 3, the two trade places and the folder comes first. The
    // pass then goes on with the next index. A parent that matches no playlist changes nothing.
    for (size_t i = 0; i < playlists.size(); ++i) {
        const String& parent = playlists[i].parentPersistentId;
        if (parent.empty()) continue;
        for (size_t j = 0; j < playlists.size(); ++j) {
            if (playlists[j].persistentId != parent) continue;
            if (i < j) std::swap(playlists[i], playlists[j]);
            break;
        }
    }
}

// False when the id names no track, the entry is null or its location id is 0; nothing is inserted
// then. Both fills ignore the answer and count the id anyway.
bool ITunesImportData::fillOne(ContentList& list, int32_t id, bool updateCollection, bool keepImportDate,
                               int32_t today[3])
{
    auto found = tracks.find(id);
    if (found == tracks.end() || !found->second || found->second->getLocationId() == 0) return false;
    const SmartPtr<ContentEntryTrack>& track = found->second;
    if (!keepImportDate) track->setImportDate(today[0], today[1], today[2]);
    list.insertEntry(track, -1, updateCollection, false, nullptr, 0);
    return true;
}

namespace {
// Day, month, year: the order in which fillOne hands them to setImportDate.
void todayOf(int32_t out[3])
{
    Hcy::GP::DateTime now;
    Hcy::GP::DateTime::now(now);
    out[0] = now.day;
    out[1] = now.month;
    out[2] = now.year;
}
} // namespace

int32_t ITunesImportData::addPlaylistToList(SmartPtr<ContentList> list, size_t playlistIndex,
                                            bool updateCollection, bool keepImportDate,
                                            const QueryFlag* interruptFlag, int32_t resume)
{
    // A resumed call must keep what the earlier calls inserted, so only position 0 clears the
    // list.
    if (resume == 0) list->clear();
    int32_t today[3];
    todayOf(today);
    const std::vector<int32_t>& ids = playlists.at(playlistIndex).trackIds;
    int32_t count = 0;
    for (size_t at = size_t(std::max(resume, 0)); at < ids.size(); ++at) {
        fillOne(*list, ids[at], updateCollection, keepImportDate, today);
        // Skipped ids count too, so resume plus the returned count is the next position: a call
        // from 0 stopped after 3 ids returns 3, and the next one starts at index 3.
        ++count;
        if (flagSet(interruptFlag)) break;
    }
    list.reset();
    return count;
}

int32_t ITunesImportData::addAllTracksToList(SmartPtr<ContentList> list, bool updateCollection,
                                             bool keepImportDate, const QueryFlag* interruptFlag, int32_t resume)
{
    // Tested before the list is cleared, so a call that is already interrupted leaves the list
    // untouched and reports no progress.
    if (flagSet(interruptFlag)) {
        list.reset();
        return 0;
    }
    if (resume == 0) list->clear();
    int32_t today[3];
    todayOf(today);
    int32_t count = 0;
    int32_t skipped = 0;
    for (const auto& [id, track] : tracks) {
        // The map runs in ascending id order, so a position means the same track in each call as
        // long as no tracks are added or removed in between. With resume 2, the first two entries
        // are passed over.
        if (skipped++ < resume) continue;
        fillOne(*list, id, updateCollection, keepImportDate, today);
        ++count;
        if (flagSet(interruptFlag)) break;
    }
    list.reset();
    return count;
}
