#pragma once
// The program's status slots: a few process-wide records through which the
// application publishes what it is doing, for whatever shows or reports it
// (the application writes slot 0). Each slot holds a state, a UTF-8 text and
// a value.
//
// A text is at most kStatusTextMax bytes: a longer one is refused whole and
// leaves the slot as it was, so a reader never sees a text cut inside a
// character.
//
// Any thread except the audio thread (a short lock guards the slots).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Hcy::UIA {

constexpr int32_t kStatusSlotCount = 4;
constexpr size_t kStatusTextMax = 1022;

struct StatusSlot {
    int32_t state = 0;
    std::string text; // UTF-8
    int32_t value = 0;
};

// Sets the slot's state only (its text and value stay). False for an index
// outside 0..kStatusSlotCount-1.
bool setStatusSlot(int32_t index, int32_t state);
// Sets state, text and value together. False, the slot unchanged, for an
// index out of range or a text longer than kStatusTextMax bytes.
bool setStatusSlot(int32_t index, int32_t state, std::string_view utf8, int32_t value);
// A copy of the slot; an empty slot for an index out of range.
StatusSlot statusSlot(int32_t index);
// Every slot back to state 0, no text, value 0.
void clearStatusSlots();

} // namespace Hcy::UIA
