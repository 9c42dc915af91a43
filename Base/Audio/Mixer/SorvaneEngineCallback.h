#pragma once
// A listener of the engine: the deck waveform display, the device-I/O
// manager. Added and removed on any thread (SorvaneEngine::addEngineCallback).

#include <cstdint>

class SorvaneEngineCallback {
public:
    virtual ~SorvaneEngineCallback() = default;
    // At a restart whose rate or block length differs (configuring thread).
    virtual void sampleRateChanged(int32_t rate) { (void)rate; }
    virtual void blockSizeChanged(int32_t frames) { (void)frames; }
    // Once per engine block, on the audio thread: no allocation, no lock, no
    // log. Skipped for a block while a thread changes the listener list.
    virtual void onEngineBlock(int32_t rate, int32_t frames)
    {
        (void)rate;
        (void)frames;
    }
    // Once, when the application exits.
    virtual void onEngineStop() {}
};
