#pragma once
// The application's own engine controls: the rows the application object
// registers on the engine's control manager at construction, in this order
// (focus, master clock, recording, auto crossfade, loading, deck, beat grid,
// modifiers, meters and indicators, device, timecode, miscellaneous, sample
// decks, loop recorder, microphone). Layouts, controller mappings and stored
// settings name them by these ids and names, so the rows never change.
//
// A row is one of four registrations: a full one (list, name, id, channels,
// kind, explicit range), one by kind (int 0..1 for kinds 1, 2 and 7, float
// 0..1 for kinds 0, 4 and 8, default 0), an adapter of a mapped command (it
// takes the command's name, kind and range; channel n shows the owner its
// connection group binds to n) or one registered by the recorder controls
// (RecorderControls), which own those three rows.
//
// Threads: read while the application object is built (GUI thread).

#include <array>
#include <cstdint>

#include "Base/Controls/ControlManager.h"

namespace AppControlTable {

enum class Registration : uint8_t { Full, ByKind, Adapter, Recorder };

enum class Channels : uint8_t {
    One,
    Decks,           // one per track deck (4)
    DecksAndPreview, // the decks and the preview deck (5)
    SampleSlots,     // one per sample slot: channel k is slot k % 4 of sample deck k / 4 (16)
    SampleDecks,     // one per sample deck (4)
    Four,            // four fixed channels (input pairs, stereo pairs)
    Six,             // six fixed channels (the engine's input pairs)
};

// A range bound that follows the deck count.
enum class Bound : uint8_t { Fixed, DecksMinusOne, DecksPlusOne };

// Connection groups of an adapter.
constexpr int32_t kGroupDeck = 0;
constexpr int32_t kGroupMixerChannel = 1;
constexpr int32_t kGroupSampleSlot = 3;
constexpr int32_t kGroupNone = -1;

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
    Bound maximumBound;
    // Adapters: the mapped command and the connection group.
    int32_t commandKey;
    int32_t group;
};

constexpr size_t kRowCount = 166;

extern const std::array<Row, kRowCount> kRows;

// The number of channels a row's channel class stands for (deck and slot
// counts from the program's configuration).
uint32_t channelCount(Channels channels);
// The row's maximum with its bound applied.
double maximumOf(const Row& row);
// The row with that id, or null.
const Row* find(int32_t id);
// Registers a full or by-kind row with the handler; null when refused (id
// taken) and for the other registrations.
Control* registerRow(ControlManager& controls, const Row& row, ControlManager::ChangeCallback handler = {});

} // namespace AppControlTable
