// The descriptors of the tone effects on the envelope shell.
#include "libs/fx4/PeakFilter.h"

namespace Hcy::FX4 {

const PeakFilter::StaticProperties& PeakFilter::staticProperties()
{
    static constinit const StaticProperties properties;
    return properties;
}

} // namespace Hcy::FX4
