/*
 * Checks the fixed table that ties each of 16 sample slots to its sample deck and host deck, and
 * the lookups into it. Lookup results are compared by address, so they must refer to the table's
 * own rows and not to equal copies. A small toggle helper is checked as well.
 */
#include "Base/Audio/Effects/SampleSlotTable.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

void expectRecord(const SampleSlotRecord& got, const SampleSlotRecord& want)
{
    EXPECT_EQ(got.sampleDeck, want.sampleDeck);
    EXPECT_EQ(got.slot, want.slot);
    EXPECT_EQ(got.sampleDeckAgain, want.sampleDeckAgain);
    EXPECT_EQ(got.slotIndex, want.slotIndex);
    EXPECT_EQ(got.hostDeck, want.hostDeck);
}

} // namespace

TEST(SampleSlotTable, RowsRunInSlotOrderWithTheirHostDecks)
{
    // Indexed by sample deck, with four slots to a deck: slot 7 is deck 1, slot 3, hosted by deck
    // 3.
    const int32_t hostOf[kSampleDeckCount] = {2, 3, 0, 1};
    for (int32_t i = 0; i < kSampleSlotCount; ++i) {
        SCOPED_TRACE(i);
        const int32_t deck = i / 4;
        expectRecord(sampleSlotTable[i], {deck, i % 4, deck, i, hostOf[deck]});
        // Every lookup of a slot that exists finds its own row.
        EXPECT_EQ(&findSlotRecord(i), &sampleSlotTable[i]);
        EXPECT_EQ(&slotRecordAt(uint32_t(i)), &sampleSlotTable[i]);
        EXPECT_EQ(findSlotRecordByDeck(deck, i % 4), &sampleSlotTable[i]);
        EXPECT_EQ(&findSlotRecordOrDefault(deck, i % 4), &sampleSlotTable[i]);
    }
}

TEST(SampleSlotTable, LookupsOutsideTheTableGiveTheFirstRowOrNone)
{
    expectRecord(findSlotRecord(7), {1, 3, 1, 7, 3});
    expectRecord(slotRecordAt(15), {3, 3, 3, 15, 1});
    for (int32_t absent : {16, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(&findSlotRecord(absent), &sampleSlotTable[0]) << absent;
    for (uint32_t absent : {16u, 0xFFFFFFFFu}) EXPECT_EQ(&slotRecordAt(absent), &sampleSlotTable[0]) << absent;

    const struct {
        int32_t deck, slot;
    } outside[] = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}};
    // Each coordinate is checked by itself: {0, 4} must not run on to row 4, which belongs to deck
    // 1.
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.deck << "/" << c.slot);
        EXPECT_EQ(findSlotRecordByDeck(c.deck, c.slot), nullptr);
        EXPECT_EQ(&findSlotRecordOrDefault(c.deck, c.slot), &sampleSlotTable[0]);
    }
}

TEST(SampleSlotTable, ToggleOneZeroTurnsOnlyOneOff)
{
    // Just 1 gives 0; the other inputs here give 1, negative ones included.
    const struct {
        int32_t in, out;
    } cases[] = {{0, 1}, {1, 0}, {2, 1}, {-1, 1}, {INT32_MAX, 1}};
    for (const auto& c : cases) EXPECT_EQ(toggleOneZero(c.in), c.out) << c.in;
    static_assert(toggleOneZero(toggleOneZero(1)) == 1);
}
