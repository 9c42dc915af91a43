#pragma once
// The sixteen sample slots of the four sample decks, numbered once for the
// decks, the sample-deck panels, the mixer and the controller modes. Slot
// index = 4 x sample deck + slot. Each sample deck takes the place of a
// host deck: sample decks 0 and 1 appear as decks C and D (hosts 2 and 3),
// 2 and 3 as A and B (hosts 0 and 1); a slot also loads from its host deck
// by default.
//
// Every lookup answers with a row of the table: an index that names no
// slot gets the first row, except findSlotRecordByDeck, which says "none".
// Constant data: any thread, the audio thread included.

#include <cstdint>

struct SampleSlotRecord {
    int32_t sampleDeck;      // 0..3
    int32_t slot;            // 0..3 within the sample deck
    int32_t sampleDeckAgain; // equal to sampleDeck in every row
    int32_t slotIndex;       // 0..15
    int32_t hostDeck;        // 2, 3, 0, 1 for sample decks 0..3
};

inline constexpr int32_t kSampleSlotCount = 16;
inline constexpr int32_t kSlotsPerSampleDeck = 4;
inline constexpr int32_t kSampleDeckCount = kSampleSlotCount / kSlotsPerSampleDeck;

// In slotIndex order.
extern const SampleSlotRecord sampleSlotTable[kSampleSlotCount];

// The first row whose slotIndex is `slotIndex`; the first row when none is.
const SampleSlotRecord& findSlotRecord(int32_t slotIndex);
// Row `row` for 0..15; the first row for any larger value.
const SampleSlotRecord& slotRecordAt(uint32_t row);
// The first row of that sample deck and slot, or null.
const SampleSlotRecord* findSlotRecordByDeck(int32_t sampleDeck, int32_t slot);
// findSlotRecordByDeck, or the first row when it finds none.
const SampleSlotRecord& findSlotRecordOrDefault(int32_t sampleDeck, int32_t slot);

// 0 for 1, else 1: flips a two-state slot setting (the play mode) and turns
// any value that is not "on" into "on".
constexpr int32_t toggleOneZero(int32_t value) { return value == 1 ? 0 : 1; }
