#pragma once
// The scope, types "Scope" and its older name "scope.dll": one value per
// pixel column drawn over a background panel as a line, as bars, as bars
// with a line, or as bars about the centre row with a line. The owner
// writes the values (getSamples: the height in pixels above the bottom row,
// -1 for no value at that column) and repaints the control. Attaching makes
// the buffer afresh, one value per column, each half the height.
//
// Scope record (after the common control record, Control.h):
//   u32 version     1 to 4 read, 4 written; 0 fails the read; above 4 fatal
//   version 1:      nothing (both colours white, no background)
//   version 2:      u32 colour (the second colour takes it, no background)
//   version 3:      u32 colour, u8 draw mode (non-zero is 1), panel record
//   version 4:      u32 first colour, u32 second colour, u32 draw mode,
//                   panel record (PanelItem.h)
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/PanelItem.h"

#include <vector>

namespace Hcy::TKL {

class ScopeControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 4;
    static constexpr uint32_t kDefaultColour = 0xFFFFFFFF;

    enum DrawMode : uint32_t {
        DrawLine = 0,           // the line in the first colour
        DrawBars = 1,           // bars in the first colour
        DrawBarsAndLine = 2,    // bars in the first colour, the line in the second
        DrawCentredBars = 3,    // bars about the centre row, the line in the second
    };

    ScopeControl();
    ~ScopeControl() override;

    static const char* registeredTypeName() { return "Scope"; }
    static const char* legacyTypeName() { return "scope.dll"; }
    static Control* create() { return new ScopeControl; }

    // One value per pixel column; empty before the first attachment.
    std::vector<int32_t>& getSamples() { return m_samples; }
    const std::vector<int32_t>& getSamples() const { return m_samples; }
    uint32_t firstColour() const { return m_firstColour; }
    uint32_t secondColour() const { return m_secondColour; }
    uint32_t drawMode() const { return m_drawMode; }
    const DETAIL::PanelItem& background() const { return m_background; }
    // Each repaints on a change.
    void setColours(uint32_t first, uint32_t second);
    void setDrawMode(uint32_t mode);

    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    void drawBars(UIA::Picture& picture, uint32_t colour) const;
    void drawLine(UIA::Picture& picture, uint32_t colour) const;
    void drawCentredBars(UIA::Picture& picture, uint32_t colour) const;

    DETAIL::PanelItem m_background;
    uint32_t m_firstColour = kDefaultColour;
    uint32_t m_secondColour = kDefaultColour;
    uint32_t m_drawMode = DrawLine;
    std::vector<int32_t> m_samples;
};

} // namespace Hcy::TKL
