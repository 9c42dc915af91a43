#pragma once
// What the real-time accessors read of the engine: the audio format (sample
// rate and engine block size) and the Controllable of a deck's mixer
// channel. The engine lives above this layer, so, as for the focused deck,
// the application registers at start-up where they are read.
//
// Both are read on the audio thread: a registered source answers without
// allocating, locking or waiting.

#include <cstdint>

class Controllable;

struct EngineAudioFormat {
    uint32_t sampleRate = 0; // Hz
    int32_t blockSize = 0;   // frames of one engine block
};

// False when there is no audio object (yet).
using EngineAudioFormatSource = bool (*)(EngineAudioFormat& out);
// Null when the deck has no mixer channel.
using DeckChannelSource = Controllable* (*)(int32_t deck);

// Register the sources; null unregisters.
void setEngineAudioFormatSource(EngineAudioFormatSource source);
void setDeckChannelSource(DeckChannelSource source);

// False (out untouched) without a source or an audio object.
bool engineAudioFormat(EngineAudioFormat& out);
// Null without a source or a channel for the deck.
Controllable* engineDeckChannel(int32_t deck);

// The device-I/O manager's flag byte: a value edit sets it while it has the
// keyboard focus (so typing reaches the edit, not the keyboard mapping) and
// clears it when the value is entered. The manager lives above this layer
// and registers where the flag goes; null unregisters. GUI thread.
using DeviceIOFlagSink = void (*)(uint8_t flag);
void setDeviceIOFlagSink(DeviceIOFlagSink sink);
// Hands the flag to the registered sink; nothing without one.
void setDeviceIOFlag(uint8_t flag);
