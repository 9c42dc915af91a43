#pragma once
// A tempo from taps: a button pressed in time with the music. The tempo is
// the mean of the tapped intervals; a pause of more than 1.5 s starts a new
// series. A deck also records where in its track each tap fell (ms) so the
// collection can put its grid through the taps.
//
// Threads: one thread at a time, no lock (tap appends to the positions and
// may allocate: never on the audio thread).

#include <cstdint>
#include <vector>

class TapModule {
public:
    // A tap this long after the previous one (ms) still continues a series.
    static constexpr uint32_t kRecentMs = 1500;

    TapModule();

    // Tempo 0, deviation -1, counts and sums 0, positions emptied; the time
    // of the last tap is kept.
    void reset();
    // Records a tap at `position` (ms in the track, 0 where there is none).
    int32_t tap(double position) { return tapAt(position, nowMs()); }
    // The same for a tap made at `timeMs` (nowMs's clock): a tap recorded
    // where it happened and counted later keeps its own time.
    int32_t tapAt(double position, uint32_t timeMs);
    // The last tap is at most 1.5 s old.
    bool isRecent() const { return isRecentAt(nowMs()); }
    bool isRecentAt(uint32_t timeMs) const { return uint32_t(timeMs - m_lastTap) <= kRecentMs; }
    // The tempo once two taps were made, else 0.
    float getBpm() const;
    float deviation() const { return m_deviation; }
    int32_t tapCount() const { return m_tapCount; }
    const std::vector<double>& tapPositions() const { return m_positions; }
    uint32_t lastTapMs() const { return m_lastTap; }

    // The clock taps are timed with (ms, wraps at 2^32).
    static uint32_t nowMs();

private:
    void addInterval(uint32_t interval);

    float m_tempo = 0.0f;
    float m_deviation = -1.0f;
    std::vector<double> m_positions;
    uint32_t m_lastTap = 0;
    int32_t m_tapCount = 0;
    int32_t m_intervalCount = 0;
    float m_intervalSum = 0.0f;
    float m_intervalSquares = 0.0f;
};
