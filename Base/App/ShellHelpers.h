#pragma once
// Small helpers the shell's parts share.

namespace Hcy::UIA {
struct MouseEvent;
}

// Whether the mouse event presses the left button: a press or a
// double-click of it (a double-click arrives in place of the second press);
// a release, and any other button, is not.
bool isLeftPress(const Hcy::UIA::MouseEvent& event);
