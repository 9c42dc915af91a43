/*
 * Supplies ShelfPeakEQ with a four-section chain and the law turning each knob into band settings;
 * both peaks read the Mid band, so one knob moves them together.
 */
#include "libs/fxcore/Neo4EQImpl.h"

namespace Hcy::FXCORE {

namespace {
// Input to output: low shelf, the two mid peaks, high shelf.
constexpr EqChainSection kChain[] = {
    {EqSectionKind::LowShelf, Neo4EQImpl::Low},
    {EqSectionKind::Peak, Neo4EQImpl::Mid},
    {EqSectionKind::Peak, Neo4EQImpl::Mid},
    {EqSectionKind::HighShelf, Neo4EQImpl::High},
};
} // namespace

Neo4EQImpl::Neo4EQImpl() : ShelfPeakEQ(kChain, &bandLaw) {}

// At x = 0.5, x2 is 0.25: Low gives 90 Hz and gain 1.004.
EqBandSetting Neo4EQImpl::bandLaw(int band, float x)
{
    const float x2 = x * x;
    switch (band) {
    case Low: return {60.0f + 120.0f * x2, 1.2f + 0.6f * x2, 4.0f * (x2 + 0.001f), 1.0f};
    case Mid: return {1200.0f, 3.2f + 2.4f * x2, 3.5f * (x2 + 0.015f), 0.5f};
    default: return {18000.0f - 14000.0f * x2, 2.4f - 0.6f * x2, 3.6f * (x2 + 0.003f), 1.0f};
    }
}

} // namespace Hcy::FXCORE
