#pragma once
// The engine control table: the 154 controls the engine object registers at
// construction, in this order, on its control manager. Layouts, controller
// mappings and stored settings name controls by these ids and names, so the
// rows never change; what the code needs of them is in EngineControlIds.h.
//
// A row is one of three registrations: a full one (list, name, id, channels,
// kind, range, default), one by kind (the range follows from the kind) or an
// adapter of a mapped command (name, kind, range, default and list come from
// the command; channel n shows the owner that channel map `channelMap` binds
// to n: 0 the track decks, 1 the mixer channels, 2 the preview player, 3 the
// sample slots, 4 the global owner).
//
// Threads: everything here runs while the engine is built (GUI thread),
// before the update passes start.

#include <array>
#include <cstdint>
#include <functional>

#include "Base/Controls/ControlManager.h"
#include "libs/gp/String.h"

namespace EngineControlTable {

enum class Channels : uint8_t {
    One,
    Decks,           // one per track deck (4)
    DecksAndPreview, // the decks and the preview deck (5)
    FxUnits,         // one per FX unit (4)
    InputPairs,      // one per audio input pair (4): timecode and input state
};

enum class Registration : uint8_t { Full, ByKind, Adapter };

struct Row {
    int32_t id;
    Registration registration;
    Channels channels;
    // Full and by-kind rows; adapters take these from their command.
    const char16_t* name;
    int32_t list;
    int32_t kind;
    bool isFloat;
    double minimum, maximum, defaultValue;
    // Adapters: the mapped command and the channel map.
    int32_t commandKey;
    int32_t channelMap;
    // The row has a handler of its own (bound by the owner of that
    // behaviour, see HandlerFor).
    bool hasHandler;
};

constexpr size_t kRowCount = 154;
// Clock, mixer, deck tempo and effects come first; cues, loops, sync, key
// and scratch after them.
constexpr size_t kFirstGroupRows = 79;

extern const std::array<Row, kRowCount> kRows;

// The number of channels a row's channel class stands for.
uint32_t channelCount(Channels channels);

// The handler to bind to a row that has one, or an empty callable (the row
// is then registered without a handler).
using HandlerFor = std::function<ControlManager::ChangeCallback(int32_t id)>;

// Registers every row in table order. Returns how many rows were
// registered: a row whose id is taken (or an adapter whose command is
// missing) is skipped and the control already there stays.
size_t registerRows(ControlManager& controls, const HandlerFor& handlerFor);

// What follows the registrations, in this order: special values of "Key"
// and "Tempo Fader", the interaction modes removed, the steps, each deck on
// its own FX unit, the channel names, the multi-channel flag of the FX-unit
// controls, the value labels, the controller-value option of "Tempo Bend
// (stepless)" and the value texts of the gains and volumes.
void configure(ControlManager& controls);

// The links between controls in the control graph (attached objects are
// dispatched first in an update pass).
void link(ControlManager& controls);

// Value texts: a gain knob (0.5 is unity, +-12 dB at the ends) and a master
// or monitor volume (0.75 is unity; 0 shows "-00 dB", below 0 nothing).
Hcy::GP::String gainText(float value);
Hcy::GP::String volumeText(float value);

} // namespace EngineControlTable
