#pragma once
// The process-wide owner of the effect units. The mixer gives it the engine's
// format at construction and after every engine restart; units are created
// through it, formatted with the current rate and block size, and kept alive
// by it for the rest of the run.
//
// Threads: created on first use. createUnit and setFormat run on the wiring
// thread while processing is suspended (start-up, engine restart); never on
// the audio thread (they allocate).

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Audio/Effects/FXUnit.h"

class EffectsManager {
public:
    static EffectsManager& instance();

    // Stores the rate (as float) and block size and passes both to every unit.
    void setFormat(uint32_t sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }

    // A new unit of the kind, given the current format and kept by the manager.
    std::shared_ptr<FXUnit> createUnit(uint32_t kind);
    // The first unit of the kind, or null.
    std::shared_ptr<FXUnit> findUnit(uint32_t kind) const;
    const std::vector<std::shared_ptr<FXUnit>>& units() const { return m_units; }

private:
    EffectsManager() = default;

    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
    std::vector<std::shared_ptr<FXUnit>> m_units;
};
