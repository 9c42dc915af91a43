#pragma once
// The names in which MIDI note numbers are written: sharps only, octave
// number n / 12 - 1, so 0 is "C-1", 60 is "C4" and 127 is "G9".

#include "libs/gp/String.h"

#include <array>

const std::array<Hcy::GP::String, 12>& midiNoteNames();

// "%s%d" of the pitch-class name and the octave; empty outside 0-127.
Hcy::GP::String midiNoteName(int32_t note);

// Reads a name back: the table entry matching the longest prefix, then the
// octave. -1 when no entry matches, the octave is missing or malformed, or
// the note falls outside 0-127.
int32_t midiNoteFromName(const Hcy::GP::String& text);
