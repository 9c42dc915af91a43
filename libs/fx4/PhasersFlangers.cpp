// The descriptors of the phasers and the flangers.
#include "libs/fx4/FlangerEG.h"
#include "libs/fx4/FlangerHand.h"
#include "libs/fx4/FlangerLFO.h"
#include "libs/fx4/PhaserEG.h"
#include "libs/fx4/PhaserHand.h"
#include "libs/fx4/PhaserLFO.h"

namespace Hcy::FX4 {

const PhaserHand::StaticProperties& PhaserHand::staticProperties()
{
    // The object is initialised at compile time, so a first call from several threads at once has
    // no construction to wait for.
    static constinit const StaticProperties properties;
    return properties;
}

const PhaserEG::StaticProperties& PhaserEG::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const PhaserLFO::StaticProperties& PhaserLFO::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const FlangerHand::StaticProperties& FlangerHand::staticProperties()
{
    // Inside this member the unqualified name means FlangerHand's own nested class, so each
    // flanger has a descriptor of its own.
    static constinit const StaticProperties properties;
    return properties;
}

const FlangerEG::StaticProperties& FlangerEG::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const FlangerLFO::StaticProperties& FlangerLFO::staticProperties()
{
    // A const object without an initialiser compiles only while its class has no data member left
    // without a default value.
    static constinit const StaticProperties properties;
    return properties;
}

} // namespace Hcy::FX4
