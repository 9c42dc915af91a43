/*
 * Switches multicore processing on and off and checks the worker count that AudioMixer holds for
 * the whole program, and the control that shows the setting. The last call leaves the count at 0
 * for later tests.
 */
#include "Base/Audio/Mixer/Multicore.h"

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "libs/gp/SystemInfo.h"

#include <gtest/gtest.h>

TEST(Multicore, OnUsesAllPhysicalCoresButOneAndSetsTheControlOffUsesNone)
{
    ASSERT_TRUE(Hcy::GP::SystemInfo::init());
    const int32_t cores = Hcy::GP::SystemInfo::physicalCoreCount();
    // With at least one core, cores - 1 cannot be negative; on a single core, on and off both give
    // 0 workers.
    ASSERT_GE(cores, 1);

    ControlManager controls;
    // The application registers it; the mixer only sets it.
    Control* multicore = controls.addControl(ControlManager::kUIList, u"Multicore: Optimized Processing",
                                             kMulticoreControlId, 1, 0, ControlValue::fromBool(false),
                                             ControlValue::fromBool(true), ControlValue::fromBool(false));
    ASSERT_NE(multicore, nullptr);
    EXPECT_EQ(kMulticoreControlId, 3051);

    applyMulticore(controls, true);
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), cores - 1);
    EXPECT_TRUE(multicore->currentValue(0).toBool());
    EXPECT_TRUE(multicore->testChanged(0, Control::kAllChangeBits)) << "marked changed for its consumers";

    applyMulticore(controls, false);
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), 0);

    // Without the control registered only the count changes.
    ControlManager bare;
    // No control is found in this manager, and the call must still set the count.
    applyMulticore(bare, true);
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), cores - 1);
    applyMulticore(bare, false);
}
