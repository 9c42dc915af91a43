#pragma once
// What the window benchmarks share on their own X server: a window that
// counts the rows each paint copies to the screen (so a bench can tell that
// every frame was presented whole), letting the server and the window's
// events settle, and checking that the screen shows a back buffer.
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowImpl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace BenchSupport {

// `Window` with a count of the rows its paints copied to the screen.
template <class Window>
class RowCountingWindow : public Window {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint && event) {
            const Hcy::UIA::Rect* area = static_cast<Hcy::UIA::DeviceContext*>(event)->paintRect();
            if (area) rows += area->height();
        }
        return Window::handleEvent(type, event);
    }
    int64_t rows = 0;
};

// What was asked of the server is done, and the window's events of the
// next `span` are handled.
inline void settleWindows(std::chrono::milliseconds span)
{
    XSync(Hcy::UIA::displayX11(), False);
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) Hcy::UIA::waitAndProcessEvents(10);
    XSync(Hcy::UIA::displayX11(), False);
}

// Whether the window shows `back` at the sampled rows (colour bits only:
// the screen has no alpha).
inline bool windowShows(uint64_t window, const Hcy::UIA::Picture& back, std::initializer_list<int> sampledRows)
{
    Display* d = Hcy::UIA::displayX11();
    for (int y : sampledRows) {
        XImage* row = XGetImage(d, window, 0, y, back.width(), 1, AllPlanes, ZPixmap);
        if (!row) return false;
        bool same = true;
        for (int x = 0; x < back.width() && same; ++x)
            same = (uint32_t(XGetPixel(row, x, 0)) & 0xFFFFFF) == (back.pixel(x, y) & 0xFFFFFF);
        XDestroyImage(row);
        if (!same) return false;
    }
    return true;
}

} // namespace BenchSupport
