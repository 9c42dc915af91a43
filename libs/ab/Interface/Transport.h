#pragma once
// The bridge's musical time: a position in beats with sub-beat resolution,
// the transport record the engine reads, and the Transport base of the
// bridge's clock, told when the interface starts and after every change of
// the engine's sample rate so that it can rescale its per-frame step.

#include <cstdint>

namespace Hcy::AB {

// beats + subBeat / 240000. A MIDI clock tick is 10000 units (24 per beat),
// a sixteenth note 60000 (4 per beat).
struct MusicalPosition {
    static constexpr uint32_t kUnitsPerBeat = 240000;
    static constexpr uint32_t kUnitsPerTick = 10000;
    static constexpr uint32_t kUnitsPerSixteenth = 60000;

    int32_t beats = 0;
    uint32_t subBeat = 0; // 0 .. kUnitsPerBeat - 1
    double value = 0.0;

    MusicalPosition() = default;
    MusicalPosition(int32_t wholeBeats, uint32_t units) { set(wholeBeats, units); }

    // Whole beats in the units are carried into the beats.
    void set(int32_t wholeBeats, uint64_t units)
    {
        beats = int32_t(int64_t(wholeBeats) + int64_t(units / kUnitsPerBeat));
        subBeat = uint32_t(units % kUnitsPerBeat);
        update();
    }
    void add(uint64_t units) { set(beats, uint64_t(subBeat) + units); }
    // Borrows whole beats as needed.
    void subtract(uint64_t units)
    {
        const int64_t borrow = int64_t(units / kUnitsPerBeat);
        const uint32_t rest = uint32_t(units % kUnitsPerBeat);
        int64_t b = int64_t(beats) - borrow;
        uint32_t s = subBeat;
        if (s < rest) {
            s += kUnitsPerBeat;
            --b;
        }
        beats = int32_t(b);
        subBeat = s - rest;
        update();
    }
    // Moves by a signed number of units.
    void move(int64_t units)
    {
        if (units >= 0) add(uint64_t(units));
        else subtract(uint64_t(-units));
    }

    // In sixteenths, with the units left over.
    uint32_t songPosition(uint32_t& remainder) const
    {
        remainder = subBeat % kUnitsPerSixteenth;
        return uint32_t(int64_t(beats) * 4 + subBeat / kUnitsPerSixteenth);
    }
    static MusicalPosition fromSongPosition(uint32_t sixteenths, uint32_t remainder)
    {
        return MusicalPosition(int32_t(sixteenths / 4), (sixteenths % 4) * kUnitsPerSixteenth + remainder);
    }

    friend bool operator==(const MusicalPosition& a, const MusicalPosition& b)
    {
        return a.beats == b.beats && a.subBeat == b.subBeat;
    }
    friend bool operator<(const MusicalPosition& a, const MusicalPosition& b)
    {
        return a.beats != b.beats ? a.beats < b.beats : a.subBeat < b.subBeat;
    }

private:
    void update() { value = double(beats) + double(subBeat) / double(kUnitsPerBeat); }
};

// What getTransportInfo reports.
struct TransportInfo {
    static constexpr uint32_t kFlagsBase = 0x3000;
    static constexpr uint32_t kFlagPlaying = 2;
    static constexpr uint32_t kFlagLoopActive = 4;

    uint32_t flags = 0;
    uint32_t word = 0;
    MusicalPosition position; // the block's start
    float tempo = 0.0f;
    uint32_t words[5] = {};
    MusicalPosition loopStart;
    MusicalPosition loopEnd;
    uint32_t beatsPerBar = 0;
    uint32_t beatUnit = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // The engine rate changed (or the interface started). Not on the audio
    // thread.
    virtual void rateChanged() {}
};

} // namespace Hcy::AB
