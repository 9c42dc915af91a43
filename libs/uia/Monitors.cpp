/*
 * Keeps a sorted copy of the monitor list and answers placement questions from it. The registered
 * source fills the copy on first use or on refreshMonitors, which also decides whether the
 * monitors stand side by side or stacked; nearestMonitor relies on that direction and on the sort
 * order. The work area and the maximum client size bypass the copy and ask the source on each
 * call.
 */
#include "libs/uia/Monitors.h"

#include <algorithm>
#include <atomic>

namespace Hcy::UIA {

namespace {

// The release store pairs with the acquire load, so whoever reads the pointer also sees the source
// object as it was built before registration.
std::atomic<const MonitorSource*> g_source{nullptr};

struct Layout {
    std::vector<MonitorInfo> monitors;
    bool vertical = false;
};

Layout& layout()
{
    static Layout l;
    return l;
}

// Over the list in the platform's order: stacked when a monitor's range
// holds the middle of the one before it.
bool computeVertical(const std::vector<MonitorInfo>& monitors)
{
    if (monitors.empty()) return false;
    const Rect& first = monitors.front().monitor;
    // A first monitor from 0 to 1920 has its middle at 960. A second from 1920 to 3840 does not
    // hold 960, so the layout is horizontal; one from 0 to 1280 does, so it is stacked.
    int32_t ref = first.left + (first.right - first.left) / 2;
    for (size_t i = 1; i < monitors.size(); ++i) {
        const Rect& m = monitors[i].monitor;
        if (m.left <= ref && ref <= m.right) return true;
        ref = m.left + (m.right - m.left) / 2;
    }
    return false;
}

} // namespace

void setMonitorSource(const MonitorSource* source) { g_source.store(source, std::memory_order_release); }

const MonitorSource* monitorSource() { return g_source.load(std::memory_order_acquire); }

void refreshMonitors()
{
    Layout& l = layout();
    const MonitorSource* source = monitorSource();
    l.monitors = source ? source->enumerateMonitors() : std::vector<MonitorInfo>{};
    for (MonitorInfo& m : l.monitors) m.valid = 1;
    l.vertical = false;
    if (!l.monitors.empty()) {
        l.vertical = computeVertical(l.monitors);
        // Stable, so monitors at the same coordinate keep the platform's order.
        if (l.vertical)
            std::stable_sort(l.monitors.begin(), l.monitors.end(),
                             [](const MonitorInfo& a, const MonitorInfo& b) { return a.monitor.top < b.monitor.top; });
        else
            std::stable_sort(l.monitors.begin(), l.monitors.end(),
                             [](const MonitorInfo& a, const MonitorInfo& b) { return a.monitor.left < b.monitor.left; });
        return;
    }
    // One record is stored even without a source, then with zero rectangles. The list is thus not
    // empty after a refresh, which nearestMonitor needs for front() and back().
    MonitorInfo whole;
    if (source) {
        whole.monitor = source->screen();
        whole.work = source->workArea();
    }
    whole.valid = 1;
    l.monitors.push_back(whole);
}

const std::vector<MonitorInfo>& monitorList()
{
    if (layout().monitors.empty()) refreshMonitors();
    // A reference to the kept list, not a copy: the next refreshMonitors replaces its elements.
    return layout().monitors;
}

bool isVerticalMonitorLayout()
{
    // Called for its effect: the direction is known only once the list has been read.
    monitorList();
    return layout().vertical;
}

MonitorInfo monitorAtPoint(int32_t x, int32_t y)
{
    for (const MonitorInfo& m : monitorList()) {
        const Rect& r = m.monitor;
        if (r.left < r.right && r.top < r.bottom && x >= r.left && x < r.right && y >= r.top && y < r.bottom) return m;
    }
    return MonitorInfo{};
}

MonitorInfo nearestMonitor(int32_t x, int32_t y)
{
    const MonitorInfo at = monitorAtPoint(x, y);
    if (at.valid) return at;
    const std::vector<MonitorInfo>& monitors = monitorList();
    const bool vertical = layout().vertical;
    // Only the coordinate along the layout counts from here on, so a point above side-by-side
    // monitors goes to the one whose horizontal range holds it.
    const int32_t v = vertical ? y : x;
    for (const MonitorInfo& m : monitors) {
        const int32_t low = vertical ? m.monitor.top : m.monitor.left;
        const int32_t high = vertical ? m.monitor.bottom : m.monitor.right;
        if (low <= v && v <= high) return m;
    }
    const MonitorInfo& first = monitors.front();
    const MonitorInfo& last = monitors.back();
    if (v < (vertical ? first.work.top : first.work.left)) return first;
    if (v > (vertical ? last.work.bottom : last.work.right)) return last;
    return first;
}

Rect getWorkArea()
{
    const MonitorSource* source = monitorSource();
    return source ? source->workArea() : Rect{};
}

ClientSize getMaximumClientSize()
{
    const MonitorSource* source = monitorSource();
    if (!source) return {};
    const Rect work = source->workArea();
    const FrameExtents frame = source->frameExtents();
    // A work area of 1920 x 1040 and a frame of 1 left, 1 right, 28 top and 1 bottom leave 1918 x
    // 1011.
    return {work.width() - frame.left - frame.right, work.height() - frame.top - frame.bottom};
}

} // namespace Hcy::UIA
