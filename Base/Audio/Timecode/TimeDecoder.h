#pragma once
// The legacy decoder's one-stream position code reader. Each push is one
// carrier cycle's four amplitudes; the cycle's bit is 1 when it is more than
// 1 dB louder than the cycle before (and stays 1 until a cycle is more than
// 1 dB quieter). The bits then go through the same shift-register logic as
// the second-generation reader: search the legacy families, acquire by
// checking the bits that left the register, track with an error window.
//
// The all-zero register is no code of any family, but zero bits pass every
// check: a steady carrier (no level changes, all bits 0) would acquire at
// position 0, which "Unknown Medium" and "Vinyl 15 min" both accept. It
// never acquires and is never searched.
//
// Construct off the audio thread (the families are built then); push and
// the setters run on the audio thread: no allocation, no lock.

#include "Base/Audio/Timecode/CodeFamily.h"

#include <cstdint>

namespace Hcy::SCRATCH::LEGACY {

class TimeDecoder {
public:
    enum Mode : int32_t { Acquiring = 0, Tracking = 1, Searching = 2 };

    // 1 dB as an amplitude ratio: the least level step that decides a bit.
    static constexpr float kLevelStep = 1.1220185f;
    static constexpr int32_t kSearchThreshold = 200;
    static constexpr int32_t kDefaultCheckLength = 32;
    static constexpr int32_t kMaxFamilies = 4;

    explicit TimeDecoder(CodeFamilyList families = legacyCodeFamilies());
    virtual ~TimeDecoder() = default;

    // One carrier cycle: forwards its bit comes from the sum of the four
    // amplitudes, backwards from the second and fourth. Returns the
    // position, -1 when none.
    int32_t push(const float amplitudes[4], bool forward);
    // Sets the check length, ends tracking (a search goes on), forgets the
    // position, the registers and the counts.
    void restart(int32_t checkLength);
    void startSearch(bool on);
    void setErrorWindow(int32_t n) { m_errorWindow = n; }

    Mode mode() const { return m_mode; }
    bool forward() const { return m_forward; }
    int32_t position() const { return m_position; }
    int32_t run() const { return m_run; }
    int32_t checkLength() const { return m_checkLength; }
    int32_t errorWindow() const { return m_errorWindow; }
    int32_t errorCount() const { return m_errorCount; }
    int32_t lastBit() const { return m_lastBit; }
    uint32_t shiftRegister() const { return m_register; }
    const CodeFamily& family() const { return *m_family; }

private:
    void clearRegisters();
    void shiftIn(uint32_t bit);
    void search(uint32_t bit);
    void acquire(uint32_t bit);
    void track(uint32_t bit);

    CodeFamilyList m_families;
    const CodeFamily* m_family;
    Mode m_mode = Acquiring;
    bool m_forward = true;
    uint32_t m_register = 0;
    uint64_t m_history = 0;  // bits that left the register, newest lowest
    uint64_t m_arrivals = 0; // every bit as it came, newest lowest
    int32_t m_bitCount = 0;
    int32_t m_position = -1;
    int32_t m_checkLength = kDefaultCheckLength;
    int32_t m_errorWindow = 1;
    int32_t m_errorCount = 0;
    int32_t m_goodSinceError = 1;
    int32_t m_run = 0;
    float m_lastAmplitude = 0.0f;
    int32_t m_lastBit = 0;
    int32_t m_searchCounters[kMaxFamilies] = {};
};

} // namespace Hcy::SCRATCH::LEGACY
