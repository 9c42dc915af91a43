#pragma once
// The browser's two controls as the form factory makes them: the track
// list ("Sorvane.ListControl", on the toolkit's list, whose record, rows
// and drawing it has) and the folder tree ("Sorvane.SorvaneTreeControl").
// What the browser adds is not built: the track list's column types,
// entries, sorting and editing; the tree's nodes, record, drawing and
// input (from a form it reads the common control record and draws
// nothing).
//
// GUI thread only.

#include "libs/tkl/ListControl.h"

class SorvaneListControl : public Hcy::TKL::ListControl {
public:
    SorvaneListControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.ListControl"; }
    // The form stores and deletes the control through its toolkit base.
    static Hcy::TKL::Control* create() { return static_cast<Hcy::TKL::ListControl*>(new SorvaneListControl); }
};

class SorvaneTreeControl : public Hcy::TKL::Control {
public:
    SorvaneTreeControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.SorvaneTreeControl"; }
    static Hcy::TKL::Control* create() { return new SorvaneTreeControl; }
};
