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

// The other direction, for names read from mappings (outside input): the
// message code status << 8 | data1 (status with the channel: 0x90 notes,
// 0xB0 control changes, 0xE0 pitch bends with data1 0) of a whole element
// name; -1 unless the name is exactly of the form above with channel 01-16
// and a number 0-127 (three digits for a control change).
int32_t genericMidiCodeFromName(const Hcy::GP::String& name);
// A name of one code, or two joined by "+" (Ch01.CC.018+Ch01.CC.050):
// second is -1 for one. False, with both -1, unless every part parses.
bool genericMidiPairFromName(const Hcy::GP::String& name, int32_t& code, int32_t& second);
