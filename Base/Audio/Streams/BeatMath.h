#pragma once
// Beat arithmetic and the loop-length ranges shared by decks and players.
// Pure functions; any thread.

// A loop of x beats can be set: 0.00625 <= x <= 48.
bool isLoopLengthInRange(float beats);
// A sample slot's loop of x beats can be set: 0.03125 <= x <= 32.
bool isLoopSizeInRange(float beats);
// Samples of one beat at that rate and tempo: rate x 60 / tempo.
float samplesPerBeat(float sampleRate, float tempo);
// Beats in `seconds` at that tempo: tempo / 60 x seconds.
float beatsForDuration(float seconds, float tempo);
