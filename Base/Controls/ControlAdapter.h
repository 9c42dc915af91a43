#pragma once
// A ControlAdapter makes the per-object values of a mapped command look like
// an ordinary multi-channel control: channel n shows the value of whichever
// Controllable the adapter's mapping binds to n, so widgets and controller
// mappings that work with channels (deck A..D) reach per-object values.
//
// Threads: bindings are made while the engine wires its objects; reads and
// sets of adapter channels follow the rules of Control.

#include "Base/Controls/Control.h"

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
    MappedControlValue* boundValue(int32_t channel) const;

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
    ControlAdapterMapping* m_mapping;
    MappedControl* m_target;
};
