/*
 * Holds the constant table that ties sample deck, slot, running slot index and host deck together,
 * with the lookups over it. The searches scan from the top, and the fallback row 0 is also the
 * genuine match for slot index 0, so callers cannot tell the two apart.
 */
#include "Base/Audio/Effects/SampleSlotTable.h"

const SampleSlotRecord sampleSlotTable[kSampleSlotCount] = {
    {0, 0, 0, 0, 2},  {0, 1, 0, 1, 2},  {0, 2, 0, 2, 2},  {0, 3, 0, 3, 2},
    {1, 0, 1, 4, 3},  {1, 1, 1, 5, 3},  {1, 2, 1, 6, 3},  {1, 3, 1, 7, 3},
    {2, 0, 2, 8, 0},  {2, 1, 2, 9, 0},  {2, 2, 2, 10, 0}, {2, 3, 2, 11, 0},
    {3, 0, 3, 12, 1}, {3, 1, 3, 13, 1}, {3, 2, 3, 14, 1}, {3, 3, 3, 15, 1},
};

const SampleSlotRecord& findSlotRecord(int32_t slotIndex)
{
    for (const SampleSlotRecord& record : sampleSlotTable)
        if (record.slotIndex == slotIndex) return record;
    return sampleSlotTable[0];
}

const SampleSlotRecord& slotRecordAt(uint32_t row)
{
    // A negative index converted to unsigned becomes huge and so gets row 0 as well.
    return row < uint32_t(kSampleSlotCount) ? sampleSlotTable[row] : sampleSlotTable[0];
}

const SampleSlotRecord* findSlotRecordByDeck(int32_t sampleDeck, int32_t slot)
{
    for (const SampleSlotRecord& record : sampleSlotTable)
        if (record.sampleDeck == sampleDeck && record.slot == slot) return &record;
    return nullptr;
}

const SampleSlotRecord& findSlotRecordOrDefault(int32_t sampleDeck, int32_t slot)
{
    const SampleSlotRecord* record = findSlotRecordByDeck(sampleDeck, slot);
    return record ? *record : sampleSlotTable[0];
}
