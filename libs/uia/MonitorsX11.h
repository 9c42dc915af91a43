#pragma once
// The monitors of an X display (RandR monitors, in the server's order) and
// the desktop's work area (the root window's _NET_WORKAREA, set by the
// window manager or the panel) as the monitor list wants them.

#include "libs/uia/Monitors.h"

struct _XDisplay;

namespace Hcy::UIA {

class MonitorsX11 final : public MonitorSource {
public:
    // The display stays the caller's.
    explicit MonitorsX11(_XDisplay* display) : m_display(display) {}

    // Each monitor's work rectangle is its part of the work area; a
    // monitor outside it, or every monitor when no work area is set, keeps
    // its whole rectangle.
    std::vector<MonitorInfo> enumerateMonitors() const override;
    Rect screen() const override;
    // The work area of the current desktop; without one the primary
    // monitor; without monitors the screen.
    Rect workArea() const override;
    // What the window manager reports (_NET_FRAME_EXTENTS) for a window that
    // asks it first (_NET_REQUEST_FRAME_EXTENTS); zeros without a window
    // manager, or when it does not answer within half a second. Kept once
    // known.
    FrameExtents frameExtents() const override;

private:
    bool live() const;
    std::vector<MonitorInfo> readMonitors(int* primary) const;
    bool readWorkArea(Rect& out) const;

    _XDisplay* m_display;
    mutable bool m_frameKnown = false;
    mutable FrameExtents m_frame;
};

} // namespace Hcy::UIA
