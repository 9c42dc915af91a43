/*
 * Gives effects their shared base: aligned blocks, a default percentage text and empty labels.
 * Both forms of new draw on the allocator that both deletes return to, so either form's block can
 * be freed the same way.
 */
#include "libs/fx4/FX4Effect.h"

#include <cmath>
#include <cstdio>

#include "libs/gp/RegularAllocator.h"

namespace Hcy::FX4 {

void* FX4Effect::operator new(size_t size)
{
    if (void* memory = Hcy::GP::alignedOperatorNew(size)) return memory;
    throw std::bad_alloc();
}

void* FX4Effect::operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Hcy::GP::alignedOperatorNew(size);
}

void FX4Effect::operator delete(void* memory) noexcept { Hcy::GP::alignedOperatorDelete(memory); }

void FX4Effect::operator delete(void* memory, const std::nothrow_t&) noexcept
{
    Hcy::GP::alignedOperatorDelete(memory);
}

void FX4Effect::getValueText(int32_t knob, char* text, size_t size) const
{
    if (!text || size == 0) return;
    text[0] = '\0';
    if (knob < 0 || knob >= kKnobs) return;
    const double scaled = double(knobValues[knob].load(std::memory_order_relaxed)) * 100.0;
    // NaN fails both comparisons and shows as 0, like a value below the range.
    long percent = 0;
    // The ends are settled first, so lround sees just values between 0 and 100, not an infinity.
    // Halves round up here: 0.125 gives 12.5 and shows 13.
    if (scaled >= 100.0) percent = 100;
    else if (scaled > 0.0) percent = std::lround(scaled);
    std::snprintf(text, size, "%d", int(percent));
}

const char* FX4Effect::getKnobName(int32_t) const { return ""; }

const char* FX4Effect::getButtonName(int32_t) const { return ""; }

} // namespace Hcy::FX4
