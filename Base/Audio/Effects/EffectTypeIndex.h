#pragma once
// The effect type numbers the engine controls load into the deck filter and
// deck equaliser units (the slot's effect index).

#include <cstdint>

enum EffectTypeIndex : int32_t {
    LadderFilterType = 9,
    XoneFilterType = 12,
    EqZadType = 20,
    EqCv40Type = 21,
    EqClassicType = 22,
    EqXoneType = 23,
};
