#pragma once
// The scratch area of a timecode-steered deck, two panel forms that update
// on every GUI tick while shown:
//
//   DeckScratchScopeForm      700 (variant 0), 790 (1), 7620 (2), 795 (3),
//                             + deck: the XY scope of the decoder's input,
//                             signal and input level meters, hum warning,
//                             calibrate, the style buttons and a status line
//                             (variants 1 and 3: the signal meter and the
//                             platter button only)
//   DeckScratchRotaryGfxForm  800 (variant 0), 7610 (1), + deck: a platter
//                             that turns with the decoded record position,
//                             a switch over the panel and a status line
//
// "Platter / Scope Style" (2305) per deck: 0 "Off", 1 "Minimized",
// 2 "Scope", 3 "Platter". The deck's input pair is "Assign Deck to Scratch
// Control" (5153; negative: not connected).
//
// The scope copies the samples written since the previous tick out of the
// timecode input's published rings into rings of its own (relaxed loads of
// the atomic bytes the audio thread stores) and hands those to the scope;
// no pointer into the input is kept across ticks.
//
// GUI thread.

#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/GUI/Panels/PanelEngine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace TimecodeControl {
constexpr int32_t kHumWarning = 2190;
constexpr int32_t kPlatterScopeStyle = 2305;
constexpr int32_t kInputLevelLeft = 2686;
constexpr int32_t kInputLevelRight = 2687;
constexpr int32_t kCalibrate = 5144;
constexpr int32_t kAssignDeckToScratchControl = 5153;
} // namespace TimecodeControl

class DeckScratchScopeForm : public PanelFormBase {
public:
    struct Keys {
        int32_t resource, scope, levelMeter, calibrate, scopeButton, status, minimizeButton, platterButton, hum,
            inputLeft, inputRight;
    };
    static constexpr int32_t kRingSize = 8192;
    static constexpr float kScopeScale = 0.95f;
    // The "Audio.Mode" under which the timecode inputs run.
    static constexpr int32_t kTimecodeAudioMode = 1;

    // The resource and widget keys of a variant (0-3; others as 0); -1 for
    // a widget the variant lacks.
    static const Keys& keysFor(int32_t variant);

    DeckScratchScopeForm(PanelEngine* engine, int32_t deck, int32_t variant);

    // The per-tick work (run on the timer event while the form is shown).
    void update();
    // The status line for an assigned deck.
    Hcy::GP::String statusText(int32_t pair);
    const Keys& keys() const { return m_keys; }

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }

private:
    void feedScope(Hcy::TKL::Control* scope, const PanelEngine::TimecodeScopeView& view);

    int32_t m_deck;
    Keys m_keys;
    // The form's own copies of the decoder's rings: [source][x, y].
    std::vector<int8_t> m_rings;
    uint32_t m_lastWrite = 0;
    int32_t m_lastPair = -1;
};

class DeckScratchRotaryGfxForm : public PanelFormBase {
public:
    static constexpr int32_t kPlatterWidget = 2;
    static constexpr int32_t kSwitchWidget = 1;
    static constexpr int32_t kStatusWidget = 5;
    // One turn of a record at 33 1/3 and at 45 revolutions per minute.
    static constexpr double kPeriod33Ms = 1800.0;
    static constexpr double kPeriod45Ms = 1333.3334;
    static int32_t resourceFor(int32_t variant) { return variant == 1 ? 7610 : 800; }

    // 2 pi times the fractional part of position / period, in radians; 0
    // for a period that is not a positive number or a position that is not
    // a number (nothing is known of the record then).
    static double platterAngle(double positionMs, double periodMs);

    DeckScratchRotaryGfxForm(PanelEngine* engine, int32_t deck, int32_t variant);

    void update();
    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }

private:
    int32_t m_deck;
};
