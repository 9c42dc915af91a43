// The tone effects (peak and formant filters, drive, ring modulator, lo-fi)
// in effect-unit slots under the audio thread's load, without allocation
// (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace ToneEffectsSlotRealTimeTests {

using namespace Hcy::FX4;

TEST(ToneEffectsSlotRealTime, TenThousandBlocksOfMovingControlsAllocateNothingOnTheAudioThread)
{
    const int32_t types[] = {PeakFilterType, FormantFilterType, CanyonDriveType, RingModHandType, LoFiHandType};
    EffectSlotLoad::runSlotsWithoutAllocation(types);
}

} // namespace ToneEffectsSlotRealTimeTests
