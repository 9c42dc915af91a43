#pragma once
// Where a layout's placed cells go: the main window's panel form manager
// implements it (Base/GUI/Panels). A walk calls placeForm once for every
// cell that names a form, a cell before its children, then finishPlacement
// once.
//
// GUI thread.

#include <cstdint>

class LayoutSlot;

class LayoutFormTarget {
public:
    virtual void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height,
                           bool visible) = 0;
    virtual void finishPlacement() = 0;
    // A byte whose meaning the target defines (the frame option).
    virtual void setFrameOption(uint8_t option) { (void)option; }

protected:
    ~LayoutFormTarget() = default;
};
