/*
 * Hosts the forms of a window: it paints them into a back buffer, sizes buffer and window to their
 * extent, and keeps the focus, the keyboard control and the tooltips. Events meet the overlay form
 * first, then the keyboard control, and then the routing of the base class. A tick runs through
 * the overlay, the forms and the tooltip countdowns before it paints what became dirty. Window and
 * forms can each resize the other, so m_resizeHandling is cleared during such a change to stop the
 * echo. The layout suspension blocks nested paints, and m_busy blocks nested layouts.
 */
#include "libs/tkl/FormManager.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/TickRest.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL {

namespace {

// Raises a flag or counter for a scope, also when a handler throws.
struct FlagScope {
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    // Ends at false whatever the flag was before, so the scope is for places that have checked
    // that the flag is down.
    ~FlagScope() { flag = false; }
};

struct DepthScope {
    int32_t& depth;
    explicit DepthScope(int32_t& d) : depth(d) { ++depth; }
    ~DepthScope() { --depth; }
};

void setTextInput(bool on)
{
    // Without an application object the request is dropped.
    if (UIA::Application* application = UIA::getApplication()) application->setTextInput(on);
}

} // namespace

FormManager::TooltipSettings& FormManager::tooltipSettings()
{
    // One object serves all managers: a change made through the returned reference applies to each
    // of them.
    static TooltipSettings settings;
    return settings;
}

// The picture object exists from here until the destructor, so other methods use it without a null
// test. Its size comes later, from resizeBackBuffer or setKeepBackBuffer.
FormManager::FormManager() : m_backBuffer(std::make_unique<UIA::Picture>())
{
    m_overlay.setBackgroundType(0);
    m_overlay.setRegionMode(0);
}

FormManager::~FormManager()
{
    // The tooltip control is borrowed: the overlay form must not delete it.
    hideTooltipControl();
    m_backBuffer.reset();
    // The overlay is a member and is destroyed after this body. Without the reset its destructor
    // could still call a manager that is already partly gone.
    m_overlay.setFormContainer(nullptr);
}

ResourceManager* FormManager::getResourceManager() const
{
    // The window's own manager goes first; the owner chain is asked when there is no window or the
    // window has none.
    if (m_frame && m_frame->resourceManager()) return m_frame->resourceManager();
    return FormContainer::getResourceManager();
}

// ---- painting -------------------------------------------------------------------

void FormManager::paint(bool incremental, UIA::Picture& picture, Frame* frame)
{
    // Nothing is lost by returning: the forms have not been asked for their dirty areas yet, so a
    // later paint finds them. The suspension raised below makes a paint started from inside this
    // one return here too.
    if (layoutSuspension() > 0) return;
    LayoutSuspension suspended(*this);
    // The requests made while it paints (a control that asks again while
    // it is asked for its area) are for the next one.
    const uint64_t notes = TickRest::repaintNotes();
    // If the count is 7 at the start and a control asks again meanwhile, it becomes 8 while 7 is
    // stored, so the next restTick sees a difference and paints. The destructor stores it on an
    // exception as well.
    struct Noted {
        uint64_t& painted;
        uint64_t notes;
        ~Noted() { painted = notes; }
    } noted{m_paintedNotes, notes};

    // A: what changed in the overlay; the forms repaint what lies under it.
    // B: everything painted, which the overlay is drawn over.
    GP::UpdateRegion overlayDirty;
    m_overlay.getRepaintRegion(overlayDirty);
    GP::UpdateRegion painted(overlayDirty);

    GP::UpdateRegion region;
    GP::UpdateRegion under;
    for (uint32_t i = 0; i < formCount(); ++i) {
        Form* form = getForm(i);
        if (!form->isVisible()) continue;
        if (form->regionMode() == 2 && form->layerRegionsStale()) form->updateLayerRegions();
        const UIA::Rect slot = formRect(form);
        const UIA::Point offset = toContainerPoint(form, UIA::Point{0, 0});
        // The slot's area in the form's own coordinates, where the form's repaint region is also
        // expressed.
        const GP::RegionRect whole{0, 0, slot.width(), slot.height()};
        region.clear();
        if (incremental) {
            form->getRepaintRegion(region);
            if (!overlayDirty.isEmpty()) {
                overlayDirty.copyTo(under);
                // Overlay areas are in container coordinates. For a form placed at 0, 100 the
                // dirty area 10, 120, 30, 140 becomes 10, 20, 30, 40; what falls outside the form
                // is cut off next.
                under.offset(-offset.x, -offset.y);
                under.intersectRect(whole);
                region.combine(region, under);
            }
            // Many small rectangles are replaced by their bounding box, trading extra pixels for
            // fewer pieces to paint.
            if (region.rectCount() > m_repaintRectLimit) region.set(region.bounds());
        } else {
            form->validate();
            // A full paint takes the whole slot in place of the form's dirty area. An empty slot
            // leaves the region empty and the form is skipped below.
            if (!whole.isEmpty()) region.set(whole);
        }
        if (region.isEmpty()) continue;
        region.intersectRect(whole);
        if (region.isEmpty()) continue;
        {
            // Nothing of the form reaches outside its slot or the buffer.
            UIA::PictureClipScope clip(picture, slot);
            // The slot is in container coordinates, so the clip is set before the origin moves.
            // The move is relative, which keeps an origin the caller has already set.
            picture.setOrigin(picture.originX() + offset.x, picture.originY() + offset.y);
            form->paintTo(picture, region);
        }
        // Back to container coordinates, which both the window's invalidation and the overlay
        // below work in.
        region.offset(offset.x, offset.y);
        if (frame) {
            for (const GP::RegionRect& r : region) frame->invalidateRect(DETAIL::uiaRect(r));
        }
        painted.combine(painted, region);
    }

    const Size overlaySize = m_overlay.getSize();
    painted.intersectRect(GP::RegionRect{0, 0, overlaySize.width, overlaySize.height});
    // The overlay comes last and covers everything painted in this pass, even where only a form
    // beneath it changed; otherwise that form's fresh pixels would hide it.
    if (m_overlay.isVisible() && !painted.isEmpty()) {
        {
            UIA::PictureClipScope clip(picture, UIA::Rect{0, 0, overlaySize.width, overlaySize.height});
            m_overlay.paintTo(picture, painted);
        }
        if (frame) {
            // The region also holds areas where only the overlay was dirty, which the loop over
            // the forms may not have reported to the window.
            for (const GP::RegionRect& r : painted) frame->invalidateRect(DETAIL::uiaRect(r));
        }
    }
}

void FormManager::resizeBackBuffer(UIA::Size extent)
{
    const int32_t width = std::max(extent.width, 0);
    const int32_t height = std::max(extent.height, 0);
    // With the size unchanged and pixels present, the picture is kept, so an incremental paint can
    // build on it.
    if (m_backBuffer->width() == width && m_backBuffer->height() == height && m_backBuffer->hasPixels()) return;
    // What no form covers (the window a pixel wider than its forms) shows
    // black rather than whatever the memory held.
    if (m_backBuffer->resize(width, height, !m_keepBackBuffer)) m_backBuffer->fill(0xFF000000);
}

void FormManager::setKeepBackBuffer(bool keep, UIA::Size size)
{
    m_keepBackBuffer = keep;
    if (!keep) return;
    const UIA::Size extent = getExtent();
    // The size is used when it covers the forms both ways: with forms of 300 x 200, 400 x 200 is
    // taken and 400 x 150 is ignored. Switching the option off changes just the flag; the buffer
    // keeps its size until the next layout.
    if (size.width >= extent.width && size.height >= extent.height && size.width > 0 && size.height > 0)
        m_backBuffer->resize(size.width, size.height, false);
}

// ---- events ---------------------------------------------------------------------

bool FormManager::handleEvent(int32_t type, void* event)
{
    if (m_overlay.isVisible()) {
        const int32_t kind = UIA::eventClass(type);
        if (kind == UIA::EventClassMouse || kind == UIA::EventClassKeyboard) {
            if (m_overlay.dispatchEvent(type, event)) {
                // The tracking at the end of handleWindowEvent is skipped for a move the overlay
                // takes, so it happens here.
                if (type == UIA::EventMouseMove) trackTooltip(type, event);
                return true;
            }
        } else if (type == UIA::EventWindowCaptureLost) {
            // The overlay is not in the table and would miss the base's broadcast, so it is told
            // separately. The event then goes on to the forms.
            m_overlay.dispatchEvent(EventCaptureEnded, nullptr);
        }
    }
    return handleWindowEvent(type, event);
}

bool FormManager::handleWindowEvent(int32_t type, void* event)
{
    const bool keyboard = UIA::eventClass(type) == UIA::EventClassKeyboard;
    if (keyboard && m_keyboardControl && m_keyboardControl->dispatchEvent(type, event)) return true;

    if (type >= UIA::EventWindowCreated && type <= UIA::EventWindowCreated + 999) {
        switch (type) {
        case UIA::EventWindowCreated: paint(false, *m_backBuffer, m_frame); break;
        case UIA::EventWindowSized:
            // The flag is down while the manager sets the window's size itself in formsChanged, so
            // the resulting event does not start a second layout.
            if (m_resizeHandling && m_frame) {
                UIA::Size client = m_frame->getClientSize();
                // A client area of 0 x 0 counts as 1 x 1, so a form is not resized to nothing.
                client.width = std::max(client.width, 1);
                client.height = std::max(client.height, 1);
                if (client != getExtent()) {
                    m_resizeHandling = false;
                    struct Restore {
                        bool& flag;
                        ~Restore() { flag = true; }
                    } restore{m_resizeHandling};
                    // The form's resize ends in formsChanged, which finds the flag down: it refits
                    // the buffer and invalidates the window but does not resize it. The full paint
                    // below then fills the buffer.
                    onWindowSized(client);
                    paint(false, *m_backBuffer, m_frame);
                }
            }
            break;
        // The base is called by name because handleEvent has already informed the overlay. The
        // base lets the forms hear it and then drops the capture.
        case UIA::EventWindowCaptureLost: FormContainer::handleEvent(EventCaptureEnded, nullptr); return true;
        case UIA::EventWindowFocusLost: clearKeyboardControl(); return true;
        case UIA::EventQuerySizeLimits: {
            // Limits can be given only when a single form fills the window; with several there is
            // no one form to take them from.
            Form* form = formCount() == 1 ? getForm(0) : nullptr;
            if (!form || !form->isResizable() || !event) return false;
            auto* limits = static_cast<UIA::SizeLimits*>(event);
            // Combined with the flags already there, so limits set by others stay valid.
            limits->flags |= UIA::SizeLimits::MinimumGiven;
            limits->minimumWidth = form->getMinimumSize().width;
            limits->minimumHeight = form->getMinimumSize().height;
            return true;
        }
        case UIA::EventQueryZoomSize: {
            Form* form = formCount() == 1 ? getForm(0) : nullptr;
            if (!form || !form->isResizable() || !event) return false;
            auto* zoom = static_cast<UIA::ZoomSize*>(event);
            zoom->clientWidth = form->getDefaultSize().width;
            zoom->clientHeight = form->getDefaultSize().height;
            return true;
        }
        default: break;
        }
        // The rest of the window's news goes to a window's only form.
        if (formCount() == 1) getForm(0)->dispatchEvent(type, event);
        return false;
    }

    if (m_tooltipsEnabled && type == UIA::EventMouse && tooltipSettings().hideOnClick) {
        // The click is not used up by this; it continues to the forms below.
        cancelTooltip();
    } else if (m_overlay.isVisible()) {
        if (type == UIA::EventMouseWheel) {
            // The wheel goes to the tooltip's control wherever the pointer is. If the control is
            // missing or does not take it, the forms get it.
            Control* tooltip = m_overlay.findControl(m_tooltipControlId);
            if (tooltip && tooltip->dispatchEvent(type, event)) return true;
        } else if (type == EventTooltipRequest && m_overlayAnswersTooltips) {
            return m_overlay.dispatchEvent(type, event);
        }
    }

    // Named explicitly: the virtual call would come back through this class's handleEvent without
    // end.
    const bool result = FormContainer::handleEvent(type, event);
    // Read after the dispatch, because a handler may have set or cleared the keyboard control.
    // When it is set, an event nobody took can still end the editing.
    if (m_keyboardControl) {
        if (result) return true;
        if (type == UIA::EventMouse && event && static_cast<const UIA::MouseEvent*>(event)->action != UIA::MouseUp) {
            // A press nobody took, outside the control being edited: the
            // editing ends.
            clearKeyboardControl();
            return false;
        }
    } else if (result) {
        return true;
    }
    // A move no control took: the tooltip under the pointer, if any.
    if (type == UIA::EventMouseMove) trackTooltip(type, event);
    return result;
}

void FormManager::onTimer(void* tickEvent)
{
    if (m_tickDepth > 0) return;
    // This counter is separate from the private one in the base, so broadcastTick is not held up
    // by it. While it is raised, restTick does not paint either.
    DepthScope depth(m_tickDepth);
    if (m_overlay.isVisible()) m_overlay.dispatchEvent(UIA::EventTimer, tickEvent);
    broadcastTick(tickEvent);

    if (m_tooltipsEnabled) {
        const TooltipSettings& settings = tooltipSettings();
        // A delay of 3 counts 2, 1, 0 and shows the tooltip on the third tick. The refresh
        // countdown stands still until then.
        if (m_showCountdown >= 1) {
            if (--m_showCountdown == 0) {
                TooltipRequest request;
                request.x = m_pointer.x;
                request.y = m_pointer.y;
                // Asked again instead of reusing the text from the last move, since it may have
                // changed during the delay. Without an answer both countdowns go to -1, which
                // switches them off.
                if (!queryTooltip(request) || request.text.empty()) {
                    m_showCountdown = m_refreshCountdown = -1;
                } else {
                    const GP::String text = request.needsResolving ? resolveTooltipText(request.text) : request.text;
                    showTooltip(m_tooltipPosition, text, true);
                }
            }
        } else if (m_refreshCountdown > 0) {
            --m_refreshCountdown;
        } else if (m_refreshCountdown == 0) {
            // Reached on the tick after the countdown hit zero, so a period of 2 asks on the third
            // tick. An empty answer takes the tooltip away; a text shows it again with the last
            // argument false and restarts the period.
            TooltipRequest request;
            request.x = m_pointer.x;
            request.y = m_pointer.y;
            if (queryTooltip(request) && !request.text.empty()) {
                const GP::String text = request.needsResolving ? resolveTooltipText(request.text) : request.text;
                showTooltip(m_tooltipPosition, text, false);
                m_refreshCountdown = settings.refreshPeriod;
            } else {
                cancelTooltip();
            }
        }
    }
    // Painting comes last so that changes made by the tick handlers and the tooltip appear in the
    // same tick.
    paint(true, *m_backBuffer, m_frame);
}

void FormManager::restTick()
{
    if (m_tickDepth > 0) return;
    DepthScope depth(m_tickDepth);
    // Every dirty state comes with a repaint request: without one since the
    // last paint there is nothing to paint.
    if (TickRest::repaintNotes() != m_paintedNotes) paint(true, *m_backBuffer, m_frame);
}

// ---- forms ----------------------------------------------------------------------

void FormManager::removeAllForms()
{
    FormContainer::removeAllForms();
    // The overlay is not in the table, so the base does not empty it; its borrowed control is
    // handed back here.
    hideTooltipControl();
}

void FormManager::formsChanged(Form* form)
{
    // Layout steps can resize or show forms and so call this again. Those calls are dropped, and
    // the extent is read after them below.
    if (m_busy) return;
    FlagScope busy(m_busy);
    UIA::Size extent;
    {
        LayoutSuspension suspended(*this);
        resetFormLayout();
        // A hidden form cannot keep the keyboard focus.
        if (m_focusForm && (m_focusForm == form || !form) && !m_focusForm->isVisible())
            setFocusControl(nullptr, nullptr, false);
        // Read after resetFormLayout, which may move forms; buffer and overlay then take the
        // resulting size.
        extent = getExtent();
        resizeBackBuffer(extent);
        m_overlay.setSize(Size{extent.width, extent.height});
    }
    if (!m_frame || m_frame->hasNoWindow()) return;
    if (!m_resizeHandling) {
        // Reached while a window resize is being handled: changing the window's size now would
        // work against it, and handleWindowEvent paints afterwards.
        m_frame->invalidateAll();
        return;
    }
    m_resizeHandling = false;
    struct Restore {
        bool& flag;
        ~Restore() { flag = true; }
    } restore{m_resizeHandling};
    if (m_frame->getClientSize() != extent) {
        // The buffer is painted before the window grows, so the newly uncovered area already has
        // content. With equal sizes the forms stay dirty until the next paint.
        paint(true, *m_backBuffer, m_frame);
        m_frame->setClientSize(extent);
    }
}

void FormManager::stackForms(Form* form)
{
    // Null restacks from the first form; a form that is not in the table gives -1 and nothing
    // moves.
    const int32_t start = form ? indexOf(form) : 0;
    if (start < 0) return;
    int32_t y = 0;
    for (uint32_t i = 0; i < uint32_t(start); ++i) {
        // Forms before the start are not moved, just measured. With heights 30, 50 (hidden) and
        // 20, the third form goes to y 30.
        if (getForm(i)->isVisible()) y += formRect(getForm(i)).height();
    }
    for (uint32_t i = uint32_t(start); i < formCount(); ++i) {
        Form* f = getForm(i);
        if (!f->isVisible()) continue;
        // moveForm raises no formsChanged, so stacking from within a layout does not recurse. It
        // also does not repaint, hence the invalidation below.
        moveForm(f, UIA::Point{0, y});
        y += formRect(f).height();
        f->invalidateAll();
    }
}

void FormManager::onWindowSized(UIA::Size size)
{
    if (formCount() != 1) return;
    Form* form = getForm(0);
    // A fixed-size form keeps its size when the window changes; extra area stays uncovered.
    if (!form->isResizable()) return;
    const Size current = form->getSize();
    if (current.width == size.width && current.height == size.height) return;
    resizeForm(form, size.width, size.height);
}

// ---- focus and keyboard ---------------------------------------------------------

void FormManager::setFocusControl(Control* control, Form* form, bool on)
{
    if (on) {
        if (control == m_focusControl) {
            // Focus set again on the same control just renews its mark; nobody is told of a move
            // and an edit in progress goes on.
            if (control) control->setHasFocus(true);
            return;
        }
        // Every control hears that the focus moved away (none has it now).
        loseFocus();
        clearKeyboardControl();
        if (m_frame) m_frame->grabKeyboard();
        // Recorded before the control is told, so a handler that asks for the focus again from
        // setHasFocus takes the short path above.
        m_focusControl = control;
        m_focusForm = form;
        if (control) control->setHasFocus(true);
        return;
    }
    if (m_focusControl) {
        loseFocus();
        clearKeyboardControl();
    }
    // Cleared after loseFocus, which needs the old value to recognise a control that has not heard
    // of the loss.
    m_focusControl = nullptr;
    m_focusForm = nullptr;
}

void FormManager::loseFocus()
{
    // Remembered because a handler may move the focus during the event. The control is used
    // afterwards only if it is still the focus control.
    Control* old = m_focusControl;
    handleEvent(EventFocusMoved, nullptr);
    // The controls of hidden forms hear nothing: the focus control of a
    // form that was just hidden is told on its own.
    if (old && old == m_focusControl && old->hasFocus()) old->setHasFocus(false);
}

void FormManager::controlUnusable(Control* control)
{
    // The present state is tested, so a call made after the control was shown or enabled again
    // leaves the focus alone.
    if (control && control == m_focusControl && (!control->isVisible() || !control->isEnabled()))
        setFocusControl(nullptr, nullptr, false);
}

void FormManager::setKeyboardControl(Control* control, bool on)
{
    if (on) {
        m_keyboardControl = control;
        if (m_frame) m_frame->grabKeyboard();
        setTextInput(true);
        return;
    }
    m_keyboardControl = nullptr;
    if (m_frame) m_frame->releaseKeyboard();
    setTextInput(false);
}

void FormManager::setKeyboardControlDroppingFocus(Control* control, bool on)
{
    // The focus has to go first: dropping it can call clearKeyboardControl, which would end the
    // new keyboard control if that were set before.
    setFocusControl(nullptr, nullptr, false);
    setKeyboardControl(control, on);
}

void FormManager::clearKeyboardControl()
{
    FormContainer::clearKeyboardControl();
    Control* control = m_keyboardControl;
    if (!control) return;
    // Told while it is still recorded, so it may end the control itself with setKeyboardControl.
    // If the handler installs another control, the comparison below leaves that one and its text
    // input alone.
    control->dispatchEvent(EventKeyboardControlLost, nullptr);
    // Whether or not the control gave the keyboard up itself, the editing
    // is over: the text-input flag must not outlive it.
    if (m_keyboardControl == control) {
        m_keyboardControl = nullptr;
        setTextInput(false);
    }
}

// ---- capture and cursor ---------------------------------------------------------

bool FormManager::setCaptureForm(Form* form)
{
    const bool accepted = FormContainer::setCaptureForm(form);
    // When the capture passes from one form to another, the base call has already released the
    // window's mouse through the override below, and it is captured anew here. The same form again
    // is refused, so nothing is captured twice.
    if (accepted && m_frame) m_frame->captureMouse();
    return accepted;
}

bool FormManager::releaseCaptureForm()
{
    const bool had = FormContainer::releaseCaptureForm();
    // Released after the form was forgotten: if the window reports a lost capture in response,
    // there is no capture form left and the release ends at once.
    if (had && m_frame) m_frame->releaseMouse();
    return had;
}

void FormManager::setCursor(Form* form, uint32_t cursorKind)
{
    FormContainer::setCursor(form, cursorKind);
    if (m_frame) m_frame->setCursor(cursorKind);
}

void FormManager::resetCursor()
{
    FormContainer::resetCursor();
    if (m_frame) m_frame->resetCursor();
}

// ---- coordinates ----------------------------------------------------------------

UIA::Rect FormManager::toWindowRect(const Form* form, const UIA::Rect& rect) const
{
    const UIA::Rect r = toContainerRect(form, rect);
    if (!m_frame) return r;
    // Both corners are converted on their own. With the client area at screen 100, 200, the
    // container rectangle 0, 50, 10, 60 becomes 100, 250, 110, 260. Without a window the container
    // coordinates are returned.
    const UIA::Point a = m_frame->clientToScreen(UIA::Point{r.left, r.top});
    const UIA::Point b = m_frame->clientToScreen(UIA::Point{r.right, r.bottom});
    return UIA::Rect{a.x, a.y, b.x, b.y};
}

UIA::Rect FormManager::fromWindowRect(const Form* form, const UIA::Rect& rect) const
{
    // Runs in the same direction as toWindowRect, from the form outwards, despite the name; just
    // the last conversion differs.
    const UIA::Rect r = toContainerRect(form, rect);
    if (!m_frame) return r;
    const UIA::Point a = m_frame->clientToWindow(UIA::Point{r.left, r.top});
    const UIA::Point b = m_frame->clientToWindow(UIA::Point{r.right, r.bottom});
    return UIA::Rect{a.x, a.y, b.x, b.y};
}

UIA::Point FormManager::toWindowPoint(const Form* form, UIA::Point point) const
{
    const UIA::Point p = toContainerPoint(form, point);
    return m_frame ? m_frame->clientToScreen(p) : p;
}

UIA::Point FormManager::fromWindowPoint(const Form* form, UIA::Point point) const
{
    const UIA::Point p = toContainerPoint(form, point);
    return m_frame ? m_frame->clientToWindow(p) : p;
}

// ---- tooltips and the overlay form ----------------------------------------------

bool FormManager::showTooltipControl(Control* control)
{
    // The overlay shows one borrowed control at a time, so the previous one is handed back first.
    // With null that is the whole effect.
    hideTooltipControl();
    if (!control) return false;
    m_overlay.setResourceManager(getResourceManager());
    const UIA::Size extent = getExtent();
    m_overlay.setSize(Size{extent.width, extent.height});
    m_overlay.setFormContainer(this);
    m_overlay.setVisible(true);
    m_overlay.addControl(std::unique_ptr<Control>(control));
    m_overlay.updateBackground();
    // The id is the key by which hideTooltipControl takes the control out again, so it must not
    // change while the control is shown. The overlay holds the control as if it owned it, and that
    // removal is what prevents its deletion.
    m_tooltipControlId = control->getId();
    return true;
}

bool FormManager::hideTooltipControl()
{
    // Visibility stands for holding a control: showTooltipControl sets both, and both end here. A
    // second call therefore does nothing.
    if (!m_overlay.isVisible()) return true;
    // Borrowed: handed back to its owner, not deleted.
    m_overlay.removeControl(m_tooltipControlId).release();
    m_overlay.setVisible(false);
    return true;
}

void FormManager::setTooltipsEnabled(bool enabled)
{
    m_tooltipsEnabled = enabled;
    // The countdowns keep their values; onTimer does not advance them while tooltips are off.
    if (!enabled) hideTooltip();
}

GP::String FormManager::resolveTooltipText(const GP::String& text) { return text; }

void FormManager::showTooltip(UIA::Point, const GP::String&, bool) {}

void FormManager::hideTooltip() {}

void FormManager::cancelTooltip()
{
    hideTooltip();
    // At -1 neither countdown matches a branch in onTimer, so nothing happens until a move sets
    // them again.
    m_showCountdown = m_refreshCountdown = -1;
}

// Takes the normal event route, so a visible overlay may answer in place of the hover form. The
// answer is written into the request itself.
bool FormManager::queryTooltip(TooltipRequest& request) { return handleEvent(EventTooltipRequest, &request); }

void FormManager::trackTooltip(int32_t type, void* event)
{
    if (!m_tooltipsEnabled) return;
    UIA::Point point;
    if (!eventPoint(type, event, point)) return;
    // Kept for onTimer, which asks again at this position when a countdown runs out.
    m_pointer = point;
    TooltipRequest request;
    request.x = point.x;
    request.y = point.y;
    queryTooltip(request);
    // The text decides, not the return value of the query.
    if (request.text.empty()) {
        cancelTooltip();
        return;
    }
    const TooltipSettings& settings = tooltipSettings();
    m_tooltipPosition = UIA::Point{point.x + settings.offset.x, point.y + settings.offset.y};
    // Each move over something with a text restarts the delay, so the tooltip waits until the
    // pointer rests. With the pointer at 100, 50 and an offset of 0, 20 it is placed at 100, 70.
    m_showCountdown = settings.showDelay;
    m_refreshCountdown = settings.refreshPeriod;
}

} // namespace Hcy::TKL
