/*
 * Keeps a table of forms with their rectangles and turns events in container coordinates into
 * calls on the right forms. Membership is decided by indexOf, which compares pointers without
 * touching the form, so a form that has left can still be looked up. Changes of place or size go
 * to the table and the form first and to the formsChanged hook last. Pointer events pick a target
 * through the capture form, the hover form or a hit test, and deliverAt then moves the position
 * into that form's coordinates. Form handlers may change the table while an event is delivered, so
 * the code looks forms up again afterwards.
 */
#include "libs/tkl/FormContainer.h"

#include "libs/gp/LibraryLog.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"

#include <algorithm>

namespace Hcy::TKL {

FormContainer::~FormContainer()
{
    // The host's part is gone: a form must not reach it from its destructor
    // (its focus and keyboard requests are the host's). Hosts that want the
    // forms' marks dropped call removeAllForms in their own destructor.
    for (uint32_t i = 0; i < m_count; ++i) {
        Form* form = m_slots[i].form;
        form->setFormContainer(nullptr);
        if (m_ownsForms) delete form;
    }
    m_count = 0;
}

// ---- the chain ------------------------------------------------------------------

Frame* FormContainer::getWindow() const { return m_owner ? m_owner->getWindow() : nullptr; }

// Climbs one owner at a time through virtual calls, so the first container on the way up that
// overrides it can answer from its own window.
ResourceManager* FormContainer::getResourceManager() const
{
    return m_owner ? m_owner->getResourceManager() : nullptr;
}

// ---- the table ------------------------------------------------------------------

int32_t FormContainer::indexOf(const Form* form) const
{
    // Slots below m_count hold no null, because addForm refuses it, so null needs no search.
    // Callers rely on this answer to reject null together with unknown forms.
    if (!form) return -1;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_slots[i].form == form) return int32_t(i);
    }
    return -1;
}

UIA::Rect FormContainer::formRect(const Form* form) const
{
    const int32_t index = indexOf(form);
    return index < 0 ? UIA::Rect{} : m_slots[size_t(index)].rect;
}

void FormContainer::setResourceManagerIfMissing(Form* form)
{
    // A manager the form already has is kept. The load functions call this early and addForm calls
    // it again, which then changes nothing if a manager was found.
    if (form && !form->resourceManager()) form->setResourceManager(getResourceManager());
}

uint32_t FormContainer::addForm(Form* form, int32_t left, int32_t top, int32_t right, int32_t bottom, bool visible)
{
    if (!form) return m_count;
    // Tested before the form is touched: a refused form keeps its former container and is not
    // taken over, even when the container owns its forms. The caller recognises the refusal by the
    // unchanged count.
    if (m_count >= kMaxForms) {
        GP::writeLibraryLog(GP::kLogWarning, u"Form container: full (128 forms), a further form was not added");
        return m_count;
    }
    setResourceManagerIfMissing(form);
    // The slot is filled and counted before the form hears of its container, so a request the form
    // makes from the calls below already finds its rectangle.
    m_slots[m_count] = Slot{form, UIA::Rect{left, top, right, bottom}};
    ++m_count;
    form->setFormContainer(this);
    form->applyContainerSize(Size{right - left, bottom - top});
    form->setVisible(visible);
    // The form may have settled on another size than the one it was given. With left 10 and right
    // 110 it is offered a width of 100; if it reports 120, right becomes 130.
    updateFormSize(form);
    formsChanged(form);
    return m_count;
}

uint32_t FormContainer::appendForm(Form* form, bool visible)
{
    if (!form) return m_count;
    // With visible forms ending at 40 and 100 and a hidden one ending at 300, a new form of 200 x
    // 50 gets the rectangle 0, 100, 200, 150. In an empty container y stays 0.
    int32_t y = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_slots[i].form->isVisible()) y = std::max(y, m_slots[i].rect.bottom);
    }
    const Size size = form->getSize();
    return addForm(form, 0, y, size.width, y + size.height, visible);
}

uint32_t FormContainer::loadAndAddForm(Form* form, int32_t resourceId, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, bool visible)
{
    if (!form) return m_count;
    // The manager has to be in place before the resource is loaded; the same call inside addForm
    // would come too late for that.
    setResourceManagerIfMissing(form);
    form->loadResource(resourceId);
    return addForm(form, left, top, right, bottom, visible);
}

uint32_t FormContainer::loadAndAppendForm(Form* form, int32_t resourceId, bool visible)
{
    if (!form) return m_count;
    setResourceManagerIfMissing(form);
    // Loading comes before appending because appendForm takes the rectangle from the form's size
    // at that moment.
    form->loadResource(resourceId);
    return appendForm(form, visible);
}

void FormContainer::release(Form* form)
{
    // The pointer is cleared before the delete, so the form's destructor finds no container to
    // call. Callers take the form out of the table first.
    form->setFormContainer(nullptr);
    if (m_ownsForms) delete form;
}

void FormContainer::removeForm(Form* form)
{
    if (indexOf(form) < 0) return;
    // Done while the form is still in the table, since showForm ignores strangers. It also gives
    // the host its layout without the form; removing a form that was already hidden runs no
    // formsChanged here.
    if (form->isVisible()) showForm(form, false);
    // The host's layout may have changed the table meanwhile.
    const int32_t index = indexOf(form);
    if (index < 0) return;
    if (m_captureForm == form) m_captureForm = nullptr;
    // A hover form left behind would get the next leave event, deleted or
    // not.
    if (m_hoverForm == form) m_hoverForm = nullptr;
    // The order of the remaining forms must survive, as hit testing and key dispatch follow it.
    // With four forms and index 1, slots 2 and 3 move to 1 and 2, and slot 3 is cleared.
    std::move(m_slots.begin() + index + 1, m_slots.begin() + m_count, m_slots.begin() + index);
    --m_count;
    m_slots[m_count] = Slot{};
    // While the form still knows the container: its focus and keyboard
    // control are dropped at the host.
    form->releaseControlResources();
    release(form);
}

void FormContainer::removeAllForms()
{
    // The pointers are copied out and the table is emptied before a form is told anything, so
    // calls coming back from the loop below meet an empty container instead of a half-cleared one.
    // No form is hidden and formsChanged is not called.
    std::array<Form*, kMaxForms> leaving{};
    const uint32_t count = m_count;
    for (uint32_t i = 0; i < count; ++i) leaving[i] = m_slots[i].form;
    m_slots.fill(Slot{});
    m_count = 0;
    m_captureForm = nullptr;
    m_hoverForm = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        leaving[i]->releaseControlResources();
        release(leaving[i]);
    }
}

Form* FormContainer::findFormAt(UIA::Point point) const
{
    // Where rectangles overlap, the form added earlier wins: with one form from x 0 to 100 and a
    // later one from 50 to 150, x 60 belongs to the first.
    for (uint32_t i = 0; i < m_count; ++i) {
        const Slot& slot = m_slots[i];
        if (slot.form->isVisible() && !slot.rect.isEmpty() && slot.rect.contains(point)) return slot.form;
    }
    return nullptr;
}

UIA::Size FormContainer::getExtent() const
{
    UIA::Size extent;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (!m_slots[i].form->isVisible()) continue;
        // Measured from the container's origin, not from the leftmost form: a single form from x
        // 20 to 120 gives a width of 120.
        extent.width = std::max(extent.width, m_slots[i].rect.right);
        extent.height = std::max(extent.height, m_slots[i].rect.bottom);
    }
    return extent;
}

// ---- layout ---------------------------------------------------------------------

void FormContainer::formsChanged(Form*) { resetFormLayout(); }

void FormContainer::resetFormLayout()
{
    for (uint32_t i = 0; i < m_count; ++i) m_slots[i].form->invalidateAll();
}

void FormContainer::showForm(Form* form, bool visible)
{
    if (indexOf(form) < 0) return;
    {
        // The inner block ends the suspension before the final formsChanged. A formsChanged raised
        // by updateFormSize still falls inside it, and FormManager::paint returns at once while it
        // lasts.
        LayoutSuspension suspended(*this);
        form->setVisible(visible);
        updateFormSize(form);
    }
    formsChanged(form);
}

void FormContainer::switchForms(Form* hide, Form* show)
{
    bool found = false;
    {
        LayoutSuspension suspended(*this);
        // Either argument may be null or a stranger: no slot matches it and updateFormSize ignores
        // it. When both name the same form, it ends up visible because the show test comes second.
        for (uint32_t i = 0; i < m_count; ++i) {
            Form* form = m_slots[i].form;
            if (form == hide) form->setVisible(false), found = true;
            if (form == show) form->setVisible(true), found = true;
        }
        updateFormSize(hide);
        updateFormSize(show);
    }
    if (found) formsChanged(nullptr);
}

void FormContainer::resizeForm(Form* form, int32_t width, int32_t height)
{
    bool found = false;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_slots[i].form != form) continue;
        m_slots[i].rect.right = m_slots[i].rect.left + width;
        m_slots[i].rect.bottom = m_slots[i].rect.top + height;
        found = true;
    }
    // Also catches null, which matches no slot, before the form is used below.
    if (!found) return;
    {
        LayoutSuspension suspended(*this);
        form->applyContainerSize(Size{width, height});
        // Corrects the slot when the form did not accept the size. Asked for 50 x 20 but settling
        // on 80 x 20, it gets right = left + 80.
        updateFormSize(form);
    }
    formsChanged(form);
}

void FormContainer::moveForm(Form* form, UIA::Point point)
{
    const int32_t index = indexOf(form);
    if (index < 0) return;
    UIA::Rect& rect = m_slots[size_t(index)].rect;
    // The new rectangle is built from the old size before it is assigned: 10, 10, 60, 40 moved to
    // 0, 100 becomes 0, 100, 50, 130. There is no formsChanged and no repaint, so layout code can
    // call this without starting another layout.
    rect = UIA::Rect{point.x, point.y, point.x + rect.width(), point.y + rect.height()};
}

void FormContainer::updateFormSize(Form* form)
{
    const int32_t index = indexOf(form);
    if (index < 0) return;
    UIA::Rect& rect = m_slots[size_t(index)].rect;
    const Size size = form->getSize();
    // Equal sizes end here without formsChanged, which stops the recursion when a host's layout
    // calls this function again.
    if (size.width == rect.width() && size.height == rect.height()) return;
    rect.right = rect.left + size.width;
    rect.bottom = rect.top + size.height;
    formsChanged(form);
}

// ---- capture, cursor, keyboard control ------------------------------------------

bool FormContainer::setCaptureForm(Form* form)
{
    if (form == m_captureForm) return false;
    // A virtual call, so a host's override can give back the window's mouse capture before the new
    // form is recorded.
    releaseCaptureForm();
    m_captureForm = form;
    return true;
}

bool FormContainer::releaseCaptureForm()
{
    Form* form = m_captureForm;
    if (!form) return false;
    // Forgotten before the form is told: if the form answers by releasing the capture again, that
    // call finds none and returns false.
    m_captureForm = nullptr;
    form->releaseMouseCapture();
    return true;
}

void FormContainer::setCursor(Form*, uint32_t cursorKind) { m_cursorKind = cursorKind; }

// Zero is the value handleMouse tests to see that there is no cursor to reset.
void FormContainer::resetCursor() { m_cursorKind = 0; }

void FormContainer::clearKeyboardControl()
{
    if (m_owner) m_owner->clearKeyboardControl();
}

Control* FormContainer::getKeyboardControl() const { return m_owner ? m_owner->getKeyboardControl() : nullptr; }

// ---- coordinates ----------------------------------------------------------------

UIA::Rect FormContainer::toContainerRect(const Form* form, const UIA::Rect& rect) const
{
    const int32_t index = indexOf(form);
    if (index < 0) return rect;
    const UIA::Rect& slot = m_slots[size_t(index)].rect;
    // With the slot at 20, 30 the form rectangle 0, 0, 10, 10 becomes 20, 30, 30, 40. This covers
    // one level of the chain.
    return rect.translated(UIA::Point{slot.left, slot.top});
}

UIA::Point FormContainer::toContainerPoint(const Form* form, UIA::Point point) const
{
    const int32_t index = indexOf(form);
    if (index < 0) return point;
    const UIA::Rect& slot = m_slots[size_t(index)].rect;
    return UIA::Point{point.x + slot.left, point.y + slot.top};
}

UIA::Point FormContainer::fromContainerPoint(const Form* form, UIA::Point point) const
{
    const int32_t index = indexOf(form);
    if (index < 0) return point;
    const UIA::Rect& slot = m_slots[size_t(index)].rect;
    return UIA::Point{point.x - slot.left, point.y - slot.top};
}

// ---- finding controls -----------------------------------------------------------

Control* FormContainer::findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag) const
{
    Form* form = findFormAt(UIA::Point{x, y});
    if (!form) return nullptr;
    const UIA::Point inForm = fromContainerPoint(form, UIA::Point{x, y});
    // Takes precedence over FindEnabledOnly, which is not looked at in this branch. The caller's
    // tag is written only when a control was found.
    if (options & FindTagged) {
        int32_t found = -1;
        Control* control = form->findTaggedControlAt(inForm.x, inForm.y, found);
        if (control && tag) *tag = found;
        return control;
    }
    return form->findControlAt(inForm, (options & FindEnabledOnly) != 0);
}

Control* FormContainer::findControlByTag(int32_t tag) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        Form* form = m_slots[i].form;
        if (!form->isVisible()) continue;
        if (Control* control = form->findControlByTag(tag)) return control;
    }
    return nullptr;
}

// ---- events ---------------------------------------------------------------------

bool FormContainer::deliverAt(Form* form, int32_t type, void* event)
{
    const int32_t index = indexOf(form);
    // The form may have been removed by a handler since it was chosen. The lookup compares
    // pointers, so even a deleted form is turned away here without being used.
    if (index < 0) return false;
    const UIA::Rect& slot = m_slots[size_t(index)].rect;
    EventPointShift shift(type, event, UIA::Point{slot.left, slot.top});
    return form->dispatchEvent(type, event);
}

void FormContainer::sendCrossing(Form* form, int32_t type, int32_t sourceType, const void* source)
{
    UIA::Point point;
    eventPoint(sourceType, source, point);
    // A separate record is built because the source event still has to be delivered unchanged. The
    // position may lie outside the form being left: with its slot starting at x 100 and the
    // pointer at 90, x is -10.
    UIA::MouseMoveEvent crossing;
    const UIA::Point inForm = fromContainerPoint(form, point);
    crossing.x = inForm.x;
    crossing.y = inForm.y;
    crossing.modifiers = eventModifiers(sourceType, source);
    form->dispatchEvent(type, &crossing);
}

bool FormContainer::handleEvent(int32_t type, void* event)
{
    switch (UIA::eventClass(type)) {
    case UIA::EventClassTimer: broadcastTick(event); return true;
    case UIA::EventClassMouse: return handleMouse(type, event);
    case UIA::EventClassKeyboard:
    case UIA::EventClassCommand: return dispatchToForms(type, event, true);
    default: break;
    }
    switch (type) {
    case EventDragOver:
    case EventDrop: {
        UIA::Point point;
        if (!eventPoint(type, event, point)) return false;
        Form* form = findFormAt(point);
        return form && deliverAt(form, type, event);
    }
    case EventCaptureEnded:
        // The forms hear of it while the capture form is still recorded; the release follows.
        dispatchToForms(type, event, false);
        releaseCaptureForm();
        return true;
    case EventTooltipRequest: return m_hoverForm && deliverAt(m_hoverForm, type, event);
    default: return dispatchToForms(type, event, false);
    }
}

bool FormContainer::handleMouse(int32_t type, void* event)
{
    // A capture overrides the hit test and freezes the hover form: no crossings are sent, and
    // positions outside the slot reach the form as they are, negative ones included.
    Form* target = m_captureForm;
    if (!target && type == UIA::EventMouseLeave) {
        // The pointer left the container: whichever form it was over hears
        // it, wherever the record's position lies.
        target = m_hoverForm;
        m_hoverForm = nullptr;
    } else if (!target) {
        UIA::Point point;
        if (!eventPoint(type, event, point)) return false;
        target = findFormAt(point);
        // Other pointer events go to the form under the point without changing the hover form.
        // Over a gap between forms the target is null, so the old form is left and none is
        // entered.
        if (type == UIA::EventMouseMove && target != m_hoverForm) {
            Form* old = m_hoverForm;
            // Set before the crossings are sent: a handler that removes a
            // form finds the marks as they are now.
            m_hoverForm = target;
            if (old) {
                sendCrossing(old, UIA::EventMouseLeave, type, event);
                if (m_cursorKind != 0) resetCursor();
            }
            // The leave handler may have removed the target. removeForm clears m_hoverForm in that
            // case, so the comparison fails and the form is not used.
            if (target && m_hoverForm == target) sendCrossing(target, UIA::EventMouseEnter, type, event);
        }
    }
    return target && deliverAt(target, type, event);
}

void FormContainer::broadcastTick(void* tickEvent)
{
    if (m_tickDepth > 0) return;
    struct Depth {
        int32_t& depth;
        explicit Depth(int32_t& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_tickDepth);
    dispatchToForms(UIA::EventTimer, tickEvent, false);
}

bool FormContainer::dispatchToForms(int32_t type, void* event, bool stopAtFirst)
{
    bool result = false;
    uint32_t i = 0;
    while (i < m_count) {
        Form* form = m_slots[i].form;
        if (!form->isVisible()) {
            ++i;
            continue;
        }
        const bool taken = form->dispatchEvent(type, event);
        if (taken) {
            result = true;
            if (stopAtFirst) return true;
        }
        // The handler may have added or removed forms: go on after the form
        // where it is now, or, when it left, with the form that took its
        // place.
        if (i < m_count && m_slots[i].form == form) {
            ++i;
            continue;
        }
        const int32_t now = indexOf(form);
        if (now >= 0) i = uint32_t(now) + 1;
    }
    return result;
}

} // namespace Hcy::TKL
