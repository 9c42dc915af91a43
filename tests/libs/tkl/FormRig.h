#pragma once
// A rig for forms at work: a host container at the top of a chain (what a
// window's form manager would be) that logs what its forms ask of it, and a
// test control that paints a solid colour, counts its paints and records
// every event it receives, in order, into a log shared by all controls.
// Forms are hosted headless and paint into a Hcy::UIA::Picture.

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace FormRig {

using Hcy::TKL::Control;
using Hcy::TKL::Form;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

// The update-region pool for a test's lifetime: first member of a fixture,
// so every region of the test is gone before the pool ends.
struct RegionPool {
    RegionPool() { Hcy::GP::startRegionPool(); }
    ~RegionPool() { Hcy::GP::endRegionPool(); }
    RegionPool(const RegionPool&) = delete;
    RegionPool& operator=(const RegionPool&) = delete;
};

// One delivery: who got which event, and the position its record carried.
struct Seen {
    std::string who;
    int32_t type = 0;
    Point point;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& s)
    {
        return out << s.who << ":" << s.type << "@(" << s.point.x << "," << s.point.y << ")";
    }
};
using Log = std::vector<Seen>;

inline Seen seen(std::string who, int32_t type, Point point = Point{})
{
    return Seen{std::move(who), type, point};
}

// Paints its rectangle in its colour (tinting when the colour's alpha is
// below 255), counts its paints (paintRegion calls) with the bounds and the
// area of each clip region it was given, and logs each event. It answers true for the types in `takes`; `onEvent`
// runs after the event was logged (it may delete the control).
class TestControl : public Control {
public:
    TestControl(std::string name, Log* log, Rect rect, uint32_t layer, bool opaque, uint32_t colour = 0xFF000000)
        : name(std::move(name)), colour(colour), m_log(log)
    {
        setRect(rect);
        setLayer(layer);
        setTransparent(!opaque);
    }
    bool handleEvent(int32_t type, void* event) override
    {
        Point point;
        Hcy::TKL::eventPoint(type, event, point);
        if (m_log) m_log->push_back(Seen{name, type, point});
        bool answer = takes.count(type) > 0;
        if (type == Hcy::TKL::EventTooltipRequest && !answer) answer = Control::handleEvent(type, event);
        // A local copy: the action may delete this control.
        if (onEvent) {
            auto action = onEvent;
            action(type);
        }
        return answer;
    }
    void paint(Hcy::UIA::Picture& picture) override
    {
        if (throwOnPaint) throw std::runtime_error("paint broke");
        const Rect& r = getRect();
        picture.fillRect(r.left, r.top, r.width(), r.height(), colour);
    }
    bool paintRegion(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region) override
    {
        ++paints;
        clips.push_back(region.bounds());
        int64_t area = 0;
        for (const Hcy::GP::RegionRect& r : region) area += int64_t(r.right - r.left) * (r.bottom - r.top);
        clipAreas.push_back(area);
        return Control::paintRegion(picture, region);
    }
    int32_t tagAt(int32_t x, int32_t y) const override { return tagAtPoint ? tagAtPoint(x, y) : Control::tagAt(x, y); }
    Hcy::TKL::FormContainer* getHostedContainer() const override { return hosted; }

    std::string name;
    uint32_t colour;
    int paints = 0;
    bool throwOnPaint = false;
    std::vector<Hcy::GP::RegionRect> clips;
    std::vector<int64_t> clipAreas;
    std::set<int32_t> takes;
    std::function<void(int32_t)> onEvent;
    std::function<int32_t(int32_t, int32_t)> tagAtPoint;
    Hcy::TKL::FormContainer* hosted = nullptr;

private:
    Log* m_log;
};

// A form that logs its events and the background rectangles it paints, and
// can be told to throw from its handler.
class TestForm : public Form {
public:
    TestForm(std::string name = "form", Log* log = nullptr) : name(std::move(name)), m_log(log) {}
    ~TestForm() override
    {
        if (destroyed) ++*destroyed;
    }
    bool handleEvent(int32_t type, void* event) override
    {
        Point point;
        Hcy::TKL::eventPoint(type, event, point);
        if (m_log && logOwnEvents) m_log->push_back(Seen{name, type, point});
        if (onEvent) {
            auto action = onEvent;
            action(type);
        }
        const bool routed = Form::handleEvent(type, event);
        return takes.count(type) > 0 || routed;
    }
    void setVisible(bool visible) override
    {
        if (formContainer()) suspensionWhenShown.push_back(formContainer()->layoutSuspension());
        Form::setVisible(visible);
    }
    void paintBackground(Hcy::UIA::Picture& picture, const Rect& bounds, const Rect& clip) override
    {
        backgroundClips.push_back(clip);
        Form::paintBackground(picture, bounds, clip);
    }
    TestControl* add(std::string controlName, Rect rect, uint32_t layer, bool opaque, uint32_t colour = 0xFF000000)
    {
        auto control = std::make_unique<TestControl>(std::move(controlName), m_log, rect, layer, opaque, colour);
        control->setId(++m_lastId);
        auto* raw = control.get();
        addControl(std::move(control));
        return raw;
    }

    std::string name;
    // Off: only the controls' events are logged.
    bool logOwnEvents = true;
    std::set<int32_t> takes;
    std::function<void(int32_t)> onEvent;
    std::vector<Rect> backgroundClips;
    std::vector<int32_t> suspensionWhenShown;
    int* destroyed = nullptr;

private:
    Log* m_log;
    int32_t m_lastId = 0;
};

// The top of a chain: answers the requests a window's form manager would,
// logs them, and keeps the keyboard control. Window coordinates are the
// container's.
class TestHost : public Hcy::TKL::FormContainer {
public:
    void onControlDisabled(Control* c) override { log("disabled", c); }
    void onControlHidden(Control* c) override { log("hidden", c); }
    void setFocusControl(Control* c, Form*, bool on) override { log(on ? "focus" : "unfocus", c); }
    void setKeyboardControl(Control* c, bool on) override
    {
        log(on ? "keyboard" : "unkeyboard", c);
        keyboard = on ? c : nullptr;
    }
    void setKeyboardControlDroppingFocus(Control* c, bool on) override
    {
        log("keyboardDroppingFocus", c);
        keyboard = on ? c : nullptr;
    }
    void clearKeyboardControl() override
    {
        log("clearKeyboard", keyboard);
        keyboard = nullptr;
    }
    Control* getKeyboardControl() const override { return keyboard; }
    bool setCaptureForm(Form* form) override
    {
        const bool changed = FormContainer::setCaptureForm(form);
        if (changed) log("capture", form);
        return changed;
    }
    bool releaseCaptureForm() override
    {
        const bool ended = FormContainer::releaseCaptureForm();
        if (ended) log("releaseCapture", nullptr);
        return ended;
    }
    void setCursor(Form* form, uint32_t kind) override
    {
        log("cursor", form);
        FormContainer::setCursor(form, kind);
    }
    void resetCursor() override
    {
        log("resetCursor", nullptr);
        FormContainer::resetCursor();
    }
    void formsChanged(Form* form) override
    {
        log("formsChanged", form);
        suspensionWhenChanged.push_back(layoutSuspension());
        FormContainer::formsChanged(form);
    }
    Hcy::TKL::ResourceManager* getResourceManager() const override
    {
        return resources ? resources : FormContainer::getResourceManager();
    }
    Rect toWindowRect(const Form* f, const Rect& r) const override { return toContainerRect(f, r); }
    Rect fromWindowRect(const Form* f, const Rect& r) const override { return toContainerRect(f, r); }
    Point toWindowPoint(const Form* f, Point p) const override { return toContainerPoint(f, p); }
    Point fromWindowPoint(const Form* f, Point p) const override { return toContainerPoint(f, p); }

    // The calls of one name, with their objects, in order.
    std::vector<const void*> named(const std::string& name) const
    {
        std::vector<const void*> out;
        for (const auto& c : calls)
            if (c.first == name) out.push_back(c.second);
        return out;
    }

    std::vector<std::pair<std::string, const void*>> calls;
    std::vector<int32_t> suspensionWhenChanged;
    Control* keyboard = nullptr;
    Hcy::TKL::ResourceManager* resources = nullptr;

private:
    void log(std::string name, const void* object) { calls.emplace_back(std::move(name), object); }
};

inline Hcy::TKL::TooltipRequest tooltipRequest(int32_t x, int32_t y)
{
    Hcy::TKL::TooltipRequest request;
    request.x = x;
    request.y = y;
    return request;
}

// A picture of the size, filled with one colour.
inline std::unique_ptr<Hcy::UIA::Picture> picture(int32_t width, int32_t height, uint32_t fill = 0xFF123456)
{
    auto p = std::make_unique<Hcy::UIA::Picture>();
    p->resize(width, height, true);
    p->fill(fill);
    return p;
}

inline Hcy::GP::UpdateRegion region(std::initializer_list<Hcy::GP::RegionRect> rects)
{
    Hcy::GP::UpdateRegion r;
    for (const auto& rect : rects) r.addRect(rect);
    return r;
}

} // namespace FormRig
