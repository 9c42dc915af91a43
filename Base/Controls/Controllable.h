#pragma once
// Engine objects that own per-object commands (decks, players, mixer
// channels, sample slots, the tempo-bend part of a deck, one global object)
// are Controllables: they connect to mapped commands by command id and keep
// one MappedControlValue per command. A child reports changes of its values
// to its parent, which handles them or copies them into its own value.
//
// Threads: connecting happens while the engine wires its objects (GUI
// thread). Value changes use the unlocked value operations and run the
// parent report on the changing thread. A Controllable that goes away
// detaches every value, binding and child that refers to it, so nothing is
// left pointing at it; it must not go while an update pass runs over its
// commands.

#include "Base/Controls/MappedControl.h"
#include "Base/Utils/ControlValue.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ControlManager;

class Controllable {
public:
    using ChildCallback = std::function<void(Controllable& child, MappedControlValue& value)>;

    Controllable(const Hcy::GP::String& name, const Hcy::GP::String& groupName, Controllable* parent);
    virtual ~Controllable();
    Controllable(const Controllable&) = delete;
    Controllable& operator=(const Controllable&) = delete;

    // A child's value changed (on the thread that changed it): a per-id
    // child callback handles it; else, unless a default child callback took
    // over, the value is copied into this object's own value of the command.
    virtual void onChildValueChanged(Controllable& child, MappedControlValue& value);

    const Hcy::GP::String& name() const { return m_name; }
    const Hcy::GP::String& groupName() const { return m_groupName; }
    // The group name, "::", the name (as narrow text).
    const std::string& path() const { return m_path; }
    ControlManager* manager() const { return m_manager; }
    Controllable* parent() const { return m_parent; }

    // Registers with the manager; a previous manager is left first (its
    // values are detached). Every operation below does nothing without one.
    void setManager(ControlManager* manager);

    // Connects to command `id` unless connected already: the command's value
    // for this object, reporting to the parent when flag is 0. Returns the
    // value, or null when the command does not exist.
    MappedControlValue* connect(int32_t id, MappedControlValue::Callback callback, int32_t flag);
    // With a callback and no report to the parent: whether a value was had.
    bool connect(int32_t id, MappedControlValue::Callback callback);
    // Without a callback.
    MappedControlValue* connect(int32_t id, int32_t flag);
    bool isConnected(int32_t id) const;

    MappedControlValue* findValue(int32_t id) const;
    std::optional<ControlValue> controlValue(int32_t id) const;
    // This object's value when it is connected to id, else the parent's.
    std::optional<ControlValue> controlValueInherited(int32_t id) const;
    bool setControlValue(int32_t id, const ControlValue& value);
    // As setControlValue, for a copy of a child's value: a button's press
    // the copy missed is not kept for this object's callback, since the
    // child hears it already (and the copy passed down would repeat it).
    bool mirrorControlValue(int32_t id, const ControlValue& value);
    bool setControlValueClamped(int32_t id, const ControlValue& value);
    bool resetControlValue(int32_t id);

    bool markCallbackPending(int32_t id);
    bool clearCallbackPending(int32_t id);
    bool isCallbackPending(int32_t id) const;
    // In command-id order.
    void forEachValue(const std::function<void(MappedControlValue&)>& function) const;

    void setChildCallback(int32_t id, ChildCallback function);
    void setDefaultChildCallback(ChildCallback function);
    // Reports a change of one of this object's values to the parent.
    void notifyParent(MappedControlValue& value);

private:
    friend class ControlManager;
    // The manager is being destroyed: forget it and everything of it.
    void managerGone();
    void leaveManager();

    ChildCallback m_defaultChildCallback;
    bool m_handledByCallback = false;
    Hcy::GP::String m_groupName;
    Hcy::GP::String m_name;
    std::string m_path;
    ControlManager* m_manager = nullptr;
    Controllable* m_parent;
    std::vector<Controllable*> m_children;
    // Both hold the same ids (connect, leaveManager and managerGone change
    // them together): a value found in m_values is a connected one.
    std::map<int32_t, MappedControl*> m_connected;
    // Sorted by id: looked up on the audio thread several times a block for
    // every channel and deck, where a tree's node hops each missed the cache.
    std::vector<std::pair<int32_t, MappedControlValue*>> m_values;
    std::map<int32_t, ChildCallback> m_childCallbacks;
};

// The one owner of the global commands; a change of one of them is spread
// to every owner of that command.
class GlobalControllable : public Controllable {
public:
    static GlobalControllable& instance();
    // Sets the manager, connects the eight global commands, each with the
    // spreading callback, and binds itself to channel 0 of channel map 4.
    void init(ControlManager* manager);
    static constexpr int32_t kChannelMap = 4;

    // The global commands, in connection order.
    static constexpr int32_t kCommands[8] = {99, 100, 37, 5, 101, 102, 44, 103};

private:
    GlobalControllable();
};

// The tempo-bend part of a deck: named "Tempo Bend", in the deck's group,
// with the deck as its parent. It turns the "Tempo Bend" buttons (-1, 0, 1)
// into the deck's "Tempo Bend (stepless)": a fixed step of 1/64 times the
// sensitivity while held, or, progressive, a bend that grows by 5 % of that
// step each time it is asked again (once per engine block while held).
//
// Threads: registerControls at wiring time (GUI thread); bend and bendStep
// where the deck's controls are handled (the audio thread): no allocation,
// no lock.
class TempoBend : public Controllable {
public:
    // The whole step of a bend at sensitivity 1.0.
    static constexpr float kStep = 0.015625f;
    // The share of the step a progressive bend grows by per call.
    static constexpr float kProgressiveShare = 0.05f;

    explicit TempoBend(Controllable& deck);

    // Attaches to the command set and connects "Tempo Bend Progressive" and
    // "Tempo Bend Sensitivity" as plain values (the global owner spreads
    // them). False without a set.
    bool registerControls(ControlManager* controls);
    // Writes bendStep(direction) into the deck's "Tempo Bend (stepless)",
    // clamped to that command's range.
    void bend(int32_t direction);
    // -1 or 1: the step (direction x sensitivity x 1/64), or while
    // progressive the accumulated bend after adding 5 % of the step. Any
    // other direction ends the bend: 0.
    float bendStep(int32_t direction);
    bool isProgressive() const;
    float accumulatedBend() const { return m_accumulatedBend; }

private:
    Controllable& m_bent;
    MappedControlValue* m_progressive = nullptr;
    MappedControlValue* m_sensitivity = nullptr;
    float m_accumulatedBend = 0.0f;
};
