#include "libs/fxcore/ClubEQImpl.h"

namespace Hcy::FXCORE {

namespace {
// Input to output: low peak, low shelf, mid peak, high peak, high shelf,
// and a pass-through that fills the last vector stage.
constexpr EqChainSection kChain[] = {
    {EqSectionKind::Peak, ClubEQImpl::Low},      {EqSectionKind::LowShelf, ClubEQImpl::Low},
    {EqSectionKind::Peak, ClubEQImpl::Mid},      {EqSectionKind::Peak, ClubEQImpl::High},
    {EqSectionKind::HighShelf, ClubEQImpl::High}, {EqSectionKind::Pass, -1},
};
} // namespace

ClubEQImpl::ClubEQImpl() : ShelfPeakEQ(kChain, &bandLaw) {}

EqBandSetting ClubEQImpl::bandLaw(int band, float x)
{
    const float x2 = x * x;
    const float width = 2.4f * (1.0f + x2);
    const float g = 4.0f * (x2 + 0.015f);
    switch (band) {
    case Low: return {64.0f, width, g, 0.666667f};
    case Mid: return {1900.0f, width, g, 1.0f};
    default: return {12750.0f, width, g, 0.666667f};
    }
}

} // namespace Hcy::FXCORE
