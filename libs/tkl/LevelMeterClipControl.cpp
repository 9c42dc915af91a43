/*
 * Draws a level as a bar cut or repeated from the label's panel picture. The setters bound the
 * level by the maximum and request a repaint; paint turns their ratio into a pixel length and
 * copies the picture in chunks until it is filled. The label's own paint is not called, so neither
 * background nor text appears.
 */
#include "libs/tkl/LevelMeterClipControl.h"

#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

LevelMeterClipControl::LevelMeterClipControl() { setTypeName(registeredTypeName()); }

LevelMeterClipControl::LevelMeterClipControl(std::string typeName, int32_t key)
    : LabelControl(1, std::move(typeName), key)
{
}

void LevelMeterClipControl::setMaxLevel(float maximum)
{
    if (maximum == m_maxLevel) return;
    m_maxLevel = maximum;
    // A maximum of 0 makes paint draw no bar.
    if (maximum < 0.0f)
        m_maxLevel = 0.0f;
    else if (m_level > maximum)
        m_level = maximum;
    invalidate();
}

void LevelMeterClipControl::setLevel(float level)
{
    if (level == m_level) return;
    // The inner max keeps the upper bound from falling below 0, as clamp requires. With a maximum
    // of 10, level 12 becomes 10.
    m_level = std::clamp(level, 0.0f, std::max(m_maxLevel, 0.0f));
    invalidate();
}

void LevelMeterClipControl::paint(UIA::Picture& picture)
{
    const UIA::Picture* meter = textPanel().picture();
    // An empty picture has to stop here: a chunk of 0 would never shorten n.
    if (!meter || !meter->hasPixels() || meter->width() <= 0 || meter->height() <= 0) return;
    const UIA::Rect& rect = getRect();
    const int32_t width = rect.width();
    const int32_t height = rect.height();
    if (m_vertical) {
        // Height 128, maximum 8 and level 3.3 give 52; a mask clearing the low three bits makes it
        // 48.
        int32_t n = (m_maxLevel > 0.0f ? int32_t(float(height) / m_maxLevel * m_level) : 0) & m_stepMask;
        // The meter's top rows are the picture's last ones: a meter taller
        // than the picture repeats its bottom part upwards.
        int32_t y = rect.bottom - n;
        while (n > 0) {
            const int32_t chunk = std::min(meter->height(), n);
            // For n = 48 and a picture 20 high, the chunks are 20, 20 and 8, the last from source
            // row 12.
            picture.blit(rect.left, y, width, chunk, *meter, 0, meter->height() - chunk);
            y += chunk;
            n -= chunk;
        }
        return;
    }
    // The bar grows from the left, and its last chunk keeps the picture's left columns.
    int32_t n = (m_maxLevel > 0.0f ? int32_t(m_level / m_maxLevel * float(width)) : 0) & m_stepMask;
    int32_t x = rect.left;
    while (n > 0) {
        const int32_t chunk = std::min(meter->width(), n);
        picture.blit(x, rect.top, chunk, height, *meter, 0, 0);
        x += chunk;
        n -= chunk;
    }
}

} // namespace Hcy::TKL
