/*
 * Stacks several forms as pages of one form and lets only the current page, m_current, take
 * events, paint and answer hit tests. Towards its own holder the stack acts as a single form: what
 * a page asks of its container is passed on with the stack in the page's place. Without a holder
 * such requests are dropped and coordinates come back unchanged. Page changes made while the stack
 * is hidden mostly just move m_current, and setVisible shows that page later.
 */
#include "libs/tkl/StackedForm.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/uia/Picture.h"

namespace Hcy::TKL {

StackedForm::StackedForm() = default;

StackedForm::~StackedForm()
{
    m_current = nullptr;
    FormContainer::removeAllForms();
}

// When several pages share an id, the one added first wins; null when there is none.
Form* StackedForm::firstPageWithId(int32_t id) const
{
    for (uint32_t i = 0; i < formCount(); ++i)
        if (getForm(i)->resourceId() == id) return getForm(i);
    return nullptr;
}

// ---- pages ----------------------------------------------------------------------

ResourceManager* StackedForm::getResourceManager() const
{
    // A manager set on the stack itself takes precedence over the one reached through the
    // container side.
    if (ResourceManager* own = resourceManager()) return own;
    return FormContainer::getResourceManager();
}

// Asking for the id already current, or for an unknown id, changes nothing. Otherwise the id being
// left is remembered for removeForm: going from page 10 to page 20 stores 10.
void StackedForm::showPage(int32_t id)
{
    if (m_current && m_current->resourceId() == id) return;
    Form* page = firstPageWithId(id);
    if (!page) return;
    if (m_current) m_previousPageId = m_current->resourceId();
    // A hidden stack only notes the page; setVisible(true) shows it later through m_current.
    if (isVisible())
        showForm(page, true);
    else
        m_current = page;
}

uint32_t StackedForm::appendForm(Form* page, bool show)
{
    if (!page) return formCount();
    if (show && m_current) FormContainer::showForm(m_current, false);
    // Read before the page is added, because the count is no longer 0 afterwards.
    const bool first = formCount() == 0;
    // A resizable page takes the stack's size. A fixed-size page does the reverse, but only as the
    // first one: a first page of 300 by 200 makes the stack 300 by 200, and later fixed pages
    // leave it alone.
    if (page->isResizable())
        page->applyContainerSize(getSize());
    else if (first)
        Form::setSize(page->getSize());
    const uint32_t count = FormContainer::appendForm(page, show);
    // The page becomes current only if the container really holds it now.
    if (show && FormContainer::indexOf(page) >= 0) {
        m_current = page;
        if (isVisible() && first) invalidateAll();
    }
    if (first && holder()) holder()->updateFormSize(this);
    return count;
}

// Ignores a page that is not in the stack. Hiding a page leaves m_current as it is, and the
// previous page id is not recorded here, only in showPage.
void StackedForm::showForm(Form* page, bool show)
{
    if (FormContainer::indexOf(page) < 0) return;
    if (show && m_current && m_current != page) FormContainer::showForm(m_current, false);
    FormContainer::showForm(page, show);
    if (show) m_current = page;
}

// When the current page goes, its successor is chosen while the page is still in the container, so
// m_current does not point at a removed form. Removing another page goes straight to the last
// line.
void StackedForm::removeForm(Form* page)
{
    if (FormContainer::indexOf(page) < 0) return;
    if (page == m_current) {
        const int32_t removedId = page->resourceId();
        // No usable way back: either no page was left before, or the remembered id equals that of
        // the page being removed. The first other page takes over.
        if (m_previousPageId == -1 || m_previousPageId == removedId) {
            m_previousPageId = -1;
            Form* next = nullptr;
            for (uint32_t i = 0; i < formCount() && !next; ++i)
                if (getForm(i) != page) next = getForm(i);
            if (!next) {
                m_current = nullptr;
                invalidateAll();
            } else if (isVisible()) {
                showForm(next, true);
            } else {
                m_current = next;
            }
        } else {
            const int32_t previous = m_previousPageId;
            // showPage stores the id of the page it leaves, here the one being removed, so the
            // remembered id is reset right after. With 20 current and 10 remembered, it shows 10,
            // stores 20, and the next line makes that -1.
            showPage(previous);
            m_previousPageId = -1;
            // No page of that id any more: the first other page.
            if (m_current == page) {
                // The remembered page was itself removed earlier, so showPage found nothing and
                // changed nothing.
                m_current = nullptr;
                for (uint32_t i = 0; i < formCount(); ++i)
                    if (getForm(i) != page) {
                        if (isVisible()) showForm(getForm(i), true);
                        else m_current = getForm(i);
                        break;
                    }
                if (!m_current) invalidateAll();
            }
        }
    }
    FormContainer::removeForm(page);
}

void StackedForm::removeAllForms()
{
    m_current = nullptr;
    m_previousPageId = -1;
    FormContainer::removeAllForms();
}

// ---- the form face ----------------------------------------------------------------

bool StackedForm::handleEvent(int32_t type, void* event)
{
    return m_current ? m_current->handleEvent(type, event) : false;
}

// A stack has no form resource of its own; its content is the pages appended to it.
bool StackedForm::loadResource(int32_t) { return false; }

void StackedForm::setSize(Size size)
{
    Form::setSize(size);
    // Read back after the base call, so the pages follow the size the stack really holds.
    const Size own = getSize();
    for (uint32_t i = 0; i < formCount(); ++i) resizeForm(getForm(i), own.width, own.height);
}

void StackedForm::setVisible(bool visible)
{
    Form::setVisible(visible);
    // Only the current page follows the stack's visibility; the others are not touched.
    if (m_current) FormContainer::showForm(m_current, visible);
}

bool StackedForm::isTransparent() const { return m_current ? m_current->isTransparent() : false; }

void StackedForm::setFormContainer(FormContainer* container)
{
    Form::setFormContainer(container);
    setOwner(container);
}

bool StackedForm::getRepaintRegion(GP::UpdateRegion& region)
{
    // The stack's own region already stands for everything here, so the page's region is fetched
    // and thrown away.
    if (wholeFormDirty()) {
        const bool any = Form::getRepaintRegion(region);
        if (m_current) {
            GP::UpdateRegion dropped;
            m_current->getRepaintRegion(dropped);
        }
        return any;
    }
    if (!m_current) return Form::getRepaintRegion(region);
    GP::UpdateRegion page;
    // With nothing to repaint in the page, the stack's own region is the whole answer; otherwise
    // the two are combined below.
    if (!m_current->getRepaintRegion(page)) return Form::getRepaintRegion(region);
    GP::UpdateRegion own;
    Form::getRepaintRegion(own);
    region.clear();
    region.combine(page, own);
    return !region.isEmpty();
}

void StackedForm::validate()
{
    Form::validate();
    if (m_current) m_current->validate();
}

void StackedForm::resetCursor()
{
    Form::resetCursor();
    FormContainer::resetCursor();
    if (holder()) holder()->resetCursor();
}

void StackedForm::notifyContainerChanged()
{
    if (m_current) m_current->notifyContainerChanged();
}

bool StackedForm::getOpaqueRegion(GP::UpdateRegion& region)
{
    if (!m_current) return Form::getOpaqueRegion(region);
    return m_current->getOpaqueRegion(region);
}

bool StackedForm::paintTo(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    if (!m_current) return Form::paintTo(picture, region);
    const Size size = getSize();
    // A fixed-size page added later can be larger than the stack: in a stack 300 wide, a page 400
    // wide loses its last 100 columns here.
    UIA::PictureClipScope scope(picture, UIA::Rect{0, 0, size.width, size.height});
    return m_current->paintTo(picture, region);
}

Control* StackedForm::findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const
{
    return m_current ? m_current->findTaggedControlAt(x, y, tag) : nullptr;
}

Control* StackedForm::findControlByTag(int32_t tag) const
{
    return m_current ? m_current->findControlByTag(tag) : nullptr;
}

// Also reached from onControlDisabled, so a notice from the stack's form side and one from a page
// take the same way to the holder.
void StackedForm::controlEnabledChanged(Control* control)
{
    if (holder()) holder()->onControlDisabled(control);
}

void StackedForm::controlVisibilityChanged(Control* control)
{
    if (holder()) holder()->onControlHidden(control);
}

void StackedForm::setKeyboardControl(Control* control, bool on)
{
    if (holder()) holder()->setKeyboardControl(control, on);
}

void StackedForm::setKeyboardControlDroppingFocus(Control* control, bool on)
{
    if (holder()) holder()->setKeyboardControlDroppingFocus(control, on);
}

// ---- the pages' requests ----------------------------------------------------------

void StackedForm::onControlDisabled(Control* control) { controlEnabledChanged(control); }

void StackedForm::onControlHidden(Control* control) { controlVisibilityChanged(control); }

// The holder knows the stack and not its pages, so the page argument is replaced by the stack
// itself.
void StackedForm::setFocusControl(Control* control, Form*, bool on)
{
    if (holder()) holder()->setFocusControl(control, this, on);
}

void StackedForm::onTransparentFormChanged()
{
    if (holder()) holder()->onTransparentFormChanged();
}

// Capture is recorded on two levels: the stack notes the page, the holder notes the stack. The
// answer is that of the inner level; releaseCaptureForm mirrors this.
bool StackedForm::setCaptureForm(Form* page)
{
    const bool taken = FormContainer::setCaptureForm(page);
    if (holder()) holder()->setCaptureForm(this);
    return taken;
}

bool StackedForm::releaseCaptureForm()
{
    const bool released = FormContainer::releaseCaptureForm();
    if (holder()) holder()->releaseCaptureForm();
    return released;
}

void StackedForm::setCursor(Form* page, uint32_t cursorKind)
{
    FormContainer::setCursor(page, cursorKind);
    if (holder()) holder()->setCursor(this, cursorKind);
}

void StackedForm::clearKeyboardControl()
{
    if (holder()) holder()->clearKeyboardControl();
}

Control* StackedForm::getKeyboardControl() const { return holder() ? holder()->getKeyboardControl() : nullptr; }

// Here and in the conversions below, no offset is added between page and stack: a point at 10, 10
// in the page is handed to the holder as 10, 10 in the stack.
UIA::Rect StackedForm::toContainerRect(const Form*, const UIA::Rect& rect) const
{
    return holder() ? holder()->toContainerRect(this, rect) : rect;
}

UIA::Point StackedForm::toContainerPoint(const Form*, UIA::Point point) const
{
    return holder() ? holder()->toContainerPoint(this, point) : point;
}

UIA::Point StackedForm::fromContainerPoint(const Form*, UIA::Point point) const
{
    return holder() ? holder()->fromContainerPoint(this, point) : point;
}

UIA::Rect StackedForm::toWindowRect(const Form*, const UIA::Rect& rect) const
{
    return holder() ? holder()->toWindowRect(this, rect) : rect;
}

UIA::Rect StackedForm::fromWindowRect(const Form*, const UIA::Rect& rect) const
{
    return holder() ? holder()->fromWindowRect(this, rect) : rect;
}

UIA::Point StackedForm::toWindowPoint(const Form*, UIA::Point point) const
{
    return holder() ? holder()->toWindowPoint(this, point) : point;
}

UIA::Point StackedForm::fromWindowPoint(const Form*, UIA::Point point) const
{
    return holder() ? holder()->fromWindowPoint(this, point) : point;
}

Control* StackedForm::findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag) const
{
    if (!m_current) return nullptr;
    if (options & FindTagged) {
        int32_t found = -1;
        Control* control = m_current->findTaggedControlAt(x, y, found);
        // The caller's tag is written only when a control was found, and stays untouched
        // otherwise. The enabled-only option plays no part in the tagged search.
        if (control && tag) *tag = found;
        return control;
    }
    return m_current->findControlAt(UIA::Point{x, y}, (options & FindEnabledOnly) != 0);
}

} // namespace Hcy::TKL
