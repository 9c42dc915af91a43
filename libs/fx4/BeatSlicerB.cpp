/*
 * Selects the grouped variant at construction; SliceEngine.h supplies the enumerators that the
 * base header only forward-declares.
 */
#include "libs/fx4/BeatSlicerB.h"

#include "libs/fx4/SliceEngine.h"

namespace Hcy::FX4 {

namespace {
constinit const BeatSlicerB::StaticProperties g_properties;
}

const BeatSlicerB::StaticProperties& BeatSlicerB::staticProperties() { return g_properties; }

BeatSlicerB::BeatSlicerB() : BeatSlicerBase(Slicing::Variant::Grouped) {}

} // namespace Hcy::FX4
