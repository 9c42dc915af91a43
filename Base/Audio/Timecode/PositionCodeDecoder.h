#pragma once
// Locks onto the position code of a second-generation medium and follows it
// in either direction. It reads two bit streams (0 from the left code
// channel, 1 from the right) against one code family, and keeps one
// position for both.
//
// A stream acquires by checking that the bits it has seen leave the
// register are exactly those a step against the reading direction restores;
// when the register reversed passes the same check the medium runs the
// other way and the decoder's direction flips. A tracking stream corrects
// one wrong bit and drops out on a second before 20 good bits; a searching
// stream counts, per family, the bits that agree with the family's feedback
// and keeps the first family to reach 150.
//
// The all-zero register is in no family's sequence, yet every check passes
// on it (a step back restores a 0, the feedback of 0 is 0): a steady or
// missing code would read as position 0. It never acquires and is never
// searched.
//
// Construct it off the audio thread (the families' indexes are built then);
// push and every other operation run on the audio thread: no allocation,
// no lock.

#include "Base/Audio/Timecode/CodeFamily.h"

#include <cstdint>
#include <vector>

class PositionCodeDecoder {
public:
    enum StreamState : int32_t { Acquiring = 0, Tracking = 1, Searching = 2 };

    static constexpr int32_t kErrorWindow = 20;
    static constexpr int32_t kSearchThreshold = 150;
    static constexpr int32_t kReversedCheckBits = 20;
    static constexpr int32_t kFollowDistance = 10;
    static constexpr int32_t kMaxCheckBits = 32;

    explicit PositionCodeDecoder(CodeFamilyList families = gen2CodeFamilies());

    // One decided bit of a stream read in the given direction at the given
    // speed (a multiple of normal). True when `position` changed to a new
    // valid value.
    bool push(int32_t bit, bool forward, int32_t stream, float speed);
    // Ends tracking, forgets both streams and the position; the owner sets
    // 12 once calibrated, 32 while calibrating.
    void setCheckLength(int32_t n);
    // On: both streams search the families, every counter from 0. Off: both
    // acquire against the current family.
    void startSearch(bool on);
    // Clears stream 0, 1, or both (2); 2 also ends tracking in both.
    void resetStreams(int32_t which);

    int32_t position() const { return m_position; }
    int32_t run() const { return m_run; }
    bool forward() const { return m_forward; }
    const CodeFamily& family() const { return *m_family; }
    int32_t checkLength() const { return m_checkLength; }
    int32_t anyTracking() const { return m_anyTracking; }
    StreamState streamState(int32_t stream) const { return m_streams[stream].state; }
    int32_t streamPosition(int32_t stream) const { return m_streams[stream].position; }
    int32_t goodRun(int32_t stream) const { return m_streams[stream].goodRun; }
    uint32_t streamRegister(int32_t stream) const { return m_streams[stream].reg; }
    int32_t errorCount() const { return m_errorCount; }

private:
    struct Stream {
        StreamState state = Acquiring;
        uint32_t reg = 0;
        uint64_t history = 0;  // bits that left the register, newest lowest
        uint64_t arrivals = 0; // every bit as it came, newest lowest
        int32_t bitCount = 0;
        int32_t position = -1;
        int32_t goodRun = 0;
        std::vector<int32_t> searchCounters;
    };

    int32_t acquisitionBits(float speed) const;
    bool historyMatches(uint32_t reg, bool forward, int32_t bits, uint64_t history) const;
    void acquire(int32_t s, float speed);
    void track(int32_t s, bool matches);
    void search(int32_t s, int32_t bit, uint64_t arrivalsBefore);
    void startTracking(int32_t s);
    void clearStream(Stream& st);
    void clearErrors();
    bool anyStreamTracks() const;
    void updateAnyTracking();
    void endTrackingIn(Stream& st);
    void dropPositionWhenNoneTracks();

    CodeFamilyList m_families;
    const CodeFamily* m_family;
    Stream m_streams[2];
    bool m_forward = true;
    int32_t m_anyTracking = 0;
    int32_t m_position = -1;
    int32_t m_checkLength = 12;
    int32_t m_errorWindow = kErrorWindow;
    int32_t m_errorCount = 0;
    int32_t m_goodSinceError = 1;
    int32_t m_run = 0;
};
