/*
 * Selects the looping variant of the shared slicer at construction; audio and control handling
 * come from BeatSlicerBase.
 */
#include "libs/fx4/BeatSlicer.h"

#include "libs/fx4/SliceEngine.h"

namespace Hcy::FX4 {

namespace {
constinit const BeatSlicer::StaticProperties g_properties;
}

const BeatSlicer::StaticProperties& BeatSlicer::staticProperties() { return g_properties; }

BeatSlicer::BeatSlicer() : BeatSlicerBase(Slicing::Variant::Looping) {}

} // namespace Hcy::FX4
