#pragma once
// The phase filter of the external-clock follower: from the phase error of
// each block it makes a tempo correction of proportional (g0 on the error),
// smoothed-difference (g1) and difference-of-difference (g2) terms. Single
// precision throughout, like the values it is tuned for.
//
//   d  = x - last, limited to +-0.5 (a wrap of the phase is not a jump)
//   s' = (1 - k) s + k d
//   q' = f (d - s) + (1 - f) q          (s: the state before this step)
//   y  = g2 q' + g1 s' + g0 x
//
// Audio thread; plain fields.

struct PhaseErrorFilter {
    float g0 = -0.05f;
    float g1 = -10.0f;
    float g2 = -100.0f;
    float last = 0.0f;
    float s = 0.0f;
    float k = 0.85f;
    float q = 0.0f;
    float f = 1.0f;

    float apply(float x)
    {
        float d = x - last;
        if (d > 0.5f) d = 0.5f;
        if (d < -0.5f) d = -0.5f;
        const float sNext = (1.0f - k) * s + k * d;
        const float qNext = f * (d - s) + (1.0f - f) * q;
        last = x;
        s = sNext;
        q = qNext;
        return g2 * qNext + g1 * sNext + g0 * x;
    }
};
