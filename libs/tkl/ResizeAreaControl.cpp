#include "libs/tkl/ResizeAreaControl.h"

#include "libs/uia/MouseEvent.h"

namespace Hcy::TKL {

bool ResizeAreaControl::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventMouse: {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        if (mouse && mouse->button == UIA::MouseLeft) {
            // Only the left button drags: a right click is told but leaves
            // the moves that follow to whoever is below.
            if (mouse->action == UIA::MouseUp) {
                if (hasMouseCapture()) releaseMouseCapture();
            } else if (!hasMouseCapture()) {
                captureMouse();
            }
        }
        notifyListeners(type, event);
        return true;
    }
    case UIA::EventMouseMove:
        if (hasMouseCapture()) notifyListeners(type, event);
        return false;
    case UIA::EventMouseEnter:
        setCursor(m_cursorKind);
        return true;
    case UIA::EventMouseLeave:
        resetCursor();
        return true;
    default:
        return false;
    }
}

} // namespace Hcy::TKL
