#pragma once
// The mixer strip of each deck and the crossfader panel:
//
//   DeckEQForm       form 610 + deck  three-band equaliser with kills
//   DeckEQ4BandForm  form 720 + deck  four-band equaliser with kills
//   DeckFilterForm   form 615 + deck  gain, filter and the effect-unit
//                                     assignment pages 805 (two units) and
//                                     810 (four units) in its tab sub-form
//   DeckKeyForm      form 600 + deck  key, pan and monitor cue
//
// Beside a small deck the slim mixer strip holds two of these in little
// room: the equaliser as form 925 + deck, its three knobs in a column
// beside the channel fader and its pre-fader meters (no kills), and the
// filter panel as form 933 + deck, the filter above the assignment pages
// and the monitor cue (no gain).
//   CrossFaderForm   form 620         monitor section, crossfader,
//                                     auto-fade and the decks' assignment
//
// Knobs are bound with the standard knob binding (PanelFormBase::knob),
// given the slider look of their style, their caption and, except "Monitor
// Mix", filling from the default. The value texts (bipolar percent, unipolar
// percent, semitones) are set on the engine controls themselves, so every
// deck's panel sets the same text.
//
// The filter panel shows page 805 while "4 FX Units" is 0 and page 810 while
// it is 1 (any other value leaves the page); a deck's assignment of units 1
// and 2 is the same control on both pages. Each assignment button is enabled
// only while its unit's "Effect Routing" is not 0.
//
// With an external mixer ("Mixer Mode" not 0) the crossfader and the
// auto-fade buttons disappear and the monitor knobs are greyed out.
//
// GUI thread.

#include "Base/GUI/Panels/PanelKnobs.h"

#include <cstdint>
#include <memory>

namespace MixerControls {
constexpr int32_t kXFader = 5;
constexpr int32_t kMonitorVolume = 8;
constexpr int32_t kMonitorMix = 17;
constexpr int32_t kMixerMode = 75;
constexpr int32_t kGain = 117;
constexpr int32_t kMonitorCue = 119;
constexpr int32_t kDeckBalance = 127;
constexpr int32_t kMicrophoneGain = 295;
constexpr int32_t kEqLow = 301;
constexpr int32_t kEqMid = 302;
constexpr int32_t kEqHigh = 303;
constexpr int32_t kEqLowKill = 304;
constexpr int32_t kEqMidKill = 305;
constexpr int32_t kEqHighKill = 306;
constexpr int32_t kEqMidLowKill = 307;
constexpr int32_t kEqMidLow = 316;
constexpr int32_t kFilterOn = 319;
constexpr int32_t kFilter = 320;
constexpr int32_t kEffectUnit1On = 321;
constexpr int32_t kEffectUnit2On = 322;
constexpr int32_t kEffectRouting = 325;
constexpr int32_t kFourFxUnits = 327;
constexpr int32_t kEffectUnit3On = 338;
constexpr int32_t kEffectUnit4On = 339;
constexpr int32_t kKeyLock = 400;
constexpr int32_t kKey = 402;
constexpr int32_t kKeyOn = 405;
constexpr int32_t kAutoXFadeLeft = 2113;
constexpr int32_t kAutoXFadeRight = 2114;
constexpr int32_t kXFaderAssignLeft = 2408;
constexpr int32_t kXFaderAssignRight = 2409;
constexpr int32_t kVolumeFader = 102;
constexpr int32_t kMonitorDeckPflLeft = 2688;
constexpr int32_t kMonitorDeckPflRight = 2689;
} // namespace MixerControls

class DeckEQForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 610;
    static constexpr int32_t kSlimResource = 925;
    static constexpr int32_t kFaderWidget = 3000;
    DeckEQForm(PanelEngine* engine, int32_t deck, bool slim = false);
    int32_t deck() const { return m_deck; }

private:
    int32_t m_deck;
};

class DeckEQ4BandForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 720;
    DeckEQ4BandForm(PanelEngine* engine, int32_t deck);

private:
    int32_t m_deck;
};

class DeckFilterForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 615;
    static constexpr int32_t kTwoUnitsPage = 805;
    static constexpr int32_t kFourUnitsPage = 810;
    static constexpr int32_t kPageHostKey = 1;
    static constexpr int32_t kSlimResource = 933;
    static constexpr int32_t kSlimCueKey = 11;
    DeckFilterForm(PanelEngine* engine, int32_t deck, bool slim = false);
    ~DeckFilterForm() override;

    // "4 FX Units": 0 page 805, 1 page 810, anything else nothing.
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;

    Hcy::TKL::Form* twoUnitsPage() const { return m_twoUnits; }
    Hcy::TKL::Form* fourUnitsPage() const { return m_fourUnits; }
    // The page widget 1 shows; null without the host.
    Hcy::TKL::Form* shownPage() const;

private:
    // A page with its own accessor manager, destroyed with the panel.
    struct Page;
    void bindPage(Page& page, int32_t resource);
    void showPage(Hcy::TKL::Form* page);

    int32_t m_deck;
    std::unique_ptr<Page> m_twoUnitsPage;
    std::unique_ptr<Page> m_fourUnitsPage;
    Hcy::TKL::Form* m_twoUnits = nullptr;
    Hcy::TKL::Form* m_fourUnits = nullptr;
    Hcy::TKL::Control* m_pageHost = nullptr;
};

class DeckKeyForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 600;
    DeckKeyForm(PanelEngine* engine, int32_t deck);

private:
    int32_t m_deck;
};

class CrossFaderForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 620;
    explicit CrossFaderForm(PanelEngine* engine);
};
