#pragma once
// The application's control types for the toolkit's control factory: the
// 18 type names its forms use beyond the toolkit's own ("Sorvane.ScopeXY",
// "Slider", "SwitchControlEx", ...), each with the function that makes its
// control. The start-up registers them in its GUI step, before the main
// window or any other form is loaded; a form that names one of them before
// that gets no control of it.
//
// GUI thread only.

#include "libs/tkl/ControlFactory.h"

#include <span>

namespace AppControlTypes {

struct Type {
    Hcy::TKL::TypeNameFunction name;
    Hcy::TKL::ControlFactoryFunction create;
};

// The types in registration order.
std::span<const Type> types();
// Registers every type with the control factory. The factory keeps the
// first registration of a name, so a second call changes nothing that a
// form sees.
void registerAll();

} // namespace AppControlTypes
