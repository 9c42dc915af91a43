// The descriptors of the envelope- and LFO-driven low-pass filters.
#include "libs/fx4/LadderFilterEG.h"
#include "libs/fx4/LadderFilterLFO.h"
#include "libs/fx4/XoneFilterEG.h"
#include "libs/fx4/XoneFilterLFO.h"

namespace Hcy::FX4 {

// Each call returns the same object, so a caller can keep the reference and its address does not
// change.
const XoneFilterEG::StaticProperties& XoneFilterEG::staticProperties()
{
    // constinit turns a constructor that can no longer run at compile time into a build error, so
    // the object is ready before any run-time initialiser asks for it.
    static constinit const StaticProperties properties;
    return properties;
}

const LadderFilterEG::StaticProperties& LadderFilterEG::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const XoneFilterLFO::StaticProperties& XoneFilterLFO::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

const LadderFilterLFO::StaticProperties& LadderFilterLFO::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

} // namespace Hcy::FX4
