#pragma once
// The tooltip popup: a read-only, word-wrapping text edit laid over the
// main window (the form manager's overlay form), sized to its text. The
// panel form manager makes one when a tooltip shows and deletes it when the
// tooltip goes (PanelFormManager::showTooltip, hideTooltip).
//
// It differs from the text edit only in that the mouse wheel does not
// scroll it: a tooltip longer than its largest size shows its first lines.
//
// GUI thread.

#include "libs/tkl/TextEditControl.h"

#include <cstdint>

class TooltipControl : public Hcy::TKL::TextEditControl {
public:
    static constexpr int32_t kControlId = 102234;
    static constexpr uint32_t kPanelType = 3;
    static constexpr uint32_t kPanelPicture = 235;
    static constexpr uint32_t kFont = 8;
    static constexpr int32_t kMarginLeft = 6;
    static constexpr int32_t kMarginTop = 5;
    static constexpr int32_t kMarginRight = 0;
    static constexpr int32_t kMarginBottom = 0;
    static constexpr int32_t kInitialWidth = 10;
    static constexpr int32_t kInitialHeight = 12;

    // Configured as the popup: the id, hidden, word wrap without blanks at
    // the start of wrapped lines, read-only, the panel picture, the font,
    // the margins and the initial size.
    TooltipControl();

    // The wheel (1003) is not handled; everything else as a text edit.
    bool handleEvent(int32_t type, void* event) override;
};
