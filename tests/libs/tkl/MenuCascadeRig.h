/*
 * Builds a popup menu and steers it with synthetic input that takes the route through the form
 * manager. A test calls start() first, then makePopup(), and fills the popup with command() and
 * subMenu(); these use the popup without checking that it exists. levelRect() and onRow() turn a
 * level's own geometry into window coordinates, which move(), hover() and mouse() pass on as
 * events, while ticks() stands in for the timer. What the popup reports ends up in the recorder.
 */
#pragma once
// A window's form manager without a window, for the cascading popup menus:
// one form of the given size fills the window, the overlay form lies over
// it, and the tests drive the manager as the window would (pointer events
// in window coordinates, ticks, keys). The popup's notifications are
// recorded with their paths.

#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/MenuControl.h"
#include "libs/tkl/PopupMenuControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MenuCascadeRig {

using Hcy::TKL::DETAIL::MenuPath;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

// The font resource, the font index and the popup's font setting all use this number and have to
// agree.
constexpr uint32_t kFont = 54;
// The glyph strip's cells: every character 6 x 12 pixels.
constexpr uint32_t kGlyphs = 40;

// Stands in for the window's frame: there is no native window, keyboard, mouse capture and repaint
// requests do nothing, and the client size is merely remembered. Screen and client coordinates are
// the same.
class HeadlessFrame : public Hcy::TKL::Frame {
public:
    explicit HeadlessFrame(Hcy::TKL::FormManager* manager) : Frame(nullptr, manager, false) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return true; }
    void grabKeyboard() override {}
    void releaseKeyboard() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    Hcy::UIA::Size getClientSize() const override { return client; }
    void setClientSize(Hcy::UIA::Size size) override { client = size; }
    Point clientToScreen(Point p) const override { return p; }
    void invalidateAll() override {}
    void invalidateRect(const Rect&) override {}
    void setCursor(uint32_t) override {}
    void resetCursor() override {}
    Hcy::UIA::Size client;
};

// Keeps the path by value, so it can be compared after the notification has ended.
struct Heard {
    int32_t event = 0;
    MenuPath path;
    friend bool operator==(const Heard&, const Heard&) = default;
};

class Recorder : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        const auto* record = static_cast<const Hcy::TKL::MenuPathEvent*>(event);
        // An event without a record is stored with a default path, so it still counts in of().
        heard.push_back(Heard{type, record ? record->path : MenuPath{}});
        // Runs after the entry is stored, so the callback can already look at it. The return value
        // stays false whatever the callback does.
        if (onHeard) onHeard(type);
        return false;
    }
    std::vector<MenuPath> of(int32_t type) const
    {
        std::vector<MenuPath> out;
        for (const Heard& h : heard)
            if (h.event == type) out.push_back(h.path);
        return out;
    }
    std::vector<Heard> heard;
    std::function<void(int32_t)> onHeard;
};

// Tests call start() themselves because the window size and skin pictures differ between them. Its
// assertions return only from start(), so a failure there does not by itself stop the calling
// test.
class CascadeFixture : public ToolkitResources::ModuleFixture {
protected:
    // pictures: skin pictures (PICTURE resources already added) with their
    // index records.
    void start(int32_t width, int32_t height,
               const std::vector<std::pair<uint32_t, ToolkitResources::PictureRecord>>& pictures = {})
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PM", 1, ToolkitResources::pmIndex(pictures));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(resourceManager.init(1, 1));
        frame = std::make_unique<HeadlessFrame>(&manager);
        frame->setResourceManager(&resourceManager);
        form.setResourceManager(&resourceManager);
        form.setSize(Hcy::TKL::Size{width, height});
        // Placed at 0, 0 in the window's full size, so the form's coordinates equal the window's.
        manager.addForm(&form, 0, 0, width, height, true);
        form.updateBackground();
    }
    void TearDown() override
    {
        // The popup goes while the manager, the frame and the recorder are still there. The form
        // is a plain member declared after the manager and so destroyed before it, which is why
        // the manager has to let go of it here.
        popup.reset();
        manager.removeAllForms();
        frame.reset();
        resourceManager.release();
        Hcy::TKL::exitToolkit();
    }
    // A popup with the font whose notifications the recorder hears.
    Hcy::TKL::PopupMenuControl& makePopup()
    {
        // A second call replaces the popup and leaves earlier references dangling; the recorder
        // keeps what it has heard.
        popup = std::make_unique<Hcy::TKL::PopupMenuControl>();
        popup->setFont(int32_t(kFont));
        popup->addListener(&recorder);
        return *popup;
    }
    // A refused path is reported as a failure here, but the assertion leaves only this helper and
    // the test goes on.
    void command(const MenuPath& at, const char16_t* caption, int32_t value = 0)
    {
        ASSERT_TRUE(popup->appendEntry(at, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(caption, value)));
    }
    void subMenu(const MenuPath& at, const char16_t* caption)
    {
        ASSERT_TRUE(popup->appendEntry(at, std::make_unique<Hcy::TKL::DETAIL::SubMenuMenuEntry>(caption)));
    }
    using Level = Hcy::TKL::DETAIL::MenuControl<Hcy::TKL::DETAIL::ListControlDefImpl>;
    // Gives null when the popup has no such level or it is of another type. levelRect() and
    // onRow() use the result unchecked, so the level must exist before they are called.
    Level* level(int32_t index) const { return dynamic_cast<Level*>(popup->level(index)); }
    // A level's rectangle in window coordinates.
    Rect levelRect(int32_t index) const
    {
        // A level's rectangle is relative to the popup: with the popup at 100, 50 and a level at
        // 10, 20, the result starts at 110, 70.
        const Rect& own = popup->getRect();
        return level(index)->getRect().translated(Point{own.left, own.top});
    }
    // The middle of a row of a level, in window coordinates.
    Point onRow(int32_t index, int32_t row, int32_t dx = 0) const
    {
        Level* l = level(index);
        const Rect cell = l->getCellRect(row, 0);
        const Point delta = l->contentDelta();
        const Rect at = levelRect(index);
        // Adds the level's corner, its content offset and the middle of the cell in column 0. With
        // the level at 100, an offset of 2 and a cell from 0 to 80, x is 142; dx then shifts it
        // sideways only.
        return Point{at.left + delta.x + (cell.left + cell.right) / 2 + dx,
                     at.top + delta.y + (cell.top + cell.bottom) / 2};
    }
    bool move(Point p)
    {
        Hcy::UIA::MouseMoveEvent e{p.x, p.y, 0};
        return manager.handleEvent(Hcy::UIA::EventMouseMove, &e);
    }
    // Two moves 6 pixels apart ending at the point: the level's hover
    // tracking is on.
    void hover(Point p)
    {
        // For x 50 the moves go to 44 and 50, so the row must reach at least 6 pixels to the left
        // of the point for both to land on it.
        move(Point{p.x - 6, p.y});
        move(p);
    }
    // Sends one left-button action, so a full click takes separate calls for press and release.
    bool mouse(int32_t action, Point p)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.button = Hcy::UIA::MouseLeft, e.action = action;
        return manager.handleEvent(Hcy::UIA::EventMouse, &e);
    }
    void ticks(int32_t n)
    {
        // Calls the timer handler directly, so n ticks pass without waiting; zero or a negative
        // count does nothing.
        for (int32_t i = 0; i < n; ++i) manager.onTimer(nullptr);
    }

    Hcy::TKL::ResourceManager resourceManager;
    Hcy::TKL::FormManager manager;
    std::unique_ptr<HeadlessFrame> frame;
    Hcy::TKL::Form form;
    Recorder recorder;
    std::unique_ptr<Hcy::TKL::PopupMenuControl> popup;
};

} // namespace MenuCascadeRig
