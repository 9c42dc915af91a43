#pragma once
// The shade area, types "ShadeArea" and its older name "Shade Area": a
// rectangle filled with one ARGB colour, on layer 4. A colour below full
// alpha tints what lies behind it, and the control then reports itself
// transparent so the form paints what is behind first.
//
// Shade area record (after the common control record, Control.h):
//   u32 version   1 (written); 0 fails the read; above 1 is fatal
//   u32 colour    ARGB
//
// GUI thread only.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class ShadeAreaControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 1;
    static constexpr uint32_t kDefaultColour = 0xFF800000;
    static constexpr uint32_t kLayer = 4;

    ShadeAreaControl();

    static const char* registeredTypeName() { return "ShadeArea"; }
    static const char* legacyTypeName() { return "Shade Area"; }
    static Control* create() { return new ShadeAreaControl; }

    uint32_t colour() const { return m_colour; }
    // Repaints on a change.
    void setColour(uint32_t argb);

    bool isTransparent() const override { return (m_colour >> 24) < 0xFF; }
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    uint32_t m_colour = kDefaultColour;
};

} // namespace Hcy::TKL
