#pragma once
// The engine controls that hold the state of the main window's view, so
// that a widget, a keyboard mapping or a controller mapping can change it
// alike. The application registers them on the engine's control table as
// it makes the main window, before the kept controls are listed (their
// stored values are read with the settings):
//
//   4211 "Tool Tips Toggle"  one channel, kind 2, 0 .. 1, default 1, GUI
//                            list: tooltips show only while it is 1 (the
//                            process-wide switch of the panel form manager
//                            follows every change on the GUI tick).
//
// The main window registers the other view controls as it is made
// (FrameViewControls.h) and keeps this one as registered here.
//
// GUI thread, before the audio runs.

#include "Base/GUI/Panels/PanelFormManager.h"

#include <cstdint>

class Control;
class ControlManager;

namespace ViewControls {

constexpr int32_t kToolTipsToggle = PanelFormManager::kToolTipsToggleControl;

// Registers the view controls with their handlers and builds the control
// table's update lists again, so their changes are dispatched; the number
// registered (an id already taken is left as it is and not counted). Before
// the audio runs: the audio list is rebuilt too.
int32_t registerControls(ControlManager& controls);

} // namespace ViewControls
