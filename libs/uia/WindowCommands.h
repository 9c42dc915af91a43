#pragma once
// The commands of a window's window menu. X11 windows have no window menu
// of the system's: a window created with WindowOptionZoomCommand or
// WindowOptionToolbarCommand (WindowParams.h) lists these commands for the
// menu the toolkit draws (WindowBase::getWindowMenuCommands), which hands a
// chosen one back to WindowBase::systemCommand. The zoom command is also the
// command a keyboard shortcut may carry.

#include <cstdint>

#include "libs/gp/String.h"

namespace Hcy::UIA {

// Zooms the window to the client size its owner answers
// (EventQueryZoomSize) when it is neither minimised nor maximised.
constexpr int32_t CommandZoomWindow = 30301;
// Goes to the window as EventCommand (not on to the application).
constexpr int32_t CommandShowToolbar = 30311;

struct WindowMenuCommand {
    int32_t commandId = 0;
    // "Show &Toolbar" or "&Zoom Window", translated through the base
    // library's "lib" table.
    Hcy::GP::String text;
};

} // namespace Hcy::UIA
