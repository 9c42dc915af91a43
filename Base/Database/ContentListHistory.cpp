/*
 * Keeps a play record beside each row of a list and turns those records into cell text. The row
 * operations run the base class's change and apply the same one to m_playRecords, so an index
 * means the same row in both. Records start as defaults and are filled later through
 * setPlayRecord, copyPlayRecord or a block copy from another history list. Reads go through
 * hasRecord, so a row without a record is refused or shown with default values.
 */
#include "Base/Database/ContentListHistory.h"

#include <algorithm>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/TrackAttributes.h"
#include "Base/Utils/FormatText.h"
#include "libs/tkl/EditValue.h"

using Hcy::GP::String;

namespace {

// History column ids of the list view.
constexpr int32_t kColumnPlayedPublic = 0;
constexpr int32_t kColumnStartTime = 28;
constexpr int32_t kColumnDuration = 29;
constexpr int32_t kColumnDeck = 30;
constexpr int32_t kColumnPlayedPublicKey = 32;
constexpr int32_t kColumnPlayedPublicKey2 = 35;

// playRecordAt returns this by reference for a row without a record, so it must outlive each call;
// a local there would dangle.
const PlayRecord kDefaultRecord{};

} // namespace

ContentListHistory::ContentListHistory(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager,
                                       uint8_t creationFlag)
    : ContentList(engine, manager, creationFlag)
{
}

ContentListHistory::~ContentListHistory() = default;

bool ContentListHistory::cellDependsOnRow(int32_t column) const
{
    // These columns are drawn from the row's record, not from the entry: one track listed on two
    // rows can show two start times.
    switch (column) {
    case kColumnPlayedPublic:
    case kColumnStartTime:
    case kColumnDuration:
    case kColumnDeck:
    case kColumnPlayedPublicKey:
    case kColumnPlayedPublicKey2: return true;
    default: return ContentList::cellDependsOnRow(column);
    }
}

void ContentListHistory::cellValueOfEntry(const ContentEntry* entry, int32_t row, int32_t column,
                                          Hcy::TKL::EditValue& value) const
{
    // The first switch only sorts out foreign columns, so the base class gets them before the
    // entry checks below and with the entry as passed, null included.
    switch (column) {
    case kColumnPlayedPublic:
    case kColumnStartTime:
    case kColumnDuration:
    case kColumnDeck:
    case kColumnPlayedPublicKey:
    case kColumnPlayedPublicKey2: break;
    default: ContentList::cellValueOfEntry(entry, row, column, value); return;
    }
    if (!entry) {
        value.setString(u"entry not found");
        return;
    }
    if (!entry->isType(ContentEntryTypeTrack)) {
        value.setString(u"entry not a track");
        return;
    }
    const PlayRecord& record = playRecordAt(row);
    switch (column) {
    case kColumnPlayedPublic: value.setString(record.playedPublic ? u"yes" : u"no"); return;
    case kColumnStartTime: {
        String date;
        // Date 0 means none and must not be unpacked as day 0 of month 0; the date text then stays
        // empty.
        if (record.date != 0) {
            const UnpackedDate d = unpackDate(int32_t(record.date));
            formatDate(d.day, d.month, d.year, date);
        }
        String time;
        formatDuration(record.startTime, time, true);
        value.setString(date + u" " + time);
        return;
    }
    case kColumnDuration: {
        String text;
        formatDuration(record.duration, text, false);
        value.setString(text);
        return;
    }
    case kColumnDeck:
        // The bounds keep the letter within A to P, and -1 (no deck) gives an empty cell. Deck 2
        // replaces the last character with 'A' + 2, giving "Deck C".
        if (record.deck >= 0 && record.deck <= 15) {
            String name(u"Deck A");
            name.back() = char16_t(u'A' + record.deck);
            value.setString(name);
        } else {
            value.setString(String());
        }
        return;
    // Columns 32 and 35 land here. The leading digit decides a text comparison, so publicly played
    // rows come first in ascending order.
    default: value.setString(record.playedPublic ? u"0_played_public" : u"1_not_played_public"); return;
    }
}

int32_t ContentListHistory::insertEntry(const SmartPtr<ContentEntry>& entry, int32_t row, bool updateCollection,
                                        bool unique, ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags)
{
    const int32_t added = ContentList::insertEntry(entry, row, updateCollection, unique, commit, commitFlags);
    // The row the base class returns is used, not the one asked for, and a negative result adds no
    // record. Capping at the record count turns a place past the end into an append.
    if (added >= 0) {
        const size_t at = std::min<size_t>(size_t(added), m_playRecords.size());
        m_playRecords.insert(m_playRecords.begin() + ptrdiff_t(at), kDefaultRecord);
    }
    return added;
}

// Opens a gap of count default records: with records A, B, C, row 1 and count 2 they become A,
// default, default, B, C.
void ContentListHistory::blockInserted(int32_t row, int32_t count)
{
    const size_t at = std::min<size_t>(size_t(row), m_playRecords.size());
    m_playRecords.insert(m_playRecords.begin() + ptrdiff_t(at), size_t(count), kDefaultRecord);
}

bool ContentListHistory::removeEntry(int32_t row)
{
    if (!ContentList::removeEntry(row)) return false;
    if (hasRecord(row)) m_playRecords.erase(m_playRecords.begin() + row);
    return true;
}

bool ContentListHistory::removeEntriesAt(const std::set<int32_t>& rows)
{
    // The records of the rows removed go, the others close up in order.
    size_t write = 0;
    // This has to run before the base class removes the rows, because rowCount() and the numbers
    // in the set refer to the old rows. Removing {1, 3} from A, B, C, D, E leaves A, C, E.
    for (size_t read = 0; read < m_playRecords.size(); ++read) {
        if (read < size_t(rowCount()) && rows.count(int32_t(read))) continue;
        m_playRecords[write++] = m_playRecords[read];
    }
    m_playRecords.resize(write);
    return ContentList::removeEntriesAt(rows);
}

bool ContentListHistory::moveEntry(int32_t from, int32_t to)
{
    if (!ContentList::moveEntry(from, to)) return false;
    if (from != to && hasRecord(from) && hasRecord(to)) {
        const PlayRecord kept = m_playRecords[size_t(from)];
        // The ranges overlap, so the copy direction matters: forward when closing up downwards,
        // backward when shifting up. Moving 1 to 3 turns A, B, C, D into A, C, D, B; moving 3 to 1
        // gives A, D, B, C.
        if (from < to)
            std::copy(m_playRecords.begin() + from + 1, m_playRecords.begin() + to + 1, m_playRecords.begin() + from);
        else
            std::copy_backward(m_playRecords.begin() + to, m_playRecords.begin() + from,
                               m_playRecords.begin() + from + 1);
        m_playRecords[size_t(to)] = kept;
    }
    return true;
}

bool ContentListHistory::clear()
{
    ContentList::clear();
    m_playRecords.clear();
    return true;
}

void ContentListHistory::reorderPlayRecords(const std::vector<int32_t>& rows)
{
    if (rows.size() != m_playRecords.size()) return;
    // Each index is checked before anything is built, so a bad one leaves the order untouched.
    // Rows {2, 0, 1} turn A, B, C into C, A, B.
    for (int32_t row : rows)
        if (!hasRecord(row)) return;
    std::vector<PlayRecord> reordered;
    reordered.reserve(rows.size());
    for (int32_t row : rows) reordered.push_back(m_playRecords[size_t(row)]);
    m_playRecords.swap(reordered);
    noteCollectionChange();
}

void ContentListHistory::copyPlayRecord(int32_t row, const ContentList* source, int32_t sourceRow)
{
    if (!hasRecord(row) || !source || sourceRow < 0 || sourceRow >= source->rowCount()) return;
    // The kind check is what makes the static_cast below valid.
    if (source->getKind() != ContentListTypeHistory) return;
    const auto* history = static_cast<const ContentListHistory*>(source);
    if (!history->hasRecord(sourceRow)) return;
    m_playRecords[size_t(row)] = history->m_playRecords[size_t(sourceRow)];
    noteCollectionChange();
}

void ContentListHistory::releaseArraysTo(ListSnapshotArrays& arrays)
{
    // Swapping and then clearing hands over the vector's allocated room without its records;
    // insertLeadingPlayRecords can take that room up again.
    arrays.records.swap(m_playRecords);
    arrays.records.clear();
    ContentList::releaseArraysTo(arrays);
}

void ContentListHistory::insertLeadingPlayRecords(const ContentList* source, int32_t count,
                                                  ListSnapshotArrays* arrays)
{
    // Taken only while this list has no records, since the swap and clear would otherwise drop
    // them.
    if (arrays && m_playRecords.empty()) {
        m_playRecords.swap(arrays->records);
        m_playRecords.clear();
    }
    if (!source || source->getKind() != ContentListTypeHistory)
        return ContentList::insertLeadingPlayRecords(source, count, arrays);
    // The source's records in one block, the rows it has none for default:
    // filling a long history's records and then copying them one by one
    // went over the whole block twice, with a virtual call a row.
    const std::vector<PlayRecord>& from = static_cast<const ContentListHistory*>(source)->m_playRecords;
    // A negative count becomes 0. With count 5 and a source of 3 records, 3 are copied and 2
    // defaults follow, ahead of the records already here.
    const size_t rows = size_t(std::max(count, 0));
    const size_t copied = std::min(rows, from.size());
    noteCollectionChange();
    m_playRecords.insert(m_playRecords.begin(), from.begin(), from.begin() + ptrdiff_t(copied));
    m_playRecords.insert(m_playRecords.begin() + ptrdiff_t(copied), rows - copied, kDefaultRecord);
}

bool ContentListHistory::setPlayRecord(int32_t row, float startTime, uint32_t date, float duration, int32_t deck,
                                       uint8_t playedPublic)
{
    if (!hasRecord(row)) return false;
    // The values are matched by position to PlayRecord's fields; exchanging its two float fields
    // would still compile but mix up start and duration.
    m_playRecords[size_t(row)] = PlayRecord{startTime, date, duration, deck, playedPublic};
    noteCollectionChange();
    return true;
}

bool ContentListHistory::getPlayRecord(int32_t row, float& startTime, uint32_t& date, float& duration, int32_t& deck,
                                       uint8_t& playedPublic) const
{
    if (!hasRecord(row)) return false;
    const PlayRecord& record = m_playRecords[size_t(row)];
    startTime = record.startTime;
    date = record.date;
    duration = record.duration;
    deck = record.deck;
    playedPublic = record.playedPublic;
    return true;
}

const PlayRecord& ContentListHistory::playRecordAt(int32_t row) const
{
    // The reference points into the vector, so it holds only until the records are next inserted,
    // removed or cleared.
    return hasRecord(row) ? m_playRecords[size_t(row)] : kDefaultRecord;
}
