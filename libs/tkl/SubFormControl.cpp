#include "libs/tkl/SubFormControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/tkl/PopupMenuControl.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"

namespace Hcy::TKL {

namespace {

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

SubFormControl::SubFormControl() = default;

SubFormControl::SubFormControl(std::string typeName, int32_t key) : Control(std::move(typeName), key) {}

SubFormControl::~SubFormControl()
{
    // The forms leave the table before the form this control owns goes.
    FormContainer::removeAllForms();
}

void SubFormControl::releaseOwnForm()
{
    if (!m_ownForm) return;
    if (m_hosted == m_ownForm.get()) m_hosted = nullptr;
    if (indexOf(m_ownForm.get()) >= 0) FormContainer::removeForm(m_ownForm.get());
    m_ownForm.reset();
}

void SubFormControl::setFormResourceId(uint32_t id)
{
    if (id == m_formResourceId) return;
    m_formResourceId = id;
    if (!m_ownForm && !m_hosted) return;
    FormContainer::removeAllForms();
    m_hosted = nullptr;
    m_ownForm.reset();
    if (Form* parent = form()) setForm(parent);
}

std::unique_ptr<Form> SubFormControl::createHostedForm()
{
    if (m_formClassName.empty()) return nullptr;
    std::unique_ptr<Form> made = createForm(m_formClassName);
    if (!made) made = std::make_unique<Form>();
    return made;
}

// ---- attachment ---------------------------------------------------------------

void SubFormControl::setForm(Form* parent)
{
    Control::setForm(parent);
    setOwner(parent ? parent->formContainer() : nullptr);
    if (!parent || !parent->resourceManager()) return;
    // A form made at an earlier attachment (a tab page forgotten at the
    // detach) is hosted again rather than replaced.
    if (!m_hosted && m_ownForm) m_hosted = m_ownForm.get();
    if (!m_hosted) {
        m_ownForm = createHostedForm();
        if (!m_ownForm) m_ownForm = std::make_unique<Form>();
        m_hosted = m_ownForm.get();
        m_hosted->setResourceManager(parent->resourceManager());
        const UIA::Rect rect = getRect();
        if (m_formResourceId != 0) {
            loadAndAppendForm(m_hosted, int32_t(m_formResourceId), true);
            if (m_hosted->isResizable())
                sizeHostedForm(rect.width(), rect.height());
            else
                Control::setRect(UIA::Rect{rect.left, rect.top, rect.left + m_hosted->getSize().width,
                                           rect.top + m_hosted->getSize().height});
        } else {
            m_hosted->setSize(Size{rect.width(), rect.height()});
            appendForm(m_hosted, true);
        }
    }
    m_hosted->updateBackground();
    parent->invalidateAll();
    updateTicking();
}

bool SubFormControl::relaysTicks() const
{
    // A form in this container's table tells it when a control of it
    // subscribes (formTickAdded); one hosted for another, whose container
    // is another's, cannot, so it is relayed every tick.
    return !m_hosted || indexOf(m_hosted) < 0 || m_hosted->hearsTicksItself() || m_hosted->tickCount() > 0;
}

void SubFormControl::updateTicking()
{
    // A sub-form that needs no tick stays out of the parent's tick pass, so
    // the pass touches none of the hundreds of hidden panels a main window
    // hosts. Once subscribed it stays until it leaves the form.
    if (m_ticking || !form() || !relaysTicks()) return;
    // While hidden it relays nothing: the form's pass skips it untouched.
    // The lists and the pop-up menus do work of their own on the tick (auto
    // scrolling, the pane's steps, a sub-menu opening): they hear it hidden
    // too, as they always did.
    const bool ownTickWork =
        dynamic_cast<const DETAIL::ListControlBase*>(this) || dynamic_cast<const PopupMenuControlBase*>(this);
    addTick(0, 0, ownTickWork);
    m_ticking = true;
}

void SubFormControl::formTickAdded(Form* added)
{
    if (added == m_hosted) updateTicking();
}

void SubFormControl::hostForm(Form* form)
{
    m_hosted = form;
    // Another form's areas from now on: asked for at the next paint.
    if (Form* parent = this->form()) parent->noteRepaintPending();
    updateTicking();
}

void SubFormControl::detachFromForm()
{
    if (m_ticking) {
        removeTick(0);
        m_ticking = false;
    }
    if (m_hosted) m_hosted->releaseControlResources();
    Control::detachFromForm();
}

Form* SubFormControl::adoptHostedForm(std::unique_ptr<Form> form)
{
    FormContainer::removeAllForms();
    m_hosted = nullptr;
    m_ownForm = std::move(form);
    m_hosted = m_ownForm.get();
    if (!m_hosted) return nullptr;
    const UIA::Rect& rect = getRect();
    m_hosted->setSize(Size{rect.width(), rect.height()});
    appendForm(m_hosted, true);
    return m_hosted;
}

void SubFormControl::sizeHostedForm(int32_t width, int32_t height)
{
    if (!m_hosted) return;
    // A form hosted for another (a panel of a stack) is not in this
    // container's table; it is sized directly.
    if (indexOf(m_hosted) >= 0)
        resizeForm(m_hosted, width, height);
    else
        m_hosted->applyContainerSize(Size{width, height});
}

void SubFormControl::containerChanged()
{
    Form* parent = form();
    setOwner(parent ? parent->formContainer() : nullptr);
}

void SubFormControl::setRect(const UIA::Rect& rect)
{
    UIA::Rect placed = rect;
    if (rect != getRect() && m_hosted) {
        m_hosted->invalidateAll();
        sizeHostedForm(rect.width(), rect.height());
        const Size size = m_hosted->getSize();
        placed = UIA::Rect{rect.left, rect.top, rect.left + size.width, rect.top + size.height};
        if (Form* parent = form()) parent->invalidateAll();
    }
    Control::setRect(placed);
}

// ---- events ---------------------------------------------------------------------

bool SubFormControl::handleEvent(int32_t type, void* event)
{
    if (!m_hosted) return Control::handleEvent(type, event);
    if (UIA::eventClass(type) == UIA::EventClassMouse || type == UIA::EventDragOver) {
        EventPointShift shift(type, event, origin());
        return m_hosted->handleEvent(type, event);
    }
    switch (type) {
    case UIA::EventDrop:
    case UIA::EventDragLeave:
        return false;
    case EventCaptureEnded:
        m_hosted->handleEvent(type, event);
        releaseMouseCapture();
        return true;
    case EventTooltipRequest: {
        bool answered = false;
        {
            EventPointShift shift(type, event, origin());
            answered = m_hosted->handleEvent(type, event);
        }
        return answered || Control::handleEvent(type, event);
    }
    case EventFocusMoved:
        Control::handleEvent(type, event);
        return m_hosted->handleEvent(type, event);
    case UIA::EventTimer:
        // A hidden sub-form hears no tick, as a hidden form of the container
        // hears none: a main window hides most of the hundreds of panels it
        // hosts (the sample slots' four stripe kinds, the decks' other
        // layouts), and their updates went on every tick for nothing. Shown
        // again, the next tick brings it up to date.
        if (!isVisible()) return false;
        return m_hosted->handleEvent(type, event);
    default:
        return m_hosted->handleEvent(type, event);
    }
}

// ---- painting -------------------------------------------------------------------

bool SubFormControl::isTransparent() const { return m_hosted ? m_hosted->isTransparent() : true; }

bool SubFormControl::getOpaqueRect(GP::UpdateRegion& region) const
{
    if (!isTransparent()) return Control::getOpaqueRect(region);
    region.clear();
    if (!m_hosted || !m_hosted->getOpaqueRegion(region)) return false;
    region.offset(getRect().left, getRect().top);
    return !region.isEmpty();
}

bool SubFormControl::getRepaintRegion(GP::UpdateRegion& region, uint32_t mask) const
{
    const bool own = Control::getRepaintRegion(region, mask);
    if (!m_hosted) return own;
    GP::UpdateRegion hosted;
    if (!m_hosted->getRepaintRegion(hosted)) return own;
    hosted.offset(getRect().left, getRect().top);
    if (!own) {
        region.clear();
        region.combine(region, hosted);
        return !region.isEmpty();
    }
    region.combine(region, hosted);
    return true;
}

void SubFormControl::validate()
{
    Control::validate();
    if (m_hosted) m_hosted->validate();
}

bool SubFormControl::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    bool painted = false;
    if (m_hosted) {
        const UIA::Rect& rect = getRect();
        GP::UpdateRegion moved;
        moved.combine(moved, region);
        moved.offset(-rect.left, -rect.top);
        // The scope puts the origin and clip back, also when the form's
        // painting throws.
        UIA::PictureClipScope scope(picture, rect);
        picture.setOrigin(picture.originX() + rect.left, picture.originY() + rect.top);
        painted = m_hosted->paintTo(picture, moved);
    }
    return Control::paintRegion(picture, region) || painted;
}

// ---- records --------------------------------------------------------------------

bool SubFormControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    // The hosted form is made at the control's size: a rectangle wider or
    // higher than any picture (or whose width does not even fit 32 bits)
    // would size a form nothing can draw, and overflow where it is measured.
    // A rectangle the wrong way round by a plausible amount is kept: forms
    // write one (x, y, 0, 0) for a control that takes its hosted form's size.
    const UIA::Rect& rect = getRect();
    const int64_t width = int64_t(rect.right) - rect.left, height = int64_t(rect.bottom) - rect.top;
    constexpr int64_t kLimit = UIA::Picture::kMaxDimension;
    if (width < -kLimit || height < -kLimit || width > kLimit || height > kLimit) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("SubFormControl_TKL", __LINE__, "Invalid SubForm control resource version!");
    if (version == 0) return false;
    std::string className = stream.readNarrowString();
    const uint32_t formId = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    m_formClassName = std::move(className);
    setFormResourceId(formId);
    return true;
}

bool SubFormControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    bool good = stream.writeInt32(int32_t(kPartVersion)) == 4;
    good = stream.writeNarrowString(m_formClassName) == 4 + m_formClassName.size() && good;
    good = stream.writeInt32(int32_t(m_formResourceId)) == 4 && good;
    return good && streamGood(stream);
}

// ---- the hosted form's requests ---------------------------------------------------

void SubFormControl::onControlDisabled(Control* control)
{
    if (Form* parent = form()) parent->controlEnabledChanged(control);
}

void SubFormControl::onControlHidden(Control* control)
{
    if (Form* parent = form()) parent->controlVisibilityChanged(control);
}

void SubFormControl::setFocusControl(Control* control, Form*, bool on)
{
    if (Form* parent = form()) parent->setFocus(control, on);
}

void SubFormControl::setKeyboardControl(Control* control, bool on)
{
    if (Form* parent = form()) parent->setKeyboardControl(control, on);
}

void SubFormControl::setKeyboardControlDroppingFocus(Control* control, bool on)
{
    if (Form* parent = form()) parent->setKeyboardControlDroppingFocus(control, on);
}

void SubFormControl::onFormNeedsRepaint(Form*)
{
    // The hosted form's dirty area is this control's: the parent form walks
    // its controls on its next paint.
    if (Form* parent = form()) parent->noteRepaintPending();
}

void SubFormControl::onTransparentFormChanged()
{
    if (Form* parent = form()) parent->invalidateAll();
}

bool SubFormControl::setCaptureForm(Form* hosted)
{
    const bool taken = FormContainer::setCaptureForm(hosted);
    captureMouse();
    return taken;
}

bool SubFormControl::releaseCaptureForm()
{
    const bool released = FormContainer::releaseCaptureForm();
    releaseMouseCapture();
    return released;
}

void SubFormControl::setCursor(Form* hosted, uint32_t cursorKind)
{
    FormContainer::setCursor(hosted, cursorKind);
    Control::setCursor(cursorKind);
}

void SubFormControl::resetCursor()
{
    Control::resetCursor();
    FormContainer::resetCursor();
}

UIA::Rect SubFormControl::toContainerRect(const Form*, const UIA::Rect& rect) const
{
    return rect.translated(origin());
}

UIA::Point SubFormControl::toContainerPoint(const Form*, UIA::Point point) const
{
    return UIA::Point{point.x + getRect().left, point.y + getRect().top};
}

UIA::Point SubFormControl::fromContainerPoint(const Form*, UIA::Point point) const
{
    return UIA::Point{point.x - getRect().left, point.y - getRect().top};
}

UIA::Rect SubFormControl::toWindowRect(const Form*, const UIA::Rect& rect) const
{
    const Form* parent = form();
    return parent ? parent->formRectToScreen(rect.translated(origin())) : rect;
}

UIA::Rect SubFormControl::fromWindowRect(const Form*, const UIA::Rect& rect) const
{
    const Form* parent = form();
    return parent ? parent->formRectToClient(rect.translated(origin())) : rect;
}

UIA::Point SubFormControl::toWindowPoint(const Form*, UIA::Point point) const
{
    const Form* parent = form();
    return parent ? parent->formToScreen(toContainerPoint(nullptr, point)) : point;
}

UIA::Point SubFormControl::fromWindowPoint(const Form*, UIA::Point point) const
{
    const Form* parent = form();
    return parent ? parent->formToClient(toContainerPoint(nullptr, point)) : point;
}

Control* SubFormControl::findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag) const
{
    if (!m_hosted) return nullptr;
    const UIA::Point inForm = fromContainerPoint(nullptr, UIA::Point{x, y});
    if (options & FindTagged) {
        int32_t found = -1;
        Control* control = m_hosted->findTaggedControlAt(inForm.x, inForm.y, found);
        if (control && tag) *tag = found;
        return control;
    }
    return m_hosted->findControlAt(inForm, (options & FindEnabledOnly) != 0);
}

Control* SubFormControl::findControlByTag(int32_t tag) const
{
    return m_hosted ? m_hosted->findControlByTag(tag) : nullptr;
}

} // namespace Hcy::TKL
