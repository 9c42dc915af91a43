/*
 * Runs applyKeyLockRange over the default and then over stored values, and reads the result back
 * from a static flag of DeckStreamReader, which the first check needs still untouched.
 */
#include "Base/App/EngineSettings.h"

#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"

#include <gtest/gtest.h>

TEST(EngineSettings, TheKeyLockRangeSettingSetsTheReadersFlag)
{
    initSettingsRegistry();
    // Set before any settings are applied.
    EXPECT_TRUE(DeckStreamReader::keyLockRangeFlag());
    SettingsStore store;
    // The default is 1.
    EngineSettings::applyKeyLockRange(store);
    EXPECT_TRUE(DeckStreamReader::keyLockRangeFlag());
    // Only 1 sets the flag; 2 clears it, so nonzero is not enough.
    for (const auto& [value, flag] : {std::pair{0, false}, {1, true}, {2, false}, {1, true}}) {
        ASSERT_TRUE(store.setValue("TimeStretch.KeyLockRange", SettingValue(int32_t(value)), true));
        EngineSettings::applyKeyLockRange(store);
        EXPECT_EQ(DeckStreamReader::keyLockRangeFlag(), flag) << value;
    }
}
