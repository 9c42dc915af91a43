/*
 * Samples travel in two steps that share one numbering of ring slots. setSources copies the newly
 * written stretch out of the caller's rings and records where it ended, and paint later draws what
 * lies between the read and write index, then moves the read index up. Differences between indices
 * are taken modulo kRingSize, so two equal indices mean there is nothing new.
 */
#include "libs/tkl/ScopeXYControl.h"

#include "libs/uia/Picture.h"

namespace Hcy::TKL {

// The trailing parentheses zero all 2 * 3 * 8192 = 49152 samples, so a slot that was never copied
// reads as 0.
ScopeXYControl::ScopeXYControl() : m_rings(new int8_t[2 * 3 * size_t(kRingSize)]())
{
    setTypeName(registeredTypeName());
}

void ScopeXYControl::setSources(const ScopeSourceSet& sources, uint32_t writeIndex)
{
    const uint32_t end = writeIndex % kRingSize;
    // Adding kRingSize before subtracting keeps the unsigned sum from dropping below zero. With
    // m_copiedIndex 8190 and writeIndex 8195, end is 3 and count is 5: slots 8190, 8191, 0, 1 and
    // 2.
    const uint32_t count = (end + kRingSize - m_copiedIndex) % kRingSize;
    for (size_t s = 0; s < m_sources.sources.size(); ++s) {
        const ScopeSourceSet::Source& given = sources.sources[s];
        ScopeSourceSet::Source& own = m_sources.sources[s];
        // The copy index is shared and still moves on, so samples written while a source is off
        // are not fetched when it comes back.
        if (!given.enabled) {
            own = ScopeSourceSet::Source{};
            continue;
        }
        own.enabled = given.enabled;
        own.highlighted = given.highlighted;
        // Each source takes two rings in a row: for source 1, x starts at 16384 and y at 24576.
        int8_t* x = m_rings.get() + 2 * s * kRingSize;
        int8_t* y = x + kRingSize;
        own.xSamples = given.xSamples ? x : nullptr;
        own.ySamples = given.ySamples ? y : nullptr;
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t i = (m_copiedIndex + j) % kRingSize;
            if (given.xSamples) x[i] = given.xSamples[i];
            if (given.ySamples) y[i] = given.ySamples[i];
        }
    }
    m_copiedIndex = end;
    m_writeIndex = end;
    invalidate();
}

void ScopeXYControl::paint(UIA::Picture& picture)
{
    // The samples written since the last paint; a write index below the
    // read index has wrapped round the ring.
    const uint32_t count = (m_writeIndex + kRingSize - m_readIndex) % kRingSize;
    const UIA::Rect& rect = getRect();
    // At scale 1.0 a height of 200 gives 0.78125 pixels per step, so sample 64 lies 50 pixels from
    // the centre.
    const float unit = float(rect.height()) * m_scale / 256.0f;
    const int32_t cx = rect.width() / 2;
    const int32_t cy = rect.height() / 2;
    // blendPixel does not clip: points are kept inside the picture and its
    // clip rectangle.
    UIA::Rect bounds{-picture.originX(), -picture.originY(), picture.width() - picture.originX(),
                     picture.height() - picture.originY()};
    // Without any overlap the rectangle is empty and no point passes the test below, yet the
    // samples are still consumed.
    if (picture.isClipping() && !bounds.intersect(picture.clipRect())) bounds = UIA::Rect{};
    for (size_t s = 0; s < m_sources.sources.size(); ++s) {
        const ScopeSourceSet::Source& source = m_sources.sources[s];
        if (!source.enabled || !source.xSamples || !source.ySamples) continue;
        const uint32_t colour = kColours[s][source.highlighted ? 0 : 1];
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t i = (m_readIndex + j) % kRingSize;
            const int32_t x = rect.left + int32_t(float(source.xSamples[i]) * unit + float(cx));
            // Subtracted because rows count downwards, while a positive sample belongs above the
            // centre.
            const int32_t y = rect.top + int32_t(float(cy) - float(source.ySamples[i]) * unit);
            if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom)
                picture.blendPixel(x, y, colour);
        }
    }
    m_readIndex = (m_readIndex + count) % kRingSize;
}

} // namespace Hcy::TKL
