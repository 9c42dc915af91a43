// The mixer deck's effect controls: the deck filter and equaliser models,
// the limiter, the four effect units' panels (group mode: three effects with
// an amount and an on switch each; single mode: one effect with three
// parameters, two buttons, a reset and an on switch), their stored presets,
// and the routing of each unit into the deck channels or onto the send.
//
// Threads: the handlers run on the update pass of their control's list:
// the engine-list ones on the audio thread (no allocation, no lock: control
// writes, effect-unit writes and the manager's atomic tables only), the
// GUI-list ones on the GUI tick. selectEffect is the GUI thread's.

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "Base/Audio/Effects/EffectTypeIndex.h"
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/GlobalConfig.h"

namespace {

constexpr int32_t kLimiter = 7;
constexpr int32_t kFilterMode = 30;
constexpr int32_t kEqMode = 31;
constexpr int32_t kEffectUnit1On = 321;
constexpr int32_t kEffectUnit2On = 322;
constexpr int32_t kEffectLfoReset = 323;
constexpr int32_t kEffectRouting = 325;
constexpr int32_t kFxStorePreset = 326;
constexpr int32_t kFourFxUnits = 327;
constexpr int32_t kFxRestorePresetOnSwitch = 328;
constexpr int32_t kEffectSelect = 329;
constexpr int32_t kEffectSlotSelect[] = {330, 331, 332};
constexpr int32_t kFxPanelMode = 335;
constexpr int32_t kEffectUnit3On = 338;
constexpr int32_t kEffectUnit4On = 339;
constexpr int32_t kEffectUnitOn[] = {kEffectUnit1On, kEffectUnit2On, kEffectUnit3On, kEffectUnit4On};
// Single mode: knob j (1..4) of slot 0 is control kSingleKnobs + j ("Effect
// Param 3", "Effect Param 2", "Effect Param 1", "Dry/Wet Single"), button j
// is kSingleButtons + j ("Effect Button 2", "Effect Button 1", "Effect
// Param Reset", "Effect On").
constexpr int32_t kSingleKnobs = 339;
constexpr int32_t kSingleButtons = 343;
constexpr int32_t kEffectParamReset = 346;
constexpr int32_t kDeckEffectOn = 348;
constexpr int32_t kEffectSlotAmount[] = {350, 351, 352};
constexpr int32_t kEffectSlotOn[] = {353, 354, 355};
constexpr int32_t kDryWetGroup = 360;
constexpr int32_t kFxButtonChecker = 399;

// Unit ids beside the effect units 1..4.
constexpr uint32_t kEqualiserUnit = 5;
constexpr uint32_t kLimiterUnit = 6;
constexpr uint32_t kFilterUnit = 7;
constexpr int32_t kSingleMode = 1;
constexpr int32_t kGroupMode = 0;
constexpr int32_t kSlotButtonOn = 0;
constexpr int32_t kSlotKnobAmount = 0;

ControlManager* controlsOf(const MixerDeck& deck)
{
    IAppBaseEngine* engine = deck.engine();
    return engine ? engine->getControls() : nullptr;
}

Control* controlOf(const MixerDeck& deck, int32_t id)
{
    ControlManager* controls = controlsOf(deck);
    return controls ? controls->control(id) : nullptr;
}

void enable(const MixerDeck& deck, int32_t id, int32_t channel, bool on)
{
    if (Control* c = controlOf(deck, id)) c->setChannelEnabled(channel, on);
}

void mark(const MixerDeck& deck, int32_t id, int32_t channel)
{
    if (Control* c = controlOf(deck, id)) c->markChannelChanged(channel);
}

// The control's current value becomes its default.
void keepAsDefault(const MixerDeck& deck, int32_t id, int32_t channel)
{
    if (Control* c = controlOf(deck, id)) c->setDefaultValue(c->currentValue(channel));
}

// The control takes the value, which also becomes its default.
void setWithDefault(const MixerDeck& deck, int32_t id, int32_t channel, const ControlValue& value)
{
    if (Control* c = controlOf(deck, id)) {
        c->setValue(channel, value, true);
        c->setDefaultValue(value);
    }
}

bool validUnit(int32_t unit) { return unit >= 0 && unit < MixerDeck::kEffectUnits; }

uint32_t unitId(int32_t unit) { return uint32_t(unit + 1); }

float asFloat(const ControlValue& v) { return float(v.toDouble()); }

// The effect type a select control's position stands for: none for 0 ("no
// Effect"), else the selection list's entry.
int32_t effectOfPosition(int32_t position)
{
    return position == 0 ? -1 : EffectsManager::instance().typeAtPosition(position);
}

} // namespace

MixerDeck::ControlHandler MixerDeck::effectHandler(int32_t id)
{
    EffectsManager& fx = EffectsManager::instance();
    switch (id) {
    case kFilterMode:
        return [&fx](int32_t, const ControlValue& v) {
            const int32_t mode = v.toInt();
            if (mode != 0 && mode != 1) return;
            fx.selectUnitEffect(kFilterUnit, 0, mode == 0 ? LadderFilterType : XoneFilterType);
            fx.setUnitSlotButton(kFilterUnit, 0, kSlotButtonOn, 1);
        };
    case kEqMode:
        return [&fx](int32_t, const ControlValue& v) {
            constexpr int32_t kModels[] = {EqClassicType, EqCv40Type, EqZadType, EqXoneType};
            const int32_t mode = v.toInt();
            if (mode >= 0 && mode < int32_t(std::size(kModels))) fx.selectUnitEffect(kEqualiserUnit, 0, kModels[mode]);
        };
    case kLimiter:
        return [&fx](int32_t, const ControlValue& v) { fx.setUnitOn(kLimiterUnit, v.toInt() == 1); };
    case kFourFxUnits:
        return [&fx](int32_t, const ControlValue& v) {
            const bool on = v.toInt() == 1 && GlobalConfig::instance().effectUnitCount() > 2;
            fx.setUnitOn(3, on);
            fx.setUnitOn(4, on);
        };
    case kEffectLfoReset:
        return [&fx](int32_t, const ControlValue&) { fx.resetAllLfos(); };
    case kFxRestorePresetOnSwitch:
        return [&fx](int32_t, const ControlValue& v) { fx.setRestorePresetOnSwitch(v.toBool()); };
    case kDryWetGroup:
        return [&fx](int32_t u, const ControlValue& v) {
            if (validUnit(u)) fx.setUnitDryWet(unitId(u), asFloat(v));
        };

    // ---- the effect select controls ----
    case kEffectSelect:
    case kEffectSlotSelect[0]:
    case kEffectSlotSelect[1]:
    case kEffectSlotSelect[2]: {
        const uint32_t slot = id == kEffectSelect ? 0 : uint32_t(id - kEffectSlotSelect[0]);
        const int32_t mode = id == kEffectSelect ? kSingleMode : kGroupMode;
        return [this, &fx, slot, mode](int32_t u, const ControlValue& v) {
            if (!validUnit(u) || controlValue(kFxPanelMode, u).toInt() != mode) return;
            fx.selectUnitEffect(unitId(u), slot, effectOfPosition(v.toInt()));
        };
    }

    // ---- group mode: amount and on switch of slot k ----
    case kEffectSlotAmount[0]:
    case kEffectSlotAmount[1]:
    case kEffectSlotAmount[2]: {
        const uint32_t slot = uint32_t(id - kEffectSlotAmount[0]);
        return [&fx, slot](int32_t u, const ControlValue& v) {
            if (validUnit(u)) fx.setUnitSlotKnob(unitId(u), slot, kSlotKnobAmount, asFloat(v));
        };
    }
    case kEffectSlotOn[0]:
    case kEffectSlotOn[1]:
    case kEffectSlotOn[2]: {
        const uint32_t slot = uint32_t(id - kEffectSlotOn[0]);
        return [&fx, slot](int32_t u, const ControlValue& v) {
            if (validUnit(u)) fx.setUnitSlotButton(unitId(u), slot, kSlotButtonOn, v.toInt());
        };
    }

    // ---- single mode: knobs 1..4 and buttons 1, 2, 4 of slot 0 ----
    case kSingleKnobs + 1:
    case kSingleKnobs + 2:
    case kSingleKnobs + 3:
    case kSingleKnobs + 4: {
        const uint32_t knob = uint32_t(id - kSingleKnobs);
        return [&fx, knob](int32_t u, const ControlValue& v) {
            if (validUnit(u)) fx.setUnitSlotKnob(unitId(u), 0, knob, asFloat(v));
        };
    }
    case kSingleButtons + 1:
    case kSingleButtons + 2:
    case kSingleButtons + 4: {
        const uint32_t button = uint32_t(id - kSingleButtons);
        return [&fx, button](int32_t u, const ControlValue& v) {
            if (validUnit(u)) fx.setUnitSlotButton(unitId(u), 0, button, v.toInt());
        };
    }
    case kEffectParamReset:
        // The selected effect's stored defaults come back on the single
        // panel, and stay the controls' defaults.
        return [this, &fx](int32_t u, const ControlValue&) {
            if (!validUnit(u)) return;
            const int32_t effect = effectOfPosition(controlValue(kEffectSelect, u).toInt());
            for (uint32_t j = 1; j <= 4; ++j) {
                setWithDefault(*this, kSingleButtons + int32_t(j), u,
                               ControlValue::fromInt(fx.defaultButton(effect, j)));
                setWithDefault(*this, kSingleKnobs + int32_t(j), u,
                               ControlValue::fromFloat(fx.defaultKnob(effect, j)));
            }
        };
    case kFxStorePreset:
        // The panel's current values become the stored defaults of the
        // effects it shows, and the defaults of its controls.
        return [this, &fx](int32_t u, const ControlValue&) {
            if (!validUnit(u)) return;
            if (controlValue(kFxPanelMode, u).toInt() == kSingleMode) {
                const int32_t position = controlValue(kEffectSelect, u).toInt();
                if (position == 0) return;
                const int32_t effect = effectOfPosition(position);
                for (uint32_t j = 1; j <= 4; ++j) {
                    const int32_t button = kSingleButtons + int32_t(j), knob = kSingleKnobs + int32_t(j);
                    fx.setDefaultButton(effect, j, controlValue(button, u).toInt());
                    fx.setDefaultKnob(effect, j, asFloat(controlValue(knob, u)));
                    keepAsDefault(*this, button, u);
                    keepAsDefault(*this, knob, u);
                }
                return;
            }
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t position = controlValue(kEffectSlotSelect[k], u).toInt();
                if (position == 0) continue;
                const int32_t effect = effectOfPosition(position);
                fx.setDefaultButton(effect, kSlotButtonOn, controlValue(kEffectSlotOn[k], u).toInt());
                fx.setDefaultKnob(effect, kSlotKnobAmount, asFloat(controlValue(kEffectSlotAmount[k], u)));
                keepAsDefault(*this, kEffectSlotOn[k], u);
                keepAsDefault(*this, kEffectSlotAmount[k], u);
            }
        };

    // ---- routing and panel state ----
    case kEffectUnit1On:
    case kEffectUnit2On:
    case kEffectUnit3On:
    case kEffectUnit4On: {
        int32_t unit = 0;
        while (kEffectUnitOn[unit] != id) ++unit;
        return [this, unit](int32_t deck, const ControlValue& v) { onEffectUnitOn(unit, deck, v); };
    }
    case kDeckEffectOn:
        // A deck's own unit: deck A on unit 1 .. deck D on unit 4.
        return [this](int32_t deck, const ControlValue& v) {
            if (deck >= 0 && deck < kEffectUnits && deck < kChannelCount) setControl(kEffectUnitOn[deck], deck, v);
        };
    case kEffectRouting:
        return [this](int32_t u, const ControlValue& v) { onEffectRouting(u, v); };
    case kFxPanelMode:
        return [this](int32_t u, const ControlValue& v) { onFxPanelMode(u, v); };
    case kFxButtonChecker:
        return [this](int32_t, const ControlValue&) {
            checkEffectButtons();
            // Runs again at the next pass of its list. Only the update
            // pass's bit: no sink listens to this control, and its sink
            // bits would wake every sink pass of every tick (each a walk of
            // the whole control table) although nothing changed. Not a
            // change for the engine's rest either: the mark is this GUI
            // pass's own, and what the check writes counts by itself.
            if (Control* c = controlOf(*this, kFxButtonChecker))
                c->setChangedBits(0, ControlChange::Dispatch, Control::Counted::No);
        };
    default:
        return {};
    }
}

void MixerDeck::onEffectUnitOn(int32_t unit, int32_t deck, const ControlValue& value)
{
    if (!validUnit(unit) || deck < 0 || deck >= kChannelCount) return;
    fxAssign[unit][deck] = value.toInt() == 1;
    updateEffectRouting(unit);
    if (unit == deck) setControl(kDeckEffectOn, deck, ControlValue::fromInt(value.toInt()));
}

void MixerDeck::onEffectRouting(int32_t unit, const ControlValue& value)
{
    if (!validUnit(unit)) return;
    fxInsert[unit] = value.toInt() == 1;
    updateEffectRouting(unit);
}

void MixerDeck::updateEffectRouting(int32_t unit)
{
    if (!validUnit(unit)) return;
    const bool insert = fxInsert[unit] != 0;
    // Decks A..D by their assignment; the preview (and anything beyond the
    // decks) has none.
    for (size_t c = 0; c < m_channels.size(); ++c) {
        if (!m_channels[c]) continue;
        const bool assigned = c < size_t(kChannelCount) && fxAssign[unit][c];
        m_channels[c]->setEffectInsert(int32_t(unitId(unit)), insert && assigned);
    }
    // The send unit's slots run when the unit is not inserted, those of the
    // unit the channels insert (the manager's first of the kind) always: the
    // channels gate it. A mode change disables slots 1 and 2, so this runs
    // after every one.
    if (FXUnit* inserted = EffectsManager::instance().firstUnit(unitId(unit))) inserted->setAllSlots(true);
    if (m_sendReturn)
        if (FXUnit* send = m_sendReturn->findEffect(unitId(unit))) send->setAllSlots(!insert);
}

void MixerDeck::onFxPanelMode(int32_t unit, const ControlValue& value)
{
    if (!validUnit(unit)) return;
    const bool single = value.toInt() == kSingleMode;
    enable(*this, kEffectSelect, unit, single);
    for (int32_t j = 1; j <= 4; ++j) {
        enable(*this, kSingleKnobs + j, unit, single);
        enable(*this, kSingleButtons + j, unit, single);
    }
    for (int32_t k = 0; k < 3; ++k) {
        enable(*this, kEffectSlotSelect[k], unit, !single);
        enable(*this, kEffectSlotAmount[k], unit, !single);
        enable(*this, kEffectSlotOn[k], unit, !single);
    }
    enable(*this, kDryWetGroup, unit, !single);

    EffectsManager& fx = EffectsManager::instance();
    // The unit's group form (mode 1) drives each slot by its knob 0 and
    // button 0, its single form (mode 0) slot 0 by knobs and buttons 1..4.
    fx.setUnitMode(unitId(unit), single ? 0 : 1);
    if (single) {
        // The single panel shows slot 0's effect; the group's other two go.
        mark(*this, kEffectSelect, unit);
        fx.selectUnitEffect(unitId(unit), 1, -1);
        fx.selectUnitEffect(unitId(unit), 2, -1);
    } else {
        for (int32_t id : kEffectSlotSelect) mark(*this, id, unit);
        mark(*this, kDryWetGroup, unit);
    }
    updateEffectRouting(unit);
}

void MixerDeck::checkEffectButtons()
{
    // Runs in every pass of the GUI list: the controls are looked up once
    // here, not once per unit and button.
    ControlManager* controls = controlsOf(*this);
    if (!controls) return;
    const EffectsManager& fx = EffectsManager::instance();
    const int32_t units = std::min(GlobalConfig::instance().effectUnitCount(), int32_t(kEffectUnits));
    const Control* mode = controls->control(kFxPanelMode);
    const Control* select = controls->control(kEffectSelect);
    std::array<Control*, 4> single{};
    for (size_t j = 0; j < single.size(); ++j) single[j] = controls->control(kSingleButtons + int32_t(j + 1));
    std::array<const Control*, 3> slotSelect{};
    std::array<Control*, 3> slotOn{};
    for (size_t k = 0; k < 3; ++k) {
        slotSelect[k] = controls->control(kEffectSlotSelect[k]);
        slotOn[k] = controls->control(kEffectSlotOn[k]);
    }
    // The counts before the values they guard: a change after this read
    // moves them for the next pass. The pass's own writes move them too,
    // so the pass after a change runs once more, finds every button as it
    // left it, and the passes after that rest. An adapter's values are its
    // owners' and not counted: with one among them every pass runs.
    EffectButtonInputs inputs;
    inputs.units = units;
    inputs.names = FXSlot::nameChanges();
    bool counted = true;
    const std::array<const Control*, EffectButtonInputs::kControls> read{
        mode, select, single[0], single[1], single[2], single[3], slotSelect[0], slotSelect[1], slotSelect[2],
        slotOn[0], slotOn[1], slotOn[2]};
    for (size_t i = 0; i < read.size(); ++i) {
        if (read[i] && read[i]->isAdapter()) counted = false;
        inputs.stores[i] = read[i] ? read[i]->storeCount() : 0;
    }
    if (counted && inputs == m_effectButtonInputs) return;
    m_effectButtonInputs = counted ? inputs : EffectButtonInputs{};
    ++m_effectButtonPasses;
    auto valueOf = [](const Control* c, int32_t u) { return c ? c->currentValue(u) : ControlValue(); };
    // A button can be on only while its slot holds an effect that names it.
    auto follow = [](Control* c, int32_t u, bool available) {
        if (!c) return;
        c->setChannelEnabled(u, available);
        const bool on = c->currentValue(u).toBool() && available;
        c->setValue(u, ControlValue::fromInt(on ? 1 : 0), true);
    };
    for (int32_t u = 0; u < units; ++u) {
        if (!fx.isUnitPresent(unitId(u))) continue;
        if (valueOf(mode, u).toInt() == kSingleMode) {
            const bool selected = valueOf(select, u).toInt() != 0;
            for (uint32_t j = 1; j <= 4; ++j)
                follow(single[j - 1], u, selected && !fx.getSlotText(unitId(u), 0, j).empty());
        } else {
            for (uint32_t k = 0; k < 3; ++k) {
                const bool selected = valueOf(slotSelect[k], u).toInt() != 0;
                follow(slotOn[k], u, selected && !fx.getSlotText(unitId(u), k, 0).empty());
            }
        }
    }
}

void MixerDeck::selectEffect(int32_t unit, int32_t slot, int32_t type, bool groupMode, bool remember)
{
    EffectsManager& fx = EffectsManager::instance();
    int32_t position = fx.selectionPosition(type);
    if (remember && position == 0) {
        // A store of our own carries the grown list to the application,
        // which applies it like any other settings change: the effects
        // manager takes the list from there and moves the selectors with
        // it. The list grown is the one last applied (the manager's), not a
        // fresh store's empty default, which would drop the user's earlier
        // choices.
        SettingsStore store;
        std::vector<int32_t> selection = fx.selection();
        selection.push_back(type);
        store.setValue(EffectsManager::kSelectionKey, SettingValue(selection), true);
        if (m_settingsApplier) m_settingsApplier(store);
        position = fx.selectionPosition(type);
    }
    const ControlValue value = ControlValue::fromInt(position);
    if (!groupMode) {
        setControl(kEffectSelect, unit, value);
    } else if (slot >= 0 && slot < 3) {
        setControl(kEffectSlotSelect[slot], unit, value);
    }
}
