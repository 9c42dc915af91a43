/*
 * Keeps the state that widgets share and passes changes on to the form that holds them. Setters
 * store the new value, mark the control dirty where its look changes and then tell the form;
 * painting happens later, when paintRegion is called with the area to draw. Events reach
 * handleEvent, and what happened to the control goes out through notifyListeners. Focus, capture,
 * ticks, pictures and fonts are reached through the form pointer, so setForm has to come before
 * their use and detachFromForm after their release. read and write carry the common record that
 * precedes a class's own part.
 */
#include "libs/tkl/Control.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PanelItem.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

// Looked up at each paint, so a painter installed later shows at a control's next repaint. Null
// means that tagged controls get no overlay.
Control::OverlayPainter g_overlayPainter = nullptr;

// The readers below do not check each value; they read a group and ask here once before they use
// it.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

uint32_t Control::recordVersionFor(uint32_t writingVersion)
{
    return writingVersion == 0x3000000 || writingVersion == 0x3000004 ? 6 : 7;
}

// The focus flag, touch depth, form and listeners are missing from this list and so take their
// initial values. The pending dirty mask and the repaint count are copied. A field added to the
// class has to be added here too, or copies silently start with its default.
Control::Control(const Control& other)
    : UIA::EventTarget(other), m_typeName(other.m_typeName), m_subTypeName(other.m_subTypeName),
      m_rect(other.m_rect), m_id(other.m_id), m_tooltip(other.m_tooltip), m_layer(other.m_layer),
      m_transparent(other.m_transparent), m_anchor(other.m_anchor), m_focusable(other.m_focusable),
      m_dirtyMask(other.m_dirtyMask), m_enabled(other.m_enabled), m_visible(other.m_visible), m_tag(other.m_tag),
      m_tagMarker(other.m_tagMarker), m_repaintRequests(other.m_repaintRequests)
{
}

// ---- events ---------------------------------------------------------------------

bool Control::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventMouse: {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        // A press on a control that takes no focus still takes the focus
        // away from the control that had it.
        if (mouse && mouse->button == UIA::MouseLeft && mouse->action != UIA::MouseUp && m_form)
            m_form->setFocus(this, m_focusable);
        // Not consumed even when the focus moved, so a derived class or a later receiver can still
        // react to the press.
        return false;
    }
    case EventKeyboardControlLost: keyboardControlLost(); return true;
    case EventTooltipRequest: {
        auto* request = static_cast<TooltipRequest*>(event);
        if (m_tooltip.empty() || !request) return false;
        request->needsResolving = true;
        request->text = m_tooltip;
        return true;
    }
    case EventFocusMoved: {
        if (!m_focusable) return true;
        // The event pointer is itself the control that receives the focus and is only compared by
        // address. Null therefore matches no control and clears the flag.
        const bool focused = static_cast<const Control*>(event) == this;
        if (focused != m_hasFocus) setHasFocus(focused);
        return true;
    }
    default: return false;
    }
}

// ---- layer and geometry ---------------------------------------------------------

void Control::setLayer(uint32_t layer)
{
    // Clamped before the comparison: 9 becomes 6, and on a control already in layer 6 that counts
    // as no change. 7 itself is accepted.
    if (layer > kMaxLayer) layer = kClampedLayer;
    if (layer == m_layer) return;
    m_layer = layer;
    if (m_form) m_form->controlLayerChanged(this);
}

void Control::bringToFront()
{
    if (m_form) m_form->bringControlToFront(this);
}

void Control::setRect(const UIA::Rect& rect)
{
    if (rect == m_rect) return;
    if (m_form) {
        // What the old rectangle covered and the new one does not shows the
        // form (or the controls below) again.
        GP::UpdateRegion uncovered;
        // Old area minus new area: a control moved from x 0 to 100 to x 20 to 120 leaves the strip
        // 0 to 20 for the form to repaint. The rest is covered by the control's own invalidation
        // at the end.
        uncovered.subtract(GP::UpdateRegion(DETAIL::regionRect(m_rect)), GP::UpdateRegion(DETAIL::regionRect(rect)));
        m_rect = rect;
        m_form->invalidateRegion(uncovered);
        m_form->markLayerRegionsStale();
    } else {
        m_rect = rect;
    }
    invalidate(0);
}

bool Control::getOpaqueRect(GP::UpdateRegion& region) const
{
    // Asks the virtual isTransparent rather than the flag, so a class that overrides it is
    // respected here. On false the caller's region is left untouched.
    if (isTransparent()) return false;
    region.set(DETAIL::regionRect(m_rect));
    return true;
}

// ---- state ----------------------------------------------------------------------

void Control::setEnabled(bool on)
{
    if (on == m_enabled) return;
    m_enabled = on;
    // A disabled control draws otherwise.
    invalidate(0);
    // Told after the flag is stored, so the form sees the new state if it asks the control.
    if (m_form) m_form->controlEnabledChanged(this);
}

void Control::setVisible(bool on)
{
    if (on == m_visible) return;
    m_visible = on;
    if (m_form) m_form->controlVisibilityChanged(this);
    if (on) {
        invalidate(0);
    } else {
        // The form repaints the area; the control's own mask waits until it
        // is shown again.
        ++m_repaintRequests;
        if (m_form) m_form->invalidateRect(m_rect);
    }
}

// ---- tag ------------------------------------------------------------------------

int32_t Control::tagAt(int32_t, int32_t) const { return getTag(nullptr); }

bool Control::hasTagValue(int32_t value) const
{
    const int32_t tag = getTag(nullptr);
    // A negative value never matches, so asking an untagged control for -1 gives false.
    return tag >= 0 && tag == value;
}

void Control::setTag(int32_t value)
{
    m_tag = value;
    // Any value other than -1 is stored with the marker kept and without a repaint request.
    if (value != -1) return;
    m_tagMarker = nullptr;
    invalidate(0);
}

void Control::setTagMarker(void* object)
{
    if (object == m_tagMarker) return;
    m_tagMarker = object;
    invalidate(0);
}

// ---- painting -------------------------------------------------------------------

void Control::invalidate(uint32_t mask)
{
    // Bits accumulate while requests are counted one by one: invalidate(1) and then invalidate(4)
    // leave mask 5 and add 2 to the count. Nothing is painted here; the form only learns that work
    // is pending.
    m_dirtyMask |= mask ? mask : kWholeControl;
    ++m_repaintRequests;
    if (m_form) m_form->noteRepaintPending();
}

bool Control::getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const
{
    if (mask == 0) return false;
    // The base does not look at which bits are set: any non-zero mask repaints the whole
    // rectangle.
    region.set(DETAIL::regionRect(m_rect));
    return true;
}

uint32_t Control::takeDirtyMask()
{
    const uint32_t mask = m_dirtyMask;
    m_dirtyMask = 0;
    return mask;
}

void Control::paint(UIA::Picture&) {}

bool Control::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // A region of three rectangles calls paint three times, each with a different clip, so a paint
    // override must not change state in a way that makes the next pass draw differently.
    for (const GP::RegionRect& rect : region) {
        UIA::PictureClipScope clip(picture, DETAIL::uiaRect(rect));
        paint(picture);
    }
    // A second pass after all rectangles are painted, so the overlay lies on top of the control's
    // own drawing.
    if (hasTag() && g_overlayPainter) paintOverlayRegion(picture, region);
    return true;
}

void Control::paintOverlayRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    // Tested again because this method can also be called directly, without paintRegion.
    if (!g_overlayPainter) return;
    for (const GP::RegionRect& rect : region) {
        UIA::PictureClipScope clip(picture, DETAIL::uiaRect(rect));
        g_overlayPainter(picture, *this);
    }
}

uint32_t Control::takeRepaintRequests()
{
    const uint32_t n = m_repaintRequests;
    m_repaintRequests = 0;
    return n;
}

void Control::setOverlayPainter(OverlayPainter painter) { g_overlayPainter = painter; }

Control::OverlayPainter Control::overlayPainter() { return g_overlayPainter; }

// ---- the form -------------------------------------------------------------------

void Control::setForm(Form* form) { m_form = form; }

// The release helpers further down do nothing without a form, so an override has to release its
// pictures and fonts before it calls this.
void Control::detachFromForm() { m_form = nullptr; }

void Control::containerChanged() {}

void Control::keyboardControlLost() {}

// ---- listeners ------------------------------------------------------------------

void Control::addListener(ControlListener* listener)
{
    if (listener) m_listeners.push_back(listener);
}

void Control::removeListener(ControlListener* listener)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) m_listeners.erase(it);
}

bool Control::notifyListeners(int32_t eventType, void* event, bool stopAtFirst)
{
    bool consumed = false;
    // By index: a listener may remove itself (or another) while it runs;
    // when the entry it was called through moved up, the next one is there.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        ControlListener* listener = m_listeners[i];
        // The call stands left of the ||, so a listener is still called after an earlier one has
        // consumed the event.
        consumed = listener->onControlEvent(m_id, eventType, event) || consumed;
        if (consumed && stopAtFirst) return true;
        // With A, B, C and A removing itself at index 0, B moves into slot 0; the index steps
        // back, wraps around, and the loop's increment brings it to 0 again, so B is not skipped.
        // The size is read anew each round, so a listener added meanwhile is called as well. The
        // list is used after the call, so a listener must not delete the control.
        if (i < m_listeners.size() && m_listeners[i] != listener) --i;
    }
    return consumed;
}

bool Control::queryListenersForTooltip(void* first, void* second)
{
    // Lives on the stack for this one round; a listener must not keep the pointer.
    TooltipQuestion question{first, second, this};
    return notifyListeners(EventTooltipQuestion, &question, false);
}

// ---- records --------------------------------------------------------------------

bool Control::read(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    // Comes before the version test, so that a failed read returns false and a meaningless version
    // number cannot end the process.
    if (!streamGood(stream)) return false;
    if (version > kRecordVersion) GP::reportFatalError("Control_TKL", __LINE__, "Invalid Control resource version!");

    if (version < 6) {
        // The old layout keeps the rectangle and the layer the constructor
        // gave.
        stream.readShortString();
        if (version >= 2) stream.readInt32();
        // Records below version 3 have no flag, so the present value stays. The anchor differs:
        // below version 5 it is reset to 0.
        bool transparent = m_transparent;
        if (version >= 3) transparent = stream.readInt32() != 0;
        if (version >= 1 && version <= 3) stream.readInt32();
        const uint32_t anchor = version == 5 ? uint32_t(stream.readInt32()) : 0;
        if (!streamGood(stream)) return false;
        m_transparent = transparent;
        m_anchor = anchor;
        return true;
    }

    // Everything is read into locals first, so a stream that ends early leaves the control as it
    // was.
    UIA::Rect rect;
    rect.left = stream.readInt32();
    rect.top = stream.readInt32();
    rect.right = stream.readInt32();
    rect.bottom = stream.readInt32();
    const bool transparent = stream.readInt8() != 0;
    const uint32_t anchor = uint32_t(stream.readInt32());
    const uint32_t layer = uint32_t(stream.readInt32());
    GP::String tooltip;
    if (version >= 7) tooltip = GP::toWideString(stream.readNarrowString());
    if (!streamGood(stream)) return false;
    // Virtual, so a class's override runs here, before the flag, anchor and layer below are stored
    // and before the class has read its own part.
    setRect(rect);
    m_transparent = transparent;
    m_anchor = anchor;
    // Stored directly, without setLayer, so the form is not told of the change.
    m_layer = layer;
    // A version 6 record leaves the present tooltip in place.
    if (version >= 7) m_tooltip = std::move(tooltip);
    return true;
}

bool Control::write(GP::Stream& stream) const
{
    const uint32_t version = recordVersionFor(getResourceWritingVersion());
    bool good = stream.writeInt32(int32_t(version)) == 4;
    // "&& good" stands last, here and below, so that a failed write does not skip the following
    // ones but still makes the result false.
    for (int32_t edge : {m_rect.left, m_rect.top, m_rect.right, m_rect.bottom})
        good = stream.writeInt32(edge) == 4 && good;
    good = stream.writeInt8(int8_t(m_transparent ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_anchor)) == 4 && good;
    good = stream.writeInt32(int32_t(m_layer)) == 4 && good;
    if (version >= 7) {
        const std::string tooltip = GP::toUtf8(m_tooltip);
        // Four bytes of count plus the text: the tooltip "abc" has to report 7 bytes.
        good = stream.writeNarrowString(tooltip) == 4 + tooltip.size() && good;
    }
    return good && streamGood(stream);
}

// ---- through the form -----------------------------------------------------------

void Control::setHasFocus(bool focused)
{
    if (!m_form || !m_focusable) return;
    // Stored before the listeners run, so hasFocus already gives the new answer inside their
    // callbacks.
    m_hasFocus = focused;
    invalidate(0);
    FocusEvent event{uint8_t(focused ? 1 : 0)};
    notifyListeners(EventKeyboardFocus, &event, false);
}

bool Control::captureMouse()
{
    if (!m_form) return false;
    m_form->captureMouse(this);
    return true;
}

bool Control::hasMouseCapture() const { return m_form && m_form->captureControl() == this; }

bool Control::releaseMouseCapture()
{
    if (!m_form) return false;
    // Does not ask whether this control holds the capture; true only means that there was a form.
    // hasMouseCapture tells the holder.
    m_form->releaseMouseCapture();
    return true;
}

void Control::setCursor(uint32_t cursorKind)
{
    if (m_form) m_form->setCursor(this, cursorKind);
}

void Control::resetCursor()
{
    if (m_form) m_form->resetCursor();
}

void Control::beginEdit()
{
    if (!m_form) return;
    m_form->setFocus(this, true);
    m_form->setKeyboardControl(this, true);
}

void Control::endEdit()
{
    // Gives up the keyboard control only; the focus taken by beginEdit is not handed back here.
    if (m_form) m_form->setKeyboardControl(this, false);
}

void Control::addTick(int32_t id, int32_t period, bool whileHidden)
{
    if (m_form) m_form->addTick(this, id, period, whileHidden);
}

void Control::removeTick(int32_t id)
{
    if (m_form) m_form->removeTick(this, id);
}

UIA::Point Control::toScreen(UIA::Point point) const { return m_form ? m_form->formToScreen(point) : point; }

UIA::Rect Control::rectToClient(const UIA::Rect& rect) const { return m_form ? m_form->formRectToClient(rect) : rect; }

UIA::Point Control::clientToForm(UIA::Point point) const
{
    if (!m_form) return point;
    // The form's origin in client coordinates is the whole offset between the two systems. With
    // the origin at (30, 40), the client point (35, 50) becomes (5, 10).
    const UIA::Point origin = m_form->formToClient(UIA::Point{});
    return UIA::Point{point.x - origin.x, point.y - origin.y};
}

UIA::Picture* Control::acquirePicture(uint32_t id)
{
    PictureManager* pictures = m_form ? m_form->getPictureManager() : nullptr;
    return pictures ? pictures->acquire(id) : nullptr;
}

void Control::releasePicture(uint32_t id)
{
    // Needs the same form that acquirePicture used, since the manager is looked up anew on each
    // call.
    if (PictureManager* pictures = m_form ? m_form->getPictureManager() : nullptr) pictures->release(id);
}

bool Control::resolvePanel(DETAIL::PanelItem& panel)
{
    return m_form && panel.acquire(m_form->getPictureManager());
}

bool Control::resolveTextItem(DETAIL::TextItem& text) { return m_form && text.acquire(m_form->getFontManager()); }

bool Control::resolveTextPanel(DETAIL::TextPanelItem& textPanel)
{
    return m_form && textPanel.acquire(m_form->getPictureManager(), m_form->getFontManager());
}

void Control::releasePanel(DETAIL::PanelItem& panel)
{
    if (m_form) panel.release(m_form->getPictureManager());
}

void Control::releaseTextItem(DETAIL::TextItem& text)
{
    if (m_form) text.release(m_form->getFontManager());
}

void Control::releaseTextPanel(DETAIL::TextPanelItem& textPanel)
{
    if (m_form) textPanel.release(m_form->getPictureManager(), m_form->getFontManager());
}

bool Control::setPanelPicture(DETAIL::PanelItem& panel, uint32_t id)
{
    return panel.setPictureId(id, m_form ? m_form->getPictureManager() : nullptr);
}

bool Control::setTextFont(DETAIL::TextItem& text, uint32_t id)
{
    return text.setFontId(id, m_form ? m_form->getFontManager() : nullptr);
}

// ---- touches --------------------------------------------------------------------

void Control::beginTouch(int32_t sourceType, const void* input)
{
    if (!m_form) return;
    // Only the step from 0 to 1 is told. The sequence begin, begin, end, end sends EventTouchBegin
    // at the first call and EventTouchEnd at the fourth.
    if (m_touchDepth++ != 0) return;
    TouchEvent touch{sourceType, input};
    notifyListeners(EventTouchBegin, &touch, false);
}

void Control::endTouch(int32_t sourceType, const void* input)
{
    // An end without an open touch is ignored, which keeps the depth from going below 0.
    if (!m_form || m_touchDepth <= 0) return;
    if (--m_touchDepth != 0) return;
    TouchEvent touch{sourceType, input};
    notifyListeners(EventTouchEnd, &touch, false);
}

void Control::cancelTouch(int32_t sourceType, const void* input)
{
    if (!m_form || m_touchDepth <= 0) return;
    // Drops all levels at once, so ends that still arrive for them are ignored. It is cleared
    // before the listeners run, so a touch begun inside a callback counts as a new outermost one.
    m_touchDepth = 0;
    TouchEvent touch{sourceType, input};
    notifyListeners(EventTouchEnd, &touch, false);
}

} // namespace Hcy::TKL
