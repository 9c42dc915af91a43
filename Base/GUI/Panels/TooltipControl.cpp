/*
 * Sets up a hidden, read-only text edit with a tiny starting rectangle and passes events on to the
 * text edit base.
 */
#include "Base/GUI/Panels/TooltipControl.h"

#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"

TooltipControl::TooltipControl()
{
    setId(kControlId);
    setVisible(false);
    setMultiLine(true);
    setSkipLeadingBlanks(true);
    setReadOnly(true);
    textPanel().setType(kPanelType);
    setPanelPicture(textPanel(), kPanelPicture);
    setFont(kFont);
    setTextMargins(kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);
    setRect(Hcy::UIA::Rect{0, 0, kInitialWidth, kInitialHeight});
}

bool TooltipControl::handleEvent(int32_t type, void* event)
{
    // Returning before the base is called keeps its scrolling from running and reports the wheel
    // as unhandled.
    if (type == Hcy::UIA::EventMouseWheel) return false;
    return TextEditControl::handleEvent(type, event);
}
