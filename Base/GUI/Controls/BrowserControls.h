#pragma once
// The browser's folder tree ("Sorvane.SorvaneTreeControl") as the form
// factory makes it; the track list is Base/GUI/Browser/SorvaneListControl.h.
// What the browser adds to the tree is not built: its nodes, record,
// drawing and input (from a form it reads the common control record and
// draws nothing).
//
// GUI thread only.

#include "libs/tkl/Control.h"

class SorvaneTreeControl : public Hcy::TKL::Control {
public:
    SorvaneTreeControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.SorvaneTreeControl"; }
    static Hcy::TKL::Control* create() { return new SorvaneTreeControl; }
};
