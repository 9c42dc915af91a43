// The tone effects (peak and formant filters, drive, ring modulator, lo-fi)
// in effect-unit slots across the engine's threads, without races
// (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace ToneEffectsSlotConcurrencyTests {

using namespace Hcy::FX4;

TEST(ToneEffectsSlotConcurrency, ControlRenderAndGuiThreadsShareTheToneEffectsWithoutRaces)
{
    const int32_t types[] = {PeakFilterType, FormantFilterType, CanyonDriveType, RingModHandType, LoFiHandType};
    const int32_t counted[] = {LoFiHandType};
    EffectSlotLoad::runSlotsAcrossThreads(types, counted);
}

} // namespace ToneEffectsSlotConcurrencyTests
