#pragma once
// Musical pitch and decibels to frequency and gain, both read from the DSP
// library's shared exponential table (Hcy::DSP::dbToGainTable: 60 entries
// per octave, linear interpolation between entries), so that every model
// converts alike and none calls the maths library per parameter change.
//
// Both are safe on the audio thread: no allocation, no lock.

namespace Hcy::FXCORE {

// The frequency in Hz of a fractional MIDI pitch (69 is 440 Hz, 12 steps per
// octave). Pitches below the table (about -276, 2^-20 Hz) give 0, pitches
// above it (about 203) give 2^20.
float pitchToHz(float pitch);

// 10^(dB / 20) for levels within +-120.4 dB; lower levels give 0, higher ones
// 2^20.
float dbToGain(float dB);

} // namespace Hcy::FXCORE
