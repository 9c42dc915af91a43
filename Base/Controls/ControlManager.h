#pragma once
// The engine's table of controls: controls registered under ids below 0x3000
// (found in two array reads), the 106 mapped commands, control adapters with
// their five channel mappings, control macros and the category list of
// mappable controls. It keeps two lists, the UI list (0) and the audio list
// (1), orders each into an update list (attached objects first) and runs the
// change dispatch of a list on the thread that owns it: the audio list once
// per engine block on the audio thread, the UI list on every GUI tick.
//
// Threads: registration, list building and graph writing happen during
// start-up on the GUI thread; afterwards the tables are only read.
// updateControls(1) is the audio thread's (no allocation, no lock), every
// other operation the GUI thread's.

#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Control;
class ControlAdapter;
class ControlAdapterMapping;
class ControlInterface;
class Controllable;
class MacroControl;
class MappedControl;
struct MappedControlInfo;

class ControlManager {
public:
    static constexpr int32_t kMaxControlId = 0x3000;
    static constexpr int32_t kUIList = 0;
    static constexpr int32_t kAudioList = 1;
    // Registered in neither list.
    static constexpr int32_t kNoList = -1;
    static constexpr int32_t kMappingCount = 5;

    using ChangeCallback = std::function<void(int32_t channel, const ControlValue& value)>;

    // Builds the mapped commands from the registry and the five mappings.
    ControlManager();
    // Deletes the controls (last registered first), then the macros, then
    // the rest; every Controllable still registered forgets this manager.
    ~ControlManager();
    ControlManager(const ControlManager&) = delete;
    ControlManager& operator=(const ControlManager&) = delete;

    // ---- lookup and registration ----
    // The control registered for id, or null.
    Control* control(int32_t id) const;
    // Creates and registers a control; null (nothing created) when the id is
    // 0x3000 or more, negative, or taken.
    Control* addControl(int32_t list, const Hcy::GP::String& name, int32_t id, uint32_t channelCount, int32_t kind,
                        const ControlValue& minimum, const ControlValue& maximum, const ControlValue& defaultValue,
                        ChangeCallback callback = {});
    // addControl with the kind's range; null also for kinds 3, 5 and 6,
    // which need an explicit range.
    Control* addControlByKind(int32_t list, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
                              int32_t kind, ChangeCallback callback = {});
    // Registers a control built elsewhere (its id decides the slot); null
    // when refused, and the control is then destroyed.
    Control* add(std::unique_ptr<Control> control, int32_t list = kNoList);
    // Number of registered controls and the control at a registration
    // position.
    size_t controlCount() const { return m_controls.size(); }
    Control* controlAt(size_t position) const;

    // ---- mapped commands and adapters ----
    bool addMappedControl(const MappedControlInfo& record);
    MappedControl* findConnection(int32_t commandId) const;
    size_t commandCount() const { return m_commands.size(); }
    // An adapter named like the command, with its kind and range; null when
    // the id is out of range or taken or the command does not exist.
    ControlAdapter* addControlAdapter(int32_t id, uint32_t channelCount, int32_t commandId, int32_t mappingKey);
    // In the audio list and not in the UI list.
    bool isAudioListMember(const ControlInterface* object) const;
    void setValueForAllOwners(int32_t commandId, const ControlValue& value);

    // ---- adapter mappings ----
    Controllable* controllableForChannel(int32_t mappingKey, uint32_t channel) const;
    int32_t channelForControllable(int32_t mappingKey, const Controllable* controllable) const;
    // Binds the channel (kept only when it is unbound) and points the
    // controllable's value of every adapter on that mapping at the adapter's
    // channel.
    void bindChannel(int32_t mappingKey, uint32_t channel, Controllable* controllable);
    ControlAdapterMapping* mapping(int32_t key) const;
    // An owner connected to or left a command: the adapters showing it
    // recompute their channels (MappedControl calls it; wiring time).
    void ownersChanged(const MappedControl* command);

    // ---- controllables (Controllable::setManager) ----
    void registerControllable(Controllable* controllable);
    // Also drops the controllable's channel bindings.
    void unregisterControllable(Controllable* controllable);
    const std::set<Controllable*>& controllables() const { return m_controllables; }

    // ---- macros ----
    // Creates a macro and a control whose change starts it for the changed
    // channel; null when the control cannot be registered.
    MacroControl* addMacroControl(int32_t list, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
                                  int32_t kind, const ControlValue& minimum, const ControlValue& maximum,
                                  const ControlValue& defaultValue);
    // Every macro in creation order, every channel (GUI tick, before the UI
    // list's update pass).
    void runMacros();

    // ---- update passes and notifications ----
    // Builds both update lists, then writes the graph files. False when an
    // attachment cycle left a list empty (logged).
    bool prepareUpdateLists();
    // Dispatches the pending changes of list 1 (audio) or any other (UI), in
    // update-list order. The audio list's: no allocation, no lock.
    void updateControls(int32_t list);
    // Every control in registration order, then every command in id order.
    void notifySinks(uint32_t eventFlag, uint32_t changeBits);
    // The sinks of one notification list hear the changes pending for the
    // mask: list n is the sinks registered with event flag n (1, 2 or 4),
    // the mask the change bits they wait for (4096 for list 1, 8192 for
    // list 2). The main window's meter tick runs it after writing the
    // level controls. GUI thread.
    void dispatchChanges(int32_t list, uint32_t mask)
    {
        if (list > 0) notifySinks(uint32_t(list), mask);
    }
    // Every control's focus sinks, after the focused deck changed.
    void notifyFocusChanged();
    // Every sink of every control hears every channel's current value again
    // (GUI thread): views and mappings that follow the focus redraw.
    void notifyAllControls();
    const std::vector<ControlInterface*>& listMembers(int32_t list) const;
    const std::vector<ControlInterface*>& updateList(int32_t list) const;

    // ---- categories (the mappable controls) ----
    void addToCategory(const Hcy::GP::String& category, int32_t controlId);
    size_t categoryCount() const { return m_categories.size(); }
    // Name and id of an entry; false for an index out of range.
    bool categoryEntry(size_t index, Hcy::GP::String& category, int32_t& controlId) const;
    // First index whose id matches, -1 when none.
    int32_t commandIndex(int32_t controlId) const;
    // The mapping editor lists the table twice: first for input mappings
    // (controls of kind 0 only show values and take no input, so they are
    // left out), then for output mappings (every kind). Both passes keep the
    // table's order and skip an entry whose id has no registered control, so
    // a table naming a control this build lacks shows nothing for it.
    enum class CategoryPass { Input, Output };
    // Table indices of the pass's entries.
    std::vector<size_t> categoryPassEntries(CategoryPass pass) const;

    // ---- graph files ----
    // "ControlManagerGraph_GUI.dot" and "ControlManagerGraph_Audio.dot" in
    // the data folder (nothing without one).
    void dumpGraphs() const;
    // The GraphViz text of a list: one edge per attachment and one node per
    // object, labelled with its description.
    static std::string graphText(const std::vector<ControlInterface*>& list);
    // Writes graphText to a file (replaced when present); false on failure.
    static bool writeGraph(const std::vector<ControlInterface*>& list, const std::string& path);

private:
    struct UpdateList {
        std::vector<ControlInterface*> entries;
        // One pending flag per entry, set when one of the entry's Dispatch
        // bits is; a pass looks only at flagged entries.
        std::unique_ptr<std::atomic<uint8_t>[]> pending;
        // Per entry: the flag is cleared by an exchange (else a plain store).
        std::vector<uint8_t> clearByExchange;
        // Set after any entry's flag: a pass without it has nothing to do.
        std::atomic<uint8_t> anyPending{0};
    };

    bool registerObject(Control* control, int32_t list);
    // Points the owners bound on the adapter's mapping at its channels and
    // refreshes its table of bound values.
    void forwardBoundOwners(ControlAdapter* adapter, MappedControl* command);
    bool buildUpdateList(int32_t list, const std::vector<ControlInterface*>& members, UpdateList& out);
    // Appends to the list and notes the membership for isAudioListMember.
    void addToList(ControlInterface* object, int32_t list);

    // The change bits pending in any registered control or command since
    // the last sink pass took them (a superset: see notifySinks).
    std::atomic<uint32_t> m_sinkPending{0};
    // Each object's own pending bits, in registration order (a deque: the
    // objects keep pointers to their cells). A sink pass reads these cells,
    // side by side in memory, and calls only the objects whose cells hold
    // bits: the objects themselves, thousands spread over the heap, are not
    // touched when one meter changes.
    std::deque<std::atomic<uint32_t>> m_controlCells;   // as m_controls
    std::deque<std::atomic<uint32_t>> m_commandCells;   // as m_commandsByCell
    // Above the cells, one word per 64 of them and sink flag (1, 2, 4): bit
    // b of group g's word is set when object 64 g + b took bits of that
    // flag. A pass reads the words of its flags and visits only the objects
    // whose bits they hold: when only a meter or two change, a tick does not
    // read the thousands of cells.
    using SinkGroupWords = std::array<std::atomic<uint64_t>, 3>;
    std::deque<SinkGroupWords> m_controlGroups;
    std::deque<SinkGroupWords> m_commandGroups;
    // The next object's cell, group words and bit (all its group's sink
    // flags set: a new object starts pending).
    static void placeCell(std::deque<std::atomic<uint32_t>>& cells, std::deque<SinkGroupWords>& groups,
                          std::atomic<uint32_t>*& cell, std::atomic<uint64_t>*& words, uint64_t& bit);
    // The objects of the table whose bits the flags' group words hold, in
    // index order, each called with its index; `visit` returns nothing.
    template <class Visit>
    static void forEachDue(std::deque<SinkGroupWords>& groups, uint32_t changeBits, size_t count, Visit&& visit);
    std::vector<MappedControl*> m_commandsByCell;       // registration order
    std::vector<MappedControl*> m_dueCommands;          // a pass's, reused
    std::vector<std::unique_ptr<Control>> m_controls;     // registration order
    std::map<int32_t, std::shared_ptr<MappedControl>> m_commands;
    // The same commands in id order, for the sink passes of every tick: a
    // walk down a vector, not a tree.
    std::vector<MappedControl*> m_commandsInIdOrder;
    std::vector<ControlInterface*> m_uiList;
    std::vector<ControlInterface*> m_audioList;
    // Which of the two lists each object is in (bit 0 the audio list, bit 1
    // the UI list): asked of every control an update touches, it must not
    // walk both lists.
    std::unordered_map<const ControlInterface*, uint8_t> m_listBits;
    UpdateList m_audioUpdate;
    UpdateList m_uiUpdate;
    std::vector<std::unique_ptr<MacroControl>> m_macros;
    // Running channels of all the macros (GUI thread).
    uint32_t m_runningMacroChannels = 0;
    std::set<Controllable*> m_controllables;
    std::map<ControlAdapter*, MappedControl*> m_adapters;
    std::array<int32_t, kMaxControlId> m_index;
    struct CategoryEntry {
        Hcy::GP::String name;
        int32_t controlId;
    };
    std::vector<CategoryEntry> m_categories;
    std::map<int32_t, std::shared_ptr<ControlAdapterMapping>> m_mappings;
};
