/*
 * Turns plain calls such as a press at a point or a number of ticks into the event structures that
 * handlePaneEvent takes, and answers the virtual calls the pane makes in return from public
 * fields. A test sets the host rectangle and content size, drives the pane, then reads the
 * recorded fields or the rendered pixels. Nothing here watches those fields, so after changing a
 * size the test calls layout() itself before checking geometry.
 */
#pragma once
// A pane hosted by the test itself: a rectangle, a content size the test
// sets, and a log of every host service and hook the pane calls, so the
// pane's layout, painting and input can be driven and checked without a
// form. Pictures are rendered with paintBars into a picture of the test.

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ScrollablePane.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ScrollablePaneRig {

using Hcy::TKL::DETAIL::ScrollablePane;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr uint32_t kThumb = ScrollablePane::kThumbColour;
constexpr uint32_t kTrack = ScrollablePane::kTrackColour;
// Marks pixels the bars left alone, so it has to differ from both bar colours for pixel checks to
// tell them apart.
constexpr uint32_t kBackground = 0xFF000000;

class TestPane : public ScrollablePane {
public:
    // The base receives the address of host before host is initialised, so its constructor may
    // keep the pointer but not read through it.
    explicit TestPane(Rect rect, int32_t contentWidth = 0, int32_t contentHeight = 0)
        : ScrollablePane(&host), host(rect), contentWidth(contentWidth), contentHeight(contentHeight)
    {
        // Runs in the body because the sizes are set by then and getContentSize resolves to the
        // override below; during the base's constructor it would not.
        layout();
    }

    bool captureMouse() override
    {
        captured = true;
        return true;
    }
    bool hasMouseCapture() const override { return captured; }
    bool releaseMouseCapture() override
    {
        captured = false;
        // Counts calls, including those made while nothing was captured.
        ++releases;
        return true;
    }
    void startRepeatTick(int32_t id, int32_t period) override
    {
        // One flag serves all ids: a stop for any id clears it, so tickStarts and tickStops tell
        // which timer was meant.
        ticking = true;
        tickStarts.push_back({id, period});
    }
    void stopRepeatTick(int32_t id) override
    {
        ticking = false;
        tickStops.push_back(id);
    }
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = contentWidth;
        height = contentHeight;
    }
    void repaint() override { ++repaints; }
    bool setPanelPicture(Hcy::TKL::DETAIL::PanelItem& panel, uint32_t id) override
    {
        return panel.setPictureId(id, pictures);
    }
    bool fineScrollHorizontal(float f) override
    {
        // Both axes append to the same list, so it gives the order of calls but not their
        // direction.
        fine.push_back(f);
        return true;
    }
    bool fineScrollVertical(float f) override
    {
        fine.push_back(f);
        return true;
    }
    void onHorizontalPlus() override { hooks.push_back("h+"); }
    void onHorizontalMinus() override { hooks.push_back("h-"); }
    void onVerticalPlus() override { hooks.push_back("v+"); }
    void onVerticalMinus() override { hooks.push_back("v-"); }
    void onFineDragEnded() override { hooks.push_back("fineEnd"); }
    void onScrollActionBegin(int32_t part) override { hooks.push_back("begin" + std::to_string(part)); }
    void onScrollActionEnd() override { hooks.push_back("end"); }

    // ---- driving ----
    bool press(Point p, uint32_t modifiers = 0, int32_t action = Hcy::UIA::MouseDown)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.modifiers = modifiers, e.action = action;
        return handlePaneEvent(Hcy::UIA::EventMouse, &e);
    }
    bool release(Point p = Point{}) { return press(p, 0, Hcy::UIA::MouseUp); }
    bool move(Point p, uint32_t modifiers = 0)
    {
        Hcy::UIA::MouseMoveEvent e;
        e.x = p.x, e.y = p.y, e.modifiers = modifiers;
        return handlePaneEvent(Hcy::UIA::EventMouseMove, &e);
    }
    bool wheel(int32_t delta, bool vertical = true, uint32_t modifiers = 0)
    {
        Hcy::UIA::WheelEvent e;
        e.delta = delta, e.vertical = vertical ? 1 : 0, e.modifiers = modifiers;
        return handlePaneEvent(Hcy::UIA::EventMouseWheel, &e);
    }
    void ticks(int n)
    {
        // Sent whether or not ticking is set; no real timer runs, so time passes only here.
        for (int i = 0; i < n; ++i) handlePaneEvent(Hcy::UIA::EventTimer, nullptr);
    }
    // The bars drawn over a picture of the background, as large as the
    // host's right and bottom edges plus a margin that must stay untouched.
    std::unique_ptr<Hcy::UIA::Picture> render(int32_t margin = 0)
    {
        auto picture = std::make_unique<Hcy::UIA::Picture>();
        picture->resize(host.right + margin, host.bottom + margin, true);
        picture->fill(kBackground);
        // Covers the margin too, so the region doesn't hide stray drawing: host {20, 20, 120, 100}
        // with margin 20 gives a 140 x 120 picture.
        Hcy::GP::UpdateRegion whole(Hcy::GP::RegionRect{0, 0, host.right + margin, host.bottom + margin});
        paintBars(*picture, whole);
        return picture;
    }

    Rect host;
    int32_t contentWidth;
    int32_t contentHeight;
    // Not owned; the test keeps the manager alive while the pane uses it.
    Hcy::TKL::PictureManager* pictures = nullptr;
    bool captured = false;
    int releases = 0;
    bool ticking = false;
    std::vector<std::pair<int32_t, int32_t>> tickStarts;
    std::vector<int32_t> tickStops;
    int repaints = 0;
    std::vector<float> fine;
    std::vector<std::string> hooks;
};

} // namespace ScrollablePaneRig
