#include "Base/Database/CollectionTableSet.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <string_view>
#include <thread>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/DatabaseTableTime.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/Log.h"

using Hcy::GP::String;

namespace {

// Table indexes by what they hold.
enum TableIndex : int32_t {
    kArtist = 0,
    kTitle = 1,
    kRelease = 2,
    kLabel = 3,
    kGenre = 4,
    kKeyText = 5,
    kComment = 6,
    kComment2 = 7,
    kKeyLyrics = 8,
    kRemixer = 9,
    kProducer = 10,
    kMix = 11,
    kCatalogNo = 12,
    kCoverArtId = 15,
    kPath = 21,
    kTrackType = 22,
    kImportDate = 23,
    kReleaseDate = 24,
    kPlayTime = 26,
    kBitrate = 27,
    kTrackNumber = 28,
    kPlayCount = 30,
    kRanking = 31,
    kPlayStateWord = 32,
    kEntryFlagsWord = 35,
    kTrackFlagsWord = 36,
    kLastPlayed = 37,
    kPlayed = 38,
    kPresence = 39,
    kBpm = 41,
    kAnalysed = 46,
    kBpmUnlocked = 47,
};

// The text tables a search of every field visits.
constexpr int32_t kAnyFieldTextTables[] = {kArtist,    kTitle,     kRelease,  kLabel, kGenre,     kComment,  kComment2,
                                           kKeyLyrics, kRemixer,   kProducer, kMix,   kCatalogNo, kTrackType};

// The table a search field reads; -1 for field 0, the numeric fields and the
// key field, which are dispatched on their own.
constexpr int32_t kTextTableOfField[kSearchFieldCount] = {
    -1,         // 0 all fields
    kArtist,    // 1
    -1,         // 2 bit rate
    -1,         // 3 BPM
    kCatalogNo, // 4
    kComment,   // 5
    kComment2,  // 6
    kPath,      // 7
    kGenre,     // 8
    kKeyLyrics, // 9
    kLabel,     // 10
    kMix,       // 11
    kProducer,  // 12
    kRelease,   // 13
    kRemixer,   // 14
    kTitle,     // 15
    kTrackType, // 16
    -1,         // 17 key table
};

// The table of each list column id, 0..34; -1 for columns that sort by
// nothing.
constexpr int32_t kTableOfColumn[] = {
    -1,           // 0
    -1,           // 1 "#"
    kTitle,       // 2
    kArtist,      // 3
    kPlayTime,    // 4
    kBpm,         // 5
    kTrackNumber, // 6
    kRelease,     // 7
    kLabel,       // 8
    kGenre,       // 9
    kKeyText,     // 10
    kComment,     // 11
    kKeyLyrics,   // 12
    kComment2,    // 13
    kPath,        // 14
    kAnalysed,    // 15
    kRemixer,     // 16
    kProducer,    // 17
    kMix,         // 18
    kCatalogNo,   // 19
    kReleaseDate, // 20
    kBitrate,     // 21
    kRanking,     // 22
    kPlayCount,   // 23
    -1,           // 24
    kCoverArtId,  // 25
    kLastPlayed,  // 26
    kImportDate,  // 27
    -1,           // 28 "Starttime"
    -1,           // 29 "Duration"
    -1,           // 30 "Deck"
    -1,           // 31 "Progress"
    kPlayed,      // 32
    kBpmUnlocked, // 33
    kPresence,    // 34
};
// Columns whose sort ignores the direction: they always sort ascending.
constexpr int32_t kFirstAlwaysAscendingColumn = 32;

} // namespace

struct CollectionTableSet::DateTimeTables {
    DatabaseTableIndexedMap<boost::posix_time::ptime> table[kIndexedTables - kFirstDateTime];
};

// ---- CollectionIndexedTable ----------------------------------------------------

namespace {

template <class Visit>
auto visitTable(CollectionIndexedTable::Kind kind, void* table, Visit&& visit)
{
    switch (kind) {
    case CollectionIndexedTable::Text: return visit(*static_cast<CollectionTextTable*>(table));
    case CollectionIndexedTable::Integer: return visit(*static_cast<CollectionIntegerTable*>(table));
    case CollectionIndexedTable::Float: return visit(*static_cast<CollectionFloatTable*>(table));
    case CollectionIndexedTable::Bool: return visit(*static_cast<CollectionBoolTable*>(table));
    case CollectionIndexedTable::DateTime:
        return visit(*static_cast<DatabaseTableIndexedMap<boost::posix_time::ptime>*>(table));
    default: return decltype(visit(*static_cast<CollectionTextTable*>(table)))();
    }
}

} // namespace

int32_t CollectionIndexedTable::countValues() const
{
    return visitTable(m_kind, m_table, [](const auto& t) { return t.countValues(); });
}

bool CollectionIndexedTable::takeChanged() const
{
    return visitTable(m_kind, m_table, [](auto& t) { return t.takeChanged(); });
}

bool CollectionIndexedTable::contains(uint32_t id) const
{
    return visitTable(m_kind, m_table, [id](const auto& t) { return t.contains(id); });
}

// ---- CollectionTableSet ----------------------------------------------------------

CollectionTableSet::CollectionTableSet(IAppBase* engine)
    : m_engine(engine), m_dateTimes(std::make_unique<DateTimeTables>())
{
    // The paths are the location registry's texts, kept for the whole run:
    // the path table reads them there instead of holding a second copy.
    m_text[kPath].borrowTexts();
    // The titles, one a track, are the tracks' own texts, held by reference.
    m_text[kTitle].borrowTexts();
}

CollectionTableSet::~CollectionTableSet() = default;

CollectionIndexedTable CollectionTableSet::indexedTable(int32_t k)
{
    if (k < 0 || k >= kIndexedTables) return {};
    if (k < kFirstInteger) return {CollectionIndexedTable::Text, &m_text[k]};
    if (k < kFirstFloat) return {CollectionIndexedTable::Integer, &m_integer[k - kFirstInteger]};
    if (k < kFirstBool) return {CollectionIndexedTable::Float, &m_float[k - kFirstFloat]};
    if (k < kFirstDateTime) return {CollectionIndexedTable::Bool, &m_bool[k - kFirstBool]};
    return {CollectionIndexedTable::DateTime, &m_dateTimes->table[k - kFirstDateTime]};
}

CollectionTextTable* CollectionTableSet::textTable(int32_t k)
{
    return k >= 0 && k < kTextTables ? &m_text[k] : nullptr;
}

const CollectionTextTable* CollectionTableSet::textTable(int32_t k) const
{
    return k >= 0 && k < kTextTables ? &m_text[k] : nullptr;
}

CollectionTableSet::Reference CollectionTableSet::referenceOf(const ContentEntryTrack& track) const
{
    // Whether a track has been played and whether its tempo is locked are
    // the main collection's to say: a track shown in another collection
    // (an import, a playlist file) takes them from the main collection's
    // copy when there is one.
    SmartPtr<ContentEntryTrack> mainCopy;
    if (SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine))
        if (SmartPtr<ContentEntry> found = main->lookupEntry(track.getLocationId())) found->toTrack(mainCopy);
    const ContentEntryTrack& reference = mainCopy ? *mainCopy : track;
    Reference out;
    out.played = (reference.getPlayStateFlags() & ContentEntryTrack::kPlayStatePlayed) != 0;
    out.bpmUnlocked = !reference.isBpmLocked();
    return out;
}

void CollectionTableSet::indexEntry(const ContentEntryTrack& track)
{
    const Reference reference = referenceOf(track);
    for (int32_t part = 0; part < kIndexParts; ++part) indexPart(part, track, reference);
}

namespace {

// The text of text table k (the track's own text, not a copy), or null for
// the track kind, which is no stored text.
const String* indexedText(int32_t k, const ContentEntryTrack& track)
{
    switch (k) {
    case kArtist: return &track.getArtist();
    case kTitle: return &track.getTitle();
    case kRelease: return &track.getAlbum();
    case kLabel: return &track.getLabel();
    case kGenre: return &track.getGenre();
    case kKeyText: return &track.getTextAttribute(kAttrKey);
    case kComment: return &track.getComment();
    case kComment2: return &track.getRating();
    case kKeyLyrics: return &track.getKeyLyrics();
    case kRemixer: return &track.getRemixer();
    case kProducer: return &track.getProducer();
    case kMix: return &track.getMix();
    case kCatalogNo: return &track.getCatalogNumber();
    case kCoverArtId: return &track.getCoverArtId();
    default: return nullptr;
    }
}

constexpr int32_t kIndexedTexts[] = {
    kArtist, kTitle, kRelease, kLabel, kGenre, kKeyText, kComment, kComment2,
    kKeyLyrics, kRemixer, kProducer, kMix, kCatalogNo, kCoverArtId, kPath, kTrackType,
};
constexpr int32_t kIndexedTextCount = int32_t(std::size(kIndexedTexts));

// The tracks a run of a table's write lock covers during a bulk pass: long
// enough that the lock costs nothing per track, short enough that a reader
// of the table waits a fraction of a millisecond.
constexpr size_t kIndexRun = 256;

} // namespace

void CollectionTableSet::indexPart(int32_t part, const ContentEntryTrack& track, Reference reference)
{
    const uint32_t id = track.getLocationId();
    if (part < kIndexedTextCount) {
        const int32_t k = kIndexedTexts[part];
        if (k == kPath) // the registry's text, borrowed: no FileName is built for it
            m_text[k].setBorrowed(id, track.getLocationPath());
        else if (k == kTitle)
            m_text[k].setHeld(id, track.getTitleHolder());
        else if (const String* text = indexedText(k, track))
            m_text[k].set(id, *text);
        else
            m_text[k].set(id, String(track.getTrackTypeText()));
        return;
    }
    if (part == kIndexedTextCount) {
        const auto integer = [this, id](int32_t k, int32_t value) { m_integer[k - kFirstInteger].set(id, value); };
        integer(kImportDate, track.getImportDatePacked());
        integer(kReleaseDate, track.getReleaseDatePacked());
        integer(kPlayTime, track.getPlayTime());
        integer(kBitrate, track.getBitrate() / 1000);
        integer(kTrackNumber, track.getTrackNumber());
        integer(kPlayCount, track.getPlayCount());
        integer(kRanking, track.getRanking());
        integer(kPlayStateWord, int32_t(track.getPlayStateFlags()));
        integer(kEntryFlagsWord, int32_t(track.getEntryFlags()));
        integer(kTrackFlagsWord, int32_t(track.getFlags()));
        integer(kLastPlayed, track.getLastPlayedPacked());
        integer(kPlayed, reference.played ? 1 : 2);
        integer(kPresence, !track.isVerified() ? 2 : track.isPresent() ? 1 : 0);
        return;
    }
    m_float[kBpm - kFirstFloat].set(id, track.getBpm());
    m_bool[kAnalysed - kFirstBool].set(id, track.hasStripeAndTransients());
    m_bool[kBpmUnlocked - kFirstBool].set(id, reference.bpmUnlocked);
    if (isKeyIndexing() && !track.getAudioId().isNull()) {
        String key;
        track.getAudioId().toString(key);
        m_keys.set(id, key);
    }
}

void CollectionTableSet::indexRun(int32_t part, const std::vector<const ContentEntryTrack*>& tracks,
                                  const std::vector<Reference>& references, size_t begin, size_t end)
{
    // Each table in turn over the run: the tables of a part are apart, so
    // only the order within each table counts, and that stays the tracks'.
    const auto run = [&](auto& table, const auto& valueOf) {
        table.setRun([&](const auto& put) {
            for (size_t i = begin; i < end; ++i) put(tracks[i]->getLocationId(), valueOf(*tracks[i], references[i]));
        });
    };
    if (part < kIndexedTextCount) {
        const int32_t k = kIndexedTexts[part];
        if (k == kPath) {
            // The registry's texts, read under its lock once for the run and
            // before the table's: no lock is taken inside another.
            std::vector<uint32_t> ids(end - begin);
            for (size_t i = begin; i < end; ++i) ids[i - begin] = tracks[i]->getLocationId();
            std::vector<std::u16string_view> paths;
            LocationRegistry::instance().getLocationPaths(ids, paths);
            // Viewed where the registry keeps them, as indexPart does.
            m_text[k].setBorrowedRun([&](const auto& put) {
                for (size_t i = 0; i < ids.size(); ++i) put(ids[i], paths[i]);
            });
        } else if (k == kTitle) {
            // Held by reference to each track's own text, as indexPart does.
            m_text[k].setHeldRun([&](const auto& put) {
                for (size_t i = begin; i < end; ++i) put(tracks[i]->getLocationId(), tracks[i]->getTitleHolder());
            });
        } else if (indexedText(k, *tracks[begin]))
            run(m_text[k], [k](const ContentEntryTrack& t, Reference) -> const String& { return *indexedText(k, t); });
        else
            run(m_text[k], [](const ContentEntryTrack& t, Reference) { return String(t.getTrackTypeText()); });
        return;
    }
    if (part == kIndexedTextCount) {
        const auto integer = [&](int32_t k, const auto& valueOf) { run(m_integer[k - kFirstInteger], valueOf); };
        using T = const ContentEntryTrack&;
        using R = Reference;
        integer(kImportDate, [](T t, R) { return t.getImportDatePacked(); });
        integer(kReleaseDate, [](T t, R) { return t.getReleaseDatePacked(); });
        integer(kPlayTime, [](T t, R) { return t.getPlayTime(); });
        integer(kBitrate, [](T t, R) { return t.getBitrate() / 1000; });
        integer(kTrackNumber, [](T t, R) { return t.getTrackNumber(); });
        integer(kPlayCount, [](T t, R) { return t.getPlayCount(); });
        integer(kRanking, [](T t, R) { return t.getRanking(); });
        integer(kPlayStateWord, [](T t, R) { return int32_t(t.getPlayStateFlags()); });
        integer(kEntryFlagsWord, [](T t, R) { return int32_t(t.getEntryFlags()); });
        integer(kTrackFlagsWord, [](T t, R) { return int32_t(t.getFlags()); });
        integer(kLastPlayed, [](T t, R) { return t.getLastPlayedPacked(); });
        integer(kPlayed, [](T, R r) { return r.played ? 1 : 2; });
        integer(kPresence, [](T t, R) { return !t.isVerified() ? 2 : t.isPresent() ? 1 : 0; });
        return;
    }
    run(m_float[kBpm - kFirstFloat], [](const ContentEntryTrack& t, Reference) { return t.getBpm(); });
    run(m_bool[kAnalysed - kFirstBool], [](const ContentEntryTrack& t, Reference) { return t.hasStripeAndTransients(); });
    run(m_bool[kBpmUnlocked - kFirstBool], [](const ContentEntryTrack&, Reference r) { return r.bpmUnlocked; });
    if (!isKeyIndexing()) return;
    m_keys.setRun([&](const auto& put) {
        String key;
        for (size_t i = begin; i < end; ++i) {
            const ContentEntryTrack& t = *tracks[i];
            if (t.getAudioId().isNull()) continue;
            t.getAudioId().toString(key);
            put(t.getLocationId(), key);
        }
    });
}

void CollectionTableSet::indexEntries(const std::vector<const ContentEntryTrack*>& tracks,
                                      const std::vector<Reference>& references, int32_t threads, bool endBulk)
{
    if (!SORVANE_RTCHECK(tracks.size() == references.size())) return;
    static_assert(kIndexParts == kIndexedTextCount + 2, "every table belongs to one part");
    // The text tables first: they are the dearest (their values are ordered
    // by collation keys), so the parts end about together.
    std::atomic<int32_t> next{0};
    // A helper's failure (memory) is the read's, as it would be on the
    // reading thread: the first one is thrown there once all have ended.
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (int32_t part = next.fetch_add(1); part < kIndexParts; part = next.fetch_add(1)) {
                for (size_t begin = 0; begin < tracks.size(); begin += kIndexRun)
                    indexRun(part, tracks, references, begin, std::min(tracks.size(), begin + kIndexRun));
                if (endBulk && part < kIndexedTextCount) m_text[kIndexedTexts[part]].endBulk();
            }
        } catch (...) {
            // The other parts stop at their next look.
            next.store(kIndexParts);
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    const int32_t helperCount = std::clamp(threads, 1, kIndexParts) - 1;
    for (int32_t n = 0; n < helperCount; ++n) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread to be had: the parts left are this thread's.
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
    // The text tables no part indexes end their bulk too.
    if (endBulk) endBulkIndexing();
}

void CollectionTableSet::beginBulkIndexing()
{
    for (auto& t : m_text) t.beginBulk();
}

void CollectionTableSet::endBulkIndexing()
{
    for (auto& t : m_text) t.endBulk();
    // The number tables defer nothing, but their id lists give back the
    // room they doubled into as the read filled them.
    for (auto& t : m_integer) t.endBulk();
    for (auto& t : m_float) t.endBulk();
    for (auto& t : m_bool) t.endBulk();
}

void CollectionTableSet::removeEntry(uint32_t id)
{
    m_kinds.remove(id);
    m_cues.remove(id);
    for (auto& t : m_text) t.remove(id);
    for (auto& t : m_integer) t.remove(id);
    for (auto& t : m_float) t.remove(id);
    for (auto& t : m_dateTimes->table) t.remove(id);
}

void CollectionTableSet::reset()
{
    m_cues.clear();
    m_kinds.clear();
    for (auto& t : m_text) t.clear();
    for (auto& t : m_integer) t.clear();
    for (auto& t : m_float) t.clear();
    for (auto& t : m_dateTimes->table) t.clear();
}

void CollectionTableSet::searchText(int32_t k, const SearchExpression& node, int32_t op, IdBitSet& ids) const
{
    m_text[k].searchText(node.getText(), op, ids);
}

void CollectionTableSet::searchAnyField(const SearchExpression& node, int32_t op, IdBitSet& ids) const
{
    if (node.getValueMode() == SearchExpression::ValueText)
        for (int32_t k : kAnyFieldTextTables) searchText(k, node, op, ids);
    const SearchExpression::NumericReading reading = node.numericReading(op);
    if (reading.numeric) {
        m_integer[kBitrate - kFirstInteger].searchNumber(reading.number, reading.op, ids);
        m_float[kBpm - kFirstFloat].searchNumber(reading.number, reading.op, ids);
    }
}

bool CollectionTableSet::evaluatesLikeTracks(const SearchExpression& first) const
{
    for (const SearchExpression* node = &first; node; node = node->getNext()) {
        if (node->getField() == SearchId && !isKeyIndexing()) return false;
        // A track answers no match at all for a chain with a bad connective;
        // the tables answer what they found up to it.
        const int32_t connective = node->getConnective();
        if (node->getNext() && connective != SearchExpression::And && connective != SearchExpression::Or)
            return false;
    }
    return true;
}

void CollectionTableSet::searchNode(const SearchExpression& node, IdBitSet& ids) const
{
    const SearchExpression::NumericReading reading = node.numericReading();
    const int32_t field = node.getField();
    switch (field) {
    case SearchAll: {
        if (node.getOperator() != SearchExpression::OpNotEqual) {
            searchAnyField(node, node.getOperator(), ids);
            return;
        }
        // Every indexed track has a track type: the tracks none of whose
        // fields equals the value.
        IdBitSet equal, others;
        searchAnyField(node, SearchExpression::OpEqual, equal);
        m_text[kTrackType].collectIds(others);
        others.subtract(equal);
        ids.unite(others);
        return;
    }
    case SearchBitrate: m_integer[kBitrate - kFirstInteger].searchNumber(reading.number, reading.op, ids); return;
    case SearchBpm: m_float[kBpm - kFirstFloat].searchNumber(reading.number, reading.op, ids); return;
    case SearchId: m_keys.searchText(node.getText(), node.getOperator(), ids); return;
    default:
        if (field > 0 && field < kSearchFieldCount && kTextTableOfField[field] >= 0)
            searchText(kTextTableOfField[field], node, node.getOperator(), ids);
        return;
    }
}

namespace {

void addAscending(const IdBitSet& from, std::set<uint32_t>& into)
{
    auto hint = into.end();
    from.forEach([&](uint32_t id) {
        hint = into.insert(hint, id);
        ++hint;
    });
}

} // namespace

void CollectionTableSet::searchNode(const SearchExpression& node, std::set<uint32_t>& ids) const
{
    IdBitSet found;
    searchNode(node, found);
    addAscending(found, ids);
}

void CollectionTableSet::evaluate(const SearchExpression& first, IdBitSet& ids) const
{
    searchNode(first, ids);
    for (const SearchExpression* before = &first; const SearchExpression* node = before->getNext(); before = node) {
        switch (before->getConnective()) {
        case SearchExpression::Or: searchNode(*node, ids); break;
        case SearchExpression::And: {
            IdBitSet next;
            searchNode(*node, next);
            ids.intersectWith(next);
            break;
        }
        default: return;
        }
    }
}

void CollectionTableSet::evaluate(const SearchExpression& first, std::set<uint32_t>& ids) const
{
    IdBitSet found;
    evaluate(first, found);
    addAscending(found, ids);
}

void CollectionTableSet::evaluate(const SearchExpression& first, std::vector<uint32_t>& ids) const
{
    IdBitSet found;
    evaluate(first, found);
    ids.clear();
    ids.reserve(found.count());
    found.forEach([&](uint32_t id) { ids.push_back(id); });
}

void CollectionTableSet::filterRows(ContentList& list, const std::vector<uint32_t>& rowIds,
                                    std::vector<uint32_t>& rows, std::vector<uint32_t>* failedRows) const
{
    const SearchExpression& filter = list.getFilterExpression();
    const uint32_t count = uint32_t(rowIds.size());
    if (filter.isMatchAll()) {
        rows.reserve(rows.size() + count);
        for (uint32_t row = 0; row < count; ++row) rows.push_back(row);
        return;
    }
    IdBitSet ids;
    evaluate(filter, ids);
    rows.reserve(rows.size() + ids.count());
    for (uint32_t row = 0; row < count; ++row) {
        if (ids.contains(rowIds[row])) rows.push_back(row);
        else if (!list.isSelected(int32_t(row))) continue;
        else if (failedRows) failedRows->push_back(row);
        else list.setSelected(int32_t(row), false);
    }
}

void CollectionTableSet::filterRowIds(const SearchExpression& filter, const std::vector<uint32_t>& rowIds,
                                      const std::vector<uint32_t>& selectedRows, std::vector<uint32_t>& rows,
                                      std::vector<uint32_t>& failedRows) const
{
    const uint32_t count = uint32_t(rowIds.size());
    rows.clear();
    if (filter.isMatchAll()) {
        rows.resize(count);
        for (uint32_t row = 0; row < count; ++row) rows[row] = row;
        return;
    }
    IdBitSet ids;
    evaluate(filter, ids);
    // Every row is written and the count moves on only for a passing one:
    // no branch to mispredict on a search that passes rows at random.
    rows.resize(count);
    const uint64_t* words = ids.words();
    const size_t wordCount = ids.wordCount();
    const uint32_t* id = rowIds.data();
    uint32_t* out = rows.data();
    size_t passing = 0;
    for (uint32_t row = 0; row < count; ++row) {
        const uint32_t word = id[row] >> 6;
        out[passing] = row;
        passing += word < wordCount ? size_t((words[word] >> (id[row] & 63)) & 1) : 0;
    }
    rows.resize(passing);
    for (uint32_t row : selectedRows)
        if (row < count && !ids.contains(rowIds[row])) failedRows.push_back(row);
}

int32_t CollectionTableSet::tableOfColumn(int32_t column)
{
    if (column < 0 || column >= int32_t(std::size(kTableOfColumn))) return -1;
    return kTableOfColumn[column];
}

void CollectionTableSet::sortRows(int32_t column, bool descending, const std::vector<uint32_t>& rowIds,
                                  std::vector<uint32_t>& rows) const
{
    const int32_t k = tableOfColumn(column);
    if (k < 0) return;
    const bool ascending = column >= kFirstAlwaysAscendingColumn || !descending;
    if (k < kFirstInteger) m_text[k].sortPositions(rowIds, rows, ascending);
    else if (k < kFirstFloat) m_integer[k - kFirstInteger].sortPositions(rowIds, rows, ascending);
    else if (k < kFirstBool) m_float[k - kFirstFloat].sortPositions(rowIds, rows, ascending);
    else if (k < kFirstDateTime) m_bool[k - kFirstBool].sortPositions(rowIds, rows, ascending);
}

void CollectionTableSet::filterAndSort(ContentList& list, const std::vector<uint32_t>& rowIds,
                                       std::vector<uint32_t>& rows, const QueryFlag* abort,
                                       std::vector<uint32_t>* failedRows) const
{
    const auto aborted = [abort] { return abort && abort->load(std::memory_order_acquire) != 0; };
    rows.clear();
    if (!aborted()) filterRows(list, rowIds, rows, failedRows);
    for (const ListSortKey& key : list.getViewState().sortOrder) {
        if (aborted()) break;
        sortRows(key.column, key.direction != 0, rowIds, rows);
    }
}
