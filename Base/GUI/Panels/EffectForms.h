#pragma once
// The effect units' panels, two kinds in two sizes (the frame window makes
// the full-height ones for units 0 and 1, the compact ones for all four):
//
//   DeckEffectFormGroup   forms 710 + unit (full), 780 + unit (compact):
//                         three chained effects, each with its selection
//                         menu, amount knob and on button, and a dry/wet knob
//   DeckEffectFormSingle  forms 705 + unit (full), 785 + unit (compact):
//                         one effect with its three parameter knobs, its
//                         dry/wet knob and its four buttons
//
// Every binding is on the unit's channel. On every tick while visible the
// panels take their texts from the effects manager through the engine
// (unit number = unit + 1): a slot with no effect, or a knob or button the
// effect lacks, shows an empty caption and is disabled. A hidden panel is
// not updated; it catches up on its first tick once shown.
//
// A new selection restores the chosen effect's defaults into the slot's
// controls when the manager's default-restore switch is on (the defaults
// are set on the controls themselves, for every channel, until the next
// selection).
//
// GUI thread.

#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelKnobs.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Hcy::TKL {
class SliderControl;
class SwitchControl;
} // namespace Hcy::TKL

namespace EffectControls {
constexpr int32_t kEffectRouting = 325;
constexpr int32_t kFxStorePreset = 326;
constexpr int32_t kEffectSelect = 329;
constexpr int32_t kEffect1Select = 330;
constexpr int32_t kEffectParam3 = 340;
constexpr int32_t kEffectParam1 = 342;
constexpr int32_t kDryWetSingle = 343;
constexpr int32_t kEffectButton2 = 344;
constexpr int32_t kEffectButton1 = 345;
constexpr int32_t kEffectParamReset = 346;
constexpr int32_t kEffectOn = 347;
constexpr int32_t kEffect1Amount = 350;
constexpr int32_t kEffect1On = 353;
constexpr int32_t kDryWetGroup = 360;
} // namespace EffectControls

// What both kinds share: the unit, the size, the unit-number widgets.
class EffectFormBase : public KnobPanelForm {
public:
    int32_t unit() const { return m_unit; }
    bool compact() const { return m_compact; }

protected:
    EffectFormBase(PanelEngine* engine, int32_t unit, bool compact);
    // Widgets 1001-1004: only the unit's own number shows.
    void showUnitNumber();
    // The six knob accessors without the display binding.
    bool knobAccessors(int32_t key, int32_t controlId, int32_t channel);
    // A caption on a switch or a knob, and enabled exactly when not empty.
    void caption(int32_t key, const Hcy::GP::String& text);
    // The menu's caption: compact, the effect's short name; full height,
    // the selected entry's text.
    void menuCaption(int32_t key, const Hcy::GP::String& shortName);
    PanelEngine::EffectTexts texts(int32_t slot, int32_t index);
    // A control's default and the unit's channel set back to it.
    void restoreDefault(int32_t controlId, const ControlValue& value, bool markUnlessKindOne);
    // What a full-height menu's caption is taken from beside its own
    // selection: its entries' changes (0 for a compact menu, whose caption
    // is a text the engine gives).
    uint64_t menuState(int32_t key);
    // The caption pass looks up and compares every caption of a shown unit
    // on each tick. At rest nothing it reads moves, so it is left out while
    // its inputs (the engine's selections and texts, the menus' states, all
    // in `same`) equal those of its last run and no widget of the form asked
    // for a repaint since (the form's repaint count): then every caption
    // already shows what the pass would set.
    bool captionsStand(bool same) const { return m_captionsSet && same && repaintNoteCount() == m_captionNotes; }
    // After a caption pass: its inputs are the ones kept.
    void captionsSet();

public:
    // Caption passes run (for the tests: at rest none runs).
    uint32_t captionPasses() const { return m_captionPasses; }

protected:

    int32_t m_unit;
    bool m_compact;

private:
    // A caption's widget, cast once: the tick refreshes every caption of a
    // shown unit, and one whose widget already shows the text and the
    // enabled state costs two compares, not a look-up, casts and sets.
    // Compared with the widget itself, so a change made by another hand
    // (an accessor enabling a button) is still put right at the next tick.
    struct Shown {
        int32_t key;
        Hcy::TKL::Control* widget;
        Hcy::TKL::SliderControl* knob;
        Hcy::TKL::SwitchControl* button; // a switch, or the menu of a menu caption
    };
    Shown& shown(int32_t key, int32_t widgetKey, bool menu);
    std::vector<Shown> m_shown;
    bool m_captionsSet = false;
    uint32_t m_captionNotes = 0;
    uint32_t m_captionPasses = 0;
};

class DeckEffectFormGroup : public EffectFormBase {
public:
    static constexpr int32_t kFullResource = 710;
    static constexpr int32_t kCompactResource = 780;
    DeckEffectFormGroup(PanelEngine* engine, int32_t unit, bool compact);

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    // The tick's work (only while visible).
    void refresh();

private:
    // What the caption pass of each slot reads.
    struct Inputs {
        std::array<int32_t, 3> selection{};
        std::array<PanelEngine::EffectTexts, 3> texts;
        std::array<uint64_t, 3> menus{};
        bool operator==(const Inputs&) const = default;
    };
    Inputs m_inputs;
    Inputs m_last;
};

class DeckEffectFormSingle : public EffectFormBase {
public:
    static constexpr int32_t kFullResource = 705;
    static constexpr int32_t kCompactResource = 785;
    // The compact panel's on switch (47) is only 16 pixels high and its
    // caption is the effect's own on label, which may be long: it gets a
    // smaller caption font than the other switches before it is bound.
    static constexpr uint32_t kCompactOnCaptionFont = 1483;
    DeckEffectFormSingle(PanelEngine* engine, int32_t unit, bool compact);

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    void refresh();

private:
    void emptyAll();
    // What the caption pass reads: the selection, the texts of indexes 0..4
    // and the menu's state.
    struct Inputs {
        int32_t selection = 0;
        std::array<PanelEngine::EffectTexts, 5> texts;
        uint64_t menu = 0;
        bool operator==(const Inputs&) const = default;
    };
    Inputs m_inputs;
    Inputs m_last;
};
