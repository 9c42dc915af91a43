#include "libs/tkl/ScopeXYControl.h"

#include "libs/uia/Picture.h"

namespace Hcy::TKL {

void ScopeXYControl::setSources(const ScopeSourceSet& sources, uint32_t writeIndex)
{
    m_writeIndex = writeIndex % kRingSize;
    for (size_t i = 0; i < m_sources.sources.size(); ++i)
        m_sources.sources[i] = sources.sources[i].enabled ? sources.sources[i] : ScopeSourceSet::Source{};
    invalidate();
}

void ScopeXYControl::paint(UIA::Picture& picture)
{
    // The samples written since the last paint; a write index below the
    // read index has wrapped round the ring.
    const uint32_t count = (m_writeIndex + kRingSize - m_readIndex) % kRingSize;
    const UIA::Rect& rect = getRect();
    const float unit = float(rect.height()) * m_scale / 256.0f;
    const int32_t cx = rect.width() / 2;
    const int32_t cy = rect.height() / 2;
    // blendPixel does not clip: points are kept inside the picture and its
    // clip rectangle.
    UIA::Rect bounds{-picture.originX(), -picture.originY(), picture.width() - picture.originX(),
                     picture.height() - picture.originY()};
    if (picture.isClipping() && !bounds.intersect(picture.clipRect())) bounds = UIA::Rect{};
    for (size_t s = 0; s < m_sources.sources.size(); ++s) {
        const ScopeSourceSet::Source& source = m_sources.sources[s];
        if (!source.enabled || !source.xSamples || !source.ySamples) continue;
        const uint32_t colour = kColours[s][source.highlighted ? 0 : 1];
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t i = (m_readIndex + j) % kRingSize;
            const int32_t x = rect.left + int32_t(float(source.xSamples[i]) * unit + float(cx));
            const int32_t y = rect.top + int32_t(float(cy) - float(source.ySamples[i]) * unit);
            if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom)
                picture.blendPixel(x, y, colour);
        }
    }
    m_readIndex = (m_readIndex + count) % kRingSize;
}

} // namespace Hcy::TKL
