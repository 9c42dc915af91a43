#pragma once
// The envelope follower of the envelope-driven phaser and flanger: an
// instant attack, a hold, then a linear fall.
//
//   r above the envelope E: E = r, the peak Pe = r, the hold timer 0;
//   otherwise the timer grows by 1 / (hold x fs); once it is past 1, every
//   sample sets E = Pe and then Pe -= 1 / (decay x fs), a fall of the full
//   scale over the decay time, one sample late.
//
// The shape sh (0..1) sets the times, with s = 2 sh - 1 and e = 1 - |s|:
// right of the centre (s above 0.01) a hold of 10 ms and a decay of
// (15 e + 2) x 0.1 s (0.2 s at 1, about 1.7 s just right of the centre);
// else a hold of (2 e + 1) x 0.1 s (0.1 s at 0, 0.3 s at the centre) and a
// decay of 50 ms.
//
// The caller gives the level r already held to its floor (and ceiling), so
// that silence holds E at that floor. Infinite input leaves E and Pe
// infinite: the owning engine checks finite() once a block and clears.
//
// A plain record on the audio thread; setShape between blocks.

#include <cmath>

namespace Hcy::FXCORE {

struct HoldDecayFollower {
    float envelope = 0.0f;
    float peak = 0.0f;
    float timer = 0.0f;
    float holdRate = 0.0f;
    float decayStep = 0.0f;

    void setShape(float rate, float shape)
    {
        const float s = 2.0f * shape - 1.0f;
        const float e = 1.0f - std::fabs(s);
        float hold = 0.01f, decay = 0.05f;
        if (s > 0.01f) decay = (15.0f * e + 2.0f) * 0.1f;
        else hold = (2.0f * e + 1.0f) * 0.1f;
        holdRate = 1.0f / (hold * rate);
        decayStep = -1.0f / (decay * rate);
    }

    float step(float level)
    {
        if (level > envelope) {
            envelope = level;
            peak = level;
            timer = 0.0f;
        } else {
            timer += holdRate;
            if (timer > 1.0f) {
                envelope = peak;
                peak += decayStep;
            }
        }
        return envelope;
    }

    bool finite() const { return std::isfinite(envelope + peak + timer); }
    void clear()
    {
        envelope = 0.0f;
        peak = 0.0f;
        timer = 0.0f;
    }
};

} // namespace Hcy::FXCORE
