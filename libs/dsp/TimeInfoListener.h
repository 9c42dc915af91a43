#pragma once
// Receiver of an effect owner's time notifications.

#include <cstdint>

namespace Hcy::DSP {

class TimeInfoListener {
public:
    virtual ~TimeInfoListener() = default;
    // Which notifications the listener takes, as bits (1 tempo, 2 meter).
    virtual int32_t timeInfoInterest() const = 0;
    // The tempo in beats per minute.
    virtual void tempoChanged(double beatsPerMinute) = 0;
    // Beats per bar, beat unit and the bar's start in beats.
    virtual void meterChanged(int32_t beatsPerBar, int32_t beatUnit, double barStart) = 0;
    // The transport's position in beats.
    virtual void positionChanged(double beats) = 0;
};

} // namespace Hcy::DSP
