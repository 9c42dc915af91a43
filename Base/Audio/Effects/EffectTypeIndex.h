#pragma once
// The effect type numbers the engine controls load into the deck filter and
// deck equaliser units (the slot's effect index), named as the mixer uses
// them; the numbers are the effect library's (FX4EffectTypes.h).

#include <cstdint>

#include "libs/fx4/FX4EffectTypes.h"

enum EffectTypeIndex : int32_t {
    LadderFilterType = Hcy::FX4::LadderFilterHandType,
    XoneFilterType = Hcy::FX4::XoneFilterHandType,
    EqZadType = Hcy::FX4::Neo4EQType,
    EqCv40Type = Hcy::FX4::ClubEQType,
    EqClassicType = Hcy::FX4::Classic4PolEQType,
    EqXoneType = Hcy::FX4::XoneEQType,
};
