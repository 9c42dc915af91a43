#pragma once
// The common core of the mixer equalisers built from shelving and peaking
// biquads (Neo4EQImpl, ClubEQImpl, Clone92EQImpl). Each model is a list of
// bands and a chain of sections, each section driven by one band:
//
// - A band is three values, angular frequency omega (radians per sample),
//   width P and gain G (dB), set from a knob value x through the model's
//   band law (frequency in Hz, width, linear gain factor g, dB share d:
//   G = 8.685785 d ln g; frequencies are held to [4.07e-5, 0.47] x rate).
// - While the core is not active a band change takes effect at the next
//   frame. While active, omega, P and G glide linearly to the new values
//   over 100 ms, with the section coefficients recomputed every frame; a
//   change during a glide starts a new 100 ms glide from where the band is.
// - The chain runs as direct-form-I biquads, both channels at once, in SSE
//   vectors that hold two sections for two channels: the first half of the
//   chain in lanes 0-1, the second half in lanes 2-3, so each vector stage
//   serves two sections. The first half's output enters the second half one
//   frame later, so the output lags the input by exactly one frame; with
//   every band at 0 dB the output is the input one frame late, bit for bit.
//   1e-20 is added to every output sample.
//
// Threads: process on the audio or a render thread; the band setters,
// activate, deactivate and setSampleRate between blocks, on the thread that
// handles the engine controls. Nothing here allocates or locks.

#include <cstdint>

#include "libs/fxcore/EqSections.h"

namespace Hcy::FXCORE {

struct EqBandState {
    // Current values, used for the coefficients.
    float omega = 0.0f; // radians per sample
    float width = 0.0f; // octaves (peak) or shelf slope term
    float gain = 0.0f;  // dB per section
    // The glide: from start, by delta, at position t (1 = at the target).
    float startOmega = 0.0f, startWidth = 0.0f, startGain = 0.0f;
    float deltaOmega = 0.0f, deltaWidth = 0.0f, deltaGain = 0.0f;
    float t = 1.0f;

    float targetOmega() const { return startOmega + deltaOmega; }
    float targetWidth() const { return startWidth + deltaWidth; }
    float targetGain() const { return startGain + deltaGain; }
};

// What a band law gives for one knob value.
struct EqBandSetting {
    float hz;
    float width;
    float g;       // linear gain factor
    float dbShare; // d in G = 8.685785 d ln g
};

// One section of a chain: its kind and the band that drives it.
struct EqChainSection {
    EqSectionKind kind;
    int8_t band; // ignored for Pass
};

template <int Bands, int Stages>
class ShelfPeakEQ {
    static_assert(Bands >= 1 && Bands <= 8 && Stages >= 1);

public:
    static constexpr int kBands = Bands;
    static constexpr int kStages = Stages;
    static constexpr int kSections = 2 * Stages;
    static constexpr float kGlideSeconds = 0.1f;
    static constexpr float kDefaultKnob = 0.5f;
    static constexpr float kLowestFrequency = 4.07e-5f; // x rate
    static constexpr float kHighestFrequency = 0.47f;   // x rate

    using BandLaw = EqBandSetting (*)(int band, float x);

    // Raise and lower the activation counter; the effect keeps it at 1
    // while active and 0 otherwise.
    void activate() { ++m_activation; }
    void deactivate() { --m_activation; }

    // Stores the rate, re-applies every band's knob value, and puts every
    // band at its target with fresh coefficients and silent filter memories:
    // no glide follows a rate change.
    void setSampleRate(float rate);

    // Sets band `band` (0 .. Bands - 1) to frequency hz, width, gain factor
    // g and dB share: at once while not active, else by a 100 ms glide.
    // Before the first setSampleRate it does nothing (setSampleRate applies
    // the stored knob values).
    void setBand(int band, float hz, float width, float g, float dbShare);

    // Filters both buffers in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);

    // ---- observers ----
    const EqBandState& band(int band) const { return m_bands[band]; }
    float knob(int band) const { return m_knobs[band]; }
    float sampleRate() const { return m_rate; }
    int32_t activationCount() const { return m_activation; }
    // Bit k set: band k glides (or waits for its coefficients).
    uint32_t dirtyMask() const { return m_dirty; }
    // The coefficients section `section` (chain order) runs with now.
    BiquadCoefficients sectionCoefficients(int section) const;
    const EqChainSection& chainSection(int section) const { return m_chain[section]; }

protected:
    ShelfPeakEQ(const EqChainSection (&chain)[kSections], BandLaw law);

    // Stores x as band's knob value and sets the band from the law.
    void setKnob(int band, float x);

private:
    // New coefficients for the bands of mask from their current values.
    void computeBands(uint32_t mask);
    void advanceGlides();
    void clearMemories();

    // Coefficients and memories, one vector of four lanes each: lanes 0-1
    // the section chain[stage] for left and right, lanes 2-3 the section
    // chain[stage + Stages].
    struct Stage {
        alignas(16) float b0[4], b1[4], b2[4], a1[4], a2[4];
    };
    struct Memory {
        alignas(16) float x1[4], x2[4], y1[4], y2[4];
    };
    Stage m_stages[Stages];
    Memory m_memory[Stages];
    // The last stage's previous output: lanes 0-1 feed the second half.
    alignas(16) float m_pipeline[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    EqChainSection m_chain[kSections];
    uint32_t m_kindsUsed = 0; // bit per EqSectionKind
    BandLaw m_law;
    EqBandState m_bands[Bands];
    float m_knobs[Bands];
    float m_rate = 0.0f; // 0 until the first setSampleRate
    float m_reciprocalRate = 0.0f;
    float m_glideStep = 0.0f;
    int32_t m_activation = 0;
    uint32_t m_dirty = 0;
};

} // namespace Hcy::FXCORE
