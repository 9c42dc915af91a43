#pragma once
// The process-wide owner of the effects feature: the effect factory (for the
// life of the program), the catalogue of effects offered to the user, the
// user's selection of them, the stored default knob and button values per
// effect type, and every effect unit.
//
// - Units are addressed by kind (1..4 the effect units, 5 the deck
//   equalisers, 6 the limiters, 7 the deck filters); every unit-addressed
//   call reaches each unit of that kind, in creation order, so that the
//   copies in the deck channels and on the send behave as one unit. A kind
//   without units is ignored.
// - The catalogue: 32 display names with their type indexes, in the order the
//   selectors offer them. Built once (buildCatalogue), when the mixer is
//   constructed; it registers each type's default keys
//   "DEFAULT_BUTTON_FX<type>" and "DEFAULT_PARAM_FX<type>".
// - The selection: type indexes in display order, from "Audio.FX.Selection".
//   The effect-select controls hold 1-based positions into it.
// - Defaults: five knob and five button values per catalogue type.
//
// The manager is a settings-round observer: onSettingsCheck repairs a stored
// selection naming types outside the catalogue, readSettings takes defaults
// and selection and moves the select controls with the list, writeSettings
// stores the defaults.
//
// Threads:
// - buildCatalogue, createUnit and setFormat on the wiring thread while
//   processing is suspended (they allocate); never on the audio thread.
// - The unit-addressed setters on the thread that handles the engine
//   controls (the audio thread's control update or the GUI tick); they
//   allocate nothing there (FXSlot.h says where an effect chosen on the
//   audio thread is made).
// - typeAtPosition, selectionPosition and the defaults on any thread, the
//   audio thread included: the selection is an immutable snapshot swapped
//   as a whole (AtomicSnapshot.h), the defaults fixed atomic words; no
//   allocation, no lock, no wait.
// - The settings rounds, setSelection and the texts on the GUI thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/AtomicSnapshot.h"
#include "libs/gp/String.h"

class EffectSelectControls;

class EffectsManager : public IAppBaseSink {
public:
    // Effect types the defaults are kept for (0..kMaxEffectTypes - 1).
    static constexpr int32_t kMaxEffectTypes = 64;
    // Knob and button defaults per type (indexes 0..4).
    static constexpr uint32_t kDefaults = 5;
    // The settings: the selection, and per type the default buttons and knobs.
    static constexpr const char* kSelectionKey = "Audio.FX.Selection";
    static std::string defaultButtonsKey(int32_t type); // "DEFAULT_BUTTON_FX<type>"
    static std::string defaultKnobsKey(int32_t type);   // "DEFAULT_PARAM_FX<type>"
    // The key registry's effects category.
    static constexpr int32_t kSettingsCategory = 8;

    static EffectsManager& instance();

    // ---- format and units (wiring thread) ----
    // Stores the rate (as float) and block size and passes both to every unit.
    void setFormat(uint32_t sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }
    // A new unit of the kind, given the manager's format and kept by it
    // until releaseUnheldUnits finds no one else holding it.
    std::shared_ptr<FXUnit> createUnit(uint32_t kind);
    // Drops every unit the manager alone still holds: the units of a mixer
    // that went stop being addressed (and walked) by the kind-addressed
    // operations. The unit's users hold it for as long as they run it.
    // Wiring thread, while processing is suspended.
    void releaseUnheldUnits();
    // The first unit of the kind, or null.
    std::shared_ptr<FXUnit> findUnit(uint32_t kind) const;
    // The same without a shared_ptr copy (no reference count touched): for
    // the audio thread.
    FXUnit* firstUnit(uint32_t kind) const { return findUnitRaw(kind); }
    const std::vector<std::shared_ptr<FXUnit>>& units() const { return m_units; }
    bool isUnitPresent(uint32_t kind) const { return findUnitRaw(kind) != nullptr; }

    // ---- unit-addressed operations (every unit of the kind) ----
    void setUnitOn(uint32_t kind, bool on);
    // FXUnit::setMode: 1 the group form, 0 the single form.
    void setUnitMode(uint32_t kind, int32_t mode);
    // FXUnit::selectEffect; -1 empties the slot. A type without an effect
    // leaves the slot's effect as it was.
    void selectUnitEffect(uint32_t kind, uint32_t slot, int32_t type);
    void setUnitSlotButton(uint32_t kind, uint32_t slot, uint32_t index, int32_t value);
    void setUnitSlotKnob(uint32_t kind, uint32_t slot, uint32_t index, float value);
    void setUnitDryWet(uint32_t kind, float wet);
    // Every slot of every unit restarts its modulation.
    void resetAllLfos();
    // The first unit of the kind is settled; false without one.
    bool isUnitSettled(uint32_t kind) const;
    // GUI thread: the texts of the first unit of the kind (out untouched
    // without one).
    void unitValueText(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const;
    void unitKnobName(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const;
    void unitButtonName(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const;
    // GUI thread. Item 0: the catalogue name of the effect chosen for the
    // slot of the first unit of the kind (empty for none); items 1..4 the
    // labels of its buttons 1..4. Empty without such a unit, slot or item.
    Hcy::GP::String getSlotText(uint32_t kind, uint32_t slot, uint32_t item) const;

    // ---- the catalogue ----
    // Enters the 32 catalogue entries, gives every type five zero defaults
    // and registers its two keys. Once; later calls do nothing.
    void buildCatalogue();
    bool isCatalogueBuilt() const { return m_catalogueBuilt.load(std::memory_order_acquire); }
    // Display names in catalogue order.
    const std::vector<Hcy::GP::String>& names() const { return m_names; }
    // The display name of the type; the first catalogue name for a type not
    // in it (empty before the catalogue is built).
    const Hcy::GP::String& nameForType(int32_t type) const;
    bool hasType(int32_t type) const
    {
        return type >= 0 && type < kMaxEffectTypes && m_inCatalogue[size_t(type)].load(std::memory_order_acquire);
    }
    // 0 for a name not in the catalogue.
    int32_t typeForName(const Hcy::GP::String& name) const;
    // Both in the catalogue and a's type index below b's.
    bool compareNames(const Hcy::GP::String& a, const Hcy::GP::String& b) const;
    // A new effect from the effect library (caller-owned), or null.
    Hcy::FX4::FX4Effect* createEffect(int32_t type) const;

    // ---- the selection ----
    // The type at 1-based position p of the selection; 1 for any position
    // outside it. Any thread.
    int32_t typeAtPosition(int32_t position) const;
    // The 1-based position of the first occurrence of the type; 0 when
    // absent. Any thread.
    int32_t selectionPosition(int32_t type) const;
    uint32_t selectionSize() const;
    std::vector<int32_t> selection() const;
    // Publishes the list as the selection (the previous one freed here once
    // no reader holds it). GUI thread; readSettings uses it.
    void setSelection(const std::vector<int32_t>& types);

    // ---- stored defaults (0 and nothing stored for a type outside the
    // catalogue or an index beyond 4) ----
    float defaultKnob(int32_t type, uint32_t index) const;
    void setDefaultKnob(int32_t type, uint32_t index, float value);
    int32_t defaultButton(int32_t type, uint32_t index) const;
    void setDefaultButton(int32_t type, uint32_t index, int32_t value);
    // Whether choosing an effect loads its defaults into the unit's controls.
    void setRestorePresetOnSwitch(bool on) { m_restorePreset.store(on, std::memory_order_relaxed); }
    bool restorePresetOnSwitch() const { return m_restorePreset.load(std::memory_order_relaxed); }

    // ---- settings rounds (GUI thread) ----
    // After the settings file is read: a stored selection with types outside
    // the catalogue loses them and is written back; then every effect-select
    // control goes to "no Effect".
    void onSettingsCheck(SettingsStore& store) override;
    // Settings applied: defaults and selection from the store; the select
    // controls range over the selection, and their values follow their
    // effects to the new positions (0 where an effect left the list).
    void readSettings(SettingsStore& store) override;
    // Both default keys of every catalogue type.
    void writeSettings(SettingsStore& store) override;

    // The engine's effect-select controls, or null. `expected`: replaced
    // only while that one is registered (an engine going away leaves a newer
    // one in place).
    void setSelectControls(EffectSelectControls* controls) { m_selectControls.store(controls); }
    void clearSelectControls(EffectSelectControls* expected)
    {
        m_selectControls.compare_exchange_strong(expected, nullptr);
    }

private:
    using Selection = std::vector<int32_t>;

    EffectsManager();
    ~EffectsManager() override;
    FXUnit* findUnitRaw(uint32_t kind) const;
    // Calls op on every unit of the kind, in creation order.
    template <class Op>
    void forEachOfKind(uint32_t kind, Op op) const;
    // Rebuilds m_unitsOfKind from m_units (wiring thread).
    void indexUnits();
    void remapSelection(const Selection& before, const Selection& after);

    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
    std::vector<std::shared_ptr<FXUnit>> m_units;
    // The units by kind, in creation order (m_units indexed; rebuilt by the
    // wiring thread whenever m_units changes): the kind-addressed operations
    // run per control change on the audio thread and reach their few units
    // without walking every unit of every other kind.
    std::vector<std::vector<FXUnit*>> m_unitsOfKind;

    // The catalogue; written once by buildCatalogue, read-only after.
    std::vector<Hcy::GP::String> m_names;
    std::map<Hcy::GP::String, int32_t> m_typeByName;
    std::map<int32_t, Hcy::GP::String> m_nameByType;
    std::array<std::atomic<bool>, kMaxEffectTypes> m_inCatalogue{};
    std::atomic<bool> m_catalogueBuilt{false};

    AtomicSnapshot<Selection> m_selection;

    std::array<std::array<std::atomic<float>, kDefaults>, kMaxEffectTypes> m_knobDefaults{};
    std::array<std::array<std::atomic<int32_t>, kDefaults>, kMaxEffectTypes> m_buttonDefaults{};
    std::atomic<bool> m_restorePreset{true};
    std::atomic<EffectSelectControls*> m_selectControls{nullptr};
};
