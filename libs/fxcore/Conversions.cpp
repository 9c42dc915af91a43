#include "libs/fxcore/Conversions.h"

#include "libs/dsp/ExpTable.h"

namespace Hcy::FXCORE {

namespace {
// Table index of 0 dB and of pitch 0 (440 Hz is index 1726.8816, 2^-20 Hz
// index 0); 5 entries per semitone; 60 / 20log10(2) entries per dB.
constexpr float kPitchOrigin = 1381.8816f;
constexpr float kEntriesPerSemitone = 5.0f;
constexpr float kEntriesPerDecibel = 9.965784f;
constexpr float kUnityIndex = 1200.0f;
} // namespace

float pitchToHz(float pitch)
{
    // The index is truncated toward zero, read whole (never cut to 16 bits,
    // which would turn a very high pitch into silence) and bounded by the
    // table: below 0 silence, above the last entry its value.
    const float m = kEntriesPerSemitone * pitch + kPitchOrigin;
    return Hcy::DSP::dbToGainTable().valueAt(m, 0.0f);
}

float dbToGain(float dB)
{
    const float m = kEntriesPerDecibel * dB + kUnityIndex;
    return Hcy::DSP::dbToGainTable().valueAt(m, 0.0f);
}

} // namespace Hcy::FXCORE
