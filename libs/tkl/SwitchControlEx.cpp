/*
 * Adds a centred icon, a highlighted look and double click reports to the switch, leaving clicks
 * and frames to the base class. The icon is held by id and pointer together: setIconPicture and
 * setForm acquire it, releaseIcon gives it back.
 */
#include "libs/tkl/SwitchControlEx.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

namespace Hcy::TKL {

SwitchControlEx::~SwitchControlEx() { releaseIcon(); }

SwitchControlEx::SwitchControlEx(const SwitchControlEx& other)
    : SwitchControl(other), m_iconId(other.m_iconId), m_firstIconFrame(other.m_firstIconFrame),
      m_highlightMode(other.m_highlightMode)
{
}

void SwitchControlEx::releaseIcon()
{
    // Needs the id the icon was acquired under, so callers release before they change m_iconId.
    if (m_icon && m_iconId > 0) releasePicture(uint32_t(m_iconId));
    m_icon = nullptr;
}

void SwitchControlEx::setIconPicture(int32_t pictureId)
{
    releaseIcon();
    m_iconId = pictureId;
    if (pictureId > 0) {
        m_icon = acquirePicture(uint32_t(pictureId));
        setText(u"");
    }
    setPicture(pictureId > 0 ? uint32_t(pictureId) : 0);
    invalidate();
}

bool SwitchControlEx::highlighted() const
{
    if (m_highlightMode == kModeWhileOn) return value() != 0;
    if (m_highlightMode == kModeWhileDisabled) return !isEnabled();
    return false;
}

bool SwitchControlEx::handleEvent(int32_t type, void* event)
{
    if (type == UIA::EventMouse && event) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        if (mouse->action == UIA::MouseDoubleClick
            && (mouse->button == UIA::MouseLeft || mouse->button == UIA::MouseRight)) {
            // Told once per double click: when the base class sends it round again as a press, the
            // action no longer matches.
            ValueEvent told{type, event};
            notifyListeners(EventDoubleClick, &told);
        }
    }
    return SwitchControl::handleEvent(type, event);
}

void SwitchControlEx::paint(UIA::Picture& picture)
{
    const bool lit = highlighted();
    paintSwitch(picture, lit);
    if (!m_icon || m_firstIconFrame < 0) return;
    const UIA::Rect& rect = getRect();
    const DETAIL::TextPanelItem& panel = textPanel();
    const int32_t left = rect.left + panel.leftMargin(), right = rect.right + panel.rightMargin();
    const int32_t top = rect.top + panel.topMargin(), bottom = rect.bottom + panel.bottomMargin();
    const int32_t frame = m_firstIconFrame + (lit ? 1 : 0);
    // For an area from 10 to 50 and an icon 16 wide, x is 30 - 8 = 22.
    const int32_t x = (left + right) / 2 - m_icon->getFrameWidth() / 2;
    const int32_t y = (top + bottom) / 2 - m_icon->getFrameHeight() / 2 - 1;
    picture.drawFrame(x, y, *m_icon, frame);
}

void SwitchControlEx::setForm(Form* form)
{
    SwitchControl::setForm(form);
    // Picks up an icon that is named but not held, as in a copy.
    if (!m_icon && m_iconId > 0) m_icon = acquirePicture(uint32_t(m_iconId));
}

void SwitchControlEx::detachFromForm()
{
    releaseIcon();
    // With the id forgotten, a later setForm acquires no icon until setIconPicture names one.
    m_iconId = 0;
    setPicture(0);
    invalidate();
    SwitchControl::detachFromForm();
}

} // namespace Hcy::TKL
