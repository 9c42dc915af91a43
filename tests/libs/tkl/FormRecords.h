#pragma once
// Form resources written byte by byte in the test, field by field as the
// form format lays them out, so the form reader and writer are checked
// against an independent writer; and a form container that records what
// its forms ask of it.

#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace FormRecords {

using ToolkitResources::Bytes;
using ToolkitResources::Writer;

inline Writer& str(Writer& w, std::string_view text)
{
    w.u32(uint32_t(text.size()));
    for (char c : text) w.u8(uint8_t(c));
    return w;
}

// Panel record version 1: type, colour, picture reference.
inline Bytes panel(uint32_t type, uint32_t colour, uint32_t pictureId = 0)
{
    return Writer().u32(1).u32(type).u32(colour).u32(1).u32(pictureId).bytes;
}

// Text panel record version 2: panel, text item (font, alignments, text),
// margins.
inline Bytes textPanel(const Bytes& panelBytes, std::string_view text, uint32_t fontId = 0,
                       const std::vector<uint32_t>& margins = {1, 1, 1, 1})
{
    Writer w;
    w.u32(2).append(panelBytes).u32(1).u32(1).u32(fontId).u32(0).u32(0);
    str(w, text);
    for (uint32_t m : margins) w.u32(m);
    return w.bytes;
}

struct Common {
    uint32_t version = 7;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t transparent = 0;
    uint32_t anchor = 0;
    uint32_t layer = 3;
    std::string tooltip{};
};

// Common control record, versions 6 and 7.
inline Bytes common(const Common& c)
{
    Writer w;
    w.u32(c.version).u32(uint32_t(c.left)).u32(uint32_t(c.top)).u32(uint32_t(c.right)).u32(uint32_t(c.bottom));
    w.u8(c.transparent).u32(c.anchor).u32(c.layer);
    if (c.version >= 7) str(w, c.tooltip);
    return w.bytes;
}

// Label part: version, text panel, frame index in version 2.
inline Bytes labelPart(uint32_t version, const Bytes& textPanelBytes, uint32_t frame = 0)
{
    Writer w;
    w.u32(version).append(textPanelBytes);
    if (version >= 2) w.u32(frame);
    return w.bytes;
}

// Switch part version 11: pressed offsets 1, 1, a grey panel without a
// caption, value 0, toggle, left button only, mode 0, repeat interval 0,
// delay 1, double clicks pressing, no link.
inline Bytes switchPart(uint32_t mode = 0, uint32_t value = 0)
{
    Writer w;
    w.u32(11).u32(1).u32(1).append(textPanel(panel(1, 0xFFB0B0B0), ""));
    w.u32(value).u8(1).u8(0).u8(0).u8(0).u8(1).u32(mode).u32(0).u32(1).u8(1);
    str(w, "");
    return w.bytes;
}

// A control entry: marker, key, type and sub-type names, then the record.
inline Bytes entry(uint32_t key, std::string_view type, std::string_view subType, const Bytes& record)
{
    Writer w;
    w.u32(1).u32(key);
    str(w, type);
    str(w, subType);
    w.append(record);
    return w.bytes;
}

struct Header {
    uint32_t version = 6;
    Bytes background = panel(1, 0xFFB0B0B0);
    uint32_t backgroundPictureId = 0; // version 1
    uint32_t width = 300, height = 200;
    uint8_t hasMinimum = 0;
    uint32_t minimumWidth = 0, minimumHeight = 0;
    std::string tooltip;
};

inline Bytes form(const Header& h, uint32_t count, const std::vector<Bytes>& entries = {})
{
    Writer w;
    w.u32(h.version);
    if (h.version == 1) w.u32(h.backgroundPictureId);
    if (h.version >= 2) w.append(h.background);
    if (h.version >= 3) w.u32(h.width).u32(h.height);
    if (h.version >= 5) {
        w.u8(h.hasMinimum);
        if (h.hasMinimum) w.u32(h.minimumWidth).u32(h.minimumHeight);
    }
    if (h.version >= 6) str(w, h.tooltip);
    w.u32(count);
    for (const Bytes& e : entries) w.append(e);
    return w.bytes;
}

inline Bytes form(const Header& h, const std::vector<Bytes>& entries)
{
    return form(h, uint32_t(entries.size()), entries);
}

// A plain label entry of the current versions.
inline Bytes labelEntry(uint32_t key, const Common& c, std::string_view text, uint32_t colour = 0xFFB0B0B0)
{
    Bytes record = common(c);
    const Bytes part = labelPart(2, textPanel(panel(1, colour), text));
    record.insert(record.end(), part.begin(), part.end());
    return entry(key, "Label", "", record);
}

// A container that answers with a fixed origin (the form's place in the
// window, whose client area lies at `screen` on the screen) and logs every
// request.
class RecordingContainer : public Hcy::TKL::FormContainer {
public:
    using Control = Hcy::TKL::Control;
    using Form = Hcy::TKL::Form;

    struct Call {
        std::string name;
        const void* object = nullptr;
        bool flag = false;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void onControlDisabled(Control* c) override { log("disabled", c); }
    void onControlHidden(Control* c) override { log("hidden", c); }
    void setFocusControl(Control* c, Form*, bool on) override { log("focus", c, on); }
    void setKeyboardControl(Control* c, bool on) override
    {
        log("keyboard", c, on);
        keyboard = on ? c : nullptr;
    }
    void setKeyboardControlDroppingFocus(Control* c, bool on) override { log("keyboardDroppingFocus", c, on); }
    void onTransparentFormChanged() override { log("transparentChanged", nullptr); }
    bool setCaptureForm(Form* f) override
    {
        log("setCapture", f);
        return true;
    }
    bool releaseCaptureForm() override
    {
        log("releaseCapture", nullptr);
        return true;
    }
    void setCursor(Form* f, uint32_t kind) override
    {
        log("setCursor", f);
        cursorKind = kind;
    }
    void resetCursor() override { log("resetCursor", nullptr); }
    void clearKeyboardControl() override
    {
        log("clearKeyboard", keyboard);
        keyboard = nullptr;
    }
    Control* getKeyboardControl() const override { return keyboard; }
    void updateFormSize(Form* f) override { log("updateFormSize", f); }
    Hcy::UIA::Rect toWindowRect(const Form*, const Hcy::UIA::Rect& r) const override
    {
        return r.translated(Hcy::UIA::Point{origin.x + screen.x, origin.y + screen.y});
    }
    Hcy::UIA::Rect fromWindowRect(const Form*, const Hcy::UIA::Rect& r) const override { return r.translated(origin); }
    Hcy::UIA::Point toWindowPoint(const Form*, Hcy::UIA::Point p) const override
    {
        return Hcy::UIA::Point{p.x + origin.x + screen.x, p.y + origin.y + screen.y};
    }
    Hcy::UIA::Point fromWindowPoint(const Form*, Hcy::UIA::Point p) const override
    {
        return Hcy::UIA::Point{p.x + origin.x, p.y + origin.y};
    }

    // The calls of one name, in order.
    std::vector<Call> named(std::string_view name) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    Control* keyboard = nullptr;
    uint32_t cursorKind = 0;
    Hcy::UIA::Point origin{20, 30};
    Hcy::UIA::Point screen{1000, 500};

private:
    void log(std::string name, const void* object, bool flag = false) { calls.push_back({std::move(name), object, flag}); }
};

} // namespace FormRecords
