#pragma once
// What the two tempo-synchronised delays (DelayImpl, QX3DelayImpl) share:
// the note divisions their RATE knob steps through, the conversion of a
// tempo into samples per 1/32 note, and their pair of delay lines sized for
// the sample rate.
//
// Units: delay times in samples, tempo in beats per second, a division in
// 1/32 notes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fxcore/DelayLine.h"

namespace Hcy::FXCORE {

// RATE 0 .. 1 steps through seven divisions, longest first.
constexpr int32_t kDelayDivisions = 7;
constexpr int32_t kLastDelayDivision = kDelayDivisions - 1;

// "4/4", "3/8", "1/4", "3/16", "1/8", "1/16", "1/32".
extern const char* const kDelayDivisionLabels[kDelayDivisions];

// The row a knob value selects: floor(6 x + 0.5), held to the table (a knob
// outside 0 .. 1 takes the nearest end).
int32_t delayDivisionIndex(float knob);

// Writes the division label of a knob value into text (cut to size, always
// terminated; nothing when size is 0).
void delayDivisionText(float knob, char* text, size_t size);

// The tempo the delays count with: a tempo below 0.01 beats per second, or
// one that is not a finite number, counts as 0.01.
float usableBeatsPerSecond(float beatsPerSecond);

// Samples per 1/32 note, rounded to whole samples: floor(rate / (bps x 8) +
// 0.5) (2756 at 2 beats per second and 44100 Hz).
float samplesPer32nd(float rate, float beatsPerSecond);

// log2 of the line length for a sample rate: 18 up to 48 kHz, 19 up to
// 96 kHz, 20 above. A "4/4" delay then fits down to about 44 beats per
// minute at every rate, instead of reading a wrapped position below 88 at
// 96 kHz with one length for all rates.
uint32_t tempoDelayLineLog2(float rate);

// The freeze of both delays. FRZ pressed, or the delay switched on with FRZ
// held, asks for a freeze; the request engages once a whole delay time has
// passed (the owner counts the samples and calls engage), so the loop holds
// exactly one period. Released, or the delay switched off, it ends at once.
// Before the first activation the delay counts as frozen and pending.
struct DelayFreeze {
    int32_t button = 0;  // FRZ as last set, 0 or 1
    int32_t request = 0; // what engages: the button while on
    int32_t frozen = 1;  // until the first activation
    bool pending = true;
    int32_t counter = 0; // samples counted since the request

    // FRZ pressed while the delay is `on` (0 or 1).
    void press(int32_t on)
    {
        button = 1;
        request = on;
        ask();
    }
    // FRZ released: no freeze, none pending.
    void release()
    {
        frozen = 0;
        button = 0;
        request = 0;
    }
    // Switched on: the held button asks again, as a press would.
    void switchOn()
    {
        request = button;
        ask();
    }
    // Switched off: no freeze, none pending.
    void switchOff()
    {
        frozen = 0;
        request = 0;
        pending = false;
    }
    // Activation: a held button asks anew from 0, nothing is frozen yet.
    void activate(int32_t on)
    {
        pending = button != 0 && on != 0;
        counter = 0;
        request = button * on;
        frozen = 0;
    }
    // The delay time has passed: the request takes effect.
    void engage()
    {
        frozen = request;
        counter = 0;
        pending = false;
    }

private:
    // A new request counts a whole delay time from now; a repeated one (the
    // wrapper re-applies buttons with their knobs) keeps counting.
    void ask()
    {
        if (!pending) counter = 0;
        pending = true;
    }
};

// The left and right lines of a tempo delay.
class StereoDelayLines {
public:
    // Two silent lines of 2^log2Length samples.
    explicit StereoDelayLines(uint32_t log2Length);

    // Replaces both lines by silent ones of 2^log2Length samples when their
    // length differs; true when it did. Allocates: never on the audio thread.
    // The old lines stay when the heap refuses (std::bad_alloc).
    bool resize(uint32_t log2Length);

    void clear()
    {
        m_left->clear();
        m_right->clear();
    }
    DelayLine& left() { return *m_left; }
    DelayLine& right() { return *m_right; }
    const DelayLine& left() const { return *m_left; }
    const DelayLine& right() const { return *m_right; }
    uint32_t length() const { return m_left->length(); }

    // Reads lanes 0 and 1 from the left line and 2 and 3 from the right at
    // the four delays: the stored samples when every delay is whole, else
    // Catmull-Rom values. Audio thread.
    __m128 read(const float delays[4]) const
    {
        const DelayLine* const lines[4] = {m_left.get(), m_left.get(), m_right.get(), m_right.get()};
        return readLanes(lines, delays);
    }

private:
    std::unique_ptr<DelayLine> m_left;
    std::unique_ptr<DelayLine> m_right;
};

} // namespace Hcy::FXCORE
