#pragma once
// The plain control, type "Generic": the control base and nothing more, no
// class part after its record. Forms use it as a named place whose
// rectangle and events its owner uses.
//
// GUI thread only.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class GenericControl : public Control {
public:
    // Named "Generic" also when made directly (a tool that writes forms).
    GenericControl() { setTypeName(registeredTypeName()); }

    static const char* registeredTypeName() { return "Generic"; }
    static Control* create() { return new GenericControl; }
    // Registers "Generic" with the control factory.
    static void registerType();
};

} // namespace Hcy::TKL
