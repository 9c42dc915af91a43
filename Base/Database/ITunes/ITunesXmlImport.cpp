// The iTunes library import: the library's property list read into the
// typed tree, one track entry per track of the library (movies excepted),
// one playlist record per playlist that lists tracks.

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesLibImport.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileSystem.h"

#include <map>
#include <string>

using Hcy::GP::FileName;
using Hcy::GP::String;
using namespace ITunesSAX;

namespace {

using TrackSetter = void (*)(ContentEntryTrack& track, const PListElem& value);

int32_t readInteger(const PListElem& value)
{
    // The element kind is not checked: iTunes writes a few numbers as text.
    return readIntegerText(value.text());
}

// Year, month and day of an ISO date ("2009-03-15T23:30:00Z"); the time of
// day and the zone are not kept. A missing or non-numeric piece reads 0,
// which the date setters turn into "no date".
void readDate(const PListElem& value, int32_t& day, int32_t& month, int32_t& year)
{
    if (value.type() != PL_DATE) throw ITunesImportException("type mismatch: expected date");
    const std::string text = Hcy::GP::toUtf8(value.text());
    int32_t pieces[3] = {0, 0, 0};
    size_t found = 0;
    size_t pos = 0;
    while (found < 3 && pos < text.size()) {
        size_t end = text.find_first_of("-T:Z", pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) pieces[found++] = readIntegerText(Hcy::GP::toWideString(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    year = pieces[0];
    month = pieces[1];
    day = pieces[2];
}

// The location of a file URL; empty (ignored by setLocation) when the text
// is no local file URL.
FileName readLocation(const PListElem& value)
{
    FileName name;
    std::string url;
    if (!Hcy::GP::assignUrlText(value.text(), url)) return FileName();
    if (!Hcy::GP::fileNameFromFileUrl(url, name)) return FileName();
    return name;
}

// Keys are applied in the map's order (UTF-16 code units): "Location" comes
// before "Name", so a track's own name replaces the file name that
// setLocation gives an untitled entry.
std::map<String, TrackSetter> buildTrackKeyTable()
{
    std::map<String, TrackSetter> table;
    table[u"Album"] = [](ContentEntryTrack& t, const PListElem& v) { t.setAlbum(v.text()); };
    table[u"Artist"] = [](ContentEntryTrack& t, const PListElem& v) { t.setArtist(v.text()); };
    table[u"BPM"] = [](ContentEntryTrack& t, const PListElem& v) {
        t.setAttr24Float(static_cast<float>(readInteger(v)));
        t.setUnitFloat(1.0f);
    };
    table[u"Bit Rate"] = [](ContentEntryTrack& t, const PListElem& v) {
        t.setBitrate(static_cast<int32_t>(static_cast<uint32_t>(readInteger(v)) * 1000u));
    };
    table[u"Comments"] = [](ContentEntryTrack& t, const PListElem& v) { t.setComment(v.text()); };
    table[u"Date Added"] = [](ContentEntryTrack& t, const PListElem& v) {
        int32_t day, month, year;
        readDate(v, day, month, year);
        t.setImportDate(day, month, year);
    };
    table[u"Genre"] = [](ContentEntryTrack& t, const PListElem& v) { t.setGenre(v.text()); };
    table[u"Location"] = [](ContentEntryTrack& t, const PListElem& v) { t.setLocation(readLocation(v), String()); };
    table[u"Name"] = [](ContentEntryTrack& t, const PListElem& v) { t.setTitle(v.text()); };
    table[u"Play Date UTC"] = [](ContentEntryTrack& t, const PListElem& v) {
        int32_t day, month, year;
        readDate(v, day, month, year);
        t.setLastPlayed(day, month, year);
    };
    table[u"Rating"] = [](ContentEntryTrack& t, const PListElem& v) {
        t.setRanking(static_cast<int32_t>(static_cast<int64_t>(readInteger(v)) * 255 / 100));
    };
    table[u"Total Time"] = [](ContentEntryTrack& t, const PListElem& v) {
        t.setPlayTime(static_cast<int32_t>((static_cast<int64_t>(readInteger(v)) + 500) / 1000));
    };
    table[u"Track Number"] = [](ContentEntryTrack& t, const PListElem& v) { t.setTrackNumber(readInteger(v)); };
    return table;
}

bool isMovie(const ITrack& track)
{
    SmartPtr<PListElem> movie = track.find(u"Movie");
    return movie && movie->type() == PL_TRUE;
}

void logImportException(const std::exception& e)
{
    writeLog(kLogWarning, formatText(u"exception during ITunes import: %1%", Hcy::GP::toWideString(e.what())));
}

} // namespace

bool ITunesImportData::importITunesXml(const FileName& libraryFile, IAppBase* owner, const QueryFlag* abortFlag)
{
    ITunesLibImport handler(abortFlag);
    try {
        parseITunesLibrary(libraryFile, handler);
    } catch (const AbortException&) {
        // What was read before the abort is imported like a whole library.
        writeLog(kLogTrace, std::string_view("ITunes import aborted by user"));
    } catch (const ITunesImportException& e) {
        logImportException(e);
        return false;
    } catch (...) {
        writeLog(kLogWarning, std::string_view("unknown exception during ITunes import"));
        return false;
    }

    try {
        const std::map<String, TrackSetter> keyTable = buildTrackKeyTable();
        if (SmartPtr<ITrackList> trackList = handler.tracks()) {
            for (const auto& [id, track] : trackList->tracks) {
                if (!track || isMovie(*track)) continue;
                SmartPtr<ContentEntry> made;
                createContentEntryOfKind(made, owner, ContentEntryTypeTrack, nullptr, FileName());
                SmartPtr<ContentEntryTrack> entry = made ? made->asTrack() : nullptr;
                if (!entry) continue;
                for (const auto& [key, setter] : keyTable)
                    if (SmartPtr<PListElem> value = track->find(key)) setter(*entry, *value);
                // Only a whole entry is stored: one whose keys fail is released.
                tracks[id] = entry;
            }
        }
        if (SmartPtr<IPlayListArray> playlistArray = handler.playlists()) {
            for (const SmartPtr<IPlayList>& list : playlistArray->items) {
                if (!list || !list->items || list->items->trackIds.empty()) continue;
                ITunesPlaylistRecord record(list->name ? list->name->text() : String());
                record.persistentId = list->persistentId ? list->persistentId->text() : String();
                record.parentPersistentId = list->parentPersistentId ? list->parentPersistentId->text() : String();
                record.trackIds = list->items->trackIds;
                record.smart = list->smartInfo && !list->smartInfo->text().empty();
                playlists.push_back(std::move(record));
            }
        }
    } catch (const ITunesImportException& e) {
        logImportException(e);
        return false;
    }
    return finishImport();
}
