/*
 * Hands the control factory the functions that name and make the plain control.
 */
#include "libs/tkl/GenericControl.h"

#include "libs/tkl/ControlFactory.h"

namespace Hcy::TKL {

void GenericControl::registerType() { registerControlTypeByFunction(&registeredTypeName, &create); }

} // namespace Hcy::TKL
