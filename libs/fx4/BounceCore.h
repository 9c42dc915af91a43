#pragma once
// What the Bouncer and the AutoBouncer share: the beat clock with its
// early window, the timing values fixed at activation, the linear 7 ms
// ramps, two capture layers with two voices each, the four-point Hermite
// reader and the bounce phase. Private to the two effects' sources (and to
// their tests, which check the mappings here value by value).
//
// Everything is 32-bit arithmetic on plain records so that both engines are
// one block of memory each, allocated and zeroed off the render side. The
// per-sample functions run on the render side: no allocation, no lock.
//
// Rounding: every rint here rounds to the nearest integer with ties to even,
// the rounding mode the audio and control threads run in.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace Hcy::FX4::BounceCore {

// Frames per channel of one capture: 2.97 s at 44.1 kHz, 1.37 s at 96 kHz.
constexpr int32_t kCaptureFrames = 131072;
constexpr int32_t kLastCaptureFrame = kCaptureFrames - 1;
// A voice's sample counter stops here instead of overflowing; positions are
// limited to the buffer long before.
constexpr uint32_t kCounterLimit = 0x7FFFFFFFu;

inline int32_t rint(float x)
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return int32_t(std::lrint(x));
#endif
}

// 2^y from a cubic for the fraction and the float exponent for the whole
// part. Every exponential of both effects goes through it, so knob values
// give the same ratios and frequencies wherever they are computed.
inline float pow2(float y)
{
    const int32_t whole = rint(y);
    const float r = y - float(whole);
    const float fraction = ((0.056f * r + 0.242f) * r + 0.693f) * r + 1.0f;
    const int32_t exponent = std::clamp(whole, -126, 127);
    return fraction * std::bit_cast<float>(uint32_t(exponent + 127) << 23);
}

// Four-point Hermite interpolation of one channel of a capture; indexes
// are limited to the buffer.
inline float hermite(const float* buffer, float position)
{
    const int32_t i = rint(position - 0.5f);
    const float r = position - float(i);
    const auto at = [buffer](int32_t index) {
        const uint32_t u = uint32_t(index);
        return buffer[u > uint32_t(kLastCaptureFrame) ? uint32_t(kLastCaptureFrame) : u];
    };
    const float ym1 = at(std::max(i - 1, 0));
    const float y0 = at(i);
    const float y1 = at(i + 1);
    const float y2 = at(i + 2);
    const float c1 = (y1 - ym1) * 0.5f;
    const float v = y0 - y1;
    const float w = c1 + v;
    const float a = w + v + (y2 - y0) * 0.5f;
    return ((a * r - (w + a)) * r + c1) * r + y0;
}

// A value that moves linearly from where it stood at the restart to its
// target in 7 ms, then holds.
struct Ramp {
    float value;
    float start;
    float span;
    float position; // 0 at a restart, 1 when arrived

    void restart(float target)
    {
        start = value;
        span = target - value;
        position = 0.0f;
    }
    void jumpTo(float target)
    {
        value = start = target;
        span = 0.0f;
        position = 1.0f;
    }
    bool moving() const { return position < 1.0f; }
    // One sample; `step` is 1 / (sr x 0.007).
    float next(float step)
    {
        if (position < 1.0f) {
            position += step;
            if (position >= 1.0f) {
                position = 1.0f;
                value = start + span;
            } else {
                value = start + span * position;
            }
        }
        return value;
    }
};

// Values fixed at activation from the sample rate.
struct Timing {
    float sampleRate;
    float inverseRate;
    float rampStep;       // per sample, so a ramp arrives after 7 ms
    int32_t divider;      // samples per control tick (1/8820 s)
    int32_t controlRate;  // control ticks per second
    float window100;      // 100 ms in control ticks
    int32_t lookAhead;    // samples (7 ms)
    int32_t startupLength; // samples (156 ms)

    void compute(float sr)
    {
        sampleRate = sr;
        inverseRate = 1.0f / sr;
        rampStep = 1.0f / (sr * 0.007f);
        // At least one sample per tick: a rate below 4410 Hz would divide by 0.
        divider = std::max(rint(sr * 0.00011337869f), 1);
        controlRate = rint(sr) / divider;
        window100 = float(controlRate) * 0.1f;
        lookAhead = rint(sr * 0.007f);
        startupLength = rint(sr * 0.156f);
    }
};

// The beat grid as seen 7 ms ahead, and the early window after each eighth
// boundary in which a switch-on starts at once.
struct Clock {
    enum Event : uint32_t { Eighth = 1, Sixteenth = 2 };

    int32_t thirtySecond; // at the previous sample; -1 makes the next sample a boundary
    int32_t sixteenth;
    int32_t eighth;
    int32_t tickCounter;   // 0 .. divider - 1
    int32_t early;         // a switch-on now starts at once
    int32_t startedInWindow; // one start per window
    int32_t windowTicks;
    int32_t windowClosed;  // latch: the window has closed since the last eighth boundary
    float lookAheadBeats;
    int32_t windowLength;  // control ticks

    void forgetGrid() { thirtySecond = sixteenth = eighth = -1; }

    // Look-ahead and window length for a tempo in beats per second. A tempo
    // of 0 gives no look-ahead and the 100 ms window.
    void setTempo(float bps, const Timing& timing)
    {
        lookAheadBeats = float(timing.lookAhead) * bps / timing.sampleRate;
        const float sixteenthTicks = bps > 0.0f ? float(timing.controlRate) / (4.0f * bps) : timing.window100;
        windowLength = rint(std::min(sixteenthTicks, timing.window100));
    }

    // Reads where the beat phase falls without counting boundaries.
    void place(float beatPhase)
    {
        thirtySecond = indexOf(beatPhase);
        sixteenth = rint(0.5f * float(thirtySecond) - 0.498f);
        eighth = rint(0.25f * float(thirtySecond) - 0.498f);
    }

    // One sample: the boundaries it brings (Event bits) and the control tick.
    // `windowDropped` is set when the window closes in this sample (a
    // pending start is then dropped).
    uint32_t advance(float beatPhase, const Timing& timing, bool& windowDropped)
    {
        uint32_t events = 0;
        const int32_t k = indexOf(beatPhase);
        if (k != thirtySecond) {
            thirtySecond = k;
            const int32_t h = rint(0.5f * float(k) - 0.498f);
            const int32_t e = rint(0.25f * float(k) - 0.498f);
            if (h != sixteenth) events |= Sixteenth;
            if (e != eighth) events |= Eighth | Sixteenth;
            sixteenth = h;
            eighth = e;
        }
        if (events & Eighth) {
            early = 1;
            startedInWindow = 0;
            windowTicks = 0;
            windowClosed = 0;
        }
        windowDropped = false;
        if (++tickCounter >= timing.divider) {
            tickCounter = 0;
            if (!windowClosed) {
                if (windowTicks >= windowLength) {
                    early = 0;
                    windowClosed = 1;
                    windowDropped = true;
                } else {
                    ++windowTicks;
                }
            }
        }
        return events;
    }

private:
    int32_t indexOf(float beatPhase) const
    {
        float g = beatPhase + lookAheadBeats;
        if (g >= 1.0f) g -= 1.0f;
        else if (g < 0.0f) g += 1.0f;
        return rint(8.0f * g - 0.5f);
    }
};

// One stereo capture and the two voices that read it.
struct Layer {
    float samples[2][kCaptureFrames];
    int32_t recordCounter;
    int32_t writeIndex;
    int32_t recordingStopped;
    int32_t voiceSelector; // 0 or 1
    Ramp voiceFade;        // 0: voice 0, 1: voice 1
};

struct Voice {
    uint32_t counter; // samples since the trigger
    float rate;       // resampling ratio taken at the trigger
    float level;
    float position;
};

// The bounce phase: a bounce each time it passes 1.
struct BouncePhase {
    float phase;
    float before;       // the phase before the last step
    int32_t reset;      // the last step was a capture's reset to 0
    int32_t wrapped;    // the last step made a bounce
    int32_t captured;   // a capture happened in the current sample

    void restartAtCapture()
    {
        phase = before = 0.0f;
        reset = 1;
        wrapped = 0;
        captured = 1;
    }

    // One sample's step; true when it brings a bounce. After a capture in
    // this sample the phase stays 0: the capture's bounce is the one.
    bool step(float increment)
    {
        if (captured) {
            captured = 0;
            return false;
        }
        before = phase;
        reset = 0;
        phase += increment;
        wrapped = phase >= 1.0f;
        if (wrapped) phase -= 1.0f;
        return wrapped;
    }

    // The last step again with a new increment, so that a new rate acts at
    // once. A capture's reset stands, and a bounce the last step made is not
    // made a second time: the voice it started keeps playing instead of
    // being cut off by a restart of the voice faded out a sample earlier.
    bool retake(float increment)
    {
        if (reset) return false;
        if (wrapped) {
            phase = std::max(before + increment - 1.0f, 0.0f);
            return false;
        }
        phase = before + increment;
        wrapped = phase >= 1.0f;
        if (wrapped) phase -= 1.0f;
        return wrapped;
    }
};

// Two layers, four voices (voice 2 x layer + selector), the layer crossfade.
struct Captures {
    Layer layers[2];
    Voice voices[4];
    int32_t layerSelector; // 0: A, 1: B
    Ramp layerFade;        // 0: A, 1: B

    // A fresh capture into the other layer; its recording restarts at
    // frame 0. The caller then bounces in the new layer.
    void startCapture()
    {
        layerSelector ^= 1;
        layerFade.restart(float(layerSelector));
        Layer& layer = layers[layerSelector];
        layer.recordCounter = 0;
        layer.recordingStopped = 0;
    }

    // Restarts playback in the selected layer with the other voice, which
    // fades in over the one left behind; returns the voice's index.
    int32_t bounce(float ratio)
    {
        Layer& layer = layers[layerSelector];
        layer.voiceSelector ^= 1;
        layer.voiceFade.restart(float(layer.voiceSelector));
        const int32_t index = 2 * layerSelector + layer.voiceSelector;
        Voice& voice = voices[index];
        voice.counter = 0;
        voice.rate = ratio;
        voice.level = 1.0f;
        return index;
    }

    // Every sample: each voice's position from its counter.
    void advancePositions()
    {
        for (Voice& voice : voices) {
            voice.position = float(voice.counter) * voice.rate;
            if (voice.counter < kCounterLimit) ++voice.counter;
        }
    }

    // Every sample: recording layers take the next frame, and their voices
    // never read ahead of it; every layer's slot at its write index gets the
    // input, recording or not.
    void record(float left, float right)
    {
        for (int32_t l = 0; l < 2; ++l) {
            Layer& layer = layers[l];
            if (!layer.recordingStopped) {
                const int32_t index = layer.recordCounter++;
                if (index < kCaptureFrames) {
                    layer.writeIndex = index;
                    const float limit = float(index);
                    voices[2 * l].position = std::min(voices[2 * l].position, limit);
                    voices[2 * l + 1].position = std::min(voices[2 * l + 1].position, limit);
                } else {
                    layer.recordingStopped = 1;
                }
            }
            layer.samples[0][layer.writeIndex] = left;
            layer.samples[1][layer.writeIndex] = right;
        }
    }

    // Every sample: the crossfades move, then both channels of the four
    // voices are read and mixed; `gains` scale the voices.
    void mix(const float gains[4], float rampStep, float& left, float& right)
    {
        const float fadeA = layers[0].voiceFade.next(rampStep);
        const float fadeB = layers[1].voiceFade.next(rampStep);
        const float fadeLayers = layerFade.next(rampStep);
        float out[2];
        for (int32_t c = 0; c < 2; ++c) {
            const float a0 = hermite(layers[0].samples[c], voices[0].position) * gains[0];
            const float a1 = hermite(layers[0].samples[c], voices[1].position) * gains[1];
            const float b0 = hermite(layers[1].samples[c], voices[2].position) * gains[2];
            const float b1 = hermite(layers[1].samples[c], voices[3].position) * gains[3];
            const float a = a0 + (a1 - a0) * fadeA;
            const float b = b0 + (b1 - b0) * fadeB;
            out[c] = a + (b - a) * fadeLayers;
        }
        left = out[0];
        right = out[1];
    }
};

// The dead zone around a knob's centre and the curve outside it:
// x = 2v - 1, a = min(1 - |x|, edge) x scale, t = 1 - a above the centre and
// a - 1 below. Within the dead zone (1 - |x| >= edge) t is exactly 0; the
// rounded scale would leave about 1e-6 there.
inline float centred(float v, float edge, float scale)
{
    const float x = 2.0f * v - 1.0f;
    const float inside = 1.0f - std::fabs(x);
    if (inside >= edge) return 0.0f;
    const float a = inside * scale;
    return x > 0.0f ? 1.0f - a : a - 1.0f;
}

} // namespace Hcy::FX4::BounceCore
