#pragma once
// What an effect's process receives: the block it works on in place and
// where that block sits in the music. The host fills it.

#include <cstdint>

namespace Hcy::FX4 {

struct FX4ProcessBlock {
    float* left = nullptr;  // 16-byte aligned where the host owns the storage
    float* right = nullptr;
    uint32_t frames = 0;
    double beatPhase = 0.0; // position within the current beat at the block start, [0, 1)
    float tempo = 0.0f;     // beats per second
};

} // namespace Hcy::FX4
