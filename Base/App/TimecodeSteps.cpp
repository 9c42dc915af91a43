/*
 * Moves deck playback modes between the engine's control table and its timecode inputs, once on
 * each side of an engine block. The step before the block pushes the mode of a pair's first deck
 * into the input and then decodes the audio; the step after it turns what the input found into
 * mode changes and a lock display for the pair's decks. Nothing is stored here: the state lives in
 * the engine's controls and inputs.
 */
#include "Base/App/TimecodeSteps.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

using namespace EngineControl;

namespace TimecodeSteps {
namespace {

constexpr int32_t kAbsolute = 0;
constexpr int32_t kRelative = 1;

Control* control(SorvaneEngine& engine, int32_t id) { return engine.getControls()->control(id); }

int32_t deckMode(SorvaneEngine& engine, int32_t deck)
{
    const Control* c = control(engine, kPlaybackMode);
    // Without the control a deck reads as internal.
    return c ? c->currentValue(deck).toInt() : kPlaybackModeInternal;
}

void setDeckMode(SorvaneEngine& engine, int32_t deck, int32_t mode)
{
    if (Control* c = control(engine, kPlaybackMode)) c->setValue(deck, ControlValue::fromInt(mode), true);
}

// The first deck assigned to the pair, -1 none.
int32_t firstDeck(SorvaneEngine& engine, int32_t pair)
{
    const EngineTimecode& tc = engine.timecode();
    // The lowest deck index wins: with decks 1 and 3 on one pair, deck 1's mode governs the input.
    for (int32_t d = 0; d < tc.deckCount(); ++d)
        if (tc.deckPair(d) == pair) return d;
    return -1;
}

} // namespace

void beforeEngineBlock(SorvaneEngine& engine, const float* const* channels, int32_t channelCount, int32_t frames,
                       float ms, bool timecodeOn)
{
    EngineTimecode& tc = engine.timecode();
    if (!timecodeOn) {
        if (Control* pitch = control(engine, kDeckScratchPitch))
            for (int32_t d = 0; d < tc.deckCount(); ++d) pitch->resetToDefault(d);
        return;
    }
    const bool switchAbsolute = timecodeSettings().switchAbsolute.load(std::memory_order_relaxed);
    for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair) {
        const int32_t deck = firstDeck(engine, pair);
        // With 4 channels, pair 1 reads channels 2 and 3, while pair 2 would need channel 5 and is
        // skipped.
        if (deck < 0 || 2 * pair + 1 >= channelCount) continue;
        TimecodeInput& input = *tc.input(pair);
        const int32_t mode = deckMode(engine, deck);
        // Any other mode, such as internal, leaves the input's relative flag as it was.
        if (mode == kAbsolute || mode == kRelative) input.setRelativeMode(mode == kRelative);
        if (input.relativeMode() && input.integratedPosition() < 0.0 && switchAbsolute) {
            setDeckMode(engine, deck, kAbsolute);
            // Set directly as well, so that this block is already processed as absolute.
            input.setRelativeMode(false);
        }
        input.processBlock(channels[2 * pair], channels[2 * pair + 1], frames, ms);
    }
}

void afterEngineBlock(SorvaneEngine& engine)
{
    EngineTimecode& tc = engine.timecode();
    Control* ok = control(engine, kScratchMonitorTimecodeOk);
    for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair) {
        TimecodeInput& input = *tc.input(pair);
        // Taken once per pair, ahead of the deck loop, because taking clears the flag and a second
        // deck on the pair would miss it.
        const bool toRelative = input.takeReachedEnd() || input.calibrationFailed();
        const bool toInternal = input.takeNotLocked();
        const bool locked = input.locked();
        for (int32_t d = 0; d < tc.deckCount(); ++d) {
            if (tc.deckPair(d) != pair) continue;
            if (toRelative && deckMode(engine, d) == kAbsolute) setDeckMode(engine, d, kRelative);
            // Comes after the relative switch, so internal wins when both apply.
            if (toInternal) setDeckMode(engine, d, kPlaybackModeInternal);
            if (ok) ok->setValue(d, ControlValue::fromInt(locked ? 1 : 0), true);
        }
    }
}

void configure(SorvaneEngine& engine, uint32_t sampleRate)
{
    EngineTimecode& tc = engine.timecode();
    for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair) tc.input(pair)->configure(&tc, sampleRate, pair);
}

void enableInputs(SorvaneEngine& engine, bool timecodeFed)
{
    EngineTimecode& tc = engine.timecode();
    // Pairs that fail the condition are switched off by the same call.
    for (int32_t pair = 0; pair < EngineTimecode::kPairs; ++pair)
        tc.input(pair)->setEnabled(timecodeFed && firstDeck(engine, pair) >= 0);
}

} // namespace TimecodeSteps
