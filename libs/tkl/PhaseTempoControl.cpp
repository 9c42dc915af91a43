/*
 * Draws the slider as a meter whose positions are distances from the right edge. Both the current
 * and the default value are first turned into fractions of the range, then into pixels, and the
 * bar fills the gap between them.
 */
#include "libs/tkl/PhaseTempoControl.h"

#include "libs/uia/Picture.h"

namespace Hcy::TKL {

float PhaseTempoControl::defaultDisplayPosition() const
{
    const float low = asFloat(minimum());
    const float span = asFloat(maximum()) - low;
    // For -4096 to 4096 with default 0 this is 4096 / 8192 = 0.5; an empty range gives 0 instead
    // of dividing by zero.
    return span != 0.0f ? (asFloat(defaultValue()) - low) / span : 0.0f;
}

void PhaseTempoControl::paint(UIA::Picture& picture)
{
    const Rect& rect = getRect();
    {
        UIA::PictureClipScope clip(picture, rect);
        backgroundPanel().draw(picture, rect, 0, rect);
    }
    const int32_t extent = vertical() ? rect.height() : rect.width();
    // With a width of 200, position 0.75 lies 50 from the right and default 0.5 lies 100, so the
    // bar covers those 50 columns.
    const int32_t at = int32_t(float(extent) * (1.0f - displayPosition()));
    const int32_t atDefault = int32_t(float(extent) * (1.0f - defaultDisplayPosition()));
    const int32_t end = fillFromDefault() ? atDefault : extent;
    const int32_t height = rect.height();
    // The bar: one line per pixel from the position towards the end.
    if (at < end)
        for (int32_t i = 0; i < end - at; ++i) picture.drawVLine(rect.right - at - i, rect.top, height, kBarColour);
    else
        for (int32_t i = 0; i < at - end; ++i) picture.drawVLine(rect.right - at + i, rect.top, height, kBarColour);
    picture.drawVLine(rect.right - at, rect.top, height, kPositionColour);
    const int32_t quarter = int32_t(float(rect.width()) * 0.25f);
    picture.drawVLine(rect.right - quarter - atDefault, rect.top, height, kMarkerColour);
    picture.drawVLine(rect.right - atDefault + quarter, rect.top, height, kMarkerColour);
}

} // namespace Hcy::TKL
