#pragma once
// The XY scope, type "Sorvane.ScopeXY": plots pairs of signed 8-bit samples
// (x from one ring, y from another) of up to three sources as translucent
// points, each source in its own colour, brighter when highlighted. The
// timecode panels feed it the decoder's rings on every GUI tick.
//
// The rings (kRingSize samples each) belong to the feeder, which writes
// them and tells the scope how far it got (the write index). setSources
// copies what was written since its previous call into the scope's own
// rings at once, so the scope never holds a pointer into the feeder's rings
// after the call (the feeder may free or reuse them). Every paint plots the
// samples copied since the previous paint and consumes them, so each sample
// is drawn once.
//
// It has no form record part of its own (forms name it as a sub-type of
// "Generic").
//
// GUI thread only.

#include "libs/tkl/Control.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Hcy::TKL {

// What the feeder hands over: per source an enabled and a highlighted byte
// and the two rings.
struct ScopeSourceSet {
    struct Source {
        uint8_t enabled = 0;
        uint8_t highlighted = 0;
        const int8_t* xSamples = nullptr;
        const int8_t* ySamples = nullptr;
    };
    std::array<Source, 3> sources{};
};

class ScopeXYControl : public Control {
public:
    static constexpr uint32_t kRingSize = 8192;
    // Per source: highlighted, normal (ARGB).
    static constexpr uint32_t kColours[3][2] = {
        {0xD2FA8D28, 0x96B4B4B4},
        {0x823CE6FF, 0x96B4B4B4},
        {0x78FAAA00, 0x64C8C8C8},
    };

    ScopeXYControl();

    static const char* registeredTypeName() { return "Sorvane.ScopeXY"; }
    static Control* create() { return new ScopeXYControl; }

    // Copies the samples of each enabled source written since the previous
    // call (across the ring's end when the write index wrapped) into the
    // scope's own rings, clears the other sources, stores the write index;
    // repaints. An enabled source's record then points at the scope's own
    // rings; a source without one of its rings is skipped.
    void setSources(const ScopeSourceSet& sources, uint32_t writeIndex);
    // The plot's scale (1.0 fills the height with full-scale samples); the
    // second is kept for the feeder and not drawn.
    void setScale(float scale, float secondScale)
    {
        m_scale = scale;
        m_secondScale = secondScale;
    }
    float scale() const { return m_scale; }
    float secondScale() const { return m_secondScale; }
    uint32_t readIndex() const { return m_readIndex; }
    uint32_t writeIndex() const { return m_writeIndex; }
    const ScopeSourceSet& sources() const { return m_sources; }

    // Plots the samples written since the last paint and consumes them.
    void paint(UIA::Picture& picture) override;

private:
    ScopeSourceSet m_sources;
    float m_scale = 1.0f;
    float m_secondScale = 1.0f;
    uint32_t m_readIndex = 0;
    uint32_t m_writeIndex = 0;
    // Where the next copy starts.
    uint32_t m_copiedIndex = 0;
    // Per source an x and a y ring.
    std::unique_ptr<int8_t[]> m_rings;
};

} // namespace Hcy::TKL
