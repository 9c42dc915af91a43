#pragma once
// The names the generic MIDI device gives its elements: "Ch%02d." with the
// MIDI channel + 1 (Ch01 .. Ch16), then "CC.%03d" with the controller
// number, "Note." with the note's name (MidiNoteNames.h), or "PitchBend":
// Ch01.CC.007, Ch10.Note.C#3, Ch16.PitchBend.

#include "libs/gp/String.h"

#include <cstdint>

enum class MidiElementKind { ControlChange, Note, PitchBend };

// Empty for a channel outside 0..15, or a number outside 0..127 (control
// changes and notes).
Hcy::GP::String genericMidiElementName(int32_t channel, MidiElementKind kind, int32_t number = 0);
