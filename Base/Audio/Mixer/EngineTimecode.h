#pragma once
// The engine's four timecode inputs (one per input pair) and what they write
// into: the pair channels of the timecode controls in the engine's control
// table, and the decks of the mixer deck. A deck command goes out as the
// deck channel's own mapped command ("Unload", "Load From List", "Load Next
// Track"), whose handler hands the load thread a plain request from its
// fixed pool: nothing on the audio thread allocates or waits.
//
// Threads: the inputs' processBlock and the host's operations on the audio
// thread; construction with the engine.

#include <array>
#include <cstdint>

#include "Base/Audio/Timecode/TimecodeInput.h"

class ControlManager;
class MixerDeckInterface;

class EngineTimecode final : public TimecodeInputHost {
public:
    static constexpr int32_t kPairs = 4;

    EngineTimecode(ControlManager* controls, MixerDeckInterface* mixerDeck, int32_t deckCount);

    TimecodeInput* input(int32_t pair) { return pair >= 0 && pair < kPairs ? &m_inputs[size_t(pair)] : nullptr; }
    void setDeckCount(int32_t count) { m_deckCount = count; }

    // ---- TimecodeInputHost ----
    void setValue(Value value, int32_t pair, double v) override;
    void resetValue(Value value, int32_t pair) override;
    double value(Value value, int32_t pair) const override;
    int32_t deckCount() const override { return m_deckCount; }
    int32_t deckPair(int32_t deck) const override;
    int32_t deckPlaybackMode(int32_t deck) const override;
    bool deckHasContent(int32_t deck) const override;
    void deckCommand(int32_t deck, Command command) override;
    void listSelect(int32_t step) override;

    // The control id behind a value.
    static int32_t controlId(Value value);

private:
    ControlManager* m_controls;
    MixerDeckInterface* m_mixerDeck;
    int32_t m_deckCount;
    std::array<TimecodeInput, kPairs> m_inputs;
};
