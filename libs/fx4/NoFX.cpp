/*
 * Holds the empty effect's one constant-initialised descriptor and hands out references to it.
 */
#include "libs/fx4/NoFX.h"

namespace Hcy::FX4 {

namespace {
constinit const NoFX::StaticProperties g_properties;
}

const NoFX::StaticProperties& NoFX::staticProperties() { return g_properties; }

} // namespace Hcy::FX4
