#pragma once
// The program's progress display as long operations see it: a status text,
// a number of steps and the step reached. The browser's progress area and
// the progress dialogs implement it; a collection import or a background
// job reports to it from its own thread, so implementations copy the values
// under a lock of their own and draw them on the GUI thread.

#include <cstdint>

#include "libs/gp/String.h"

class ProgressIndicator {
public:
    virtual void setText(const Hcy::GP::String& text) = 0;
    // The number of steps; 0 means the total is not known (a dialog then
    // advances by one step on every setPosition).
    virtual void setRange(int32_t steps) = 0;
    virtual void setPosition(int32_t step) = 0;

protected:
    ~ProgressIndicator() = default;
};
