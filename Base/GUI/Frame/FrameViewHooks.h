#pragma once
// What the main window's view controls (FrameViewControls.h) hand to other
// parts of the program. Kept apart from the control table's headers so that
// the window's host can name it anywhere.

#include <cstdint>
#include <functional>
#include <vector>

class ControlAccessorManager;
struct ControlValue;

struct FrameViewHooks {
    using ChangeCallback = std::function<void(int32_t channel, const ControlValue& value)>;
    // The handler of a control whose reaction belongs to another part of
    // the program ("Deck Flavor" and the direct-thru states: the mixer
    // deck's), used when the table does not hold it yet.
    std::function<ChangeCallback(int32_t id)> ownerHandler;
    // "Fullscreen" changed, for a part that wants to hear it as it is set;
    // the main window reacts through its own sink on the control.
    std::function<void(bool on)> fullscreen;
    // The accessor sets of the controller devices now (a mapping fixed to a
    // layout that went is pointed at layout 0).
    std::function<std::vector<ControlAccessorManager*>()> accessorSets;
};
