#include "Base/Audio/Effects/EffectsManager.h"

#include <algorithm>

#include "Base/Settings/SettingsStore.h"
#include "libs/fx4/FX4EffectFactory.h"

EffectsManager& EffectsManager::instance()
{
    static EffectsManager manager;
    return manager;
}

EffectsManager::EffectsManager() { Hcy::FX4::initEffectFactory(); }

EffectsManager::~EffectsManager()
{
    // The units go with the members; their effects need no factory to be
    // deleted.
    Hcy::FX4::releaseEffectFactory();
}

void EffectsManager::setFormat(uint32_t sampleRate, uint32_t blockSize)
{
    m_sampleRate = float(sampleRate);
    m_blockSize = blockSize;
    for (const std::shared_ptr<FXUnit>& unit : m_units) unit->setFormat(m_sampleRate, m_blockSize);
}

std::shared_ptr<FXUnit> EffectsManager::createUnit(uint32_t kind)
{
    auto unit = std::make_shared<FXUnit>(kind);
    unit->setFormat(m_sampleRate, m_blockSize);
    m_units.push_back(unit);
    return unit;
}

std::shared_ptr<FXUnit> EffectsManager::findUnit(uint32_t kind) const
{
    for (const std::shared_ptr<FXUnit>& unit : m_units)
        if (unit->type() == kind) return unit;
    return nullptr;
}

FXUnit* EffectsManager::findUnitRaw(uint32_t kind) const
{
    // No shared_ptr copy: this runs on the audio thread.
    for (const std::shared_ptr<FXUnit>& unit : m_units)
        if (unit->type() == kind) return unit.get();
    return nullptr;
}

// ---- unit operations ----

namespace {

template <class Units, class Op>
void forEachOfKind(const Units& units, uint32_t kind, Op op)
{
    for (const std::shared_ptr<FXUnit>& unit : units)
        if (unit->type() == kind) op(*unit);
}

} // namespace

void EffectsManager::setSlotEffect(uint32_t unit, uint32_t slot, int32_t effect)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.selectEffect(slot, effect); });
}

void EffectsManager::setSlotButton(uint32_t unit, uint32_t slot, uint32_t button, int32_t value)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.setSlotButton(slot, button, value); });
}

void EffectsManager::setSlotKnob(uint32_t unit, uint32_t slot, uint32_t knob, float value)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.setSlotKnob(slot, knob, value); });
}

void EffectsManager::setUnitEnabled(uint32_t unit, bool enabled)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.setOn(enabled); });
}

void EffectsManager::setUnitDryWet(uint32_t unit, float wet)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.setDryWet(wet); });
}

void EffectsManager::setPanelMode(uint32_t unit, bool groupMode)
{
    forEachOfKind(m_units, unit, [&](FXUnit& u) { u.setMode(groupMode ? 1 : 0); });
}

void EffectsManager::resetLfos()
{
    for (const std::shared_ptr<FXUnit>& unit : m_units) unit->resetLfo();
}

// ---- catalogue ----

void EffectsManager::setCatalogue(std::vector<EffectDescriptor> descriptors)
{
    m_catalogue = std::move(descriptors);
    setSelection(selection());
}

const EffectDescriptor* EffectsManager::descriptorOfType(int32_t index) const
{
    for (const EffectDescriptor& d : m_catalogue)
        if (d.index == index) return &d;
    return nullptr;
}

int32_t EffectsManager::typeOfIdentity(int32_t identity) const
{
    for (const EffectDescriptor& d : m_catalogue)
        if (d.identity == identity) return d.index;
    return -1;
}

const Hcy::GP::String& EffectsManager::getSlotText(uint32_t kind, uint32_t slot, uint32_t item) const
{
    static const Hcy::GP::String empty;
    const FXUnit* unit = findUnitRaw(kind);
    if (!unit || slot >= FXUnit::kSlots || item > 4) return empty;
    const EffectDescriptor* d = descriptorOfType(unit->slotEffect(slot));
    if (!d) return empty;
    return item == 0 ? d->name : d->buttonNames[item - 1];
}

// ---- the selection list ----

void EffectsManager::setSelection(const std::vector<int32_t>& identities)
{
    const uint32_t n = uint32_t(std::min<size_t>(identities.size(), kMaxSelection));
    // Shrink first, so a reader never pairs the new size with old entries
    // beyond it; then write the entries and publish the size.
    if (n < m_selectionSize.load(std::memory_order_relaxed)) m_selectionSize.store(n, std::memory_order_release);
    for (uint32_t i = 0; i < n; ++i) {
        m_selectionIds[i].store(identities[i], std::memory_order_relaxed);
        m_selectionTypes[i].store(typeOfIdentity(identities[i]), std::memory_order_relaxed);
    }
    m_selectionSize.store(n, std::memory_order_release);
}

std::vector<int32_t> EffectsManager::selection() const
{
    const uint32_t n = selectionSize();
    std::vector<int32_t> ids(n);
    for (uint32_t i = 0; i < n; ++i) ids[i] = m_selectionIds[i].load(std::memory_order_relaxed);
    return ids;
}

uint32_t EffectsManager::selectionPosition(int32_t identity) const
{
    const uint32_t n = selectionSize();
    for (uint32_t i = 0; i < n; ++i)
        if (m_selectionIds[i].load(std::memory_order_relaxed) == identity) return i + 1;
    return 0;
}

int32_t EffectsManager::effectOfSelection(int32_t n) const
{
    if (n < 1 || uint32_t(n) > selectionSize()) return 1;
    return m_selectionTypes[uint32_t(n - 1)].load(std::memory_order_relaxed);
}

void EffectsManager::applySettings(const SettingsStore& store)
{
    SettingValue value;
    if (!store.tryGetValue(kSelectionKey, value) || value.type() != SettingValue::TypeIntList) return;
    std::vector<int32_t> ids;
    value.getIntList(ids);
    setSelection(ids);
}

// ---- stored defaults ----

float EffectsManager::defaultKnobValue(int32_t effect, uint32_t knob) const
{
    if (effect < 0 || effect >= kMaxEffectTypes || knob >= FXUnit::kKnobs) return 0.0f;
    return m_knobDefaults[size_t(effect)][knob].load(std::memory_order_relaxed);
}

int32_t EffectsManager::defaultButtonValue(int32_t effect, uint32_t button) const
{
    if (effect < 0 || effect >= kMaxEffectTypes || button >= FXUnit::kButtons) return 0;
    return m_buttonDefaults[size_t(effect)][button].load(std::memory_order_relaxed);
}

void EffectsManager::setDefaultKnobValue(int32_t effect, uint32_t knob, float value)
{
    if (effect < 0 || effect >= kMaxEffectTypes || knob >= FXUnit::kKnobs) return;
    m_knobDefaults[size_t(effect)][knob].store(value, std::memory_order_relaxed);
}

void EffectsManager::setDefaultButtonValue(int32_t effect, uint32_t button, int32_t value)
{
    if (effect < 0 || effect >= kMaxEffectTypes || button >= FXUnit::kButtons) return;
    m_buttonDefaults[size_t(effect)][button].store(value, std::memory_order_relaxed);
}
