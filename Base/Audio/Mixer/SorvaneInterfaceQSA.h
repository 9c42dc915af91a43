#pragma once
// The program's audio interface: the audio bridge on the device library,
// with the engine's 12 input and 12 output channels, knowing the
// application it serves. Everything else is the bridge's own.

#include <cstdint>

#include "libs/ab/Interface/InterfaceQSA.h"

class IAppBaseAudio;

class SorvaneInterfaceQSA : public Hcy::AB::InterfaceQSA {
public:
    static constexpr uint32_t kEngineChannels = 12;

    explicit SorvaneInterfaceQSA(IAppBaseAudio* app, uint32_t inputs = kEngineChannels,
                                 uint32_t outputs = kEngineChannels)
        : InterfaceQSA(inputs, outputs), m_app(app)
    {
    }

    IAppBaseAudio* app() const { return m_app; }

private:
    IAppBaseAudio* m_app;
};
