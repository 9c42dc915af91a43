#pragma once
// The play history as a list (kind 1, written "PROTOCOL"): beside each row
// one play record, index for index with the rows. Every insert, removal,
// move and clear of the rows does the same to the records, so a record lives
// and dies with its row. The play recorder (ContentListAccessorBase) appends
// rows and fills their records; the collection file brings saved ones.

#include <cstdint>
#include <vector>

#include "Base/Database/ContentList.h"

// When and how one row was played.
struct PlayRecord {
    float startTime = 0.0f;   // seconds since local midnight when the play began
    uint32_t date = 0;        // packed local date: day | month << 8 | year << 16; 0 none
    float duration = 0.0f;    // seconds; 0 when not known
    int32_t deck = -1;        // 0 deck A .. 3 deck D; -1 none
    uint8_t playedPublic = 0; // 1 when the track was played publicly
};

// What a snapshot's rows and records may be made in (see
// ContentList::snapshot).
struct ListSnapshotArrays {
    std::vector<ListEntryRecord> entries;
    std::vector<PlayRecord> records;
};

class ContentListHistory : public ContentList {
public:
    ContentListHistory(IAppBase* engine, const SmartPtr<ContentCollectionMgr>& manager, uint8_t creationFlag);
    ~ContentListHistory() override;

    int32_t getKind() const override { return ContentListTypeHistory; }
    bool hasPlayRecords() const override { return true; }
    bool cellDependsOnRow(int32_t column) const override;
    // The history columns: 0 played publicly ("yes"/"no"), 28 start (date
    // and time), 29 duration, 30 deck ("Deck A"..), 32 and 35 the sort keys
    // of the played-publicly column; every other column as any list.
    void cellValueOfEntry(const ContentEntry* entry, int32_t row, int32_t column,
                          Hcy::TKL::EditValue& value) const override;

    // The row operations, each with the same change to the records. A new
    // row gets the default record; a refused insert adds none.
    int32_t insertEntry(const SmartPtr<ContentEntry>& entry, int32_t row, bool updateCollection, bool unique,
                        ContentCollectionMgr::CommitHandle* commit, uint8_t commitFlags) override;
    bool removeEntriesAt(const std::set<int32_t>& rows) override;
    bool removeEntry(int32_t row) override;
    bool moveEntry(int32_t from, int32_t to) override;
    bool clear() override;

    // The records become [records[rows[0]], records[rows[1]], ...]. Nothing
    // unless the vector names one row for each record and every row is in
    // range.
    void reorderPlayRecords(const std::vector<int32_t>& rows) override;
    // The source's record at sourceRow onto this list's at row. Nothing for
    // a row out of range, no source, a source row out of the source's range
    // or a source that keeps no play records (not a history list).
    void copyPlayRecord(int32_t row, const ContentList* source, int32_t sourceRow) override;
    void insertLeadingPlayRecords(const ContentList* source, int32_t count, ListSnapshotArrays* arrays) override;
    void releaseArraysTo(ListSnapshotArrays& arrays) override;

    // False for a row out of range.
    bool setPlayRecord(int32_t row, float startTime, uint32_t date, float duration, int32_t deck,
                       uint8_t playedPublic);
    // False, the outputs untouched, for a row out of range.
    bool getPlayRecord(int32_t row, float& startTime, uint32_t& date, float& duration, int32_t& deck,
                       uint8_t& playedPublic) const;
    // The row's record; the default record for a row out of range.
    const PlayRecord& playRecordAt(int32_t row) const;
    size_t playRecordCount() const { return m_playRecords.size(); }

protected:
    void blockInserted(int32_t row, int32_t count) override;

private:
    bool hasRecord(int32_t row) const { return row >= 0 && size_t(row) < m_playRecords.size(); }

    std::vector<PlayRecord> m_playRecords;
};
