#pragma once
// A headless form with the pictures the knob, fader, level and value-edit
// tests draw: strips whose frame i is filled with the colour base | i, so a
// pixel of the canvas names the frame drawn there; a listener that records
// what a control tells; and the input events a user's mouse, wheel and keys
// make.

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ValueControlsRig {

using ToolkitResources::Bytes;

constexpr uint32_t kKnob = 20;       // 32 x 32, 11 frames, base 0xFF200000
constexpr uint32_t kHandle = 21;     // 10 x 6, 2 frames (normal, disabled), base 0xFF300000
constexpr uint32_t kLevelStrip = 22; // 8 x 4, 20 frames, base 0xFF400000
constexpr uint32_t kBar = 23;        // 8 x 4, 11 frames, base 0xFF500000
constexpr uint32_t kKnobBase = 0xFF200000, kHandleBase = 0xFF300000, kLevelBase = 0xFF400000, kBarBase = 0xFF500000;
constexpr uint32_t kBackground = 0xFF101010;
// A picture font of 6 x 12 cells whose character c is drawn in glyph base | c.
constexpr uint32_t kGlyphs = 302, kFont = 7, kGlyphBase = 0xFF600000;

// A strip of `frames` frames of w x h stacked downwards, frame i of the
// colour base | i.
inline Bytes strip(int32_t w, int32_t h, int32_t frames, uint32_t base)
{
    std::vector<uint32_t> pixels(size_t(w) * size_t(h) * size_t(frames));
    for (int32_t f = 0; f < frames; ++f)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) pixels[size_t(f) * size_t(w) * size_t(h) + i] = base | uint32_t(f);
    return PictureFiles::writePngRgba(w, h * frames, pixels);
}

inline void addStrips(ToolkitResources::ResourceSet& resources)
{
    resources.add("PICTURE", kKnob, strip(32, 32, 11, kKnobBase));
    resources.add("PICTURE", kHandle, strip(10, 6, 2, kHandleBase));
    resources.add("PICTURE", kLevelStrip, strip(8, 4, 20, kLevelBase));
    resources.add("PICTURE", kBar, strip(8, 4, 11, kBarBase));
    const auto frames = [](uint32_t n) {
        ToolkitResources::PictureRecord r;
        r.frames = n;
        return r;
    };
    resources.add("PM", 1,
                  ToolkitResources::pmIndex({{kKnob, frames(11)}, {kHandle, frames(2)}, {kLevelStrip, frames(20)},
                                             {kBar, frames(11)}}));
    resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, kGlyphBase));
    ToolkitResources::FontRecord glyphs;
    glyphs.glyphs = kGlyphs;
    resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
    resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
}

// What a listener heard: the event, the source of a value or touch record.
struct Heard {
    int32_t type = 0;
    int32_t source = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Heard& h) { return out << h.type << "/" << h.source; }
};

struct Recorder : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        int32_t source = 0;
        if (type == Hcy::TKL::EventTouchBegin || type == Hcy::TKL::EventTouchEnd)
            source = event ? static_cast<Hcy::TKL::TouchEvent*>(event)->sourceType : -1;
        if (type == Hcy::TKL::EventValueChanged && event) {
            source = static_cast<Hcy::TKL::ValueEvent*>(event)->causeType;
            onValue(event);
        }
        heard.push_back(Heard{type, source});
        return false;
    }
    virtual void onValue(void*) {}
    std::vector<Heard> heard;
};

inline Hcy::UIA::MouseEvent mouse(int32_t x, int32_t y, int32_t action = Hcy::UIA::MouseDown,
                                  int32_t button = Hcy::UIA::MouseLeft, uint32_t modifiers = 0)
{
    Hcy::UIA::MouseEvent e;
    e.x = x, e.y = y, e.action = action, e.button = button, e.modifiers = modifiers;
    return e;
}

inline Hcy::UIA::MouseMoveEvent move(int32_t x, int32_t y, uint32_t modifiers = 0)
{
    Hcy::UIA::MouseMoveEvent e;
    e.x = x, e.y = y, e.modifiers = modifiers;
    return e;
}

inline Hcy::UIA::KeyEvent key(uint32_t code, uint32_t modifiers = 0)
{
    Hcy::UIA::KeyEvent e;
    e.keyCode = code | modifiers;
    e.firstPress = true;
    return e;
}

// A form over the strips, a canvas of its size and the toolkit started.
class StripForm : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        addStrips(resources);
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{200, 200});
        form->updateBackground();
        ASSERT_TRUE(canvas.resize(200, 200, true));
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    template <class C>
    C* add(std::unique_ptr<C> control, Hcy::UIA::Rect rect, int32_t id = 1)
    {
        control->setId(id);
        control->setRect(rect);
        return static_cast<C*>(form->addControl(std::move(control)));
    }
    void paint(Hcy::TKL::Control& control)
    {
        canvas.fill(kBackground);
        control.paint(canvas);
    }
    // The frame index a pixel shows of the strip with that base, -1 for
    // anything else.
    int32_t frameAt(int32_t x, int32_t y, uint32_t base) const
    {
        const uint32_t p = canvas.pixel(x, y);
        return (p & 0xFFFFFF00u) == base ? int32_t(p & 0xFF) : -1;
    }

    // The character drawn at a pixel, 0 where no glyph is.
    char16_t charAt(int32_t x, int32_t y) const
    {
        const uint32_t p = canvas.pixel(x, y);
        return (p & 0xFFFFFF00u) == kGlyphBase ? char16_t(p & 0xFF) : 0;
    }
    // The characters drawn along row y, left to right, one per cell.
    std::u16string textAt(int32_t y, int32_t left, int32_t right) const
    {
        std::u16string out;
        for (int32_t x = left; x < right; ++x) {
            const char16_t c = charAt(x, y);
            if (c && (out.empty() || charAt(x - 1, y) != c)) out.push_back(c);
        }
        return out;
    }

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    Hcy::UIA::Picture canvas;
};

} // namespace ValueControlsRig
