#include "Base/Controls/ControlManager.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MacroControl.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/Log.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>

ControlManager::ControlManager()
{
    m_index.fill(-1);
    for (const MappedControlInfo& record : buildMappedControlRegistry()) addMappedControl(record);
    for (int32_t key = 0; key < kMappingCount; ++key) m_mappings[key] = std::make_shared<ControlAdapterMapping>();
}

ControlManager::~ControlManager()
{
    // Controllables may outlive the manager (the global one does): they must
    // not keep pointers into its commands.
    for (Controllable* controllable : m_controllables) controllable->managerGone();
    m_controllables.clear();
    while (!m_controls.empty()) m_controls.pop_back();
    m_macros.clear();
}

// ---- lookup and registration -------------------------------------------------------

Control* ControlManager::control(int32_t id) const
{
    if (id < 0 || id >= kMaxControlId) return nullptr;
    const int32_t position = m_index[size_t(id)];
    return position < 0 ? nullptr : m_controls[size_t(position)].get();
}

Control* ControlManager::controlAt(size_t position) const
{
    return position < m_controls.size() ? m_controls[position].get() : nullptr;
}

Control* ControlManager::add(std::unique_ptr<Control> control, int32_t list)
{
    if (!control) return nullptr;
    const int32_t id = control->id();
    if (id < 0 || id >= kMaxControlId || m_index[size_t(id)] >= 0) return nullptr;
    Control* raw = control.get();
    m_index[size_t(id)] = int32_t(m_controls.size());
    m_controls.push_back(std::move(control));
    addToList(raw, list);
    // The control starts pending: the next sink pass visits it.
    std::atomic<uint32_t>* cell = nullptr;
    std::atomic<uint64_t>* words = nullptr;
    uint64_t bit = 0;
    placeCell(m_controlCells, m_controlGroups, cell, words, bit);
    raw->setSinkPendingCell(&m_sinkPending, cell, words, bit);
    m_sinkPending.fetch_or(ControlChange::All, std::memory_order_acq_rel);
    return raw;
}

void ControlManager::addToList(ControlInterface* object, int32_t list)
{
    if (list == kUIList) {
        m_uiList.push_back(object);
        m_listBits[object] |= 2;
    } else if (list == kAudioList) {
        m_audioList.push_back(object);
        m_listBits[object] |= 1;
    }
}

Control* ControlManager::addControl(int32_t list, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
                                    int32_t kind, const ControlValue& minimum, const ControlValue& maximum,
                                    const ControlValue& defaultValue, ChangeCallback callback)
{
    if (id < 0 || id >= kMaxControlId || m_index[size_t(id)] >= 0) return nullptr;
    return add(std::make_unique<Control>(this, name, id, channelCount, kind, minimum, maximum, defaultValue,
                                         std::move(callback)),
               list);
}

Control* ControlManager::addControlByKind(int32_t list, const Hcy::GP::String& name, int32_t id,
                                          uint32_t channelCount, int32_t kind, ChangeCallback callback)
{
    ControlValue minimum, maximum, defaultValue;
    if (!ControlInterface::defaultRangeForKind(kind, minimum, maximum, defaultValue)) return nullptr;
    return addControl(list, name, id, channelCount, kind, minimum, maximum, defaultValue, std::move(callback));
}

// ---- mapped commands and adapters ---------------------------------------------------

bool ControlManager::addMappedControl(const MappedControlInfo& record)
{
    if (m_commands.count(record.id)) return false;
    auto command = std::make_shared<MappedControl>(this, record.id, Hcy::GP::wideFromNarrow(record.name),
                                                   Hcy::GP::wideFromNarrow(record.identifier), record.kind,
                                                   record.minimum, record.maximum, record.defaultValue);
    const auto placed = m_commands.emplace(record.id, command).first;
    m_commandsInIdOrder.insert(m_commandsInIdOrder.begin() + std::distance(m_commands.begin(), placed),
                               command.get());
    addToList(command.get(), record.list);
    std::atomic<uint32_t>* cell = nullptr;
    std::atomic<uint64_t>* words = nullptr;
    uint64_t bit = 0;
    placeCell(m_commandCells, m_commandGroups, cell, words, bit);
    m_commandsByCell.push_back(command.get());
    command->setSinkPendingCell(&m_sinkPending, cell, words, bit);
    m_sinkPending.fetch_or(ControlChange::All, std::memory_order_acq_rel);
    return true;
}

MappedControl* ControlManager::findConnection(int32_t commandId) const
{
    auto it = m_commands.find(commandId);
    return it == m_commands.end() ? nullptr : it->second.get();
}

ControlAdapter* ControlManager::addControlAdapter(int32_t id, uint32_t channelCount, int32_t commandId,
                                                  int32_t mappingKey)
{
    if (id < 0 || id >= kMaxControlId || m_index[size_t(id)] >= 0) return nullptr;
    MappedControl* command = findConnection(commandId);
    if (!command) return nullptr;
    auto adapter = std::make_unique<ControlAdapter>(this, command->name(), id, channelCount, command->kind(),
                                                    command->minValue(), command->maxValue(),
                                                    command->defaultValue(), command, mapping(mappingKey));
    ControlAdapter* raw = adapter.get();
    add(std::move(adapter), isAudioListMember(command) ? kAudioList : kUIList);
    m_adapters.emplace(raw, command);
    // Owners bound before the adapter existed (the mixer deck is built before
    // the engine registers its table) forward their changes to it as well,
    // else their changes would never mark the adapter's channels.
    forwardBoundOwners(raw, command);
    return raw;
}

bool ControlManager::isAudioListMember(const ControlInterface* object) const
{
    const auto it = m_listBits.find(object);
    return it != m_listBits.end() && it->second == 1;
}

void ControlManager::setValueForAllOwners(int32_t commandId, const ControlValue& value)
{
    if (MappedControl* command = findConnection(commandId)) command->setValueForAll(value);
}

// ---- adapter mappings ------------------------------------------------------------------

ControlAdapterMapping* ControlManager::mapping(int32_t key) const
{
    auto it = m_mappings.find(key);
    return it == m_mappings.end() ? nullptr : it->second.get();
}

Controllable* ControlManager::controllableForChannel(int32_t mappingKey, uint32_t channel) const
{
    const ControlAdapterMapping* m = mapping(mappingKey);
    return m ? m->ownerOf(channel) : nullptr;
}

int32_t ControlManager::channelForControllable(int32_t mappingKey, const Controllable* controllable) const
{
    const ControlAdapterMapping* m = mapping(mappingKey);
    return m ? m->channelOf(controllable) : -1;
}

void ControlManager::bindChannel(int32_t mappingKey, uint32_t channel, Controllable* controllable)
{
    ControlAdapterMapping* m = mapping(mappingKey);
    if (!m || !controllable) return;
    m->bind(channel, controllable);
    // Only the owner the channel shows forwards into it: a second owner
    // refused for a bound channel must not overwrite the first one's cell.
    if (m->ownerOf(channel) != controllable) return;
    for (const auto& [adapter, command] : m_adapters) {
        if (adapter->mapping() != m) continue;
        command->setForwardTargetFor(adapter, int32_t(channel), controllable);
        adapter->refreshBindings();
    }
}

void ControlManager::forwardBoundOwners(ControlAdapter* adapter, MappedControl* command)
{
    if (const ControlAdapterMapping* m = adapter->mapping()) {
        for (const auto& [channel, owner] : m->bindings())
            if (channel < adapter->channelCount()) command->setForwardTargetFor(adapter, int32_t(channel), owner);
    }
    adapter->refreshBindings();
}

void ControlManager::ownersChanged(const MappedControl* command)
{
    // An owner that connects after its binding forwards to the adapter too.
    for (const auto& [adapter, target] : m_adapters)
        if (target == command) forwardBoundOwners(adapter, target);
}

void ControlManager::registerControllable(Controllable* controllable)
{
    if (controllable) m_controllables.insert(controllable);
}

void ControlManager::unregisterControllable(Controllable* controllable)
{
    m_controllables.erase(controllable);
    for (const auto& [key, m] : m_mappings) m->unbind(controllable);
    for (const auto& [adapter, command] : m_adapters) adapter->refreshBindings();
}

// ---- macros ---------------------------------------------------------------------------------

MacroControl* ControlManager::addMacroControl(int32_t list, const Hcy::GP::String& name, int32_t id,
                                             uint32_t channelCount, int32_t kind, const ControlValue& minimum,
                                             const ControlValue& maximum, const ControlValue& defaultValue)
{
    if (id < 0 || id >= kMaxControlId || m_index[size_t(id)] >= 0) return nullptr;
    auto macro = std::make_unique<MacroControl>(this, channelCount, id);
    MacroControl* raw = macro.get();
    raw->setRunningCount(&m_runningMacroChannels);
    m_macros.push_back(std::move(macro));
    addControl(list, name, id, channelCount, kind, minimum, maximum, defaultValue,
               [raw](int32_t channel, const ControlValue&) { raw->start(channel); });
    return raw;
}

void ControlManager::runMacros()
{
    // Without a running channel every run would return at once: the tick
    // at rest asks this one count.
    if (m_runningMacroChannels == 0) return;
    for (const auto& macro : m_macros) {
        for (uint32_t ch = 0; ch < macro->channelCount(); ++ch) macro->run(int32_t(ch));
    }
}

// ---- update passes ------------------------------------------------------------------------

bool ControlManager::buildUpdateList(int32_t list, const std::vector<ControlInterface*>& members, UpdateList& out)
{
    for (ControlInterface* entry : out.entries) entry->setDispatchFlag(list, nullptr, nullptr);
    out.entries.clear();

    std::set<ControlInterface*> placed;
    std::vector<ControlInterface*> path;
    ControlInterface* cycleAt = nullptr;
    // Depth-first, post-order: an attached object goes before the objects it
    // is attached to.
    std::function<bool(ControlInterface*)> visit = [&](ControlInterface* object) {
        if (std::find(path.begin(), path.end(), object) != path.end()) {
            cycleAt = object;
            return false;
        }
        path.push_back(object);
        for (ControlInterface* attached : object->attachments()) {
            if (!visit(attached)) return false;
        }
        path.pop_back();
        if (placed.insert(object).second) out.entries.push_back(object);
        return true;
    };
    bool ordered = true;
    for (ControlInterface* member : members) {
        if (!member) continue;
        path.clear();
        if (!visit(member)) {
            ordered = false;
            out.entries.clear();
            writeLog(kLogError, "Controls: attachment cycle through \"" + Hcy::GP::toUtf8(cycleAt->describe()) +
                                    "\"; the " + (list == kAudioList ? "audio" : "GUI") +
                                    " update list dispatches nothing");
            break;
        }
    }

    const size_t count = out.entries.size();
    out.pending = std::make_unique<std::atomic<uint8_t>[]>(count ? count : 1);
    out.clearByExchange.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        out.clearByExchange[i] = out.entries[i]->dispatchReadsOneMask() ? 0 : 1;
        // Every entry is looked at once: changes made before the list
        // existed (construction marks every channel) are still dispatched.
        out.pending[i].store(1, std::memory_order_relaxed);
        out.entries[i]->setDispatchFlag(list, &out.pending[i], &out.anyPending);
    }
    out.anyPending.store(1, std::memory_order_release);
    return ordered;
}

bool ControlManager::prepareUpdateLists()
{
    const bool audio = buildUpdateList(kAudioList, m_audioList, m_audioUpdate);
    const bool ui = buildUpdateList(kUIList, m_uiList, m_uiUpdate);
    dumpGraphs();
    return audio && ui;
}

// Audio thread for list 1: no allocation, no lock. Walks the update list in
// order and dispatches the flagged entries; an entry flagged by an earlier
// entry's callback is still reached in this pass.
//
// Clearing a flag races with a setter on another thread, which first sets
// the Dispatch bit (a read-modify-write of the mask) and then stores the
// flag. Cleared with a plain store, the entry's dispatch must then take the
// bit with a read-modify-write: either it sees the bit, or the setter's
// flag store comes after the clear and the entry waits for the next pass.
// Entries whose dispatch looks at masks with plain loads exchange the flag
// instead, which makes the setter's mask write visible to those loads.
void ControlManager::updateControls(int32_t list)
{
    UpdateList& update = list == kAudioList ? m_audioUpdate : m_uiUpdate;
    // The list's summary is set after every entry's flag and taken before
    // the walk: a flag set after the walk passed its entry sets it again,
    // for the next pass. A pass with nothing flagged reads this one word.
    if (update.anyPending.load(std::memory_order_acquire) == 0) return;
    if (update.anyPending.exchange(0, std::memory_order_acq_rel) == 0) return;
    const size_t count = update.entries.size();
    for (size_t i = 0; i < count; ++i) {
        std::atomic<uint8_t>& flag = update.pending[i];
        if (flag.load(std::memory_order_relaxed) == 0)
            continue;
        if (update.clearByExchange[i]) {
            if (flag.exchange(0, std::memory_order_acq_rel) == 0) continue;
        } else {
            flag.store(0, std::memory_order_relaxed);
        }
        update.entries[i]->dispatchChanges();
    }
}

void ControlManager::placeCell(std::deque<std::atomic<uint32_t>>& cells, std::deque<SinkGroupWords>& groups,
                               std::atomic<uint32_t>*& cell, std::atomic<uint64_t>*& words, uint64_t& bit)
{
    const size_t index = cells.size();
    cells.emplace_back(ControlChange::All);
    if (index / 64 >= groups.size()) groups.emplace_back();
    cell = &cells.back();
    words = groups[index / 64].data();
    bit = uint64_t(1) << (index % 64);
    for (std::atomic<uint64_t>& word : groups[index / 64]) word.fetch_or(bit, std::memory_order_acq_rel);
}

template <class Visit>
void ControlManager::forEachDue(std::deque<SinkGroupWords>& groups, uint32_t changeBits, size_t count, Visit&& visit)
{
    // Flags outside the group words (none today) are found by the cells.
    if ((changeBits & ~(ControlChange::SinkFlag1 | ControlChange::SinkFlag2 | ControlChange::SinkFlag4)) != 0) {
        for (size_t i = 0; i < count; ++i) visit(i);
        return;
    }
    // Each word is taken whole by an exchange before its cells are read:
    // a bit set after that is for the next pass, and a bit taken here
    // comes with the cell bits written before it.
    for (size_t g = 0; g < groups.size() && g * 64 < count; ++g) {
        uint64_t due = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            if ((changeBits & (ControlChange::SinkFlag1 << k)) == 0) continue;
            std::atomic<uint64_t>& word = groups[g][k];
            if (word.load(std::memory_order_relaxed) != 0) due |= word.exchange(0, std::memory_order_acq_rel);
        }
        while (due != 0) {
            const size_t i = g * 64 + size_t(std::countr_zero(due));
            due &= due - 1;
            if (i < count) visit(i);
        }
    }
}

void ControlManager::notifySinks(uint32_t eventFlag, uint32_t changeBits)
{
    // Every object adds its pending bits to this summary after its own, so
    // without the change bits here no object has them: an idle tick does not
    // walk the table. Only the change bits count: a sink hears of a change
    // only when they are pending (a Dispatch bit, which the event flag 1
    // shares, is not).
    if ((m_sinkPending.load(std::memory_order_acquire) & changeBits) == 0)
        return;
    m_sinkPending.fetch_and(~changeBits, std::memory_order_acq_rel);
    // An object's cell is cleared before it is called: bits that come during
    // the call set the cell, its group's word and the summary again, for the
    // next pass. A sink may register objects meanwhile: counted by index,
    // the new ones are visited too.
    auto visitControl = [&](size_t i) {
        std::atomic<uint32_t>& cell = m_controlCells[i];
        if ((cell.load(std::memory_order_acquire) & changeBits) == 0) return;
        cell.fetch_and(~changeBits, std::memory_order_acq_rel);
        m_controls[i]->notifySinks(eventFlag, changeBits);
    };
    const size_t controls = m_controls.size();
    forEachDue(m_controlGroups, changeBits, controls, visitControl);
    for (size_t i = controls; i < m_controls.size(); ++i) visitControl(i);

    m_dueCommands.clear();
    auto visitCommand = [&](size_t i) {
        std::atomic<uint32_t>& cell = m_commandCells[i];
        if ((cell.load(std::memory_order_acquire) & changeBits) == 0) return;
        cell.fetch_and(~changeBits, std::memory_order_acq_rel);
        m_dueCommands.push_back(m_commandsByCell[i]);
    };
    const size_t commands = m_commandsByCell.size();
    forEachDue(m_commandGroups, changeBits, commands, visitCommand);
    for (size_t i = commands; i < m_commandsByCell.size(); ++i) visitCommand(i);
    // Commands are told in id order, as they always were.
    if (m_dueCommands.size() > 1)
        std::sort(m_dueCommands.begin(), m_dueCommands.end(),
                  [](const MappedControl* a, const MappedControl* b) { return a->id() < b->id(); });
    std::vector<MappedControl*> due = std::move(m_dueCommands);
    m_dueCommands.clear();
    for (MappedControl* command : due) command->notifySinks(eventFlag, changeBits);
    m_dueCommands = std::move(due);
}

void ControlManager::notifyFocusChanged()
{
    for (const auto& control : m_controls) control->notifyFocusSinks();
}

void ControlManager::notifyAllControls()
{
    for (const auto& control : m_controls) control->notifyAllSinks();
}

const std::vector<ControlInterface*>& ControlManager::listMembers(int32_t list) const
{
    return list == kAudioList ? m_audioList : m_uiList;
}

const std::vector<ControlInterface*>& ControlManager::updateList(int32_t list) const
{
    return list == kAudioList ? m_audioUpdate.entries : m_uiUpdate.entries;
}

// ---- categories -------------------------------------------------------------------------------

void ControlManager::addToCategory(const Hcy::GP::String& category, int32_t controlId)
{
    m_categories.push_back({category, controlId});
}

bool ControlManager::categoryEntry(size_t index, Hcy::GP::String& category, int32_t& controlId) const
{
    if (index >= m_categories.size()) return false;
    category = m_categories[index].name;
    controlId = m_categories[index].controlId;
    return true;
}

int32_t ControlManager::commandIndex(int32_t controlId) const
{
    for (size_t i = 0; i < m_categories.size(); ++i) {
        if (m_categories[i].controlId == controlId) return int32_t(i);
    }
    return -1;
}

std::vector<size_t> ControlManager::categoryPassEntries(CategoryPass pass) const
{
    std::vector<size_t> entries;
    entries.reserve(m_categories.size());
    for (size_t index = 0; index < m_categories.size(); ++index) {
        const Control* target = control(m_categories[index].controlId);
        if (!target) continue;
        if (pass == CategoryPass::Input && target->kind() == 0) continue;
        entries.push_back(index);
    }
    return entries;
}

// ---- graph files -------------------------------------------------------------------------------

namespace {

std::string identifierOf(const ControlInterface* object)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(object));
    return buffer;
}

// A label inside double quotes: quotes and backslashes are escaped so a name
// cannot end the label early.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

std::string ControlManager::graphText(const std::vector<ControlInterface*>& list)
{
    std::string text;
    text += "// Use the GraphViz software to open this file (professional open source package for displaying graphs)\n";
    text += "digraph G {\n";
    text += "ranksep=\"4.5\";\n";
    text += "node [shape=box,style=filled];\n";
    text += "concentrate=true;\n";
    for (const ControlInterface* object : list) {
        if (!object) continue;
        const std::string id = quoted(identifierOf(object));
        for (const ControlInterface* attached : object->attachments())
            text += quoted(identifierOf(attached)) + "->" + id + ";\n";
        text += id + "[label=" + quoted(Hcy::GP::toNarrowString(object->describe())) + "];\n";
    }
    text += "}\n";
    return text;
}

bool ControlManager::writeGraph(const std::vector<ControlInterface*>& list, const std::string& path)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << graphText(list);
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void ControlManager::dumpGraphs() const
{
    SorvanePaths* paths = SorvanePaths::instance();
    if (!paths) return;
    const Hcy::GP::FileName root = paths->path(SorvanePaths::Root);
    if (root.fullPath().empty()) return;
    const std::string folder = Hcy::GP::pathToNative(folderText(root));
    writeGraph(m_uiList, folder + "/ControlManagerGraph_GUI.dot");
    writeGraph(m_audioList, folder + "/ControlManagerGraph_Audio.dot");
}
