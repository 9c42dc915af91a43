#pragma once
// The monitor layout, as the window layer keeps windows on screen: a new
// window is placed inside the work area, a window moved to a point is kept
// inside the work area of the monitor that point belongs to.
//
// The list is read through the registered MonitorSource when it is first
// needed (or on refreshMonitors) and kept; a change of the monitor
// configuration is seen only after refreshMonitors.
//
// Coordinates are those of the whole screen (all monitors); rectangles
// include left and top and exclude right and bottom.
//
// GUI thread only.

#include <cstdint>
#include <vector>

#include "libs/uia/Geometry.h"

namespace Hcy::UIA {

struct MonitorInfo {
    Rect monitor;
    // The monitor less the panels and docks of the desktop.
    Rect work;
    // 1 for a real entry, 0 for the record of zeros "no monitor there".
    uint8_t valid = 0;
};

// The window manager's frame around a client: the title bar is part of top.
struct FrameExtents {
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    // The monitors in the platform's order, each with its work rectangle.
    virtual std::vector<MonitorInfo> enumerateMonitors() const = 0;
    // 0, 0, screen width, screen height.
    virtual Rect screen() const = 0;
    // The work area of the primary monitor (with no monitor, of the screen).
    virtual Rect workArea() const = 0;
    // The frame a window manager puts around a captioned, sizable window.
    virtual FrameExtents frameExtents() const = 0;
};

// The platform layer registers its source (null takes it away); the source
// outlives its registration.
void setMonitorSource(const MonitorSource* source);
const MonitorSource* monitorSource();

// Reads the list again: the monitors sorted by left, or by top when they
// are stacked; without monitors one record covering the screen.
// The screen sizes the display offers: its RandR mode list, each size once,
// in the server's order (modes have no depth of their own: every one is
// shown at the screen's true-colour depth). Empty without a display
// connection or without RandR. GUI thread.
std::vector<Size> listScreenModes();

void refreshMonitors();
// The list (read first when empty).
const std::vector<MonitorInfo>& monitorList();
bool isVerticalMonitorLayout();

// The monitor whose rectangle holds the point; a record of zeros when none.
MonitorInfo monitorAtPoint(int32_t x, int32_t y);
// Always a monitor of the list: the one at the point, else the nearest one
// along the layout's direction.
MonitorInfo nearestMonitor(int32_t x, int32_t y);
// The primary monitor's work area; zeros without a source.
Rect getWorkArea();

struct ClientSize {
    int32_t width = 0;
    int32_t height = 0;
};
// The largest client area a captioned, sizable window can show: the work
// area less the window manager's frame.
ClientSize getMaximumClientSize();

} // namespace Hcy::UIA
