/*
 * Holds the effect units and routes each kind-addressed call to them through an index of raw
 * pointers, which is rebuilt whenever the owning list changes. The fixed effect table fills the
 * name and type maps, and hasType, which those entries switch on, gates the stored defaults and
 * the check of a stored selection. So buildCatalogue has to run before the settings rounds: until
 * then the type loops have nothing to walk and each stored type counts as unknown. In a round the
 * check comes first, then the read, which replaces the defaults and the selection snapshot and
 * finally moves the select controls to match.
 */
#include "Base/Audio/Effects/EffectsManager.h"

#include <algorithm>
#include <iterator>

#include "Base/Audio/Effects/EffectSelectControls.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/fx4/FX4EffectFactory.h"

namespace {

// The effects offered to the user, in the order the selectors list them.
struct CatalogueEntry {
    const char16_t* name;
    // Also the index into the default arrays and the number in the settings keys. It must be
    // unique and lie in 0..kMaxEffectTypes - 1, because buildCatalogue indexes with it unchecked.
    int32_t type;
};
// The numbers run from 1 to 37 with gaps at 20 to 23 and at 30, so a type cannot be derived from a
// row. The first row matters beyond its place in the list: nameForType falls back to its name, and
// typeAtPosition falls back to type 1, which is that row's type.
constexpr CatalogueEntry kCatalogue[] = {
    {u"Flanger", 1},          {u"Flanger Pulse", 2},     {u"Flanger Flux", 3},  {u"Gater", 17},
    {u"Beatmangler 2", 14},   {u"Delay", 13},            {u"Delay QX3", 29},    {u"Filter LFO", 7},
    {u"Filter Pulse", 8},     {u"Filter", 9},            {u"Filter:92 LFO", 10}, {u"Filter:92 Pulse", 11},
    {u"Filter:92", 12},       {u"Phaser", 4},            {u"Phaser Pulse", 5},  {u"Phaser Flux", 6},
    {u"Reverse Grain", 15},   {u"Turntable FX", 16},     {u"Frostverb", 18},    {u"Reverb", 19},
    {u"Reverb QX3", 28},      {u"Ringmodulator", 25},    {u"Digital LoFi", 24}, {u"Canyon Drive", 26},
    {u"Transpose Stretch", 27}, {u"BeatSlicer", 31},     {u"Formant Filter", 32}, {u"Peak Filter", 33},
    {u"Tape Delay", 34},      {u"Ramp Delay", 35},       {u"Auto Bouncer", 36}, {u"Bouncer", 37},
};

// A knob's value held to its range 0..1; NaN gives 0.
float knobRange(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

// A default list as stored: whatever its length, five entries (missing ones
// 0, extra ones dropped), so indexes 0..4 always name a value.
template <class T>
std::vector<T> fiveDefaults(std::vector<T> list)
{
    list.resize(EffectsManager::kDefaults, T(0));
    return list;
}

} // namespace

// The key carries the type number and not the display name, so an effect can be renamed without
// losing its stored values, while giving it another number would cut it off from them.
std::string EffectsManager::defaultButtonsKey(int32_t type) { return "DEFAULT_BUTTON_FX" + std::to_string(type); }

std::string EffectsManager::defaultKnobsKey(int32_t type) { return "DEFAULT_PARAM_FX" + std::to_string(type); }

EffectsManager& EffectsManager::instance()
{
    // Built on the first call, which the language makes safe against simultaneous first callers,
    // and destroyed at program exit. The factory therefore exists before a unit can be made
    // through the manager.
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

// ---- format and units ----

void EffectsManager::setFormat(uint32_t sampleRate, uint32_t blockSize)
{
    // The format is kept as well as passed on, because createUnit hands it to units made later. A
    // unit created before the first call starts with rate 0 and block size 0 and gets the real
    // values here.
    m_sampleRate = float(sampleRate);
    m_blockSize = blockSize;
    for (const std::shared_ptr<FXUnit>& unit : m_units) unit->setFormat(m_sampleRate, m_blockSize);
}

std::shared_ptr<FXUnit> EffectsManager::createUnit(uint32_t kind)
{
    auto unit = std::make_shared<FXUnit>(kind);
    unit->setFormat(m_sampleRate, m_blockSize);
    m_units.push_back(unit);
    indexUnits();
    return unit;
}

// Sizes the index to the highest kind plus one: with units of kinds 1 and 5 it has six lists, of
// which 0, 2, 3 and 4 stay empty. Walking m_units in order is what gives each list its creation
// order.
void EffectsManager::indexUnits()
{
    uint32_t kinds = 0;
    for (const std::shared_ptr<FXUnit>& unit : m_units) kinds = std::max(kinds, unit->type() + 1);
    m_unitsOfKind.resize(kinds);
    // The surviving lists still hold pointers from the previous build, possibly to units already
    // deleted, so they are emptied before refilling.
    for (std::vector<FXUnit*>& ofKind : m_unitsOfKind) ofKind.clear();
    for (const std::shared_ptr<FXUnit>& unit : m_units) m_unitsOfKind[unit->type()].push_back(unit.get());
    FXSlot::noteNameChange();
}

template <class Op>
void EffectsManager::forEachOfKind(uint32_t kind, Op op) const
{
    if (kind >= m_unitsOfKind.size()) return;
    for (FXUnit* unit : m_unitsOfKind[kind]) op(*unit);
}

void EffectsManager::releaseUnheldUnits()
{
    // A use count of 1 means that the manager's own pointer is the last one. The count is a
    // reliable test just as long as no other thread is copying or dropping these pointers, hence
    // the need for suspended processing.
    m_units.erase(std::remove_if(m_units.begin(), m_units.end(),
                                 [](const std::shared_ptr<FXUnit>& unit) { return unit.use_count() == 1; }),
                  m_units.end());
    // The index still points at the units just deleted, so it must be rebuilt before the next
    // kind-addressed call.
    indexUnits();
}

std::shared_ptr<FXUnit> EffectsManager::findUnit(uint32_t kind) const
{
    // Finds the same unit as findUnitRaw, since the index keeps the order of m_units, but the
    // caller shares ownership, so the unit outlives a later releaseUnheldUnits.
    for (const std::shared_ptr<FXUnit>& unit : m_units)
        if (unit->type() == kind) return unit;
    return nullptr;
}

FXUnit* EffectsManager::findUnitRaw(uint32_t kind) const
{
    // No shared_ptr copy: this runs on the audio thread.
    return kind < m_unitsOfKind.size() && !m_unitsOfKind[kind].empty() ? m_unitsOfKind[kind].front() : nullptr;
}

// ---- unit-addressed operations ----

void EffectsManager::setUnitOn(uint32_t kind, bool on)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.setOn(on); });
}

void EffectsManager::setUnitMode(uint32_t kind, int32_t mode)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.setMode(mode); });
}

void EffectsManager::selectUnitEffect(uint32_t kind, uint32_t slot, int32_t type)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.selectEffect(slot, type); });
}

void EffectsManager::setUnitSlotButton(uint32_t kind, uint32_t slot, uint32_t index, int32_t value)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.setSlotButton(slot, index, value); });
}

void EffectsManager::setUnitSlotKnob(uint32_t kind, uint32_t slot, uint32_t index, float value)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.setSlotKnob(slot, index, value); });
}

void EffectsManager::setUnitDryWet(uint32_t kind, float wet)
{
    forEachOfKind(kind, [&](FXUnit& u) { u.setDryWet(wet); });
}

void EffectsManager::resetAllLfos()
{
    for (const std::shared_ptr<FXUnit>& unit : m_units) unit->resetLfo();
}

bool EffectsManager::isUnitSettled(uint32_t kind) const
{
    const FXUnit* unit = findUnitRaw(kind);
    return unit && unit->isSettled();
}

void EffectsManager::unitValueText(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (const FXUnit* unit = findUnitRaw(kind)) unit->slotValueText(slot, index, out);
}

void EffectsManager::unitKnobName(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (const FXUnit* unit = findUnitRaw(kind)) unit->slotKnobName(slot, index, out);
}

void EffectsManager::unitButtonName(uint32_t kind, uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (const FXUnit* unit = findUnitRaw(kind)) unit->slotButtonName(slot, index, out);
}

Hcy::GP::String EffectsManager::getSlotText(uint32_t kind, uint32_t slot, uint32_t item) const
{
    const FXUnit* unit = findUnitRaw(kind);
    if (!unit || slot >= FXUnit::kSlots || item > 4) return {};
    if (item == 0) {
        const int32_t type = unit->slotEffect(slot);
        // An empty slot has to be caught here, because nameForType answers an unknown type with
        // the first catalogue name and the slot would read "Flanger".
        return type == Hcy::FX4::NoFXType ? Hcy::GP::String() : nameForType(type);
    }
    Hcy::GP::String name;
    // The item number is passed on unchanged as the button index, so items 1 to 4 ask for indexes
    // 1 to 4 and index 0 is not reachable this way.
    unitButtonName(kind, slot, item, name);
    return name;
}

// ---- the catalogue ----

void EffectsManager::buildCatalogue()
{
    // Stops repeated calls, not simultaneous ones: the flag is set at the very end, so calls must
    // come from one thread.
    if (m_catalogueBuilt.load(std::memory_order_acquire)) return;
    for (const CatalogueEntry& entry : kCatalogue) {
        m_names.emplace_back(entry.name);
        m_typeByName.emplace(entry.name, entry.type);
        m_nameByType.emplace(entry.type, entry.name);
    }
    // Ascending type order (the map's), buttons before knobs.
    const std::vector<int32_t> fiveButtons(kDefaults, 0);
    const std::vector<float> fiveKnobs(kDefaults, 0.0f);
    for (const auto& [type, name] : m_nameByType) {
        for (uint32_t i = 0; i < kDefaults; ++i) {
            m_knobDefaults[size_t(type)][i].store(0.0f, std::memory_order_relaxed);
            m_buttonDefaults[size_t(type)][i].store(0, std::memory_order_relaxed);
        }
        registerSettingsKey(defaultButtonsKey(type), 0, SettingValue(fiveButtons), kSettingsCategory);
        registerSettingsKey(defaultKnobsKey(type), 0, SettingValue(fiveKnobs), kSettingsCategory);
        // Set after the type's zeros are stored. The release pairs with the acquire in hasType, so
        // a thread that sees the type as present also sees its initialised defaults.
        m_inCatalogue[size_t(type)].store(true, std::memory_order_release);
    }
    // Published last, so that a thread that reads true from isCatalogueBuilt finds the names and
    // both maps complete.
    m_catalogueBuilt.store(true, std::memory_order_release);
    FXSlot::noteNameChange();
}

const Hcy::GP::String& EffectsManager::nameForType(int32_t type) const
{
    // Gives the returned reference something to refer to while m_names is still empty.
    static const Hcy::GP::String none;
    const auto found = m_nameByType.find(type);
    if (found != m_nameByType.end()) return found->second;
    return m_names.empty() ? none : m_names.front();
}

int32_t EffectsManager::typeForName(const Hcy::GP::String& name) const
{
    const auto found = m_typeByName.find(name);
    return found == m_typeByName.end() ? 0 : found->second;
}

bool EffectsManager::compareNames(const Hcy::GP::String& a, const Hcy::GP::String& b) const
{
    // The order follows the type numbers, not the spelling or the list: "Beatmangler 2" (14) comes
    // before "Gater" (17), although the catalogue lists them the other way round. An unknown name
    // gives false on either side.
    const auto first = m_typeByName.find(a), second = m_typeByName.find(b);
    return first != m_typeByName.end() && second != m_typeByName.end() && first->second < second->second;
}

Hcy::FX4::FX4Effect* EffectsManager::createEffect(int32_t type) const { return Hcy::FX4::createEffect(type); }

// ---- the selection ----

int32_t EffectsManager::typeAtPosition(int32_t position) const
{
    // The reader keeps one snapshot for the whole call, so the size test and the element access
    // see the same list even if a new one is published in between.
    AtomicSnapshot<Selection>::Reader selection(m_selection);
    // Testing for less than 1 first keeps a negative position from turning into a huge unsigned
    // number. With the selection {17, 4}, position 2 gives 4, while 0 and 3 both give 1. Position
    // 0 is the selectors' "no Effect", so a caller has to handle it before asking.
    if (position < 1 || size_t(position) > selection->size()) return 1;
    return (*selection)[size_t(position - 1)];
}

int32_t EffectsManager::selectionPosition(int32_t type) const
{
    AtomicSnapshot<Selection>::Reader selection(m_selection);
    const auto found = std::find(selection->begin(), selection->end(), type);
    // The inverse of typeAtPosition for types in the list: with {17, 4}, type 4 is found at
    // distance 1 and gives 2.
    return found == selection->end() ? 0 : int32_t(std::distance(selection->begin(), found)) + 1;
}

uint32_t EffectsManager::selectionSize() const
{
    AtomicSnapshot<Selection>::Reader selection(m_selection);
    return uint32_t(selection->size());
}

std::vector<int32_t> EffectsManager::selection() const
{
    AtomicSnapshot<Selection>::Reader selection(m_selection);
    return *selection;
}

void EffectsManager::setSelection(const std::vector<int32_t>& types)
{
    // The list is copied into the snapshot as given, including types outside the catalogue; the
    // filtering takes place in onSettingsCheck, on the store.
    m_selection.publish(std::make_unique<const Selection>(types));
}

// ---- stored defaults ----

float EffectsManager::defaultKnob(int32_t type, uint32_t index) const
{
    // hasType also rejects negative types, which makes the cast to size_t below valid.
    if (!hasType(type) || index >= kDefaults) return 0.0f;
    return m_knobDefaults[size_t(type)][index].load(std::memory_order_relaxed);
}

void EffectsManager::setDefaultKnob(int32_t type, uint32_t index, float value)
{
    if (!hasType(type) || index >= kDefaults) return;
    m_knobDefaults[size_t(type)][index].store(value, std::memory_order_relaxed);
}

int32_t EffectsManager::defaultButton(int32_t type, uint32_t index) const
{
    if (!hasType(type) || index >= kDefaults) return 0;
    return m_buttonDefaults[size_t(type)][index].load(std::memory_order_relaxed);
}

void EffectsManager::setDefaultButton(int32_t type, uint32_t index, int32_t value)
{
    if (!hasType(type) || index >= kDefaults) return;
    m_buttonDefaults[size_t(type)][index].store(value, std::memory_order_relaxed);
}

// ---- settings rounds ----

void EffectsManager::onSettingsCheck(SettingsStore& store)
{
    SettingValue value;
    if (!store.getValue(kSelectionKey, value)) return;
    std::vector<int32_t> stored, kept;
    value.getIntList(stored);
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(kept), [this](int32_t t) { return hasType(t); });
    // Filtering can drop entries but not alter them, so equal sizes mean an unchanged list. For
    // example {1, 20, 4} becomes {1, 4} and is written back, while {1, 4} leaves the store and the
    // controls alone.
    if (kept.size() == stored.size()) return;
    store.setValue(kSelectionKey, SettingValue(kept), true);
    // The positions the controls hold meant the list as it was; so do the
    // positions kept for them in the same store, which are loaded into the
    // controls after this check and would otherwise name other effects of
    // the shorter list.
    if (EffectSelectControls* controls = m_selectControls.load())
        controls->remapValues([](int32_t) { return 0; });
    for (const char* key : EffectSelectControls::kStatusKeys) {
        SettingValue positions;
        if (!store.getValue(key, positions)) continue;
        std::vector<int32_t> cells;
        positions.getIntList(cells);
        // Keeps the number of cells, one per effect unit, and zeroes their values.
        store.setValue(key, SettingValue(std::vector<int32_t>(cells.size(), 0)), true);
    }
}

void EffectsManager::readSettings(SettingsStore& store)
{
    // 1. The defaults of every catalogue type the store holds.
    for (const auto& [type, name] : m_nameByType) {
        SettingValue value;
        // A type without a stored list keeps the values it has now; it is not set back to zero.
        if (!store.tryGetValue(defaultButtonsKey(type), value)) continue;
        std::vector<int32_t> buttons;
        value.getIntList(buttons);
        buttons = fiveDefaults(std::move(buttons));
        for (uint32_t i = 0; i < kDefaults; ++i)
            m_buttonDefaults[size_t(type)][i].store(std::clamp(buttons[i], 0, 1), std::memory_order_relaxed);
    }
    for (const auto& [type, name] : m_nameByType) {
        SettingValue value;
        if (!store.tryGetValue(defaultKnobsKey(type), value)) continue;
        std::vector<float> knobs;
        value.getFloatList(knobs);
        knobs = fiveDefaults(std::move(knobs));
        // A settings file is outside input: a value beyond a knob's range
        // (an edited or damaged file) would reach the effect unclamped when
        // the effect is chosen, and some effects break on it (NaN from
        // Frostverb at 1.5). Knobs and buttons are held to 0..1, NaN to 0.
        for (uint32_t i = 0; i < kDefaults; ++i)
            m_knobDefaults[size_t(type)][i].store(knobRange(knobs[i]), std::memory_order_relaxed);
    }

    // 2. The selection.
    Selection before;
    // Tells a store without the selection key, where the list stays and no position may move, from
    // one that supplied a list, even an empty one.
    bool replaced = false;
    SettingValue value;
    if (store.tryGetValue(kSelectionKey, value)) {
        // Must be taken before setSelection replaces the list, as the old positions have no
        // meaning without it. If it is empty, the remapping at the end is skipped: there is no old
        // list to translate from, and the table would turn each positive position into 0.
        before = selection();
        Selection after;
        value.getIntList(after);
        setSelection(after);
        replaced = true;
    }

    EffectSelectControls* controls = m_selectControls.load();
    // The defaults and the selection are already in place by now; without registered controls just
    // the label and position updates are left out.
    if (!controls) return;
    // 3. The selectors range over it.
    const Selection now = selection();
    std::vector<Hcy::GP::String> labels;
    labels.reserve(now.size());
    // One label per entry, even for a type outside the catalogue, which gets the first name. Label
    // positions and selection positions therefore stay aligned.
    for (int32_t type : now) labels.push_back(nameForType(type));
    // The new range goes in before the positions are moved, so that an effect moving from 2 to 5
    // in a longer list lands within the new maximum.
    controls->setSelection(labels);

    // 4. Every unit keeps its effect: old position -> the effect's new one.
    if (replaced && !before.empty()) remapSelection(before, now);
}

void EffectsManager::remapSelection(const Selection& before, const Selection& after)
{
    // Maps each old 1-based position to the new one. With before {1, 17, 4} and after {4, 1},
    // position 1 becomes 2, position 2 becomes 0 because type 17 is gone, and position 3 becomes
    // 1. The values -1 and 0 both end as 0.
    std::map<int32_t, int32_t> moved{{-1, 0}, {0, 0}};
    for (size_t p = 0; p < before.size(); ++p) {
        const auto found = std::find(after.begin(), after.end(), before[p]);
        // The search stops at the first match, so if a type occurs more than once, its old
        // positions all move to its first new one.
        moved[int32_t(p + 1)] = found == after.end() ? 0 : int32_t(std::distance(after.begin(), found)) + 1;
    }
    if (EffectSelectControls* controls = m_selectControls.load())
        controls->remapValues([&moved](int32_t v) {
            // A cell may hold a position beyond the old list; it has no entry in the table and
            // goes to 0. Each cell is translated once from its old value, so two effects that
            // change places do not overwrite each other.
            const auto to = moved.find(v);
            return to == moved.end() ? 0 : to->second;
        });
}

void EffectsManager::writeSettings(SettingsStore& store)
{
    // Before the catalogue is built this loop is empty and nothing is written. The selection is
    // not stored here.
    for (const auto& [type, name] : m_nameByType) {
        // Both lists are written with kDefaults entries, the length the keys were registered with,
        // so reading them back needs no padding.
        std::vector<float> knobs(kDefaults);
        std::vector<int32_t> buttons(kDefaults);
        for (uint32_t i = 0; i < kDefaults; ++i) {
            knobs[i] = m_knobDefaults[size_t(type)][i].load(std::memory_order_relaxed);
            buttons[i] = m_buttonDefaults[size_t(type)][i].load(std::memory_order_relaxed);
        }
        store.setValue(defaultKnobsKey(type), SettingValue(knobs), true);
        store.setValue(defaultButtonsKey(type), SettingValue(buttons), true);
    }
}
