#pragma once
// The toolkit's list control, type "List": rows of cells under a header.
// Made by the factory under its name so that forms naming it (and the
// browser's track list built on it) get a list object. Its model, record
// part, geometry, drawing and input are not built: a list from a form reads
// the common control record and draws nothing.
//
// GUI thread only.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class ListControl : public Control {
public:
    ListControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "List"; }
    static Control* create() { return new ListControl; }
};

} // namespace Hcy::TKL
