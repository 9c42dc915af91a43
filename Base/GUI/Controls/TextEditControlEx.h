#pragma once
// The browser's search field, type "Sorvane.TextEditControlEx": the
// toolkit's text edit under a type of its own, adding nothing to it (its
// record is the text edit's).
//
// GUI thread only.

#include "libs/tkl/TextEditControl.h"

class TextEditControlEx : public Hcy::TKL::TextEditControl {
public:
    TextEditControlEx() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.TextEditControlEx"; }
    static Hcy::TKL::Control* create() { return new TextEditControlEx; }
};
