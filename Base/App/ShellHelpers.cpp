/*
 * Counts every left-button action except the release as a press.
 */
#include "Base/App/ShellHelpers.h"

#include "libs/uia/MouseEvent.h"

bool isLeftPress(const Hcy::UIA::MouseEvent& event)
{
    return event.button == Hcy::UIA::MouseLeft && event.action != Hcy::UIA::MouseUp;
}
