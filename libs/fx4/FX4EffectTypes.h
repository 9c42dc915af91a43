#pragma once
// The effect type index: an effect's identity everywhere (the factory's
// table, the effect units' slots, the effect catalogue and the settings keys
// of per-effect defaults). -1 is the empty effect every slot holds when
// nothing is chosen; 0..37 are the effects of the program.

#include <cstdint>

namespace Hcy::FX4 {

enum FX4EffectType : int32_t {
    NoFXType = -1,
    LimiterType = 0,
    FlangerLFOType = 1,
    FlangerEGType = 2,
    FlangerHandType = 3,
    PhaserLFOType = 4,
    PhaserEGType = 5,
    PhaserHandType = 6,
    LadderFilterLFOType = 7,
    LadderFilterEGType = 8,
    LadderFilterHandType = 9,
    XoneFilterLFOType = 10,
    XoneFilterEGType = 11,
    XoneFilterHandType = 12,
    DelayType = 13,
    BeatMangler2Type = 14,
    ReverseGrainsType = 15,
    TurntableFXType = 16,
    GaterType = 17,
    FrostverbType = 18,
    HyperverbType = 19,
    Neo4EQType = 20,
    ClubEQType = 21,
    Classic4PolEQType = 22,
    XoneEQType = 23,
    LoFiHandType = 24,
    RingModHandType = 25,
    CanyonDriveType = 26,
    TransposeType = 27,
    QX3ReverbType = 28,
    QX3DelayType = 29,
    BeatSlicerType = 30,
    BeatSlicerBType = 31,
    FormantFilterType = 32,
    PeakFilterType = 33,
    TapeEchoType = 34,
    RampDelayType = 35,
    AutoBouncerType = 36,
    BouncerType = 37,
};

// Indexes -1 .. kLastEffectType are the whole range; any other has no effect.
constexpr int32_t kFirstEffectType = NoFXType;
constexpr int32_t kLastEffectType = BouncerType;

} // namespace Hcy::FX4
