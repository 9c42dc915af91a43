/*
 * Gives the shared equaliser base its chain of four sections, each driven by its own band, and the
 * law that turns a knob value into that band's setting.
 */
#include "libs/fxcore/Clone92EQImpl.h"

namespace Hcy::FXCORE {

namespace {
// Input to output: low shelf, 350 Hz peak, 1850 Hz peak, high shelf.
constexpr EqChainSection kChain[] = {
    {EqSectionKind::LowShelf, Clone92EQImpl::Low},
    {EqSectionKind::Peak, Clone92EQImpl::LowMid},
    {EqSectionKind::Peak, Clone92EQImpl::HighMid},
    {EqSectionKind::HighShelf, Clone92EQImpl::High},
};
} // namespace

Clone92EQImpl::Clone92EQImpl() : ShelfPeakEQ(kChain, &bandLaw) {}

EqBandSetting Clone92EQImpl::bandLaw(int band, float x)
{
    switch (band) {
    // At x = 0.5 this gives 125 Hz and g = 1.0015, almost unity.
    case Low: return {50.0f + 150.0f * x, 1.0f, 1.999f * (x + 0.001f), 1.0f};
    case LowMid: return {350.0f, 2.4f - 1.6f * x, 1.982f * (x + 0.018f), 1.0f};
    case HighMid: return {1850.0f, 2.4f - 1.6f * x, 1.982f * (x + 0.018f), 1.0f};
    default: return {10000.0f - 8000.0f * x, 1.0f, 1.998f * (x + 0.002f), 1.0f};
    }
}

} // namespace Hcy::FXCORE
