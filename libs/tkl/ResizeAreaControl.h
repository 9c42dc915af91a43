#pragma once
// The resize area, type "Sorvane.ResizeArea": an invisible place (the
// browser's bottom-right corner) that holds the mouse while the left
// button is down and passes the button events and the moves of the drag on
// to its listeners, which resize whatever it stands for. Over it the
// pointer takes the area's shape.
//
// It draws nothing and has no form record part of its own (forms name it
// as a sub-type of "Generic").
//
// GUI thread only.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class ResizeAreaControl : public Control {
public:
    ResizeAreaControl() { setTypeName(registeredTypeName()); }

    static const char* registeredTypeName() { return "Sorvane.ResizeArea"; }
    static Control* create() { return new ResizeAreaControl; }

    // The pointer shape while the pointer is over the area; 0 (none) by
    // default, set by the owning form.
    void setCursorKind(uint32_t kind) { m_cursorKind = kind; }
    uint32_t cursorKind() const { return m_cursorKind; }

    // Left button: a release gives the capture back, any other action takes
    // it. Every button event of any button then goes to the listeners
    // (handled). A move reaches the listeners only while the area holds the
    // capture (not handled). Enter sets the area's pointer shape, leave
    // resets it (both handled). Anything else is not handled.
    bool handleEvent(int32_t type, void* event) override;
    // Nothing: the area is invisible.
    void paint(UIA::Picture&) override {}

private:
    uint32_t m_cursorKind = 0;
};

} // namespace Hcy::TKL
