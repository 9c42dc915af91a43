#pragma once
// The engine as the audio bridge's instrument: every interface channel is a
// mono port of its own (the host routes each one by the audio settings),
// every rate is accepted (the bridge never resamples: the engine runs at
// the device's rate), and each device block goes to the engine audio host.

#include <cstdint>

#include "libs/ab/Interface/IInstrument.h"

class SorvaneAudio;

class SorvaneInstrument : public Hcy::AB::IInstrument {
public:
    // Engine tag 1, as the bridge expects of the engine's instrument.
    SorvaneInstrument(Hcy::AB::InterfaceBase* host, SorvaneAudio* audio);

    // Audio thread: the host's processBlock.
    void process(uint32_t frames) override;
    // The host's device block rested whole and wrote no port.
    bool outputsUntouched() const override;
    // The host's next device block would rest whole.
    bool atRest() const override;
    void activate() override {}
    void channelLayoutChanged() override {}
    void sampleRateChanged(uint32_t rate) override;
    bool supportsSampleRate(uint32_t rate) override;
    // Mono ports named by the bridge's naming: "In 1" ... and "Out 1" ...
    // (shorter forms with less room).
    void getInputBlockInfo(uint32_t blockIndex, Hcy::AB::BlockInfo& info) override;
    void getOutputBlockInfo(uint32_t blockIndex, Hcy::AB::BlockInfo& info) override;

private:
    SorvaneAudio* m_audio;
};
