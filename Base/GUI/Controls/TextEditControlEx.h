#pragma once
// The browser's search field, type "Sorvane.TextEditControlEx": the
// toolkit's text edit under a type of its own. The toolkit's text edit
// (its record part, line layout, drawing and editing) is not built: from a
// form this reads the common control record and draws nothing.
//
// GUI thread only.

#include "libs/tkl/Control.h"

class TextEditControlEx : public Hcy::TKL::Control {
public:
    // Event of the text-edit family: the text changed (no data).
    static constexpr int32_t EventTextChanged = 100006;

    TextEditControlEx() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.TextEditControlEx"; }
    static Hcy::TKL::Control* create() { return new TextEditControlEx; }
};
