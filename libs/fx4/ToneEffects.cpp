// The descriptors of the tone effects on the envelope shell.
#include "libs/fx4/CanyonDrive.h"
#include "libs/fx4/FormantFilter.h"
#include "libs/fx4/LoFiHand.h"
#include "libs/fx4/PeakFilter.h"
#include "libs/fx4/RingModHand.h"

namespace Hcy::FX4 {

const PeakFilter::StaticProperties& PeakFilter::staticProperties()
{
    // constinit stops the build if the constructor can no longer run at compile time, so even a
    // call from another file's static initialiser finds a finished object.
    static constinit const StaticProperties properties;
    return properties;
}

const RingModHand::StaticProperties& RingModHand::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const LoFiHand::StaticProperties& LoFiHand::staticProperties()
{
    static constinit const StaticProperties properties;
    // Each call returns the same object, so callers keep the reference without owning or freeing
    // it.
    return properties;
}

const FormantFilter::StaticProperties& FormantFilter::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const CanyonDrive::StaticProperties& CanyonDrive::staticProperties()
{
    // Being const, the one descriptor is shared by all CanyonDrive instances and can hold no
    // per-instance state.
    static constinit const StaticProperties properties;
    return properties;
}

} // namespace Hcy::FX4
