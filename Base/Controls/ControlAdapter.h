#pragma once
// A ControlAdapter makes the per-object values of a mapped command look like
// an ordinary multi-channel control: channel n shows the value of whichever
// Controllable the adapter's mapping binds to n, so widgets and controller
// mappings that work with channels (deck A..D) reach per-object values.
//
// Threads: bindings are made while the engine wires its objects; reads and
// sets of adapter channels follow the rules of Control.

#include "Base/Controls/Control.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class Controllable;
class MappedControl;
class MappedControlValue;

// A two-way table of {channel, owner} pairs, each side unique. A channel is
// bound once: a later binding of a bound channel changes nothing.
class ControlAdapterMapping {
public:
    // Null when the channel is unbound.
    Controllable* ownerOf(uint32_t channel) const;
    // -1 when the owner is unbound.
    int32_t channelOf(const Controllable* owner) const;
    // Adds the pair when neither the channel nor the owner is bound yet;
    // true when added.
    bool bind(uint32_t channel, Controllable* owner);
    // The owner is going away: its pair leaves the table.
    void unbind(const Controllable* owner);
    // Every bound pair, by channel.
    const std::map<uint32_t, Controllable*>& bindings() const { return m_byChannel; }

    const std::string& name() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

private:
    std::map<uint32_t, Controllable*> m_byChannel;
    std::map<const Controllable*, uint32_t> m_byOwner;
    std::string m_name;
};

class ControlAdapter : public Control {
public:
    ControlAdapter(ControlManager* manager, const Hcy::GP::String& name, int32_t id, uint32_t channelCount,
                   ControlKind kind, ControlValue minimum, ControlValue maximum, ControlValue defaultValue,
                   MappedControl* target, ControlAdapterMapping* mapping);

    MappedControl* target() const { return m_target; }
    ControlAdapterMapping* mapping() const { return m_mapping; }
    // The owner's value shown on the channel: with a mapping, the value of
    // the channel's owner; without, the command's only value; else null.
    // Read from a table kept per channel, so the audio thread's reads and
    // sets look nothing up. Any thread; no lock.
    MappedControlValue* boundValue(int32_t channel) const
    {
        return channel >= 0 && uint32_t(channel) < kMaxChannels ? m_bound[size_t(channel)].load(std::memory_order_acquire)
                                                                : nullptr;
    }
    // Recomputes the table from the mapping and the command's owners; the
    // manager calls it whenever a binding or an owner's connection changes
    // (wiring, GUI thread). A value whose owner went away stays alive in its
    // command, so a reader holding the old pointer reads a valid value.
    void refreshBindings();

    // Attachments go to the command the adapter shows.
    void attach(ControlInterface* other) override;
    ControlInterface* self() override;
    Hcy::GP::String describe() const override;
    bool isAdapter() const override { return true; }

    // The bound value's (the default without one).
    ControlValue currentValue(int32_t channel) const override;
    ControlValue previousValue(int32_t channel) const override;
    // Stores into the adapter's cell, then into the bound value (forwarded)
    // unless that already holds the value.
    bool setValue(int32_t channel, const ControlValue& value, bool mark) override;
    // Resets only the adapter's own cell, unmarked.
    void resetChannel(int32_t channel) override;

private:
    MappedControlValue* lookUpBoundValue(int32_t channel) const;

    ControlAdapterMapping* m_mapping;
    MappedControl* m_target;
    std::array<std::atomic<MappedControlValue*>, kMaxChannels> m_bound{};
};
