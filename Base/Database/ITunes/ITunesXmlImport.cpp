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
#include <set>
#include <string>

using Hcy::GP::FileName;
using Hcy::GP::String;
using namespace ITunesSAX;

namespace {

using TrackSetter = void (*)(ContentEntryTrack& track, const PListElem& value, ITunesImportReport& report);

int32_t readInteger(const PListElem& value)
{
    // The element kind is not checked: iTunes writes a few numbers as text.
    return readIntegerText(value.text());
}

// The number under a key when it lies in [least, most], which every key
// below chooses so that its conversion stays inside the attribute it sets.
// A library is outside input: a number beyond that range (a rating of
// 2,000,000,000 would wrap into a ranking of 805,032,704, a negative tempo
// would be stored as a sure one) sets nothing and is counted. A text too
// large for 32 bits reads as the largest number and is refused alike.
bool readInRange(const PListElem& value, int64_t least, int64_t most, ITunesImportReport& report, int32_t& out)
{
    const int32_t number = readInteger(value);
    if (number < least || number > most || number == INT32_MAX || number == INT32_MIN) {
        ++report.valuesOutOfRange;
        return false;
    }
    out = number;
    return true;
}

// The tempos iTunes lets a user type.
constexpr int64_t kMostBpm = 999;
// "Rating" is a percentage: 0..100 maps onto the ranking's 0..255.
constexpr int64_t kMostRating = 100;
// "Bit Rate" is in kbit/s and the attribute holds bit/s in 32 bits.
constexpr int64_t kMostKilobits = INT32_MAX / 1000;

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
    table[u"Album"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) { t.setAlbum(v.text()); };
    table[u"Artist"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) { t.setArtist(v.text()); };
    table[u"BPM"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport& r) {
        int32_t bpm = 0;
        if (!readInRange(v, 0, kMostBpm, r, bpm)) return;
        t.setAttr24Float(static_cast<float>(bpm));
        t.setUnitFloat(1.0f);
    };
    table[u"Bit Rate"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport& r) {
        int32_t kilobits = 0;
        if (readInRange(v, 0, kMostKilobits, r, kilobits)) t.setBitrate(kilobits * 1000);
    };
    table[u"Comments"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) {
        t.setComment(v.text());
    };
    table[u"Date Added"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) {
        int32_t day, month, year;
        readDate(v, day, month, year);
        t.setImportDate(day, month, year);
    };
    table[u"Genre"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) { t.setGenre(v.text()); };
    table[u"Location"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) {
        t.setLocation(readLocation(v), String());
    };
    table[u"Name"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) { t.setTitle(v.text()); };
    table[u"Play Date UTC"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport&) {
        int32_t day, month, year;
        readDate(v, day, month, year);
        t.setLastPlayed(day, month, year);
    };
    table[u"Rating"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport& r) {
        int32_t rating = 0;
        if (readInRange(v, 0, kMostRating, r, rating)) t.setRanking(rating * 255 / 100);
    };
    table[u"Total Time"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport& r) {
        int32_t milliseconds = 0;
        if (readInRange(v, 0, INT32_MAX, r, milliseconds))
            t.setPlayTime(static_cast<int32_t>((static_cast<int64_t>(milliseconds) + 500) / 1000));
    };
    table[u"Track Number"] = [](ContentEntryTrack& t, const PListElem& v, ITunesImportReport& r) {
        int32_t number = 0;
        if (readInRange(v, 0, INT32_MAX, r, number)) t.setTrackNumber(number);
    };
    return table;
}

const std::map<String, TrackSetter>& trackKeyTable()
{
    static const std::map<String, TrackSetter> table = buildTrackKeyTable();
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

namespace ITunesSAX {

bool isTrackKeyRead(const String& key)
{
    return key == u"Movie" || trackKeyTable().count(key) != 0;
}

} // namespace ITunesSAX

bool ITunesImportData::importITunesXml(const FileName& libraryFile, IAppBase* owner, const QueryFlag* abortFlag)
{
    report = ITunesImportReport();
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
        const std::map<String, TrackSetter>& keyTable = trackKeyTable();
        if (SmartPtr<ITrackList> trackList = handler.tracks()) {
            for (const auto& [id, track] : trackList->tracks) {
                if (!track || isMovie(*track)) continue;
                SmartPtr<ContentEntry> made;
                createContentEntryOfKind(made, owner, ContentEntryTypeTrack, nullptr, FileName());
                SmartPtr<ContentEntryTrack> entry = made ? made->asTrack() : nullptr;
                if (!entry) continue;
                for (const auto& [key, setter] : keyTable)
                    if (SmartPtr<PListElem> value = track->find(key)) setter(*entry, *value, report);
                // Only a whole entry is stored: one whose keys fail is released.
                tracks[id] = entry;
            }
        }
        if (SmartPtr<IPlayListArray> playlistArray = handler.playlists()) {
            // A folder lists its children's tracks, but one whose children are
            // empty, or that an older iTunes wrote without items, lists none:
            // it is kept all the same, else its children would move to the top.
            std::set<String> parents;
            for (const SmartPtr<IPlayList>& list : playlistArray->items)
                if (list && list->parentPersistentId && !list->parentPersistentId->text().empty())
                    parents.insert(list->parentPersistentId->text());
            for (const SmartPtr<IPlayList>& list : playlistArray->items) {
                if (!list) continue;
                if (list->items) report.playlistItemsSkipped += list->items->skippedItems;
                const String persistentId = list->persistentId ? list->persistentId->text() : String();
                const bool folder = !persistentId.empty() && parents.count(persistentId) != 0;
                if (!folder && (!list->items || list->items->trackIds.empty())) continue;
                ITunesPlaylistRecord record(list->name ? list->name->text() : String());
                record.persistentId = persistentId;
                record.parentPersistentId = list->parentPersistentId ? list->parentPersistentId->text() : String();
                if (list->items) record.trackIds = list->items->trackIds;
                record.smart = list->smartInfo && !list->smartInfo->text().empty();
                playlists.push_back(std::move(record));
            }
        }
    } catch (const ITunesImportException& e) {
        logImportException(e);
        return false;
    }
    report.log();
    return finishImport();
}
