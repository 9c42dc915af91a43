/*
 * Pins down the tables and counts that the process-wide GlobalConfig serves: loop sizes, move
 * sizes, decks and sample slots. Labels, codes and beats sit in parallel vectors joined only by
 * index, so an entry inserted into just one of them would pair the rest wrongly. The tests share
 * one object, which instance() creates again after destroy().
 */
#include "Base/Utils/GlobalConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using Hcy::GP::toUtf8;

TEST(GlobalConfig, LoopSizes)
{
    const GlobalConfig& config = GlobalConfig::instance();
    struct Row { const char* label; const char* code; float beats; };
    const Row rows[] = {
        {"/32", "A", 0.03125f}, {"/16", "B", 0.0625f}, {"/8", "C", 0.125f}, {"/4", "D", 0.25f},
        {"/2", "E", 0.5f},      {"1", "F", 1.0f},       {"2", "G", 2.0f},    {"4", "H", 4.0f},
        {"8", "I", 8.0f},       {"16", "J", 16.0f},     {"32", "K", 32.0f},
    };
    // The sizes are asserted first because the loop below uses operator[], which does not check
    // its index.
    ASSERT_EQ(config.loopSizeCount(), 11);
    ASSERT_EQ(config.loopSizeLabels().size(), 11u);
    ASSERT_EQ(config.loopSizeCodes().size(), 11u);
    ASSERT_EQ(config.loopSizeBeats().size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(toUtf8(config.loopSizeLabels()[i]), rows[i].label) << i;
        EXPECT_EQ(toUtf8(config.loopSizeCodes()[i]), rows[i].code) << i;
        EXPECT_FLOAT_EQ(config.loopSizeBeats()[i], rows[i].beats) << i;
    }
}

TEST(GlobalConfig, MoveSizes)
{
    const GlobalConfig& config = GlobalConfig::instance();
    struct Row { const char* label; const char* code; float beats; };
    const Row rows[] = {
        {"UltraFine", "N", 0.003125f}, {"Fine", "M", 0.03125f}, {"/16", "B", 0.0625f},
        {"/8", "C", 0.125f},           {"/4", "D", 0.25f},      {"/2", "E", 0.5f},
        {"1", "F", 1.0f},              {"2", "G", 2.0f},        {"4", "H", 4.0f},
        {"8", "I", 8.0f},              {"16", "J", 16.0f},      {"32", "K", 32.0f},
    };
    ASSERT_EQ(config.moveSizeCount(), 13);
    ASSERT_EQ(config.moveSizeLabels().size(), 13u);
    ASSERT_EQ(config.moveSizeCodes().size(), 13u);
    ASSERT_EQ(config.moveSizeBeats().size(), 12u);   // "Loop" has no beat value
    // Stops at 12 although there are 13 labels and codes: the last entry, "Loop", has no beat
    // value, so moveSizeBeats()[12] would read past the end.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(toUtf8(config.moveSizeLabels()[i]), rows[i].label) << i;
        EXPECT_EQ(toUtf8(config.moveSizeCodes()[i]), rows[i].code) << i;
        EXPECT_FLOAT_EQ(config.moveSizeBeats()[i], rows[i].beats) << i;
    }
    EXPECT_EQ(toUtf8(config.moveSizeLabels()[12]), "Loop");
    EXPECT_EQ(toUtf8(config.moveSizeCodes()[12]), "L");
    EXPECT_FLOAT_EQ(config.moveSizeBeats()[0], 0.003125f);   // UltraFine, not Fine
}

TEST(GlobalConfig, CodesOfEqualSizesAgree)
{
    const GlobalConfig& config = GlobalConfig::instance();
    std::map<std::string, float> loopByCode;
    for (size_t i = 0; i < config.loopSizeCodes().size(); ++i)
        loopByCode[toUtf8(config.loopSizeCodes()[i])] = config.loopSizeBeats()[i];
    // Bounded by the beats, which leaves out "Loop".
    for (size_t i = 0; i < config.moveSizeBeats().size(); ++i) {
        auto it = loopByCode.find(toUtf8(config.moveSizeCodes()[i]));
        // Codes without a loop entry are skipped. "Fine" is one: it has code M, although its
        // 0.03125 beats equal the loop size "/32" with code A.
        if (it != loopByCode.end()) {
            EXPECT_FLOAT_EQ(it->second, config.moveSizeBeats()[i]) << i;
        }
    }
}

TEST(GlobalConfig, OneObjectUntilDestroyed)
{
    GlobalConfig* first = &GlobalConfig::instance();
    EXPECT_EQ(&GlobalConfig::instance(), first);
    // From here on first dangles. It is not compared again, since a new object may well get the
    // same address.
    GlobalConfig::destroy();
    EXPECT_EQ(GlobalConfig::instance().loopSizeCount(), 11);   // made anew, filled again
}

TEST(GlobalConfig, DecksAndSampleSlots)
{
    const GlobalConfig& config = GlobalConfig::instance();
    EXPECT_EQ(config.deckCount(), 4);
    EXPECT_EQ(config.sampleDeckCount(), 4);
    EXPECT_EQ(config.slotsPerSampleDeck(), 4);
    // 4 sample decks with 4 slots each.
    EXPECT_EQ(config.sampleSlotCount(), 16);
}
