#pragma once
// Tells whether a deck has held one speed for a while, and which: the last
// 64 speed readings, stable when they differ by less than 0.02 and by a
// ratio below 1.015. Readings below 0.1 in magnitude (a stopped or barely
// moving medium) never enter the window.
//
// The sum, minimum and maximum are kept running; a full recount over the
// window runs every 2000 readings (so float drift never builds up) and
// whenever an extreme leaves the window. Audio thread: no allocation.

#include <cstdint>

class StableSpeedEstimator {
public:
    static constexpr int32_t kWindow = 64;
    static constexpr int32_t kRecountInterval = 2000;

    StableSpeedEstimator() { reset(); }

    void reset();
    void add(float speed);
    // The window's mean, minimum (not below 1e-10) and maximum; true when
    // the window is stable.
    bool query(float& mean, float& min, float& max);

private:
    float m_ring[kWindow];
    int32_t m_write = 0;
    float m_sum = 0.0f;
    float m_min = 1e10f;
    float m_max = 0.0f;
    int32_t m_countdown = kRecountInterval;
    bool m_recount = true;
};
