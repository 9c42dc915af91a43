#pragma once
// The process-wide owner of the effect units. The mixer gives it the engine's
// format at construction and after every engine restart; units are created
// through it, formatted with the current rate and block size, and kept alive
// by it for the rest of the run.
//
// Beside the units it keeps what the engine controls address them by:
// - unit operations by unit id, each applied to every unit of that kind
//   (1..4 the effect units, 5 the deck equalisers, 6 the limiters, 7 the
//   deck filters);
// - the catalogue of effect descriptors (type index, identity, name and
//   button names) that the slot texts come from;
// - the user's effect selection list (identities, 1-based positions), taken
//   from the setting "Audio.FX.Selection" whenever settings are applied;
// - the stored defaults of every effect type (knob and button 0..4) and the
//   option that restores them when a slot's effect changes.
//
// Threads: created on first use; construction chooses the effect factory's
// build (FX4EffectFactory.h), destruction releases it. createUnit,
// setFormat and setCatalogue run on the wiring thread while processing is
// suspended (start-up, engine restart); never on the audio thread (they
// allocate). The unit operations run on the thread that handles the engine
// controls and allocate nothing there (an effect chosen on the audio thread
// is made on the GUI thread; see FXSlot.h). The selection queries and the
// stored defaults are atomic words without a lock: any thread, the audio
// thread included. setSelection and applySettings run on the thread that
// applies settings (GUI).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Audio/Effects/FXUnit.h"
#include "libs/gp/String.h"

class SettingsStore;

// What the effects manager knows of one effect: the type index the slots and
// the factory use, the identity the selection list stores, the catalogue
// name (a slot's text item 0) and the names of buttons 1..4 (items 1..4;
// empty where the effect has no such button).
struct EffectDescriptor {
    int32_t index = -1;
    int32_t identity = 0;
    Hcy::GP::String name;
    std::array<Hcy::GP::String, 4> buttonNames;
};

class EffectsManager {
public:
    // Effect type indexes the stored defaults are kept for (0..kMaxEffectTypes-1).
    static constexpr int32_t kMaxEffectTypes = 64;
    // The longest selection list kept; later entries are dropped.
    static constexpr uint32_t kMaxSelection = 128;
    // The setting that holds the selection list.
    static constexpr const char* kSelectionKey = "Audio.FX.Selection";

    static EffectsManager& instance();

    // Stores the rate (as float) and block size and passes both to every unit.
    void setFormat(uint32_t sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }

    // A new unit of the kind, given the current format and kept by the manager.
    std::shared_ptr<FXUnit> createUnit(uint32_t kind);
    // The first unit of the kind, or null.
    std::shared_ptr<FXUnit> findUnit(uint32_t kind) const;
    const std::vector<std::shared_ptr<FXUnit>>& units() const { return m_units; }

    // ---- unit operations (every unit of that id; any thread, no allocation) ----
    // Effect type of a slot (FXUnit::selectEffect); -1 empties it.
    void setSlotEffect(uint32_t unit, uint32_t slot, int32_t effect);
    void setSlotButton(uint32_t unit, uint32_t slot, uint32_t button, int32_t value);
    void setSlotKnob(uint32_t unit, uint32_t slot, uint32_t knob, float value);
    void setUnitEnabled(uint32_t unit, bool enabled);
    void setUnitDryWet(uint32_t unit, float wet);
    // The panel mode of every unit of the id: true for the group form (unit
    // mode 1), false for the single form (mode 0).
    void setPanelMode(uint32_t unit, bool groupMode);
    // A unit of that id exists.
    bool isUnitPresent(uint32_t unit) const { return findUnitRaw(unit) != nullptr; }
    // Every slot of every unit restarts its LFO.
    void resetLfos();

    // ---- catalogue ----
    // Replaces the descriptors (wiring time); the selection is resolved again.
    void setCatalogue(std::vector<EffectDescriptor> descriptors);
    const std::vector<EffectDescriptor>& catalogue() const { return m_catalogue; }
    // The descriptor of a type index, or null.
    const EffectDescriptor* descriptorOfType(int32_t index) const;
    // Item 0: the name of the effect in that slot of the first unit of the
    // kind; items 1..4: the names of its buttons 1..4. Empty when there is
    // no such unit, slot, effect or name. No allocation.
    const Hcy::GP::String& getSlotText(uint32_t kind, uint32_t slot, uint32_t item) const;

    // ---- the selection list ----
    // Takes the identities as the selection (beyond kMaxSelection dropped).
    void setSelection(const std::vector<int32_t>& identities);
    std::vector<int32_t> selection() const;
    uint32_t selectionSize() const { return m_selectionSize.load(std::memory_order_acquire); }
    // The 1-based position of the identity in the selection; 0 when absent.
    uint32_t selectionPosition(int32_t identity) const;
    // The type index of the effect at 1-based position n; 1 for a position
    // beyond the list; -1 when its identity has no descriptor.
    int32_t effectOfSelection(int32_t n) const;
    // Settings were applied: a valid "Audio.FX.Selection" in them becomes
    // the selection.
    void applySettings(const SettingsStore& store);

    // ---- stored defaults per effect type (0 for an unknown type or index) ----
    float defaultKnobValue(int32_t effect, uint32_t knob) const;
    int32_t defaultButtonValue(int32_t effect, uint32_t button) const;
    void setDefaultKnobValue(int32_t effect, uint32_t knob, float value);
    void setDefaultButtonValue(int32_t effect, uint32_t button, int32_t value);
    // Whether a slot's effect change restores the new effect's defaults.
    void setRestoreDefaultsOnSwitch(bool on) { m_restoreDefaults.store(on, std::memory_order_relaxed); }
    bool restoreDefaultsOnSwitch() const { return m_restoreDefaults.load(std::memory_order_relaxed); }

private:
    EffectsManager();
    ~EffectsManager();
    FXUnit* findUnitRaw(uint32_t kind) const;
    int32_t typeOfIdentity(int32_t identity) const;

    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
    std::vector<std::shared_ptr<FXUnit>> m_units;
    std::vector<EffectDescriptor> m_catalogue;
    // Identity and resolved type index per position; the size is published
    // last (release), so a reader sees whole entries.
    std::array<std::atomic<int32_t>, kMaxSelection> m_selectionIds{};
    std::array<std::atomic<int32_t>, kMaxSelection> m_selectionTypes{};
    std::atomic<uint32_t> m_selectionSize{0};
    std::array<std::array<std::atomic<float>, FXUnit::kKnobs>, kMaxEffectTypes> m_knobDefaults{};
    std::array<std::array<std::atomic<int32_t>, FXUnit::kButtons>, kMaxEffectTypes> m_buttonDefaults{};
    std::atomic<bool> m_restoreDefaults{true};
};
