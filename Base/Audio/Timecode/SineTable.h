#pragma once
// The timecode decoders' sine table: 256 steps of a full turn, each with
// the cosine and sine and their differences to the next step (the last
// step's lead back to the first), so a phase in 1/256 turns is read with
// one linear interpolation.
//
// Process-wide: built when the program starts (build), freed when it stops
// (release), after every decoder is gone. A decoder's construction builds it
// too when it is missing, so a decoder always finds one. Neither runs on
// the audio thread; reading it there is free.

#include <cstdint>

struct SineTableEntry {
    float cosine;
    float sine;
    float cosineStep; // cosine of the next angle minus this one
    float sineStep;
};

namespace SineTable {

constexpr int32_t kSize = 256;

// Builds the table when it does not exist yet. Not on the audio thread.
void build();
// Frees it. Not on the audio thread.
void release();
// The table, or null while none is built.
const SineTableEntry* entries();

} // namespace SineTable
