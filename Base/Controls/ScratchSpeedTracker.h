#pragma once
// Turns what a jog wheel or a speed element sends into the speed written
// to a deck once per engine block. Mode 0 takes speeds as they come and
// holds the last one for a second; mode 1 follows jog positions through a
// ValueSmoother; mode 2 follows them only while the deck is engaged for
// scratching and the jog is touched. In modes 1 and 2 a speed that has
// decayed to 0 after the jog's last step stays 0 until the next step.
//
// A plain value member: each user owns its instance. Audio thread only
// (feed runs inside an accessor's apply, which runs there too): no
// allocation, no lock.

#include "Base/Audio/Streams/ValueSmoother.h"

#include <cstdint>

class Controllable;

class ScratchSpeedTracker {
public:
    enum Mode : int32_t {
        FeedSpeed = 0,        // the value fed is the speed
        FollowPositions = 1,  // values fed are position steps
        FollowWhileHeld = 2,  // position steps, while engaged and touched
    };
    // The mapped commands read in mode 2.
    static constexpr int32_t kScratchOnCommand = 13; // "Scratch On (internal)"
    static constexpr int32_t kJogTouchCommand = 16;  // "Jog Touch"

    // For a deck's mixer channel (through the engine), or a controllable.
    explicit ScratchSpeedTracker(int32_t deck);
    explicit ScratchSpeedTracker(Controllable* controllable);

    // Keeps the current controllable when the engine has none for the deck.
    void setDeck(int32_t deck);
    // Keeps the current one for null.
    void setControllable(Controllable* controllable);
    void setMode(int32_t mode);
    void feed(float x);
    // The speed for this block; a speed without input for a second falls
    // to 0.
    float blockValue();
    // Takes the engine's audio format when it changed.
    void updateFormat();

    int32_t mode() const { return m_mode; }
    Controllable* controllable() const { return m_controllable; }
    float value() const { return m_value; }
    uint32_t rate() const { return m_rate; }
    int32_t blockSize() const { return m_blockSize; }
    float blockSeconds() const { return m_blockSeconds; }
    const ValueSmoother& model() const { return m_model; }

private:
    float computeSpeed();
    bool commandOn(int32_t command) const;

    Controllable* m_controllable = nullptr;
    int32_t m_mode = FeedSpeed;
    ValueSmoother m_model;
    // The model's own format until the engine has one, so that a tracker
    // without an audio object still times its speeds out (0 / 0 would
    // never reach a second).
    uint32_t m_rate = 44100;
    int32_t m_blockSize = 128;
    float m_blockSeconds = 128.0f / 44100.0f;
    float m_value = 0.0f;
    float m_elapsed = 0.0f;
    // Modes 1 and 2: the speed decayed after the last step; 0 until the next.
    bool m_resting = false;
};
